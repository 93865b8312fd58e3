// The real player in screensaver mode, started under Wine and heard through the
// monitor of the sink it plays into: the built-in track with its start-up fade,
// the mute key, the settings that turn music off or set its volume, the user's
// playlist, and the BASS binding through our fake bass.dll.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "DriverSupport.h"
#include "audio/OggSoundRead.h"
#include "audio/SoundVolume.h"

using namespace AudioTest;

namespace {

const char kWindowClass[] = "Direct3D Window";
const char kProductKey[] = "Software\\Merrowgate\\Veloran Screensaver";
const char kScreensaverMutex[] = "Merrowgate Screensaver mutex";
const char kLoopStarted[] = "Register power setting notifications SUCCESSFUL\n";
const DWORD kStartTimeout = 120000;
const float kMaxRecording = 200.0f;
const char *const kMusicSettings[] = { "DisableMusic", "UsePlaylist", "MusicVolumePercentage", "PlayList" };

std::string PlayerExe() { return driver::ToWindowsPath(VELORAN_PLAYER_EXE); }

// Milliseconds since midnight of a log line's time stamp "hh:mm:ss:mmmm - ".
bool LogLineTime(const std::string &log, const std::string &line, long &milliseconds) {
    size_t at = log.find(line);
    if (at == std::string::npos)
        return false;
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    unsigned h, m, s, ms;
    if (std::sscanf(log.c_str() + start, "%2u:%2u:%2u:%4u", &h, &m, &s, &ms) != 4)
        return false;
    milliseconds = long(((h * 60 + m) * 60 + s) * 1000 + ms);
    return true;
}

long NowMilliseconds() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return long(((now.wHour * 60 + now.wMinute) * 60 + now.wSecond) * 1000 + now.wMilliseconds);
}

// The left channel of the built-in track as the player decodes it.
Samples BuiltInTrack() {
    COggSoundRead reader;
    if (FAILED(reader.Open(0, WindowsPath(VELORAN_MUSIC_FILE))))
        return Samples();
    std::string pcm(reader.GetSize(), '\0');
    DWORD count = 0;
    reader.Read(DWORD(pcm.size()), reinterpret_cast<BYTE *>(&pcm[0]), &count);
    pcm.resize(count);
    return ToSamples(pcm);
}

class PlayerMusic : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(driver::NamedMutexExists(kScreensaverMutex)) << "a player still runs";
        m_scratch = MakeTempFolder();
        ClearSettings();
    }

    void TearDown() override {
        m_player.Kill();
        ClearSettings();
        SetEnvironmentVariableA("VELORAN_FAKEBASS_TRACE", nullptr);
        RemoveFolder(m_scratch);
    }

    static void ClearSettings() {
        for (const char *name : kMusicSettings)
            driver::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, name);
    }

    static void Set(const char *name, const std::string &stored) {
        ASSERT_TRUE(driver::WriteRegistryText(HKEY_LOCAL_MACHINE, kProductKey, name, stored));
    }

    // Starts recording, then the player, and waits until its frame loop runs.
    // The recording's time of the loop's start is kept in m_loopStart.
    bool Start(const std::string &exe = PlayerExe(), bool record = true) {
        DeleteFileA(driver::PlayerLogPath().c_str());
        if (record && !m_recorder.Start(kMaxRecording))
            return false;
        const long recordStart = NowMilliseconds();
        if (!m_player.Start(exe, "", m_scratch))
            return false;
        m_window = driver::WaitForTopWindow(kWindowClass, kStartTimeout, m_player.Id());
        if (!m_window || !WaitFor([&] { return Log().find(kLoopStarted) != std::string::npos; }, kStartTimeout))
            return false;
        long loop = 0;
        if (!LogLineTime(Log(), kLoopStarted, loop))
            return false;
        m_loopStart = double(loop - recordStart) / 1000.0;
        return true;
    }

    // Ends the player with a key and returns what was heard.
    Samples Finish() {
        driver::PostKey(m_window, VK_SPACE);
        DWORD code = 0;
        EXPECT_TRUE(m_player.WaitForExit(30000, code)) << "the player did not end";
        return m_recorder.Stop();
    }

    static std::string Log() { return driver::ReadPlayerLog(); }

    std::string m_scratch;
    driver::Process m_player;
    HWND m_window = nullptr;
    CSoundRecorder m_recorder;
    double m_loopStart = 0;
};

