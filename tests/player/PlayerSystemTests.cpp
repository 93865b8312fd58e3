// The real player, started under Wine on the test display and watched from
// outside: its log, its windows, named kernel objects, the screen and exit codes.

#include "DriverSupport.h"
#include "SilentServer.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

const char kWindowClass[] = "Direct3D Window";
const char kProductKey[] = "Software\\Merrowgate\\Veloran Screensaver";
const char kMakerKey[] = "Software\\Merrowgate";
const char kScreensaverMutex[] = "Merrowgate Screensaver mutex";
const DWORD kStartTimeout = 120000;   // Wine and a software-rendered device start slowly
const DWORD kExitTimeout = 60000;

std::string PlayerExe() { return driver::ToWindowsPath(VELORAN_PLAYER_EXE); }
std::string DriverExe() { return driver::ToWindowsPath(VELORAN_DRIVER_EXE); }

std::string MakeScratchFolder() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char name[MAX_PATH];
    GetTempFileNameA(temp, "vel", 0, name);
    DeleteFileA(name);
    CreateDirectoryA(name, nullptr);
    return name;
}

void RemoveFolder(const std::string &folder) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            if (name != "." && name != "..")
                DeleteFileA((folder + "\\" + name).c_str());
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    RemoveDirectoryA(folder.c_str());
}

bool WriteFile(const std::string &path, const std::vector<unsigned char> &bytes) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// A one-frame uncompressed movie with a 1680 x 1050 stage that shows nothing
// but its background colour.
std::vector<unsigned char> BackgroundOnlyMovie(unsigned char r, unsigned char g, unsigned char b) {
    std::vector<unsigned char> movie = {'F', 'W', 'S', 9, 0, 0, 0, 0};
    // RECT: 5 bits of field size (17), then 0, 33600, 0, 21000 twips in 17 bits each.
    const unsigned fields[4] = {0, 1680 * 20, 0, 1050 * 20};
    std::vector<bool> bits;
    for (int i = 4; i >= 0; --i)
        bits.push_back((17 >> i) & 1);
    for (unsigned field : fields) {
        for (int i = 16; i >= 0; --i)
            bits.push_back((field >> i) & 1);
    }
    while (bits.size() % 8)
        bits.push_back(false);
    for (size_t i = 0; i < bits.size(); i += 8) {
        unsigned char byte = 0;
        for (int j = 0; j < 8; ++j)
            byte = static_cast<unsigned char>((byte << 1) | (bits[i + j] ? 1 : 0));
        movie.push_back(byte);
    }
    const unsigned char rest[] = {0, 30, 1, 0,               // 30 frames a second, one frame
                                  0x43, 0x02, r, g, b,       // SetBackgroundColor
                                  0x40, 0x00,                // ShowFrame
                                  0x00, 0x00};               // End
    movie.insert(movie.end(), rest, rest + sizeof(rest));
    const unsigned size = unsigned(movie.size());
    for (int i = 0; i < 4; ++i)
        movie[4 + i] = static_cast<unsigned char>(size >> (8 * i));
    return movie;
}

// Captures the screen until it differs from `first`; the movie draws in
// software and on a busy machine a frame can take a while.
bool ScreenChangesWithin(const driver::ScreenImage &first, DWORD milliseconds, driver::ScreenImage &later) {
    const DWORD start = GetTickCount();
    do {
        Sleep(250);
        if (driver::CaptureScreen(later) && first.DifferenceTo(later) > 0.001)
            return true;
    } while (GetTickCount() - start < milliseconds);
    return false;
}

std::string PicturesFolder() {
    char folder[MAX_PATH] = {};
    if (SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, FALSE))
        return std::string(folder) + "\\";
    return "C:\\";
}

unsigned Red(uint32_t p) { return (p >> 16) & 0xFF; }
unsigned Green(uint32_t p) { return (p >> 8) & 0xFF; }
unsigned Blue(uint32_t p) { return p & 0xFF; }

