// The fill tessellator against a plain winding-number oracle: every sample
// point is covered by the triangles exactly when the fill rule says it is
// inside the edges.
#include <gtest/gtest.h>

#include <math.h>
#include <vector>

#include "core/tesselator.h"

using gameswf::fill_rule;
using gameswf::fill_segment;
using gameswf::point;
using gameswf::tesselator;

namespace
{

const double PI = 3.14159265358979323846;

typedef std::vector<point> Loop;

std::vector<fill_segment> Segments(const std::vector<Loop>& loops)
{
	std::vector<fill_segment> segments;
	for (const Loop& loop : loops)
	{
		for (size_t i = 0; i < loop.size(); ++i)
		{
			fill_segment s;
			s.p0 = loop[i];
			s.p1 = loop[(i + 1) % loop.size()];
			segments.push_back(s);
		}
	}
	return segments;
}

// The winding number of the point: edges crossing the ray to the right,
// downward ones counting +1 and upward ones -1.
int Winding(const std::vector<fill_segment>& segments, double x, double y)
{
	int winding = 0;
	for (const fill_segment& s : segments)
	{
		double y0 = s.p0.y, y1 = s.p1.y;
		if ((y0 <= y) == (y1 <= y)) continue;
		double t = (y - y0) / (y1 - y0);
		double cx = s.p0.x + t * (s.p1.x - s.p0.x);
		if (cx > x) winding += y1 > y0 ? 1 : -1;
	}
	return winding;
}

bool InTriangle(const point* t, double x, double y)
{
	double d0 = (t[1].x - t[0].x) * (y - t[0].y) - (t[1].y - t[0].y) * (x - t[0].x);
	double d1 = (t[2].x - t[1].x) * (y - t[1].y) - (t[2].y - t[1].y) * (x - t[1].x);
	double d2 = (t[0].x - t[2].x) * (y - t[2].y) - (t[0].y - t[2].y) * (x - t[2].x);
	double area = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y);
	if (area == 0) return false;	// covers nothing
	bool negative = d0 < 0 || d1 < 0 || d2 < 0;
	bool positive = d0 > 0 || d1 > 0 || d2 > 0;
	return !(negative && positive);
}

double Area(const std::vector<point>& triangles)
{
	double area = 0;
	for (size_t i = 0; i + 2 < triangles.size(); i += 3)
	{
		const point* t = &triangles[i];
		area += fabs((t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y)) / 2;
	}
	return area;
}

struct FillCase
{
	const char* name;
	std::vector<Loop> loops;
};

void PrintTo(const FillCase& c, std::ostream* os)
{
	*os << c.name;
}

Loop Square(float x0, float y0, float size, bool clockwise = true)
{
	Loop l = { { x0, y0 }, { x0 + size, y0 }, { x0 + size, y0 + size }, { x0, y0 + size } };
	if (!clockwise) l = Loop(l.rbegin(), l.rend());
	return l;
}

Loop Star(float cx, float cy, float r)
{
	Loop l;
	for (int i = 0; i < 5; ++i)
	{
		double a = -PI / 2 + i * 4 * PI / 5;
		l.push_back({ (float)(cx + r * cos(a)), (float)(cy + r * sin(a)) });
	}
	return l;
}

Loop Circle(float cx, float cy, float r, int steps)
{
	Loop l;
	for (int i = 0; i < steps; ++i)
	{
		double a = 2 * PI * i / steps;
		l.push_back({ (float)(cx + r * cos(a)), (float)(cy + r * sin(a)) });
	}
	return l;
}

class TesselatorRuleTest : public ::testing::TestWithParam<std::tuple<FillCase, fill_rule>>
{
};

