// DirectSound set-up and the streaming ring, on Wine's real DirectSound; what
// is played is recorded from the sink's monitor and measured.

#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "audio/DirectSoundDevice.h"
#include "audio/DirectSoundStream.h"
#include "foundation/Log.h"

using namespace AudioTest;

namespace {

class DirectSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EnsureDirectSound())
            GTEST_SKIP() << "no sound device";
    }
};

TEST_F(DirectSoundTest, SetUpDescribesTheDeviceAndMakesItsObjects) {
    // The set-up ran once for the process: the log of that run is in GlobalLog.
    std::string log = GlobalLog.GetText();
    EXPECT_NE(std::string::npos, log.find(" Sound device: "));
    EXPECT_NE(std::string::npos, log.find(" Device module: "));
    EXPECT_NE(std::string::npos, log.find(" Sound device parameters:\n"));
    EXPECT_NE(std::string::npos, log.find("  supports sample rates from "));
    EXPECT_NE(std::string::npos, log.find("  maximum number of static 3-D buffers "));
    std::string speakers = GetSoundDeviceSpeakerConfig();
    EXPECT_NE(std::string::npos, log.find(speakers.substr(0, speakers.find('\n'))));
    EXPECT_EQ(std::string::npos, log.find("InitDirectSound error"));

    ASSERT_NE(nullptr, g_pDS);
    ASSERT_NE(nullptr, g_pDSBPrimary);
    ASSERT_NE(nullptr, g_pDSListener);
    EXPECT_EQ(g_pDS, GetDirectSound());
    WAVEFORMATEX format = {};
    ASSERT_TRUE(SUCCEEDED(g_pDSBPrimary->GetFormat(&format, sizeof(format), nullptr)));
    EXPECT_EQ(44100u, format.nSamplesPerSec);
    EXPECT_EQ(2, format.nChannels);
    EXPECT_EQ(16, format.wBitsPerSample);
}

TEST_F(DirectSoundTest, MasterMuteSilencesThePrimaryBufferAndComesBack) {
    LONG before = 0;
    g_pDSBPrimary->GetVolume(&before);
    ToggleMasterMute();
    LONG muted = 0;
    g_pDSBPrimary->GetVolume(&muted);
    EXPECT_TRUE(IsMasterMuted());
    EXPECT_EQ(DSBVOLUME_MIN, muted);
    ToggleMasterMute();
    LONG after = 0;
    g_pDSBPrimary->GetVolume(&after);
    EXPECT_FALSE(IsMasterMuted());
    EXPECT_EQ(before, after);
}

TEST_F(DirectSoundTest, ListenerParametersTakeTheCallersUpAxis) {
    D3DVECTOR position = { 1, 2, 3 }, velocity = { 4, 5, 6 }, front = { 0, 1, 0 }, top = { 0, 0, 1 };
    ASSERT_TRUE(SUCCEEDED(SetListenerParameters(position, velocity, front, top, 1.0f)));
    // The caller's vectors change too.
    EXPECT_EQ(3.0f, position.y);
    EXPECT_EQ(2.0f, position.z);
    DS3DLISTENER read = {};
    read.dwSize = sizeof(read);
    ASSERT_TRUE(SUCCEEDED(g_pDSListener->GetAllParameters(&read)));
    EXPECT_EQ(1.0f, read.vPosition.x);
    EXPECT_EQ(3.0f, read.vPosition.y);
    EXPECT_EQ(2.0f, read.vPosition.z);
    EXPECT_EQ(6.0f, read.vVelocity.y);
    EXPECT_TRUE(SUCCEEDED(SetDistanceFactor(2.0f)));
    EXPECT_FLOAT_EQ(2.0f, GetDistanceFactor());
}

class StreamTest : public DirectSoundTest {
protected:
    void SetUp() override {
        DirectSoundTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(m_stream.Create(g_pDS, GetMusicWaveFormat()));
    }
    DirectSoundStream m_stream;
};

TEST(DirectSoundStream, CreateWithoutADeviceFails) {
    DirectSoundStream stream;
    EXPECT_FALSE(stream.Create(nullptr, GetMusicWaveFormat()));
    EXPECT_FALSE(stream.HasBuffer());
    EXPECT_FALSE(stream.Play());
    EXPECT_EQ(0u, stream.GetAvailableSize());
    EXPECT_FALSE(stream.AddSoundData("x", 1));
}

TEST_F(StreamTest, TheRingHoldsThreeSecondsAndStartsEmpty) {
    EXPECT_EQ(529200u, m_stream.GetBufferSize());
    // One block stays free, so that a full ring is never taken for an empty one.
    EXPECT_EQ(529196u, m_stream.GetAvailableSize());
    WAVEFORMATEX format = m_stream.GetFormat();
    EXPECT_EQ(44100u, format.nSamplesPerSec);
    EXPECT_EQ(4, format.nBlockAlign);
}

TEST_F(StreamTest, WritesUpToTheFreeSpaceAndNotOneByteMore) {
    std::string block(100000, '\x01');
    ASSERT_TRUE(m_stream.AddSoundData(block.data(), DWORD(block.size())));
    DWORD available = m_stream.GetAvailableSize();
    EXPECT_EQ(529196u - 100000u, available);

    CLogWatch log;
    std::string rest(available + 1, '\x02');
    EXPECT_FALSE(m_stream.AddSoundData(rest.data(), available + 1));
    EXPECT_TRUE(log.Contains("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n"));
    EXPECT_TRUE(m_stream.AddSoundData(rest.data(), available));

    // Full: nothing more fits, and the unplayed data is not offered for overwriting.
    EXPECT_EQ(0u, m_stream.GetAvailableSize());
    EXPECT_FALSE(m_stream.AddSoundData(rest.data(), 4));
}

