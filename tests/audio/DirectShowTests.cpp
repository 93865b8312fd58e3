// Music files played through a DirectShow graph, heard through the sink's monitor.

#include <gtest/gtest.h>

#include <memory>

#include "AudioTestSupport.h"
#include "FakeBassFixture.h"
#include "audio/DirectShowObject.h"
#include "audio/DirectSoundDevice.h"

using namespace AudioTest;

namespace {

// Each test plays a generated WAV, one second of 880 Hz at amplitude 6000, through a real graph
// and checks the object's reported state or a recording of the output. COM is initialised before
// any object exists. The objects are locals of the test body, so they are gone before TearDown
// deletes the folder and uninitialises COM.
class DirectShowTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        m_folder = MakeTempFolder();
        m_file = m_folder + "tone.wav";
        WriteFile(m_file, WaveFile(2, 44100, SinePcm(880, 1.0, 6000)));
    }
    void TearDown() override {
        RemoveFolder(m_folder);
        CoUninitialize();
    }
    // Uses EXPECT because ASSERT needs a void function, so a failed Init or Open still returns the
    // object and the test goes on.
    std::unique_ptr<DirectShowObject> Open() {
        std::unique_ptr<DirectShowObject> object(new DirectShowObject);
        EXPECT_TRUE(object->Init());
        EXPECT_TRUE(object->Open(m_file));
        return object;
    }
    std::string m_folder;
    std::string m_file;
};

TEST_F(DirectShowTest, InitBuildsTheGraphOnce) {
    DirectShowObject object;
    // Before Init there is no graph, so Open and Play must fail even for a good file.
    EXPECT_FALSE(object.Open(m_file));
    EXPECT_FALSE(object.Play(false));
    ASSERT_TRUE(object.Init());
    EXPECT_EQ(DirectShowObject::STATE_STOPPED, object.GetState());
    EXPECT_TRUE(object.Init());
    EXPECT_TRUE(object.Open(m_file));
    EXPECT_NEAR(1.0f, object.GetDuration(), 0.01f);
}

TEST_F(DirectShowTest, AFileItCannotRenderIsRefused) {
    CLogWatch log;
    DirectShowObject object;
    // Asserted because Open also fails without Init, and the refusal below has to come from
    // rendering.
    ASSERT_TRUE(object.Init());
    EXPECT_FALSE(object.Open(FixturePath("not-ogg.txt")));
    EXPECT_TRUE(log.Contains("m_pGraphBuilder->RenderFile FAILED: "));
}

TEST_F(DirectShowTest, ATrackPlayedOnceIsHeardAndThenStops) {
    auto object = Open();
    CSoundRecorder recorder;
    // Recording starts before Play so that the onset is captured.
    ASSERT_TRUE(recorder.Start(3.0f));
    ASSERT_TRUE(object->Play(false));
    EXPECT_TRUE(object->IsPlaying());
    ASSERT_TRUE(WaitFor([&] { return !object->IsPlaying(); }, 2500));
    EXPECT_EQ(DirectShowObject::STATE_STOPPED, object->GetState());
    EXPECT_NEAR(0.0f, object->GetPosition(), 0.01f);
    // Lets sound still on its way reach the recorder, so that an unwanted repeat would be caught
    // too.
    Sleep(300);
    Samples heard = recorder.Stop();
    double onset = FindTone(heard, 880, 2000);
    ASSERT_GE(onset, 0.0);
    EXPECT_NEAR(6000, ToneLevel(heard, 880, onset + 0.2, onset + 0.8), 900);
    // Once: no longer than the track, and not heard again after its end.
    const double end = ToneEnd(heard, 880, onset, 2000);
    EXPECT_LT(HeardFor(heard, 880, onset, 2000), 1.05);
    // A negative result means no tone was found; the threshold is halved to 1000 so that even a
    // faint repeat counts.
    EXPECT_LT(FindTone(heard, 880, 1000, end + 0.05), 0.0);
}

TEST_F(DirectShowTest, ALoopedTrackStartsAgainAtTheEnd) {
    auto object = Open();
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(3.0f));
    ASSERT_TRUE(object->Play(true));
    Sleep(2500);
    EXPECT_TRUE(object->IsPlaying());
    EXPECT_EQ(DirectShowObject::STATE_RUNNING, object->GetState());
    Samples heard = recorder.Stop();
    double onset = FindTone(heard, 880, 2000);
    ASSERT_GE(onset, 0.0);
    // The track lasts one second, so 1.3 to 1.8 seconds after the onset lies in the second pass,
    // which a single play never reaches.
    EXPECT_GT(ToneLevel(heard, 880, onset + 1.3, onset + 1.8), 4000);
}

