// Keyframe animation: the frame-index table built from the file's times, and
// playback against matrices worked by hand, with loops, clamps, blends,
// reversal and events.

#include "Engine/KeyframeTrack.h"
#include "SceneTestSupport.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

using namespace SceneFixtures;

namespace {

// A record of frames at `times`, each a translation along X by its index.
ScenePack::ObjectProperties FramesAt(const std::vector<int32_t> &times, int32_t end) {
    // Each frame's X equals its index, so a test can tell from element 12 of a matrix which frame
    // it came from. The end time is passed separately because it need not match the last frame's
    // time.
    ScenePack::ObjectProperties record;
    record.set_name("Animated");
    record.set_animtimeend(end);
    for (size_t i = 0; i < times.size(); ++i)
        AddMatrixFrame(&record, times[i], Translation(float(i), 0, 0));
    return record;
}

// The walker of the fixtures: X = 0, 1, 2, 4 at 0, 33, 66 and 133 ms.
ScenePack::ObjectProperties Walker() {
    ScenePack::Scene scene;
    BuildFixture("animated_nodes", scene);
    return scene.geomobject(0).object();
}

// `_41` is the X translation of a row-vector matrix, the same element as index 12 of the flat
// arrays in the track.
float LocalX(const Object &node) { return node.GetLocalMatrix()->_41; }

// Moves the global clock to `seconds` and lets the node take one frame.
void FrameAt(Object &node, float seconds) {
    // The clock has to move first: UpdateAnimation takes no time argument and works from the
    // global clock.
    SetGlobalClock(seconds);
    node.UpdateAnimation();
}

// The clock is global and keeps its value from one test to the next, so it goes back to 0 before
// each test. The times given to FrameAt can then be read as time since the play began, as long as
// PlayAnimation is called before the clock moves.
class KeyframePlayback : public ::testing::Test {
protected:
    void SetUp() override { SetGlobalClock(0); }
};

// The table and frame times as a table of one entry per tick gives them,
// built tick by tick: what the compact table must agree with.
struct TickByTick {
    std::vector<int32_t> table;
    std::vector<float> times;
    float tickLength = 0;
};

// Needs at least two strictly increasing times. With one frame `ticks - 1` would be 0 and the
// division for the tick length would have no useful result. For the walker (0, 33, 66, 133 ms) the
// steps are 1, 1 and 2 ticks, which makes 5 entries, {0, 1, 2, 2, 3}, and frame times of 0, 0.033,
// 0.067 and 0.133 s.
TickByTick BuildTickByTick(const std::vector<int32_t> &frameTimes, int32_t end) {
    TickByTick result;
    const size_t count = frameTimes.size();
    // The differences are taken in 64 bits so that times at opposite ends of the 32-bit range
    // cannot overflow.
    int64_t smallest = INT64_MAX;
    for (size_t i = 1; i < count; ++i)
        smallest = std::min(smallest, int64_t(frameTimes[i]) - int64_t(frameTimes[i - 1]));
    // This step only serves to count ticks. A smallest step of 32, 33 or 34 ms counts in
    // thirtieths of a second; other steps count in themselves.
    const float step = std::llabs(smallest - 33) <= 1 ? 33.333332f : float(smallest);
    std::vector<int64_t> ticksOfFrame(count, 0);
    size_t ticks = 1;
    for (size_t i = 1; i < count; ++i) {
        // Multiplying by the reciprocal can round differently from dividing, and the results are
        // compared exactly, so the form of this expression matters. A step of 150 ms over 100
        // gives 1.5 and rounds to 2 ticks.
        ticksOfFrame[i] =
            int64_t(NearestInteger(float(int64_t(frameTimes[i]) - int64_t(frameTimes[i - 1])) * (1.0f / step)));
        ticks += size_t(ticksOfFrame[i]);
    }
    // Unlike the step above, only a smallest step of exactly 33 fixes the tick length at a
    // thirtieth. Otherwise the end is spread over the ticks: 300 ms over 3 ticks is 100 ms, and an
    // end of 0 gives a length of 0.
    result.tickLength = smallest == 33 ? 33.333332f : float(uint32_t(end)) / float(ticks - 1);
    result.table.assign(ticks, 0);
    result.times.assign(count, 0.0f);
    // Frame 0 owns entry 0 and time 0, so filling begins at entry 1 with one tick already
    // accumulated.
    size_t position = 1;
    float accumulated = result.tickLength;
    for (size_t i = 1; i < count; ++i) {
        // A frame that lies n ticks after the previous one gets n - 1 entries repeating the
        // previous frame, then its own entry. The sum grows by one tick per entry so that it
        // carries the same float rounding as a real tick-by-tick loop.
        for (int64_t k = 0; k < ticksOfFrame[i] - 1; ++k) {
            result.table[position++] = int32_t(i - 1);
            accumulated += result.tickLength;
        }
        result.table[position++] = int32_t(i);
        // Times are rounded to whole milliseconds before they become seconds: two ticks of
        // 33.333332 ms add up to 66.67, which gives 0.067 and not the record's 66 ms.
        result.times[i] = NearestInteger(accumulated) * 0.001f;
        accumulated += result.tickLength;
    }
    return result;
}

// The frame a table of one entry per tick holds at `position` seconds.
size_t LookUpTickByTick(const std::vector<int32_t> &table, float tickLength, size_t frames, float position) {
    // The position is in seconds and the tick length in milliseconds. A tick length of 0 or less
    // leads to tick 0, and so does a NaN position, since both comparisons below are false for it.
    // The upper bound is tested before the cast because converting a float that is out of range to
    // an integer is undefined.
    const float ticks = tickLength > 0 ? position / tickLength * 1000.0f : 0.0f;
    size_t tick = 0;
    if (ticks >= float(table.size()))
        tick = table.size() - 1;
    else if (ticks > 0)
        tick = size_t(ticks);
    // `frames` must be at least 1 here, as 0 - 1 would wrap to the largest size_t and lift the
    // limit.
    return std::min(size_t(std::max(0, table[tick])), frames - 1);
}

// Bytes of memory this process has committed for itself.
size_t CommittedBytes() {
    // PagefileUsage is the commit charge of the process, which counts memory as soon as it is
    // committed, whether or not it has been touched. A failed query gives 0, which the caller
    // checks for.
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    return counters.PagefileUsage;
}

} // namespace

