#include "player/PlayerModes.h"
#include "player/PlayerText.h"
#include "player/ProcessCommandLine.h"

#include "foundation/Log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A command line or path as a test-name part: blanks and backslashes made visible.
std::string Shown(const char *text) {
    if (!text)
        return "(null)";
    std::string shown = "[";
    for (const char *p = text; *p; ++p)
        shown += *p == ' ' ? '_' : *p == '\\' ? '/' : *p;
    return shown + "]";
}

} // namespace

struct CommandLineCase {
    const char *commandLine;
    PlayerMode mode;
    bool runAtStartup;
};

// Parameters print as short, stable test-name parts.
inline void PrintTo(const CommandLineCase &c, std::ostream *os) { *os << Shown(c.commandLine); }

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, ChoosesTheModeFromTheWholeText) {
    const PlayerCommandLine parsed = ParsePlayerCommandLine(GetParam().commandLine);
    EXPECT_EQ(GetParam().mode, parsed.mode) << "\"" << (GetParam().commandLine ? GetParam().commandLine : "(null)") << "\"";
    EXPECT_EQ(GetParam().runAtStartup, parsed.runAtStartup);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(CommandLineCase{"", PLAYER_MODE_SCREENSAVER, false},
                    CommandLineCase{nullptr, PLAYER_MODE_SCREENSAVER, false},
                    CommandLineCase{"/s", PLAYER_MODE_SCREENSAVER, false},
                    CommandLineCase{"/w", PLAYER_MODE_WALLPAPER, false},
                    CommandLineCase{"/w /a", PLAYER_MODE_WALLPAPER, true},
                    CommandLineCase{"/w /a ", PLAYER_MODE_SCREENSAVER, false},
                    CommandLineCase{"/W", PLAYER_MODE_SCREENSAVER, false},
                    CommandLineCase{" /w", PLAYER_MODE_SCREENSAVER, false},
                    CommandLineCase{"/w  /a", PLAYER_MODE_SCREENSAVER, false},
                    CommandLineCase{"-w", PLAYER_MODE_SCREENSAVER, false},
                    CommandLineCase{"/SHOWEXCEPTION", PLAYER_MODE_ERROR_REPORT, false},
                    CommandLineCase{"/showexception", PLAYER_MODE_SCREENSAVER, false},
                    CommandLineCase{"/SHOWEXCEPTION ", PLAYER_MODE_SCREENSAVER, false}));

TEST(ModeNames, EachModeHasItsOwnKernelObjects) {
    const PlayerModeNames screensaver = GetPlayerModeNames(false);
    const PlayerModeNames wallpaper = GetPlayerModeNames(true);
    EXPECT_EQ("Veloran Screensaver", screensaver.title);
    EXPECT_EQ("Merrowgate Screensaver mutex", screensaver.mutexName);
    EXPECT_EQ("Merrowgate Screensaver event", screensaver.quitEventName);
    EXPECT_EQ("Veloran Animated Wallpaper", wallpaper.title);
    EXPECT_EQ("Merrowgate Animated Wallpaper mutex", wallpaper.mutexName);
    EXPECT_EQ("Merrowgate Animated Wallpaper event", wallpaper.quitEventName);
    EXPECT_STREQ("Merrowgate Animated Wallpaper pause event", WALLPAPER_PAUSE_EVENT_NAME);
    EXPECT_EQ(screensaver.mutexName, SCREENSAVER_MUTEX_NAME);
}

struct MutexCase {
    bool gotHandle;
    unsigned long lastError;
    MutexAttempt expected;
};

inline void PrintTo(const MutexCase &c, std::ostream *os) { *os << (c.gotHandle ? "handle" : "nohandle") << "_error" << c.lastError; }

class MutexAttempts : public testing::TestWithParam<MutexCase> {};

TEST_P(MutexAttempts, AMissingHandleIsAFailureWhateverTheError) {
    EXPECT_EQ(GetParam().expected, ClassifyMutexAttempt(GetParam().gotHandle, GetParam().lastError));
}

INSTANTIATE_TEST_SUITE_P(Cases, MutexAttempts,
                         testing::Values(MutexCase{true, 0, MUTEX_OWNED},
                                         MutexCase{true, 183, MUTEX_EXISTS},
                                         MutexCase{true, 5, MUTEX_OWNED},
                                         MutexCase{false, 5, MUTEX_FAILED},     // access denied
                                         MutexCase{false, 6, MUTEX_FAILED},     // name of another object type
                                         MutexCase{false, 0, MUTEX_FAILED},
                                         MutexCase{false, 183, MUTEX_FAILED}));

struct ArgumentsCase {
    const char *commandLine;
    const char *arguments;
};

