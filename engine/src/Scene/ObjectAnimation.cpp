// The keyframe animation of a node's local matrix: playback, blends, reversal
// and timed events over the frames the scene file gives.

#include "Engine/Object.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const float kClockEpsilon = 1e-5f;
const float kShortestBlend = 0.005f;

} // namespace

bool Object::StartPlayback(uint32_t startMs, uint32_t endMs, float speed, int32_t loopCount,
                           bool rewindAtEnd, float clockOffsetMs) {
    if (GetFrameCount() < 2 || startMs == endMs || m_frameTimes->empty())
        return false;
    const float start = float(startMs) * 0.001f;
    // A range whose end lies before its start wraps past the last frame.
    const float length = endMs > startMs
                             ? float(endMs - startMs) * 0.001f
                             : m_frameTimes->back() - float(startMs - endMs) * 0.001f;
    // A wrapped range longer than the animation has no length to play.
    if (!(length > 0))
        return false;
    m_animation.loopCount = loopCount;
    m_animation.start = start;
    m_animation.length = length;
    m_animation.clock.SetSpeed(speed);
    m_animation.playing = true;
    m_animation.clock.SetTime(clockOffsetMs * 0.001f);
    m_animation.rewindAtEnd = rewindAtEnd;
    m_lastEventTime = start;
    m_animation.blending = false;
    m_animation.blendTime = 0;
    return true;
}

// The subtree walks below keep their own stack (VisitSubtree), so a chain of
// any depth plays, stops and steers without running the thread's stack out.
// A node made dynamic on the way takes its whole subtree with it, so a node
// below it finds itself dynamic already.

void Object::PlayAnimation(uint32_t startMs, uint32_t endMs, float speed, int32_t loopCount,
                           bool subtree, bool rewindAtEnd, float clockOffsetMs) {
    VisitSubtree([&](Object *node) {
        // A child that does not follow its parent keeps its subtree out of it.
        if (node != this && !node->m_animation.followsParent)
            return false;
        node->StartPlayback(startMs, endMs, speed, loopCount, rewindAtEnd, clockOffsetMs);
        if (node->m_isStatic)
            node->MakeDynamic();
        return subtree;
    });
}

void Object::PlayAnimationBlended(uint32_t startMs, uint32_t endMs, float speed, float blendTime,
                                  int32_t loopCount, bool subtree, bool rewindAtEnd,
                                  float clockOffsetMs) {
    if (blendTime < kShortestBlend) {
        PlayAnimation(startMs, endMs, speed, loopCount, subtree, rewindAtEnd, clockOffsetMs);
        return;
    }
    VisitSubtree([&](Object *node) {
        if (node != this && !node->m_animation.followsParent)
            return false;
        if (node->StartPlayback(startMs, endMs, speed, loopCount, rewindAtEnd, clockOffsetMs)) {
            node->m_animation.blendFrom = node->m_local;
            node->m_animation.blending = true;
            node->m_animation.blendTime = blendTime;
        }
        if (node->m_isStatic)
            node->MakeDynamic();
        return subtree;
    });
}

void Object::StopAnimation(bool subtree, bool resetToFirstFrame) {
    VisitSubtree([&](Object *node) {
        if (node->GetFrameCount() >= 2) {
            if (resetToFirstFrame) {
                node->m_local = node->m_frameMatrices->front();
                if (node->m_isStatic)
                    node->MakeDynamic();
            }
            node->m_animation.playing = false;
        }
        return subtree;
    });
}

void Object::SetAnimationSpeed(float speed) {
    VisitSubtree([speed](Object *node) {
        node->m_animation.clock.SetSpeed(speed);
        return true;
    });
}

float Object::GetAnimationSpeed() { return float(m_animation.clock.GetSpeed()); }

void Object::SetAnimationFollowsParent(bool follows, bool subtree) {
    VisitSubtree([&](Object *node) {
        node->m_animation.followsParent = follows;
        return subtree;
    });
}

bool Object::IsAnimationPlaying() const {
    std::vector<const Object *> pending(1, this);
    while (!pending.empty()) {
        const Object *node = pending.back();
        pending.pop_back();
        if (node->m_animation.playing)
            return true;
        pending.insert(pending.end(), node->m_children.begin(), node->m_children.end());
    }
    return false;
}

const FirstFrameRecord *Object::GetFirstFrame() const {
    static FirstFrameRecord record;
    if (m_frameMatrices->empty() || m_frameTimes->empty()) {
        record.time = 0;
        D3DXMatrixIdentity(&record.matrix);
    } else {
        record.time = m_frameTimes->front();
        record.matrix = m_frameMatrices->front();
    }
    return &record;
}