// ---------------------------------------------------------------------------
// The table

TEST(KeyframeTable, ThirtyThreeMillisecondSteps) {
    const KeyframeTrack track = BuildKeyframeTrack(Walker());
    EXPECT_TRUE(track.problem.empty());
    EXPECT_FLOAT_EQ(33.333332f, track.tickLength);
    // The last step of 67 ms is 2.01 thirtieths, so it takes two ticks and frame 2 fills entries 2
    // and 3.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 2, 3}), track.frameIndexTable.Expand());
    ASSERT_EQ(4u, track.times.size());
    EXPECT_FLOAT_EQ(0.0f, track.times[0]);
    EXPECT_FLOAT_EQ(0.033f, track.times[1]);
    // The record says 66 ms, but the frame sits on tick 2, at 66.67 ms, which rounds to 67.
    EXPECT_FLOAT_EQ(0.067f, track.times[2]);
    EXPECT_FLOAT_EQ(0.133f, track.times[3]);
    // The walker's last frame is at X = 4, not 3, so this also shows that the matrix comes from
    // the record and not from the frame's index.
    EXPECT_EQ(4.0f, track.matrices[3][12]);
}

TEST(KeyframeTable, TickLengthByTheSmallestStep) {
    struct Case {
        std::vector<int32_t> times;
        int32_t end;
        float tickLength;
        std::vector<int32_t> table;
    };
    const Case cases[] = {
        // 32 and 34 ms still step by a thirtieth, but the tick length is
        // the end over the ticks.
        {{0, 32, 64}, 64, 32.0f, {0, 1, 2}},
        {{0, 34, 68, 102}, 102, 34.0f, {0, 1, 2, 3}},
        // With a 32 ms step an 80 ms one is 2.4 thirtieths: two ticks, not
        // the 2.5 of 32 ms.
        {{0, 32, 112}, 112, 112.0f / 3.0f, {0, 1, 1, 2}},
        // 100 ms steps and one of 150: that one rounds to two ticks.
        {{0, 100, 250}, 300, 100.0f, {0, 1, 1, 2}},
        // No end in the record: the tick length is 0.
        {{0, 500, 1000}, 0, 0.0f, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.times.back());
        const KeyframeTrack track = BuildKeyframeTrack(FramesAt(c.times, c.end));
        EXPECT_FLOAT_EQ(c.tickLength, track.tickLength);
        EXPECT_EQ(c.table, track.frameIndexTable.Expand());
        // The matrices stay one per frame, however many ticks the table spans.
        EXPECT_EQ(c.times.size(), track.matrices.size());
    }
}

TEST(KeyframeTable, FrameTimesSitOnTheirTicks) {
    const KeyframeTrack track = BuildKeyframeTrack(FramesAt({0, 100, 250}, 300));
    // Frame 2 sits at tick 3 of 100 ms, whatever its own time said.
    EXPECT_FLOAT_EQ(0.1f, track.times[1]);
    // The 150 ms step rounds up to two ticks, so the frame's time becomes 3 x 100 ms = 0.3 s
    // instead of the 0.25 s in the record.
    EXPECT_FLOAT_EQ(0.3f, track.times[2]);
}

