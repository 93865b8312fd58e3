// Reading movies: the header, compressed and uncompressed files, the file
// opener, skipped tags, and files that are damaged, truncated or hostile.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdio.h>

#include "TestSupport.h"

using namespace swftest;
using namespace gameswftest;

namespace
{

const Rgba RED = { 255, 0, 0, 255 };
const Rgba GREEN = { 0, 200, 0, 128 };

Bytes RectangleShape(int id, Rgba colour, int size = 2000)
{
	ShapeBuilder shape;
	int fill = shape.AddFill(FillStyle::MakeSolid(colour));
	shape.Rectangle(0, 0, size, size, fill);
	return shape.Tag(id, 0, size, 0, size);
}

Bytes CircleShape(int id)
{
	ShapeBuilder shape;
	int fill = shape.AddFill(FillStyle::MakeSolid(GREEN));
	shape.MoveTo(1000, 0, 0, fill, 0);
	shape.CurveTo(1000, 1000, 0, 1000);
	shape.CurveTo(-1000, 1000, -1000, 0);
	shape.CurveTo(-1000, -1000, 0, -1000);
	shape.CurveTo(1000, -1000, 1000, 0);
	return shape.Tag(id, -1000, 1000, -1000, 1000);
}

// A small movie with most of what the reader knows: shapes, a bitmap, a sprite
// with three frames, colour transforms and a removal.
std::vector<Bytes> ReferenceTags()
{
	Matrix moved = Matrix::Translate(400, 300);
	Matrix there = Matrix::Scale(1.5f, 0.5f, 1000, 2000);
	ColorTransform tint;
	tint.mult[0] = 0.5f;
	tint.mult[3] = 0.75f;
	tint.add[1] = 40;
	std::vector<Rgba> pixels = { RED, GREEN, { 0, 0, 255, 255 }, { 255, 255, 255, 0 } };
	ShapeBuilder bitmapShape;
	int fill = bitmapShape.AddFill(FillStyle::MakeBitmap(4, Matrix::Scale(20, 20)));
	bitmapShape.Rectangle(0, 0, 40, 40, fill);
	Bytes sprite = Concat({ PlaceObject2(1, 1, nullptr), ShowFrame(),
							PlaceObject2(1, 0, &moved, nullptr, true), ShowFrame(),
							RemoveObject2(1), PlaceObject2(2, 2, &there), ShowFrame(), End() });
	return { SetBackgroundColor(30, 60, 90), RectangleShape(1, RED), CircleShape(2),
			 DefineSprite(3, 3, sprite), DefineBitsLossless2(4, 2, 2, pixels), bitmapShape.Tag(5, 0, 40, 0, 40),
			 PlaceObject2(1, 3, nullptr, &tint), PlaceObject2(2, 1, &there), PlaceObject2(3, 5, nullptr), ShowFrame() };
}

class LoadTest : public ::testing::Test
{
protected:
	void SetUp() override { ResetHost(); }
};

struct HeaderCase
{
	bool compressed;
	int version;
	int widthTwips, heightTwips;
	float frameRate;
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase>
{
protected:
	void SetUp() override { ResetHost(); }
};

TEST_P(HeaderTest, HeaderValuesAreRead)
{
	const HeaderCase& c = GetParam();
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(
		Movie({ SetBackgroundColor(12, 34, 56), ShowFrame(), ShowFrame() }, c.compressed, c.version, c.widthTwips,
			  c.heightTwips, c.frameRate, 2));
	ASSERT_TRUE(movie) << LogText();
	EXPECT_EQ(movie->get_movie_version(), c.version);
	EXPECT_FLOAT_EQ(movie->get_movie_width(), c.widthTwips / 20.0f);
	EXPECT_FLOAT_EQ(movie->get_movie_height(), c.heightTwips / 20.0f);
	EXPECT_NEAR(movie->get_movie_fps(), c.frameRate, 1.0f / 256);
	EXPECT_EQ(movie->get_frame_count(), 2);
	EXPECT_EQ(movie->get_background_color(), 0xFF0C2238u);
	int x, y, w, h;
	movie->get_display_viewport(&x, &y, &w, &h);
	EXPECT_EQ(x, 0);
	EXPECT_EQ(y, 0);
	EXPECT_EQ(w, c.widthTwips / 20);
	EXPECT_EQ(h, c.heightTwips / 20);
}

INSTANTIATE_TEST_SUITE_P(Files, HeaderTest, ::testing::Values(
	HeaderCase{ false, 6, 11000, 8000, 12.0f },
	HeaderCase{ true, 9, 33600, 21000, 30.0f },
	HeaderCase{ true, 10, 20, 20, 0.5f },
	HeaderCase{ false, 8, 64000, 2000, 60.25f }));

TEST_F(LoadTest, CompressedAndUncompressedFilesGiveTheSameDisplayList)
{
	gameswf::gc_ptr<gameswf::root> plain = LoadMovie(Movie(ReferenceTags(), false));
	gameswf::gc_ptr<gameswf::root> packed = LoadMovie(Movie(ReferenceTags(), true));
	ASSERT_TRUE(plain) << LogText();
	ASSERT_TRUE(packed) << LogText();
	for (int step = 0; step < 5; ++step)
	{
		std::vector<gameswf::display_item> a = Items(plain.get());
		std::vector<gameswf::display_item> b = Items(packed.get());
		ASSERT_EQ(a.size(), b.size());
		ASSERT_GE(a.size(), 3u);
		for (size_t i = 0; i < a.size(); ++i)
		{
			EXPECT_EQ(a[i].level, b[i].level);
			EXPECT_EQ(a[i].depth, b[i].depth);
			EXPECT_EQ(a[i].character_id, b[i].character_id);
			EXPECT_EQ(a[i].current_frame, b[i].current_frame);
			for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(a[i].matrix[k], b[i].matrix[k]);
			for (int k = 0; k < 4; ++k)
			{
				EXPECT_FLOAT_EQ(a[i].cx_mult[k], b[i].cx_mult[k]);
				EXPECT_FLOAT_EQ(a[i].cx_add[k], b[i].cx_add[k]);
			}
		}
		plain->advance(1.0f / 30);
		packed->advance(1.0f / 30);
	}
}

TEST_F(LoadTest, ReferenceMovieShowsItsObjects)
{
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Movie(ReferenceTags(), true));
	ASSERT_TRUE(movie) << LogText();
	std::vector<gameswf::display_item> items = Items(movie.get());
	ASSERT_EQ(items.size(), 4u);
	EXPECT_EQ(items[0].character_id, 3);	// the sprite, then what it shows
	EXPECT_EQ(items[0].frame_count, 3);
	EXPECT_EQ(items[1].level, 1);
	EXPECT_EQ(items[1].character_id, 1);
	EXPECT_EQ(items[2].character_id, 1);
	EXPECT_FLOAT_EQ(items[2].matrix[0], 1.5f);
	EXPECT_FLOAT_EQ(items[2].matrix[3], 0.5f);
	EXPECT_FLOAT_EQ(items[2].matrix[4], 1000);
	EXPECT_FLOAT_EQ(items[2].matrix[5], 2000);
	EXPECT_EQ(items[3].character_id, 5);
	EXPECT_EQ(CountLogLines(""), 0) << LogText();
}

tu_file* NoFile(const char*)
{
	return nullptr;
}

TEST_F(LoadTest, MissingFileFailsWithOneLogLine)
{
	gameswf::register_file_opener_callback(NoFile);
	gameswf::player player;
	gameswf::gc_ptr<gameswf::root> movie = player.load_file("Veloran.swf");
	EXPECT_FALSE(movie);
	ASSERT_EQ(Log().size(), 1u);
	EXPECT_TRUE(Log()[0].error);
	EXPECT_NE(Log()[0].text.find("Veloran.swf"), std::string::npos) << Log()[0].text;
}

TEST_F(LoadTest, WithoutAnOpenerTheDiskFileIsRead)
{
	const char* path = "gameswf_disk_movie.swf";
	Bytes bytes = Movie(ReferenceTags(), true);
	FILE* file = fopen(path, "wb");
	ASSERT_NE(file, nullptr);
	fwrite(bytes.data(), 1, bytes.size(), file);
	fclose(file);
	gameswf::register_file_opener_callback(nullptr);
	gameswf::player player;
	gameswf::gc_ptr<gameswf::root> movie = player.load_file(path);
	remove(path);
	ASSERT_TRUE(movie) << LogText();
	EXPECT_EQ(Items(movie.get()).size(), 4u);
}

TEST_F(LoadTest, TheOpenerIsAskedForTheNameAsGiven)
{
	AddFile("Veloran.swf", Movie(ReferenceTags(), true));
	gameswf::player player;
	EXPECT_TRUE(player.load_file("Veloran.swf")) << LogText();
	EXPECT_FALSE(player.load_file("veloran.swf "));
}

TEST_F(LoadTest, ScriptAndUnknownTagsAreSkippedAndNamedOnce)
{
	Bytes unknown = MakeTag(1000, Bytes{ 1, 2, 3 });
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Movie(
		{ DoAction(), RectangleShape(1, RED), unknown, DoAction(), MakeTag(82, Bytes(40, 0)), unknown,
		  PlaceObject2(1, 1, nullptr), ShowFrame(), DoAction(), ShowFrame() }, true));
	ASSERT_TRUE(movie) << LogText();
	EXPECT_EQ(CountLogLines("DoAction"), 1) << LogText();
	EXPECT_EQ(CountLogLines("DoABC"), 1) << LogText();
	EXPECT_EQ(CountLogLines("1000"), 1) << LogText();
	EXPECT_EQ(Log().size(), 3u) << LogText();
	for (const LogLine& line : Log()) EXPECT_FALSE(line.error);
	EXPECT_EQ(movie->get_frame_count(), 2);
	EXPECT_EQ(Items(movie.get()).size(), 1u);
}