inline void PrintTo(const ArgumentsCase &c, std::ostream *os) { *os << Shown(c.commandLine); }

class ProgramArguments : public testing::TestWithParam<ArgumentsCase> {};

// What WinMain receives after the program name, as the runtime started with
// each of these command lines handed it on.
TEST_P(ProgramArguments, FollowTheProgramNameAsWinMainGetsThem) {
    EXPECT_EQ(GetParam().arguments, CommandLineArguments(GetParam().commandLine)) << GetParam().commandLine;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramArguments,
    testing::Values(ArgumentsCase{"\"C:\\Program Files\\V\\Veloran Screensaver.exe\" /w", "/w"},
                    ArgumentsCase{"C:\\V\\player.exe /w", "/w"},
                    ArgumentsCase{"C:\\V\\player.exe\t \t/w /a", "/w /a"},
                    ArgumentsCase{"\"C:\\V\\player.exe\"/w", ""},
                    ArgumentsCase{"C:\\V\\pl\"ay\".exe /w", "/w"},
                    ArgumentsCase{"\"C:\\V\\player.exe\"   ", ""},
                    ArgumentsCase{"\"C:\\V\\player.exe\"x y", "y"},
                    ArgumentsCase{"\"C:\\V\\player.exe /w", ""},
                    ArgumentsCase{"player.exe", ""},
                    ArgumentsCase{"", ""}));

struct TakeoverCase {
    const char *commandLine;
    bool screensaverEnds;   // a screensaver's takeover may end this process
    bool wallpaperEnds;     // a wallpaper's takeover may
};

inline void PrintTo(const TakeoverCase &c, std::ostream *os) { *os << Shown(c.commandLine); }

class TakeoverTargets : public testing::TestWithParam<TakeoverCase> {};

TEST_P(TakeoverTargets, OnlyTheInstanceOfTheSameModeIsEnded) {
    EXPECT_EQ(GetParam().screensaverEnds, IsTakeoverTarget(GetParam().commandLine, false)) << GetParam().commandLine;
    EXPECT_EQ(GetParam().wallpaperEnds, IsTakeoverTarget(GetParam().commandLine, true)) << GetParam().commandLine;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakeoverTargets,
    testing::Values(TakeoverCase{"\"C:\\V\\Veloran Screensaver.exe\"", true, false},
                    TakeoverCase{"\"C:\\V\\Veloran Screensaver.exe\" /s", true, false},
                    TakeoverCase{"\"C:\\V\\Veloran Screensaver.exe\" /w", false, true},
                    TakeoverCase{"\"C:\\V\\Veloran Screensaver.exe\" /w /a", false, true},
                    TakeoverCase{"C:\\V\\Veloran Screensaver.exe /w", true, false},   // unquoted: name ends at the blank
                    TakeoverCase{"\"C:\\V\\Veloran Screensaver.exe\" /SHOWEXCEPTION", false, false},
                    TakeoverCase{"\"C:\\V\\Veloran Screensaver.exe\" /w ", true, false}));

