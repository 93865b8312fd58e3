// Time lines: frames follow elapsed time at the movie's rate, sprites loop
// with their own lengths, display-list commands and colour transforms.
#include <gtest/gtest.h>

#include <math.h>

#include "TestSupport.h"

using namespace swftest;
using namespace gameswftest;

namespace
{

const Rgba RED = { 255, 0, 0, 255 };

Bytes Square(int id)
{
	ShapeBuilder shape;
	int fill = shape.AddFill(FillStyle::MakeSolid(RED));
	shape.Rectangle(0, 0, 200, 200, fill);
	return shape.Tag(id, 0, 200, 0, 200);
}

// A sprite of `frames` frames whose depth 1 moves to x = 100 * frame.
Bytes Walker(int id, int shapeId, int frames)
{
	std::vector<Bytes> tags;
	for (int f = 0; f < frames; ++f)
	{
		Matrix m = Matrix::Translate(100 * f, 0);
		tags.push_back(PlaceObject2(1, f == 0 ? shapeId : 0, &m, nullptr, f > 0));
		tags.push_back(ShowFrame());
	}
	tags.push_back(End());
	return DefineSprite(id, frames, Concat(tags));
}

const gameswf::display_item* Find(const std::vector<gameswf::display_item>& items, int level, int depth)
{
	for (const gameswf::display_item& item : items)
	{
		if (item.level == level && item.depth == depth) return &item;
	}
	return nullptr;
}

class TimelineTest : public ::testing::Test
{
protected:
	void SetUp() override { ResetHost(); }

	gameswf::gc_ptr<gameswf::root> Load(const std::vector<Bytes>& tags, float frameRate = 10.0f)
	{
		gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Movie(tags, true, 9, 6400, 4800, frameRate));
		EXPECT_TRUE(movie) << LogText();
		return movie;
	}
};

TEST_F(TimelineTest, SpriteFramesFollowElapsedTimeAndLoop)
{
	gameswf::gc_ptr<gameswf::root> movie = Load({ Square(1), Walker(2, 1, 4), PlaceObject2(1, 2, nullptr), ShowFrame() });
	ASSERT_TRUE(movie);
	// At 10 frames per second: frame = floor(t * 10) mod 4.
	const float steps[] = { 0.05f, 0.05f, 0.1f, 0.3f, 0.1f, 0.25f, 0.04f };
	double t = 0;
	for (float step : steps)
	{
		movie->advance(step);
		t += step;
		int expected = (int)floor(t * 10 + 1e-6) % 4;
		std::vector<gameswf::display_item> items = Items(movie.get());
		const gameswf::display_item* sprite = Find(items, 0, 1);
		const gameswf::display_item* shape = Find(items, 1, 1);
		ASSERT_TRUE(sprite && shape);
		EXPECT_EQ(sprite->current_frame, expected) << "at " << t << " s";
		EXPECT_FLOAT_EQ(shape->matrix[4], 100.0f * expected) << "at " << t << " s";
	}
	EXPECT_EQ(movie->get_frame_count(), 1);
	EXPECT_EQ(movie->get_current_frame(), 0);
}

TEST_F(TimelineTest, SmallStepsAddUp)
{
	gameswf::gc_ptr<gameswf::root> movie = Load({ Square(1), Walker(2, 1, 5), PlaceObject2(1, 2, nullptr), ShowFrame() });
	ASSERT_TRUE(movie);
	for (int i = 0; i < 26; ++i) movie->advance(0.01f);	// 0.26 s
	EXPECT_EQ(Find(Items(movie.get()), 0, 1)->current_frame, 2);
}

TEST_F(TimelineTest, SpritesOfDifferentLengthsLoopIndependently)
{
	gameswf::gc_ptr<gameswf::root> movie = Load({ Square(1), Walker(2, 1, 3), Walker(3, 1, 7), Walker(4, 1, 1),
												  PlaceObject2(1, 2, nullptr), PlaceObject2(2, 3, nullptr),
												  PlaceObject2(3, 4, nullptr), ShowFrame() });
	ASSERT_TRUE(movie);
	for (int frame = 1; frame <= 25; ++frame)
	{
		movie->advance(0.1f);
		std::vector<gameswf::display_item> items = Items(movie.get());
		EXPECT_EQ(Find(items, 0, 1)->current_frame, frame % 3);
		EXPECT_EQ(Find(items, 0, 2)->current_frame, frame % 7);
		EXPECT_EQ(Find(items, 0, 3)->current_frame, 0);
	}
}

