// PCM through waveOut from a ring of buffers, heard through the sink's monitor.

#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "audio/DirectSoundDevice.h"
#include "audio/WaveOutPlayer.h"

using namespace AudioTest;

namespace {

const DWORD BUFFER_BYTES = 8820;   // 50 ms of 44,100 Hz 16-bit stereo

TEST(WaveOutPlayer, PlaysEverythingWrittenInOrder) {
    CWaveOutPlayer player(GetMusicWaveFormat(), 3, BUFFER_BYTES);
    ASSERT_TRUE(player.IsOpen());
    std::string first = SinePcm(700, 0.5, 6000);
    std::string second = SinePcm(1400, 0.3, 6000);
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(2.0f));
    DWORD start = GetTickCount();
    for (size_t at = 0; at < first.size(); at += 1000)
        ASSERT_EQ(S_OK, player.Write(first.data() + at, DWORD(std::min<size_t>(1000, first.size() - at))));
    ASSERT_EQ(S_OK, player.Write(second.data(), DWORD(second.size())));
    player.Flush();
    DWORD elapsed = GetTickCount() - start;
    Sleep(200);
    Samples heard = recorder.Stop();

    // Writing blocks while the three buffers are in use, so it takes most of the sound's length.
    EXPECT_GE(elapsed, 600u);
    double onset = FindTone(heard, 700, 2000);
    ASSERT_GE(onset, 0.0);
    double next = FindTone(heard, 1400, 2000, onset);
    ASSERT_GE(next, 0.0);
    // All of the first tone, then the second: a buffer lost or sent twice would
    // be 50 ms. A dropout of the sound server inside the first tone delays the
    // second, and may lose a few milliseconds of it.
    const double heardFirst = next - onset - QuietTime(heard, onset + 0.05, next);
    EXPECT_LT(heardFirst, 0.53);
    EXPECT_GT(heardFirst, 0.47 - DropoutLoss(heard, onset, next));
    EXPECT_NEAR(6000, ToneLevel(heard, 700, onset + 0.1, onset + 0.4), 600);
    EXPECT_NEAR(6000, ToneLevel(heard, 1400, next + 0.05, next + 0.25), 600);
}

TEST(WaveOutPlayer, APartialBufferSendsOnlyWhatWasWritten) {
    CWaveOutPlayer player(GetMusicWaveFormat(), 2, BUFFER_BYTES);
    ASSERT_TRUE(player.IsOpen());
    // Fill both buffers with one tone, then send a short piece of another
    // through the first buffer again.
    std::string old = SinePcm(500, 0.1, 6000);
    std::string piece = SinePcm(1500, 0.01, 6000);
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(1.5f));
    const DWORD recordStart = GetTickCount();
    ASSERT_EQ(S_OK, player.Write(old.data(), DWORD(old.size())));
    player.Flush();
    Sleep(300);
    const double pieceAt = double(GetTickCount() - recordStart) / 1000.0;
    ASSERT_EQ(S_OK, player.Write(piece.data(), DWORD(piece.size())));
    player.Flush();
    Sleep(300);
    Samples heard = recorder.Stop();

    double first = FindTone(heard, 500, 2000);
    ASSERT_GE(first, 0.0);
    // The old tone had been played out 0.3 s before the piece was written
    // (Flush waits for it); a busy sound server may stretch it by its dropouts,
    // so its end is not a fixed time after its start. What remained of the
    // buffer from before is not played again with the piece.
    double after = pieceAt - 0.1;
    ASSERT_GT(after, first);
    EXPECT_LT(FindTone(heard, 500, 1000, after), 0.0);
}

TEST(WaveOutPlayer, ADeviceThatCannotOpenNeverBlocksAWriter) {
    WAVEFORMATEX format = GetMusicWaveFormat();
    format.wFormatTag = 0x7A7A;   // no such format
    CWaveOutPlayer player(format, 2, BUFFER_BYTES);
    EXPECT_FALSE(player.IsOpen());
    std::string data(BUFFER_BYTES * 5, '\0');
    DWORD start = GetTickCount();
    EXPECT_EQ(E_FAIL, player.Write(data.data(), DWORD(data.size())));
    player.Flush();
    EXPECT_LT(GetTickCount() - start, 100u);
}

TEST(WaveOutPlayer, AVolumeOfZeroIsSilent) {
    CWaveOutPlayer player(GetMusicWaveFormat(), 3, BUFFER_BYTES);
    ASSERT_TRUE(player.IsOpen());
    std::string tone = SinePcm(900, 0.4, 8000);
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(2.0f));
    player.SetVolume(0);
    ASSERT_EQ(S_OK, player.Write(tone.data(), DWORD(tone.size())));
    player.Flush();
    player.SetVolume(0xFFFFFFFF);
    ASSERT_EQ(S_OK, player.Write(tone.data(), DWORD(tone.size())));
    player.Flush();
    Sleep(200);
    Samples heard = recorder.Stop();
    double onset = FindTone(heard, 900, 2000);
    ASSERT_GE(onset, 0.0);
    // Only the second, full-volume write is heard, for its 0.4 s.
    EXPECT_LT(Rms(heard, 0, onset - 0.05), 50);
    EXPECT_NEAR(8000, ToneLevel(heard, 900, onset + 0.1, onset + 0.3), 800);
    const double length = HeardFor(heard, 900, onset, 2000);
    EXPECT_GT(length, 0.3);
    EXPECT_LT(length, 0.5);
}

} // namespace
