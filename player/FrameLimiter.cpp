#include "player/FrameLimiter.h"

CFrameLimiter::CFrameLimiter() : m_framesPerSecond(60), m_inFrame(false), m_frameStart(0.0f) {}

void CFrameLimiter::BeginFrame() {
    m_frameStart = m_timer.GetTime();
    m_inFrame = true;
}

void CFrameLimiter::EndFrame() {
    if (!m_inFrame)
        return;
    const DWORD sleep = SleepTime(m_framesPerSecond, m_timer.GetTime() - m_frameStart);
    if (sleep > 0)
        Sleep(sleep);
    m_inFrame = false;
}

DWORD CFrameLimiter::SleepTime(int framesPerSecond, float elapsed) {
    if (framesPerSecond <= 0)
        return 0;
    const float target = 1.0f / float(framesPerSecond);
    if (target <= elapsed)
        return 0;
    return DWORD((target - elapsed) * 1000.0f);
}
