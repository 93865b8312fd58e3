#pragma once
// The keyframe track of a scene node as the scene file gives it: whole 4x4
// matrices at times in milliseconds, turned into frame times in seconds and a
// table from animation ticks to the frame in force. Pure logic over the scene
// records, free of Direct3D, so the fuzz build can take it too.

#include "Engine/SceneRecords.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace ScenePack {
class ObjectProperties;
}

// The frame in force at each tick of an animation. A frame holds its own tick
// and those up to the next frame, so the table is kept as runs of equal
// entries: its size follows the frames, however many ticks they span.
class FrameIndexTable {
public:
    struct Run {
        size_t start;    // first tick of the run
        int32_t frame;
    };

    FrameIndexTable() : m_ticks(0) {}
    // `ticks` ticks that all hold `frame`.
    FrameIndexTable(size_t ticks, int32_t frame);
    // The entries tick by tick.
    FrameIndexTable(std::initializer_list<int32_t> entries);
    explicit FrameIndexTable(const std::vector<int32_t> &entries);

    // Appends `count` ticks that hold `frame`.
    void Append(size_t count, int32_t frame);

    // The number of ticks.
    size_t size() const { return m_ticks; }
    bool empty() const { return m_ticks == 0; }
    // The entry of a tick below size().
    int32_t operator[](size_t tick) const;
    // Runs in tick order; neighbours hold different frames.
    const std::vector<Run> &GetRuns() const { return m_runs; }
    // The entries tick by tick, as many as there are ticks.
    std::vector<int32_t> Expand() const;

    bool operator==(const FrameIndexTable &other) const;
    bool operator!=(const FrameIndexTable &other) const { return !(*this == other); }

private:
    size_t m_ticks;
    std::vector<Run> m_runs;
};

struct KeyframeTrack {
    // Most ticks a track's frames may span: about nine and a half hours of
    // 33 ms ticks.
    static constexpr size_t kMaxTicks = 1u << 20;
    static constexpr size_t kMaxFrames = 65535;

    int32_t animationStart = 0;          // ms
    uint32_t animationEnd = 0;           // ms
    std::vector<MatrixValues> matrices;  // one per frame
    std::vector<float> times;            // seconds, first 0
    float tickLength = 0;                // ms
    FrameIndexTable frameIndexTable{0};
    // Set when the record's frames could not all be used; says why, and names
    // the scene file while a load runs (SceneLoadScope::DescribeCurrent).
    std::string problem;
};

// Builds the track of a node record. A record without frames gives no frame;
// one whose times do not increase, or whose ticks would pass kMaxTicks, keeps
// only its first frame; frames past kMaxFrames are dropped. Every such case
// sets `problem`.
KeyframeTrack BuildKeyframeTrack(const ScenePack::ObjectProperties &record);

// The frame in force at `position` seconds: the table entry of its tick,
// clamped to the table and to `frameCount`. 0 when there is no frame.
size_t LookUpFrame(const FrameIndexTable &frameIndexTable, float tickLength, size_t frameCount, float position);

// The rounding of the track: the nearest integer, halves away from zero.
float NearestInteger(float value);

// `value` with `step` added `count` times in single precision, one rounding
// per addition, as a loop of additions gives it; the work grows with the
// binary exponents passed, not with `count`.
float AddRepeatedly(float value, float step, uint64_t count);
