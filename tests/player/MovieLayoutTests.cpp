#include "player/FrameLimiter.h"
#include "player/MovieLayout.h"

#include <gtest/gtest.h>

struct ViewportCase {
    unsigned width;
    unsigned height;
    bool widescreen;
    MovieViewport expected;
};

// Parameters print as short, stable test-name parts.
inline void PrintTo(const ViewportCase &c, std::ostream *os) { *os << c.width << "x" << c.height << (c.widescreen ? "_widescreen" : ""); }

class Viewport : public testing::TestWithParam<ViewportCase> {};

TEST_P(Viewport, FitsTheStageToTheScreen) {
    const ViewportCase &c = GetParam();
    const MovieViewport v = ComputeMovieViewport(c.width, c.height, c.widescreen);
    EXPECT_EQ(c.expected.x, v.x);
    EXPECT_EQ(c.expected.y, v.y);
    EXPECT_EQ(c.expected.width, v.width);
    EXPECT_EQ(c.expected.height, v.height);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Viewport,
    testing::Values(ViewportCase{1920, 1080, false, {0, -60, 1920, 1200}},
                    ViewportCase{1024, 768, false, {-204, 0, 1228, 768}},
                    ViewportCase{1024, 768, true, {0, 64, 1024, 640}},
                    ViewportCase{1680, 1050, false, {0, 0, 1680, 1050}},
                    ViewportCase{1280, 1024, false, {-358, 0, 1638, 1024}},
                    ViewportCase{1280, 1024, true, {0, 112, 1280, 800}},
                    ViewportCase{1920, 1080, true, {0, -60, 1920, 1200}},
                    // Odd overhang: the halving truncates toward zero.
                    ViewportCase{1601, 999, false, {0, 0, 1601, 1000}},
                    ViewportCase{2560, 1080, false, {0, -260, 2560, 1600}}));

struct LogoCase {
    unsigned width;
    unsigned height;
    int viewportHeight;
    int x, y, logoWidth, logoHeight;
};

inline void PrintTo(const LogoCase &c, std::ostream *os) { *os << c.width << "x" << c.height << "_viewport" << c.viewportHeight; }

class Logo : public testing::TestWithParam<LogoCase> {};

TEST_P(Logo, CentredInTheWindowAndShrunkForLowViewports) {
    const LogoCase &c = GetParam();
    const LogoPlacement logo = ComputeLogoPlacement(c.width, c.height, c.viewportHeight);
    EXPECT_EQ(c.x, logo.x);
    EXPECT_EQ(c.y, logo.y);
    EXPECT_EQ(c.logoWidth, logo.width);
    EXPECT_EQ(c.logoHeight, logo.height);
}

INSTANTIATE_TEST_SUITE_P(Cases, Logo,
                         testing::Values(LogoCase{1920, 1080, 1200, 660, 207, 600, 665},
                                         LogoCase{1680, 1050, 1050, 577, 234, 525, 581},
                                         LogoCase{2560, 1600, 1600, 980, 467, 600, 665},
                                         LogoCase{1024, 768, 768, 320, 171, 384, 425},
                                         // The logo is centred in the window, not in the viewport.
                                         LogoCase{1280, 1024, 1024, 384, 228, 512, 567}));

TEST(TexturedQuad, CornersSitHalfAPixelUpAndLeft) {
    QuadVertex v[4];
    FillQuadVertices(10, 20, 100, 50, v);
    const float expected[4][4] = {{9.5f, 19.5f, 0, 0}, {109.5f, 19.5f, 1, 0}, {9.5f, 69.5f, 0, 1}, {109.5f, 69.5f, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(expected[i][0], v[i].x) << i;
        EXPECT_FLOAT_EQ(expected[i][1], v[i].y) << i;
        EXPECT_FLOAT_EQ(expected[i][2], v[i].u) << i;
        EXPECT_FLOAT_EQ(expected[i][3], v[i].v) << i;
        EXPECT_FLOAT_EQ(0.0f, v[i].z);
        EXPECT_FLOAT_EQ(1.0f, v[i].rhw);
    }
    EXPECT_EQ(24u, sizeof(QuadVertex));
    const unsigned short indices[6] = {0, 1, 2, 1, 3, 2};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(indices[i], QUAD_INDICES[i]);
}

struct SleepCase {
    int framesPerSecond;
    float elapsed;
    DWORD sleep;
};

inline void PrintTo(const SleepCase &c, std::ostream *os) { *os << c.framesPerSecond << "fps_after" << c.elapsed << "s"; }

class FrameSleep : public testing::TestWithParam<SleepCase> {};

TEST_P(FrameSleep, SleepsTheRestOfTheFrameTruncated) {
    EXPECT_EQ(GetParam().sleep, CFrameLimiter::SleepTime(GetParam().framesPerSecond, GetParam().elapsed));
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameSleep,
                         testing::Values(SleepCase{25, 0.0f, 40}, SleepCase{25, 0.0105f, 29},
                                         SleepCase{25, 0.0399f, 0}, SleepCase{25, 0.04f, 0},
                                         SleepCase{25, 0.25f, 0}, SleepCase{60, 0.0f, 16},
                                         SleepCase{0, 0.0f, 0}));

namespace {

// Milliseconds by the performance counter: Wine's GetTickCount is a copy the
// wineserver refreshes, which lags on a busy machine and would shorten a wait.
double CounterMilliseconds() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

} // namespace

TEST(FrameLimiter, PacesFramesToTheRate) {
    CFrameLimiter limiter;
    limiter.SetRate(25);
    const double start = CounterMilliseconds();
    for (int i = 0; i < 10; ++i) {
        limiter.BeginFrame();
        limiter.EndFrame();
    }
    const double elapsed = CounterMilliseconds() - start;
    EXPECT_GE(elapsed, 360.0);   // ten frames of 40 ms, less what the truncation drops
    // A busy machine wakes a sleeper late; a wait of seconds or minutes a frame
    // (a rate taken for a period, a sleep in the wrong unit) passes this by far.
    EXPECT_LT(elapsed, 2000.0);
}