// A sprite inside a looping sprite keeps playing through its parent's loop when
// the parent's first frame places it again at the same depth.
TEST_F(TimelineTest, NestedSpriteKeepsPlayingThroughItsParentsLoop)
{
	Bytes outer = DefineSprite(3, 2, Concat({ PlaceObject2(1, 2, nullptr), ShowFrame(), ShowFrame(), End() }));
	gameswf::gc_ptr<gameswf::root> movie = Load({ Square(1), Walker(2, 1, 5), outer, PlaceObject2(1, 3, nullptr), ShowFrame() });
	ASSERT_TRUE(movie);
	for (int frame = 1; frame <= 12; ++frame)
	{
		movie->advance(0.1f);
		std::vector<gameswf::display_item> items = Items(movie.get());
		EXPECT_EQ(Find(items, 0, 1)->current_frame, frame % 2);
		ASSERT_NE(Find(items, 1, 1), nullptr);
		EXPECT_EQ(Find(items, 1, 1)->current_frame, frame % 5) << "frame " << frame;
	}
}

TEST_F(TimelineTest, RemovedObjectsReturnWhenTheLoopStartsAgain)
{
	Matrix m = Matrix::Translate(300, 400);
	Bytes sprite = DefineSprite(2, 3, Concat({ PlaceObject1(1, 1, m), ShowFrame(),
											   MakeTag(5, Bytes{ 1, 0, 1, 0 }), PlaceObject2(2, 1, nullptr), ShowFrame(),
											   RemoveObject2(2), ShowFrame(), End() }));
	gameswf::gc_ptr<gameswf::root> movie = Load({ Square(1), sprite, PlaceObject2(1, 2, nullptr), ShowFrame() });
	ASSERT_TRUE(movie);
	const int expectedDepths[][2] = { { 1, 0 }, { 0, 2 }, { 0, 0 }, { 1, 0 }, { 0, 2 } };
	for (int frame = 0; frame < 5; ++frame)
	{
		std::vector<gameswf::display_item> items = Items(movie.get());
		EXPECT_EQ(Find(items, 1, 1) != nullptr, expectedDepths[frame][0] == 1) << "frame " << frame;
		EXPECT_EQ(Find(items, 1, 2) != nullptr, expectedDepths[frame][1] == 2) << "frame " << frame;
		if (const gameswf::display_item* placed = Find(items, 1, 1))
		{
			EXPECT_FLOAT_EQ(placed->matrix[4], 300);
			EXPECT_FLOAT_EQ(placed->matrix[5], 400);
		}
		movie->advance(0.1f);
	}
}

TEST_F(TimelineTest, MainTimeLineWithSeveralFramesLoops)
{
	Matrix a = Matrix::Translate(10, 0), b = Matrix::Translate(20, 0);
	gameswf::gc_ptr<gameswf::root> movie = Load({ Square(1), PlaceObject2(1, 1, &a), ShowFrame(),
												  PlaceObject2(1, 0, &b, nullptr, true), ShowFrame(),
												  RemoveObject2(1), ShowFrame() });
	ASSERT_TRUE(movie);
	EXPECT_EQ(movie->get_frame_count(), 3);
	const int expectedX[] = { 10, 20, -1, 10, 20, -1, 10 };
	for (int frame = 0; frame < 7; ++frame)
	{
		EXPECT_EQ(movie->get_current_frame(), frame % 3);
		std::vector<gameswf::display_item> items = Items(movie.get());
		if (expectedX[frame] < 0)
		{
			EXPECT_TRUE(items.empty());
		}
		else
		{
			ASSERT_EQ(items.size(), 1u);
			EXPECT_FLOAT_EQ(items[0].matrix[4], (float)expectedX[frame]);
		}
		movie->advance(0.1f);
	}
}

// The player's float steps of 1/25 s add up to whole seconds without losing
// a frame to rounding.
class FloatStepTest : public TimelineTest, public ::testing::WithParamInterface<float>
{
};

TEST_P(FloatStepTest, OneSecondOfPlayerStepsIsOneSecondOfFrames)
{
	float rate = GetParam();
	gameswf::gc_ptr<gameswf::root> movie = Load({ Square(1), Walker(2, 1, 1000), PlaceObject2(1, 2, nullptr), ShowFrame() }, rate);
	ASSERT_TRUE(movie);
	for (int second = 1; second <= 3; ++second)
	{
		for (int i = 0; i < 25; ++i) movie->advance(0.04f);
		EXPECT_EQ(Find(Items(movie.get()), 0, 1)->current_frame, (int)(rate * second)) << "after " << second << " s";
	}
}

