// Keyframe animation: the frame-index table built from the file's times, and
// playback against matrices worked by hand, with loops, clamps, blends,
// reversal and events.

#include "Engine/KeyframeTrack.h"
#include "SceneTestSupport.h"

#include <cmath>
#include <vector>

using namespace SceneFixtures;

namespace {

// A record of frames at `times`, each a translation along X by its index.
ScenePack::ObjectProperties FramesAt(const std::vector<int32_t> &times, int32_t end) {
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

float LocalX(const Object &node) { return node.GetLocalMatrix()->_41; }

// Moves the global clock to `seconds` and lets the node take one frame.
void FrameAt(Object &node, float seconds) {
    SetGlobalClock(seconds);
    node.UpdateAnimation();
}

class KeyframePlayback : public ::testing::Test {
protected:
    void SetUp() override { SetGlobalClock(0); }
};

} // namespace

// ---------------------------------------------------------------------------
// The table

TEST(KeyframeTable, ThirtyThreeMillisecondSteps) {
    const KeyframeTrack track = BuildKeyframeTrack(Walker());
    EXPECT_TRUE(track.problem.empty());
    EXPECT_FLOAT_EQ(33.333332f, track.tickLength);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 2, 3}), track.frameIndexTable);
    ASSERT_EQ(4u, track.times.size());
    EXPECT_FLOAT_EQ(0.0f, track.times[0]);
    EXPECT_FLOAT_EQ(0.033f, track.times[1]);
    EXPECT_FLOAT_EQ(0.067f, track.times[2]);
    EXPECT_FLOAT_EQ(0.133f, track.times[3]);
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
        EXPECT_EQ(c.table, track.frameIndexTable);
        EXPECT_EQ(c.times.size(), track.matrices.size());
    }
}

TEST(KeyframeTable, FrameTimesSitOnTheirTicks) {
    const KeyframeTrack track = BuildKeyframeTrack(FramesAt({0, 100, 250}, 300));
    // Frame 2 sits at tick 3 of 100 ms, whatever its own time said.
    EXPECT_FLOAT_EQ(0.1f, track.times[1]);
    EXPECT_FLOAT_EQ(0.3f, track.times[2]);
}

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
        EXPECT_EQ(std::vector<int32_t>{0}, track.frameIndexTable);
        EXPECT_EQ(0.0f, track.matrices[0][12]);
    }
    // The node keeps its first frame and says why once.
    LogWatch log;
    Object node(FramesAt({0, 100, 50}, 100));
    EXPECT_FALSE(node.HasAnimation());
    EXPECT_EQ(1, log.Count("Object \"Animated\": matrix frame times do not increase"));
}

TEST(KeyframeTable, LongestTableIsBounded) {
    // Just inside the bound: 2^20 - 1 steps of 1 ms.
    KeyframeTrack track =
        BuildKeyframeTrack(FramesAt({0, 1, int32_t(KeyframeTrack::kMaxTicks) - 1}, 100));
    EXPECT_TRUE(track.problem.empty());
    EXPECT_EQ(KeyframeTrack::kMaxTicks, track.frameIndexTable.size());
    track = BuildKeyframeTrack(FramesAt({0, 1, int32_t(KeyframeTrack::kMaxTicks)}, 100));
    EXPECT_FALSE(track.problem.empty());
}

TEST(KeyframeTable, MatricesOfOtherLengthsStayInside) {
    ScenePack::ObjectProperties record;
    record.set_name("Short");
    ScenePack::MatrixFrame *frame = record.add_matrixframe();
    frame->set_time(0);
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

    ScenePack::ObjectProperties empty;
    empty.set_name("NoFrames");
    Object node(empty);
    EXPECT_EQ(0u, node.GetFrameCount());
    EXPECT_TRUE(MatricesNear(Identity(), *node.GetLocalMatrix()));
    EXPECT_EQ(0.0f, node.GetFirstFrame()->time);
    EXPECT_TRUE(MatricesNear(Identity(), node.GetFirstFrame()->matrix));
}

TEST(KeyframeTable, LookUpStaysInsideTheTable) {
    const std::vector<int32_t> table = {0, 1, 2, 2, 3};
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
    EXPECT_EQ(0u, LookUpFrame({}, 33.0f, 4, 0.1f));
    EXPECT_EQ(0u, LookUpFrame({-7}, 33.0f, 4, 0.0f));
}

// ---------------------------------------------------------------------------
// Playback

TEST_F(KeyframePlayback, BetweenAndAtFrames) {
    Object walker(Walker());
    walker.PlayAnimation(0, 133, 1, -1, false, false, 0);
    // At 33 ms the table still holds frame 0; the blend weight is then 1.
    const struct {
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
    EXPECT_NEAR(2 + 2 * 43.0f / 66.0f, LocalX(walker), 1e-3f);
    FrameAt(walker, 0.040f);   // position 0.140: past the animation's end
    EXPECT_NEAR(4.0f, LocalX(walker), 1e-6f);
    EXPECT_NEAR(100.0f + 40.0f, walker.GetAnimationTime(), 0.01f);

    // A wrapped range longer than the whole animation has nothing to play.
    Object other(Walker());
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
    FrameAt(walker, 0.1f);
    EXPECT_NEAR(1.5f, LocalX(walker), 1e-4f);
    walker.StopAnimation(false, true);
    EXPECT_EQ(0.0f, LocalX(walker));
}

TEST_F(KeyframePlayback, SingleFrameNodeDoesNotPlay) {
    ScenePack::ObjectProperties record;
    SetObject(&record, "Still", "", Translation(3, 0, 0));
    Object still(record);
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
    nodes.Update();
    // Rider: (0, 0, 10 x 50/1000) under the walker at X = 1.5.
    const D3DXVECTOR3 &rider = *nodes.Find("Rider")->GetPosition();
    EXPECT_NEAR(1.5f, rider.x, 1e-3f);
    EXPECT_NEAR(0.5f, rider.z, 1e-3f);
}

TEST_F(KeyframePlayback, EventsFireOncePerPassing) {
    Object walker(Walker());
    std::vector<float> fired;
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
    walker.SetReversed(true);
    EXPECT_TRUE(walker.IsReversed());
    EXPECT_EQ(4.0f, walker.GetFrameMatrix(0)._41);
    EXPECT_FLOAT_EQ(0.0f, walker.GetFrameTimeAt(0));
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
    unique.MakeAnimationUnique();
    walker.AddFrame(200, ToMatrix(Translation(9, 0, 0)));
    EXPECT_EQ(5u, copy.GetFrameCount());
    EXPECT_EQ(4u, unique.GetFrameCount());
    nodes.Root().RemoveChild(&copy);
    nodes.Root().RemoveChild(&unique);
}

TEST_F(KeyframePlayback, FramesChangedUnderThePlayStayInside) {
    Object walker(Walker());
    walker.PlayAnimation(0, 133, 1, -1, false, false, 0);
    walker.AddFrame(150, ToMatrix(Translation(5, 0, 0)));
    walker.AddFrame(160, ToMatrix(Translation(6, 0, 0)));
    FrameAt(walker, 0.12f);
    EXPECT_TRUE(std::isfinite(LocalX(walker)));
    walker.ClearFrames();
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
    SetGlobalClock(0.05f);
    EXPECT_NEAR(83.0f, walker.GetAnimationTime(), 0.01f);
    EXPECT_NEAR(0.5f, walker.GetAnimationProgress(), 1e-4f);
}
