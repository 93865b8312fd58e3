// The load budget of a movie: what its load may decode and how much work its
// shapes may take, counted over the whole movie. Hostile movies small on disk
// fail quickly within it; the product's movie fits with room to spare.
#include <gtest/gtest.h>

#include <chrono>
#include <math.h>
#include <stdio.h>
#include <functional>
#include <new>

#include "HostileMovies.h"
#include "TestSupport.h"
#include "core/definition.h"
#include "core/load_budget.h"
#include "core/movie.h"
#include "core/tesselator.h"

using namespace swftest;
using namespace gameswftest;

namespace
{

// Far beyond what a load within the budget takes on a loaded machine (the
// slowest of these tests took 22 s with the making of its movie, beside many
// other tests); the loads these movies caused before they had a budget took
// minutes, or ended the process.
const double kLoadSeconds = 90;

std::vector<Rgba> Pixels(int count) { return std::vector<Rgba>((size_t)count, Rgba{ 10, 20, 30, 255 }); }

// A movie of `bitmaps` lossless bitmaps of 100 x 100 pixels.
Bytes BitmapsMovie(int bitmaps)
{
	std::vector<Bytes> tags;
	for (int id = 1; id <= bitmaps; ++id) tags.push_back(DefineBitsLossless2(id, 100, 100, Pixels(100 * 100)));
	tags.push_back(ShowFrame());
	return Movie(tags, false);
}

Bytes StarMovie()
{
	ShapeBuilder shape;
	int fill = shape.AddFill(FillStyle::MakeSolid(Rgba{ 250, 200, 0, 255 }));
	shape.MoveTo(1000, 0, 0, fill, 0);
	for (int i = 1; i <= 5; ++i)
	{
		double angle = 3.14159265 * 4 * i / 5;
		shape.LineTo(1000 + (int)(1000 * sin(angle)), 1000 - (int)(1000 * cos(angle)));
	}
	return Movie({ shape.Tag(1, 0, 2000, 0, 2000), PlaceObject2(1, 1, nullptr), ShowFrame() }, false);
}

bool Read(const Bytes& movie, const gameswf::load_budget& limits, gameswf::load_budget* spent, std::string* reason)
{
	gameswf::movie_definition definition;
	definition.m_budget = limits;
	bool ok = definition.read(movie.data(), (int)movie.size(), reason);
	*spent = definition.m_budget;
	return ok;
}

Bytes ProductMovie()
{
	FILE* file = fopen(VELORAN_SOURCE_DIR "/resources/Veloran.swf", "rb");
	Bytes bytes;
	if (file == NULL) return bytes;
	uint8_t buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
	fclose(file);
	return bytes;
}

struct HostileCase
{
	const char* name;
	std::function<Bytes()> make;
	const char* reason;		// what the log line says
	bool memory;			// the memory budget runs out, else the work budget
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
	*os << c.name;
}

class HostileMovieTest : public ::testing::TestWithParam<HostileCase>
{
protected:
	void SetUp() override { ResetHost(); }
};

TEST_P(HostileMovieTest, FailsQuicklyWithinTheBudget)
{
	const HostileCase& c = GetParam();
	Bytes movie = c.make();
	EXPECT_LT(movie.size(), 200u * 1024) << "a hostile movie is small on disk";

	auto start = std::chrono::steady_clock::now();
	gameswf::load_budget spent;
	std::string reason;
	EXPECT_FALSE(Read(movie, gameswf::load_budget(), &spent, &reason));
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_LT(seconds, kLoadSeconds);
	EXPECT_EQ(spent.over_bytes(), c.memory);
	EXPECT_EQ(spent.over_work(), !c.memory);
	EXPECT_EQ(reason.find(c.reason), 0u) << reason;
	// Spending stops at the first record that goes over.
	EXPECT_LE(spent.bytes_spent(), gameswf::load_budget::MAX_BYTES + 128LL * 1024 * 1024);

	// Through the library: no movie, one line naming why.
	EXPECT_FALSE(LoadMovie(movie)) << LogText();
	EXPECT_EQ(CountLogLines(std::string("gameswf: can't play \"test.swf\": ") + c.reason), 1) << LogText();
}

INSTANTIATE_TEST_SUITE_P(Movies, HostileMovieTest, ::testing::Values(
	HostileCase{ "many edges in one shape", ManyEdgesMovie, "its shapes take longer to build", false },
	HostileCase{ "many wide-stroke shapes", WideStrokesMovie, "it decodes to more than a movie may take", true },
	HostileCase{ "many large bitmaps", LargeBitmapsMovie, "it decodes to more than a movie may take", true }));

TEST(LoadBudget, ProductMovieFitsWithRoomToSpare)
{
	Bytes movie = ProductMovie();
	ASSERT_GT(movie.size(), 1000u);
	gameswf::load_budget spent;
	std::string reason;
	ASSERT_TRUE(Read(movie, gameswf::load_budget(), &spent, &reason)) << reason;
	EXPECT_LT(spent.bytes_spent(), gameswf::load_budget::MAX_BYTES / 50);
	EXPECT_LT(spent.work_spent(), gameswf::load_budget::MAX_WORK / 1000);
}

// A bitmap spends its inflated data and its pixels: 100 x 100 x 4 bytes each.
TEST(LoadBudget, BitmapsSpendTheirBytesOverTheWholeMovie)
{
	const long long perBitmap = 2 * 100 * 100 * 4;
	gameswf::load_budget spent;
	std::string reason;
	ASSERT_TRUE(Read(BitmapsMovie(1), gameswf::load_budget(perBitmap, 1000), &spent, &reason)) << reason;
	EXPECT_EQ(spent.bytes_spent(), perBitmap);
	EXPECT_FALSE(Read(BitmapsMovie(1), gameswf::load_budget(perBitmap - 1, 1000), &spent, &reason));
	EXPECT_TRUE(spent.over_bytes());
	// Each bitmap alone would fit; together they do not.
	ASSERT_TRUE(Read(BitmapsMovie(3), gameswf::load_budget(3 * perBitmap, 1000), &spent, &reason)) << reason;
	EXPECT_FALSE(Read(BitmapsMovie(3), gameswf::load_budget(3 * perBitmap - 1, 1000), &spent, &reason));
	EXPECT_EQ(reason, "it decodes to more than a movie may take in memory");
}

// The work of a shape is counted, and a limit one step short of it refuses the
// movie.
TEST(LoadBudget, ShapeWorkIsCounted)
{
	gameswf::load_budget spent;
	std::string reason;
	const long long unlimited = 1LL << 40;
	ASSERT_TRUE(Read(StarMovie(), gameswf::load_budget(unlimited, unlimited), &spent, &reason)) << reason;
	const long long work = spent.work_spent();
	const long long bytes = spent.bytes_spent();
	EXPECT_GT(work, 5);
	EXPECT_GT(bytes, 0) << "the vertices";
	EXPECT_TRUE(Read(StarMovie(), gameswf::load_budget(bytes, work), &spent, &reason)) << reason;
	EXPECT_FALSE(Read(StarMovie(), gameswf::load_budget(bytes, work - 1), &spent, &reason));
	EXPECT_EQ(reason, "its shapes take longer to build than a movie may take to load");
	EXPECT_FALSE(Read(StarMovie(), gameswf::load_budget(bytes - 1, work), &spent, &reason));
	EXPECT_EQ(reason, "it decodes to more than a movie may take in memory");
}

// A compressed movie spends the size of its inflated body.
TEST(LoadBudget, CompressedBodySpendsItsSize)
{
	Bytes movie = Movie({ SetBackgroundColor(1, 2, 3), ShowFrame() }, true);
	Bytes plain = Movie({ SetBackgroundColor(1, 2, 3), ShowFrame() }, false);
	gameswf::load_budget spent;
	std::string reason;
	ASSERT_TRUE(Read(movie, gameswf::load_budget(), &spent, &reason)) << reason;
	EXPECT_EQ(spent.bytes_spent(), (long long)plain.size() - 8);
	EXPECT_FALSE(Read(movie, gameswf::load_budget((long long)plain.size() - 9, 1000), &spent, &reason));
	EXPECT_TRUE(spent.over_bytes());
}

int ReadRunsOutOfMemory(void*, int, void*)
{
	throw std::bad_alloc();
}

// Memory running out during a load fails it like any movie that cannot be
// played, and leaves nothing behind.
TEST(LoadBudget, RunningOutOfMemoryFailsTheLoad)
{
	tu_file* file = new tu_file(tu_file::memory_buffer);
	file->m_read = ReadRunsOutOfMemory;
	tu_string reason;
	EXPECT_EQ(gameswf::movie_instance::load(file, &reason), nullptr);
	EXPECT_STREQ(reason.c_str(), "not enough memory");
	delete file;
}

TEST(LoadBudget, TesselatorStopsWhenTheWorkRunsOut)
{
	std::vector<gameswf::fill_segment> square;
	const gameswf::point corners[] = { { 0, 0 }, { 100, 0 }, { 100, 100 }, { 0, 100 } };
	for (int i = 0; i < 4; ++i) square.push_back({ corners[i], corners[(i + 1) % 4] });
	std::vector<gameswf::point> triangles;
	gameswf::load_budget enough;
	ASSERT_TRUE(gameswf::tesselator::fill(square, gameswf::FILL_EVEN_ODD, &triangles, &enough));
	EXPECT_EQ(triangles.size(), 6u);
	gameswf::load_budget tooLittle(1000, enough.work_spent() - 1);
	triangles.clear();
	EXPECT_FALSE(gameswf::tesselator::fill(square, gameswf::FILL_EVEN_ODD, &triangles, &tooLittle));
	EXPECT_TRUE(tooLittle.over_work());
}

}	// namespace
