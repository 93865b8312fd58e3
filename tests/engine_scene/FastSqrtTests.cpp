// The table-driven square root against the C library's.

#include "Engine/FastSqrt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

TEST(FastSqrt, TableIsFilledAtStartUp) {
    // Nothing in this program called the fill: the start-up objects did.
    EXPECT_EQ(0x3504F3u, SqrtMantissaTable[0]);   // root of 2
    EXPECT_EQ(0u, SqrtMantissaTable[32768]);      // root of 1
    FillSqrtMantissaTable();
    EXPECT_EQ(0x3504F3u, SqrtMantissaTable[0]);
}

TEST(FastSqrt, EveryEntryHoldsOnlyMantissaBits) {
    for (uint32_t i = 0; i < 65536; ++i)
        ASSERT_EQ(0u, SqrtMantissaTable[i] & 0xFF800000u) << i;
}

TEST(FastSqrt, ExactCases) {
    EXPECT_EQ(0.0f, FastSqrt(0.0f));
    EXPECT_EQ(1.0f, FastSqrt(1.0f));
    EXPECT_EQ(2.0f, FastSqrt(4.0f));
    EXPECT_EQ(Bits(1.4142135f), Bits(FastSqrt(2.0f)));
    EXPECT_EQ(0.5f, FastSqrt(0.25f));
    EXPECT_EQ(1024.0f, FastSqrt(1048576.0f));
}

TEST(FastSqrt, AgreesWithSqrtfOverATable) {
    // The table keeps 15 mantissa bits of the input, so the root is good to
    // about one part in 65,536.
    const float values[] = {1e-30f, 3.7e-12f, 1e-6f,  0.001f, 0.0123f, 0.5f,    0.75f,
                            0.999f, 1.0001f,  1.5f,   2.5f,   3.0f,    3.999f,  7.0f,
                            10.0f,  99.0f,    12345.678f, 1e6f, 3.3e9f, 1e20f,  1e37f};
    for (float x : values) {
        const float expected = std::sqrt(x);
        EXPECT_NEAR(expected, FastSqrt(x), expected * 3.1e-5f) << x;
    }
    // And a sweep across a few octaves.
    for (float x = 0.01f; x < 1000.0f; x *= 1.0173f) {
        const float expected = std::sqrt(x);
        ASSERT_NEAR(expected, FastSqrt(x), expected * 3.1e-5f) << x;
    }
}
