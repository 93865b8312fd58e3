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

class CSoundRecorder {
public:
    CSoundRecorder();
    ~CSoundRecorder();
    // Starts capturing for at most `maxSeconds`; returns once the capture runs.
    bool Start(float maxSeconds);
    // Ends the capture and returns what was recorded, in order.
    Samples Stop();

private:
    HWAVEIN m_waveIn;
    std::vector<std::vector<int16_t>> m_blocks;
    std::vector<WAVEHDR> m_headers;
};

const int SAMPLE_RATE = 44100;

// Root mean square of the left channel between two times, in sample units.
double Rms(const Samples &samples, double fromSeconds, double toSeconds);
// Strength of one frequency in the left channel between two times, as the
// amplitude of a sine of that frequency (Goertzel), in sample units.
double ToneAmplitude(const Samples &samples, double frequency, double fromSeconds,
                     double toSeconds);
// The first time at which a 50 ms window carries `frequency` above `amplitude`; -1 if never.
double FindTone(const Samples &samples, double frequency, double amplitude, double fromSeconds = 0);
double SecondsOf(const Samples &samples);
// The level of one frequency between two times: the median of its amplitude
// over 20 ms windows, so that a short dropout of the sound server does not
// count.
double ToneLevel(const Samples &samples, double frequency, double fromSeconds, double toSeconds);
// Where `frequency`, heard from `onset` on, ends: the point after which 20 ms
// windows stay below `level` for longer than `allowedGap` seconds.
double ToneEnd(const Samples &samples, double frequency, double onset, double level,
               double allowedGap = 0.06);
// How long `frequency` is heard from `onset` to its ToneEnd; silences of 2 ms
// or more in between (see QuietTime) are not counted.
double HeardFor(const Samples &samples, double frequency, double onset, double level,
                double allowedGap = 0.06);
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
