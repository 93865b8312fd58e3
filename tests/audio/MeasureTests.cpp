// The measures the sound tests judge recordings by, on made-up recordings.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

struct EndCase {
    const char *name;
    std::string between;    // what follows the first tenth of a second of tone
    std::string after;
    double allowedGap;
    double expectedEnd;
};

TEST(Measures, AToneEndsWhereItStopsForLongerThanTheAllowedGapOrADropout) {
    const std::string tone = SinePcm(500, 0.1, 6000);
    const EndCase cases[] = {
        {"a dropout is bridged", Silence(0.1), tone, 0.06, 0.4},
        {"quiet that is not silence ends it", SinePcm(500, 0.1, 300), tone, 0.06, 0.2},
        {"unless the gap allowed is longer", SinePcm(500, 0.1, 300), tone, 0.15, 0.4},
        {"a silence longer than any dropout ends it", Silence(0.5), tone, 0.06, 0.2},
        {"so does another tone after a dropout", Silence(0.1), SinePcm(700, 0.1, 6000), 0.06, 0.2},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        Samples heard = ToSamples(Silence(0.1) + tone + c.between + c.after + Silence(0.5));
        double first = FindTone(heard, 500, 2000);
        ASSERT_GE(first, 0.0);
        EXPECT_NEAR(c.expectedEnd, ToneEnd(heard, 500, first, 1000, c.allowedGap), 0.012);
    }
    // The silence inside is not heard.
    Samples heard = ToSamples(Silence(0.1) + tone + Silence(0.1) + tone + Silence(0.5));
    EXPECT_NEAR(0.2, HeardFor(heard, 500, FindTone(heard, 500, 2000), 1000), 0.012);
}

TEST(Measures, LevelsLeaveOutTheDropoutsButNotASilenceThatLasts) {
    // A busy sound server: 15 ms of tone, 25 ms of digital silence, over and over.
    std::string pcm = Silence(0.2);
    for (int i = 0; i < 25; ++i)
        pcm += SinePcm(500, 0.015, 8000) + Silence(0.025);
    pcm += SinePcm(500, 0.2, 8000);
    Samples busy = ToSamples(pcm);
    EXPECT_EQ(25u, Dropouts(busy, 0, SecondsOf(busy)).size());
    EXPECT_NEAR(0.2, FindTone(busy, 500, 6000), 0.011);
    EXPECT_LT(ToneAmplitude(busy, 500, 0.2, 1.2), 4000);
    EXPECT_NEAR(8000, ToneLevel(busy, 500, 0.2, 1.2), 400);
    EXPECT_NEAR(8000 / std::sqrt(2.0), HeardRms(busy, 0.2, 1.2), 300);

    // A tone that stops for good, or for longer than any dropout, is not bridged.
    Samples stops = ToSamples(SinePcm(500, 0.3, 8000) + Silence(0.5) + SinePcm(500, 0.2, 8000) + Silence(0.7));
    EXPECT_TRUE(Dropouts(stops, 0, SecondsOf(stops)).empty());
    EXPECT_LT(ToneLevel(stops, 500, 0.0, 0.9), 100);
    // Half of this time is silent: the root mean square of the tone over all of it.
    EXPECT_NEAR(8000 / 2.0, HeardRms(stops, 0.0, 1.0), 100);
}

struct LoopCase {
    const char *name;
    double gapAtEveryTurn;       // silence between the marker and the next body
    int dropoutAtTurn;           // a dropout at this one loop point only, or -1
    double expectedMedian;
};

TEST(Measures, LoopPointGapsShowAGapAtEveryTurnButNotOneDropout) {
    const LoopCase cases[] = {
        {"seamless", 0.0, -1, 0.0},
        {"a dropout at one loop point", 0.0, 2, 0.0},
        {"end padding", 0.1, -1, 0.1},
        {"a short gap", 0.03, 1, 0.03},
    };
    for (const LoopCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string pcm = Silence(0.2);
        for (int turn = 0; turn < 5; ++turn) {
            pcm += SinePcm(440, 0.4, 8192) + SinePcm(880, 0.1, 8192) + Silence(c.gapAtEveryTurn);
            if (turn == c.dropoutAtTurn)
                pcm += Silence(0.12);
        }
        pcm += SinePcm(440, 0.4, 8192) + Silence(0.3);
        Samples heard = ToSamples(pcm);
        const double onset = FindTone(heard, 440, 4096);
        ASSERT_NEAR(0.2, onset, 0.03);
        std::vector<double> gaps = LoopPointGaps(heard, 440, 880, 4096, onset, SecondsOf(heard));
        EXPECT_EQ(5u, gaps.size());
        EXPECT_NEAR(c.expectedMedian, Median(gaps), 0.005);
        if (c.dropoutAtTurn >= 0 && size_t(c.dropoutAtTurn) < gaps.size()) {
            EXPECT_NEAR(c.gapAtEveryTurn + 0.12, gaps[size_t(c.dropoutAtTurn)], 0.005);
        }
    }
    // A track heard twice and then ended has come back once.
    Samples stops = ToSamples(Silence(0.2) + SinePcm(440, 0.4, 8192) + SinePcm(880, 0.1, 8192) +
                              SinePcm(440, 0.4, 8192) + SinePcm(880, 0.1, 8192) + Silence(1.0));
    EXPECT_EQ(1u, LoopPointGaps(stops, 440, 880, 4096, 0, SecondsOf(stops)).size());
}

TEST(Measures, QuietTimeCountsSilencesButNotTheCrossingsOfAWave) {
    Samples tone = ToSamples(SinePcm(1320, 0.5, 3000));
    EXPECT_EQ(0.0, QuietTime(tone, 0, 0.5));
    Samples gaps = ToSamples(SinePcm(440, 0.2, 8192) + Silence(0.01) + SinePcm(440, 0.2, 8192) +
                             Silence(0.001) + SinePcm(440, 0.2, 8192));
    EXPECT_NEAR(0.01, QuietTime(gaps, 0, SecondsOf(gaps)), 0.0005);
}

} // namespace