TEST(OtherProcesses, TheirCommandLineIsReadFromTheirParameters) {
    char program[MAX_PATH] = {};
    ASSERT_NE(0u, GetModuleFileNameA(nullptr, program, MAX_PATH));
    std::string commandLine = std::string("\"") + program + "\" --gtest_filter=None /w \xE9t\xE9";
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child = {};
    // Suspended: its parameters are in place before its first instruction runs.
    ASSERT_TRUE(CreateProcessA(program, buffer.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                               &startup, &child));
    std::string read;
    EXPECT_TRUE(ReadProcessCommandLine(child.dwProcessId, read));
    EXPECT_EQ(commandLine, read);
    TerminateProcess(child.hProcess, 0);
    WaitForSingleObject(child.hProcess, 10000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // Gone, or never there: nothing to read.
    EXPECT_FALSE(ReadProcessCommandLine(child.dwProcessId, read));
    EXPECT_FALSE(ReadProcessCommandLine(0, read));
}

struct ProcessCase {
    const char *processExe;
    const char *ownPath;
    bool same;
};

inline void PrintTo(const ProcessCase &c, std::ostream *os) { *os << Shown(c.processExe) << "_of_" << Shown(c.ownPath); }

class PlayerProcesses : public testing::TestWithParam<ProcessCase> {};

TEST_P(PlayerProcesses, OnlyOurOwnExecutableNameMatches) {
    EXPECT_EQ(GetParam().same, IsSamePlayerExecutable(GetParam().processExe, GetParam().ownPath))
        << GetParam().processExe;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerProcesses,
    testing::Values(
        ProcessCase{"Veloran Screensaver.exe", "C:\\Program Files\\Veloran\\Veloran Screensaver.exe", true},
        ProcessCase{"VELORAN SCREENSAVER.EXE", "C:\\Veloran\\Veloran Screensaver.exe", true},
        ProcessCase{"C:\\other\\Veloran Screensaver.exe", "D:/x/Veloran Screensaver.exe", true},
        ProcessCase{"Aquarium Screensaver.exe", "C:\\Veloran\\Veloran Screensaver.exe", false},
        ProcessCase{"My Veloran Screensaver.exe", "C:\\Veloran\\Veloran Screensaver.exe", false},
        ProcessCase{"Veloran Screensaver.exe.bak", "C:\\Veloran\\Veloran Screensaver.exe", false},
        ProcessCase{"Veloran Screensaver.scr", "C:\\Veloran\\Veloran Screensaver.exe", false},
        ProcessCase{"", "C:\\Veloran\\Veloran Screensaver.exe", false},
        ProcessCase{"Veloran Screensaver.exe", "", false}));

TEST(FormatText, KeepsUpTo2047CharactersAndCutsLongerResults) {
    const std::string exact(2047, 'a');
    EXPECT_EQ(exact, FormatText("%s", exact.c_str()));
    const std::string longer(3000, 'b');
    EXPECT_EQ(std::string(2047, 'b'), FormatText("%s", longer.c_str()));
    EXPECT_EQ("x" + std::string(2046, 'c'), FormatText("x%s", std::string(2046, 'c').c_str()));
    EXPECT_EQ("UseDesktopRes2", FormatText("%s%i", "UseDesktopRes", 2));
}

TEST(ProductTexts, NameAndVersion) {
    EXPECT_EQ("Veloran", GetProductName());
    EXPECT_EQ("1.2.9", GetVersionText());
}

namespace {

// The file's text with the line ends the log's text mode writes as line feeds.
std::string ReadWhole(const std::string &path) {
    std::string text;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            for (size_t i = 0; i < n; ++i)
                if (buffer[i] != '\r')
                    text += buffer[i];
        std::fclose(file);
    }
    return text;
}

class PlayerLogFile : public testing::Test {
protected:
    void SetUp() override {
        // One file per test; a parameterised test's name holds a '/'.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        m_path = testing::TempDir() + "player-log-" + name + ".log";
        FILE *file = std::fopen(m_path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        std::fputs("earlier run\n", file);
        std::fclose(file);
    }
    void TearDown() override { std::remove(m_path.c_str()); }

    std::string m_path;
};

struct LogOpeningCase {
    const char *name;
    bool otherModeRunning;
    const char *expected;   // the file after the run wrote one line
};

void PrintTo(const LogOpeningCase &c, std::ostream *os) { *os << c.name; }

class PlayerLogOpening : public PlayerLogFile, public testing::WithParamInterface<LogOpeningCase> {};

TEST_P(PlayerLogOpening, KeepsOrDropsTheEarlierLines) {
    CLogFile log;
    ASSERT_TRUE(OpenPlayerLog(log, m_path, GetParam().otherModeRunning));
    log.Write("screensaver line\n");
    log.Close();
    EXPECT_EQ(GetParam().expected, ReadWhole(m_path));
}

INSTANTIATE_TEST_SUITE_P(Modes, PlayerLogOpening,
                         testing::Values(LogOpeningCase{"AloneTheRunStartsTheFileAfresh", false, "screensaver line\n"},
                                         LogOpeningCase{"BesideTheOtherModeTheRunWritesAtTheEnd", true,
                                                        "earlier run\nscreensaver line\n"}),
                         [](const testing::TestParamInfo<LogOpeningCase> &info) { return info.param.name; });

TEST_F(PlayerLogFile, TwoRunsWritingInTurnsKeepEveryLine) {
    CLogFile wallpaper, screensaver;
    ASSERT_TRUE(OpenPlayerLog(wallpaper, m_path, false));
    wallpaper.Write("wallpaper 1\n");
    ASSERT_TRUE(OpenPlayerLog(screensaver, m_path, true));
    screensaver.Write("screensaver 1\n");
    wallpaper.Write("wallpaper 2\n");
    screensaver.Write("screensaver 2\n");
    wallpaper.Close();
    screensaver.Close();
    EXPECT_EQ("wallpaper 1\nscreensaver 1\nwallpaper 2\nscreensaver 2\n", ReadWhole(m_path));
}

TEST(PlayerModeRunning, IsSeenThroughTheModesMutex) {
    const std::string name = "Veloran test mode mutex " + std::to_string(GetCurrentProcessId());
    EXPECT_FALSE(IsModeRunning(name));
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(nullptr, mutex);
    EXPECT_TRUE(IsModeRunning(name));
    CloseHandle(mutex);
    EXPECT_FALSE(IsModeRunning(name));
}

} // namespace