INSTANTIATE_TEST_SUITE_P(Rates, FloatStepTest, ::testing::Values(12.0f, 24.0f, 25.0f, 30.0f, 50.0f, 60.0f));

// A long gap (a paused player) runs at most 300 frames; the rest is skipped.
TEST_F(TimelineTest, LongGapRunsAtMostThreeHundredFrames)
{
	gameswf::gc_ptr<gameswf::root> movie = Load({ Square(1), Walker(2, 1, 7), PlaceObject2(1, 2, nullptr), ShowFrame() });
	ASSERT_TRUE(movie);
	movie->advance(3600.0f);
	EXPECT_EQ(Find(Items(movie.get()), 0, 1)->current_frame, 300 % 7);
	movie->advance(0.05f);	// nothing of the gap is left over
	EXPECT_EQ(Find(Items(movie.get()), 0, 1)->current_frame, 300 % 7);
	movie->advance(0.05f);
	EXPECT_EQ(Find(Items(movie.get()), 0, 1)->current_frame, 301 % 7);
}

TEST_F(TimelineTest, NegativeOrInvalidStepsChangeNothing)
{
	gameswf::gc_ptr<gameswf::root> movie = Load({ Square(1), Walker(2, 1, 7), PlaceObject2(1, 2, nullptr), ShowFrame() });
	ASSERT_TRUE(movie);
	movie->advance(0.25f);
	for (float step : { -1.0f, 0.0f, NAN, -INFINITY, INFINITY })
	{
		movie->advance(step);
		EXPECT_EQ(Find(Items(movie.get()), 0, 1)->current_frame, 2) << "step " << step;
	}
}

TEST_F(TimelineTest, ZeroFrameRateStandsStill)
{
	gameswf::gc_ptr<gameswf::root> movie = Load({ Square(1), Walker(2, 1, 7), PlaceObject2(1, 2, nullptr), ShowFrame() }, 0.0f);
	ASSERT_TRUE(movie);
	movie->advance(5.0f);
	EXPECT_EQ(Find(Items(movie.get()), 0, 1)->current_frame, 0);
}

struct CxformCase
{
	float mult[4];
	int add[4];
};

class ColourTransformTest : public ::testing::TestWithParam<CxformCase>
{
protected:
	void SetUp() override { ResetHost(); }
};

TEST_P(ColourTransformTest, PlacedAndMovedTransformsAreKept)
{
	const CxformCase& c = GetParam();
	ColorTransform cx;
	for (int i = 0; i < 4; ++i)
	{
		cx.mult[i] = c.mult[i];
		cx.add[i] = c.add[i];
	}
	// Placed plain, then given the transform by a move in frame 2.
	Bytes sprite = DefineSprite(2, 2, Concat({ PlaceObject2(1, 1, nullptr), ShowFrame(),
											   PlaceObject2(1, 0, nullptr, &cx, true), ShowFrame(), End() }));
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Movie({ Square(1), sprite, PlaceObject2(1, 2, nullptr, &cx), ShowFrame() },
														   false, 9, 6400, 4800, 10.0f));
	ASSERT_TRUE(movie) << LogText();
	movie->advance(0.1f);
	std::vector<gameswf::display_item> items = Items(movie.get());
	for (int level : { 0, 1 })
	{
		const gameswf::display_item* item = Find(items, level, 1);
		ASSERT_NE(item, nullptr);
		for (int i = 0; i < 4; ++i)
		{
			EXPECT_NEAR(item->cx_mult[i], c.mult[i], 1.0 / 256) << "level " << level << " channel " << i;
			EXPECT_FLOAT_EQ(item->cx_add[i], (float)c.add[i]) << "level " << level << " channel " << i;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Transforms, ColourTransformTest, ::testing::Values(
	CxformCase{ { 1, 1, 1, 1 }, { 0, 0, 0, 0 } },
	CxformCase{ { 0.5f, 0.25f, 2.0f, 0.75f }, { 10, -20, 255, -255 } },
	CxformCase{ { 0, 0, 0, 0 }, { 128, 64, 32, 16 } },
	CxformCase{ { -1, 1, -0.5f, 1 }, { 255, 0, 0, 0 } }));

}	// namespace