TEST_F(LoadTest, ReferenceCountDeletesTheMovieAtZero)
{
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Movie(ReferenceTags(), true));
	ASSERT_TRUE(movie);
	EXPECT_EQ(movie->get_ref_count(), 1);
	{
		gameswf::gc_ptr<gameswf::root> copy = movie;
		EXPECT_EQ(movie->get_ref_count(), 2);
	}
	EXPECT_EQ(movie->get_ref_count(), 1);
	gameswf::gc_ptr<gameswf::root> other = LoadMovie(Movie(ReferenceTags(), false));
	movie = other;
	EXPECT_EQ(other->get_ref_count(), 2);
	movie = nullptr;
	EXPECT_FALSE(movie);
	EXPECT_EQ(other->get_ref_count(), 1);
}

// ---- damaged, truncated and hostile files ----

struct DamagedCase
{
	const char* name;
	std::function<Bytes()> make;
};

void PrintTo(const DamagedCase& c, std::ostream* os)
{
	*os << c.name;
}

Bytes WithLength(Bytes file, uint32_t length)
{
	for (int i = 0; i < 4; ++i) file[4 + i] = (uint8_t)(length >> (8 * i));
	return file;
}

Bytes NestedSprites(int levels)
{
	std::vector<Bytes> tags = { RectangleShape(1, RED) };
	for (int id = 2; id <= levels + 1; ++id)
	{
		tags.push_back(DefineSprite(id, 1, Concat({ PlaceObject2(1, id - 1, nullptr), ShowFrame(), End() })));
	}
	tags.push_back(PlaceObject2(1, levels + 1, nullptr));
	tags.push_back(ShowFrame());
	return Movie(tags, true);
}