TEST_F(PlayerMusic, TheBuiltInTrackFadesInToTheConfiguredVolume) {
    ASSERT_TRUE(Start()) << Log();
    Sleep(7000);
    Samples heard = Finish();
    const double t = m_loopStart;
    ASSERT_GT(SecondsOf(heard), t + 6.5);

    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Loading bass library FAILED!\n"));
    EXPECT_EQ(std::string::npos, log.find("Warning: DirectSound init failed!\n"));
    EXPECT_EQ(std::string::npos, log.find("EXCEPTION"));

    // Nothing before the loop; a rising level over the first three seconds.
    double early = Rms(heard, t + 0.2, t + 1.0);
    double middle = Rms(heard, t + 1.8, t + 2.4);
    double full = Rms(heard, t + 4.0, t + 6.5);
    EXPECT_LT(Rms(heard, 0, std::max(0.0, t - 0.3)), 5);
    EXPECT_LT(early, 0.1 * full);
    EXPECT_GT(middle, 2 * early);
    EXPECT_LT(middle, 0.8 * full);

    // From three seconds on: the built-in track at the default 50 %.
    Samples track = BuiltInTrack();
    ASSERT_FALSE(track.empty());
    double expected = Rms(track, 4.0, 6.5) * std::pow(10.0, PercentToDirectSoundVolume(50) / 2000.0);
    EXPECT_NEAR(expected, full, 0.2 * expected);
}

TEST_F(PlayerMusic, HalfTheVolumeSettingGivesTheLevelOfItsAttenuation) {
    double level[2];
    const int percent[2] = { 100, 50 };
    for (int run = 0; run < 2; ++run) {
        Set("MusicVolumePercentage", "2: " + std::to_string(percent[run]));
        ASSERT_TRUE(Start()) << Log();
        Sleep(7000);
        Samples heard = Finish();
        level[run] = Rms(heard, m_loopStart + 4.0, m_loopStart + 6.5);
    }
    ASSERT_GT(level[0], 100);
    // 50 % is -1505 hundredths of a decibel below 100 %.
    EXPECT_NEAR(std::pow(10.0, PercentToDirectSoundVolume(50) / 2000.0), level[1] / level[0], 0.03);
}

TEST_F(PlayerMusic, AHandEditedVolumeOutsideItsRangeIsHeldToIt) {
    Samples track = BuiltInTrack();
    ASSERT_FALSE(track.empty());
    const double fullLevel = Rms(track, 4.0, 6.5) * std::pow(10.0, PercentToDirectSoundVolume(100) / 2000.0);
    const struct {
        const char *stored;
        bool heard;   // at the full level, else silent
    } cases[] = { { "2: 250", true }, { "2: -40", false } };
    for (const auto &c : cases) {
        Set("MusicVolumePercentage", c.stored);
        ASSERT_TRUE(Start()) << Log();
        Sleep(7000);
        Samples heard = Finish();
        const double level = Rms(heard, m_loopStart + 4.0, m_loopStart + 6.5);
        // A busy sound server's dropouts take a little off the level; 50 % would
        // give a sixth of it, and a failed volume call leaves it where the fade
        // stopped, so the log says more than the level here.
        if (c.heard)
            EXPECT_GT(level, 0.6 * fullLevel) << c.stored;
        else
            EXPECT_LT(Rms(heard, m_loopStart, m_loopStart + 6.5), 5) << c.stored;
        const std::string log = Log();
        EXPECT_EQ(std::string::npos, log.find("SetVolume FAILED")) << c.stored << "\n" << log;
        EXPECT_EQ(std::string::npos, log.find("EXCEPTION")) << c.stored;
    }
}

