#pragma once
// Vertex animation of a geometry object: the later mesh frames of its scene
// record (SoftwareMesh, MeshKeyFrame) and the clock that plays them
// (MeshAnimation). Frames are shared by reference count between an object and
// its copies. Render thread only.

#include "Engine/MeshRecord.h"
#include "Engine/RefCounter.h"
#include "foundation/Timer.h"

#include <cstdint>
#include <vector>

// The positions and normals of one mesh in one later frame.
class SoftwareMesh : public RefCounter {
public:
    SoftwareMesh() {}
    explicit SoftwareMesh(std::vector<PositionNormal> records) : m_records(std::move(records)) {}

    const PositionNormal *GetRecords() const { return m_records.data(); }
    uint32_t GetRecordCount() const { return uint32_t(m_records.size()); }

private:
    std::vector<PositionNormal> m_records;
};

typedef RefPtr<SoftwareMesh> SoftwareMeshRef;

// One later mesh frame of an object: one SoftwareMesh per mesh of the object.
struct MeshKeyFrame {
    float time = 0;                        // seconds
    std::vector<SoftwareMeshRef> meshes;
};

class MeshAnimation {
public:
    // Stopped, no key times, a clock on the global clock at speed 1.
    MeshAnimation();

    // Nothing with fewer than two key times or with end equal to start;
    // otherwise plays the range [start, end) seconds `loopCount` times (-1: for
    // ever) from `clockOffset` seconds on the clock.
    void Play(float start, float end, float clockOffset, float speed, int32_t loopCount, bool rewindAtEnd);
    void Stop() { m_playing = false; }
    bool IsPlaying() const { return m_playing; }
    float GetStart() const { return m_start; }
    float GetLength() const { return m_length; }
    void SetSpeed(float speed) { m_clock.SetSpeed(speed); }

    void AddKeyTime(float seconds) { m_keyTimes.push_back(seconds); }
    uint32_t GetKeyTimeCount() const { return uint32_t(m_keyTimes.size()); }
    // The caller keeps the index below the count.
    float GetKeyTime(uint32_t index) const { return m_keyTimes[index]; }

    // The key interval of the clock's time, the place inside it (0 to 1) and
    // the animation time in seconds (the start included). Index 0 and nothing
    // else while not playing; a play whose loops are done ends here. Any output
    // may be null.
    void GetFrame(int32_t *index, float *fraction, float *time);

private:
    float m_length;
    float m_start;
    int32_t m_loopCount;
    bool m_playing;
    bool m_rewindAtEnd;
    CLocalTimer m_clock;
    std::vector<float> m_keyTimes;
};
