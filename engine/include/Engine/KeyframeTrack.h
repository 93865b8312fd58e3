#pragma once
// The keyframe track of a scene node as the scene file gives it: whole 4x4
// matrices at times in milliseconds, turned into frame times in seconds and a
// table from animation ticks to the frame in force. Pure logic over the scene
// records, free of Direct3D, so the fuzz build can take it too.

#include "Engine/SceneRecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ScenePack {
class ObjectProperties;
}

struct KeyframeTrack {
    // Longest frame-index table built from a file (4 MiB of entries): about
    // nine and a half hours of 33 ms ticks.
    static constexpr size_t kMaxTicks = 1u << 20;
    static constexpr size_t kMaxFrames = 65535;

    int32_t animationStart = 0;          // ms
    uint32_t animationEnd = 0;           // ms
    std::vector<MatrixValues> matrices;  // one per frame
    std::vector<float> times;            // seconds, first 0
    float tickLength = 0;                // ms
    std::vector<int32_t> frameIndexTable{0};
    // Set when the record's frames could not all be used; says why.
    std::string problem;
};

// Builds the track of a node record. A record without frames gives no frame;
// one whose times do not increase, or whose ticks would pass kMaxTicks, keeps
// only its first frame; frames past kMaxFrames are dropped. Every such case
// sets `problem`.
KeyframeTrack BuildKeyframeTrack(const ScenePack::ObjectProperties &record);

// The frame in force at `position` seconds: the table entry of its tick,
// clamped to the table and to `frameCount`. 0 when there is no frame.
size_t LookUpFrame(const std::vector<int32_t> &frameIndexTable, float tickLength,
                   size_t frameCount, float position);

// The rounding of the track: the nearest integer, halves away from zero.
float NearestInteger(float value);
