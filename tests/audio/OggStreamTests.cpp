// Ogg Vorbis tracks streamed into DirectSound: played once, looped, stopped
// and destroyed, heard through the sink's monitor.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/DirectSoundDevice.h"
#include "audio/OggStream.h"

using namespace AudioTest;

namespace {

class OggStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EnsureDirectSound())
            GTEST_SKIP() << "no sound device";
    }

    std::unique_ptr<COggStream> Open(WORD id, const std::string &file = "") {
        std::unique_ptr<COggStream> stream(new COggStream);
        EXPECT_TRUE(stream->Init());
        EXPECT_TRUE(stream->Open(id, file));
        stream->SetVolume(100);
        return stream;
    }
};

// Half the fixtures' amplitude: a tone is found where a 50 ms window is half
// covered by it.
const double HALF = 4096;

TEST_F(OggStreamTest, ATrackPlayedOnceIsHeardWholeAndThenEnds) {
    auto stream = Open(200);
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(6.0f));
    DWORD start = GetTickCount();
    ASSERT_TRUE(stream->Play(false));
    EXPECT_TRUE(stream->IsPlaying());
    EXPECT_EQ(COggStream::STATE_PLAYING_ONCE, stream->GetState());
    // One second of sound and the silence after it.
    ASSERT_TRUE(WaitFor([&] { return !stream->IsPlaying(); }, 5500));
    DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ(COggStream::STATE_STOPPED, stream->GetState());
    EXPECT_GE(elapsed, 1000u);
    Samples heard = recorder.Stop();

    double onset = FindTone(heard, 440, HALF);
    ASSERT_GE(onset, 0.0);
    const double end = ToneEnd(heard, 440, onset, HALF);
    const double length = HeardFor(heard, 440, onset, HALF);
    EXPECT_LT(length, 1.05);
    EXPECT_GT(length, 0.95 - DropoutLoss(heard, onset, end));
    EXPECT_NEAR(8192, ToneLevel(heard, 440, onset + 0.2, onset + 0.8), 800);
    // Then silence.
    EXPECT_LT(Rms(heard, end + 0.1, SecondsOf(heard)), 50);
}

TEST_F(OggStreamTest, ALoopedTrackGoesOnWithoutAGap) {
    // Half a second of 440 Hz whose last tenth is a marker of 880 Hz.
    auto stream = Open(203);
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(4.0f));
    ASSERT_TRUE(stream->Play(true));
    Sleep(3500);
    EXPECT_TRUE(stream->IsPlaying());
    EXPECT_EQ(COggStream::STATE_PLAYING_LOOPED, stream->GetState());
    Samples heard = recorder.Stop();

    double onset = FindTone(heard, 440, HALF);
    ASSERT_GE(onset, 0.0);
    // Turn after turn, the marker runs straight on into the beginning. A busy
    // sound server's dropout may fall on a loop point now and then (on a
    // machine running several suites at once, on half of the six); a track's
    // end padding would put a tenth of a second of silence at every one.
    std::vector<double> gaps = LoopPointGaps(heard, 440, 880, HALF, onset, onset + 3.0);
    EXPECT_GE(gaps.size(), 3u);
    EXPECT_LT(Median(gaps), 0.05);
}

TEST_F(OggStreamTest, StopSilencesTheTrackAndAPlayStartsItFromTheBeginning) {
    auto stream = Open(0, FixturePath("tone-a.ogg"));
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(4.0f));
    ASSERT_TRUE(stream->Play(false));
    Sleep(150);
    ASSERT_TRUE(stream->Stop());
    EXPECT_FALSE(stream->IsPlaying());
    EXPECT_EQ(COggStream::STATE_STOPPED, stream->GetState());
    Sleep(900);
    ASSERT_TRUE(stream->Play(false));
    Sleep(1000);
    Samples heard = recorder.Stop();

    double first = FindTone(heard, 440, HALF);
    ASSERT_GE(first, 0.0);
    // Stopped 0.15 s after the play, which the sound server's start-up delay
    // and a busy machine shift either way: well short of the 0.4 s track.
    double cut = HeardFor(heard, 440, first, HALF);
    EXPECT_GT(cut, 0.03);
    EXPECT_LT(cut, 0.3);
    double second = FindTone(heard, 440, HALF, ToneEnd(heard, 440, first, HALF) + 0.1);
    ASSERT_GE(second, 0.0);
    EXPECT_GT(second - first, 0.6);
    // The second play is the whole 0.4 s track.
    const double whole = HeardFor(heard, 440, second, HALF);
    EXPECT_LT(whole, 0.45);
    EXPECT_GT(whole, 0.35 - DropoutLoss(heard, second, ToneEnd(heard, 440, second, HALF)));
}

