#include "AudioTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "audio/DirectSoundDevice.h"
#include "foundation/Log.h"

namespace AudioTest {

namespace {
const double PI = 3.14159265358979323846;
}

CLogWatch::CLogWatch() : m_start(GlobalLog.GetText().size()) {}

std::string CLogWatch::Text() const {
    std::string all = GlobalLog.GetText();
    return m_start < all.size() ? all.substr(m_start) : std::string();
}

bool CLogWatch::Contains(const std::string &line) const { return Count(line) > 0; }

size_t CLogWatch::Count(const std::string &line) const {
    std::string text = Text();
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

std::string WindowsPath(const std::string &path) {
    std::string result = path;
    if (!result.empty() && result[0] == '/')
        result = "Z:" + result;
    for (char &c : result)
        if (c == '/')
            c = '\\';
    return result;
}

std::string FixturePath(const std::string &name) {
    return WindowsPath(std::string(VELORAN_AUDIO_FIXTURES) + "/" + name);
}

std::string FakeBassFolder(const std::string &variant) {
    return WindowsPath(std::string(VELORAN_FAKEBASS_ROOT) + "/" + variant + "/");
}

std::string MakeTempFolder() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    static unsigned counter = 0;
    for (;;) {
        char name[MAX_PATH];
        std::snprintf(name, sizeof(name), "%saudio-test-%lu-%u-%u", base,
                      static_cast<unsigned long>(GetCurrentProcessId()), unsigned(GetTickCount()), ++counter);
        if (CreateDirectoryA(name, nullptr))
            return std::string(name) + "\\";
    }
}

void RemoveFolder(const std::string &folder) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName;
            if (name != "." && name != "..")
                DeleteFileA((folder + name).c_str());
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    RemoveDirectoryA(folder.c_str());
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

HWND TestWindow() {
    static HWND window = CreateWindowA("STATIC", "audio tests", WS_POPUP, 0, 0, 16, 16, nullptr,
                                       nullptr, GetModuleHandleA(nullptr), nullptr);
    return window;
}

bool EnsureDirectSound() {
    static bool ready = SUCCEEDED(InitDirectSound(TestWindow()));
    return ready;
}

namespace {
const float RECORD_BLOCK_SECONDS = 0.05f;
}

CSoundRecorder::CSoundRecorder() : m_waveIn(nullptr) {}

CSoundRecorder::~CSoundRecorder() {
    if (m_waveIn)
        Stop();
}

bool CSoundRecorder::Start(float maxSeconds) {
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = SAMPLE_RATE;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = SAMPLE_RATE * 4;
    if (waveInOpen(&m_waveIn, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        m_waveIn = nullptr;
        return false;
    }
    size_t blockSamples = size_t(RECORD_BLOCK_SECONDS * SAMPLE_RATE) * 2;
    size_t blockCount = size_t(std::ceil(maxSeconds / RECORD_BLOCK_SECONDS));
    m_blocks.assign(blockCount, std::vector<int16_t>(blockSamples));
    m_headers.assign(blockCount, WAVEHDR());
    for (size_t i = 0; i < blockCount; ++i) {
        m_headers[i].lpData = reinterpret_cast<LPSTR>(m_blocks[i].data());
        m_headers[i].dwBufferLength = DWORD(blockSamples * sizeof(int16_t));
        waveInPrepareHeader(m_waveIn, &m_headers[i], sizeof(WAVEHDR));
        waveInAddBuffer(m_waveIn, &m_headers[i], sizeof(WAVEHDR));
    }
    if (waveInStart(m_waveIn) != MMSYSERR_NOERROR)
        return false;
    // The capture takes a while to get going; from its first block on it is
    // continuous, so what the test plays next is all recorded.
    return WaitFor([&] { return (m_headers[0].dwFlags & WHDR_DONE) != 0; }, 5000);
}

Samples CSoundRecorder::Stop() {
    Samples all;
    if (!m_waveIn)
        return all;
    waveInStop(m_waveIn);
    waveInReset(m_waveIn);
    for (size_t i = 0; i < m_headers.size(); ++i) {
        size_t count = m_headers[i].dwBytesRecorded / sizeof(int16_t);
        all.insert(all.end(), m_blocks[i].begin(), m_blocks[i].begin() + count);
        waveInUnprepareHeader(m_waveIn, &m_headers[i], sizeof(WAVEHDR));
    }
    waveInClose(m_waveIn);
    m_waveIn = nullptr;
    return all;
}

namespace {

void Window(const Samples &samples, double fromSeconds, double toSeconds, size_t &from,
            size_t &to) {
    size_t frames = samples.size() / 2;
    from = size_t(std::max(0.0, fromSeconds) * SAMPLE_RATE);
    to = size_t(std::max(0.0, toSeconds) * SAMPLE_RATE);
    if (to > frames)
        to = frames;
    if (from > to)
        from = to;
}

} // namespace

double Rms(const Samples &samples, double fromSeconds, double toSeconds) {
    size_t from, to;
    Window(samples, fromSeconds, toSeconds, from, to);
    if (to == from)
        return 0.0;
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[2 * i]) * samples[2 * i];
    return std::sqrt(sum / double(to - from));
}

double ToneAmplitude(const Samples &samples, double frequency, double fromSeconds,
                     double toSeconds) {
    size_t from, to;
    Window(samples, fromSeconds, toSeconds, from, to);
    if (to == from)
        return 0.0;
    double w = 2.0 * PI * frequency / SAMPLE_RATE;
    double coefficient = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        double s = samples[2 * i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, power)) / double(to - from);
}

