#include "Engine/KeyframeTrack.h"

#include "Scene.pb.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// Exporters write 30 frames a second as 33 ms steps; a tick is then a true 1/30 s.
const float kThirtiethMs = 33.333332f;
} // namespace

float NearestInteger(float value) { return std::round(value); }

KeyframeTrack BuildKeyframeTrack(const ScenePack::ObjectProperties &record) {
    KeyframeTrack track;
    track.animationStart = record.animtimestart();
    track.animationEnd = uint32_t(record.animtimeend());

    size_t count = size_t(record.matrixframe_size());
    if (count == 0)
        return track;
    if (count > KeyframeTrack::kMaxFrames) {
        track.problem = "more than 65535 matrix frames; the rest are dropped";
        count = KeyframeTrack::kMaxFrames;
    }

    track.matrices.resize(1);
    track.times.assign(1, 0.0f);
    ReadMatrixValues(record.matrixframe(0).matrix(), track.matrices[0]);
    if (count == 1)
        return track;

    // Differences in 64 bits: the file's times are any 32-bit values.
    std::vector<int64_t> difference(count, 0);
    int64_t smallestStep = INT64_MAX;
    for (size_t i = 1; i < count; ++i) {
        difference[i] = int64_t(record.matrixframe(int(i)).time()) -
                        int64_t(record.matrixframe(int(i - 1)).time());
        smallestStep = std::min(smallestStep, difference[i]);
    }
    if (smallestStep <= 0) {
        track.problem = "matrix frame times do not increase; only the first frame is used";
        return track;
    }

    const float step = std::llabs(smallestStep - 33) <= 1 ? kThirtiethMs : float(smallestStep);
    const float inverseStep = 1.0f / step;
    // Each frame's distance from the one before, in ticks (at least 1).
    std::vector<int64_t> ticksOfFrame(count, 0);
    double tickSum = 1;
    for (size_t i = 1; i < count; ++i) {
        ticksOfFrame[i] = int64_t(NearestInteger(float(difference[i]) * inverseStep));
        tickSum += double(ticksOfFrame[i]);
        if (tickSum > double(KeyframeTrack::kMaxTicks)) {
            track.problem = "matrix frames span too many ticks; only the first frame is used";
            return track;
        }
    }
    const size_t ticks = size_t(tickSum);

    track.frameIndexTable.assign(ticks, 0);
    if (smallestStep == 33)
        track.tickLength = kThirtiethMs;
    else if (ticks > 1)
        track.tickLength = float(track.animationEnd) / float(ticks - 1);
    else
        track.tickLength = 0;

    track.matrices.resize(count);
    track.times.resize(count);
    size_t position = 1;
    float accumulated = track.tickLength;
    for (size_t i = 1; i < count; ++i) {
        // A frame covers its own tick and those up to the next frame.
        const int64_t between = ticksOfFrame[i] - 1;
        for (int64_t k = 0; k < between && position < ticks; ++k) {
            track.frameIndexTable[position++] = int32_t(i - 1);
            accumulated += track.tickLength;
        }
        if (position < ticks)
            track.frameIndexTable[position++] = int32_t(i);
        ReadMatrixValues(record.matrixframe(int(i)).matrix(), track.matrices[i]);
        track.times[i] = NearestInteger(accumulated) * 0.001f;
        accumulated += track.tickLength;
    }
    return track;
}

size_t LookUpFrame(const std::vector<int32_t> &frameIndexTable, float tickLength,
                   size_t frameCount, float position) {
    if (frameCount == 0 || frameIndexTable.empty())
        return 0;
    size_t tick = 0;
    const float ticks = tickLength > 0 ? position / tickLength * 1000.0f : 0.0f;
    if (ticks >= float(frameIndexTable.size()))
        tick = frameIndexTable.size() - 1;
    else if (ticks > 0)
        tick = size_t(ticks);
    const int32_t frame = frameIndexTable[tick];
    if (frame < 0)
        return 0;
    return std::min(size_t(frame), frameCount - 1);
}
