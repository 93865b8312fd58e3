#include "core/tesselator.h"

#include <algorithm>
#include <math.h>

namespace gameswf
{

namespace
{

struct edge
{
	double x0, y0, x1, y1;	// y0 < y1
	int winding;			// +1 downwards in the input, -1 upwards

	double x_at(double y) const
	{
		if (y <= y0) return x0;
		if (y >= y1) return x1;
		return x0 + (x1 - x0) * (y - y0) / (y1 - y0);
	}
};

struct span_edge
{
	double x_mid;
	int winding;
	const edge* source;
};

bool inside(int winding, fill_rule rule)
{
	return rule == FILL_EVEN_ODD ? (winding & 1) != 0 : winding != 0;
}

// The y of a proper crossing of two edges strictly inside both y ranges.
bool crossing_y(const edge& e, const edge& f, double* y)
{
	double top = e.y0 > f.y0 ? e.y0 : f.y0;
	double bottom = e.y1 < f.y1 ? e.y1 : f.y1;
	if (bottom <= top) return false;
	double d_top = e.x_at(top) - f.x_at(top);
	double d_bottom = e.x_at(bottom) - f.x_at(bottom);
	if ((d_top < 0 && d_bottom > 0) || (d_top > 0 && d_bottom < 0))
	{
		double t = d_top / (d_top - d_bottom);
		*y = top + (bottom - top) * t;
		return *y > top && *y < bottom;
	}
	return false;
}

}	// namespace

bool tesselator::fill(const std::vector<fill_segment>& segments, fill_rule rule, std::vector<point>* triangles,
					  load_budget* budget)
{
	if ((int)segments.size() > MAX_SEGMENTS) return false;

	std::vector<edge> edges;
	edges.reserve(segments.size());
	for (size_t i = 0; i < segments.size(); ++i)
	{
		const fill_segment& s = segments[i];
		if (!(s.p0.y == s.p0.y) || !(s.p1.y == s.p1.y) || !(s.p0.x == s.p0.x) || !(s.p1.x == s.p1.x)) continue;
		if (s.p0.y == s.p1.y) continue;	// horizontal edges bound no band
		edge e;
		if (s.p0.y < s.p1.y)
		{
			e.x0 = s.p0.x; e.y0 = s.p0.y; e.x1 = s.p1.x; e.y1 = s.p1.y; e.winding = 1;
		}
		else
		{
			e.x0 = s.p1.x; e.y0 = s.p1.y; e.x1 = s.p0.x; e.y1 = s.p0.y; e.winding = -1;
		}
		edges.push_back(e);
	}
	if (edges.empty()) return true;
	std::sort(edges.begin(), edges.end(), [](const edge& a, const edge& b) { return a.y0 < b.y0; });

	// Band limits: every edge end and every crossing.
	std::vector<double> ys;
	ys.reserve(edges.size() * 2);
	for (size_t i = 0; i < edges.size(); ++i)
	{
		ys.push_back(edges[i].y0);
		ys.push_back(edges[i].y1);
	}
	for (size_t i = 0; i < edges.size(); ++i)
	{
		size_t j = i + 1;
		for (; j < edges.size() && edges[j].y0 < edges[i].y1; ++j)
		{
			double y;
			if (crossing_y(edges[i], edges[j], &y)) ys.push_back(y);
			if (ys.size() > (size_t)MAX_TRIANGLES) return false;
		}
		if (!budget->spend_work((long long)(j - i))) return false;
	}
	std::sort(ys.begin(), ys.end());
	ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

	// A span that the same two edges bound in consecutive bands stays one
	// trapezoid: cutting it at every band limit would only add long thin
	// triangles, which cost as much to draw as the area they cover.
	struct open_span
	{
		const edge* left;
		const edge* right;
		double top;
	};
	std::vector<open_span> open, still_open;
	// An edge is the left side of at most one span in a band: where its span of
	// the band before is, in `open`, or -1.
	std::vector<int> open_by_left(edges.size(), -1);
	auto left_index = [&](const edge* e) { return (size_t)(e - edges.data()); };
	size_t limit = (size_t)MAX_TRIANGLES * 3 + triangles->size();
	auto emit = [&](const open_span& span, double bottom)
	{
		point lt((float)span.left->x_at(span.top), (float)span.top), rt((float)span.right->x_at(span.top), (float)span.top);
		point lb((float)span.left->x_at(bottom), (float)bottom), rb((float)span.right->x_at(bottom), (float)bottom);
		bool top_open = rt.x > lt.x;
		bool bottom_open = rb.x > lb.x;
		if (lt.y == lb.y || (!top_open && !bottom_open)) return true;	// nothing to cover
		if (triangles->size() + 6 > limit) return false;
		// A trapezoid, or a triangle where one side has closed to a point.
		if (top_open)
		{
			triangles->push_back(lt);
			triangles->push_back(rt);
			triangles->push_back(rb);
		}
		if (bottom_open)
		{
			triangles->push_back(top_open ? lt : rt);
			triangles->push_back(rb);
			triangles->push_back(lb);
		}
		return true;
	};

	size_t next_edge = 0;
	std::vector<const edge*> active;
	std::vector<span_edge> spans;
	double last_bottom = ys.empty() ? 0 : ys.front();
	for (size_t band = 0; band + 1 < ys.size(); ++band)
	{
		double top = ys[band];
		double bottom = ys[band + 1];
		if (bottom - top < 1e-9) continue;

		// Edges live in this band when they span it; ends are band limits.
		size_t keep = 0;
		for (size_t i = 0; i < active.size(); ++i)
		{
			if (active[i]->y1 > top) active[keep++] = active[i];
		}
		active.resize(keep);
		while (next_edge < edges.size() && edges[next_edge].y0 <= top)
		{
			if (edges[next_edge].y1 > top) active.push_back(&edges[next_edge]);
			++next_edge;
		}

		double mid = (top + bottom) * 0.5;
		spans.clear();
		for (size_t i = 0; i < active.size(); ++i)
		{
			const edge* e = active[i];
			if (e->y0 > top || e->y1 < bottom) continue;
			span_edge s;
			s.x_mid = e->x_at(mid);
			s.winding = e->winding;
			s.source = e;
			spans.push_back(s);
		}
		std::sort(spans.begin(), spans.end(), [](const span_edge& a, const span_edge& b) { return a.x_mid < b.x_mid; });

		// Steps of this band: the active edges and the sort of the spans.
		long long steps = (long long)(active.size() + spans.size());
		for (size_t n = spans.size(); n > 1; n >>= 1) steps += (long long)spans.size();
		if (!budget->spend_work(steps)) return false;

		still_open.clear();
		int winding = 0;
		for (size_t i = 0; i + 1 < spans.size(); ++i)
		{
			winding += spans[i].winding;
			if (!inside(winding, rule)) continue;
			open_span span = { spans[i].source, spans[i + 1].source, top };
			int k = open_by_left[left_index(span.left)];
			if (k >= 0 && open[(size_t)k].right == span.right)
			{
				span.top = open[(size_t)k].top;
				open[(size_t)k].left = NULL;	// carried on
			}
			still_open.push_back(span);
		}
		for (size_t k = 0; k < open.size(); ++k)
		{
			if (open[k].left != NULL)
			{
				open_by_left[left_index(open[k].left)] = -1;
				if (!emit(open[k], top)) return false;
			}
		}
		for (size_t k = 0; k < still_open.size(); ++k) open_by_left[left_index(still_open[k].left)] = (int)k;
		open.swap(still_open);
		last_bottom = bottom;
	}
	for (size_t k = 0; k < open.size(); ++k)
	{
		if (!emit(open[k], last_bottom)) return false;
	}
	return true;
}

void flatten_curve(const point& p0, const point& control, const point& p1, float tolerance, std::vector<point>* out_points)
{
	// The chords of n equal steps stray at most |p0 - 2c + p1| / (4 n^2) from the curve.
	double dx = (double)p0.x - 2.0 * control.x + p1.x;
	double dy = (double)p0.y - 2.0 * control.y + p1.y;
	double bend = sqrt(dx * dx + dy * dy);
	if (tolerance <= 0) tolerance = 1;
	int steps = (int)ceil(sqrt(bend / (4.0 * tolerance)));
	if (!(steps >= 1)) steps = 1;
	if (steps > 64) steps = 64;
	for (int i = 1; i <= steps; ++i)
	{
		double t = (double)i / steps;
		double u = 1.0 - t;
		out_points->push_back(point((float)(u * u * p0.x + 2 * u * t * control.x + t * t * p1.x),
									(float)(u * u * p0.y + 2 * u * t * control.y + t * t * p1.y)));
	}
}

}	// namespace gameswf