Bytes DoublingSprites(int levels)
{
	std::vector<Bytes> tags = { RectangleShape(1, RED) };
	for (int id = 2; id <= levels + 1; ++id)
	{
		tags.push_back(DefineSprite(id, 1, Concat({ PlaceObject2(1, id - 1, nullptr), PlaceObject2(2, id - 1, nullptr),
												   ShowFrame(), End() })));
	}
	tags.push_back(PlaceObject2(1, levels + 1, nullptr));
	tags.push_back(ShowFrame());
	return Movie(tags, false);
}

Bytes ShapeWithBadFillIndex()
{
	ShapeBuilder shape;
	shape.AddFill(FillStyle::MakeSolid(RED));
	shape.SetFillBits(4);
	shape.Rectangle(0, 0, 100, 100, 9);
	return Movie({ shape.Tag(1, 0, 100, 0, 100), ShowFrame() }, false);
}

Bytes LosslessWithSize(int width, int height, int pixels)
{
	Bytes tag = DefineBitsLossless2(1, 1, 1, std::vector<Rgba>(pixels, RED));
	// Width and height follow the tag header (6 bytes), the id and the format.
	tag[9] = (uint8_t)width;
	tag[10] = (uint8_t)(width >> 8);
	tag[11] = (uint8_t)height;
	tag[12] = (uint8_t)(height >> 8);
	return Movie({ tag, ShowFrame() }, false);
}