// A refused record still yields a usable track: one matrix, a table of the single entry 0, and a
// non-empty `problem` that tells the caller why.
TEST(KeyframeTable, RecordsThatCannotMakeATable) {
    struct Case {
        const char *what;
        std::vector<int32_t> times;
    };
    const Case cases[] = {
        {"equal times", {0, 50, 50, 100}},
        {"times going back", {0, 100, 50}},
        {"a span of two billion 1 ms ticks", {0, 1, 2000000000}},
        // A 32-bit difference would wrap to +1 here.
        {"times wrapping past the 32-bit range", {2147483647, -2147483647 - 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const KeyframeTrack track = BuildKeyframeTrack(FramesAt(c.times, 100));
        EXPECT_FALSE(track.problem.empty());
        ASSERT_EQ(1u, track.matrices.size());
        EXPECT_EQ(std::vector<int32_t>{0}, track.frameIndexTable.Expand());
        EXPECT_EQ(0.0f, track.matrices[0][12]);
    }
    // The node keeps its first frame and says why once.
    LogWatch log;
    // The log watch has to exist before the node, because the message is written while the node is
    // being constructed.
    Object node(FramesAt({0, 100, 50}, 100));
    EXPECT_FALSE(node.HasAnimation());
    EXPECT_EQ(1, log.Count("Object \"Animated\": matrix frame times do not increase"));
}

TEST(KeyframeTable, LongestTableIsBounded) {
    // Just inside the bound: 2^20 - 1 steps of 1 ms.
    KeyframeTrack track =
        BuildKeyframeTrack(FramesAt({0, 1, int32_t(KeyframeTrack::kMaxTicks) - 1}, 100));
    EXPECT_TRUE(track.problem.empty());
    // A table has one entry more than it has steps: kMaxTicks - 1 steps of 1 ms fill exactly
    // kMaxTicks entries. The next record has one step more and is refused.
    EXPECT_EQ(KeyframeTrack::kMaxTicks, track.frameIndexTable.size());
    track = BuildKeyframeTrack(FramesAt({0, 1, int32_t(KeyframeTrack::kMaxTicks)}, 100));
    EXPECT_FALSE(track.problem.empty());
}

// Compares the compact table with the plain one built above, first its contents and then lookups
// through both. The comparisons are exact, without tolerance, since a tiny difference in tick
// length could move a position across a tick boundary and select another frame.
TEST(KeyframeTable, AgreesWithATableOfOneEntryPerTick) {
    struct Case {
        const char *what;
        std::vector<int32_t> times;
        int32_t end;
    };
    std::vector<Case> cases = {
        {"33 ms steps", {0, 33, 66, 133}, 133},
        {"32 and 34 ms", {0, 32, 64, 98, 132, 500}, 500},
        {"100 ms steps and one of 150", {0, 100, 250, 1000}, 1000},
        {"no end", {0, 500, 1000}, 0},
        {"a thirty-minute walk in 33 ms steps", {0, 33, 66, 60000, 600000, 1800000}, 1800000},
        {"1 ms steps over a quarter hour", {0, 1, 2, 3, 900000}, 900000},
        {"an end that is no multiple of the ticks", {0, 7, 19, 250000}, 1000003},
    };
    // Tracks of a few hundred frames with steps as exporters write them.
    std::mt19937 random(31);
    for (int32_t base : {33, 40, 1, 17}) {
        std::vector<int32_t> times = {0};
        for (int i = 0; i < 300; ++i)
            times.push_back(times.back() + base * int32_t(1 + random() % 6));
        // The end lies up to 999 ms past the last frame, so for most bases the tick length is not
        // simply the base step.
        cases.push_back({"steps of a few ticks", times, times.back() + int32_t(random() % 1000)});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const KeyframeTrack track = BuildKeyframeTrack(FramesAt(c.times, c.end));
        const TickByTick expected = BuildTickByTick(c.times, c.end);
        ASSERT_TRUE(track.problem.empty()) << track.problem;
        EXPECT_EQ(expected.tickLength, track.tickLength);
        EXPECT_EQ(expected.table, track.frameIndexTable.Expand());
        ASSERT_EQ(expected.times.size(), track.times.size());
        for (size_t i = 0; i < expected.times.size(); ++i)
            ASSERT_EQ(expected.times[i], track.times[i]) << "frame " << i;
        const size_t frames = track.matrices.size();
        const float last = track.times.back();
        // The sweep runs from just before the start to just past the last frame, so clamping at
        // both ends is compared too. In the case without an end the tick length and all frame
        // times are 0, and the sweep stays at position 0.
        for (int k = -2; k <= 1002; ++k) {
            const float position = last * float(k) / 1000.0f;
            ASSERT_EQ(LookUpTickByTick(expected.table, expected.tickLength, frames, position),
                      LookUpFrame(track.frameIndexTable, track.tickLength, frames, position))
                << "at " << position << " s";
        }
    }
}

// The sum has to match the loop bit for bit, which start + count x step would not do. At 16777216
// floats are 2 apart, so adding 1 leaves the sum where it is however often it is done, while
// adding 3 moves it by 4. The lists also cover denormal values, a step of 0 and sums that overflow
// to infinity.
TEST(KeyframeTable, RepeatedAdditionIsTheLoopsSum) {
    const float steps[] = {33.333332f, 1.0f, 3.0f, 1.5f, 0.1f, 100.0f, 112.0f / 3.0f, 1e-3f, 1.0f / 3.0f, 7e5f,
                           1e-30f,     1e-40f, 3e38f, 0.0f};
    const float starts[] = {0.0f, 1.0f, 1e6f, 16777216.0f, 1e-40f, 3e38f};
    const uint64_t counts[] = {0, 1, 2, 3, 10, 1000, 65536, 1048575};
    std::vector<std::tuple<float, float, uint64_t>> cases;
    for (float step : steps)
        for (float start : starts)
            for (uint64_t count : counts)
                cases.emplace_back(start, step, count);
    // Tick lengths of tracks: an end over a number of ticks.
    std::mt19937 random(5);
    for (int i = 0; i < 200; ++i) {
        // At least 2 ticks, so the divisor is never 0. The sum starts from one step, as the
        // accumulated time does when frame times are built.
        const uint32_t ticks = 2 + random() % 1048575;
        const float step = float(uint32_t(random())) / float(ticks - 1);
        cases.emplace_back(step, step, random() % ticks);
    }
    for (const auto &c : cases) {
        float sum = std::get<0>(c);
        for (uint64_t i = 0; i < std::get<2>(c); ++i)
            sum += std::get<1>(c);
        const float fast = AddRepeatedly(std::get<0>(c), std::get<1>(c), std::get<2>(c));
        // Comparing bytes also tells 0 from -0, which == treats as equal.
        ASSERT_EQ(0, std::memcmp(&sum, &fast, sizeof sum))
            << std::get<0>(c) << " + " << std::get<1>(c) << " x " << std::get<2>(c) << ": " << fast << ", not "
            << sum;
    }
    // 6e38 is beyond the largest float, so the sum has to settle at infinity, and a NaN step has
    // to come through as NaN.
    EXPECT_TRUE(std::isinf(AddRepeatedly(3e38f, 3e38f, 5)));
    EXPECT_TRUE(std::isnan(AddRepeatedly(1.0f, NAN, 5)));
}

TEST(KeyframeTable, AMillionTicksTakeNoMoreThanTheirFrames) {
    // Frames at 0, 1 and 1,048,000 ms: a million ticks of 1 ms.
    const ScenePack::ObjectProperties record = FramesAt({0, 1, 1048000}, 1048000);
    // The reading is taken after the record is built, so the difference covers only the nodes. A
    // reading of 0 means the query failed, and the limit below would then mean nothing.
    const size_t before = CommittedBytes();
    ASSERT_GT(before, 0u);
    // The nodes are kept alive until the second reading; nodes released earlier could drop out of
    // it. The limit allows 256 KB a node, against 256 MB in all for 64 full tables.
    std::vector<std::unique_ptr<Object>> nodes;
    for (int i = 0; i < 64; ++i)
        nodes.emplace_back(new Object(record));
    // A table of an entry per tick would take 4 MB a node.
    EXPECT_LT(CommittedBytes(), before + 16 * 1024 * 1024) << "64 nodes";

    const Object &node = *nodes.front();
    // 1,048,000 steps of 1 ms and the entry for tick 0.
    EXPECT_EQ(1048001u, node.GetFrameIndexTable().size());
    EXPECT_FLOAT_EQ(1.0f, node.GetTickLength());
    // Most positions lie half a tick away from a boundary, so float rounding cannot decide the
    // result. Frame 1 holds from tick 1 to tick 1,047,999, and 1047.9985 s falls in tick
    // 1,047,998, near the end of that long run.
    const struct {
        float position;
        size_t frame;
    } lookups[] = {{0.0f, 0}, {0.0005f, 0}, {0.0015f, 1}, {500.0f, 1}, {1047.9985f, 1}, {1048.0005f, 2}, {2000.0f, 2}};
    for (const auto &lookup : lookups)
        EXPECT_EQ(lookup.frame, LookUpFrame(node.GetFrameIndexTable(), node.GetTickLength(), 3, lookup.position))
            << lookup.position;
}

TEST(KeyframeTable, MatricesOfOtherLengthsStayInside) {
    ScenePack::ObjectProperties record;
    record.set_name("Short");
    ScenePack::MatrixFrame *frame = record.add_matrixframe();
    frame->set_time(0);
    // 14 values leave elements 14 and 15 unset; in the identity these are 0 and 1.
    for (int i = 0; i < 14; ++i)
        frame->mutable_matrix()->add_values(9);
    ScenePack::MatrixFrame *longer = record.add_matrixframe();
    longer->set_time(33);
    for (int i = 0; i < 40; ++i)
        longer->mutable_matrix()->add_values(float(i));
    const KeyframeTrack track = BuildKeyframeTrack(record);
    ASSERT_EQ(2u, track.matrices.size());
    // Missing elements keep the identity's; extra ones are not read.
    EXPECT_EQ(9.0f, track.matrices[0][13]);
    EXPECT_EQ(0.0f, track.matrices[0][14]);
    EXPECT_EQ(1.0f, track.matrices[0][15]);
    EXPECT_EQ(15.0f, track.matrices[1][15]);

    // A record without frames counts 0 frames, yet GetFirstFrame still returns an identity frame
    // at time 0, so callers can read through it without checking the count.
    ScenePack::ObjectProperties empty;
    empty.set_name("NoFrames");
    Object node(empty);
    EXPECT_EQ(0u, node.GetFrameCount());
    EXPECT_TRUE(MatricesNear(Identity(), *node.GetLocalMatrix()));
    EXPECT_EQ(0.0f, node.GetFirstFrame()->time);
    EXPECT_TRUE(MatricesNear(Identity(), node.GetFirstFrame()->matrix));
}

// With ticks of 33.33 ms, 0.05 s is tick 1 and 0.14 s is tick 4. At 0.1 s the quotient lies on the
// boundary of tick 3, but ticks 2 and 3 both hold frame 2, so rounding does not matter. With only
// 2 frames that same entry is limited to frame 1, and with 0 frames the answer is 0.
TEST(KeyframeTable, LookUpStaysInsideTheTable) {
    const FrameIndexTable table = {0, 1, 2, 2, 3};
    struct Case {
        float position;
        float tickLength;
        size_t frames;
        size_t expected;
    };
    const Case cases[] = {
        {0.0f, 33.333332f, 4, 0},  {0.05f, 33.333332f, 4, 1}, {0.1f, 33.333332f, 4, 2},
        {0.14f, 33.333332f, 4, 3}, {100.0f, 33.333332f, 4, 3}, {-1.0f, 33.333332f, 4, 0},
        {NAN, 33.333332f, 4, 0},   {INFINITY, 33.333332f, 4, 3}, {0.5f, 0.0f, 4, 0},
        {0.5f, -5.0f, 4, 0},       {0.1f, 33.333332f, 2, 1},   {0.1f, 33.333332f, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(c.expected, LookUpFrame(table, c.tickLength, c.frames, c.position));
    }
    // An empty table and a negative entry both lead to frame 0 rather than to an index outside the
    // frames.
    EXPECT_EQ(0u, LookUpFrame({}, 33.0f, 4, 0.1f));
    EXPECT_EQ(0u, LookUpFrame({-7}, 33.0f, 4, 0.0f));
}

// ---------------------------------------------------------------------------
// Playback

TEST_F(KeyframePlayback, BetweenAndAtFrames) {
    Object walker(Walker());
    // The arguments are start and end in milliseconds, speed, number of passes (-1 for no limit),
    // whether the subtree plays too, whether to rewind at the end, and an offset in milliseconds.
    walker.PlayAnimation(0, 133, 1, -1, false, false, 0);
    // At 33 ms the table still holds frame 0; the blend weight is then 1.
    const struct {
        // The weight is the share of the way between the two frames' times: at 50 ms it is (50 -
        // 33) / (67 - 33) = 0.5, so X is 1.5. At 120 ms it is (120 - 67) / (133 - 67) = 53/66
        // between X = 2 and X = 4.
        float seconds, x;
    } cases[] = {{0.010f, 10.0f / 33.0f}, {0.033f, 1.0f}, {0.050f, 1.5f},
                 {0.067f, 2.0f},          {0.100f, 3.0f}, {0.120f, 2 + 2 * 53.0f / 66.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        FrameAt(walker, c.seconds);
        EXPECT_NEAR(c.x, LocalX(walker), 1e-4f);
    }
    EXPECT_TRUE(walker.IsAnimationPlaying());
}

TEST_F(KeyframePlayback, RotationBlendsElementWise) {
    ScenePack::Scene scene;
    BuildFixture("animated_nodes", scene);
    Object spinner(scene.geomobject(1).object());
    spinner.PlayAnimation(0, 400, 1, -1, false, false, 0);
    FrameAt(spinner, 0.05f);
    // Halfway from the identity to a quarter turn: the two matrices' mean.
    D3DXMATRIX mean;
    // The mean is not itself a rotation: its cosine and sine entries are both 0.5, where a true 45
    // degree turn has 0.707. Blending by angle would therefore fail here.
    LerpMatrix(ToMatrix(Identity()), ToMatrix(RotationZ(1.5707964f)), 0.5f, &mean);
    EXPECT_TRUE(MatricesNear(mean, *spinner.GetLocalMatrix()));
}

TEST_F(KeyframePlayback, LoopsAndStops) {
    struct Case {
        int32_t loops;
        bool rewind;
        float seconds;
        bool playing;
        float x;
    };
    // One pass lasts 133 ms, so 0.2 s is 67 ms into the second pass, and 0.3 s is past the 266 ms
    // of two passes.
    const Case cases[] = {
        {2, false, 0.2f, true, 2.0f},     // second pass, at 67 ms
        {2, false, 0.3f, false, 4.0f},    // passes used up: the end
        {2, true, 0.3f, false, 0.0f},     // ... or the start with rewind
        {0, false, 0.01f, false, 4.0f},   // no pass at all
        {0, true, 0.01f, false, 0.0f},
        {-1, false, 10.0f + 0.05f, true, 0.0f},  // for ever (x depends on the wrap)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.loops << " loops, " << c.seconds << " s");
        // The previous case left the clock further on, and the play has to begin at 0 again for
        // the case's seconds to hold.
        SetGlobalClock(0);
        Object walker(Walker());
        walker.PlayAnimation(0, 133, 1, c.loops, false, c.rewind, 0);
        FrameAt(walker, c.seconds);
        EXPECT_EQ(c.playing, walker.IsAnimationPlaying());
        if (c.loops != -1) {
            EXPECT_NEAR(c.x, LocalX(walker), 1e-4f);
        }
    }
}

TEST_F(KeyframePlayback, ForeverKeepsWrapping) {
    Object walker(Walker());
    walker.PlayAnimation(0, 133, 1, -1, false, false, 0);
    for (int pass = 1; pass < 50; ++pass) {
        // Each frame lands 50 ms into the next pass, where X is 1.5. The tolerance is wider than
        // elsewhere because 0.133 x pass and the repeated wrapping add float error.
        FrameAt(walker, 0.133f * float(pass) + 0.05f);
        ASSERT_TRUE(walker.IsAnimationPlaying());
        ASSERT_NEAR(1.5f, LocalX(walker), 2e-3f) << pass;
    }
}

TEST_F(KeyframePlayback, WrappedRangeRunsPastTheLastFrame) {
    Object walker(Walker());
    // From 100 ms, wrapping: length = 133 - (100 - 33) = 66 ms.
    walker.PlayAnimation(100, 33, 1, -1, false, false, 0);
    FrameAt(walker, 0.010f);   // position 0.110: between frames 2 and 3
    // 110 ms is 43 of the 66 ms between frame 2 at 67 ms and frame 3 at 133 ms.
    EXPECT_NEAR(2 + 2 * 43.0f / 66.0f, LocalX(walker), 1e-3f);
    FrameAt(walker, 0.040f);   // position 0.140: past the animation's end
    EXPECT_NEAR(4.0f, LocalX(walker), 1e-6f);
    // The animation time is in milliseconds, although the clock and the frame times are in
    // seconds. It runs on to 140 while the matrix holds the last frame.
    EXPECT_NEAR(100.0f + 40.0f, walker.GetAnimationTime(), 0.01f);

    // A wrapped range longer than the whole animation has nothing to play.
    Object other(Walker());
    // By the same formula the length would be 133 - (1000 - 33) = -834 ms.
    other.PlayAnimation(1000, 33, 1, -1, false, false, 0);
    EXPECT_FALSE(other.IsAnimationPlaying());
}

TEST_F(KeyframePlayback, SpeedAndOffset) {
    Object walker(Walker());
    walker.PlayAnimation(0, 133, 2, -1, false, false, 10);
    FrameAt(walker, 0.020f);   // 10 ms + 2 x 20 ms = 50 ms
    EXPECT_NEAR(1.5f, LocalX(walker), 1e-3f);
    EXPECT_FLOAT_EQ(2.0f, walker.GetAnimationSpeed());
}

TEST_F(KeyframePlayback, BlendFromTheCurrentMatrix) {
    Object walker(Walker());
    // X = 10 is far from every frame of the walker, so the share of the old matrix in the blend
    // shows clearly.
    walker.SetLocalMatrix(ToMatrix(Translation(10, 0, 0)));
    walker.PlayAnimationBlended(0, 133, 1, 0.1f, -1, false, false, 0);
    FrameAt(walker, 0.05f);
    // Half the blend toward frame 1 (X = 1): 10 x 0.5 + 1 x 0.5.
    EXPECT_NEAR(5.5f, LocalX(walker), 1e-4f);
    // After the blend time the clock moves back by it and the frames play.
    FrameAt(walker, 0.15f);
    EXPECT_NEAR(1.5f, LocalX(walker), 1e-3f);
    EXPECT_FALSE(walker.GetAnimationRecord().blending);

    // A very short blend is a plain play.
    Object quick(Walker());
    quick.PlayAnimationBlended(0, 133, 1, 0.001f, -1, false, false, 0);
    EXPECT_FALSE(quick.GetAnimationRecord().blending);
}

TEST_F(KeyframePlayback, StopAndReset) {
    Object walker(Walker());
    walker.PlayAnimation(0, 133, 1, -1, false, false, 0);
    FrameAt(walker, 0.05f);
    walker.StopAnimation(false, false);
    EXPECT_FALSE(walker.IsAnimationPlaying());
    // Had the node still been playing, X would be 3 at 0.1 s; staying at 1.5 shows that stopping
    // leaves the matrix alone.
    FrameAt(walker, 0.1f);
    EXPECT_NEAR(1.5f, LocalX(walker), 1e-4f);
    // The reset takes effect at once, without another frame, and also on a node that has already
    // stopped.
    walker.StopAnimation(false, true);
    EXPECT_EQ(0.0f, LocalX(walker));
}

TEST_F(KeyframePlayback, SingleFrameNodeDoesNotPlay) {
    ScenePack::ObjectProperties record;
    SetObject(&record, "Still", "", Translation(3, 0, 0));
    Object still(record);
    // The play is refused for want of a second frame, but it still clears the static flag.
    still.SetStatic(true);
    still.PlayAnimation(0, 1000, 1, -1, false, false, 0);
    EXPECT_FALSE(still.IsAnimationPlaying());
    EXPECT_FALSE(still.IsStatic());
}

TEST_F(KeyframePlayback, SubtreeFollowsFlags) {
    NodeSet nodes("animated_nodes");
    Object &walker = *nodes.Find("Walker");
    Object &rider = *nodes.Find("Rider");
    rider.SetAnimationFollowsParent(false, false);
    walker.PlayAnimation(0, 133, 1, -1, true, false, 0);
    // This reads the node's own record, because IsAnimationPlaying also answers for the subtree,
    // as the stops further down show.
    EXPECT_FALSE(rider.GetAnimationRecord().playing);
    rider.SetAnimationFollowsParent(true, true);
    walker.PlayAnimation(0, 133, 1, -1, true, false, 0);
    EXPECT_TRUE(rider.GetAnimationRecord().playing);
    walker.SetAnimationSpeed(3);
    EXPECT_FLOAT_EQ(3.0f, rider.GetAnimationSpeed());
    // The parent stops; the subtree still plays until stopped as a subtree.
    walker.StopAnimation(false, false);
    EXPECT_TRUE(walker.IsAnimationPlaying());
    walker.StopAnimation(true, false);
    EXPECT_FALSE(walker.IsAnimationPlaying());
}

TEST_F(KeyframePlayback, TreeUpdateCarriesTheAnimation) {
    NodeSet nodes("animated_nodes");
    nodes.Find("Walker")->PlayAnimation(0, 133, 1, -1, true, false, 0);
    SetGlobalClock(0.05f);
    // Update has to advance the animation before it works out world positions; otherwise the rider
    // would be placed by the walker's earlier matrix.
    nodes.Update();
    // Rider: (0, 0, 10 x 50/1000) under the walker at X = 1.5.
    const D3DXVECTOR3 &rider = *nodes.Find("Rider")->GetPosition();
    EXPECT_NEAR(1.5f, rider.x, 1e-3f);
    EXPECT_NEAR(0.5f, rider.z, 1e-3f);
}

TEST_F(KeyframePlayback, EventsFireOncePerPassing) {
    Object walker(Walker());
    std::vector<float> fired;
    // The event time is in seconds, and the callback receives the playback position of the frame
    // that passed it: 0.06 here, not 0.05.
    walker.AddAnimationEvent(0.05f, [&](int value, Object *node, float position) {
        EXPECT_EQ(7, value);
        EXPECT_EQ(&walker, node);
        fired.push_back(position);
    }, 7);
    walker.AddAnimationEvent(5.0f, [&](int, Object *, float) { ADD_FAILURE() << "outside"; }, 0);
    walker.PlayAnimation(0, 133, 1, -1, false, false, 0);
    FrameAt(walker, 0.03f);
    EXPECT_TRUE(fired.empty());
    FrameAt(walker, 0.06f);
    ASSERT_EQ(1u, fired.size());
    EXPECT_NEAR(0.06f, fired[0], 1e-5f);
    FrameAt(walker, 0.1f);
    EXPECT_EQ(1u, fired.size());
    // The wrap into the next pass passes the event again.
    FrameAt(walker, 0.133f + 0.07f);
    EXPECT_EQ(2u, fired.size());
    walker.ClearAnimationEvents();
    FrameAt(walker, 0.266f + 0.07f);
    EXPECT_EQ(2u, fired.size());
}

TEST_F(KeyframePlayback, AnEventWithoutACallbackIsPassedOver) {
    Object walker(Walker());
    std::vector<float> fired;
    // Calling an empty std::function throws std::bad_function_call, so the player has to skip this
    // event when the frame at 0.03 s passes it.
    walker.AddAnimationEvent(0.02f, std::function<void(int, Object *, float)>(), 1);
    walker.AddAnimationEvent(0.05f, [&](int, Object *, float position) { fired.push_back(position); }, 2);
    walker.PlayAnimation(0, 133, 1, -1, false, false, 0);
    EXPECT_NO_THROW(FrameAt(walker, 0.03f));
    EXPECT_TRUE(fired.empty());
    EXPECT_NO_THROW(FrameAt(walker, 0.06f));
    EXPECT_EQ(1u, fired.size()) << "the events after it still fire";
}

TEST_F(KeyframePlayback, ReversedTwiceRestores) {
    Object walker(Walker());
    walker.SetReversed(true);
    // SetReversed sets a state and does not toggle it: the second call must not turn the frames
    // round again.
    walker.SetReversed(true);
    EXPECT_TRUE(walker.IsReversed());
    EXPECT_EQ(4.0f, walker.GetFrameMatrix(0)._41);
    EXPECT_FLOAT_EQ(0.0f, walker.GetFrameTimeAt(0));
    // Reversing mirrors the times about the last one. New frame 1 is old frame 2, at 0.133 - 0.067
    // = 0.066 s.
    EXPECT_FLOAT_EQ(0.133f - 0.067f, walker.GetFrameTimeAt(1));
    EXPECT_FLOAT_EQ(0.133f, walker.GetFrameTimeAt(3));
    walker.SetReversed(false);
    EXPECT_EQ(0.0f, walker.GetFrameMatrix(0)._41);
    EXPECT_FLOAT_EQ(0.033f, walker.GetFrameTimeAt(1));
}

TEST_F(KeyframePlayback, CopiesShareFramesUntilMadeUnique) {
    NodeSet nodes("animated_nodes");
    Object &walker = *nodes.Find("Walker");
    Object copy(walker, "WalkerCopy");
    Object unique(walker, "WalkerUnique");
    // This comes before the frame is added: from here on `unique` has its own four frames, while
    // `copy` still sees the walker's and counts five.
    unique.MakeAnimationUnique();
    walker.AddFrame(200, ToMatrix(Translation(9, 0, 0)));
    EXPECT_EQ(5u, copy.GetFrameCount());
    EXPECT_EQ(4u, unique.GetFrameCount());
    // The copies are locals declared after `nodes`, so they are destroyed before it. They are
    // taken off the root while both still exist.
    nodes.Root().RemoveChild(&copy);
    nodes.Root().RemoveChild(&unique);
}

TEST_F(KeyframePlayback, FramesChangedUnderThePlayStayInside) {
    Object walker(Walker());
    walker.PlayAnimation(0, 133, 1, -1, false, false, 0);
    walker.AddFrame(150, ToMatrix(Translation(5, 0, 0)));
    walker.AddFrame(160, ToMatrix(Translation(6, 0, 0)));
    FrameAt(walker, 0.12f);
    // Only a finite result is asked for, since the frames were changed after the play had been set
    // up.
    EXPECT_TRUE(std::isfinite(LocalX(walker)));
    walker.ClearFrames();
    // This frame runs with no frames at all and with the clock moved back from 0.12 s; it only has
    // to come through. The single frame added next then supplies the matrix.
    FrameAt(walker, 0.05f);
    walker.AddFrame(0, ToMatrix(Translation(8, 0, 0)));
    FrameAt(walker, 0.09f);
    EXPECT_EQ(8.0f, LocalX(walker));
}

TEST_F(KeyframePlayback, TimeAndProgress) {
    Object walker(Walker());
    EXPECT_EQ(0.0f, walker.GetAnimationTime());
    EXPECT_EQ(0.0f, walker.GetAnimationProgress());
    walker.PlayAnimation(33, 133, 1, -1, false, false, 0);
    // The clock moves but no frame is taken: both getters work from the clock, not from the last
    // update. 33 + 50 is 83 ms, and (83 - 33) / (133 - 33) is a progress of 0.5.
    SetGlobalClock(0.05f);
    EXPECT_NEAR(83.0f, walker.GetAnimationTime(), 0.01f);
    EXPECT_NEAR(0.5f, walker.GetAnimationProgress(), 1e-4f);
}
