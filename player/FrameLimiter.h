#pragma once
// Paces the frame loop: a frame takes at least 1 / frames-per-second seconds, the
// rest of it spent asleep.

#include <windows.h>

#include "foundation/Timer.h"

class CFrameLimiter {
public:
    CFrameLimiter();

    void SetRate(int framesPerSecond) { m_framesPerSecond = framesPerSecond; }
    int GetRate() const { return m_framesPerSecond; }
    void BeginFrame();
    void EndFrame();

    // Milliseconds to sleep after a frame that took `elapsed` seconds (truncated).
    static DWORD SleepTime(int framesPerSecond, float elapsed);

private:
    CQueryPerformanceTimer m_timer;
    int m_framesPerSecond;
    bool m_inFrame;
    float m_frameStart;
};
