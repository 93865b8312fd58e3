// The player's built-in music, as the player decodes it: a loop of the right
// length and format whose end runs into its start without a step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "AudioTestSupport.h"
#include "audio/OggSoundRead.h"

using namespace AudioTest;

namespace {

class BuiltInMusic : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, m_reader.Open(0, WindowsPath(VELORAN_MUSIC_FILE)));
        std::string pcm(m_reader.GetSize(), '\0');
        DWORD count = 0;
        ASSERT_EQ(0, m_reader.Read(DWORD(pcm.size()), reinterpret_cast<BYTE *>(&pcm[0]), &count));
        pcm.resize(count);
        m_samples = ToSamples(pcm);
    }
    COggSoundRead m_reader;
    Samples m_samples;
};

TEST_F(BuiltInMusic, IsALoopOfOneToTwoMinutesAt44100HzStereo) {
    WAVEFORMATEX format = m_reader.GetFormat();
    EXPECT_EQ(44100u, format.nSamplesPerSec);
    EXPECT_EQ(2, format.nChannels);
    double seconds = SecondsOf(m_samples);
    EXPECT_GE(seconds, 60.0);
    EXPECT_LE(seconds, 120.0);
    // Calm background: no clipping, and never silent for long.
    int peak = 0;
    for (int16_t v : m_samples)
        peak = std::max(peak, std::abs(int(v)));
    EXPECT_LT(peak, 32000);
    EXPECT_LT(LongestQuiet(m_samples, 0, seconds, 30), 0.5);
}

TEST_F(BuiltInMusic, RunsFromItsEndIntoItsStartWithoutAClick) {
    const size_t frames = m_samples.size() / 2;
    for (int channel = 0; channel < 2; ++channel) {
        std::vector<int> steps;
        for (size_t i = 1; i < frames; ++i)
            steps.push_back(std::abs(m_samples[2 * i + channel] - m_samples[2 * (i - 1) + channel]));
        std::sort(steps.begin(), steps.end());
        int usual = steps[steps.size() * 99 / 100];
        int seam = std::abs(m_samples[channel] - m_samples[2 * (frames - 1) + channel]);
        EXPECT_LE(seam, usual) << "channel " << channel;
    }
    // No jump in level either: the last and first tenth of a second are alike.
    double end = Rms(m_samples, SecondsOf(m_samples) - 0.1, SecondsOf(m_samples));
    double start = Rms(m_samples, 0, 0.1);
    EXPECT_NEAR(end, start, 0.25 * end);
}

} // namespace