Bytes Truncated(Bytes file, size_t cut)
{
	file.resize(file.size() - cut);
	return file;
}

Bytes Flipped(Bytes file, size_t from, size_t count)
{
	for (size_t i = from; i < from + count && i < file.size(); ++i) file[i] ^= 0x5A;
	return file;
}

Bytes PlaceWithMissingMatrix()
{
	BitWriter w;
	w.U8(0x06);	// has character, has matrix
	w.U16(1);
	w.U16(1);	// and then no matrix
	return Movie({ RectangleShape(1, RED), MakeTag(26, w.Data()), ShowFrame() }, false);
}

Bytes UnknownFillType()
{
	BitWriter w;
	w.U16(1);
	WriteRect(&w, 0, 100, 0, 100);
	w.U8(1);
	w.U8(0x77);
	return Movie({ MakeTag(32, w.Data()), ShowFrame() }, false);
}

Bytes LongerThanDeclared()
{
	Bytes file = Movie({ RectangleShape(1, RED), ShowFrame() }, true);
	// The header promises less than the compressed data holds.
	uint32_t length = file[4] | (file[5] << 8) | (file[6] << 16) | (file[7] << 24);
	return WithLength(file, length - 10);
}

class DamagedFileTest : public ::testing::TestWithParam<DamagedCase>
{
protected:
	void SetUp() override { ResetHost(); }
};

TEST_P(DamagedFileTest, FailsToLoadWithOneErrorLine)
{
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(GetParam().make());
	EXPECT_FALSE(movie);
	EXPECT_EQ(CountLogLines("can't play \"test.swf\""), 1) << LogText();
	int errors = 0;
	for (const LogLine& line : Log()) errors += line.error ? 1 : 0;
	EXPECT_EQ(errors, 1) << LogText();
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFileTest, ::testing::Values(
	DamagedCase{ "empty file", [] { return Bytes(); } },
	DamagedCase{ "seven bytes", [] { return Bytes{ 'F', 'W', 'S', 9, 20, 0, 0 }; } },
	DamagedCase{ "not a movie", [] { Bytes f = Movie(ReferenceTags(), false); f[0] = 'X'; return f; } },
	DamagedCase{ "LZMA movie", [] { Bytes f = Movie(ReferenceTags(), true); f[0] = 'Z'; return f; } },
	DamagedCase{ "length beyond the file", [] { Bytes f = Movie(ReferenceTags(), false); return WithLength(f, (uint32_t)f.size() + 1); } },
	DamagedCase{ "length of a gigabyte", [] { return WithLength(Movie(ReferenceTags(), true), 1u << 30); } },
	DamagedCase{ "length smaller than a header", [] { return WithLength(Movie(ReferenceTags(), false), 9); } },
	DamagedCase{ "compressed data cut", [] { return Truncated(Movie(ReferenceTags(), true), 10); } },
	DamagedCase{ "compressed data damaged", [] { Bytes f = Movie(ReferenceTags(), true); return Flipped(f, f.size() / 2, 4); } },
	DamagedCase{ "compressed data longer than declared", LongerThanDeclared },
	DamagedCase{ "no End tag", [] { return Movie({ RectangleShape(1, RED), ShowFrame() }, true, 9, 6400, 4800, 30, 1, false); } },
	DamagedCase{ "tag longer than the file", [] { return Movie({ Concat({ TagHeader(2, 1000), Bytes(10, 0) }) }, false, 9, 6400, 4800, 30, 1, false); } },
	DamagedCase{ "tag length of four gigabytes", [] { return Movie({ TagHeader(2, -1, true) }, false); } },
	DamagedCase{ "fill index beyond the styles", ShapeWithBadFillIndex },
	DamagedCase{ "shape cut in its records", [] { Bytes s = RectangleShape(1, RED); s.resize(s.size() - 3); s[0] = (uint8_t)((s[0] & 0xC0) | (s.size() - 2)); return Movie({ s, ShowFrame() }, false); } },
	DamagedCase{ "unknown fill type", UnknownFillType },
	DamagedCase{ "bitmap of 60000 x 60000", [] { return LosslessWithSize(60000, 60000, 1); } },
	DamagedCase{ "bitmap with too few pixels", [] { return LosslessWithSize(4, 4, 15); } },
	DamagedCase{ "bitmap with too many pixels", [] { return LosslessWithSize(4, 4, 17); } },
	DamagedCase{ "sprites nested 40 deep", [] { return NestedSprites(40); } },
	DamagedCase{ "sprites doubling 25 times", [] { return DoublingSprites(25); } },
	DamagedCase{ "definition inside a sprite", [] { return Movie({ DefineSprite(2, 1, Concat({ RectangleShape(1, RED), ShowFrame(), End() })), ShowFrame() }, false); } },
	DamagedCase{ "two characters with one id", [] { return Movie({ RectangleShape(1, RED), RectangleShape(1, GREEN), ShowFrame() }, false); } },
	DamagedCase{ "sprite without End tag", [] { return Movie({ RectangleShape(1, RED), DefineSprite(2, 1, Concat({ PlaceObject2(1, 1, nullptr), ShowFrame() })), ShowFrame() }, false); } },
	DamagedCase{ "PlaceObject without its matrix", PlaceWithMissingMatrix },
	DamagedCase{ "empty stage", [] { return Movie({ ShowFrame() }, false, 9, 0, 4800); } }),
	[](const ::testing::TestParamInfo<DamagedCase>& info)
	{
		std::string name;
		for (const char* p = info.param.name; *p; ++p) name += isalnum((unsigned char)*p) ? *p : '_';
		return name;
	});

