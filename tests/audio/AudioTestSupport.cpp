/*
 * Supports audio tests in three ways: it prepares files and folders, records what the default
 * capture device delivers, and measures the recording. A recorder thread collects interleaved
 * 16-bit stereo samples between Start and Stop, and only after Stop has joined that thread are
 * they handed to the measuring functions. Those take times in seconds, convert them to frames and
 * read the left channel, except that the search for dropouts looks at both. Short runs of exact
 * zeros count as dropouts of the sound server, and several measures skip them. DirectSound is set
 * up once and released after the last test.
 */
#include "AudioTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include "audio/DirectSoundDevice.h"
#include "foundation/Log.h"

namespace AudioTest {

namespace {
const double PI = 3.14159265358979323846;
}

// Remembers how long the log is now, so the other methods see only what is written later.
CLogWatch::CLogWatch() : m_start(GlobalLog.GetWrittenSize()) {}

std::string CLogWatch::Text() const {
    return GlobalLog.GetTextSince(m_start);
}

bool CLogWatch::Contains(const std::string &line) const { return Count(line) > 0; }

// Counts occurrences of the text anywhere, not whole lines. The search resumes one character
// further on, so overlapping matches count: "aa" is found twice in "aaa".
size_t CLogWatch::Count(const std::string &line) const {
    std::string text = Text();
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

std::string WindowsPath(const std::string &path) {
    std::string result = path;
    // Wine maps drive Z: to the Unix root, so "/tmp/a" becomes "Z:\tmp\a". Other paths only have
    // their slashes turned.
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

// Ends in a backslash, so a file name can be appended directly.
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
        // Fails when the name is already taken, and the next round tries a higher counter. The
        // result ends in a backslash, which RemoveFolder needs for its search pattern.
        if (CreateDirectoryA(name, nullptr))
            return std::string(name) + "\\";
    }
}

// Handles flat folders only: DeleteFileA does not remove subfolders, and RemoveDirectoryA refuses
// a folder that is not empty.
void RemoveFolder(const std::string &folder) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName;
            if (name != "." && name != "..")
                DeleteFileA((folder + name).c_str());
        } while (FindNextFileA(find, &data));
        // Comes before the folder is removed, since an open search handle can keep the folder in
        // use.
        FindClose(find);
    }
    RemoveDirectoryA(folder.c_str());
}