TEST_P(TesselatorRuleTest, CoversExactlyTheInside)
{
	const FillCase& c = std::get<0>(GetParam());
	fill_rule rule = std::get<1>(GetParam());
	std::vector<fill_segment> segments = Segments(c.loops);
	std::vector<point> triangles;
	gameswf::load_budget budget;
	ASSERT_TRUE(tesselator::fill(segments, rule, &triangles, &budget));
	ASSERT_EQ(triangles.size() % 3, 0u);

	int inside = 0, mismatches = 0;
	// Samples off the whole-number lattice, so none lies on an edge of the cases.
	for (double y = -10.37; y < 230; y += 3.1)
	{
		for (double x = -10.29; x < 230; x += 2.9)
		{
			int w = Winding(segments, x, y);
			bool expected = rule == gameswf::FILL_EVEN_ODD ? (w & 1) != 0 : w != 0;
			bool covered = false;
			for (size_t i = 0; i + 2 < triangles.size() && !covered; i += 3) covered = InTriangle(&triangles[i], x, y);
			inside += expected ? 1 : 0;
			if (covered != expected && ++mismatches <= 5)
			{
				ADD_FAILURE() << c.name << ": (" << x << ", " << y << ") winding " << w << " covered " << covered;
			}
		}
	}
	EXPECT_EQ(mismatches, 0);
	if (!c.loops.empty())
	{
		EXPECT_GT(inside, 0);
	}
}

INSTANTIATE_TEST_SUITE_P(Shapes, TesselatorRuleTest, ::testing::Combine(::testing::Values(
	FillCase{ "square", { Square(0, 0, 100) } },
	FillCase{ "square with a hole", { Square(0, 0, 200), Square(50, 50, 100) } },
	FillCase{ "square with a reversed hole", { Square(0, 0, 200), Square(50, 50, 100, false) } },
	FillCase{ "overlapping squares", { Square(0, 0, 120), Square(60, 60, 120) } },
	FillCase{ "self-crossing star", { Star(100, 100, 95) } },
	FillCase{ "circle", { Circle(100, 100, 90, 48) } },
	FillCase{ "ring of circles", { Circle(100, 100, 90, 48), Circle(100, 100, 40, 32) } },
	FillCase{ "bow tie", { { { 0, 0 }, { 200, 200 }, { 200, 0 }, { 0, 200 } } } },
	FillCase{ "nothing", {} }),
	::testing::Values(gameswf::FILL_EVEN_ODD, gameswf::FILL_NON_ZERO)));

TEST(Tesselator, HoleAreaUnderEachRule)
{
	// A hole of the same direction is empty under even-odd, filled under non-zero;
	// a reversed hole is empty under both.
	std::vector<point> triangles;
	gameswf::load_budget budget;
	ASSERT_TRUE(tesselator::fill(Segments({ Square(0, 0, 200), Square(50, 50, 100) }), gameswf::FILL_EVEN_ODD, &triangles, &budget));
	EXPECT_NEAR(Area(triangles), 200 * 200 - 100 * 100, 1e-2);
	triangles.clear();
	ASSERT_TRUE(tesselator::fill(Segments({ Square(0, 0, 200), Square(50, 50, 100) }), gameswf::FILL_NON_ZERO, &triangles, &budget));
	EXPECT_NEAR(Area(triangles), 200 * 200, 1e-2);
	triangles.clear();
	ASSERT_TRUE(tesselator::fill(Segments({ Square(0, 0, 200), Square(50, 50, 100, false) }), gameswf::FILL_NON_ZERO, &triangles, &budget));
	EXPECT_NEAR(Area(triangles), 200 * 200 - 100 * 100, 1e-2);
}

TEST(Tesselator, SharedEdgesCancel)
{
	// The same edge twice, in both directions, encloses nothing.
	std::vector<fill_segment> segments = Segments({ Square(0, 0, 100) });
	std::vector<fill_segment> back = segments;
	for (fill_segment& s : back) std::swap(s.p0, s.p1);
	segments.insert(segments.end(), back.begin(), back.end());
	for (fill_rule rule : { gameswf::FILL_EVEN_ODD, gameswf::FILL_NON_ZERO })
	{
		std::vector<point> triangles;
		gameswf::load_budget budget;
		ASSERT_TRUE(tesselator::fill(segments, rule, &triangles, &budget));
		EXPECT_NEAR(Area(triangles), 0, 1e-3);
	}
}

