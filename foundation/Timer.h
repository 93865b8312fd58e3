#pragma once
// The clock family. All animation time comes from the global clock, which
// advances once per frame; local clocks run at their own speed on a parent.
//
// The player's build (VELORAN_PLAYER) is the older family: no GetSpeed, single
// precision, and a Pause/Resume that only stop and restart the reading.

#include <windows.h>

#include <ctime>

#ifdef VELORAN_PLAYER
typedef float TimerValue;
#else
typedef double TimerValue;
#endif

class CTimer {
public:
    virtual ~CTimer() {}
    virtual void SetSpeed(float speed) {}
#ifndef VELORAN_PLAYER
    virtual TimerValue GetSpeed() { return 0; }
#endif
    virtual void Update() {}
    virtual TimerValue GetTime() = 0;
    virtual void SetTime(float seconds) {}
    virtual TimerValue GetDelta() { return 0; }
    virtual TimerValue GetAverageDelta() { return 0; }
    virtual void SetDelta(float seconds) {}
    virtual void Pause() {}
    virtual void Resume() {}
};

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

class CGlobalDebugTimer : public CTimer {
public:
    CGlobalDebugTimer();
    void SetSpeed(float speed) override;
    void Update() override;
    TimerValue GetTime() override;
    void SetTime(float seconds) override;
    TimerValue GetDelta() override;

private:
    double m_step;
    double m_time;
};

template <class Source> class CGlobalRealTimer : public CTimer {
public:
    CGlobalRealTimer();
    void SetSpeed(float speed) override;
#ifndef VELORAN_PLAYER
    TimerValue GetSpeed() override;
#endif
    void Update() override;
    TimerValue GetTime() override;
    void SetTime(float seconds) override;
    TimerValue GetDelta() override;
    TimerValue GetAverageDelta() override;
    void SetDelta(float seconds) override;
    void Pause() override;
    void Resume() override;

    Source &GetSource() { return m_source; }

private:
    TimerValue m_speed;
    TimerValue m_time;
    double m_lastSourceTime;
    TimerValue m_delta;
    Source m_source;
    double m_pauseStart;
    bool m_paused;
    unsigned m_updateCount;
    TimerValue m_timeBase;
};

class CLocalTimer : public CTimer {
public:
    explicit CLocalTimer(CTimer *parent);
    void SetSpeed(float speed) override;
#ifndef VELORAN_PLAYER
    TimerValue GetSpeed() override;
#endif
    TimerValue GetTime() override;
    void SetTime(float seconds) override;
    TimerValue GetDelta() override;
    TimerValue GetAverageDelta() override;

protected:
    float m_speed;
    double m_time;
    double m_lastParentTime;
    CTimer *m_parent;
};

class CAdjustableLocalTimer : public CLocalTimer {
public:
    explicit CAdjustableLocalTimer(CTimer *parent);
    void SetSpeed(float speed) override;
    TimerValue GetAverageDelta() override;
    void AddTime(float seconds);
};

CTimer *GetGlobalTimer();
void SetGlobalTimerMode(int mode);   // 0 real, 1 debug
int GetGlobalTimerMode();

// Clock functions: the system's in real mode, virtual ones in debug mode.
void ClockGetLocalTime(SYSTEMTIME *time);
void ClockGetSystemTime(SYSTEMTIME *time);
long long ClockTime();
DWORD ClockTimeGetTime();
void ClockGetSystemTimeAsFileTime(FILETIME *time);
BOOL ClockQueryPerformanceCounter(LARGE_INTEGER *counter);
BOOL ClockQueryPerformanceFrequency(LARGE_INTEGER *frequency);