TEST_F(PlayerMusic, TheMKeyMutesTheMusicAndBringsItBack) {
    Set("MusicVolumePercentage", "2: 100");
    ASSERT_TRUE(Start()) << Log();
    Sleep(4500);
    driver::PostKey(m_window, 'M');
    DWORD mutedAt = GetTickCount();
    Sleep(2000);
    driver::PostKey(m_window, 'M');
    DWORD backAt = GetTickCount();
    Sleep(2000);
    Samples heard = Finish();
    double mute = m_loopStart + 4.5;
    double back = mute + (backAt - mutedAt) / 1000.0;

    double before = Rms(heard, mute - 1.0, mute - 0.1);
    ASSERT_GT(before, 100);
    EXPECT_LT(Rms(heard, mute + 0.4, back - 0.2), 5);
    EXPECT_NEAR(before, Rms(heard, back + 0.4, back + 1.6), 0.3 * before);
}

TEST_F(PlayerMusic, DisableMusicKeepsThePlayerRunningInSilence) {
    Set("DisableMusic", "2: 1");
    ASSERT_TRUE(Start()) << Log();
    Sleep(5000);
    EXPECT_TRUE(m_player.IsRunning());
    EXPECT_NE(nullptr, driver::FindTopWindow(kWindowClass, "", m_player.Id()));
    Samples heard = Finish();
    EXPECT_LT(Rms(heard, 0, SecondsOf(heard)), 5);
    std::string log = Log();
    EXPECT_EQ(std::string::npos, log.find(" Sound device: "));
    EXPECT_EQ(std::string::npos, log.find("Warning: DirectSound init failed!\n"));
}

// Run as a test of its own with the sound server out of reach of the whole
// process tree, so Wine finds no sound device (and nothing can be recorded).
TEST_F(PlayerMusic, WithoutASoundDeviceThePlayerRunsOnWithoutMusic) {
    ASSERT_TRUE(Start(PlayerExe(), false)) << Log();
    Sleep(4000);
    EXPECT_TRUE(m_player.IsRunning());
    Finish();
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("  InitDirectSound error: DirectSoundCreate8 returned "));
    EXPECT_NE(std::string::npos, log.find("Warning: DirectSound init failed!\n"));
    EXPECT_EQ(std::string::npos, log.find("EXCEPTION"));
}

TEST_F(PlayerMusic, APlaylistPlaysItsFilesInTurnAndSkipsWhatItCannotPlay) {
    Set("UsePlaylist", "2: 1");
    Set("MusicVolumePercentage", "2: 100");
    // A two-character name of a file in the player's current folder once ended
    // the whole music start; it is skipped like a missing file.
    WriteFile(m_scratch + "ab", "no music");
    std::string list = FixturePath("tone-a.ogg") + "\n" + "Z:\\no\\such\\file.ogg\n" + "ab\n" +
                       "# a comment\n\n" + FixturePath("tone-b.ogg") + "\n";
    ASSERT_TRUE(driver::WriteRegistryText(HKEY_LOCAL_MACHINE, kProductKey, "PlayList", list));
    ASSERT_TRUE(Start()) << Log();
    Sleep(10000);
    Samples heard = Finish();
    EXPECT_EQ(std::string::npos, Log().find("EXCEPTION")) << Log();

    // The first track falls into the quiet start of the fade; after it the
    // second, then the first again, then the second.
    double second = FindTone(heard, 1320, 2000, m_loopStart);
    ASSERT_GT(second, m_loopStart + 1.0);
    double first = FindTone(heard, 440, 2000, second);
    ASSERT_GT(first, second + 0.4);
    double again = FindTone(heard, 1320, 2000, first);
    ASSERT_GT(again, first + 0.4);
    EXPECT_LT(FindTone(heard, 440, 2000, second), first + 0.01);
}

