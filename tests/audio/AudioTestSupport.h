#pragma once
// Shared pieces of the audio tests: the log, fixture paths, a DirectSound
// device on a hidden window, and a recorder that captures what the program
// plays (the capture device is the monitor of the sink the program plays into).

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <string>
#include <vector>

namespace AudioTest {

// Everything the program-wide log received since the object was made.
class CLogWatch {
public:
    CLogWatch();
    std::string Text() const;
    bool Contains(const std::string &line) const;
    size_t Count(const std::string &line) const;

private:
    size_t m_start;
};

// A build path as the Windows side names it (Z: is the Unix root under Wine).
std::string WindowsPath(const std::string &path);
std::string FixturePath(const std::string &name);
std::string FakeBassFolder(const std::string &variant);
// A fresh, empty folder for the test's own files; removed by the caller with RemoveFolder.
std::string MakeTempFolder();
void RemoveFolder(const std::string &folder);
void WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);

// A hidden top-level window, for DirectSound's cooperative level.
HWND TestWindow();
// Sets up the program's DirectSound device once per process; false when the
// machine has no sound device the tests can use.
bool EnsureDirectSound();

// Waits up to `milliseconds` for `condition`, polling every 10 ms.
template <class Condition> bool WaitFor(Condition condition, DWORD milliseconds) {
    DWORD start = GetTickCount();
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount() - start >= milliseconds)
            return condition();
        Sleep(10);
    }
}

// 16-bit stereo samples at 44,100 Hz, interleaved.
typedef std::vector<int16_t> Samples;

// Records what the sink's monitor hears, in a thread of its own, through a
// shared-mode capture client with two seconds of buffer: a busy machine may
// hold the thread up that long without losing sound. (Wine's waveIn keeps only
// a tenth of a second, and a recording made through it came out shorter than
// the time it took.)
class CSoundRecorder {
public:
    CSoundRecorder();
    ~CSoundRecorder();
    CSoundRecorder(const CSoundRecorder &) = delete;
    CSoundRecorder &operator=(const CSoundRecorder &) = delete;
    // Starts capturing for at most `maxSeconds`; returns once the first sound
    // has come in, from when on the capture is continuous.
    bool Start(float maxSeconds);
    // Ends the capture and returns what was recorded, in order; a recording
    // that lost sound is a failure of the test. When the
    // environment variable VELORAN_SOUND_RECORDINGS names a folder, the
    // recording is also written there (raw 16-bit stereo PCM at 44,100 Hz,
    // named after the test), so a failure on a busy machine can be heard and
    // measured afterwards.
    Samples Stop();

private:
    static DWORD WINAPI CaptureThread(void *recorder);
    void Capture();
    static void KeepRecording(const std::vector<int16_t> &samples);

    HANDLE m_thread;
    HANDLE m_capturing;
    HANDLE m_stop;
    size_t m_capacity;
    bool m_lost;
    std::vector<int16_t> m_samples;
};

const int SAMPLE_RATE = 44100;

// Root mean square of the left channel between two times, in sample units.
double Rms(const Samples &samples, double fromSeconds, double toSeconds);
// Strength of one frequency in the left channel between two times, as the
// amplitude of a sine of that frequency (Goertzel), in sample units.
double ToneAmplitude(const Samples &samples, double frequency, double fromSeconds,
                     double toSeconds);
double SecondsOf(const Samples &samples);
// The first time from `fromSeconds` on at which the root mean square stays
// below `level` for `seconds` (10 ms steps); -1 if never. Longer than
// LONGEST_DROPOUT, such a silence is the program's own.
double FindSilence(const Samples &samples, double fromSeconds, double seconds, double level);

// A busy machine keeps Wine from feeding the sound server in time; the server
// then plays digital silence (every sample of both channels zero) for a few
// to a few hundred milliseconds and goes on with what it is given. Such a run
// of 2 ms or more, no longer than LONGEST_DROPOUT and with sound on both sides,
// is a dropout. Silences the program plays itself (a track's end, a mute, a
// stop) are longer or have no sound after them; the few shorter ones that a
// test must see are judged where they have to be (see LoopPointGaps).
const double LONGEST_DROPOUT = 0.3;
struct Dropout {
    double from;
    double to;
};
// The dropouts that lie in, or reach into, the time between two times.
std::vector<Dropout> Dropouts(const Samples &samples, double fromSeconds, double toSeconds);
// How much sound a busy sound server may have lost between two times: a few
// milliseconds at some of its dropouts, at most 4 ms at each.
double DropoutLoss(const Samples &samples, double fromSeconds, double toSeconds);
// The first time at which a 50 ms window carries `frequency` above `amplitude`,
// measured over what is heard in it (the dropouts left out); -1 if never.
double FindTone(const Samples &samples, double frequency, double amplitude, double fromSeconds = 0);
// Root mean square of the left channel between two times, leaving out the dropouts.
double HeardRms(const Samples &samples, double fromSeconds, double toSeconds);
// The level of one frequency between two times: the median of its amplitude
// over 20 ms windows laid between the dropouts, so that neither a dropout
// nor a stretch of them lowers it.
double ToneLevel(const Samples &samples, double frequency, double fromSeconds, double toSeconds);
// Where `frequency`, heard from `onset` on, ends: the point after which 20 ms
// windows stay below `level` for longer than `allowedGap` seconds; windows in
// a dropout do not count as below.
double ToneEnd(const Samples &samples, double frequency, double onset, double level,
               double allowedGap = 0.06);
// How long `frequency` is heard from `onset` to its ToneEnd; silences of 2 ms
// or more in between (see QuietTime) are not counted.
double HeardFor(const Samples &samples, double frequency, double onset, double level,
                double allowedGap = 0.06);
// A looped track that ends in a short `marker` tone before it begins again with
// its `body` tone: for each turn from one into the next between two times, the
// longest quiet between the marker and the body (see LongestQuiet). A gap that
// the program puts between the turns is at every loop point; a dropout of the
// sound server now and then at one of them.
std::vector<double> LoopPointGaps(const Samples &samples, double body, double marker, double level,
                                  double fromSeconds, double toSeconds);
double Median(std::vector<double> values);
// The total length of the runs of 2 ms or more quieter than `level` between two
// times, in seconds.
double QuietTime(const Samples &samples, double fromSeconds, double toSeconds, int level = 200);
// The longest run of samples quieter than `level` between two times, in seconds.
double LongestQuiet(const Samples &samples, double fromSeconds, double toSeconds, int level = 200);

// 16-bit stereo PCM of a sine, `seconds` long.
std::string SinePcm(double frequency, double seconds, double amplitude);
// The same bytes as samples.
Samples ToSamples(const std::string &pcm);

// RIFF pieces for WAVE files made by the tests.
std::string Le16(unsigned value);
std::string Le32(unsigned value);
std::string Chunk(const std::string &id, const std::string &body);
std::string Riff(const std::string &form, const std::string &chunks);
// The 16 bytes of a format chunk's body.
std::string FormatBody(unsigned tag, unsigned channels, unsigned rate, unsigned bits);
// A whole 16-bit PCM WAVE file holding `pcm`.
std::string WaveFile(unsigned channels, unsigned rate, const std::string &pcm);

} // namespace AudioTest
