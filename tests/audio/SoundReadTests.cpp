// The Ogg Vorbis and WAVE readers, on the test tones of the fixtures, on the
// program's own resources and on WAVE files the tests build.

#include <gtest/gtest.h>

#include <ostream>

#include <memory>

#include "AudioTestSupport.h"
#include "audio/OggSoundRead.h"
#include "audio/WaveSoundRead.h"

using namespace AudioTest;

namespace {

// Drives the Ogg and wave readers through their common CSoundRead interface: open by resource
// number or path, read in pieces, reset and read again. ReadAll is the shared way to fetch a whole
// sound and takes a count of 0, not a short piece, as the end. The readers report progress
// differently: the Ogg one counts GetRemaining down in sample frames, the wave one counts GetSize
// down in bytes. Tables of broken input expect E_FAIL together with a certain log text.
std::string ReadAll(CSoundRead &reader, DWORD piece = 40960) {
    std::string all;
    std::string buffer(piece, '\0');
    for (;;) {
        DWORD count = 0;
        EXPECT_EQ(0, reader.Read(piece, reinterpret_cast<BYTE *>(&buffer[0]), &count));
        if (count == 0)
            return all;
        all.append(buffer, 0, count);
    }
}

TEST(OggSoundRead, DecodesTheProgramsOwnResource) {
    COggSoundRead reader;
    ASSERT_EQ(0, reader.Open(200, ""));
    WAVEFORMATEX format = reader.GetFormat();
    EXPECT_EQ(WAVE_FORMAT_PCM, format.wFormatTag);
    EXPECT_EQ(2, format.nChannels);
    EXPECT_EQ(44100u, format.nSamplesPerSec);
    EXPECT_EQ(16, format.wBitsPerSample);
    EXPECT_EQ(4, format.nBlockAlign);
    EXPECT_EQ(176400u, format.nAvgBytesPerSec);
    EXPECT_EQ(0, format.cbSize);
    EXPECT_EQ(176400u, reader.GetSize());
    EXPECT_NEAR(1.0f, reader.GetDuration(), 0.001f);

    std::string pcm = ReadAll(reader);
    EXPECT_EQ(176400u, pcm.size());
    EXPECT_EQ(0u, reader.GetRemaining());
    // The fixture is a 440 Hz sine at a quarter of full scale.
    Samples samples = ToSamples(pcm);
    EXPECT_NEAR(8192, ToneAmplitude(samples, 440, 0.1, 0.9), 400);
    // 1320 Hz is the third harmonic of 440 Hz, which clipping would raise, and also the tone of
    // tone-b.ogg.
    EXPECT_LT(ToneAmplitude(samples, 1320, 0.1, 0.9), 100);
}

TEST(OggSoundRead, OpensAFileWhenNoResourceHasTheNumber) {
    COggSoundRead reader;
    ASSERT_EQ(0, reader.Open(0, FixturePath("tone-b.ogg")));
    EXPECT_EQ(70560u, reader.GetSize());
    Samples samples = ToSamples(ReadAll(reader));
    EXPECT_EQ(70560u / 2, samples.size());
    EXPECT_NEAR(8192, ToneAmplitude(samples, 1320, 0.05, 0.35), 400);
}

TEST(OggSoundRead, AShortReadAtTheEndThenNothing) {
    COggSoundRead reader;
    ASSERT_EQ(0, reader.Open(200, ""));
    std::string buffer(176400, '\0');
    DWORD count = 0;
    // All but the last 1000 bytes are asked for in one call, and the count must show the request
    // filled. What is left is 1000 / 4 = 250 frames, the unit of GetRemaining.
    ASSERT_EQ(0, reader.Read(176400 - 1000, reinterpret_cast<BYTE *>(&buffer[0]), &count));
    EXPECT_EQ(176400u - 1000u, count);
    EXPECT_EQ(250u, reader.GetRemaining());
    ASSERT_EQ(0, reader.Read(40960, reinterpret_cast<BYTE *>(&buffer[0]), &count));
    EXPECT_EQ(1000u, count);
    EXPECT_EQ(0u, reader.GetRemaining());
    ASSERT_EQ(0, reader.Read(40960, reinterpret_cast<BYTE *>(&buffer[0]), &count));
    EXPECT_EQ(0u, count);
}

TEST(OggSoundRead, ResetStartsAgainFromTheFirstSample) {
    // 200 reads from the resource and 0 from the file, and each way of access has to be able to
    // seek back.
    for (WORD id : { WORD(200), WORD(0) }) {
        COggSoundRead reader;
        ASSERT_EQ(0, reader.Open(id, FixturePath("tone440.ogg")));
        std::string first = ReadAll(reader, 4096);
        EXPECT_NEAR(0.0f, reader.GetDuration() - reader.GetPosition(), 0.001f);
        ASSERT_EQ(0, reader.Reset());
        EXPECT_EQ(44100u, reader.GetRemaining());
        EXPECT_NEAR(0.0f, reader.GetPosition(), 0.001f);
        // The second pass uses another piece size, so equal bytes also show that the output does
        // not depend on where the reads are cut.
        EXPECT_EQ(first, ReadAll(reader, 5000)) << id;
    }
}

struct OggFailureCase {
    WORD id;
    const char *file;
    const char *line;
};

void PrintTo(const OggFailureCase &c, std::ostream *os) {
    *os << "resource " << c.id << " file \"" << c.file << "\"";
}

class OggSoundReadFailure : public ::testing::TestWithParam<OggFailureCase> {};

TEST_P(OggSoundReadFailure, IsLoggedAndLeavesNothingOpen) {
    CLogWatch log;
    COggSoundRead reader;
    std::string file = *GetParam().file ? FixturePath(GetParam().file) : std::string();
    EXPECT_EQ(E_FAIL, reader.Open(GetParam().id, file));
    EXPECT_TRUE(log.Contains(GetParam().line)) << log.Text();
    EXPECT_EQ(0u, reader.GetSize());
    EXPECT_EQ(0u, reader.GetRemaining());
    EXPECT_EQ(E_FAIL, reader.Reset());
    // Starts at 7, so the 0 checked below must have been written by the failing Read.
    DWORD count = 7;
    BYTE byte;
    EXPECT_EQ(E_FAIL, reader.Read(1, &byte, &count));
    EXPECT_EQ(0u, count);
}

// -132 is vorbisfile's OV_ENOTVORBIS. The function named in the text shows the path taken: fopen
// when no file could be opened, ov_open for a file with other contents, ov_open_callbacks for a
// resource that exists but is not Ogg Vorbis.
INSTANTIATE_TEST_SUITE_P(
    Table, OggSoundReadFailure,
    ::testing::Values(
        OggFailureCase{ 0, "", "  CCOggSoundRead::Open error: fopen call failed\n" },
        OggFailureCase{ 0, "no-such-file.ogg", "  CCOggSoundRead::Open error: fopen call failed\n" },
        OggFailureCase{ 0, "not-ogg.txt", "  CCOggSoundRead::Open error: ov_open returned -132\n" },
        OggFailureCase{ 202, "", "  CCOggSoundRead::Open error: ov_open_callbacks returned -132\n" },
        // A resource number the program does not have falls back to the file.
        OggFailureCase{ 4711, "no-such-file.ogg", "  CCOggSoundRead::Open error: fopen call failed\n" }));

// Gives each test a temporary folder for the files it builds. The readers are locals of the test
// body and are destroyed before TearDown runs, which matters because Windows normally refuses to
// delete a file that is still open.
class WaveSoundReadTest : public ::testing::Test {
protected:
    void SetUp() override { m_folder = MakeTempFolder(); }
    void TearDown() override { RemoveFolder(m_folder); }
    // The counter gives each file of a test its own name. The folder is joined without a
    // separator, so m_folder has to end in one.
    std::string Write(const std::string &bytes) {
        std::string path = m_folder + "test" + std::to_string(++m_count) + ".wav";
        WriteFile(path, bytes);
        return path;
    }
    std::string m_folder;
    int m_count = 0;
};

TEST_F(WaveSoundReadTest, ReadsTheFormatAndTheData) {
    std::string pcm = SinePcm(500, 0.2, 3000);
    // The LIST chunk stands between format and data, so the reader must search for its chunks
    // instead of assuming fixed offsets. Its body has 9 bytes, an odd length that RIFF pads to 10.
    std::string path = Write(Riff("WAVE", Chunk("fmt ", FormatBody(1, 2, 44100, 16)) +
                                              Chunk("LIST", "some text") + Chunk("data", pcm)));
    CWaveSoundRead reader;
    ASSERT_EQ(0, reader.Open(0, path));
    WAVEFORMATEX format = reader.GetFormat();
    EXPECT_EQ(WAVE_FORMAT_PCM, format.wFormatTag);
    EXPECT_EQ(2, format.nChannels);
    EXPECT_EQ(44100u, format.nSamplesPerSec);
    EXPECT_EQ(176400u, format.nAvgBytesPerSec);
    EXPECT_EQ(0, format.cbSize);
    EXPECT_EQ(DWORD(pcm.size()), reader.GetSize());
    // Unlike the Ogg reader, the wave reader answers 0 here even before the first read.
    EXPECT_EQ(0u, reader.GetRemaining());
    EXPECT_EQ(pcm, ReadAll(reader, 1000));
}

TEST_F(WaveSoundReadTest, AShortReadAtTheEndAndTheSizeComesBackWithAReset) {
    std::string pcm(1600, '\x11');
    CWaveSoundRead reader;
    ASSERT_EQ(0, reader.Open(0, Write(WaveFile(1, 8000, pcm))));
    BYTE buffer[1000];
    DWORD count = 0;
    ASSERT_EQ(0, reader.Read(1000, buffer, &count));
    EXPECT_EQ(1000u, count);
    ASSERT_EQ(0, reader.Read(1000, buffer, &count));
    EXPECT_EQ(600u, count);
    // GetSize falls with the reads, 1600 - 1000 - 600 = 0, until Reset brings the full size back.
    EXPECT_EQ(0u, reader.GetSize());
    ASSERT_EQ(0, reader.Read(1000, buffer, &count));
    EXPECT_EQ(0u, count);
    ASSERT_EQ(0, reader.Reset());
    EXPECT_EQ(1600u, reader.GetSize());
}

TEST_F(WaveSoundReadTest, KeepsTheExtraBytesOfANonPcmFormat) {
    std::string body = FormatBody(2, 1, 22050, 4) + Le16(2) + std::string("\xAB\xCD", 2);
    CWaveSoundRead reader;
    ASSERT_EQ(0, reader.Open(0, Write(Riff("WAVE", Chunk("fmt ", body) + Chunk("data", "abcd")))));
    const WAVEFORMATEX *format = reader.GetFullFormat();
    ASSERT_NE(nullptr, format);
    EXPECT_EQ(2, format->wFormatTag);
    EXPECT_EQ(2, format->cbSize);
    // WAVEFORMATEX is packed to 18 bytes, so format + 1 points right behind cbSize, where the two
    // extra bytes lie. A plain copy of the struct would lose them, hence the pointer from
    // GetFullFormat.
    const BYTE *extra = reinterpret_cast<const BYTE *>(format + 1);
    EXPECT_EQ(0xAB, extra[0]);
    EXPECT_EQ(0xCD, extra[1]);
    EXPECT_EQ(4u, reader.GetSize());
}

TEST_F(WaveSoundReadTest, OpensTheProgramsOwnResourceAsAMemoryFile) {
    CWaveSoundRead reader;
    ASSERT_EQ(0, reader.Open(201, ""));
    WAVEFORMATEX format = reader.GetFormat();
    EXPECT_EQ(1, format.nChannels);
    EXPECT_EQ(22050u, format.nSamplesPerSec);
    EXPECT_EQ(5512u * 2, reader.GetSize());
    std::string pcm = ReadAll(reader);
    ASSERT_EQ(5512u * 2, pcm.size());
    // A 1000 Hz sine at half scale, mono: count its rising zero crossings.
    Samples samples = ToSamples(pcm);
    int crossings = 0;
    // A sine rises through zero once per period, and 0.25 s of 1000 Hz has 250 periods; the
    // tolerance of 2 covers the cut ends. The index starts at 1 because each sample is compared
    // with the one before.
    for (size_t i = 1; i < samples.size(); ++i)
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    EXPECT_NEAR(250, crossings, 2);
}

// One broken wave file as raw bytes. The expected line may be just the start of the log text, as
// for the empty file, whose error code is left open.
struct WaveFailureCase {
    const char *name;
    std::string bytes;
    const char *line;
};

void PrintTo(const WaveFailureCase &c, std::ostream *os) { *os << c.name; }

class WaveSoundReadFailure : public WaveSoundReadTest,
                             public ::testing::WithParamInterface<WaveFailureCase> {};

TEST_P(WaveSoundReadFailure, IsLoggedAndFails) {
    CLogWatch log;
    CWaveSoundRead reader;
    EXPECT_EQ(E_FAIL, reader.Open(0, Write(GetParam().bytes)));
    EXPECT_TRUE(log.Contains(GetParam().line)) << log.Text();
    // Exactly one line is allowed: a failure is logged where it is found and not again further up.
    EXPECT_EQ(1u, log.Count("\n"));
}

const std::string kPcmBody = FormatBody(1, 1, 8000, 16);

// The cases follow the reader from the RIFF header to the data chunk. The code 109 is hexadecimal
// for 265, MMIOERR_CHUNKNOTFOUND. In the cut file the RIFF size 28 = 4 + 8 + 16 fits a whole
// format chunk, but only 10 of the 16 format bytes follow. In the case of the cut extra bytes, the
// count says 40 and 2 are there.
INSTANTIATE_TEST_SUITE_P(
    Table, WaveSoundReadFailure,
    ::testing::Values(
        WaveFailureCase{ "empty", "", "  ReadMMIO error: mmioDescend returned " },
        WaveFailureCase{ "not RIFF", "JUNK" + Le32(4) + "WAVE", "  ReadMMIO error: not RIFF/WAVE format\n" },
        WaveFailureCase{ "not WAVE", Riff("AVI ", Chunk("data", "ab")), "  ReadMMIO error: not RIFF/WAVE format\n" },
        WaveFailureCase{ "no format", Riff("WAVE", Chunk("data", "abcd")),
                         "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned 109\n" },
        WaveFailureCase{ "14-byte format", Riff("WAVE", Chunk("fmt ", kPcmBody.substr(0, 14)) + Chunk("data", "ab")),
                         "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n" },
        WaveFailureCase{ "format cut by the end of the file", "RIFF" + Le32(28) + "WAVEfmt " + Le32(16) + kPcmBody.substr(0, 10),
                         "  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n" },
        WaveFailureCase{ "no extra-byte count", Riff("WAVE", Chunk("fmt ", FormatBody(2, 1, 8000, 4))),
                         "  ReadMMIO error: mmioRead returned != size of WORD\n" },
        WaveFailureCase{ "extra bytes cut", Riff("WAVE", Chunk("fmt ", FormatBody(2, 1, 8000, 4) + Le16(40) + "xy")),
                         "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n" },
        WaveFailureCase{ "no data", Riff("WAVE", Chunk("fmt ", kPcmBody)),
                         "  WaveStartDataRead error: mmioDescend returned 109\n" }));

TEST_F(WaveSoundReadTest, AMissingFileCannotBeOpened) {
    CLogWatch log;
    CWaveSoundRead reader;
    EXPECT_EQ(E_FAIL, reader.Open(0, m_folder + "missing.wav"));
    EXPECT_TRUE(log.Contains("  WaveOpenFile error: mmioOpen returned NULL\n"));
}

// The calls depend on each other in this order: WaveOpenFile yields the open file, the format and
// the RIFF chunk, WaveStartDataRead uses file and chunk to move to the data, and WaveReadFile
// reads from there.
TEST_F(WaveSoundReadTest, TheFreeFunctionsOpenAndReadAFileStepByStep) {
    std::string pcm = SinePcm(300, 0.05, 2000);
    std::string path = Write(WaveFile(2, 44100, pcm));
    HMMIO mmio = nullptr;
    WAVEFORMATEX *format = nullptr;
    MMCKINFO riff = {};
    ASSERT_EQ(0, WaveOpenFile(path, 0, &mmio, &format, &riff));
    ASSERT_NE(nullptr, mmio);
    ASSERT_NE(nullptr, format);
    EXPECT_EQ(44100u, format->nSamplesPerSec);
    MMCKINFO data = {};
    ASSERT_EQ(0, WaveStartDataRead(&data, mmio, &riff));
    EXPECT_EQ(DWORD(pcm.size()), data.cksize);
    std::string read(pcm.size(), '\0');
    DWORD count = 0;
    ASSERT_EQ(0, WaveReadFile(DWORD(read.size()), mmio, reinterpret_cast<BYTE *>(&read[0]), &data, &count));
    EXPECT_EQ(pcm.size(), count);
    EXPECT_EQ(pcm, read);
    // The caller owns both results: the format is released with free, not delete, and the file
    // with mmioClose.
    free(format);
    mmioClose(mmio, 0);
}

} // namespace