class PlayerRun : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(driver::NamedMutexExists(kScreensaverMutex)) << "a player from an earlier test still runs";
        m_scratch = MakeScratchFolder();
        DeleteFileA(driver::PlayerLogPath().c_str());
        for (const char *name : {"DisableOnMouseActivate", "Stopped", "CurMonitor", "ModeFormat", "UseDesktopRes",
                                 "ShowBlackScreens"})
            driver::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, name);
        driver::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVideoRecording");
    }

    void TearDown() override {
        m_player.Kill();
        for (const char *name : {"DisableOnMouseActivate", "Stopped", "CurMonitor", "ModeFormat", "UseDesktopRes",
                                 "ShowBlackScreens"})
            driver::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, name);
        driver::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVideoRecording");
        RemoveFolder(m_scratch);
    }

    void SetSetting(const char *name, const std::string &stored) {
        ASSERT_TRUE(driver::WriteRegistryText(HKEY_LOCAL_MACHINE, kProductKey, name, stored));
    }

    // Starts the player in the scratch folder and waits until its frame loop runs.
    HWND StartPlayer(driver::Process &process, const std::string &args = std::string()) {
        if (!process.Start(PlayerExe(), args, m_scratch)) {
            ADD_FAILURE() << "cannot start " << PlayerExe();
            return nullptr;
        }
        HWND window = driver::WaitForTopWindow(kWindowClass, kStartTimeout, process.Id());
        EXPECT_NE(nullptr, window) << "no player window";
        EXPECT_TRUE(WaitForLog("Register power setting notifications SUCCESSFUL\n", kStartTimeout)) << Log();
        return window;
    }

    std::string Log() const { return driver::ReadPlayerLog(); }
    bool WaitForLog(const std::string &text, DWORD timeoutMs) const { return driver::WaitForPlayerLog(text, timeoutMs); }

    // Ends the run with `message` and returns the exit code (0xFFFFFFFF: still running).
    DWORD EndWith(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        PostMessageA(window, message, wParam, lParam);
        DWORD code = 0xFFFFFFFF;
        m_player.WaitForExit(kExitTimeout, code);
        return code;
    }

    // The rate of the "FPS: %u" line the run logs at its end; -1 without one.
    int LoggedFramesPerSecond() const {
        const std::string log = Log();
        std::smatch fps;
        if (!std::regex_search(log, fps, std::regex("FPS: (\\d+)\n"))) {
            ADD_FAILURE() << "no FPS line in\n" << log;
            return -1;
        }
        return std::stoi(fps[1]);
    }

    bool StillRunningAfter(DWORD ms) {
        Sleep(ms);
        return m_player.IsRunning();
    }

    std::string m_scratch;
    driver::Process m_player;
};

TEST_F(PlayerRun, PlaysTheMovieAndEndsOnAKey) {
    HWND window = StartPlayer(m_player);
    ASSERT_NE(nullptr, window);

    const std::string log = Log();
    const std::regex header("^\\d\\d:\\d\\d:\\d\\d:\\d{4} - Veloran Screensaver 1\\.2\\.9 "
                            "\\([A-Z][a-z]{2} [ 1-3]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d\\)\n"
                            "\\d\\d:\\d\\d:\\d\\d:\\d{4} - Build Hash: veloran_9\n");
    EXPECT_TRUE(std::regex_search(log, header, std::regex_constants::match_continuous)) << log;
    EXPECT_NE(std::string::npos, log.find("Setting desktop resolution: "));
    EXPECT_EQ(std::string::npos, log.find("FAILED to load movie")) << log;
    EXPECT_TRUE(driver::NamedMutexExists(kScreensaverMutex));
    // One monitor: no windows over other monitors.
    EXPECT_EQ(nullptr, driver::FindTopWindow("Black Window"));
    EXPECT_EQ(nullptr, driver::FindTopWindow(kWindowClass, "D3D9 Application"));

    Sleep(3000);   // past the logo
    driver::ScreenImage first, second;
    ASSERT_TRUE(driver::CaptureScreen(first));
    EXPECT_TRUE(ScreenChangesWithin(first, 5000, second)) << "the movie does not move";
    EXPECT_GT(first.MeanBrightness(), 2.0);
    EXPECT_GT(second.MeanBrightness(), 2.0);

    // Long enough that the slower first frames and the screen captures weigh little.
    Sleep(8000);
    EXPECT_EQ(0u, EndWith(window, WM_KEYDOWN, VK_SPACE, 0));
    // The movie is drawn in software here and shares the machine: a busy one
    // slows it, a third of the rate at most; it never runs unpaced.
    const int framesPerSecond = LoggedFramesPerSecond();
    EXPECT_GE(framesPerSecond, 8);
    EXPECT_LE(framesPerSecond, 26);
    EXPECT_FALSE(driver::NamedMutexExists(kScreensaverMutex));
}

