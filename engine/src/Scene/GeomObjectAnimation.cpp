// Vertex animation of a geometry object: the per-frame step that fires the
// timed events and blends the meshes between neighbouring mesh frames, and the
// host's operations that start, steer and read it.

#include "Engine/GeomObject.h"

#include <algorithm>
#include <cmath>

void GeomObject::Update() {
    if (m_isStatic || !m_meshAnimation.IsPlaying())
        return;
    int32_t index = 0;
    float fraction = 0, time = 0;
    m_meshAnimation.GetFrame(&index, &fraction, &time);
    FireMeshAnimationEvents(time);
    m_lastEventTime = time;

    const size_t next = size_t(index) + 1;
    if (index < 0 || next >= m_meshFrames.size())
        return;
    const MeshKeyFrame &a = m_meshFrames[size_t(index)], &b = m_meshFrames[next];
    const size_t count = std::min({a.meshes.size(), b.meshes.size(), m_meshes.size()});
    for (size_t i = 0; i < count; ++i)
        if (a.meshes[i] && b.meshes[i])
            m_meshes[i]->BlendFrames(*a.meshes[i], *b.meshes[i], fraction);
}

void GeomObject::FireMeshAnimationEvents(float time) {
    const float previous = m_lastEventTime;
    const float start = m_meshAnimation.GetStart(), end = start + m_meshAnimation.GetLength();
    for (const AnimationEvent &event : m_meshAnimationEvents) {
        const float at = event.time;
        if (at < start || at > end)
            continue;
        const bool passed = previous < time && previous < at && at <= time;
        const bool wrapped = time < previous && (at > previous || at <= time);
        // An event without a callback has nothing to call.
        if ((passed || wrapped || time == at) && event.callback)
            event.callback(event.value, this, time);
    }
}

void GeomObject::PlayMeshAnimation(unsigned startMs, unsigned endMs, unsigned clockOffsetMs, float speed,
                                   int loopCount, bool rewindAtEnd) {
    if (m_meshAnimation.GetKeyTimeCount() < 2 || startMs >= endMs)
        return;
    m_meshAnimation.Play(float(startMs) * 0.001f, float(endMs) * 0.001f, float(clockOffsetMs) * 0.001f, speed,
                         loopCount, rewindAtEnd);
    if (m_isStatic)
        MakeDynamic();
    for (const MeshRef &mesh : m_meshes)
        mesh->SetBufferUsage(mesh->GetBufferUsage() | D3DUSAGE_DYNAMIC);
}

float GeomObject::GetMeshAnimationProgress() {
    if (!m_meshAnimation.IsPlaying() || !(m_meshAnimation.GetLength() != 0))
        return 0;
    float time = 0;
    m_meshAnimation.GetFrame(nullptr, nullptr, &time);
    const float progress = time / m_meshAnimation.GetLength();
    return std::min(std::max(progress, 0.0f), 1.0f);
}

int GeomObject::GetCurrentKeyTime() {
    if (m_meshAnimation.GetKeyTimeCount() == 0)
        return 0;
    int32_t index = 0;
    m_meshAnimation.GetFrame(&index, nullptr, nullptr);
    if (index < 0 || uint32_t(index) >= m_meshAnimation.GetKeyTimeCount())
        index = 0;
    return int(m_meshAnimation.GetKeyTime(uint32_t(index)));
}

int GeomObject::GetFirstFrameTime() const {
    return m_meshFrames.empty() ? 0 : int(m_meshFrames.front().time * 1000.0f);
}

int GeomObject::GetLastFrameTime() const {
    return m_meshFrames.empty() ? 0 : int(m_meshFrames.back().time * 1000.0f);
}

void GeomObject::AddMeshFrame(unsigned timeMs, const std::vector<SoftwareMeshRef> &meshes) {
    MeshKeyFrame frame;
    frame.time = float(timeMs) * 0.001f;
    frame.meshes = meshes;
    m_meshFrames.push_back(frame);
}

MeshKeyFrame *GeomObject::GetMeshFrame(unsigned index) {
    return index < m_meshFrames.size() ? &m_meshFrames[index] : nullptr;
}

void GeomObject::AddMeshAnimationEvent(float timeSeconds, const std::function<void(int, Object *, float)> &callback,
                                       int value) {
    m_meshAnimationEvents.push_back(AnimationEvent{timeSeconds, callback, value});
}