// Every cut of a whole file fails, and none crashes.
TEST_F(LoadTest, EveryTruncationFailsToLoad)
{
	for (bool compressed : { false, true })
	{
		Bytes file = Movie(ReferenceTags(), compressed);
		for (size_t size = 0; size < file.size(); ++size)
		{
			ResetHost();
			Bytes cut(file.begin(), file.begin() + size);
			EXPECT_FALSE(LoadMovie(cut)) << (compressed ? "CWS" : "FWS") << " cut to " << size << " bytes";
			EXPECT_EQ(Log().size(), 1u) << LogText();
		}
	}
}

// Damage anywhere in a file either fails with one line or gives a movie that
// plays: never a crash.
TEST_F(LoadTest, RandomDamageNeverCrashes)
{
	Bytes file = Movie(ReferenceTags(), false);
	std::mt19937 random(1234);
	int loaded = 0, failed = 0;
	for (int round = 0; round < 3000; ++round)
	{
		ResetHost();
		Bytes damaged = file;
		int flips = 1 + (int)(random() % 4);
		for (int i = 0; i < flips; ++i)
		{
			size_t at = 8 + random() % (damaged.size() - 8);	// past the header, which other cases cover
			damaged[at] = (uint8_t)random();
		}
		gameswf::gc_ptr<gameswf::root> movie = LoadMovie(damaged);
		if (!movie)
		{
			++failed;
			EXPECT_EQ(CountLogLines("can't play"), 1) << LogText();
			continue;
		}
		++loaded;
		for (int step = 0; step < 4; ++step)
		{
			movie->advance(0.1f);
			for (const gameswf::display_item& item : Items(movie.get()))
			{
				if (item.frame_count > 0)
				{
					EXPECT_GE(item.current_frame, 0);
					EXPECT_LT(item.current_frame, item.frame_count);
				}
				else
				{
					EXPECT_EQ(item.current_frame, -1);
				}
			}
		}
	}
	// Both outcomes occur, so the damage reaches the parts that matter.
	EXPECT_GT(loaded, 0);
	EXPECT_GT(failed, 0);
}

TEST_F(LoadTest, PlacingAnUndefinedCharacterIsSkipped)
{
	gameswf::gc_ptr<gameswf::root> movie = LoadMovie(Movie(
		{ RectangleShape(1, RED), PlaceObject2(1, 7, nullptr), PlaceObject2(2, 1, nullptr), ShowFrame() }, true));
	ASSERT_TRUE(movie) << LogText();
	std::vector<gameswf::display_item> items = Items(movie.get());
	ASSERT_EQ(items.size(), 1u);
	EXPECT_EQ(items[0].depth, 2);
}

}	// namespace