TEST_F(OggStreamTest, AShortTrackPlaysToItsEndAfterQuickRestarts) {
    auto stream = Open(0, FixturePath("tone-b.ogg"));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(stream->Play(false));
        if (i % 2)
            stream->Stop();
    }
    ASSERT_TRUE(stream->Play(false));
    // 0.4 s of sound padded with silence: it ends by itself.
    EXPECT_TRUE(WaitFor([&] { return !stream->IsPlaying(); }, 5000));
}

TEST_F(OggStreamTest, DestroyingAPlayingTrackIsPrompt) {
    auto stream = Open(200);
    ASSERT_TRUE(stream->Play(true));
    Sleep(300);
    DWORD start = GetTickCount();
    stream.reset();
    EXPECT_LT(GetTickCount() - start, 300u);
}

TEST_F(OggStreamTest, OpeningAMissingFileFailsWithTheReadersLines) {
    CLogWatch log;
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    EXPECT_FALSE(stream.Open(0, FixturePath("missing.ogg")));
    EXPECT_TRUE(log.Contains("  CCOggSoundRead::Open error: fopen call failed\n"));
    EXPECT_TRUE(log.Contains("m_pOggStream->Open FAILED: 80004005\n"));
    EXPECT_FALSE(stream.Play(false));
    EXPECT_FALSE(stream.IsPlaying());
}

TEST_F(OggStreamTest, WithoutADeviceNoStreamCanBeMade) {
    IDirectSound8 *device = g_pDS;
    g_pDS = nullptr;
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    EXPECT_FALSE(stream.Open(200, ""));
    g_pDS = device;
}

TEST_F(OggStreamTest, VolumeAndMuteActOnTheStream) {
    auto stream = Open(200);
    EXPECT_TRUE(stream->SetVolume(60));
    EXPECT_EQ(60, stream->GetVolume());
    stream->ToggleMute();
    EXPECT_EQ(0, stream->GetVolume());
    stream->ToggleMute();
    EXPECT_EQ(60, stream->GetVolume());
    EXPECT_NEAR(1.0f, stream->GetDuration(), 0.001f);
}

// A reader whose data breaks off: every read after the first few fails.
class CBrokenReader : public CSoundRead {
public:
    HRESULT Open(WORD, const std::string &) override { return 0; }
    HRESULT Reset() override { return 0; }
    HRESULT Read(DWORD byteCount, BYTE *destination, DWORD *bytesRead) override {
        *bytesRead = 0;
        if (++m_reads > 1)
            return E_FAIL;
        std::memset(destination, 0, byteCount);
        *bytesRead = byteCount;
        return 0;
    }
    HRESULT Close() override { return 0; }
    DWORD GetSize() override { return 176400 * 60; }
    WAVEFORMATEX GetFormat() override { return GetMusicWaveFormat(); }
    DWORD GetRemaining() override { return 44100 * 60; }

private:
    int m_reads = 0;
};