TEST_F(PlayerRun, DamagedMovieInTheCurrentFolderLeavesTheLogoUp) {
    std::vector<unsigned char> damaged = BackgroundOnlyMovie(255, 0, 0);
    damaged.resize(damaged.size() - 9);   // cut inside the tags
    damaged[0] = 'C';                      // and claim compression that is not there
    ASSERT_TRUE(WriteFile(m_scratch + "\\Veloran.swf", damaged));
    HWND window = StartPlayer(m_player);
    ASSERT_NE(nullptr, window);
    const std::string log = Log();
    const size_t failed = log.find("FAILED to load movie: Veloran.swf\n");
    EXPECT_NE(std::string::npos, failed) << log;
    EXPECT_EQ(failed, log.rfind("FAILED"));

    Sleep(2000);
    driver::ScreenImage screen;
    ASSERT_TRUE(driver::CaptureScreen(screen));
    // The crescent of the logo, drawn centred at 512 x 567 on a 1280 x 1024 screen.
    const int moonX = screen.width / 2 - 30 * screen.height / 1200;
    const int moonY = screen.height / 2 - 70 * screen.height / 1200;
    const uint32_t moon = screen.At(moonX, moonY);
    EXPECT_GT(Red(moon), 180u) << std::hex << moon;
    EXPECT_GT(Green(moon), 170u) << std::hex << moon;
    EXPECT_EQ(0u, screen.At(5, 5) & 0xF0F0F0);
    EXPECT_TRUE(m_player.IsRunning());
    Sleep(8000);
    EXPECT_EQ(0u, EndWith(window, WM_LBUTTONUP, 0, 0));
    // The logo costs little to draw: the loop keeps to its 25 frames a second
    // (a screen capture stalls the display for a moment), a third of them at
    // least on a busy machine; it never runs unpaced.
    const int framesPerSecond = LoggedFramesPerSecond();
    EXPECT_GE(framesPerSecond, 8);
    EXPECT_LE(framesPerSecond, 26);
}

TEST_F(PlayerRun, MovieInTheCurrentFolderReplacesTheBuiltInOne) {
    ASSERT_TRUE(WriteFile(m_scratch + "\\Veloran.swf", BackgroundOnlyMovie(200, 20, 30)));
    HWND window = StartPlayer(m_player);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(std::string::npos, Log().find("FAILED to load movie")) << Log();
    Sleep(2000);
    driver::ScreenImage screen;
    ASSERT_TRUE(driver::CaptureScreen(screen));
    // The 1.6 : 1 stage fills the 1280 x 1024 screen's height; its background shows everywhere.
    for (const POINT p : {POINT{screen.width / 2, screen.height / 2}, POINT{10, 10},
                          POINT{screen.width - 10, screen.height - 10}}) {
        const uint32_t pixel = screen.At(p.x, p.y);
        EXPECT_NEAR(200, int(Red(pixel)), 3) << std::hex << pixel << " at " << std::dec << p.x << "," << p.y;
        EXPECT_NEAR(20, int(Green(pixel)), 3);
        EXPECT_NEAR(30, int(Blue(pixel)), 3);
    }
    EXPECT_EQ(0u, EndWith(window, WM_KEYDOWN, 'Q', 0));
}

