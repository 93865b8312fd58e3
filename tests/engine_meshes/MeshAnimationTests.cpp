// The mesh-frame clock: key-interval lookup, loops, the end of a play, and
// the reference counts of shared frames.

#include "Engine/MeshAnimation.h"

#include "foundation/Timer.h"

#include <gtest/gtest.h>

namespace {

// The timer is global, so the time set here stays for later tests; each test that checks times
// sets its own clock before it calls Play.
void SetClock(float seconds) { GetGlobalTimer()->SetTime(seconds); }

// Keys are added in the order given, which the tests keep ascending. A repeated key is allowed.
MeshAnimation WithKeys(std::initializer_list<float> keys) {
    MeshAnimation animation;
    for (float key : keys)
        animation.AddKeyTime(key);
    return animation;
}

struct Frame {
    int32_t index;
    float fraction;
    float time;
};

Frame Read(MeshAnimation &animation) {
    // The -7 marks what GetFrame leaves unwritten: no test expects it as a real index, fraction or
    // time.
    Frame frame{-7, -7, -7};
    animation.GetFrame(&frame.index, &frame.fraction, &frame.time);
    return frame;
}

} // namespace

TEST(MeshAnimation, NewRecordIsStoppedAndEmpty) {
    MeshAnimation animation;
    EXPECT_FALSE(animation.IsPlaying());
    EXPECT_EQ(animation.GetKeyTimeCount(), 0u);
    EXPECT_EQ(animation.GetStart(), 0.0f);
    EXPECT_EQ(animation.GetLength(), 0.0f);
    const Frame frame = Read(animation);
    // The index is written as 0 even while stopped, unlike the other two outputs.
    EXPECT_EQ(frame.index, 0);
    EXPECT_EQ(frame.fraction, -7.0f) << "not written while stopped";
    EXPECT_EQ(frame.time, -7.0f);
}

TEST(MeshAnimation, PlayNeedsTwoKeysAndARange) {
    MeshAnimation one = WithKeys({0});
    one.Play(0, 1, 0, 1, -1, false);
    EXPECT_FALSE(one.IsPlaying());
    MeshAnimation two = WithKeys({0, 1});
    // Start and end are both 1, so the range is empty and Play is refused although there are
    // enough keys.
    two.Play(1, 1, 0, 1, -1, false);
    EXPECT_FALSE(two.IsPlaying());
    two.Play(0, 1, 0, 1, -1, false);
    EXPECT_TRUE(two.IsPlaying());
    two.Stop();
    EXPECT_FALSE(two.IsPlaying());
}

TEST(MeshAnimation, EndlessLoopWrapsIntoTheRange) {
    SetClock(100);
    MeshAnimation animation = WithKeys({0, 1, 2});
    // An offset of 2.5 in a range of length 2 wraps to 0.5, halfway through the interval from 0 to
    // 1. One second later the time is 1.5, halfway through the next interval.
    animation.Play(0, 2, 2.5f, 1, -1, false);
    const Frame frame = Read(animation);
    EXPECT_EQ(frame.index, 0);
    EXPECT_FLOAT_EQ(frame.fraction, 0.5f);
    EXPECT_FLOAT_EQ(frame.time, 0.5f);
    SetClock(101);
    const Frame later = Read(animation);
    EXPECT_EQ(later.index, 1);
    EXPECT_FLOAT_EQ(later.fraction, 0.5f);
    EXPECT_TRUE(animation.IsPlaying());
}

TEST(MeshAnimation, LastLoopEndsAtTheEndOrRewound) {
    SetClock(100);
    MeshAnimation atEnd = WithKeys({0, 1, 2});
    // The same offset with one loop instead of -1 lies past the end, so the time is held at 2.
    // That is reported as the last interval, 1, at fraction 1, not as an interval 2, which would
    // have no end key.
    atEnd.Play(0, 2, 2.5f, 1, 1, false);
    Frame frame = Read(atEnd);
    EXPECT_FALSE(atEnd.IsPlaying());
    EXPECT_EQ(frame.index, 1);
    EXPECT_FLOAT_EQ(frame.fraction, 1);
    EXPECT_FLOAT_EQ(frame.time, 2);

    MeshAnimation rewound = WithKeys({0, 1, 2});
    // With the last argument true, the finished play reports the start of the range instead of its
    // end.
    rewound.Play(0, 2, 2.5f, 1, 1, true);
    frame = Read(rewound);
    EXPECT_FALSE(rewound.IsPlaying());
    EXPECT_EQ(frame.index, 0);
    EXPECT_FLOAT_EQ(frame.fraction, 0);
    EXPECT_FLOAT_EQ(frame.time, 0);
}

