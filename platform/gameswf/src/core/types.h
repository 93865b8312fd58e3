// Small value types of the movie model: points, matrices, colour transforms.
#pragma once

#include <stdint.h>

namespace gameswf
{

struct rgba
{
	uint8_t r, g, b, a;

	rgba() : r(0), g(0), b(0), a(255) {}
	rgba(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) : r(red), g(green), b(blue), a(alpha) {}
	uint32_t to_argb() const { return ((uint32_t)a << 24) | ((uint32_t)r << 16) | ((uint32_t)g << 8) | b; }
	bool operator==(const rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

struct point
{
	float x, y;

	point() : x(0), y(0) {}
	point(float px, float py) : x(px), y(py) {}
};

struct rect
{
	float x_min, x_max, y_min, y_max;

	rect() : x_min(0), x_max(0), y_min(0), y_max(0) {}
};

// x' = a x + c y + tx, y' = b x + d y + ty; the SWF MATRIX record with
// a = ScaleX, b = RotateSkew0, c = RotateSkew1, d = ScaleY.
struct matrix
{
	float a, b, c, d, tx, ty;

	matrix() : a(1), b(0), c(0), d(1), tx(0), ty(0) {}
	matrix(float ma, float mb, float mc, float md, float mtx, float mty) : a(ma), b(mb), c(mc), d(md), tx(mtx), ty(mty) {}

	point transform(const point& p) const { return point(a * p.x + c * p.y + tx, b * p.x + d * p.y + ty); }
	point transform_vector(const point& v) const { return point(a * v.x + c * v.y, b * v.x + d * v.y); }

	// this * inner: inner applies first.
	matrix operator*(const matrix& inner) const
	{
		return matrix(a * inner.a + c * inner.b, b * inner.a + d * inner.b,
					  a * inner.c + c * inner.d, b * inner.c + d * inner.d,
					  a * inner.tx + c * inner.ty + tx, b * inner.tx + d * inner.ty + ty);
	}

	float determinant() const { return a * d - b * c; }

	// The inverse, or false when the matrix is singular.
	bool invert(matrix* out) const
	{
		double det = (double)a * d - (double)b * c;
		if (det == 0.0 || det != det) return false;
		double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
		*out = matrix((float)ia, (float)ib, (float)ic, (float)id,
					  (float)(-(ia * tx + ic * ty)), (float)(-(ib * tx + id * ty)));
		return true;
	}
};

// c' = c * mult + add per channel (r, g, b, a), add in 0..255 units.
struct cxform
{
	float mult[4];
	float add[4];

	cxform()
	{
		for (int i = 0; i < 4; ++i)
		{
			mult[i] = 1;
			add[i] = 0;
		}
	}

	// this applied after inner.
	cxform operator*(const cxform& inner) const
	{
		cxform out;
		for (int i = 0; i < 4; ++i)
		{
			out.mult[i] = inner.mult[i] * mult[i];
			out.add[i] = inner.add[i] * mult[i] + add[i];
		}
		return out;
	}

	rgba transform(const rgba& c) const
	{
		const float in[4] = { (float)c.r, (float)c.g, (float)c.b, (float)c.a };
		uint8_t out[4];
		for (int i = 0; i < 4; ++i)
		{
			float v = in[i] * mult[i] + add[i];
			out[i] = (uint8_t)(v <= 0 ? 0 : v >= 255 ? 255 : (int)(v + 0.5f));
		}
		return rgba(out[0], out[1], out[2], out[3]);
	}

	// Nothing drawn with it can show.
	bool is_invisible() const { return mult[3] <= 0 && add[3] <= 0; }
};

}	// namespace gameswf
