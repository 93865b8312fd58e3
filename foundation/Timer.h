#pragma once
// The clock family. All animation time comes from the global clock, which
// advances once per frame; local clocks run at their own speed on a parent.
//
// The player's build (VELORAN_PLAYER) is the older family: no GetSpeed, single
// precision, a Pause that only stops the reading and a Resume that only
// re-reads the source clock.

#include <windows.h>

#ifdef VELORAN_PLAYER
typedef float TimerValue;
#else
typedef double TimerValue;
#endif

// Times are seconds. Every operation but GetTime does nothing here and reads 0.
class CTimer {
public:
    virtual ~CTimer() {}
    virtual void SetSpeed(float) {}
#ifndef VELORAN_PLAYER
    virtual TimerValue GetSpeed() { return 0; }
#endif
    virtual void Update() {}
    virtual TimerValue GetTime() = 0;
    virtual void SetTime(float) {}
    virtual TimerValue GetDelta() { return 0; }
    virtual TimerValue GetAverageDelta() { return 0; }
    virtual void SetDelta(float) {}
    virtual void Pause() {}
    virtual void Resume() {}
};

// timeGetTime, with the finest timer period held around every reading.
class CMultimediaTimer : public CTimer {
public:
    CMultimediaTimer();
    void SetSpeed(float speed) override;
    TimerValue GetTime() override;
    void SetTime(float seconds) override;

private:
    DWORD Now() const;

    DWORD m_start;
    UINT m_period;
    float m_offset;
    float m_speed;
};

// The performance counter.
class CQueryPerformanceTimer : public CTimer {
public:
    CQueryPerformanceTimer();
    TimerValue GetTime() override;
    void SetTime(float seconds) override;

private:
    LONGLONG Now() const;

    LONGLONG m_start;
    LONGLONG m_frequency;
    double m_secondsPerCount;
    float m_offset;
};

// The global clock of debug mode: a fixed step per frame whatever the real time.
// SetSpeed sets the step.
class CGlobalDebugTimer : public CTimer {
public:
    CGlobalDebugTimer();
    void SetSpeed(float step) override;
    void Update() override;
    TimerValue GetTime() override;
    void SetTime(float seconds) override;
    TimerValue GetDelta() override;

private:
    double m_step;
    double m_time;
};

// The global clock of real mode over a source clock (anything with a GetTime).
// The time moves only in Update, so every reader of one frame sees the same time.
template <class Source> class CGlobalRealTimer : public CTimer {
public:
    CGlobalRealTimer();
    void SetSpeed(float speed) override { m_speed = speed; }
#ifndef VELORAN_PLAYER
    TimerValue GetSpeed() override { return m_speed; }
#endif
    void Update() override;
    TimerValue GetTime() override { return m_time; }
    void SetTime(float seconds) override;
    TimerValue GetDelta() override { return m_delta; }
    TimerValue GetAverageDelta() override;
    void SetDelta(float seconds) override { m_delta = seconds; }
    void Pause() override;
    void Resume() override;

    unsigned GetUpdateCount() const { return m_updateCount; }
    Source &GetSource() { return m_source; }

private:
    TimerValue m_speed;
    TimerValue m_time;
    double m_lastSourceTime;
    TimerValue m_delta;
    Source m_source;
    bool m_paused;
    unsigned m_updateCount;
    TimerValue m_timeBase;
};

// What the two local clocks share: a time of their own that follows a parent
// clock (not owned; it must outlive the local clock) at their own speed.
class CLocalTimerBase : public CTimer {
public:
#ifndef VELORAN_PLAYER
    TimerValue GetSpeed() override { return m_speed; }
#endif
    TimerValue GetTime() override;
    void SetTime(float seconds) override;
    TimerValue GetDelta() override;

protected:
    explicit CLocalTimerBase(CTimer *parent);

    float m_speed;
    double m_time;
    double m_lastParentTime;
    CTimer *m_parent;
};

// A speed change applies from now on.
class CLocalTimer : public CLocalTimerBase {
public:
    explicit CLocalTimer(CTimer *parent) : CLocalTimerBase(parent) {}
    void SetSpeed(float speed) override;
    TimerValue GetAverageDelta() override;
};

// A speed change applies also to the parent time that passed since the last
// reading, and the time can be pushed forward by hand.
class CAdjustableLocalTimer : public CLocalTimerBase {
public:
    explicit CAdjustableLocalTimer(CTimer *parent) : CLocalTimerBase(parent) {}
    void SetSpeed(float speed) override { m_speed = speed; }
    void AddTime(float seconds) { m_time += seconds; }
};

// The program-wide clock, created on first use and never destroyed.
CTimer *GetGlobalTimer();
const int TIMER_MODE_REAL = 0;
const int TIMER_MODE_DEBUG = 1;
void SetGlobalTimerMode(int mode);
int GetGlobalTimerMode();

// Clock functions: the system's in real mode; in debug mode virtual ones that
// follow the global clock from 2022-08-01 01:35:25 local time.
void ClockGetLocalTime(SYSTEMTIME *time);
void ClockGetSystemTime(SYSTEMTIME *time);
long long ClockTime();
DWORD ClockTimeGetTime();
void ClockGetSystemTimeAsFileTime(FILETIME *time);
BOOL ClockQueryPerformanceCounter(LARGE_INTEGER *counter);
BOOL ClockQueryPerformanceFrequency(LARGE_INTEGER *frequency);

template <class Source>
CGlobalRealTimer<Source>::CGlobalRealTimer()
    : m_speed(1), m_time(0), m_lastSourceTime(0), m_delta(0), m_paused(false), m_updateCount(0),
      m_timeBase(0) {
    m_lastSourceTime = m_source.GetTime();
}

template <class Source> void CGlobalRealTimer<Source>::Update() {
    if (m_paused)
        return;
    double now = m_source.GetTime();
    ++m_updateCount;
    m_delta = TimerValue((now - m_lastSourceTime) * m_speed);
    m_lastSourceTime = now;
    m_time += m_delta;
}

template <class Source> void CGlobalRealTimer<Source>::SetTime(float seconds) {
    m_time = seconds;
    m_timeBase = seconds;
    m_delta = 0;
    m_lastSourceTime = m_source.GetTime();
    m_updateCount = 0;
}

template <class Source> TimerValue CGlobalRealTimer<Source>::GetAverageDelta() {
    if (m_updateCount == 0)
        return 0;
    return (m_time - m_timeBase) / TimerValue(m_updateCount);
}

template <class Source> void CGlobalRealTimer<Source>::Pause() {
    m_paused = true;
#ifndef VELORAN_PLAYER
    m_delta = 0;
#endif
}

// The paused span enters neither the time nor the average frame length.
template <class Source> void CGlobalRealTimer<Source>::Resume() {
    m_paused = false;
    m_lastSourceTime = m_source.GetTime();
}
