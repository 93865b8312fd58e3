#include <gtest/gtest.h>

#include "foundation/Timer.h"

#include <windows.h>

#include <cstring>
#include <ctime>
#include <type_traits>
#include <utility>

namespace {

// A source clock that moves only when the test says so.
struct ManualClock {
    double now = 0;
    TimerValue GetTime() { return TimerValue(now); }
};

typedef CGlobalRealTimer<ManualClock> ManualGlobalTimer;

// Moves the source by `seconds` and lets the global clock take one frame.
void Frame(ManualGlobalTimer &timer, double seconds) {
    timer.GetSource().now += seconds;
    timer.Update();
}

#ifdef VELORAN_PLAYER
const double kTolerance = 1e-6;
#else
const double kTolerance = 1e-12;
#endif

// ---------------------------------------------------------------------------
// The two families

template <class T, class = void> struct HasGetSpeed : std::false_type {};
template <class T>
struct HasGetSpeed<T, decltype(void(std::declval<T &>().GetSpeed()))> : std::true_type {};

#ifdef VELORAN_PLAYER
static_assert(!HasGetSpeed<CTimer>::value, "the player's clocks have no GetSpeed");
static_assert(std::is_same<decltype(std::declval<CTimer &>().GetTime()), float>::value,
              "the player's clocks read in single precision");
#else
static_assert(HasGetSpeed<CTimer>::value, "the screensaver module's clocks have GetSpeed");
static_assert(std::is_same<decltype(std::declval<CTimer &>().GetTime()), double>::value,
              "the screensaver module's clocks read in double precision");
#endif

// ---------------------------------------------------------------------------
// The global clock over a source

TEST(GlobalRealTimer, TimeMovesOnlyInUpdate) {
    ManualGlobalTimer timer;
    timer.GetSource().now = 0.25;
    EXPECT_EQ(timer.GetTime(), 0);
    timer.Update();
    EXPECT_EQ(timer.GetTime(), TimerValue(0.25));
    timer.GetSource().now = 1.0;
    EXPECT_EQ(timer.GetTime(), TimerValue(0.25));
    EXPECT_EQ(timer.GetTime(), TimerValue(0.25));
    timer.Update();
    EXPECT_EQ(timer.GetTime(), TimerValue(1.0));
    EXPECT_EQ(timer.GetDelta(), TimerValue(0.75));
}

TEST(GlobalRealTimer, StartsFromTheSourcesTimeAtConstruction) {
    struct LateClock {
        double now = 100;
        TimerValue GetTime() { return TimerValue(now); }
    };
    CGlobalRealTimer<LateClock> timer;
    timer.GetSource().now = 100.5;
    timer.Update();
    EXPECT_EQ(timer.GetTime(), TimerValue(0.5));
}

struct SpeedCase {
    float speed;
    double frameDelta;   // the global delta of one 0.25 s frame
};

void PrintTo(const SpeedCase &c, std::ostream *os) { *os << "speed " << c.speed; }

class GlobalSpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(GlobalSpeed, ScalesEveryFollowingDelta) {
    ManualGlobalTimer timer;
    Frame(timer, 0.25);
    timer.SetSpeed(GetParam().speed);
#ifndef VELORAN_PLAYER
    EXPECT_EQ(timer.GetSpeed(), double(GetParam().speed));
#endif
    for (int i = 1; i <= 4; ++i) {
        Frame(timer, 0.25);
        EXPECT_NEAR(timer.GetDelta(), GetParam().frameDelta, kTolerance);
        EXPECT_NEAR(timer.GetTime(), 0.25 + i * GetParam().frameDelta, kTolerance);
    }
    // Frames are counted whatever the speed.
    EXPECT_EQ(timer.GetUpdateCount(), 5u);
    EXPECT_NEAR(timer.GetAverageDelta(), (0.25 + 4 * GetParam().frameDelta) / 5, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Table, GlobalSpeed, ::testing::Values(
    SpeedCase{1.0f, 0.25}, SpeedCase{2.0f, 0.5}, SpeedCase{0.0f, 0.0}, SpeedCase{0.5f, 0.125}));

TEST(GlobalRealTimer, PauseHoldsTheTimeAndResumeSkipsThePause) {
    ManualGlobalTimer timer;
    Frame(timer, 0.25);
    Frame(timer, 0.5);
    timer.Pause();
#ifdef VELORAN_PLAYER
    EXPECT_EQ(timer.GetDelta(), TimerValue(0.5));   // the older clock keeps the last delta
#else
    EXPECT_EQ(timer.GetDelta(), 0);
#endif
    Frame(timer, 3.0);
    Frame(timer, 2.0);
    EXPECT_EQ(timer.GetTime(), TimerValue(0.75));
    EXPECT_EQ(timer.GetUpdateCount(), 2u);

    timer.Resume();
    Frame(timer, 0.25);
    EXPECT_EQ(timer.GetDelta(), TimerValue(0.25));
    EXPECT_EQ(timer.GetTime(), TimerValue(1.0));
    EXPECT_EQ(timer.GetUpdateCount(), 3u);
}

TEST(GlobalRealTimer, AverageDeltaIgnoresThePausedSpan) {
    ManualGlobalTimer timer;
    timer.SetTime(0);
    for (int i = 0; i < 4; ++i)
        Frame(timer, 0.25);
    timer.Pause();
    timer.GetSource().now += 5;
    timer.Resume();
    for (int i = 0; i < 4; ++i)
        Frame(timer, 0.25);
    EXPECT_EQ(timer.GetTime(), TimerValue(2.0));
    EXPECT_EQ(timer.GetAverageDelta(), TimerValue(0.25));
}

TEST(GlobalRealTimer, AverageDeltaIsZeroBeforeTheFirstFrameAndAfterSetTime) {
    ManualGlobalTimer timer;
    EXPECT_EQ(timer.GetAverageDelta(), 0);
    Frame(timer, 0.25);
    Frame(timer, 0.75);
    EXPECT_EQ(timer.GetAverageDelta(), TimerValue(0.5));

    timer.SetTime(7);
    EXPECT_EQ(timer.GetAverageDelta(), 0);
    EXPECT_EQ(timer.GetDelta(), 0);
    EXPECT_EQ(timer.GetTime(), TimerValue(7));
    EXPECT_EQ(timer.GetUpdateCount(), 0u);

    Frame(timer, 0.125);
    Frame(timer, 0.375);
    EXPECT_EQ(timer.GetTime(), TimerValue(7.5));
    EXPECT_EQ(timer.GetAverageDelta(), TimerValue(0.25));
}

TEST(GlobalRealTimer, SetTimeRebasesOnTheSource) {
    ManualGlobalTimer timer;
    timer.GetSource().now = 10;   // time that passed before SetTime does not count
    timer.SetTime(3);
    Frame(timer, 0.5);
    EXPECT_EQ(timer.GetTime(), TimerValue(3.5));
    EXPECT_EQ(timer.GetDelta(), TimerValue(0.5));
}

TEST(GlobalRealTimer, SetDeltaOverridesTheLastDelta) {
    ManualGlobalTimer timer;
    Frame(timer, 0.25);
    timer.SetDelta(0.125f);
    EXPECT_EQ(timer.GetDelta(), TimerValue(0.125));
    EXPECT_EQ(timer.GetTime(), TimerValue(0.25));
}

// ---------------------------------------------------------------------------
// Local clocks

TEST(LocalTimer, HalfSpeedAdvancesByHalfOfEachGlobalDelta) {
    ManualGlobalTimer global;
    Frame(global, 1.0);
    CLocalTimer local(&global);
    local.SetSpeed(0.5f);
#ifndef VELORAN_PLAYER
    EXPECT_EQ(local.GetSpeed(), 0.5);
#endif
    double expected = 0;
    for (double delta : {0.25, 0.5, 1.0, 0.125}) {
        Frame(global, delta);
        expected += delta / 2;
        EXPECT_NEAR(local.GetTime(), expected, kTolerance);
        EXPECT_NEAR(local.GetDelta(), delta / 2, kTolerance);
        EXPECT_NEAR(local.GetAverageDelta(), global.GetAverageDelta() / 2, kTolerance);
    }
}

struct LocalSpeedCase {
    const char *name;
    float speed;
    double afterOneSecond;   // the local time one parent second after SetTime(1)
};

void PrintTo(const LocalSpeedCase &c, std::ostream *os) { *os << c.name; }

class LocalSpeed : public ::testing::TestWithParam<LocalSpeedCase> {};

TEST_P(LocalSpeed, RunsAtItsSpeedFromSetTime) {
    ManualGlobalTimer global;
    Frame(global, 3.0);
    CLocalTimer local(&global);
    local.SetSpeed(GetParam().speed);
    local.SetTime(1);
    Frame(global, 0.5);
    Frame(global, 0.5);
    EXPECT_NEAR(local.GetTime(), GetParam().afterOneSecond, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Table, LocalSpeed, ::testing::Values(
    LocalSpeedCase{"Normal", 1.0f, 2.0}, LocalSpeedCase{"Double", 2.0f, 3.0},
    LocalSpeedCase{"Stopped", 0.0f, 1.0}, LocalSpeedCase{"Backwards", -1.0f, 0.0},
    LocalSpeedCase{"Slow", 0.25f, 1.25}),
    [](const ::testing::TestParamInfo<LocalSpeedCase> &info) { return std::string(info.param.name); });

TEST(LocalTimer, SpeedChangeKeepsTheTimeSoFar) {
    ManualGlobalTimer global;
    CLocalTimer local(&global);
    Frame(global, 1.0);   // not read yet
    local.SetSpeed(2);
    EXPECT_EQ(local.GetTime(), TimerValue(1.0));
    Frame(global, 1.0);
    EXPECT_EQ(local.GetTime(), TimerValue(3.0));
}

TEST(LocalTimer, CopyFollowsTheSameParent) {
    ManualGlobalTimer global;
    CLocalTimer local(&global);
    Frame(global, 0.5);
    CLocalTimer copy = local;
    Frame(global, 0.25);
    EXPECT_EQ(copy.GetTime(), TimerValue(0.75));
    EXPECT_EQ(local.GetTime(), TimerValue(0.75));
}

TEST(AdjustableLocalTimer, SpeedChangeAppliesToTheUnreadParentTime) {
    ManualGlobalTimer global;
    CAdjustableLocalTimer local(&global);
    Frame(global, 1.0);   // not read yet
    local.SetSpeed(2);
#ifndef VELORAN_PLAYER
    EXPECT_EQ(local.GetSpeed(), 2.0);
#endif
    EXPECT_EQ(local.GetTime(), TimerValue(2.0));
    Frame(global, 0.5);
    EXPECT_EQ(local.GetTime(), TimerValue(3.0));
    EXPECT_EQ(local.GetDelta(), TimerValue(1.0));
    EXPECT_EQ(local.GetAverageDelta(), 0);
}

TEST(AdjustableLocalTimer, AddTimeAndSetTime) {
    ManualGlobalTimer global;
    CAdjustableLocalTimer local(&global);
    Frame(global, 0.5);
    local.AddTime(2.0f);
    EXPECT_EQ(local.GetTime(), TimerValue(2.5));
    local.SetTime(0);
    Frame(global, 0.25);
    EXPECT_EQ(local.GetTime(), TimerValue(0.25));
}

// ---------------------------------------------------------------------------
// Debug mode: the global clock steps a fixed time per frame, and the raw clocks
// and clock functions follow it.

class DebugMode : public ::testing::Test {
protected:
    void SetUp() override {
        SetGlobalTimerMode(TIMER_MODE_DEBUG);
        m_clock = GetGlobalTimer();
        m_clock->SetTime(0);
        m_clock->SetSpeed(0.25f);   // the debug clock's step
    }
    void TearDown() override {
        m_clock->SetSpeed(0.01f);
        SetGlobalTimerMode(TIMER_MODE_REAL);
    }
    void Frames(int count) {
        for (int i = 0; i < count; ++i)
            m_clock->Update();
    }
    CTimer *m_clock = nullptr;
};

TEST(GlobalDebugTimer, StepsAHundredthOfASecond) {
    CGlobalDebugTimer timer;
    for (int i = 0; i < 10; ++i)
        timer.Update();
    EXPECT_NEAR(timer.GetTime(), 0.1, 1e-6);
    EXPECT_EQ(timer.GetDelta(), TimerValue(0.01f));
    EXPECT_EQ(timer.GetTime(), timer.GetTime());
    timer.SetTime(5);
    timer.Update();
    EXPECT_NEAR(timer.GetTime(), 5.01, 1e-6);
}

TEST_F(DebugMode, GlobalClockIsTheDebugClock) {
    EXPECT_EQ(GetGlobalTimerMode(), TIMER_MODE_DEBUG);
    EXPECT_NE(dynamic_cast<CGlobalDebugTimer *>(m_clock), nullptr);
    EXPECT_EQ(GetGlobalTimer(), m_clock);
    Frames(3);
    EXPECT_EQ(m_clock->GetTime(), TimerValue(0.75));
    EXPECT_EQ(m_clock->GetDelta(), TimerValue(0.25));
}

TEST_F(DebugMode, TenFramesAreATenthOfASecondOfVirtualDate) {
    m_clock->SetSpeed(0.01f);
    Frames(10);
    EXPECT_NEAR(m_clock->GetTime(), 0.1, 1e-6);

    SYSTEMTIME now;
    ClockGetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2022);
    EXPECT_EQ(now.wMonth, 8);
    EXPECT_EQ(now.wDay, 1);
    EXPECT_EQ(now.wDayOfWeek, 1);
    EXPECT_EQ(now.wHour, 1);
    EXPECT_EQ(now.wMinute, 35);
    EXPECT_EQ(now.wSecond, 25);
    EXPECT_GE(now.wMilliseconds, 99);
    EXPECT_LE(now.wMilliseconds, 100);
}

struct VirtualDateCase {
    float seconds;
    WORD year, month, day, dayOfWeek, hour, minute, second, milliseconds;
};

void PrintTo(const VirtualDateCase &c, std::ostream *os) { *os << c.seconds << " s"; }

class VirtualDate : public DebugMode, public ::testing::WithParamInterface<VirtualDateCase> {};

TEST_P(VirtualDate, ClockFunctionsFollowTheGlobalClock) {
    const VirtualDateCase &c = GetParam();
    m_clock->SetTime(c.seconds);

    SYSTEMTIME local, system;
    ClockGetLocalTime(&local);
    ClockGetSystemTime(&system);
    EXPECT_EQ(local.wYear, c.year);
    EXPECT_EQ(local.wMonth, c.month);
    EXPECT_EQ(local.wDay, c.day);
    EXPECT_EQ(local.wDayOfWeek, c.dayOfWeek);
    EXPECT_EQ(local.wHour, c.hour);
    EXPECT_EQ(local.wMinute, c.minute);
    EXPECT_EQ(local.wSecond, c.second);
    EXPECT_EQ(local.wMilliseconds, c.milliseconds);
    EXPECT_EQ(memcmp(&local, &system, sizeof(local)), 0);

    FILETIME file, expectedFile;
    ClockGetSystemTimeAsFileTime(&file);
    ASSERT_TRUE(SystemTimeToFileTime(&local, &expectedFile));
    EXPECT_EQ(file.dwLowDateTime, expectedFile.dwLowDateTime);
    EXPECT_EQ(file.dwHighDateTime, expectedFile.dwHighDateTime);

    const long long milliseconds = (long long)(double(c.seconds) * 1000);
    EXPECT_EQ(ClockTimeGetTime(), DWORD(milliseconds));
    LARGE_INTEGER counter, frequency;
    EXPECT_TRUE(ClockQueryPerformanceCounter(&counter));
    EXPECT_TRUE(ClockQueryPerformanceFrequency(&frequency));
    EXPECT_EQ(counter.QuadPart, milliseconds);
    EXPECT_EQ(frequency.QuadPart, 1000);

    std::tm start = {};
    start.tm_year = 122;
    start.tm_mon = 7;
    start.tm_mday = 1;
    start.tm_hour = 1;
    start.tm_min = 35;
    start.tm_sec = 25;
    start.tm_isdst = -1;
    EXPECT_EQ(ClockTime(), (long long)mktime(&start) + (long long)c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Table, VirtualDate, ::testing::Values(
    VirtualDateCase{0.0f, 2022, 8, 1, 1, 1, 35, 25, 0},
    VirtualDateCase{0.5f, 2022, 8, 1, 1, 1, 35, 25, 500},
    VirtualDateCase{3661.5f, 2022, 8, 1, 1, 2, 36, 26, 500},
    VirtualDateCase{82475.0f, 2022, 8, 2, 2, 0, 30, 0, 0},
    VirtualDateCase{2678400.0f, 2022, 9, 1, 4, 1, 35, 25, 0}));

TEST_F(DebugMode, PerformanceCounterClockReadsTheGlobalClock) {
    Frames(2);
    CQueryPerformanceTimer timer;
    EXPECT_EQ(timer.GetTime(), 0);
    Frames(4);
    EXPECT_EQ(timer.GetTime(), TimerValue(1.0));
    EXPECT_EQ(timer.GetTime(), TimerValue(1.0));
    timer.SetTime(5);
    EXPECT_EQ(timer.GetTime(), TimerValue(5.0));
    Frames(2);
    EXPECT_EQ(timer.GetTime(), TimerValue(5.5));
}

TEST_F(DebugMode, MultimediaClockReadsTheGlobalClock) {
    CMultimediaTimer timer;
    Frames(4);
    EXPECT_EQ(timer.GetTime(), TimerValue(1.0));
    timer.SetTime(10);
    Frames(1);
    EXPECT_EQ(timer.GetTime(), TimerValue(10.25));
}

TEST_F(DebugMode, MultimediaClockSpeedChangeKeepsTheTimeSoFar) {
    CMultimediaTimer timer;
    Frames(4);
    timer.SetSpeed(2);
    EXPECT_EQ(timer.GetTime(), TimerValue(1.0));
    Frames(2);
    EXPECT_EQ(timer.GetTime(), TimerValue(2.0));
    timer.SetSpeed(0.5f);
    EXPECT_EQ(timer.GetTime(), TimerValue(2.0));
    Frames(2);
    EXPECT_EQ(timer.GetTime(), TimerValue(2.25));
}

TEST_F(DebugMode, GlobalClockOverThePerformanceCounterInDebugMode) {
    CGlobalRealTimer<CQueryPerformanceTimer> timer;
    Frames(2);
    timer.Update();
    EXPECT_EQ(timer.GetTime(), TimerValue(0.5));
    EXPECT_EQ(timer.GetDelta(), TimerValue(0.5));
}

// ---------------------------------------------------------------------------
// Real mode

TEST(RealMode, GlobalClockIsOneClockOverThePerformanceCounter) {
    ASSERT_EQ(GetGlobalTimerMode(), TIMER_MODE_REAL);
    CTimer *clock = GetGlobalTimer();
    EXPECT_NE(dynamic_cast<CGlobalRealTimer<CQueryPerformanceTimer> *>(clock), nullptr);
    EXPECT_EQ(GetGlobalTimer(), clock);

    SetGlobalTimerMode(TIMER_MODE_DEBUG);
    EXPECT_NE(GetGlobalTimer(), clock);
    SetGlobalTimerMode(TIMER_MODE_REAL);
    EXPECT_EQ(GetGlobalTimer(), clock);

    clock->Update();
    TimerValue time = clock->GetTime();
    EXPECT_EQ(clock->GetTime(), time);
    clock->Update();
    EXPECT_GE(clock->GetTime(), time);
}

template <class Clock> void ExpectRunsFromSetTime() {
    Clock clock;
    clock.SetTime(5);
    TimerValue first = clock.GetTime();
    TimerValue second = clock.GetTime();
    EXPECT_GE(first, TimerValue(5));
    EXPECT_GE(second, first);
    EXPECT_LT(second, TimerValue(6));
}

TEST(RealMode, RawClocksRunFromSetTime) {
    ExpectRunsFromSetTime<CQueryPerformanceTimer>();
    ExpectRunsFromSetTime<CMultimediaTimer>();
}

TEST(RealMode, ClockFunctionsAreTheSystems) {
    LARGE_INTEGER frequency, systemFrequency;
    EXPECT_TRUE(ClockQueryPerformanceFrequency(&frequency));
    QueryPerformanceFrequency(&systemFrequency);
    EXPECT_EQ(frequency.QuadPart, systemFrequency.QuadPart);

    SYSTEMTIME clock, system;
    GetLocalTime(&system);
    ClockGetLocalTime(&clock);
    FILETIME a, b;
    SystemTimeToFileTime(&clock, &a);
    SystemTimeToFileTime(&system, &b);
    ULARGE_INTEGER ua = {{a.dwLowDateTime, a.dwHighDateTime}};
    ULARGE_INTEGER ub = {{b.dwLowDateTime, b.dwHighDateTime}};
    EXPECT_LT(ua.QuadPart - ub.QuadPart, 50000000ull);   // within 5 s, never before

    long long now = (long long)time(nullptr);
    EXPECT_GE(ClockTime(), now);
    EXPECT_LE(ClockTime(), now + 5);
}

} // namespace
