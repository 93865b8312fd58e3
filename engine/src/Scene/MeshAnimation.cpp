#include "Engine/MeshAnimation.h"

#include <cmath>

MeshAnimation::MeshAnimation()
    : m_length(0), m_start(0), m_loopCount(0), m_playing(false), m_rewindAtEnd(false),
      m_clock(GetGlobalTimer()) {}

void MeshAnimation::Play(float start, float end, float clockOffset, float speed, int32_t loopCount,
                         bool rewindAtEnd) {
    if (m_keyTimes.size() < 2 || end == start)
        return;
    m_loopCount = loopCount;
    m_start = start;
    m_length = end - start;
    m_clock.SetSpeed(speed);
    m_rewindAtEnd = rewindAtEnd;
    m_playing = true;
    m_clock.SetTime(clockOffset);
}

void MeshAnimation::GetFrame(int32_t *index, float *fraction, float *time) {
    if (index)
        *index = 0;
    if (!m_playing)
        return;

    const float clockTime = float(m_clock.GetTime());
    float t;
    if (m_loopCount == -1 || std::floor(clockTime / m_length) < float(m_loopCount)) {
        t = std::fmod(clockTime, m_length);
    } else {
        m_playing = false;
        t = m_rewindAtEnd ? 0.0f : m_length;
    }
    t += m_start;
    if (time)
        *time = t;

    int32_t foundIndex = 0;
    float foundFraction = 0;
    const int32_t n = int32_t(m_keyTimes.size());
    const std::vector<float> &keys = m_keyTimes;
    // A first guess by the time's place between the first and the last key,
    // then a walk to the interval that holds it.
    const float guess = n >= 2 ? (t - keys.front()) * float(n - 1) / (keys.back() - keys.front()) : -1.0f;
    if (guess > -1.0f && guess < float(n)) {
        int32_t g = int32_t(guess);
        if (g == n - 1) {
            foundIndex = n - 2;
            foundFraction = 1;
        } else {
            int32_t step = 1, stop = n - 1;
            if (t < keys[size_t(g)]) {
                --g;
                step = -1;
                stop = -1;
            }
            for (; g != stop; g += step) {
                const float from = keys[size_t(g)], to = keys[size_t(g) + 1];
                if (from <= t && t <= to) {
                    foundIndex = g;
                    foundFraction = to > from ? (t - from) / (to - from) : 0.0f;
                    break;
                }
            }
        }
    }
    if (fraction)
        *fraction = foundFraction;
    if (index)
        *index = foundIndex;
}
