#include "SwfWriter.h"

#include <math.h>
#include <zlib.h>

namespace swftest
{

void BitWriter::WriteBits(uint32_t value, int bits)
{
	for (int i = bits - 1; i >= 0; --i)
	{
		m_pending = (m_pending << 1) | ((value >> i) & 1);
		if (++m_pendingBits == 8)
		{
			m_bytes.push_back((uint8_t)m_pending);
			m_pending = 0;
			m_pendingBits = 0;
		}
	}
}

void BitWriter::Flush()
{
	if (m_pendingBits > 0) WriteBits(0, 8 - m_pendingBits);
}

int SignedBits(int32_t value)
{
	int bits = 1;
	while (bits < 32 && (value < -(1 << (bits - 1)) || value >= (1 << (bits - 1)))) ++bits;
	return bits;
}

void WriteRect(BitWriter* w, int xMin, int xMax, int yMin, int yMax)
{
	int bits = 1;
	for (int v : { xMin, xMax, yMin, yMax })
	{
		int b = SignedBits(v);
		if (b > bits) bits = b;
	}
	w->Flush();
	w->WriteBits(bits, 5);
	w->WriteSigned(xMin, bits);
	w->WriteSigned(xMax, bits);
	w->WriteSigned(yMin, bits);
	w->WriteSigned(yMax, bits);
	w->Flush();
}

void WriteMatrix(BitWriter* w, const Matrix& m)
{
	w->Flush();
	int a = (int)lroundf(m.a * 65536), b = (int)lroundf(m.b * 65536);
	int c = (int)lroundf(m.c * 65536), d = (int)lroundf(m.d * 65536);
	bool scale = a != 65536 || d != 65536;
	w->WriteBits(scale, 1);
	if (scale)
	{
		int bits = std::max(SignedBits(a), SignedBits(d));
		w->WriteBits(bits, 5);
		w->WriteSigned(a, bits);
		w->WriteSigned(d, bits);
	}
	bool rotate = b != 0 || c != 0;
	w->WriteBits(rotate, 1);
	if (rotate)
	{
		int bits = std::max(SignedBits(b), SignedBits(c));
		w->WriteBits(bits, 5);
		w->WriteSigned(b, bits);
		w->WriteSigned(c, bits);
	}
	int bits = std::max(SignedBits(m.tx), SignedBits(m.ty));
	w->WriteBits(bits, 5);
	w->WriteSigned(m.tx, bits);
	w->WriteSigned(m.ty, bits);
	w->Flush();
}

void WriteColorTransform(BitWriter* w, const ColorTransform& cx, bool withAlpha)
{
	w->Flush();
	int channels = withAlpha ? 4 : 3;
	int mult[4], bits = 1;
	for (int i = 0; i < 4; ++i)
	{
		mult[i] = (int)lroundf(cx.mult[i] * 256);
		bits = std::max(bits, std::max(SignedBits(mult[i]), SignedBits(cx.add[i])));
	}
	w->WriteBits(1, 1);	// has add
	w->WriteBits(1, 1);	// has mult
	w->WriteBits(bits, 4);
	for (int i = 0; i < channels; ++i) w->WriteSigned(mult[i], bits);
	for (int i = 0; i < channels; ++i) w->WriteSigned(cx.add[i], bits);
	w->Flush();
}

FillStyle FillStyle::MakeLinear(int x0, int x1, std::vector<GradientStop> stops)
{
	FillStyle f;
	f.kind = Linear;
	f.stops = stops;
	// The gradient square -16384..16384 maps onto x0..x1.
	float scale = (x1 - x0) / 32768.0f;
	f.matrix = Matrix::Scale(scale, scale, (x0 + x1) / 2, 0);
	return f;
}

void ShapeBuilder::MoveTo(int x, int y, int fill0, int fill1, int line)
{
	m_records.WriteBits(0, 1);
	m_records.WriteBits(0, 1);	// new styles
	m_records.WriteBits(1, 1);	// line
	m_records.WriteBits(1, 1);	// fill 1
	m_records.WriteBits(1, 1);	// fill 0
	m_records.WriteBits(1, 1);	// move to
	int bits = std::max(SignedBits(x), SignedBits(y));
	m_records.WriteBits(bits, 5);
	m_records.WriteSigned(x, bits);
	m_records.WriteSigned(y, bits);
	m_records.WriteBits(fill0, FillBits());
	m_records.WriteBits(fill1, FillBits());
	m_records.WriteBits(line, LineBits());
	m_x = x;
	m_y = y;
}

void ShapeBuilder::LineTo(int x, int y)
{
	int dx = x - m_x, dy = y - m_y;
	int bits = std::max(std::max(SignedBits(dx), SignedBits(dy)), 2);
	m_records.WriteBits(1, 1);	// edge
	m_records.WriteBits(1, 1);	// straight
	m_records.WriteBits(bits - 2, 4);
	m_records.WriteBits(1, 1);	// general line
	m_records.WriteSigned(dx, bits);
	m_records.WriteSigned(dy, bits);
	m_x = x;
	m_y = y;
}

void ShapeBuilder::CurveTo(int cx, int cy, int x, int y)
{
	int cdx = cx - m_x, cdy = cy - m_y, adx = x - cx, ady = y - cy;
	int bits = 2;
	for (int v : { cdx, cdy, adx, ady }) bits = std::max(bits, SignedBits(v));
	m_records.WriteBits(1, 1);
	m_records.WriteBits(0, 1);	// curved
	m_records.WriteBits(bits - 2, 4);
	m_records.WriteSigned(cdx, bits);
	m_records.WriteSigned(cdy, bits);
	m_records.WriteSigned(adx, bits);
	m_records.WriteSigned(ady, bits);
	m_x = x;
	m_y = y;
}

void ShapeBuilder::Rectangle(int x0, int y0, int x1, int y1, int fill1)
{
	MoveTo(x0, y0, 0, fill1, 0);
	LineTo(x1, y0);
	LineTo(x1, y1);
	LineTo(x0, y1);
	LineTo(x0, y0);
}

int ShapeBuilder::FillBits() const
{
	if (m_fillBits >= 0) return m_fillBits;
	int bits = 0;
	while ((1 << bits) <= (int)m_fills.size()) ++bits;
	return bits;
}

int ShapeBuilder::LineBits() const
{
	int bits = 0;
	while ((1 << bits) <= (int)m_lines.size()) ++bits;
	return bits;
}

void ShapeBuilder::WriteStyles(BitWriter* w) const
{
	auto color = [&](const Rgba& c)
	{
		w->U8(c.r);
		w->U8(c.g);
		w->U8(c.b);
		if (m_version >= 3) w->U8(c.a);
	};
	w->U8((int)m_fills.size());
	for (const FillStyle& f : m_fills)
	{
		switch (f.kind)
		{
		case FillStyle::Solid:
			w->U8(0x00);
			color(f.color);
			break;
		case FillStyle::Linear:
		case FillStyle::Radial:
			w->U8(f.kind == FillStyle::Linear ? 0x10 : 0x12);
			WriteMatrix(w, f.matrix);
			w->U8((int)f.stops.size());	// pad spread, normal interpolation
			for (const GradientStop& s : f.stops)
			{
				w->U8(s.ratio);
				color(s.color);
			}
			break;
		case FillStyle::Bitmap:
			w->U8(f.bitmapType);
			w->U16(f.bitmapId);
			WriteMatrix(w, f.matrix);
			break;
		}
	}
	w->U8((int)m_lines.size());
	for (const LineStyle& l : m_lines)
	{
		w->U16(l.width);
		if (m_version >= 4)
		{
			w->U8(0);	// round caps and joins, no fill
			w->U8(0);
			color(l.color);
		}
		else
		{
			color(l.color);
		}
	}
	w->WriteBits(FillBits(), 4);
	w->WriteBits(LineBits(), 4);
}

Bytes ShapeBuilder::Tag(int id, int xMin, int xMax, int yMin, int yMax) const
{
	BitWriter w;
	w.U16(id);
	WriteRect(&w, xMin, xMax, yMin, yMax);
	if (m_version == 4)
	{
		WriteRect(&w, xMin, xMax, yMin, yMax);
		w.U8(0);
	}
	WriteStyles(&w);
	BitWriter records = m_records;
	records.WriteBits(0, 6);	// end of shape
	w.Append(records.Data());
	static const int types[] = { 0, 2, 22, 32, 83 };
	return MakeTag(types[m_version], w.Data());
}

Bytes TagHeader(int type, int length, bool forceLong)
{
	BitWriter w;
	if (length < 0x3F && !forceLong)
	{
		w.U16((type << 6) | length);
	}
	else
	{
		w.U16((type << 6) | 0x3F);
		w.U32((uint32_t)length);
	}
	return w.Data();
}

Bytes MakeTag(int type, const Bytes& body, bool forceLong)
{
	Bytes tag = TagHeader(type, (int)body.size(), forceLong);
	tag.insert(tag.end(), body.begin(), body.end());
	return tag;
}

Bytes SetBackgroundColor(int r, int g, int b)
{
	return MakeTag(9, Bytes{ (uint8_t)r, (uint8_t)g, (uint8_t)b });
}

Bytes ShowFrame() { return MakeTag(1, Bytes()); }
Bytes End() { return MakeTag(0, Bytes()); }
Bytes DoAction() { return MakeTag(12, Bytes{ 0x07, 0x00 }); }	// stop, end of actions

Bytes PlaceObject2(int depth, int characterId, const Matrix* m, const ColorTransform* cx, bool move)
{
	BitWriter w;
	int flags = (move ? 0x01 : 0) | (characterId > 0 ? 0x02 : 0) | (m ? 0x04 : 0) | (cx ? 0x08 : 0);
	w.U8(flags);
	w.U16(depth);
	if (characterId > 0) w.U16(characterId);
	if (m) WriteMatrix(&w, *m);
	if (cx) WriteColorTransform(&w, *cx, true);
	return MakeTag(26, w.Data());
}

Bytes PlaceObject3(int depth, int characterId, const Matrix* m, int blendMode, bool visible)
{
	BitWriter w;
	w.U8(0x02 | (m ? 0x04 : 0));
	w.U8(0x02 | 0x20);	// blend mode, visibility
	w.U16(depth);
	w.U16(characterId);
	if (m) WriteMatrix(&w, *m);
	w.U8(blendMode);
	w.U8(visible ? 1 : 0);
	w.U32(0);	// background colour
	return MakeTag(70, w.Data());
}

Bytes PlaceObject1(int depth, int characterId, const Matrix& m)
{
	BitWriter w;
	w.U16(characterId);
	w.U16(depth);
	WriteMatrix(&w, m);
	return MakeTag(4, w.Data());
}

Bytes RemoveObject2(int depth)
{
	BitWriter w;
	w.U16(depth);
	return MakeTag(28, w.Data());
}

Bytes DefineSprite(int id, int frameCount, const Bytes& tags)
{
	BitWriter w;
	w.U16(id);
	w.U16(frameCount);
	w.Append(tags);
	return MakeTag(39, w.Data(), true);
}

Bytes DefineBitsLossless2(int id, int width, int height, const std::vector<Rgba>& pixels)
{
	Bytes argb;
	for (const Rgba& p : pixels)
	{
		// Stored premultiplied.
		argb.push_back(p.a);
		argb.push_back((uint8_t)(p.r * p.a / 255));
		argb.push_back((uint8_t)(p.g * p.a / 255));
		argb.push_back((uint8_t)(p.b * p.a / 255));
	}
	uLongf size = compressBound((uLong)argb.size());
	Bytes packed(size);
	compress2(packed.data(), &size, argb.data(), (uLong)argb.size(), 9);
	packed.resize(size);
	BitWriter w;
	w.U16(id);
	w.U8(5);
	w.U16(width);
	w.U16(height);
	w.Append(packed);
	return MakeTag(36, w.Data(), true);
}

Bytes Deflate(const Bytes& data)
{
	uLongf size = compressBound((uLong)data.size());
	Bytes packed(size);
	compress2(packed.data(), &size, data.data(), (uLong)data.size(), 9);
	packed.resize(size);
	return packed;
}

Bytes DefineBitsJpeg3(int id, const Bytes& jpeg, const Bytes& alpha)
{
	BitWriter w;
	w.U16(id);
	w.U32((uint32_t)jpeg.size());
	w.Append(jpeg);
	w.Append(Deflate(alpha));
	return MakeTag(35, w.Data(), true);
}

Bytes DefineBitsJpeg2(int id, const Bytes& jpeg)
{
	BitWriter w;
	w.U16(id);
	w.Append(jpeg);
	return MakeTag(21, w.Data(), true);
}

Bytes Concat(const std::vector<Bytes>& parts)
{
	Bytes all;
	for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
	return all;
}

Bytes Movie(const std::vector<Bytes>& tags, bool compressed, int version, int widthTwips, int heightTwips,
			float frameRate, int frameCount, bool appendEnd)
{
	BitWriter body;
	WriteRect(&body, 0, widthTwips, 0, heightTwips);
	body.U16((int)lroundf(frameRate * 256));
	body.U16(frameCount);
	for (const Bytes& t : tags) body.Append(t);
	if (appendEnd) body.Append(End());
	const Bytes& data = body.Data();

	Bytes file = { (uint8_t)(compressed ? 'C' : 'F'), 'W', 'S', (uint8_t)version };
	uint32_t length = (uint32_t)data.size() + 8;
	for (int i = 0; i < 4; ++i) file.push_back((uint8_t)(length >> (8 * i)));
	if (compressed)
	{
		uLongf size = compressBound((uLong)data.size());
		Bytes packed(size);
		compress2(packed.data(), &size, data.data(), (uLong)data.size(), 9);
		packed.resize(size);
		file.insert(file.end(), packed.begin(), packed.end());
	}
	else
	{
		file.insert(file.end(), data.begin(), data.end());
	}
	return file;
}

}	// namespace swftest