TEST_F(StreamTest, SilenceThatDoesNotFitIsReportedAsNotAdded) {
    std::string block(529196 - 10000, '\x01');
    ASSERT_TRUE(m_stream.AddSoundData(block.data(), DWORD(block.size())));
    CLogWatch log;
    EXPECT_FALSE(m_stream.AddSilence(0.1f));
    EXPECT_TRUE(log.Contains("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n"));
    EXPECT_EQ(10000u, m_stream.GetAvailableSize());
    EXPECT_TRUE(m_stream.AddSilence(0.05f));
    EXPECT_EQ(10000u - 8820u, m_stream.GetAvailableSize());
}

TEST_F(StreamTest, StopOfAStreamThatDoesNotPlayChangesNothing) {
    std::string block(40000, '\0');
    ASSERT_TRUE(m_stream.AddSoundData(block.data(), DWORD(block.size())));
    EXPECT_FALSE(m_stream.Stop());
    EXPECT_EQ(529196u - 40000u, m_stream.GetAvailableSize());
}

TEST_F(StreamTest, AShortSilenceEndsThePlayWithinThePollingTime) {
    ASSERT_TRUE(m_stream.AddSilence(0.1f));
    EXPECT_EQ(529196u - 17640u, m_stream.GetAvailableSize());
    DWORD start = GetTickCount();
    ASSERT_TRUE(m_stream.Play());
    EXPECT_TRUE(m_stream.IsPlaying());
    EXPECT_FALSE(m_stream.HasEnded());
    ASSERT_TRUE(WaitFor([&] { return m_stream.HasEnded(); }, 2000));
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 90u);
    // The silence and a poll or two, with room for a busy machine's late
    // wake-ups; a stream that waited for its whole ring (three seconds) fails.
    EXPECT_LE(elapsed, 1000u);
    EXPECT_FALSE(m_stream.IsPlaying());
    // Stopped by running dry: the ring is rewound and empty again.
    EXPECT_EQ(529196u, m_stream.GetAvailableSize());
}

TEST_F(StreamTest, WrittenSoundIsHeardAtItsLevelAndMutedSilently) {
    std::string tone = SinePcm(440, 2.9, 8000);
    ASSERT_TRUE(m_stream.AddSoundData(tone.data(), DWORD(tone.size())));
    ASSERT_TRUE(m_stream.SetVolume(100));
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(4.0f));
    ASSERT_TRUE(m_stream.Play());
    Sleep(1000);
    m_stream.ToggleMute();
    Sleep(600);
    m_stream.ToggleMute();
    Sleep(1200);
    Samples heard = recorder.Stop();

    double onset = FindTone(heard, 440, 1000);
    ASSERT_GE(onset, 0.0);
    // Full level first: a sine of amplitude 8000.
    EXPECT_NEAR(8000, ToneLevel(heard, 440, onset + 0.2, onset + 0.8), 800);
    // Muted: silence, longer than any dropout of the sound server.
    double silentFrom = FindSilence(heard, onset, 0.4, 50);
    ASSERT_GT(silentFrom, onset + 0.8);
    double back = FindTone(heard, 440, 1000, silentFrom);
    ASSERT_GT(back, silentFrom + 0.45);
    // Unmuted: the level it had before.
    EXPECT_NEAR(8000, ToneLevel(heard, 440, back + 0.1, back + 0.4), 800);
}

TEST_F(StreamTest, AVolumeSetWhileMutedIsTheOneUnmuteRestores) {
    ASSERT_TRUE(m_stream.SetVolume(80));
    m_stream.ToggleMute();
    EXPECT_TRUE(m_stream.IsMuted());
    EXPECT_EQ(0, m_stream.GetVolume());
    EXPECT_TRUE(m_stream.SetVolume(50));
    EXPECT_EQ(0, m_stream.GetVolume());
    m_stream.ToggleMute();
    EXPECT_EQ(50, m_stream.GetVolume());

    // Without an intervening volume the level before muting comes back.
    m_stream.ToggleMute();
    m_stream.ToggleMute();
    EXPECT_EQ(50, m_stream.GetVolume());
}

TEST_F(StreamTest, HalfVolumeHalvesTheAmplitude) {
    std::string tone = SinePcm(660, 1.5, 12000);
    ASSERT_TRUE(m_stream.AddSoundData(tone.data(), DWORD(tone.size())));
    ASSERT_TRUE(m_stream.SetVolume(50));
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(2.5f));
    ASSERT_TRUE(m_stream.Play());
    Sleep(1500);
    Samples heard = recorder.Stop();
    double onset = FindTone(heard, 660, 1000);
    ASSERT_GE(onset, 0.0);
    // -1505 hundredths of a decibel: 10^(-15.05/20) = 0.177 of the amplitude.
    EXPECT_NEAR(12000 * 0.177, ToneLevel(heard, 660, onset + 0.2, onset + 1.0), 12000 * 0.03);
}

} // namespace