void WriteFile(const std::string &path, const std::string &bytes) {
    // Binary mode keeps each byte as given; text mode would write "\r\n" for every "\n" and damage
    // sound data.
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

HWND TestWindow() {
    // Created on the first call and shared from then on. It has no WS_VISIBLE style, so it does
    // not appear on screen.
    static HWND window = CreateWindowA("STATIC", "audio tests", WS_POPUP, 0, 0, 16, 16, nullptr,
                                       nullptr, GetModuleHandleA(nullptr), nullptr);
    return window;
}

bool EnsureDirectSound() {
    // Tried once per process: a failure is remembered too, and later calls return it without
    // another attempt.
    static bool ready = SUCCEEDED(InitDirectSound(TestWindow()));
    return ready;
}

// Both are manual-reset events that start unsignalled: once set, they stay set until Start resets
// them, however often they are waited on.
CSoundRecorder::CSoundRecorder()
    : m_thread(nullptr), m_capturing(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_stop(CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_capacity(0), m_lost(false) {}

CSoundRecorder::~CSoundRecorder() {
    // The thread uses both events, so it has to be joined before they are closed.
    if (m_thread)
        Stop();
    CloseHandle(m_capturing);
    CloseHandle(m_stop);
}

bool CSoundRecorder::Start(float maxSeconds) {
    if (m_thread)
        return false;
    // Counted in samples, two per frame: at 44100 Hz, two seconds make 176400.
    m_capacity = size_t(double(maxSeconds) * SAMPLE_RATE) * 2;
    m_samples.clear();
    // Capture never stores more than this, so the vector does not have to reallocate while sound
    // is arriving.
    m_samples.reserve(m_capacity);
    m_lost = false;
    // The buffers and events are prepared before the thread exists, because it uses them without a
    // lock.
    ResetEvent(m_capturing);
    ResetEvent(m_stop);
    m_thread = CreateThread(nullptr, 0, &CSoundRecorder::CaptureThread, this, 0, nullptr);
    if (!m_thread)
        return false;
    // The thread ends at once when it cannot capture.
    HANDLE handles[2] = { m_capturing, m_thread };
    // True only once a first packet has been stored, so sound played after Start returns is
    // recorded. If the thread ends first or ten seconds pass, the result differs from
    // WAIT_OBJECT_0.
    if (WaitForMultipleObjects(2, handles, FALSE, 10000) == WAIT_OBJECT_0)
        return true;
    // Joins the thread and clears its handle, so that Start can be tried again.
    Stop();
    return false;
}

DWORD WINAPI CSoundRecorder::CaptureThread(void *recorder) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Capture holds its COM pointers as locals, so they are released on return, before
    // CoUninitialize.
    static_cast<CSoundRecorder *>(recorder)->Capture();
    CoUninitialize();
    return 0;
}

void CSoundRecorder::Capture() {
    Microsoft::WRL::ComPtr<IMMDeviceEnumerator> devices;
    Microsoft::WRL::ComPtr<IMMDevice> device;
    Microsoft::WRL::ComPtr<IAudioClient> client;
    Microsoft::WRL::ComPtr<IAudioCaptureClient> capture;
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = SAMPLE_RATE;
    format.wBitsPerSample = 16;
    // Two channels of two bytes each; the byte rate below follows from it.
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = SAMPLE_RATE * 4;
    const REFERENCE_TIME bufferTime = 2 * 10000000;   // two seconds, in 100 ns units
    // Each step needs the one before it, and the first failure returns without setting
    // m_capturing. Start notices because the thread ends.
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&devices))) ||
        FAILED(devices->GetDefaultAudioEndpoint(eCapture, eConsole, &device)) ||
        FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                reinterpret_cast<void **>(client.GetAddressOf()))) ||
        FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, bufferTime, 0, &format, nullptr)) ||
        FAILED(client->GetService(IID_PPV_ARGS(&capture))) || FAILED(client->Start()))
        return;
    // Serves as both the stop signal and the pause between polls: a timeout after 10 ms means
    // carry on.
    while (WaitForSingleObject(m_stop, 10) == WAIT_TIMEOUT) {
        UINT32 frames = 0;
        while (SUCCEEDED(capture->GetNextPacketSize(&frames)) && frames > 0) {
            BYTE *data = nullptr;
            DWORD flags = 0;
            if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr)))
                break;
            // Sound lost before this packet: the capture buffer overflowed.
            if ((flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) && !m_samples.empty())
                m_lost = true;
            // Caps the recording at its capacity. The subtraction cannot go below zero because no
            // earlier packet exceeded the cap either. When the recording is full, count is 0 and
            // packets are still taken and released.
            const size_t count = std::min(size_t(frames) * 2, m_capacity - m_samples.size());
            const int16_t *pcm = reinterpret_cast<const int16_t *>(data);
            // With this flag set the buffer contents are meaningless, so zeros are stored to keep
            // the timing right.
            if (flags & AUDCLNT_BUFFERFLAGS_SILENT)
                m_samples.insert(m_samples.end(), count, int16_t(0));
            else
                m_samples.insert(m_samples.end(), pcm, pcm + count);
            // Returns the whole packet as GetBuffer reported it, even if fewer samples were
            // stored.
            capture->ReleaseBuffer(frames);
            SetEvent(m_capturing);
        }
    }
    client->Stop();
}

Samples CSoundRecorder::Stop() {
    if (!m_thread)
        return Samples();
    SetEvent(m_stop);
    // Once the thread has ended nothing else touches m_samples, so it can be moved out without a
    // lock.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
    Samples all;
    all.swap(m_samples);
    // Saved before the check below, so a recording with lost sound can be examined as well.
    KeepRecording(all);
    // Every measure of time in a recording with a hole in it would be off.
    EXPECT_FALSE(m_lost) << "the recorder was held up for longer than its buffer lasts and lost sound";
    return all;
}