// An endless tone whose reading can be held up, as a busy machine holds up the
// streaming thread: once held, the next read waits until it is let go.
class CHeldReader : public CSoundRead {
public:
    CHeldReader()
        : m_held(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          m_waiting(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          m_released(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~CHeldReader() override {
        CloseHandle(m_held);
        CloseHandle(m_waiting);
        CloseHandle(m_released);
    }
    void Hold() { SetEvent(m_held); }
    bool IsWaiting() const { return WaitForSingleObject(m_waiting, 0) == WAIT_OBJECT_0; }
    void Release() { SetEvent(m_released); }

    HRESULT Open(WORD, const std::string &) override { return 0; }
    HRESULT Reset() override {
        m_frame = 0;
        return 0;
    }
    HRESULT Read(DWORD byteCount, BYTE *destination, DWORD *bytesRead) override {
        if (WaitForSingleObject(m_held, 0) == WAIT_OBJECT_0 && WaitForSingleObject(m_released, 0) != WAIT_OBJECT_0) {
            SetEvent(m_waiting);
            WaitForSingleObject(m_released, 20000);
        }
        const DWORD frames = byteCount / 4;
        for (DWORD i = 0; i < frames; ++i, ++m_frame) {
            const int16_t value = int16_t(std::lround(8000.0 * std::sin(2.0 * 3.14159265358979 * 550.0 * double(m_frame) / SAMPLE_RATE)));
            std::memcpy(destination + 4 * i, &value, 2);
            std::memcpy(destination + 4 * i + 2, &value, 2);
        }
        *bytesRead = frames * 4;
        return 0;
    }
    HRESULT Close() override { return 0; }
    DWORD GetSize() override { return 176400 * 600; }
    WAVEFORMATEX GetFormat() override { return GetMusicWaveFormat(); }
    DWORD GetRemaining() override { return 44100 * 600; }

private:
    HANDLE m_held;
    HANDLE m_waiting;
    HANDLE m_released;
    uint64_t m_frame = 0;
};

TEST_F(OggStreamTest, AStreamThatRanDryWhileItsRefillWasHeldUpPlaysOnOnceRefilled) {
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    CHeldReader *reader = new CHeldReader;
    ASSERT_TRUE(stream.Open(std::unique_ptr<CSoundRead>(reader)));
    // Let go before the stream ends its thread, however the test ends.
    struct CLetGo {
        CHeldReader *reader;
        ~CLetGo() { reader->Release(); }
    } letGo{ reader };
    stream.SetVolume(100);
    CSoundRecorder recorder;
    ASSERT_TRUE(recorder.Start(12.0f));
    ASSERT_TRUE(stream.Play(true));
    Sleep(500);
    reader->Hold();
    ASSERT_TRUE(WaitFor([&] { return reader->IsWaiting(); }, 3000));
    // The ring holds under three seconds: the stream plays it out and stops.
    ASSERT_TRUE(WaitFor([&] { return stream.GetStream()->HasEnded(); }, 6000));
    reader->Release();
    // The streaming thread refills the ring and the track plays on.
    EXPECT_TRUE(WaitFor([&] { return stream.GetStream()->IsPlaying(); }, 3000));
    EXPECT_TRUE(stream.IsPlaying());
    Sleep(1000);
    Samples heard = recorder.Stop();

    // Heard from the start and, after the refill, to the end.
    ASSERT_GE(FindTone(heard, 550, 4000), 0.0);
    ASSERT_GT(SecondsOf(heard), 2.0);
    EXPECT_NEAR(8000, ToneLevel(heard, 550, SecondsOf(heard) - 0.6, SecondsOf(heard) - 0.1), 800);
}

TEST_F(OggStreamTest, AStreamThatCannotBeRefilledEndsItsTrackForGood) {
    CLogWatch log;
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(std::unique_ptr<CSoundRead>(new CBrokenReader)));
    ASSERT_TRUE(stream.Play(false));
    ASSERT_TRUE(WaitFor([&] { return stream.HasGivenUp(); }, 3000));
    EXPECT_FALSE(stream.IsPlaying());
    EXPECT_TRUE(log.Contains("OggStream::Run NumFails >= 10\n"));
    EXPECT_GE(log.Count("m_pOggStream->Read FAILED: 80004005\n"), 10u);
    // A later play does not pretend to play a track nothing refills.
    EXPECT_FALSE(stream.Play(false));
    EXPECT_FALSE(stream.IsPlaying());
}

} // namespace
