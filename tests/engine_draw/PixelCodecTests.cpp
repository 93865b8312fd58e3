#include <gtest/gtest.h>

#include "Engine/PixelCodec.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// D3DFORMAT codes, without pulling in d3d9.h.
enum : uint32_t {
    R8G8B8 = 20, A8R8G8B8 = 21, X8R8G8B8 = 22, R5G6B5 = 23, X1R5G5B5 = 24, A1R5G5B5 = 25, A4R4G4B4 = 26,
    A8R3G3B2 = 29, X4R4G4B4 = 30, L8 = 50, V8U8 = 60, L6V5U5 = 61, DXT1 = 0x31545844,
};

uint32_t Load(const std::vector<unsigned char> &bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        v |= uint32_t(bytes[i]) << (8 * i);
    return v;
}

// Writes one colour into a zeroed pixel of the format and returns the pixel's bits.
uint32_t Written(uint32_t format, const PixelColor &color, uint32_t before = 0) {
    const PixelLayout *layout = GetPixelLayout(format);
    std::vector<unsigned char> pixel(layout ? layout->size : 4);
    for (size_t i = 0; i < pixel.size(); ++i)
        pixel[i] = uint8_t(before >> (8 * i));
    WritePixelColor(pixel.data(), format, 0, color);
    return Load(pixel);
}

struct ChannelCase {
    uint32_t format;
    uint32_t size;
    uint32_t red, green, blue, alpha;   // the bits of each field, 0 where the class has none
};

void PrintTo(const ChannelCase &c, std::ostream *os) { *os << "format " << c.format; }