TEST(MeshAnimation, UnevenKeysAreFoundByWalkingFromTheGuess) {
    SetClock(200);
    // Keys bunched at the start: the guess lands too high and walks down, or
    // too low and walks up.
    MeshAnimation animation = WithKeys({0, 0.1f, 0.2f, 3, 4});
    struct Case {
        float clock;
        int32_t index;
        float fraction;
    };
    // For 1.6 the interval runs from 0.2 to 3, and 1.4 / 2.8 gives 0.5. The last case lies on a
    // key and is reported as the end of interval 1, not the start of interval 2.
    const Case cases[] = {{0.05f, 0, 0.5f}, {0.15f, 1, 0.5f}, {1.6f, 2, 0.5f}, {3.5f, 3, 0.5f}, {0.2f, 1, 1}};
    for (const Case &c : cases) {
        // The clock field is passed as Play's offset; the timer stands still at 200, so the time
        // read is exactly that offset.
        animation.Play(0, 4, c.clock, 1, -1, false);
        const Frame frame = Read(animation);
        EXPECT_EQ(frame.index, c.index) << c.clock;
        EXPECT_NEAR(frame.fraction, c.fraction, 1e-4f) << c.clock;
    }
    // Keys bunched at the end: the guess lands above the time and walks down.
    MeshAnimation late = WithKeys({0, 0.1f, 3.8f, 3.9f, 4});
    late.Play(0, 4, 2, 1, -1, false);
    const Frame frame = Read(late);
    EXPECT_EQ(frame.index, 1);
    // Time 2 lies 1.9 into the interval from 0.1 to 3.8, which is 3.7 long.
    EXPECT_NEAR(frame.fraction, 1.9f / 3.7f, 1e-4f);
}

TEST(MeshAnimation, TimesOutsideTheKeysFallBackToTheFirstInterval) {
    SetClock(300);
    // The played range, 0 to 10, is wider than the keys, so times without an interval can occur.
    // The time itself is still reported unclamped; only index and fraction fall back.
    MeshAnimation animation = WithKeys({1, 2, 3});
    // Start 0: a time before the first key.
    animation.Play(0, 10, 0.5f, 1, -1, false);
    Frame frame = Read(animation);
    EXPECT_EQ(frame.index, 0);
    EXPECT_EQ(frame.fraction, 0);
    EXPECT_FLOAT_EQ(frame.time, 0.5f);
    // After the last key.
    animation.Play(0, 10, 7, 1, -1, false);
    frame = Read(animation);
    EXPECT_EQ(frame.index, 0);
    EXPECT_EQ(frame.fraction, 0);
    // Exactly the last key.
    animation.Play(0, 10, 3, 1, -1, false);
    frame = Read(animation);
    // The last key still belongs to the interval from 2 to 3, so this is no fallback.
    EXPECT_EQ(frame.index, 1);
    EXPECT_EQ(frame.fraction, 1);
}

TEST(MeshAnimation, EqualKeysGiveADefinedFraction) {
    SetClock(400);
    MeshAnimation animation = WithKeys({0, 1, 1, 2});
    animation.Play(0, 2, 1, 1, -1, false);
    // The walk up from the guess 1 stops at the first interval holding the
    // time, the empty one from 1 to 1, which starts there.
    const Frame frame = Read(animation);
    EXPECT_EQ(frame.index, 1);
    // The interval has length 0, so a plain division would give 0 / 0, a NaN, which would fail
    // this comparison.
    EXPECT_EQ(frame.fraction, 0.0f);
}

TEST(MeshAnimation, SpeedAndStartMoveTheTime) {
    SetClock(500);
    MeshAnimation animation = WithKeys({0, 1, 2, 3, 4});
    animation.Play(1, 4, 0, 2, -1, false);
    SetClock(500.5f);
    Frame frame = Read(animation);
    EXPECT_FLOAT_EQ(frame.time, 2) << "start 1 plus 0.5 s at speed 2";
    // Time 2 lies on a key and is reported here by the interval starting there, while 0.2 in the
    // uneven keys came out as the end of the one before. Callers must accept both forms.
    EXPECT_EQ(frame.index, 2);
    // The time reached so far must survive the change of speed: recomputing it from the start at
    // speed 0 would give 1, not 2.
    animation.SetSpeed(0);
    SetClock(510);
    frame = Read(animation);
    EXPECT_FLOAT_EQ(frame.time, 2) << "speed 0 holds the time";
    EXPECT_FLOAT_EQ(animation.GetStart(), 1);
    EXPECT_FLOAT_EQ(animation.GetLength(), 3);
}

TEST(MeshKeyFrame, CopiesShareTheFramesByReference) {
    // The raw pointer holds no count of its own: the frame's entry makes it 1. It is read only
    // while that entry lives.
    SoftwareMesh *mesh = new SoftwareMesh(std::vector<PositionNormal>(3));
    {
        MeshKeyFrame frame;
        frame.time = 1.5f;
        frame.meshes.emplace_back(mesh);
        EXPECT_EQ(mesh->GetRefCount(), 1);
        {
            // Copying the frame copies its references, not the mesh data, and the end of the inner
            // scope gives the second reference back.
            MeshKeyFrame copy = frame;
            EXPECT_EQ(copy.time, 1.5f);
            EXPECT_EQ(copy.meshes[0].Get(), mesh);
            EXPECT_EQ(mesh->GetRefCount(), 2);
        }
        EXPECT_EQ(mesh->GetRefCount(), 1);
        EXPECT_EQ(frame.meshes[0]->GetRecordCount(), 3u);
    }
}
