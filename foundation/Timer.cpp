#include "foundation/Timer.h"

#include <mmsystem.h>

#include <ctime>

namespace {

int TimerMode = TIMER_MODE_REAL;
CTimer *DebugTimer = nullptr;
CTimer *RealTimer = nullptr;

bool IsDebugMode() { return TimerMode == TIMER_MODE_DEBUG; }

double DebugSeconds() { return GetGlobalTimer()->GetTime(); }
long long DebugMilliseconds() { return (long long)(DebugSeconds() * 1000); }

// The virtual date of debug mode, a Monday.
SYSTEMTIME DebugStartDate() {
    SYSTEMTIME start = {};
    start.wYear = 2022;
    start.wMonth = 8;
    start.wDayOfWeek = 1;
    start.wDay = 1;
    start.wHour = 1;
    start.wMinute = 35;
    start.wSecond = 25;
    return start;
}

} // namespace

CMultimediaTimer::CMultimediaTimer() : m_start(0), m_period(0), m_offset(0), m_speed(1) {
    TIMECAPS caps = {};
    if (timeGetDevCaps(&caps, sizeof(caps)) == MMSYSERR_NOERROR)
        m_period = caps.wPeriodMin;
    m_start = Now();
}

DWORD CMultimediaTimer::Now() const {
    if (IsDebugMode())
        return DWORD(DebugMilliseconds());
    if (m_period)
        timeBeginPeriod(m_period);
    DWORD now = timeGetTime();
    if (m_period)
        timeEndPeriod(m_period);
    return now;
}

// The time so far is kept at the old speed; only what follows runs at the new one.
void CMultimediaTimer::SetSpeed(float speed) {
    float now = float(GetTime());
    m_speed = speed;
    SetTime(now);
}

TimerValue CMultimediaTimer::GetTime() {
    LONG elapsed = LONG(Now() - m_start);
    return TimerValue(elapsed * 0.001 * m_speed + m_offset);
}

void CMultimediaTimer::SetTime(float seconds) {
    m_start = Now();
    m_offset = seconds;
}

CQueryPerformanceTimer::CQueryPerformanceTimer()
    : m_start(0), m_frequency(1000), m_secondsPerCount(0.001), m_offset(0) {
    LARGE_INTEGER frequency;
    if (!IsDebugMode() && QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        m_frequency = frequency.QuadPart;
    m_secondsPerCount = 1.0 / double(m_frequency);
    m_start = Now();
}

LONGLONG CQueryPerformanceTimer::Now() const {
    if (IsDebugMode())
        return DebugMilliseconds();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

TimerValue CQueryPerformanceTimer::GetTime() {
    return TimerValue(double(Now() - m_start) * m_secondsPerCount + m_offset);
}

void CQueryPerformanceTimer::SetTime(float seconds) {
    m_start = Now();
    m_offset = seconds;
}

CGlobalDebugTimer::CGlobalDebugTimer() : m_step(0.01f), m_time(0) {}
void CGlobalDebugTimer::SetSpeed(float step) { m_step = step; }
void CGlobalDebugTimer::Update() { m_time += m_step; }
TimerValue CGlobalDebugTimer::GetTime() { return TimerValue(m_time); }
void CGlobalDebugTimer::SetTime(float seconds) { m_time = seconds; }
TimerValue CGlobalDebugTimer::GetDelta() { return TimerValue(m_step); }

CLocalTimerBase::CLocalTimerBase(CTimer *parent)
    : m_speed(1), m_time(0), m_lastParentTime(parent->GetTime()), m_parent(parent) {}

TimerValue CLocalTimerBase::GetTime() {
    double parentTime = m_parent->GetTime();
    m_time += (parentTime - m_lastParentTime) * m_speed;
    m_lastParentTime = parentTime;
    return TimerValue(m_time);
}

void CLocalTimerBase::SetTime(float seconds) {
    m_time = seconds;
    m_lastParentTime = m_parent->GetTime();
}

TimerValue CLocalTimerBase::GetDelta() { return TimerValue(m_parent->GetDelta() * m_speed); }

void CLocalTimer::SetSpeed(float speed) {
    GetTime();
    m_speed = speed;
}

TimerValue CLocalTimer::GetAverageDelta() {
    return TimerValue(m_parent->GetAverageDelta() * m_speed);
}

CTimer *GetGlobalTimer() {
    if (IsDebugMode()) {
        if (!DebugTimer)
            DebugTimer = new CGlobalDebugTimer;
        return DebugTimer;
    }
    if (!RealTimer) {
        LARGE_INTEGER frequency;
        if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
            RealTimer = new CGlobalRealTimer<CQueryPerformanceTimer>;
        else
            RealTimer = new CGlobalRealTimer<CMultimediaTimer>;
    }
    return RealTimer;
}

void SetGlobalTimerMode(int mode) { TimerMode = mode; }
int GetGlobalTimerMode() { return TimerMode; }

void ClockGetLocalTime(SYSTEMTIME *time) {
    if (!IsDebugMode()) {
        GetLocalTime(time);
        return;
    }
    SYSTEMTIME start = DebugStartDate();
    FILETIME file;
    SystemTimeToFileTime(&start, &file);
    ULARGE_INTEGER ticks;
    ticks.LowPart = file.dwLowDateTime;
    ticks.HighPart = file.dwHighDateTime;
    ticks.QuadPart += (long long)(DebugSeconds() * 10000000.0);
    file.dwLowDateTime = ticks.LowPart;
    file.dwHighDateTime = ticks.HighPart;
    FileTimeToSystemTime(&file, time);
}

void ClockGetSystemTime(SYSTEMTIME *time) {
    if (IsDebugMode())
        ClockGetLocalTime(time);
    else
        GetSystemTime(time);
}

long long ClockTime() {
    if (!IsDebugMode())
        return (long long)time(nullptr);
    SYSTEMTIME start = DebugStartDate();
    std::tm date = {};
    date.tm_year = start.wYear - 1900;
    date.tm_mon = start.wMonth - 1;
    date.tm_mday = start.wDay;
    date.tm_hour = start.wHour;
    date.tm_min = start.wMinute;
    date.tm_sec = start.wSecond;
    date.tm_isdst = -1;
    return (long long)mktime(&date) + (long long)DebugSeconds();
}

DWORD ClockTimeGetTime() {
    if (IsDebugMode())
        return DWORD(DebugMilliseconds());
    return timeGetTime();
}

void ClockGetSystemTimeAsFileTime(FILETIME *time) {
    if (!IsDebugMode()) {
        GetSystemTimeAsFileTime(time);
        return;
    }
    SYSTEMTIME now;
    ClockGetLocalTime(&now);
    SystemTimeToFileTime(&now, time);
}

BOOL ClockQueryPerformanceCounter(LARGE_INTEGER *counter) {
    if (!IsDebugMode())
        return QueryPerformanceCounter(counter);
    counter->QuadPart = DebugMilliseconds();
    return TRUE;
}

BOOL ClockQueryPerformanceFrequency(LARGE_INTEGER *frequency) {
    if (!IsDebugMode())
        return QueryPerformanceFrequency(frequency);
    frequency->QuadPart = 1000;
    return TRUE;
}
