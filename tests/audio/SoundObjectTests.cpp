// Whole sounds in static DirectSound buffers, and the program-wide list of them.

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <memory>

#include "AudioTestSupport.h"
#include "audio/DirectSoundDevice.h"
#include "audio/SoundObject.h"

using namespace AudioTest;

namespace {

// Runs SoundObject against a real DirectSound device: sounds are loaded from a resource or file
// into a static buffer, then played, repeated, muted and set in volume. An object enters the
// program-wide list when it is constructed and leaves it when destroyed, so the mute of all sounds
// reaches the objects a test holds as locals. Create comes before playing, as PlayBuffer fails
// without a buffer. SetUp skips the test when no device can be had.
class SoundObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EnsureDirectSound())
            GTEST_SKIP() << "no sound device";
    }
};

TEST_F(SoundObjectTest, AWaveResourceBecomesANamedBufferInTheList) {
    // Counts are taken relative to what is already listed. A new object goes to the end: with n
    // sounds before it, it sits at index n, and once the inner block destroys it, index n gives
    // nullptr.
    size_t before = GetSoundObjectCount();
    {
        SoundObject sound;
        EXPECT_EQ(before + 1, GetSoundObjectCount());
        EXPECT_EQ(&sound, GetSoundObject(before));
        ASSERT_EQ(0, sound.Create(201, "", SoundObject::READER_WAVE));
        EXPECT_EQ("Sound id 201", sound.GetName());
        EXPECT_NEAR(0.25f, sound.GetDuration(), 0.001f);
        // 11024 bytes are 5512 mono samples of 2 bytes, and 5512 / 22050 Hz is the quarter second
        // expected above.
        EXPECT_EQ(11024u, sound.GetCaps().dwBufferBytes);
    }
    EXPECT_EQ(before, GetSoundObjectCount());
    EXPECT_EQ(nullptr, GetSoundObject(before));
}

TEST_F(SoundObjectTest, AnOggFileIsDecodedWhole) {
    SoundObject sound;
    std::string file = FixturePath("tone440.ogg");
    ASSERT_EQ(0, sound.Create(0, file, SoundObject::READER_OGG));
    EXPECT_EQ(file, sound.GetName());
    EXPECT_NEAR(1.0f, sound.GetDuration(), 0.001f);
    // Every byte of the buffer holds the decoded tone.
    void *data = nullptr;
    DWORD size = 0;
    // DSBLOCK_ENTIREBUFFER makes Lock ignore the zero byte count and hand out the whole buffer as
    // one region, so no second pointer and size are needed. The samples are copied before Unlock,
    // after which data must not be used.
    ASSERT_TRUE(SUCCEEDED(sound.GetBuffer()->Lock(0, 0, &data, &size, nullptr, nullptr, DSBLOCK_ENTIREBUFFER)));
    Samples samples(size / 2);
    std::memcpy(samples.data(), data, size);
    sound.GetBuffer()->Unlock(data, size, nullptr, 0);
    EXPECT_NEAR(8192, ToneAmplitude(samples, 440, 0.1, 0.9), 400);
}

TEST_F(SoundObjectTest, AnUnknownReaderKindIsRefused) {
    SoundObject sound;
    EXPECT_EQ(E_FAIL, sound.Create(201, "", 5));
    EXPECT_EQ(nullptr, sound.GetBuffer());
    EXPECT_EQ(E_FAIL, sound.PlayBuffer(false));
}

TEST_F(SoundObjectTest, WithoutADeviceNothingIsCreated) {
    IDirectSound8 *device = g_pDS;
    // g_pDS is shared by the tests and put back on the last line. Only EXPECT checks stand
    // between, because an ASSERT would return early and leave later tests without a device.
    g_pDS = nullptr;
    CLogWatch log;
    SoundObject sound;
    EXPECT_EQ(E_FAIL, sound.Create(201, "", SoundObject::READER_WAVE));
    EXPECT_TRUE(log.Contains("  SoundObject error: No DirectSound interface\n"));
    EXPECT_EQ(E_FAIL, sound.CreateStaticBuffer(201, "", SoundObject::READER_WAVE));
    EXPECT_TRUE(log.Contains("  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n"));
    g_pDS = device;
}

TEST_F(SoundObjectTest, PlaysStopsAndRewinds) {
    SoundObject sound;
    ASSERT_EQ(0, sound.Create(200, "", SoundObject::READER_OGG));
    ASSERT_EQ(0, sound.PlayBuffer(false));
    EXPECT_TRUE(sound.IsPlaying());
    Sleep(100);
    ASSERT_EQ(0, sound.Stop());
    EXPECT_FALSE(sound.IsPlaying());
    // Starts at 1, so the 0 below has to come from the buffer's play cursor.
    DWORD position = 1;
    sound.GetBuffer()->GetCurrentPosition(&position, nullptr);
    EXPECT_EQ(0u, position);
}

