// Turns the edges of one fill into triangles, by horizontal trapezoids between
// every edge end and every crossing, so holes, self-overlap and shared edges
// follow the fill rule exactly.
#pragma once

#include <vector>

#include "core/load_budget.h"
#include "core/types.h"

namespace gameswf
{

enum fill_rule
{
	FILL_EVEN_ODD,
	FILL_NON_ZERO
};

struct fill_segment
{
	point p0, p1;
};

class tesselator
{
public:
	// Work limits, so a hostile shape cannot stall or exhaust the loader.
	static const int MAX_SEGMENTS = 20000;
	static const int MAX_TRIANGLES = 400000;

	// Appends the triangles (three points each) covering the region that the
	// closed segments enclose under the rule. The direction of a segment counts
	// for FILL_NON_ZERO only. The steps it takes are spent from the movie's
	// budget; false when that runs out or the limits above are exceeded.
	static bool fill(const std::vector<fill_segment>& segments, fill_rule rule, std::vector<point>* triangles,
					 load_budget* budget);
};

// Appends line segments approximating the quadratic curve p0 - control - p1,
// within `tolerance` of it.
void flatten_curve(const point& p0, const point& control, const point& p1, float tolerance, std::vector<point>* out_points);

}	// namespace gameswf