double FindTone(const Samples &samples, double frequency, double amplitude, double fromSeconds) {
    const double window = 0.05;
    for (double t = fromSeconds; t + window <= SecondsOf(samples); t += 0.01)
        if (ToneAmplitude(samples, frequency, t, t + window) > amplitude)
            return t;
    return -1.0;
}

double SecondsOf(const Samples &samples) { return double(samples.size() / 2) / SAMPLE_RATE; }

namespace {
const double LEVEL_WINDOW = 0.02;
}

double ToneLevel(const Samples &samples, double frequency, double fromSeconds, double toSeconds) {
    std::vector<double> levels;
    for (double t = fromSeconds; t + LEVEL_WINDOW <= toSeconds; t += LEVEL_WINDOW)
        levels.push_back(ToneAmplitude(samples, frequency, t, t + LEVEL_WINDOW));
    if (levels.empty())
        return 0.0;
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

double ToneEnd(const Samples &samples, double frequency, double onset, double level,
               double allowedGap) {
    double end = onset;
    for (double t = onset; t + LEVEL_WINDOW <= SecondsOf(samples); t += LEVEL_WINDOW / 2) {
        if (ToneAmplitude(samples, frequency, t, t + LEVEL_WINDOW) >= level)
            end = t + LEVEL_WINDOW / 2;
        else if (t - end > allowedGap)
            break;
    }
    return end;
}

double HeardFor(const Samples &samples, double frequency, double onset, double level,
                double allowedGap) {
    const double end = ToneEnd(samples, frequency, onset, level, allowedGap);
    // What was silent between onset and end was not heard: the quiet before
    // the tone's first wave that the onset window reaches into, and the
    // dropouts of a busy sound server, which push the end later by their length.
    return end - onset - QuietTime(samples, onset, end);
}

namespace {

// The lengths, in samples, of the runs quieter than `level` between two times.
std::vector<size_t> QuietRuns(const Samples &samples, double fromSeconds, double toSeconds, int level) {
    size_t from, to;
    Window(samples, fromSeconds, toSeconds, from, to);
    std::vector<size_t> runs;
    size_t run = 0;
    for (size_t i = from; i < to; ++i) {
        if (std::abs(int(samples[2 * i])) < level) {
            ++run;
        } else if (run) {
            runs.push_back(run);
            run = 0;
        }
    }
    if (run)
        runs.push_back(run);
    return runs;
}

} // namespace

double QuietTime(const Samples &samples, double fromSeconds, double toSeconds, int level) {
    // A sine is near zero for a sample or two at each crossing; a run this long
    // is silence.
    const size_t shortest = SAMPLE_RATE / 500;
    size_t quiet = 0;
    for (size_t run : QuietRuns(samples, fromSeconds, toSeconds, level))
        if (run >= shortest)
            quiet += run;
    return double(quiet) / SAMPLE_RATE;
}

double LongestQuiet(const Samples &samples, double fromSeconds, double toSeconds, int level) {
    const std::vector<size_t> runs = QuietRuns(samples, fromSeconds, toSeconds, level);
    const size_t longest = runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end());
    return double(longest) / SAMPLE_RATE;
}

std::string SinePcm(double frequency, double seconds, double amplitude) {
    size_t frames = size_t(seconds * SAMPLE_RATE);
    std::string bytes(frames * 4, '\0');
    for (size_t i = 0; i < frames; ++i) {
        int16_t value = int16_t(std::lround(amplitude * std::sin(2.0 * PI * frequency * double(i) / SAMPLE_RATE)));
        std::memcpy(&bytes[4 * i], &value, 2);
        std::memcpy(&bytes[4 * i + 2], &value, 2);
    }
    return bytes;
}

Samples ToSamples(const std::string &pcm) {
    Samples samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
}

std::string Le16(unsigned value) {
    std::string bytes(2, '\0');
    bytes[0] = char(value & 0xFF);
    bytes[1] = char((value >> 8) & 0xFF);
    return bytes;
}

std::string Le32(unsigned value) { return Le16(value & 0xFFFF) + Le16(value >> 16); }

std::string Chunk(const std::string &id, const std::string &body) {
    std::string chunk = id + Le32(unsigned(body.size())) + body;
    if (body.size() % 2)
        chunk += '\0';
    return chunk;
}

std::string Riff(const std::string &form, const std::string &chunks) {
    return "RIFF" + Le32(unsigned(4 + chunks.size())) + form + chunks;
}

std::string FormatBody(unsigned tag, unsigned channels, unsigned rate, unsigned bits) {
    unsigned blockAlign = channels * bits / 8;
    return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * blockAlign) + Le16(blockAlign) +
           Le16(bits);
}

std::string WaveFile(unsigned channels, unsigned rate, const std::string &pcm) {
    return Riff("WAVE", Chunk("fmt ", FormatBody(1, channels, rate, 16)) + Chunk("data", pcm));
}

} // namespace AudioTest

namespace {

// The device is let go before the program ends, as a host that is finished with it would.
class CReleaseDirectSound : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_pDS)
            ReleaseDirectSound();
    }
};

const auto *const g_releaseDirectSound = ::testing::AddGlobalTestEnvironment(new CReleaseDirectSound);

} // namespace