// Does nothing unless the environment variable names a folder. The file is raw interleaved 16-bit
// stereo without a header.
void CSoundRecorder::KeepRecording(const Samples &samples) {
    const char *folder = std::getenv("VELORAN_SOUND_RECORDINGS");
    if (!folder || !*folder)
        return;
    static unsigned count = 0;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "recording";
    // Names of parameterised tests contain slashes, which would be taken for folders:
    // "Cases/Encode.Text/0" becomes "Cases_Encode.Text_0".
    for (char &c : name)
        if (c == '/' || c == '\\' || c == ':' || c == ' ' || c == '"')
            c = '_';
    char path[MAX_PATH];
    std::snprintf(path, sizeof(path), "%s\\%s-%lu-%u.raw", folder, name.c_str(),
                  static_cast<unsigned long>(GetCurrentProcessId()), ++count);
    WriteFile(path, std::string(reinterpret_cast<const char *>(samples.data()), samples.size() * 2));
}

namespace {

// Turns a time span into the half-open frame range [from, to). Negative times become 0, the end is
// cut to the recording, and a start beyond the end gives an empty range.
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

// The Goertzel method: a two-term recurrence tuned to one frequency, which costs less than a full
// transform. The result is the peak amplitude, so a steady sine of amplitude 8000 measures about
// 8000 when the span holds several waves. Shorter spans separate neighbouring frequencies less
// well.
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
    // Rounding can make the power slightly negative when the tone is absent, and the square root
    // would then be NaN.
    return 2.0 * std::sqrt(std::max(0.0, power)) / double(to - from);
}

double SecondsOf(const Samples &samples) { return double(samples.size() / 2) / SAMPLE_RATE; }

// Returns the start of the first window whose RMS is below `level`, to a step of 10 ms, or -1 if
// there is none. A window must fit entirely inside the recording.
double FindSilence(const Samples &samples, double fromSeconds, double seconds, double level) {
    for (double t = fromSeconds; t + seconds <= SecondsOf(samples); t += 0.01)
        if (Rms(samples, t, t + seconds) < level)
            return t;
    return -1.0;
}

std::vector<Dropout> Dropouts(const Samples &samples, double fromSeconds, double toSeconds) {
    const size_t frames = samples.size() / 2;
    // One 500th of a second, 2 ms; shorter runs of zeros are ignored.
    const size_t shortest = SAMPLE_RATE / 500;
    const size_t longest = size_t(LONGEST_DROPOUT * SAMPLE_RATE);
    size_t from, to;
    Window(samples, fromSeconds, toSeconds, from, to);
    // A run that reaches into the window may have begun before it.
    size_t i = from;
    while (i > 0 && samples[2 * (i - 1)] == 0 && samples[2 * (i - 1) + 1] == 0)
        --i;
    std::vector<Dropout> dropouts;
    while (i < to) {
        if (samples[2 * i] != 0 || samples[2 * i + 1] != 0) {
            ++i;
            continue;
        }
        size_t end = i;
        // Runs on to the end of the recording, not of the window, so a dropout crossing the
        // window's end is judged by its full length.
        while (end < frames && samples[2 * end] == 0 && samples[2 * end + 1] == 0)
            ++end;
        const size_t length = end - i;
        // A dropout needs sound on both sides, so zeros at the very start or end of the recording
        // do not count. A run above the longest length is taken for real silence.
        if (i > 0 && end < frames && length >= shortest && length <= longest)
            dropouts.push_back({ double(i) / SAMPLE_RATE, double(end) / SAMPLE_RATE });
        i = end;
    }
    return dropouts;
}

namespace {

// The stretches between two times that lie outside the dropouts.
std::vector<Dropout> HeardStretches(const Samples &samples, double fromSeconds, double toSeconds) {
    std::vector<Dropout> stretches;
    double at = fromSeconds;
    for (const Dropout &d : Dropouts(samples, fromSeconds, toSeconds)) {
        // A dropout may begin before the span, and then no stretch precedes it. From 1.0 to 2.0
        // with a dropout at 1.30 to 1.31, the stretches are 1.0 to 1.3 and 1.31 to 2.0.
        if (d.from > at)
            stretches.push_back({ at, d.from });
        at = std::max(at, d.to);
    }
    if (toSeconds > at)
        stretches.push_back({ at, toSeconds });
    return stretches;
}

// The amplitude of one frequency over what is heard between two times: the
// mean over the stretches between the dropouts, each as long as it is. A
// stretch of a few waves or less says little and is left out.
double HeardToneAmplitude(const Samples &samples, double frequency, double fromSeconds, double toSeconds) {
    // Two full waves, but at least 5 ms: 20 ms for 100 Hz, 5 ms for 1000 Hz.
    const double shortest = std::max(0.005, 2.0 / frequency);
    double sum = 0, heard = 0;
    for (const Dropout &stretch : HeardStretches(samples, fromSeconds, toSeconds)) {
        const double length = stretch.to - stretch.from;
        if (length < shortest)
            continue;
        sum += length * ToneAmplitude(samples, frequency, stretch.from, stretch.to);
        heard += length;
    }
    return heard > 0 ? sum / heard : 0.0;
}

} // namespace