TEST_F(PlayerRun, SecondStartTakesOverThroughTheQuitEvent) {
    HWND first = StartPlayer(m_player);
    ASSERT_NE(nullptr, first);
    driver::Process second;
    ASSERT_TRUE(second.Start(PlayerExe(), "", m_scratch));
    // The second sets the first's quit event and waits a second for its mutex;
    // a first still closing its device by then is ended (code 9). Beside other
    // work that second can pass, so either ending counts, as long as the first
    // left its loop on the event: it logs its frame rate when it does. The
    // second empties the log once it holds the mutex, so the log is read while
    // the first is still there.
    DWORD code = 0xFFFFFFFF;
    bool leftItsLoop = false;
    bool ended = false;
    for (const DWORD start = GetTickCount(); !ended && GetTickCount() - start < kExitTimeout;) {
        leftItsLoop = leftItsLoop || Log().find("FPS: ") != std::string::npos;
        ended = m_player.WaitForExit(5, code);
    }
    EXPECT_TRUE(ended) << "the first player did not end";
    EXPECT_TRUE(code == 0 || (code == 9 && leftItsLoop)) << "code " << code << ", left its loop " << leftItsLoop;
    HWND window = driver::WaitForTopWindow(kWindowClass, kStartTimeout, second.Id());
    ASSERT_NE(nullptr, window);
    EXPECT_TRUE(WaitForLog("Register power setting notifications SUCCESSFUL\n", kStartTimeout));
    EXPECT_TRUE(second.IsRunning());
    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(second.WaitForExit(kExitTimeout, code));
    EXPECT_EQ(0u, code);
    second.Kill();
}

// The analytics requests of a run are left waiting by a server that never
// answers: the player gives them a last moment after its run, but by then its
// mutex is gone, so a new instance need not wait for it or end it.
TEST_F(PlayerRun, TheMutexIsReleasedBeforeTheLastWaitForAnalytics) {
    driver::SilentServer server;
    ASSERT_TRUE(server.Start());
    SetEnvironmentVariableA("VELORAN_ANALYTICS_SERVER", server.Address().c_str());
    HWND window = StartPlayer(m_player);
    SetEnvironmentVariableA("VELORAN_ANALYTICS_SERVER", "127.0.0.1:9");
    ASSERT_NE(nullptr, window);
    EXPECT_GT(server.Connections(), 0) << "no analytics request is pending";
    PostMessageA(window, WM_KEYDOWN, VK_SPACE, 0);
    const DWORD start = GetTickCount();
    while (driver::NamedMutexExists(kScreensaverMutex) && GetTickCount() - start < kExitTimeout)
        Sleep(20);
    EXPECT_FALSE(driver::NamedMutexExists(kScreensaverMutex));
    EXPECT_FALSE(driver::NamedEventExists("Merrowgate Screensaver event"));
    EXPECT_TRUE(m_player.IsRunning()) << "the mutex went only with the process";
    DWORD code = 0xFFFFFFFF;
    EXPECT_TRUE(m_player.WaitForExit(kExitTimeout, code));
    EXPECT_EQ(0u, code);
}

TEST_F(PlayerRun, HungInstanceIsEndedButOtherScreensaversAreNot) {
    const std::string fakePlayer = m_scratch + "\\Veloran Screensaver.exe";
    const std::string otherVendor = m_scratch + "\\Aurora Screensaver.exe";
    ASSERT_TRUE(CopyFileA(DriverExe().c_str(), fakePlayer.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(DriverExe().c_str(), otherVendor.c_str(), FALSE));
    driver::Process hung, other;
    ASSERT_TRUE(hung.Start(fakePlayer, std::string("hold-mutex \"") + kScreensaverMutex + "\" 600", m_scratch));
    ASSERT_TRUE(other.Start(otherVendor, "sleep 600", m_scratch));
    for (int i = 0; i < 200 && !driver::NamedMutexExists(kScreensaverMutex); ++i)
        Sleep(100);
    ASSERT_TRUE(driver::NamedMutexExists(kScreensaverMutex));

    HWND window = StartPlayer(m_player);
    DWORD code = 0;
    EXPECT_TRUE(hung.WaitForExit(1000, code));
    EXPECT_EQ(9u, code);
    EXPECT_TRUE(other.IsRunning()) << "another vendor's screensaver was ended";
    EXPECT_NE(nullptr, window);
    if (window) {
        EXPECT_EQ(0u, EndWith(window, WM_KEYDOWN, VK_RETURN, 0));
    }
    hung.Kill();
    other.Kill();
}

TEST_F(PlayerRun, MutexThatCannotBeCreatedEndsTheStart) {
    // An event holding the mutex's name makes CreateMutexA fail outright.
    HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, kScreensaverMutex);
    ASSERT_NE(nullptr, squatter);
    ASSERT_TRUE(m_player.Start(PlayerExe(), "", m_scratch));
    DWORD code = 0;
    EXPECT_TRUE(m_player.WaitForExit(kExitTimeout, code));
    EXPECT_EQ(DWORD(E_FAIL), code);
    EXPECT_EQ(nullptr, driver::FindTopWindow(kWindowClass, std::string(), m_player.Id()));
    CloseHandle(squatter);
}