TEST_F(DirectShowTest, ACompressedFileIsDecodedByTheSystemsFilters) {
    DirectShowObject object;
    ASSERT_TRUE(object.Init());
    ASSERT_TRUE(object.Open(FixturePath("tone440.ogg")));
    EXPECT_NEAR(1.0f, object.GetDuration(), 0.05f);
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(3.0f));
    ASSERT_TRUE(object.Play(false));
    ASSERT_TRUE(WaitFor([&] { return !object.IsPlaying(); }, 2500));
    Sleep(500);
    Samples heard = recorder.Stop();
    double onset = FindTone(heard, 440, 4096);
    ASSERT_GE(onset, 0.0);
    // The graph reports its end while the sound server still holds the last
    // tenth of a second, and up to half a second when the machine is busy,
    // which the stop that follows cuts off.
    double length = HeardFor(heard, 440, onset, 4096);
    // One second, less the half second that may be cut off, less 0.05 of tolerance.
    EXPECT_GT(length, 0.45);
    EXPECT_LT(length, 1.05);
}

TEST_F(DirectShowTest, StopTwiceIsHarmless) {
    auto object = Open();
    ASSERT_TRUE(object->Play(false));
    Sleep(100);
    EXPECT_TRUE(object->Stop());
    EXPECT_TRUE(object->Stop());
    EXPECT_FALSE(object->IsPlaying());
}

TEST_F(DirectShowTest, AVolumeSetWhileMutedIsTheOneUnmuteSets) {
    auto object = Open();
    ASSERT_TRUE(object->SetVolume(80));
    EXPECT_EQ(80, object->GetVolume());
    object->ToggleMute();
    EXPECT_EQ(0, object->GetVolume());
    // Accepted while muted, yet the volume still reads 0; the 50 shows only after unmuting, in
    // place of the earlier 80.
    EXPECT_TRUE(object->SetVolume(50));
    EXPECT_EQ(0, object->GetVolume());
    object->ToggleMute();
    EXPECT_EQ(50, object->GetVolume());
}

TEST_F(DirectShowTest, PositionCanBeSetAndRead) {
    auto object = Open();
    EXPECT_TRUE(object->SetPosition(0.5f));
    EXPECT_NEAR(0.5f, object->GetPosition(), 0.01f);
}

TEST_F(DirectShowTest, DestroyingAPlayingTrackIsPrompt) {
    auto object = Open();
    // Looped, so the track cannot end by itself before it is destroyed.
    ASSERT_TRUE(object->Play(true));
    Sleep(300);
    DWORD start = GetTickCount();
    object.reset();
    // About 0.7 seconds of the pass remain, so a destructor that waited for its end would exceed
    // the limit.
    EXPECT_LT(GetTickCount() - start, 500u);
}

class DirectShowAfterBass : public FakeBassTest {};

TEST_F(DirectShowAfterBass, AFileBassCannotOpenIsPlayedByDirectShow) {
    CoInitialize(nullptr);
    std::string file = m_folder + "song.wav";
    WriteFile(file, WaveFile(2, 44100, SinePcm(880, 0.5, 6000)));
    CLogWatch log;
    // The fake refuses the file with error 41, but the file is a real WAV, so DirectShow can
    // render it.
    CMusicPlayer &player = MakePlayer("complete", "reject=song;error=41");
    ASSERT_TRUE(player.AddTrack(0, MUSIC_TRACK_DIRECTSHOW, 0, 100, file));
    EXPECT_TRUE(log.Contains("BASS_StreamCreateFile FAILED with error: 41!\n"));
    ASSERT_NE(nullptr, player.GetTrack(0));
    EXPECT_NE(nullptr, player.GetTrack(0)->GetDirectShowObject());
    EXPECT_EQ(0u, player.GetTrack(0)->GetBassStream());
    // The player owns the DirectShow track, so it must go before COM does; the base TearDown would
    // reset it too late.
    m_player.reset();
    CoUninitialize();
}

} // namespace