// A span bounded by the same two edges stays one trapezoid however many band
// limits other parts of the fill bring: no long thin slivers.
TEST(Tesselator, SpansAreNotCutByOtherEdgesEnds)
{
	Loop zigzag;
	for (int i = 0; i <= 40; ++i) zigzag.push_back({ (float)(2000 + (i % 2) * 30), (float)(i * 25) });
	zigzag.push_back({ 2100, 1000 });
	zigzag.push_back({ 2100, 0 });
	std::vector<point> triangles;
	gameswf::load_budget budget;
	ASSERT_TRUE(tesselator::fill(Segments({ Square(0, 0, 1000), zigzag }), gameswf::FILL_EVEN_ODD, &triangles, &budget));
	int inSquare = 0;
	for (size_t i = 0; i + 2 < triangles.size(); i += 3)
	{
		if (triangles[i].x <= 1000 && triangles[i + 1].x <= 1000 && triangles[i + 2].x <= 1000) ++inSquare;
	}
	EXPECT_EQ(inSquare, 2);
	double zigzagArea = 0;	// by the shoelace formula
	for (size_t i = 0; i < zigzag.size(); ++i)
	{
		const point& a = zigzag[i];
		const point& b = zigzag[(i + 1) % zigzag.size()];
		zigzagArea += (double)a.x * b.y - (double)b.x * a.y;
	}
	EXPECT_NEAR(Area(triangles), 1000.0 * 1000 + fabs(zigzagArea) / 2, 1e-2);
}

TEST(Tesselator, TooManySegmentsAreRefused)
{
	std::vector<point> triangles;
	gameswf::load_budget budget;
	EXPECT_FALSE(tesselator::fill(Segments({ Circle(0, 0, 1000, tesselator::MAX_SEGMENTS + 1) }), gameswf::FILL_EVEN_ODD,
								  &triangles, &budget));
	EXPECT_TRUE(tesselator::fill(Segments({ Circle(0, 0, 1000, 4000) }), gameswf::FILL_EVEN_ODD, &triangles, &budget));
	EXPECT_NEAR(Area(triangles), PI * 1000 * 1000, PI * 1000 * 1000 * 1e-3);
}

struct CurveCase
{
	point p0, control, p1;
	float tolerance;
};

class FlattenCurveTest : public ::testing::TestWithParam<CurveCase>
{
};

TEST_P(FlattenCurveTest, StaysWithinTheTolerance)
{
	const CurveCase& c = GetParam();
	std::vector<point> points;
	gameswf::flatten_curve(c.p0, c.control, c.p1, c.tolerance, &points);
	ASSERT_FALSE(points.empty());
	EXPECT_FLOAT_EQ(points.back().x, c.p1.x);
	EXPECT_FLOAT_EQ(points.back().y, c.p1.y);
	points.insert(points.begin(), c.p0);
	// Every point of the true curve lies near the polyline.
	for (int i = 0; i <= 200; ++i)
	{
		double t = i / 200.0, u = 1 - t;
		double x = u * u * c.p0.x + 2 * u * t * c.control.x + t * t * c.p1.x;
		double y = u * u * c.p0.y + 2 * u * t * c.control.y + t * t * c.p1.y;
		double best = 1e30;
		for (size_t k = 0; k + 1 < points.size(); ++k)
		{
			double ax = points[k].x, ay = points[k].y, bx = points[k + 1].x, by = points[k + 1].y;
			double dx = bx - ax, dy = by - ay;
			double len2 = dx * dx + dy * dy;
			double s = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0;
			s = s < 0 ? 0 : s > 1 ? 1 : s;
			double ex = ax + s * dx - x, ey = ay + s * dy - y;
			best = std::min(best, sqrt(ex * ex + ey * ey));
		}
		EXPECT_LE(best, c.tolerance * 1.01) << "t = " << t;
	}
}

INSTANTIATE_TEST_SUITE_P(Curves, FlattenCurveTest, ::testing::Values(
	CurveCase{ { 0, 0 }, { 500, 1000 }, { 1000, 0 }, 2.0f },
	CurveCase{ { 0, 0 }, { 5, 5 }, { 10, 0 }, 2.0f },
	CurveCase{ { -3000, 200 }, { 0, -4000 }, { 3000, 200 }, 2.0f },
	CurveCase{ { 0, 0 }, { 50, 0 }, { 100, 0 }, 0.5f }));

}	// namespace