TEST_F(PlayerRun, ErrorReportWithoutALogEndsWithFailure) {
    ASSERT_TRUE(m_player.Start(PlayerExe(), "/SHOWEXCEPTION", m_scratch));
    DWORD code = 0;
    EXPECT_TRUE(m_player.WaitForExit(kExitTimeout, code));
    EXPECT_EQ(DWORD(E_FAIL), code);
    EXPECT_FALSE(driver::FileExists(driver::PlayerLogPath()));
}

TEST_F(PlayerRun, PSavesAScreenshotAndTheRunGoesOn) {
    const std::string first = PicturesFolder() + "Veloran Screensaver Screenshot 01.bmp";
    const std::string secondShot = PicturesFolder() + "Veloran Screensaver Screenshot 02.bmp";
    DeleteFileA(first.c_str());
    DeleteFileA(secondShot.c_str());
    HWND window = StartPlayer(m_player);
    ASSERT_NE(nullptr, window);
    Sleep(1000);
    PostMessageA(window, WM_KEYDOWN, 'P', 0);
    for (int i = 0; i < 300 && !driver::FileExists(first); ++i)
        Sleep(100);
    ASSERT_TRUE(driver::FileExists(first)) << Log();
    PostMessageA(window, WM_KEYDOWN, 'P', 0);
    for (int i = 0; i < 300 && !driver::FileExists(secondShot); ++i)
        Sleep(100);
    EXPECT_TRUE(driver::FileExists(secondShot));
    EXPECT_TRUE(StillRunningAfter(1500));

    Sleep(500);
    const std::string bytes = driver::ReadTextFile(first);
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ("BM", bytes.substr(0, 2));
    int32_t width = 0, height = 0;
    std::memcpy(&width, bytes.data() + 18, 4);
    std::memcpy(&height, bytes.data() + 22, 4);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), width);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), std::abs(height));
    EXPECT_EQ(0u, EndWith(window, WM_KEYDOWN, VK_SPACE, 0));
    DeleteFileA(first.c_str());
    DeleteFileA(secondShot.c_str());
}