void Object::AddFrame(uint32_t timeMs, const D3DXMATRIX &matrix) {
    m_frameMatrices->push_back(matrix);
    m_frameTimes->push_back(float(timeMs) * 0.001f);
}

void Object::ClearFrames() {
    m_frameMatrices->clear();
    m_reversed = false;
}

void Object::SetReversed(bool reversed) {
    if (reversed == m_reversed)
        return;
    std::reverse(m_frameMatrices->begin(), m_frameMatrices->end());
    if (!m_frameTimes->empty()) {
        const float last = m_frameTimes->back();
        std::reverse(m_frameTimes->begin(), m_frameTimes->end());
        for (float &time : *m_frameTimes)
            time = last - time;
    }
    m_reversed = reversed;
}

void Object::MakeAnimationUnique() {
    m_frameMatrices = std::make_shared<std::vector<AlignedMatrix>>(*m_frameMatrices);
    m_frameTimes = std::make_shared<std::vector<float>>(*m_frameTimes);
}

float Object::GetAnimationTime() {
    if (!m_animation.playing || !(m_animation.length > 0))
        return 0;
    const float reading = float(m_animation.clock.GetTime());
    return (std::fmod(reading, m_animation.length) + m_animation.start) * 1000.0f;
}

float Object::GetAnimationProgress() {
    if (!(m_animation.length > 0))
        return 0;
    const float position =
        m_animation.playing
            ? std::fmod(float(m_animation.clock.GetTime()), m_animation.length) + m_animation.start
            : 0.0f;
    return std::min(1.0f, std::max(0.0f, (position - m_animation.start) / m_animation.length));
}

void Object::AddAnimationEvent(float time,
                               const std::function<void(int, Object *, float)> &callback,
                               int value) {
    m_animationEvents.push_back(AnimationEvent{time, callback, value});
}

void Object::FireAnimationEvents(float position) {
    const float last = m_lastEventTime;
    const float start = m_animation.start;
    const float end = m_animation.start + m_animation.length;
    // A callback may change the list; this pass walks it as it stood.
    const std::vector<AnimationEvent> events = m_animationEvents;
    for (const AnimationEvent &event : events) {
        const float e = event.time;
        if (e < start || e > end)
            continue;
        const bool forward = position > last && last < e && e <= position;
        const bool wrapped = position < last && (e > last || e <= position);
        // An event without a callback has nothing to call.
        if ((forward || wrapped || e == position) && event.callback)
            event.callback(event.value, this, position);
    }
    m_lastEventTime = position;
}

void Object::UpdateAnimation() {
    AnimationRecord &animation = m_animation;
    if (!animation.playing)
        return;
    float t = float(animation.clock.GetTime());
    if (std::fabs(animation.lastClockReading - t) <= kClockEpsilon)
        return;
    animation.lastClockReading = t;

    if (animation.blending && t > animation.blendTime) {
        animation.clock.SetTime(t - animation.blendTime);
        animation.blending = false;
        animation.blendTime = 0;
        D3DXMatrixIdentity(&animation.blendFrom);
        t = float(animation.clock.GetTime());
        animation.lastClockReading = t;
    }

    float h = 0;
    if (!animation.blending) {
        h = std::fmod(t, animation.length);
        if (h < 0)
            h += animation.length;
        if (animation.loopCount != -1 &&
            std::floor(t / animation.length) >= float(animation.loopCount)) {
            animation.playing = false;
            h = animation.rewindAtEnd ? 0.0f : animation.length;
        }
    }
    const float x = h + animation.start;
    FireAnimationEvents(x);

    const std::vector<AlignedMatrix> &frames = *m_frameMatrices;
    const std::vector<float> &times = *m_frameTimes;
    if (frames.empty())
        return;
    const size_t last = frames.size() - 1;
    if (x >= float(m_animationEnd) * 0.001f) {
        m_local = frames[last];
        return;
    }
    const size_t j = LookUpFrame(m_frameIndexTable, m_tickLength, frames.size(), x);
    if (j == last) {
        m_local = frames[j];
        return;
    }
    if (animation.blending) {
        double s = animation.blendTime > 0 ? double(t) / double(animation.blendTime) : 1.0;
        s = std::min(1.0, std::max(0.0, s));
        LerpMatrix(animation.blendFrom, frames[j + 1], float(s), &m_local);
        return;
    }
    float w = 0;
    if (j + 1 < times.size()) {
        const float span = times[j + 1] - times[j];
        if (span > 0)
            w = (x - times[j]) / span;
    }
    LerpMatrix(frames[j], frames[j + 1], w, &m_local);
}