TEST_F(PlayerMusic, AKeyEndsThePlayerPromptlyWhileMusicPlays) {
    Set("MusicVolumePercentage", "2: 100");
    ASSERT_TRUE(Start()) << Log();
    Sleep(3500);
    driver::PostKey(m_window, VK_SPACE);
    DWORD start = GetTickCount();
    DWORD code = 1;
    ASSERT_TRUE(m_player.WaitForExit(15000, code));
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(0u, code);
    m_recorder.Stop();
    EXPECT_NE(std::string::npos, Log().find("FPS: "));
}

std::vector<std::string> TraceLines(const std::string &path) {
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(path));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(PlayerMusic, WithBassBesideItThePlayerStreamsTheBuiltInTrackThroughBass) {
    // A copy of the player with our fake bass.dll in its folder.
    std::string folder = MakeTempFolder();
    std::string exe = folder + "Veloran Screensaver.exe";
    ASSERT_TRUE(CopyFileA(PlayerExe().c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(WindowsPath(VELORAN_GAMESWF_DLL).c_str(), (folder + "libgameswf.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA((FakeBassFolder("complete") + "bass.dll").c_str(), (folder + "bass.dll").c_str(), FALSE));
    std::string trace = m_scratch + "trace.txt";
    SetEnvironmentVariableA("VELORAN_FAKEBASS_TRACE", trace.c_str());

    ASSERT_TRUE(Start(exe)) << Log();
    Sleep(4500);
    driver::PostKey(m_window, 'M');
    Sleep(500);
    driver::PostKey(m_window, 'M');
    Sleep(500);
    Finish();

    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Using bass library 2040f00\n"));
    std::vector<std::string> calls = TraceLines(trace);
    ASSERT_GE(calls.size(), 10u);
    size_t size = ReadFile(WindowsPath(VELORAN_MUSIC_FILE)).size();
    std::vector<std::string> start = { "BASS_GetVersion()", "BASS_Init(-1,44100,0,null,null)",
                                       "BASS_PluginLoad(" + folder + "basswma.dll,0)",
                                       "BASS_PluginLoad(" + folder + "bassmidi.dll,0)",
                                       "BASS_PluginLoad(" + folder + "bassflac.dll,0)",
                                       "BASS_StreamCreateFile(1,OggS,0," + std::to_string(size) + ",0)",
                                       "BASS_SetConfig(5,0)" };
    EXPECT_EQ(start, std::vector<std::string>(calls.begin(), calls.begin() + 7));

    // Looped, then the fade: the global stream volume rises to the default 50 %.
    std::vector<unsigned> volumes;
    size_t flags = 0, play = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        unsigned v;
        if (std::sscanf(calls[i].c_str(), "BASS_SetConfig(5,%u)", &v) == 1)
            volumes.push_back(v);
        if (calls[i] == "BASS_ChannelFlags(1,4,4)")
            flags = i;
        if (calls[i] == "BASS_ChannelPlay(1,1)")
            play = i;
    }
    ASSERT_GT(flags, 0u);
    EXPECT_EQ(flags + 1, play);
    ASSERT_GE(volumes.size(), 5u);
    size_t last = volumes.size();
    // The mute and unmute are the last two changes; before them the fade never falls.
    for (size_t i = 1; i + 2 < last; ++i)
        EXPECT_GE(volumes[i], volumes[i - 1]) << i;
    EXPECT_EQ(5000u, volumes[last - 3]);
    EXPECT_EQ(0u, volumes[last - 2]);
    EXPECT_EQ(5000u, volumes[last - 1]);

    std::vector<std::string> end = { "BASS_ChannelStop(1)", "BASS_StreamFree(1)", "BASS_Free()" };
    EXPECT_EQ(end, std::vector<std::string>(calls.end() - 3, calls.end()));
    RemoveFolder(folder);
}

} // namespace