// Returns the start of the window, not of the tone. After quiet, a threshold of half the tone's
// amplitude is passed when about half of the 50 ms window holds the tone, so the answer is about
// 25 ms early. Returns -1 if the tone is not found.
double FindTone(const Samples &samples, double frequency, double amplitude, double fromSeconds) {
    const double window = 0.05;
    for (double t = fromSeconds; t + window <= SecondsOf(samples); t += 0.01)
        if (HeardToneAmplitude(samples, frequency, t, t + window) > amplitude)
            return t;
    return -1.0;
}

// Allows 4 ms per dropout, whatever its length: three dropouts give 0.012 s.
double DropoutLoss(const Samples &samples, double fromSeconds, double toSeconds) {
    return 0.004 * double(Dropouts(samples, fromSeconds, toSeconds).size());
}

double HeardRms(const Samples &samples, double fromSeconds, double toSeconds) {
    double sum = 0;
    size_t count = 0;
    for (const Dropout &stretch : HeardStretches(samples, fromSeconds, toSeconds)) {
        size_t from, to;
        Window(samples, stretch.from, stretch.to, from, to);
        for (size_t i = from; i < to; ++i)
            sum += double(samples[2 * i]) * samples[2 * i];
        // The squares are summed over the stretches and divided once by the total number of
        // frames, so a short stretch weighs no more than its length.
        count += to - from;
    }
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

namespace {
const double LEVEL_WINDOW = 0.02;
}

double ToneLevel(const Samples &samples, double frequency, double fromSeconds, double toSeconds) {
    std::vector<double> levels;
    for (const Dropout &stretch : HeardStretches(samples, fromSeconds, toSeconds)) {
        double t = stretch.from;
        for (; t + LEVEL_WINDOW <= stretch.to; t += LEVEL_WINDOW)
            levels.push_back(ToneAmplitude(samples, frequency, t, t + LEVEL_WINDOW));
        // The piece before a dropout still counts when it holds a few waves.
        if (stretch.to - t >= LEVEL_WINDOW / 2)
            levels.push_back(ToneAmplitude(samples, frequency, t, stretch.to));
    }
    if (levels.empty())
        return 0.0;
    // The median, so a few windows in which the tone fades or starts do not move the result. For
    // an even number of levels this picks the upper of the two middle ones.
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

// Follows the tone in 10 ms steps and returns the middle of the last window that reached `level`,
// or `onset` if none did. A gap up to the allowed length is bridged, because a loud window sets
// the count back to zero.
double ToneEnd(const Samples &samples, double frequency, double onset, double level,
               double allowedGap) {
    const std::vector<Dropout> dropouts = Dropouts(samples, onset, SecondsOf(samples));
    size_t next = 0;
    double end = onset;
    // Time below the level since `end`, leaving out the dropouts.
    double below = 0;
    for (double t = onset; t + LEVEL_WINDOW <= SecondsOf(samples); t += LEVEL_WINDOW / 2) {
        // Both the window and the dropouts move forward in time, so one index is enough and passed
        // dropouts are not looked at again.
        while (next < dropouts.size() && dropouts[next].to <= t)
            ++next;
        const bool inDropout = next < dropouts.size() && dropouts[next].from < t + LEVEL_WINDOW;
        if (ToneAmplitude(samples, frequency, t, t + LEVEL_WINDOW) >= level) {
            end = t + LEVEL_WINDOW / 2;
            below = 0;
        } else if (!inDropout) {
            below += LEVEL_WINDOW / 2;
            // With allowedGap 0.045 the limit is 0.055, so the sixth low window, at 0.06, ends the
            // search. Windows touching a dropout are not counted.
            if (below > allowedGap + LEVEL_WINDOW / 2)
                break;
        }
    }
    return end;
}

// Walks through the loop's passes: finds the marker tone, then its end, then the return of the
// body tone, and records the longest quiet in between. Stops at the first tone that is missing or
// lies beyond `toSeconds`.
std::vector<double> LoopPointGaps(const Samples &samples, double body, double marker, double level,
                                  double fromSeconds, double toSeconds) {
    std::vector<double> gaps;
    double at = fromSeconds;
    for (;;) {
        const double markerAt = FindTone(samples, marker, level, at);
        if (markerAt < 0 || markerAt > toSeconds)
            break;
        const double markerEnd = ToneEnd(samples, marker, markerAt, level);
        // Starts 30 ms early because the end of the marker is known only roughly and the body may
        // already be sounding by then.
        const double back = FindTone(samples, body, level, markerEnd - 0.03);
        if (back < 0 || back > toSeconds)
            break;
        // FindTone returns the start of a 50 ms window, so the body's first wave can lie up to 50
        // ms after `back`.
        gaps.push_back(LongestQuiet(samples, markerEnd - 0.03, back + 0.05));
        at = back + 0.05;
    }
    return gaps;
}

// Takes a copy because nth_element reorders the values. An empty list gives 0.
double Median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// An onset at 1.00 and an end at 1.52 with 0.02 s of quiet in between give 0.50.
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
    // A run still open at the end of the span counts with the length it has reached there.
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
    // Of two quiet runs lasting 1 ms and 3 ms, only the second is added.
    for (size_t run : QuietRuns(samples, fromSeconds, toSeconds, level))
        if (run >= shortest)
            quiet += run;
    return double(quiet) / SAMPLE_RATE;
}

// Has no minimum length, unlike QuietTime, so even an unbroken sine can give a small value from
// its zero crossings.
double LongestQuiet(const Samples &samples, double fromSeconds, double toSeconds, int level) {
    const std::vector<size_t> runs = QuietRuns(samples, fromSeconds, toSeconds, level);
    const size_t longest = runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end());
    return double(longest) / SAMPLE_RATE;
}