class PixelClassLayout : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(PixelClassLayout, EachChannelLandsInItsField) {
    const ChannelCase &c = GetParam();
    const PixelLayout *layout = GetPixelLayout(c.format);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->size, c.size);
    EXPECT_EQ(Written(c.format, PixelColor(1, 0, 0)), c.red);
    EXPECT_EQ(Written(c.format, PixelColor(0, 1, 0)), c.green);
    EXPECT_EQ(Written(c.format, PixelColor(0, 0, 1)), c.blue);

    std::vector<unsigned char> pixel(c.size, 0);
    WritePixelAlpha(pixel.data(), *layout, 1.0f);
    EXPECT_EQ(Load(pixel), c.alpha);

    // Every field reads back as full, the others as none.
    const uint32_t all = c.red | c.green | c.blue | c.alpha;
    std::vector<unsigned char> full(c.size);
    for (uint32_t i = 0; i < c.size; ++i)
        full[i] = uint8_t(all >> (8 * i));
    const PixelColor read = ReadPixelColor(full.data(), c.format, 0);
    EXPECT_EQ(read.red, c.red ? 1.0f : 0.0f);
    EXPECT_EQ(read.green, c.green ? 1.0f : 0.0f);
    EXPECT_EQ(read.blue, c.blue ? 1.0f : 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Table, PixelClassLayout, ::testing::Values(
    ChannelCase{A8R8G8B8, 4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
    ChannelCase{X8R8G8B8, 4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
    ChannelCase{R8G8B8, 3, 0xFF0000, 0x00FF00, 0x0000FF, 0},
    ChannelCase{R5G6B5, 2, 0xF800, 0x07E0, 0x001F, 0},
    ChannelCase{X1R5G5B5, 2, 0x7C00, 0x03E0, 0x001F, 0x8000},
    ChannelCase{A1R5G5B5, 2, 0x7C00, 0x03E0, 0x001F, 0x8000},
    ChannelCase{A4R4G4B4, 2, 0x0F00, 0x00F0, 0x000F, 0xF000},
    ChannelCase{X4R4G4B4, 2, 0x0F00, 0x00F0, 0x000F, 0xF000},
    ChannelCase{A8R3G3B2, 2, 0x00E0, 0x001C, 0x0003, 0xFF00},
    ChannelCase{V8U8, 2, 0x00FF, 0xFF00, 0, 0},
    ChannelCase{L6V5U5, 2, 0x001F, 0x03E0, 0xFC00, 0}));

TEST(PixelCodec, FormatsOutsideTheTableHaveNoLayout) {
    for (uint32_t format : {0u, 50u, 28u, 36u, 113u, uint32_t(DXT1)})
        EXPECT_EQ(GetPixelLayout(format), nullptr) << format;
    unsigned char pixel[4] = {1, 2, 3, 4};
    WritePixelColor(pixel, L8, 0, PixelColor(1, 1, 1));
    EXPECT_EQ(pixel[0], 1);
    EXPECT_EQ(pixel[3], 4);
    const PixelColor read = ReadPixelColor(pixel, L8, 0);
    EXPECT_EQ(read.red + read.green + read.blue, 0.0f);
}

TEST(PixelCodec, WritesTruncateWithoutClamping) {
    struct Case {
        float value;
        unsigned bits;
        uint32_t stored;
    };
    const Case cases[] = {
        {1.0f, 8, 255},   {0.999f, 8, 254}, {1.004f, 8, 0},   {0.0f, 8, 0},    {0.5f, 8, 127},
        {1.0f, 5, 31},    {0.999f, 5, 30},  {2.0f, 5, 30},    {-0.5f, 8, 129}, {1.0f, 1, 1},
        {0.99f, 1, 0},    {1.0f, 6, 63},    {std::numeric_limits<float>::quiet_NaN(), 8, 0},
        {1e20f, 8, 0},    {-1e20f, 4, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EncodeChannel(c.value, c.bits), c.stored) << c.value << " in " << c.bits << " bits";
}

TEST(PixelCodec, Rgb565ExpandsIntoThirtyTwoBits) {
    // 565 -> 32-bit: 31 becomes 255, 15 becomes 123, 1 becomes 8 (value / 31 x 255, truncated).
    struct Case {
        uint16_t red5;
        uint8_t red8;
    };
    for (const Case &c : {Case{31, 255}, Case{15, 123}, Case{1, 8}, Case{0, 0}}) {
        const uint16_t source = uint16_t(c.red5 << 11);
        const PixelColor color = ReadPixelColor(&source, R5G6B5, 0);
        uint32_t out = 0x7F000000;   // an alpha the copy keeps
        WritePixelColor(&out, A8R8G8B8, 0, color);
        EXPECT_EQ(out, 0x7F000000u | uint32_t(c.red8) << 16) << c.red5;
    }
    const uint16_t green = 63 << 5;
    EXPECT_EQ(ReadPixelColor(&green, R5G6B5, 0).green, 1.0f);
}

TEST(PixelCodec, ThirtyTwoBitsNarrowIntoRgb565) {
    struct Case {
        uint8_t red8;
        uint16_t red5;
    };
    for (const Case &c : {Case{255, 31}, Case{254, 30}, Case{128, 15}, Case{8, 0}}) {
        const uint32_t source = uint32_t(c.red8) << 16 | 0xFF000000;
        EXPECT_EQ(Written(R5G6B5, ReadPixelColor(&source, A8R8G8B8, 0)), uint32_t(c.red5) << 11) << int(c.red8);
    }
}

TEST(PixelCodec, WritingColourKeepsTheOtherBits) {
    EXPECT_EQ(Written(A8R8G8B8, PixelColor(0, 0, 0), 0xAB123456), 0xAB000000u);
    EXPECT_EQ(Written(A1R5G5B5, PixelColor(1, 1, 1), 0x8000), 0xFFFFu);
    EXPECT_EQ(Written(A8R3G3B2, PixelColor(0, 0, 0), 0x5AFF), 0x5A00u);
    EXPECT_EQ(Written(R8G8B8, PixelColor(0, 1, 0), 0x123456), 0x00FF00u);
}

TEST(PixelCodec, PixelsAreAddressedBySize) {
    unsigned char row[9] = {};
    WritePixelColor(row, R8G8B8, 2, PixelColor(0, 0, 1));
    EXPECT_EQ(row[6], 255);
    EXPECT_EQ(row[5], 0);
    EXPECT_EQ(row[7], 0);
    EXPECT_EQ(ReadPixelColor(row, R8G8B8, 2).blue, 1.0f);
    EXPECT_EQ(ReadPixelColor(row, R8G8B8, 1).blue, 0.0f);
}

TEST(PixelCodec, BumpFormatsReadAsUnsignedChannels) {
    const uint16_t v8u8 = 0x80FF;   // V 128, U 255
    const PixelColor uv = ReadPixelColor(&v8u8, V8U8, 0);
    EXPECT_EQ(uv.red, 1.0f);
    EXPECT_EQ(uv.green, 128.0f / 255.0f);
    EXPECT_EQ(uv.blue, 0.0f);
    uint32_t out = 0x44000000;
    WritePixelColor(&out, A8R8G8B8, 0, uv);
    EXPECT_EQ(out, 0x44FF8000u);

    const uint16_t luvl = uint16_t(63 << 10 | 16 << 5 | 31);
    const PixelColor l = ReadPixelColor(&luvl, L6V5U5, 0);
    EXPECT_EQ(l.red, 1.0f);
    EXPECT_EQ(l.green, 16.0f / 31.0f);
    EXPECT_EQ(l.blue, 1.0f);
}

TEST(PixelCodec, AlphaFromColourIsTheTruncatedMean) {
    const PixelLayout &l1555 = *GetPixelLayout(A1R5G5B5);
    const PixelLayout &l4444 = *GetPixelLayout(A4R4G4B4);
    const PixelLayout &l32 = *GetPixelLayout(A8R8G8B8);
    struct Case {
        const PixelLayout *layout;
        PixelColor color;
        uint32_t alphaBits;
    };
    const Case cases[] = {
        {&l1555, PixelColor(1, 1, 1), 0x8000},        // white sets the bit
        {&l1555, PixelColor(1, 1, 0.99f), 0},         // anything darker does not
        {&l4444, PixelColor(1, 0.5f, 0), 7u << 12},   // mean 0.5 x 15 = 7.5
        {&l4444, PixelColor(1, 1, 1), 15u << 12},
        // (0.2 + 0.4) + 0.6 = 1.2000000477 in floats, x 0.33333334 = 0.40000002, x 255 = 102.000005
        {&l32, PixelColor(0.2f, 0.4f, 0.6f), 102u << 24},
    };
    for (const Case &c : cases) {
        unsigned char pixel[4] = {};
        WritePixelAlpha(pixel, *c.layout, AlphaFromColor(c.color));
        EXPECT_EQ(Load(std::vector<unsigned char>(pixel, pixel + c.layout->size)), c.alphaBits)
            << c.color.red << " " << c.color.green << " " << c.color.blue;
    }
}

} // namespace
