#include <gtest/gtest.h>

#include "player/legacy/PixelPacking.h"

#include <array>
#include <cmath>
#include <random>
#include <vector>

using namespace PixelPacking;

namespace {

uint32_t Rgb(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

typedef std::array<int, 4> Bytes;

Bytes Packed(void (*pack)(uint32_t, uint32_t, uint8_t *), uint32_t p1, uint32_t p2) {
    uint8_t out[4];
    pack(p1, p2, out);
    return Bytes{out[0], out[1], out[2], out[3]};
}

struct PairCase {
    const char *what;
    uint32_t p1, p2;
    Bytes expected;
};

void PrintTo(const PairCase &c, std::ostream *os) { *os << c.what; }

class UYVYPacking : public ::testing::TestWithParam<PairCase> {};

TEST_P(UYVYPacking, GivesUY1VY2) {
    EXPECT_EQ(Packed(PackUYVY, GetParam().p1, GetParam().p2), GetParam().expected);
}

// Worked by hand from the integer formulas.
INSTANTIATE_TEST_SUITE_P(Pairs, UYVYPacking, ::testing::Values(
    PairCase{"black", Rgb(0, 0, 0), Rgb(0, 0, 0), {128, 16, 128, 16}},
    PairCase{"white", Rgb(255, 255, 255), Rgb(255, 255, 255), {129, 233, 129, 233}},
    PairCase{"red", Rgb(255, 0, 0), Rgb(255, 0, 0), {91, 79, 239, 79}},
    PairCase{"green", Rgb(0, 255, 0), Rgb(0, 255, 0), {55, 145, 35, 145}},
    PairCase{"blue", Rgb(0, 0, 255), Rgb(0, 0, 255), {239, 41, 111, 41}},
    PairCase{"white then black", Rgb(255, 255, 255), Rgb(0, 0, 0), {128, 233, 128, 16}},
    PairCase{"black then white", Rgb(0, 0, 0), Rgb(255, 255, 255), {128, 16, 128, 233}},
    PairCase{"top byte ignored", 0xFF000000u | Rgb(0, 0, 0), 0xAB000000u, {128, 16, 128, 16}}));

TEST(UYVYPacking, StaysCloseToTheStudioSwingFormulas) {
    // The integer formulas approximate BT.601 with 7-bit coefficients and
    // truncate each term: every byte lies within 5 of the exact value, for any
    // pair (a swapped channel or pixel is off by tens).
    std::mt19937 random(2122);
    for (int i = 0; i < 5000; ++i) {
        int r1 = int(random() % 256), g1 = int(random() % 256), b1 = int(random() % 256);
        int r2 = int(random() % 256), g2 = int(random() % 256), b2 = int(random() % 256);
        Bytes got = Packed(PackUYVY, Rgb(r1, g1, b1), Rgb(r2, g2, b2));
        double u = 128 + (0.439 * (b1 + b2) - 0.148 * (r1 + r2) - 0.291 * (g1 + g2)) / 2;
        double v = 128 + (0.439 * (r1 + r2) - 0.368 * (g1 + g2) - 0.071 * (b1 + b2)) / 2;
        double y1 = 16 + 0.257 * r1 + 0.504 * g1 + 0.098 * b1;
        double y2 = 16 + 0.257 * r2 + 0.504 * g2 + 0.098 * b2;
        ASSERT_NEAR(got[0], u, 5.0) << i;
        ASSERT_NEAR(got[1], y1, 5.0) << i;
        ASSERT_NEAR(got[2], v, 5.0) << i;
        ASSERT_NEAR(got[3], y2, 5.0) << i;
    }
}

TEST(StretchPacking, AveragesBlueAndGreenAndKeepsBothReds) {
    EXPECT_EQ(Packed(PackStretch, Rgb(10, 20, 30), Rgb(50, 60, 70)), (Bytes{50, 10, 40, 50}));
    EXPECT_EQ(Packed(PackStretch, Rgb(255, 255, 255), Rgb(0, 0, 0)), (Bytes{127, 255, 127, 0}));
    EXPECT_EQ(Packed(PackStretch, Rgb(1, 3, 5), Rgb(2, 4, 6)), (Bytes{5, 1, 3, 2}));
}

TEST(FloatPacking, RedAndBlackExactly) {
    EXPECT_EQ(Packed(PackUYVYFloat, Rgb(0, 0, 0), Rgb(0, 0, 0)), (Bytes{128, 16, 128, 16}));
    // U = 128 - 0.148 * 255 = 90.26, Y = 16 + 0.257 * 255 = 81.5, V = 128 + 0.439 * 255 = 239.9
    EXPECT_EQ(Packed(PackUYVYFloat, Rgb(255, 0, 0), Rgb(255, 0, 0)), (Bytes{90, 81, 239, 81}));
}

TEST(FloatPacking, TruncatesTheExactFormulas) {
    std::mt19937 random(2123);
    for (int i = 0; i < 2000; ++i) {
        int r1 = int(random() % 256), g1 = int(random() % 256), b1 = int(random() % 256);
        int r2 = int(random() % 256), g2 = int(random() % 256), b2 = int(random() % 256);
        Bytes got = Packed(PackUYVYFloat, Rgb(r1, g1, b1), Rgb(r2, g2, b2));
        double y1 = 16 + 0.257 * r1 + 0.504 * g1 + 0.098 * b1;
        double u = ((-0.148 * r1 - 0.291 * g1 + 0.439 * b1 + 128) + (-0.148 * r2 - 0.291 * g2 + 0.439 * b2 + 128)) * 0.5;
        // Single precision may land on the other side of a whole number: one
        // step of slack, never more.
        ASSERT_LE(std::abs(got[1] - int(y1)), 1) << i;
        ASSERT_LE(std::abs(got[0] - int(u)), 1) << i;
    }
}

TEST(PackRow, PairsOfARowAndNothingBeyond) {
    std::vector<uint32_t> row = {Rgb(0, 0, 0), Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(255, 255, 255), Rgb(255, 0, 0)};
    std::vector<uint8_t> out(12, 0xEE);
    PackRow(row.data(), 5, false, out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
              (std::vector<uint8_t>{128, 16, 128, 16, 129, 233, 129, 233}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.end()), std::vector<uint8_t>(4, 0xEE))
        << "the odd last pixel is left out";
    PackRow(row.data(), 2, true, out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

struct MaskCase {
    uint32_t mask;
    int lowest, count;
};

class ChannelMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ChannelMask, LowestBitAndCount) {
    EXPECT_EQ(LowestSetBit(GetParam().mask), GetParam().lowest);
    EXPECT_EQ(CountSetBits(GetParam().mask), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(Masks, ChannelMask, ::testing::Values(
    MaskCase{0, -1, 0}, MaskCase{1, 0, 1}, MaskCase{0xF800, 11, 5}, MaskCase{0x07E0, 5, 6},
    MaskCase{0x001F, 0, 5}, MaskCase{0x00FF0000, 16, 8}, MaskCase{0x80000000u, 31, 1},
    MaskCase{0xFFFFFFFFu, 0, 32}, MaskCase{0x0A0, 5, 2}));

TEST(ClampInt, KeepsWithinZeroAndMaximum) {
    const int cases[][3] = {{-1, 10, 0}, {-100000, 10, 0}, {0, 10, 0}, {5, 10, 5}, {10, 10, 10}, {11, 10, 10},
                            {20001, 20000, 20000}};
    for (const auto &c : cases)
        EXPECT_EQ(ClampInt(c[0], c[1]), c[2]) << c[0] << " within " << c[1];
}

TEST(BitmapRows, PaddedToFourBytes) {
    const int cases[][2] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {6, 20}, {7, 24}, {8, 24}, {1280, 3840}};
    for (const auto &c : cases)
        EXPECT_EQ(BitmapRowStride(c[0]), size_t(c[1])) << "width " << c[0];
}

uint32_t U32At(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int U16At(const uint8_t *p) { return p[0] | p[1] << 8; }

TEST(BitmapHeader, DescribesPaddedBottomUpRows) {
    uint8_t h[BITMAP_HEADER_SIZE];
    ASSERT_TRUE(BuildBitmapHeader(5, 3, h));
    EXPECT_EQ(h[0], 'B');
    EXPECT_EQ(h[1], 'M');
    EXPECT_EQ(U32At(h + 2), 54u + 16u * 3u);
    EXPECT_EQ(U32At(h + 6), 0u);
    EXPECT_EQ(U32At(h + 10), 54u);
    EXPECT_EQ(U32At(h + 14), 40u);
    EXPECT_EQ(U32At(h + 18), 5u);
    EXPECT_EQ(U32At(h + 22), 3u);
    EXPECT_EQ(U16At(h + 26), 1);
    EXPECT_EQ(U16At(h + 28), 24);
    EXPECT_EQ(U32At(h + 30), 0u);
    EXPECT_EQ(U32At(h + 34), 48u);
    for (int i = 38; i < 54; ++i)
        EXPECT_EQ(h[i], 0) << i;
}

TEST(BitmapHeader, RefusesSizesTheFormatCannotHold) {
    uint8_t h[BITMAP_HEADER_SIZE];
    EXPECT_FALSE(BuildBitmapHeader(0, 3, h));
    EXPECT_FALSE(BuildBitmapHeader(3, 0, h));
    EXPECT_FALSE(BuildBitmapHeader(-4, 3, h));
    EXPECT_FALSE(BuildBitmapHeader(100000, 100000, h));
    EXPECT_TRUE(BuildBitmapHeader(20000, 20000, h));
}

} // namespace
