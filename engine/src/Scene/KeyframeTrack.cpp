#include "Engine/KeyframeTrack.h"

#include "Engine/SceneLoadScope.h"
#include "Scene.pb.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// Exporters write 30 frames a second as 33 ms steps; a tick is then a true 1/30 s.
const float kThirtiethMs = 33.333332f;
} // namespace

float NearestInteger(float value) { return std::round(value); }

// ---------------------------------------------------------------------------
// FrameIndexTable

FrameIndexTable::FrameIndexTable(size_t ticks, int32_t frame) : m_ticks(0) { Append(ticks, frame); }

FrameIndexTable::FrameIndexTable(std::initializer_list<int32_t> entries) : m_ticks(0) {
    for (int32_t entry : entries)
        Append(1, entry);
}

FrameIndexTable::FrameIndexTable(const std::vector<int32_t> &entries) : m_ticks(0) {
    for (int32_t entry : entries)
        Append(1, entry);
}

void FrameIndexTable::Append(size_t count, int32_t frame) {
    if (count == 0)
        return;
    if (m_runs.empty() || m_runs.back().frame != frame)
        m_runs.push_back(Run{m_ticks, frame});
    m_ticks += count;
}

int32_t FrameIndexTable::operator[](size_t tick) const {
    // The last run that starts at or before the tick.
    auto after = std::upper_bound(m_runs.begin(), m_runs.end(), tick,
                                  [](size_t value, const Run &run) { return value < run.start; });
    return after == m_runs.begin() ? 0 : (after - 1)->frame;
}

std::vector<int32_t> FrameIndexTable::Expand() const {
    std::vector<int32_t> entries;
    entries.reserve(m_ticks);
    for (size_t i = 0; i < m_runs.size(); ++i) {
        const size_t end = i + 1 < m_runs.size() ? m_runs[i + 1].start : m_ticks;
        entries.insert(entries.end(), end - m_runs[i].start, m_runs[i].frame);
    }
    return entries;
}

bool FrameIndexTable::operator==(const FrameIndexTable &other) const {
    if (m_ticks != other.m_ticks || m_runs.size() != other.m_runs.size())
        return false;
    for (size_t i = 0; i < m_runs.size(); ++i)
        if (m_runs[i].start != other.m_runs[i].start || m_runs[i].frame != other.m_runs[i].frame)
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Repeated addition

float AddRepeatedly(float value, float step, uint64_t count) {
    float sum = value;
    while (count > 0) {
        // One addition as a loop makes it.
        const float next = sum + step;
        --count;
        // A sum the step no longer moves stays; one that is not finite stays
        // what it is (or NaN) too.
        if (next == sum || !std::isfinite(next))
            return next;
        sum = next;
        if (count == 0 || !(sum > 0) || !(step > 0))
            continue;

        // Inside the binade [top / 2, top) the sums lie on one grid, and each
        // addition moves the sum by the step rounded to that grid: a whole
        // number of units, the same each time while the exact sum stays below
        // top. A step that lies halfway between two units rounds to the even
        // grid index, so the number of units can differ for the first addition
        // only; the loop makes that one itself.
        int exponent = 0;
        std::frexp(sum, &exponent);
        const double top = std::ldexp(1.0, exponent);
        const double unit = std::ldexp(1.0, std::max(exponent - 24, -149));
        const double steps = double(step) / unit;
        const double whole = std::floor(steps);
        const double rest = steps - whole;
        const auto unitsFrom = [whole, rest](double index) {
            if (rest != 0.5)
                return rest < 0.5 ? whole : whole + 1;
            return std::fmod(index + whole, 2.0) == 0 ? whole : whole + 1;
        };
        const double index = double(sum) / unit;
        const double units = unitsFrom(index);
        if (units == 0 || units != unitsFrom(index + units))
            continue;
        const double move = units * unit;
        const double gap = top - double(sum);
        // Additions j = 0, 1, ... stay on the grid while step < gap - j x move
        // (both sides exact in double).
        const auto staysBelowTop = [&](double j) { return double(step) < gap - j * move; };
        double below = std::max(0.0, std::ceil((gap - double(step)) / move));
        while (below > 0 && !staysBelowTop(below - 1))
            below -= 1;
        while (staysBelowTop(below))
            below += 1;
        const uint64_t taken = std::min(count, uint64_t(below));
        sum = float(double(sum) + double(taken) * move);
        count -= taken;
    }
    return sum;
}

// ---------------------------------------------------------------------------
// The track

KeyframeTrack BuildKeyframeTrack(const ScenePack::ObjectProperties &record) {
    KeyframeTrack track;
    track.animationStart = record.animtimestart();
    track.animationEnd = uint32_t(record.animtimeend());

    size_t count = size_t(record.matrixframe_size());
    if (count == 0)
        return track;
    if (count > KeyframeTrack::kMaxFrames) {
        track.problem = "more than 65535 matrix frames; the rest are dropped" + SceneLoadScope::DescribeCurrent();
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
        track.problem = "matrix frame times do not increase; only the first frame is used" +
                        SceneLoadScope::DescribeCurrent();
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
            track.problem =
                "matrix frames span too many ticks; only the first frame is used" + SceneLoadScope::DescribeCurrent();
            return track;
        }
    }
    const size_t ticks = size_t(tickSum);

    if (smallestStep == 33)
        track.tickLength = kThirtiethMs;
    else if (ticks > 1)
        track.tickLength = float(track.animationEnd) / float(ticks - 1);
    else
        track.tickLength = 0;

    // Tick 0 holds frame 0. A frame covers its own tick and those up to the
    // next frame; its time is the tick length summed over the ticks before it,
    // one addition per tick.
    FrameIndexTable &table = track.frameIndexTable;
    table = FrameIndexTable(1, 0);
    track.matrices.resize(count);
    track.times.resize(count);
    size_t position = 1;
    float accumulated = track.tickLength;
    for (size_t i = 1; i < count; ++i) {
        const size_t between = size_t(std::max<int64_t>(0, ticksOfFrame[i] - 1));
        const size_t held = std::min(between, ticks - position);
        table.Append(held, int32_t(i - 1));
        position += held;
        accumulated = AddRepeatedly(accumulated, track.tickLength, held);
        if (position < ticks) {
            table.Append(1, int32_t(i));
            ++position;
        }
        ReadMatrixValues(record.matrixframe(int(i)).matrix(), track.matrices[i]);
        track.times[i] = NearestInteger(accumulated) * 0.001f;
        accumulated += track.tickLength;
    }
    // Ticks no frame reached hold frame 0.
    table.Append(ticks - position, 0);
    return track;
}

size_t LookUpFrame(const FrameIndexTable &frameIndexTable, float tickLength, size_t frameCount, float position) {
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