TEST_F(SoundObjectTest, PlayRepeatedPlaysTheSoundThatManyTimes) {
    // Resource 201 is a quarter of a second of a 1 kHz tone. What is heard is
    // measured, not how long the polling took: a slow machine only widens the
    // gaps between the plays.
    SoundObject sound;
    ASSERT_EQ(0, sound.Create(201, "", SoundObject::READER_WAVE));
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(6.0f));
    ASSERT_EQ(0, sound.PlayRepeated(3));
    // IsPlaying has to stay true between two plays, or this wait would end after the first one.
    ASSERT_TRUE(WaitFor([&] {
        UpdateAllSounds();
        return !sound.IsPlaying();
    }, 4000));
    Sleep(300);
    Samples heard = recorder.Stop();

    // The tone heard in all its pieces, without the silences between the
    // plays and inside them (a busy sound server's dropouts): two plays
    // would be half a second, four a whole one.
    double toneSeconds = 0;
    double loss = 0;
    // Each pass measures one stretch of tone and goes on 0.02 past its end, so none is counted
    // twice. A negative position means no more tone.
    for (double at = FindTone(heard, 1000, 4000); at >= 0; at = FindTone(heard, 1000, 4000, at)) {
        const double end = ToneEnd(heard, 1000, at, 4000);
        toneSeconds += HeardFor(heard, 1000, at, 4000);
        loss += DropoutLoss(heard, at, end);
        at = end + 0.02;
    }
    EXPECT_LT(toneSeconds, 0.85);
    // Three plays make 0.75 s, with 0.1 s of tolerance either way. Dropouts relax only the lower
    // bound: a loss of 0.05 s accepts anything above 0.60 s.
    EXPECT_GT(toneSeconds, 0.65 - loss);
}

// The level read back is low + percent * (high - low) / 100, so 10 % in 50-100 is heard as 50 + 10
// * 50 / 100 = 55.
struct SoundVolumeCase {
    int low;
    int high;
    int percent;
    int heard;
};

void PrintTo(const SoundVolumeCase &c, std::ostream *os) {
    *os << c.percent << "% in " << c.low << "-" << c.high;
}

class SoundObjectVolume : public SoundObjectTest,
                          public ::testing::WithParamInterface<SoundVolumeCase> {};

TEST_P(SoundObjectVolume, MapsIntoTheRangeAndSurvivesMute) {
    SoundObject sound;
    ASSERT_EQ(0, sound.Create(201, "", SoundObject::READER_WAVE));
    sound.SetVolumeRange(GetParam().low, GetParam().high);
    ASSERT_EQ(0, sound.SetVolume(GetParam().percent));
    EXPECT_EQ(GetParam().heard, sound.GetVolume());
    sound.ToggleMute();
    EXPECT_TRUE(sound.IsMuted());
    EXPECT_EQ(0, sound.GetVolume());
    // While muted a volume is only kept.
    EXPECT_EQ(E_FAIL, sound.SetVolume(GetParam().percent));
    EXPECT_EQ(0, sound.GetVolume());
    sound.ToggleMute();
    EXPECT_EQ(GetParam().heard, sound.GetVolume());
}

INSTANTIATE_TEST_SUITE_P(Table, SoundObjectVolume,
                         ::testing::Values(SoundVolumeCase{ 0, 100, 30, 30 },
                                           SoundVolumeCase{ 20, 80, 50, 50 },
                                           SoundVolumeCase{ 20, 80, 100, 80 },
                                           SoundVolumeCase{ 50, 100, 10, 55 }));

TEST_F(SoundObjectTest, MuteOfAllSoundsActsOnEveryListedSound) {
    SoundObject first, second;
    ASSERT_EQ(0, first.Create(201, "", SoundObject::READER_WAVE));
    ASSERT_EQ(0, second.Create(200, "", SoundObject::READER_OGG));
    ToggleMuteAllSounds();
    EXPECT_TRUE(first.IsMuted());
    EXPECT_TRUE(second.IsMuted());
    // The second toggle undoes the first. No volume was ever set on the second sound, so 100 is
    // the level a newly created one has.
    ToggleMuteAllSounds();
    EXPECT_FALSE(first.IsMuted());
    EXPECT_EQ(100, second.GetVolume());
}

TEST_F(SoundObjectTest, ThreeDOperationsNeedAThreeDBuffer) {
    SoundObject sound;
    ASSERT_EQ(0, sound.Create(201, "", SoundObject::READER_WAVE));
    D3DVECTOR position = { 1, 2, 3 }, velocity = { 0, 0, 0 };
    // This Create gives a buffer without 3D control, so the positional calls fail. The unchanged y
    // shows that a refused call leaves the caller's vector alone.
    EXPECT_EQ(E_FAIL, sound.SetObjectProperties(position, velocity, 1, 10));
    EXPECT_EQ(2.0f, position.y);
    EXPECT_EQ(E_FAIL, sound.SetPosition(position));
    EXPECT_EQ(E_FAIL, sound.GetPosition(position));
    EXPECT_EQ(E_FAIL, sound.SetConeAngles(90, 180));
    EXPECT_EQ(E_FAIL, sound.SetDistances(1, 10));
}

} // namespace
