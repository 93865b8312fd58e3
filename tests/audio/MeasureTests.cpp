// The measures the sound tests judge recordings by, on made-up recordings.

#include <gtest/gtest.h>

#include <string>

#include "AudioTestSupport.h"

using namespace AudioTest;

namespace {

std::string Silence(double seconds) { return std::string(size_t(seconds * SAMPLE_RATE) * 4, '\0'); }

struct HeardCase {
    const char *name;
    double dropout;     // silence the sound server put into the tone
    double expected;    // seconds of tone heard
};

TEST(Measures, HowLongAToneIsHeardLeavesOutTheSilenceInsideIt) {
    const HeardCase cases[] = {
        {"whole", 0.0, 1.0},
        {"short dropout", 0.015, 1.0},
        {"dropout near the allowed gap", 0.05, 1.0},
    };
    for (const HeardCase &c : cases) {
        SCOPED_TRACE(c.name);
        Samples heard = ToSamples(Silence(0.3) + SinePcm(440, 0.5, 8192) + Silence(c.dropout) +
                                  SinePcm(440, 0.5, 8192) + Silence(0.5));
        double onset = FindTone(heard, 440, 4096);
        EXPECT_NEAR(0.3, onset, 0.03);
        EXPECT_NEAR(c.expected, HeardFor(heard, 440, onset, 4096), 0.012);
    }
}

TEST(Measures, AToneEndsWhereItStopsForLongerThanTheAllowedGap) {
    Samples heard = ToSamples(Silence(0.1) + SinePcm(500, 0.1, 6000) + Silence(0.1) +
                              SinePcm(500, 0.1, 6000) + Silence(0.5));
    double first = FindTone(heard, 500, 2000);
    EXPECT_NEAR(0.2, ToneEnd(heard, 500, first, 1000), 0.012);
    EXPECT_NEAR(0.4, ToneEnd(heard, 500, first, 1000, 0.15), 0.012);
    EXPECT_NEAR(0.1, HeardFor(heard, 500, first, 1000), 0.012);
    EXPECT_NEAR(0.2, HeardFor(heard, 500, first, 1000, 0.15), 0.012);
}

TEST(Measures, QuietTimeCountsSilencesButNotTheCrossingsOfAWave) {
    Samples tone = ToSamples(SinePcm(1320, 0.5, 3000));
    EXPECT_EQ(0.0, QuietTime(tone, 0, 0.5));
    Samples gaps = ToSamples(SinePcm(440, 0.2, 8192) + Silence(0.01) + SinePcm(440, 0.2, 8192) +
                             Silence(0.001) + SinePcm(440, 0.2, 8192));
    EXPECT_NEAR(0.01, QuietTime(gaps, 0, SecondsOf(gaps)), 0.0005);
}

} // namespace