// Stereo with the same value in both channels, four bytes per frame, starting at phase zero. The
// amplitude must not exceed 32767, or the value no longer fits 16 bits.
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
    // Two bytes make one sample; an odd byte at the end is dropped.
    Samples samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
}

// Low byte first: 0x1234 becomes 34 12. Higher bits are dropped.
std::string Le16(unsigned value) {
    std::string bytes(2, '\0');
    bytes[0] = char(value & 0xFF);
    bytes[1] = char((value >> 8) & 0xFF);
    return bytes;
}

std::string Le32(unsigned value) { return Le16(value & 0xFFFF) + Le16(value >> 16); }

// The id has to be four characters long. RIFF chunks start at even offsets, so an odd body gets a
// padding byte that the size field leaves out: three bytes of body give size 3 and twelve bytes in
// total.
std::string Chunk(const std::string &id, const std::string &body) {
    std::string chunk = id + Le32(unsigned(body.size())) + body;
    if (body.size() % 2)
        chunk += '\0';
    return chunk;
}

std::string Riff(const std::string &form, const std::string &chunks) {
    // The size covers the four-character form and the chunks, but not "RIFF" and the size field
    // itself.
    return "RIFF" + Le32(unsigned(4 + chunks.size())) + form + chunks;
}

std::string FormatBody(unsigned tag, unsigned channels, unsigned rate, unsigned bits) {
    // Bytes per frame: two channels of 16 bits give 4, and at 44100 Hz a byte rate of 176400.
    unsigned blockAlign = channels * bits / 8;
    return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * blockAlign) + Le16(blockAlign) +
           Le16(bits);
}

// Format tag 1 is plain PCM. The samples must already be 16-bit and interleaved for the given
// number of channels.
std::string WaveFile(unsigned channels, unsigned rate, const std::string &pcm) {
    return Riff("WAVE", Chunk("fmt ", FormatBody(1, channels, rate, 16)) + Chunk("data", pcm));
}

} // namespace AudioTest

namespace {

// The device is let go before the program ends, as a host that is finished with it would.
class CReleaseDirectSound : public ::testing::Environment {
public:
    void TearDown() override {
        // The pointer is null when no test needed DirectSound, and then there is nothing to
        // release.
        if (g_pDS)
            ReleaseDirectSound();
    }
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object and deletes it.
const auto *const g_releaseDirectSound = ::testing::AddGlobalTestEnvironment(new CReleaseDirectSound);

} // namespace
