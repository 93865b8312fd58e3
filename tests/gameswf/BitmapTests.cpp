// Bitmap records unpacked when the movie loads: every lossless format, the
// image sizes read from encoded images, and JPEG records with their alpha plane.
#include <gtest/gtest.h>

#include "SwfWriter.h"
#include "core/bitmap.h"

using namespace swftest;

namespace
{

struct LosslessCase
{
	const char* name;
	int tagType;
	int format;
	int width, height;
	Bytes header;		// after width and height: the colour table size for format 3
	Bytes data;			// before compression
	std::vector<uint8_t> expected;	// RGBA, rows top down
};

void PrintTo(const LosslessCase& c, std::ostream* os)
{
	*os << c.name;
}

class LosslessTest : public ::testing::TestWithParam<LosslessCase>
{
};

TEST_P(LosslessTest, PixelsAreUnpacked)
{
	const LosslessCase& c = GetParam();
	BitWriter w;
	w.U16(7);
	w.U8(c.format);
	w.U16(c.width);
	w.U16(c.height);
	w.Append(c.header);
	w.Append(Deflate(c.data));
	Bytes body = w.Data();
	gameswf::swf_reader in(body.data(), (int)body.size());
	gameswf::bitmap_def bitmap;
	gameswf::load_budget budget;
	ASSERT_TRUE(bitmap.read_lossless(&in, c.tagType, &budget));
	EXPECT_EQ(bitmap.m_id, 7);
	EXPECT_EQ(bitmap.m_width, c.width);
	EXPECT_EQ(bitmap.m_height, c.height);
	EXPECT_EQ(bitmap.m_rgba, c.expected);

	// One byte less of pixel data is damage.
	Bytes shortData(c.data.begin(), c.data.end() - 1);
	BitWriter w2;
	w2.U16(7);
	w2.U8(c.format);
	w2.U16(c.width);
	w2.U16(c.height);
	w2.Append(c.header);
	w2.Append(Deflate(shortData));
	Bytes damaged = w2.Data();
	gameswf::swf_reader in2(damaged.data(), (int)damaged.size());
	gameswf::bitmap_def broken;
	EXPECT_FALSE(broken.read_lossless(&in2, c.tagType, &budget));
}

INSTANTIATE_TEST_SUITE_P(Formats, LosslessTest, ::testing::Values(
	// 24-bit: pad, R, G, B.
	LosslessCase{ "lossless 24 bit", 20, 5, 2, 1, {}, { 0, 10, 20, 30, 0, 200, 100, 50 },
				  { 10, 20, 30, 255, 200, 100, 50, 255 } },
	// Colour-mapped, rows padded to four bytes: a 3 x 2 image.
	LosslessCase{ "lossless colour-mapped", 20, 3, 3, 2, { 1 }, { 255, 0, 0, 0, 0, 255, 1, 0, 1, 0, 1, 1, 0, 0 },
				  { 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255 } },
	// 15-bit: 0RRRRRGG GGGBBBBB, rows padded to four bytes.
	LosslessCase{ "lossless 15 bit", 20, 4, 1, 2, {}, { 0x7C, 0x00, 0, 0, 0x03, 0xFF, 0, 0 },
				  { 255, 0, 0, 255, 0, 255, 255, 255 } },
	// Premultiplied ARGB becomes straight RGBA.
	LosslessCase{ "lossless2 32 bit", 36, 5, 2, 1, {}, { 255, 10, 20, 30, 128, 64, 32, 0 },
				  { 10, 20, 30, 255, 128, 64, 0, 128 } },
	LosslessCase{ "lossless2 colour-mapped", 36, 3, 2, 1, { 1 }, { 100, 50, 0, 100, 0, 0, 0, 0, 1, 0, 0, 0 },
				  { 0, 0, 0, 0, 255, 128, 0, 100 } }));

TEST(Lossless, FifteenBitFormatNeedsTheFirstVersion)
{
	BitWriter w;
	w.U16(1);
	w.U8(4);
	w.U16(1);
	w.U16(1);
	w.Append(Deflate(Bytes{ 0, 0, 0, 0 }));
	Bytes body = w.Data();
	gameswf::swf_reader in(body.data(), (int)body.size());
	gameswf::bitmap_def bitmap;
	gameswf::load_budget budget;
	EXPECT_FALSE(bitmap.read_lossless(&in, 36, &budget));
}

struct ImageSizeCase
{
	const char* name;
	Bytes bytes;
	bool ok;
	int width, height;
};

void PrintTo(const ImageSizeCase& c, std::ostream* os)
{
	*os << c.name;
}

class ImageSizeTest : public ::testing::TestWithParam<ImageSizeCase>
{
};

TEST_P(ImageSizeTest, SizeIsFoundInTheHeader)
{
	const ImageSizeCase& c = GetParam();
	int width = -1, height = -1;
	EXPECT_EQ(gameswf::read_image_size(c.bytes.data(), (int)c.bytes.size(), &width, &height), c.ok);
	if (c.ok)
	{
		EXPECT_EQ(width, c.width);
		EXPECT_EQ(height, c.height);
	}
}

Bytes Jpeg(bool withTables, bool cutFrameHeader)
{
	Bytes b = { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F' };
	if (withTables) b.insert(b.end(), { 0xFF, 0xDB, 0x00, 0x03, 0x00, 0xFF, 0xD9, 0xFF, 0xD8 });
	Bytes frame = { 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x01, 0x2C, 0x02, 0x80, 0x01, 0x01, 0x11, 0x00 };	// 640 x 300
	if (cutFrameHeader)
	{
		frame.resize(7);	// the file ends inside the frame header
		b.insert(b.end(), frame.begin(), frame.end());
		return b;
	}
	b.insert(b.end(), frame.begin(), frame.end());
	b.insert(b.end(), { 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9 });
	return b;
}

Bytes Png()
{
	Bytes b = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 1, 0, 0, 0, 0, 64 };
	return b;
}

INSTANTIATE_TEST_SUITE_P(Images, ImageSizeTest, ::testing::Values(
	ImageSizeCase{ "JPEG", Jpeg(false, false), true, 640, 300 },
	ImageSizeCase{ "JPEG after a tables block", Jpeg(true, false), true, 640, 300 },
	ImageSizeCase{ "JPEG cut in its frame header", Jpeg(false, true), false, 0, 0 },
	ImageSizeCase{ "PNG", Png(), true, 256, 64 },
	ImageSizeCase{ "GIF", Bytes{ 'G', 'I', 'F', '8', '9', 'a', 0x20, 0x01, 0x10, 0x00 }, true, 288, 16 },
	ImageSizeCase{ "JPEG without a frame header", Bytes{ 0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9, 0, 0 }, false, 0, 0 },
	ImageSizeCase{ "JPEG with a zero length segment", Bytes{ 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xC0, 0, 0, 0, 0 }, false, 0, 0 },
	ImageSizeCase{ "nothing known", Bytes(20, 0x41), false, 0, 0 }));

// DefineBitsJPEG3: the image, then its alpha plane. Older encoders put an
// end-of-image and a start-of-image marker before the image; the reader drops
// them and still finds the alpha plane right after the image.
class Jpeg3Test : public ::testing::TestWithParam<bool>
{
};

TEST_P(Jpeg3Test, AlphaPlaneFollowsTheImage)
{
	const bool olderPrefix = GetParam();
	// As much of a JPEG as the reader looks at: a 2 x 2 frame header.
	const Bytes jpeg = { 0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x02, 0x00, 0x02, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9 };
	Bytes image = olderPrefix ? Concat({ Bytes{ 0xFF, 0xD9, 0xFF, 0xD8 }, jpeg }) : jpeg;
	const Bytes alpha = { 10, 20, 30, 40 };
	BitWriter w;
	w.U16(9);
	w.U32((uint32_t)image.size());
	w.Append(image);
	w.Append(Deflate(alpha));
	Bytes body = w.Data();
	gameswf::swf_reader in(body.data(), (int)body.size());
	gameswf::bitmap_def bitmap;
	gameswf::load_budget budget;
	ASSERT_TRUE(bitmap.read_jpeg(&in, 35, &budget));
	EXPECT_EQ(bitmap.m_id, 9);
	EXPECT_EQ(bitmap.m_width, 2);
	EXPECT_EQ(bitmap.m_height, 2);
	EXPECT_EQ(bitmap.m_encoded, jpeg);
	EXPECT_EQ(bitmap.m_alpha, alpha);
	EXPECT_FALSE(in.failed());
}

INSTANTIATE_TEST_SUITE_P(Prefixes, Jpeg3Test, ::testing::Bool(),
						 [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OlderPrefix" : "Plain"; });

}	// namespace