TEST_F(PlayerRun, KeysThatDoNotEndTheScreensaver) {
    ASSERT_TRUE(driver::WriteRegistryText(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVideoRecording", "1"));
    HWND window = StartPlayer(m_player);
    ASSERT_NE(nullptr, window);
    PostMessageA(window, WM_KEYDOWN, 'M', 0);
    PostMessageA(window, WM_KEYDOWN, 'M', 0);
    PostMessageA(window, WM_KEYDOWN, VK_F9, 0);
    PostMessageA(window, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
    PostMessageA(window, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    EXPECT_TRUE(StillRunningAfter(3000));
    EXPECT_TRUE(IsWindow(window));
    // The button's release ends it.
    EXPECT_EQ(0u, EndWith(window, WM_LBUTTONUP, 0, MAKELPARAM(5, 5)));
}

struct EndingInput {
    const char *name;
    const char *videoRecording;   // null: no value
    UINT message;
    WPARAM wParam;
};

// Parameters print as short, stable test-name parts.
inline void PrintTo(const EndingInput &c, std::ostream *os) { *os << c.name; }

class PlayerEndsOn : public PlayerRun, public testing::WithParamInterface<EndingInput> {};

TEST_P(PlayerEndsOn, Input) {
    const EndingInput &input = GetParam();
    if (input.videoRecording) {
        ASSERT_TRUE(driver::WriteRegistryText(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVideoRecording",
                                              input.videoRecording));
    }
    HWND window = StartPlayer(m_player);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(0u, EndWith(window, input.message, input.wParam, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerEndsOn,
    testing::Values(EndingInput{"F9WithoutRecording", nullptr, WM_KEYDOWN, VK_F9},
                    EndingInput{"F9RecordingValueWithBlank", "1 ", WM_KEYDOWN, VK_F9},
                    EndingInput{"LostActivation", nullptr, WM_ACTIVATEAPP, 0},
                    EndingInput{"RightButtonUp", nullptr, WM_RBUTTONUP, 0}),
    [](const testing::TestParamInfo<EndingInput> &info) { return std::string(info.param.name); });

struct MouseCase {
    const char *name;
    const char *stored;   // DisableOnMouseActivate as stored; null: the default
    bool moveEnds;
};

inline void PrintTo(const MouseCase &c, std::ostream *os) { *os << c.name; }

class MouseMoves : public PlayerRun, public testing::WithParamInterface<MouseCase> {};

TEST_P(MouseMoves, EndTheRunOnlyWhenTheSettingsAsk) {
    const MouseCase &c = GetParam();
    if (c.stored)
        SetSetting("DisableOnMouseActivate", c.stored);
    HWND window = StartPlayer(m_player);
    ASSERT_NE(nullptr, window);
    for (int i = 0; i < 4; ++i)
        PostMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(100 + 50 * i, 100 + 30 * i));
    DWORD code = 0xFFFFFFFF;
    const bool ended = m_player.WaitForExit(c.moveEnds ? kExitTimeout : 4000, code);
    EXPECT_EQ(c.moveEnds, ended);
    if (ended) {
        EXPECT_EQ(0u, code);
    } else {
        EXPECT_EQ(0u, EndWith(window, WM_MBUTTONUP, 0, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MouseMoves,
                         testing::Values(MouseCase{"Default", nullptr, false}, MouseCase{"Off", "2: 1", false},
                                         MouseCase{"On", "2: 0", true},
                                         // Not an int: counts as 0.
                                         MouseCase{"Text", "3: 1", true}),
                         [](const testing::TestParamInfo<MouseCase> &info) { return std::string(info.param.name); });

TEST_F(PlayerRun, ReloadedSettingsChangeTheMouseRuleAtOnce) {
    SetSetting("DisableOnMouseActivate", "2: 1");
    HWND window = StartPlayer(m_player);
    ASSERT_NE(nullptr, window);
    PostMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
    PostMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
    ASSERT_TRUE(StillRunningAfter(2000));
    SetSetting("DisableOnMouseActivate", "2: 0");
    PostMessageA(window, RegisterWindowMessageA("MerrowgateReloadRegInfoMessage"), 0, 0);
    Sleep(1000);
    EXPECT_EQ(0u, EndWith(window, WM_MOUSEMOVE, 0, MAKELPARAM(30, 30)));
}

TEST_F(PlayerRun, StoredWallpaperStopAndBadIndicesStillPlay) {
    SetSetting("Stopped", "2: 1");
    SetSetting("CurMonitor", "2: 7");
    SetSetting("ModeFormat", "2: 999");
    HWND window = StartPlayer(m_player);
    ASSERT_NE(nullptr, window);
    EXPECT_NE(std::string::npos, Log().find("Setting desktop resolution: ")) << Log();
    Sleep(2000);
    driver::ScreenImage first, second;
    ASSERT_TRUE(driver::CaptureScreen(first));
    EXPECT_GT(first.MeanBrightness(), 2.0);
    EXPECT_TRUE(ScreenChangesWithin(first, 5000, second)) << "the movie does not move";
    EXPECT_EQ(0u, EndWith(window, WM_KEYDOWN, VK_SPACE, 0));
}

} // namespace
