// The music player without BASS: Ogg tracks through DirectSound, driven frame
// by frame as the player drives them, and heard through the sink's monitor.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/DirectSoundDevice.h"
#include "audio/MusicPlayer.h"

using namespace AudioTest;

namespace {

class MusicPlayerSound : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EnsureDirectSound())
            GTEST_SKIP() << "no sound device";
        m_folder = MakeTempFolder();
        // No bass.dll in this folder: every track goes to the other back-ends.
        m_player.reset(new CMusicPlayer(m_folder));
        ASSERT_FALSE(m_player->IsBassInUse());
    }
    void TearDown() override {
        m_player.reset();
        if (!m_folder.empty())
            RemoveFolder(m_folder);
    }
    // Updates once per 40 ms frame for `seconds`.
    void RunFrames(double seconds) {
        DWORD start = GetTickCount();
        while (GetTickCount() - start < DWORD(seconds * 1000)) {
            m_player->Update();
            Sleep(40);
        }
    }
    std::string m_folder;
    std::unique_ptr<CMusicPlayer> m_player;
};

TEST_F(MusicPlayerSound, TheBuiltInTrackLoopsAtThePlayersVolume) {
    // The test program's own resource: half a second of 440 Hz whose last
    // tenth is a marker of 880 Hz.
    ASSERT_TRUE(m_player->AddTrack(203, MUSIC_TRACK_OGG_STREAM, 0, 100, "music01.ogg"));
    ASSERT_NE(nullptr, m_player->GetTrack(0)->GetOggStream());
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(3.0f));
    m_player->SetVolume(0);
    m_player->SetPlayMode(true, false);
    m_player->SetVolume(100);
    RunFrames(2.6);
    Samples heard = recorder.Stop();
    EXPECT_TRUE(m_player->GetTrack(0)->IsPlaying());
    double onset = FindTone(heard, 440, 4096);
    ASSERT_GE(onset, 0.0);
    EXPECT_NEAR(8192, ToneLevel(heard, 440, onset + 0.05, onset + 0.35), 800);
    // Past its loop points without a pause: a dropout of a busy sound server
    // may fall on one now and then, a gap between the turns would be at each.
    std::vector<double> gaps = LoopPointGaps(heard, 440, 880, 4096, onset, onset + 2.2);
    EXPECT_GE(gaps.size(), 3u);
    EXPECT_LT(Median(gaps), 0.05);
}

TEST_F(MusicPlayerSound, APlaylistOfTwoFilesPlaysTheFirstTheSecondAndTheFirstAgain) {
    CLogWatch log;
    ASSERT_TRUE(m_player->AddTrack(0, MUSIC_TRACK_OGG_STREAM, 0, 100, FixturePath("tone-a.ogg")));
    // A missing file is left out of the list.
    EXPECT_FALSE(m_player->AddTrack(0, MUSIC_TRACK_OGG_STREAM, 0, 100, FixturePath("missing.ogg")));
    EXPECT_TRUE(log.Contains("  CCOggSoundRead::Open error: fopen call failed\n"));
    ASSERT_TRUE(m_player->AddTrack(0, MUSIC_TRACK_OGG_STREAM, 0, 100, FixturePath("tone-b.ogg")));
    ASSERT_EQ(2u, m_player->GetTrackCount());

    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(9.0f));
    m_player->SetVolume(100);
    m_player->SetPlayMode(false, false);
    RunFrames(8.5);
    Samples heard = recorder.Stop();

    double first = FindTone(heard, 440, 2000);
    ASSERT_GE(first, 0.0);
    double second = FindTone(heard, 1320, 2000, first);
    ASSERT_GT(second, first + 0.4);
    double third = FindTone(heard, 440, 2000, second);
    ASSERT_GT(third, second + 0.4);
    // Each track is played whole, and the second is not heard during the first.
    EXPECT_LT(FindTone(heard, 1320, 2000), second + 0.01);
    EXPECT_GT(ToneLevel(heard, 440, first + 0.05, first + 0.35), 6000);
    EXPECT_GT(ToneLevel(heard, 1320, second + 0.05, second + 0.35), 6000);
}

TEST_F(MusicPlayerSound, MuteOfEveryTrackSilencesTheMusicAndUnmuteBringsItBack) {
    ASSERT_TRUE(m_player->AddTrack(200, MUSIC_TRACK_OGG_STREAM, 0, 100, "music01.ogg"));
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(4.0f));
    m_player->SetPlayMode(true, false);
    m_player->SetVolume(100);
    RunFrames(1.0);
    m_player->ToggleMuteAll();
    RunFrames(1.5);
    m_player->ToggleMuteAll();
    RunFrames(1.0);
    Samples heard = recorder.Stop();
    double onset = FindTone(heard, 440, 2000);
    ASSERT_GE(onset, 0.0);
    // Silence longer than any dropout of the sound server: the mute.
    double silentFrom = FindSilence(heard, onset, 0.4, 30);
    ASSERT_GT(silentFrom, onset + 0.7);
    EXPECT_LT(Rms(heard, silentFrom, silentFrom + 0.9), 30);
    double back = FindTone(heard, 440, 2000, silentFrom);
    ASSERT_GT(back, silentFrom + 0.9);
    EXPECT_NEAR(8192, ToneLevel(heard, 440, back + 0.1, back + 0.5), 800);
}

} // namespace
