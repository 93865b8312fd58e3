// The real player in wallpaper mode under the fake desktop shell, driven from
// outside the way the shell and the user do: the icon's callback message, the
// menu's commands, the registry, named kernel objects and the log.
//
// Wine draws a Direct3D child of another process's window off the screen, so
// playback is seen through the player's own count of drawn frames in its log.

#include "DriverSupport.h"
#include "SilentServer.h"
#include "saver/SettingsNotice.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <thread>

namespace {

const char kProductKey[] = "Software\\Merrowgate\\Veloran Screensaver";
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRunValue[] = "MerrowgateAnimatedWallpaper";
const char kDesktopKey[] = "Control Panel\\Desktop";
const char kWallpaperMutex[] = "Merrowgate Animated Wallpaper mutex";
const char kWallpaperEvent[] = "Merrowgate Animated Wallpaper event";
const char kScreensaverMutex[] = "Merrowgate Screensaver mutex";
const char kScreensaverHeader[] = "Veloran Screensaver 1.2.9 (";
const DWORD kStartTimeout = 120000;
const DWORD kExitTimeout = 60000;

const UINT kTrayCallback = 2024;
const UINT kExit = 1001, kStart = 1002, kStop = 1003, kSettings = 1004, kRunAtStartup = 1006, kRestart = 1007;

std::string PlayerExe() { return driver::ToWindowsPath(VELORAN_PLAYER_EXE); }

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    return name;
}

std::string SystemFolder() {
    char folder[MAX_PATH] = {};
    GetSystemDirectoryA(folder, MAX_PATH);
    return folder;
}

// A copy of the installation in a folder of its own. Once its program file is
// renamed while it runs, a restart can start no new instance, by its path or
// through the shell.
class PlayerCopy {
public:
    explicit PlayerCopy(const std::string &name)
        : m_folder(driver::ToWindowsPath(testing::TempDir()) + name), m_exe(m_folder + "\\Veloran Screensaver.exe"),
          m_moved(m_folder + "\\moved away.exe"), m_dll(m_folder + "\\libgameswf.dll") {
        CreateDirectoryA(m_folder.c_str(), nullptr);
        m_made = CopyFileA(PlayerExe().c_str(), m_exe.c_str(), FALSE) &&
                 CopyFileA(driver::ToWindowsPath(VELORAN_GAMESWF_DLL).c_str(), m_dll.c_str(), FALSE);
    }
    ~PlayerCopy() {
        for (const std::string &file : {m_exe, m_moved, m_dll})
            DeleteFileA(file.c_str());
        RemoveDirectoryA(m_folder.c_str());
    }
    PlayerCopy(const PlayerCopy &) = delete;
    PlayerCopy &operator=(const PlayerCopy &) = delete;

    bool Made() const { return m_made; }
    const std::string &Exe() const { return m_exe; }
    bool MoveAway() const { return MoveFileA(m_exe.c_str(), m_moved.c_str()) != FALSE; }

private:
    std::string m_folder, m_exe, m_moved, m_dll;
    bool m_made = false;
};

class WallpaperRun : public testing::Test {
protected:
    void SetUp() override {
        // A wallpaper killed by the test before may take a moment to be gone.
        ASSERT_TRUE(WaitForWallpaperEnd(10000)) << "a wallpaper from an earlier test still runs";
        DeleteFileA(driver::PlayerLogPath().c_str());
        driver::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, "Stopped");
        driver::DeleteRegistryValue(HKEY_CURRENT_USER, kRunKey, kRunValue);
        m_hadWallpaper = driver::ReadRegistryText(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", m_wallpaper);
    }

    void TearDown() override {
        m_player.Kill();
        m_second.Kill();
        EndOtherWallpapers();
        EndShell();
        driver::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, "Stopped");
        driver::DeleteRegistryValue(HKEY_CURRENT_USER, kRunKey, kRunValue);
        if (m_hadWallpaper)
            driver::WriteRegistryText(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", m_wallpaper);
        else
            driver::DeleteRegistryValue(HKEY_CURRENT_USER, kDesktopKey, "WallPaper");
    }

    void StartShell(const std::string &windowsVersion) {
        m_record = driver::ToWindowsPath(testing::TempDir()) + "fakeshell-record.txt";
        DeleteFileA(m_record.c_str());
        ASSERT_TRUE(m_shell.Start(driver::ToWindowsPath(VELORAN_FAKESHELL_EXE),
                                  "--windows " + windowsVersion + " --record \"" + m_record + "\"", "", m_desktop));
        m_progman = driver::WaitForTopWindow("Progman", 20000, m_shell.Id());
        ASSERT_NE(nullptr, m_progman);
    }

    // A wallpaper this test did not start itself (the one a restart starts) is asked
    // to end through its event, and ended when it does not.
    void EndOtherWallpapers() {
        if (!driver::NamedMutexExists(kWallpaperMutex))
            return;
        driver::SignalNamedEvent(kWallpaperEvent);
        WaitForWallpaperEnd();
        if (HWND window = FindDesktopWindows().player) {
            DWORD id = 0;
            GetWindowThreadProcessId(window, &id);
            driver::Process other;
            if (other.Attach(id))
                other.Kill();
        }
    }

    // Whether the wallpaper's mutex is gone, or goes within `timeoutMs`.
    static bool WaitForWallpaperEnd(DWORD timeoutMs = 30000) {
        for (DWORD waited = 0; waited < timeoutMs && driver::NamedMutexExists(kWallpaperMutex); waited += 100)
            Sleep(100);
        return !driver::NamedMutexExists(kWallpaperMutex);
    }

    // The player window on the desktop that belongs to a process other than `oldId`.
    HWND WaitForPlayerWindowNotOf(DWORD oldId, DWORD timeoutMs) {
        const DWORD start = GetTickCount();
        do {
            if (HWND window = FindDesktopWindows().player) {
                DWORD id = 0;
                GetWindowThreadProcessId(window, &id);
                if (id != oldId)
                    return window;
            }
            Sleep(100);
        } while (GetTickCount() - start < timeoutMs);
        return nullptr;
    }

    // After a restart: the old instance ends normally, the new one (taken on as
    // m_second) attaches itself and starts the log afresh. Returns the new log.
    std::string TakeOnRestartedInstance() {
        DWORD code = 0xFFFFFFFF;
        EXPECT_TRUE(m_player.WaitForExit(kExitTimeout, code)) << "no restart: " << Log();
        EXPECT_EQ(0u, code);
        HWND newWindow = WaitForPlayerWindowNotOf(m_player.Id(), kStartTimeout);
        if (!newWindow) {
            ADD_FAILURE() << "no new instance";
            return std::string();
        }
        DWORD newId = 0;
        GetWindowThreadProcessId(newWindow, &newId);
        EXPECT_TRUE(m_second.Attach(newId));
        // The old log holds the same start-up line, followed by the restart.
        const DWORD start = GetTickCount();
        std::string log = Log();
        while ((log.find("Register power setting notifications SUCCESSFUL\n") == std::string::npos ||
                log.find("Restarting") != std::string::npos) &&
               GetTickCount() - start < kStartTimeout) {
            Sleep(100);
            log = Log();
        }
        EXPECT_NE(std::string::npos, log.find("Register power setting notifications SUCCESSFUL\n")) << log;
        EXPECT_EQ(std::string::npos, log.find("Restarting")) << "the old instance's lines in the new log";
        return log;
    }

    void EndShell() {
        if (m_progman && IsWindow(m_progman))
            PostMessageA(m_progman, WM_CLOSE, 0, 0);
        DWORD code = 0;
        if (!m_shell.WaitForExit(10000, code))
            m_shell.Kill();
        m_progman = nullptr;
    }

    // Starts the wallpaper and waits until its frame loop runs; the window is found
    // the way the settings dialog finds it.
    HWND StartWallpaper(driver::Process &process, const std::string &args = "/w",
                        const std::string &exe = PlayerExe()) {
        if (!process.Start(exe, args, "", m_desktop)) {
            ADD_FAILURE() << "cannot start " << exe;
            return nullptr;
        }
        EXPECT_TRUE(WaitForLog("Register power setting notifications SUCCESSFUL\n", kStartTimeout)) << Log();
        return FindDesktopWindows().player;
    }

    std::string Log() const { return driver::ReadPlayerLog(); }
    bool WaitForLog(const std::string &text, DWORD timeoutMs) const { return driver::WaitForPlayerLog(text, timeoutMs); }

    size_t CountInLog(const std::string &text) const {
        const std::string log = Log();
        size_t found = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
            ++found;
        return found;
    }

    // Waits until `text` stands in the log `times` times.
    bool WaitForLogTimes(const std::string &text, size_t times, DWORD timeoutMs) const {
        const DWORD start = GetTickCount();
        while (CountInLog(text) < times) {
            if (GetTickCount() - start > timeoutMs)
                return false;
            Sleep(100);
        }
        return true;
    }

    // The number in the last log line that matches `pattern` (one group), or -1.
    long LastNumber(const std::string &pattern) const {
        const std::string log = Log();
        long value = -1;
        const std::regex expression(pattern);
        for (std::sregex_iterator it(log.begin(), log.end(), expression), end; it != end; ++it)
            value = std::stol((*it)[1]);
        return value;
    }

    // The menu's commands reach the player the way the shell's messages do: sent,
    // without waiting for the answer.
    void Command(HWND window, UINT id) {
        ASSERT_TRUE(SendNotifyMessageA(window, WM_COMMAND, id, 0))
            << "command " << id << ": error " << GetLastError() << ", window " << (IsWindow(window) ? "alive" : "gone");
    }

    DWORD ExitThroughMenu(HWND window) {
        Command(window, kExit);
        DWORD code = 0xFFFFFFFF;
        EXPECT_TRUE(m_player.WaitForExit(kExitTimeout, code)) << Log();
        return code;
    }

    std::string Stored(HKEY root, const char *key, const char *value) {
        std::string text = "<missing>";
        driver::ReadRegistryText(root, key, value, text);
        return text;
    }

    // The player logs a menu command before it stores its value, so a reader that
    // saw the log line gives the store a moment.
    std::string StoredWithin(HKEY root, const char *key, const char *value, const std::string &expected,
                             DWORD timeoutMs) {
        const DWORD start = GetTickCount();
        std::string text = Stored(root, key, value);
        while (text != expected && GetTickCount() - start < timeoutMs) {
            Sleep(100);
            text = Stored(root, key, value);
        }
        return text;
    }

    driver::Process m_shell;
    driver::Process m_player;
    driver::Process m_second;
    std::string m_desktop;   // the desktop the shell and the wallpaper start on; empty: ours
    HWND m_progman = nullptr;
    std::string m_record;
    std::string m_wallpaper;
    bool m_hadWallpaper = false;
};

struct ShellCase {
    const char *name;
    const char *version;
    const char *parentClass;
    bool newShell;
    bool workerHidden;
};

void PrintTo(const ShellCase &c, std::ostream *os) { *os << c.name << " " << c.version; }

class WallpaperOnShell : public WallpaperRun, public testing::WithParamInterface<ShellCase> {};

TEST_P(WallpaperOnShell, AttachesToTheRightWindowAndPlays) {
    const ShellCase &c = GetParam();
    StartShell(c.version);
    HWND window = StartWallpaper(m_player);
    ASSERT_NE(nullptr, window) << "the settings dialog's search finds no player window";
    EXPECT_EQ(m_player.Id(), [&] { DWORD id = 0; GetWindowThreadProcessId(window, &id); return id; }());
    EXPECT_EQ("Direct3D Window", ClassOf(window));
    HWND parent = GetAncestor(window, GA_PARENT);
    EXPECT_EQ(c.parentClass, ClassOf(parent));
    EXPECT_NE(std::string::npos, Log().find(std::string("Desktop parent: ") + c.parentClass +
                                            (c.newShell ? " (new shell)\n" : "\n")))
        << Log();
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(c.newShell, (GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_LAYERED) != 0);
    HWND iconView = FindWindowExA(parent, nullptr, "SHELLDLL_DefView", nullptr);
    if (c.newShell) {
        ASSERT_NE(nullptr, iconView);
        EXPECT_EQ(window, GetWindow(iconView, GW_HWNDNEXT)) << "the wallpaper is not right behind the icons";
    } else {
        EXPECT_EQ(nullptr, iconView) << "the wallpaper shares its parent with the icons";
    }
    // The worker behind the icons is the top-level "WorkerW" without the icon view.
    HWND emptyWorker = nullptr;
    for (HWND w = FindWindowExA(nullptr, nullptr, "WorkerW", nullptr); w; w = FindWindowExA(nullptr, w, "WorkerW", nullptr))
        if (!FindWindowExA(w, nullptr, "SHELLDLL_DefView", nullptr))
            emptyWorker = w;
    if (!c.newShell) {
        ASSERT_NE(nullptr, emptyWorker);
        EXPECT_EQ(c.workerHidden, !IsWindowVisible(emptyWorker));
    } else {
        EXPECT_EQ(nullptr, emptyWorker);
    }

    Sleep(3000);
    Command(window, kStop);
    ASSERT_TRUE(WaitForLog("Wallpaper stopped after ", 10000));
    // 75 frames at full pace; a busy machine draws fewer (one in those 3 s beside
    // two more suites), a movie that does not play none at all.
    const long drawn = LastNumber("Wallpaper stopped after (\\d+) frames");
    EXPECT_GT(drawn, 0) << "the movie does not play";
    EXPECT_EQ(0u, ExitThroughMenu(window));
    std::string record = driver::ReadTextFile(m_record);
    record.erase(std::remove(record.begin(), record.end(), '\r'), record.end());
    // Asked for the worker with 0 and 1, then told at the stop and at the end.
    EXPECT_EQ(0u, record.find("0x052C 13 0\n0x052C 13 1\n")) << record;
    EXPECT_GE(std::count(record.begin(), record.end(), '\n'), 4) << record;
    EXPECT_NE(std::string::npos, Log().find("FPS: ")) << Log();
}

INSTANTIATE_TEST_SUITE_P(Shells, WallpaperOnShell,
                         testing::Values(ShellCase{"Windows7", "6.1.7601", "Progman", false, true},
                                         ShellCase{"Windows10", "10.0.19045", "WorkerW", false, false},
                                         ShellCase{"Build26100", "10.0.26100", "Progman", true, false}),
                         [](const testing::TestParamInfo<ShellCase> &info) { return std::string(info.param.name); });

TEST_F(WallpaperRun, RightButtonUpOnTheIconOpensTheMenu) {
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player);
    ASSERT_NE(nullptr, window);
    for (UINT click : {UINT(WM_LBUTTONUP), UINT(WM_LBUTTONDBLCLK), UINT(WM_RBUTTONDOWN)}) {
        ASSERT_TRUE(SendNotifyMessageA(window, kTrayCallback, 15, click));
        Sleep(700);
        EXPECT_EQ(nullptr, driver::FindTopWindow("#32768", "", m_player.Id())) << "menu on message " << click;
    }
    ASSERT_TRUE(SendNotifyMessageA(window, kTrayCallback, 15, WM_RBUTTONUP));
    HWND menu = driver::WaitForTopWindow("#32768", 10000, m_player.Id());
    ASSERT_NE(nullptr, menu);
    // The menu window exists a moment before it shows on a busy machine.
    for (int wait = 0; wait < 100 && !IsWindowVisible(menu); ++wait)
        Sleep(100);
    EXPECT_TRUE(IsWindowVisible(menu));
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(driver::WaitUntilGone(menu, 10000) || !IsWindowVisible(menu));
    // Nothing was chosen: the wallpaper plays on.
    Sleep(500);
    EXPECT_EQ(std::string::npos, Log().find("Wallpaper stopped")) << Log();
    EXPECT_EQ(0u, ExitThroughMenu(window));
}

TEST_F(WallpaperRun, StopDrawsNothingStartResumesAndBothAreStored) {
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player);
    ASSERT_NE(nullptr, window);
    Sleep(2000);
    Command(window, kStop);
    ASSERT_TRUE(WaitForLog("Wallpaper stopped after ", 10000));
    EXPECT_EQ("2: 1", StoredWithin(HKEY_LOCAL_MACHINE, kProductKey, "Stopped", "2: 1", 3000));
    EXPECT_FALSE(IsWindowVisible(window));
    const long atStop = LastNumber("Wallpaper stopped after (\\d+) frames");
    EXPECT_GT(atStop, 0);
    Sleep(3000);
    Command(window, kStart);
    ASSERT_TRUE(WaitForLog("Wallpaper started after ", 10000));
    EXPECT_EQ(atStop, LastNumber("Wallpaper started after (\\d+) frames")) << "frames drawn while stopped";
    EXPECT_EQ("2: 0", StoredWithin(HKEY_LOCAL_MACHINE, kProductKey, "Stopped", "2: 0", 3000));
    EXPECT_TRUE(IsWindowVisible(window));
    Sleep(2000);
    EXPECT_EQ(0u, ExitThroughMenu(window));
    // Frames drawn after Start, however slowly a busy machine draws them (two
    // suites at once drew a few a second).
    EXPECT_GT(LastNumber("Frames drawn: (\\d+)"), atStop) << "no frames after Start";
}

TEST_F(WallpaperRun, StoredStopStartsHiddenButTheScreensaverStillPlays) {
    ASSERT_TRUE(driver::WriteRegistryText(HKEY_LOCAL_MACHINE, kProductKey, "Stopped", "2: 1"));
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player);
    ASSERT_NE(nullptr, window);
    EXPECT_FALSE(IsWindowVisible(window)) << "a stopped wallpaper covers the desktop";
    Sleep(2000);
    EXPECT_EQ(0u, ExitThroughMenu(window));
    EXPECT_EQ(0, LastNumber("Frames drawn: (\\d+)"));

    // The stop belongs to the wallpaper: the screensaver draws.
    driver::Process screensaver;
    ASSERT_TRUE(screensaver.Start(PlayerExe(), "", ""));
    HWND saverWindow = driver::WaitForTopWindow("Direct3D Window", kStartTimeout, screensaver.Id());
    ASSERT_NE(nullptr, saverWindow);
    // The wallpaper has ended: the screensaver starts the log afresh.
    ASSERT_TRUE(WaitForLog("Register power setting notifications SUCCESSFUL\n", kStartTimeout)) << Log();
    EXPECT_EQ(std::string::npos, Log().find("Veloran Animated Wallpaper 1.2.9 (")) << Log();
    Sleep(2000);
    PostMessageA(saverWindow, WM_KEYDOWN, VK_SPACE, 0);
    DWORD code = 0;
    EXPECT_TRUE(screensaver.WaitForExit(kExitTimeout, code));
    // It draws, where the stopped wallpaper drew none (two suites at once drew
    // 1 to 5 frames in these 2 s, 50 on a quiet machine).
    EXPECT_GT(LastNumber("Frames drawn: (\\d+)"), 0) << Log();
    screensaver.Kill();
}

TEST_F(WallpaperRun, ScreensaverPausesTheWallpaperUntilItEnds) {
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player);
    ASSERT_NE(nullptr, window);
    Sleep(2000);
    driver::Process screensaver;
    ASSERT_TRUE(screensaver.Start(PlayerExe(), "", ""));
    // The screensaver signals the pause just before it writes its first line into
    // the log both share; the wallpaper pauses within about a second of that.
    ASSERT_TRUE(WaitForLog(kScreensaverHeader, kStartTimeout)) << Log();
    const DWORD start = GetTickCount();
    EXPECT_TRUE(WaitForLog("Wallpaper paused for a screensaver", 10000)) << Log();
    EXPECT_LT(GetTickCount() - start, 2000u);
    // The screensaver wrote beside the wallpaper: the wallpaper's earlier lines stay.
    EXPECT_LT(Log().find("Veloran Animated Wallpaper 1.2.9 ("), Log().find(kScreensaverHeader)) << Log();
    EXPECT_TRUE(IsWindowVisible(window)) << "a pause leaves the window shown";
    HWND saverWindow = driver::WaitForTopWindow("Direct3D Window", kStartTimeout, screensaver.Id());
    ASSERT_NE(nullptr, saverWindow);
    Sleep(2000);
    EXPECT_EQ(std::string::npos, Log().find("Wallpaper resumed")) << "resumed while the screensaver runs";
    PostMessageA(saverWindow, WM_KEYDOWN, VK_SPACE, 0);
    DWORD code = 0;
    EXPECT_TRUE(screensaver.WaitForExit(kExitTimeout, code));
    EXPECT_TRUE(WaitForLog("Wallpaper resumed after the screensaver at ", 5000)) << Log();
    EXPECT_EQ(0u, ExitThroughMenu(window));
    screensaver.Kill();
}

TEST_F(WallpaperRun, UserStopIsNotUndoneWhenAScreensaverEnds) {
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player);
    ASSERT_NE(nullptr, window);
    Command(window, kStop);
    ASSERT_TRUE(WaitForLog("Wallpaper stopped after ", 10000));
    driver::Process screensaver;
    ASSERT_TRUE(screensaver.Start(PlayerExe(), "", ""));
    HWND saverWindow = driver::WaitForTopWindow("Direct3D Window", kStartTimeout, screensaver.Id());
    ASSERT_NE(nullptr, saverWindow);
    Sleep(3000);
    PostMessageA(saverWindow, WM_KEYDOWN, VK_SPACE, 0);
    DWORD code = 0;
    EXPECT_TRUE(screensaver.WaitForExit(kExitTimeout, code));
    Sleep(3000);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(std::string::npos, Log().find("Wallpaper resumed")) << Log();
    // And a pause event that came while stopped does not pause the next Start.
    Command(window, kStart);
    ASSERT_TRUE(WaitForLog("Wallpaper started after ", 10000));
    Sleep(2500);
    EXPECT_EQ(std::string::npos, Log().find("Wallpaper paused")) << Log();
    EXPECT_EQ(0u, ExitThroughMenu(window));
    screensaver.Kill();
}

TEST_F(WallpaperRun, NewDesktopWallpaperStopsTheAnimationWithABalloon) {
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player);
    ASSERT_NE(nullptr, window);
    // Another value of the same key, and the same picture again, change nothing.
    ASSERT_TRUE(driver::WriteRegistryText(HKEY_CURRENT_USER, kDesktopKey, "ScreenSaveTimeOut", "600"));
    ASSERT_TRUE(driver::WriteRegistryText(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", m_wallpaper));
    Sleep(2000);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(std::string::npos, Log().find("Wallpaper stopped")) << Log();

    ASSERT_TRUE(driver::WriteRegistryText(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "C:\\other picture.bmp"));
    EXPECT_TRUE(WaitForLog("Tray balloon: Wallpaper has been stopped.", 5000)) << Log();
    EXPECT_FALSE(IsWindowVisible(window));
    // A second change while stopped shows nothing more.
    ASSERT_TRUE(driver::WriteRegistryText(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "C:\\third.bmp"));
    Sleep(2000);
    const std::string log = Log();
    EXPECT_EQ(log.find("Tray balloon:"), log.rfind("Tray balloon:")) << log;
    EXPECT_EQ(0u, ExitThroughMenu(window));
}

// A screensaver that replaces a running one never ends the wallpaper, which runs
// the same program in the other mode: not while the old screensaver waits for
// analytics requests a silent server never answers after its run ...
TEST_F(WallpaperRun, AScreensaverTakeoverLeavesTheWallpaperRunning) {
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player);
    ASSERT_NE(nullptr, window);
    driver::SilentServer server;
    ASSERT_TRUE(server.Start());
    SetEnvironmentVariableA("VELORAN_ANALYTICS_SERVER", server.Address().c_str());
    driver::Process first, second;
    const bool started = first.Start(PlayerExe(), "", "");
    const DWORD start = GetTickCount();
    while (started && server.Connections() == 0 && GetTickCount() - start < kStartTimeout)
        Sleep(100);
    const bool pending = server.Connections() > 0;
    const bool secondStarted = pending && second.Start(PlayerExe(), "", "");
    SetEnvironmentVariableA("VELORAN_ANALYTICS_SERVER", "127.0.0.1:9");
    ASSERT_TRUE(started);
    ASSERT_TRUE(pending) << "the first screensaver sent no analytics request";
    ASSERT_TRUE(secondStarted);
    DWORD code = 0;
    EXPECT_TRUE(first.WaitForExit(kExitTimeout, code)) << "the first screensaver was not replaced";
    HWND saverWindow = driver::WaitForTopWindow("Direct3D Window", kStartTimeout, second.Id());
    ASSERT_NE(nullptr, saverWindow);
    EXPECT_TRUE(m_player.IsRunning()) << "the takeover ended the wallpaper";
    EXPECT_TRUE(driver::NamedMutexExists(kWallpaperMutex));
    PostMessageA(saverWindow, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_TRUE(second.WaitForExit(kExitTimeout, code));
    EXPECT_TRUE(m_player.IsRunning());
    EXPECT_EQ(0u, ExitThroughMenu(window));
}

// ... nor when the running screensaver hangs and has to be ended.
TEST_F(WallpaperRun, AHungScreensaverIsEndedButTheWallpaperIsNot) {
    const std::string folder = driver::ToWindowsPath(testing::TempDir()) + "hung-screensaver";
    const std::string hungExe = folder + "\\Veloran Screensaver.exe";
    CreateDirectoryA(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(driver::ToWindowsPath(VELORAN_DRIVER_EXE).c_str(), hungExe.c_str(), FALSE));
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player);
    ASSERT_NE(nullptr, window);
    driver::Process hung, screensaver;
    ASSERT_TRUE(hung.Start(hungExe, std::string("hold-mutex \"") + kScreensaverMutex + "\" 600", folder));
    for (int i = 0; i < 200 && !driver::NamedMutexExists(kScreensaverMutex); ++i)
        Sleep(100);
    ASSERT_TRUE(driver::NamedMutexExists(kScreensaverMutex));

    ASSERT_TRUE(screensaver.Start(PlayerExe(), "", ""));
    DWORD code = 0;
    EXPECT_TRUE(hung.WaitForExit(kStartTimeout, code));
    EXPECT_EQ(9u, code);
    HWND saverWindow = driver::WaitForTopWindow("Direct3D Window", kStartTimeout, screensaver.Id());
    ASSERT_NE(nullptr, saverWindow);
    EXPECT_TRUE(m_player.IsRunning()) << "the takeover ended the wallpaper";
    PostMessageA(saverWindow, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_TRUE(screensaver.WaitForExit(kExitTimeout, code));
    EXPECT_EQ(0u, ExitThroughMenu(window));
    hung.Kill();
    DeleteFileA(hungExe.c_str());
    RemoveDirectoryA(folder.c_str());
}

TEST_F(WallpaperRun, AStartAfterAPictureChosenWhileStoppedKeepsPlaying) {
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player);
    ASSERT_NE(nullptr, window);
    Command(window, kStop);
    ASSERT_TRUE(WaitForLog("Wallpaper stopped after ", 10000));
    // The user picks another desktop picture while the animation is stopped, then
    // starts it again: that picture is the one Start goes on from.
    ASSERT_TRUE(driver::WriteRegistryText(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "C:\\chosen while stopped.bmp"));
    Sleep(500);
    Command(window, kStart);
    ASSERT_TRUE(WaitForLog("Wallpaper started after ", 10000));
    Sleep(2000);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(std::string::npos, Log().find("Tray balloon:")) << Log();
    EXPECT_EQ("2: 0", StoredWithin(HKEY_LOCAL_MACHINE, kProductKey, "Stopped", "2: 0", 3000));
    // The watch goes on: a picture chosen now stops it as always.
    ASSERT_TRUE(driver::WriteRegistryText(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", "C:\\chosen later.bmp"));
    EXPECT_TRUE(WaitForLog("Tray balloon: Wallpaper has been stopped.", 5000)) << Log();
    EXPECT_EQ(0u, ExitThroughMenu(window));
}

// The shell's announcement of a new taskbar and a display change are sent to
// top-level windows only; the wallpaper's own window is a child of the shell's.
TEST_F(WallpaperRun, BroadcastsToTopLevelWindowsReachTheTrayHook) {
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player);
    ASSERT_NE(nullptr, window);
    DWORD_PTR answer = 0;
    EXPECT_NE(0, SendMessageTimeoutA(HWND_BROADCAST, RegisterWindowMessageA("TaskbarCreated"), 0, 0,
                                     SMTO_ABORTIFHUNG, 10000, &answer));
    EXPECT_TRUE(WaitForLog("Taskbar created: tray icon restored\n", 10000)) << Log();
    // The same size as now: noticed, and no reason to restart.
    EXPECT_NE(0, SendMessageTimeoutA(HWND_BROADCAST, WM_DISPLAYCHANGE, 32,
                                     MAKELPARAM(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)),
                                     SMTO_ABORTIFHUNG, 10000, &answer));
    const std::string changed = "Display changed: " + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
                                std::to_string(GetSystemMetrics(SM_CYSCREEN)) + "\n";
    EXPECT_TRUE(WaitForLog(changed, 10000)) << Log();
    Sleep(1000);
    EXPECT_EQ(std::string::npos, Log().find("Restarting")) << Log();
    EXPECT_TRUE(m_player.IsRunning());
    // The hidden window is no player window: the settings dialog still finds the real one.
    EXPECT_EQ(window, FindDesktopWindows().player);
    EXPECT_EQ(0u, ExitThroughMenu(window));
}

TEST_F(WallpaperRun, SettingsStartsTheModuleInTheSystemFolder) {
    const std::string module = SystemFolder() + "\\Veloran Screensaver.scr";
    const std::string record = driver::ToWindowsPath(testing::TempDir()) + "settings-record.txt";
    DeleteFileA(record.c_str());
    DeleteFileA((SystemFolder() + "\\Veloran_Screensaver.scr").c_str());
    ASSERT_TRUE(CopyFileA(driver::ToWindowsPath(VELORAN_RECORDER_EXE).c_str(), module.c_str(), FALSE));
    SetEnvironmentVariableA("VELORAN_PLAYER_RECORD", record.c_str());
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player);
    SetEnvironmentVariableA("VELORAN_PLAYER_RECORD", nullptr);
    ASSERT_NE(nullptr, window);
    Command(window, kSettings);
    for (int i = 0; i < 200 && !driver::FileExists(record); ++i)
        Sleep(100);
    const std::string text = driver::ReadTextFile(record);
    EXPECT_EQ(0u, text.find("\"" + module + "\" /c\n")) << text;
    EXPECT_TRUE(m_player.IsRunning()) << "the player waits for the dialog";
    EXPECT_EQ(0u, ExitThroughMenu(window));
    DeleteFileA(module.c_str());
}

TEST_F(WallpaperRun, StartWithWindowsIsWrittenAtExit) {
    StartShell("10.0.19045");
    const std::string expected = "\"" + PlayerExe() + "\" /w";
    HWND window = StartWallpaper(m_player, "/w /a");
    ASSERT_NE(nullptr, window);
    EXPECT_EQ("<missing>", Stored(HKEY_CURRENT_USER, kRunKey, kRunValue)) << "written before the end";
    EXPECT_EQ(0u, ExitThroughMenu(window));
    EXPECT_EQ(expected, Stored(HKEY_CURRENT_USER, kRunKey, kRunValue));

    // Read back as on; the menu item switches it off; off is the empty text.
    DeleteFileA(driver::PlayerLogPath().c_str());
    window = StartWallpaper(m_second);
    ASSERT_NE(nullptr, window);
    Command(window, kRunAtStartup);
    Sleep(300);
    Command(window, kExit);
    DWORD code = 0xFFFFFFFF;
    EXPECT_TRUE(m_second.WaitForExit(kExitTimeout, code));
    EXPECT_EQ(0u, code);
    EXPECT_EQ("", Stored(HKEY_CURRENT_USER, kRunKey, kRunValue));
}

TEST_F(WallpaperRun, RestartEndsThisInstanceAndANewOneRuns) {
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player);
    ASSERT_NE(nullptr, window);
    Command(window, kRestart);
    TakeOnRestartedInstance();
    DWORD code = 0xFFFFFFFF;
    EXPECT_TRUE(driver::NamedMutexExists(kWallpaperMutex));
    ASSERT_TRUE(driver::SignalNamedEvent(kWallpaperEvent));
    EXPECT_TRUE(WaitForWallpaperEnd());
    EXPECT_TRUE(m_second.WaitForExit(kExitTimeout, code));
    EXPECT_EQ(0u, code);
}

// The id of a running player process other than `oldId`, or 0 when none comes
// within `timeoutMs`.
DWORD WaitForOtherPlayerProcess(DWORD oldId, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    do {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32 entry;
            entry.dwSize = sizeof(entry);
            DWORD found = 0;
            for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry)) {
                if (entry.th32ProcessID != oldId && lstrcmpiA(entry.szExeFile, "Veloran Screensaver.exe") == 0)
                    found = entry.th32ProcessID;
            }
            CloseHandle(snapshot);
            if (found)
                return found;
        }
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    return 0;
}

// The restarting instance lets the mode go before it starts the new one: with the
// shell answering late, its teardown lasts seconds, and still the new instance takes
// over without asking it to quit or ending it.
TEST_F(WallpaperRun, RestartWithASlowTeardownLeavesThisInstanceToEndByItself) {
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player);
    ASSERT_NE(nullptr, window);
    HANDLE shellThread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(m_progman, nullptr));
    ASSERT_NE(nullptr, shellThread);
    ASSERT_NE(DWORD(-1), SuspendThread(shellThread));
    Command(window, kRestart);
    const DWORD newId = WaitForOtherPlayerProcess(m_player.Id(), kStartTimeout);
    // Time for a new instance to find the mode taken, wait its second and end this one.
    Sleep(4000);
    const bool oldStillRuns = m_player.IsRunning();
    ResumeThread(shellThread);
    CloseHandle(shellThread);
    ASSERT_NE(0u, newId) << "no new instance started";
    EXPECT_TRUE(oldStillRuns) << "this instance ended while its teardown waited for the shell";
    TakeOnRestartedInstance();
    EXPECT_TRUE(driver::NamedMutexExists(kWallpaperMutex));
    ASSERT_TRUE(driver::SignalNamedEvent(kWallpaperEvent));
    EXPECT_TRUE(WaitForWallpaperEnd());
    DWORD code = 0xFFFFFFFF;
    EXPECT_TRUE(m_second.WaitForExit(kExitTimeout, code));
    EXPECT_EQ(0u, code);
}

TEST_F(WallpaperRun, RestartThatCannotStartTheNewInstanceKeepsThisOne) {
    PlayerCopy copy("restart-fails");
    ASSERT_TRUE(copy.Made());
    StartShell("10.0.19045");
    HWND window = StartWallpaper(m_player, "/w", copy.Exe());
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(copy.MoveAway()) << GetLastError();

    Command(window, kRestart);
    ASSERT_TRUE(WaitForLog("Restart failed: this instance keeps running\n", 30000)) << Log();
    Sleep(1000);
    EXPECT_TRUE(m_player.IsRunning());
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(driver::NamedMutexExists(kWallpaperMutex));
    // It plays on and still writes its log.
    Command(window, kStop);
    EXPECT_TRUE(WaitForLog("Wallpaper stopped after ", 10000)) << Log();
    EXPECT_GT(LastNumber("Wallpaper stopped after (\\d+) frames"), 0);
    EXPECT_EQ(0u, ExitThroughMenu(window));
}

// A Wine virtual desktop of the test's own, 1280 x 1024: there the display size
// can be changed (the test display's cannot), and Wine tells the desktop's
// top-level windows with WM_DISPLAYCHANGE. The test runs on a thread of that
// desktop, and the shell and the wallpaper start on it.
class WallpaperOnVirtualDesktop : public WallpaperRun {
protected:
    void SetUp() override {
        WallpaperRun::SetUp();
        // A name of this test's own: a desktop that failed to come up in an
        // earlier test is never joined again.
        m_desktop = "veloran-display-" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(driver::WriteRegistryText(HKEY_CURRENT_USER, kWineDesktops, m_desktop, "1280x1024"));
        m_desktopHandle = CreateDesktopA(m_desktop.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        ASSERT_NE(nullptr, m_desktopHandle);
    }

    void TearDown() override {
        WallpaperRun::TearDown();
        if (m_desktopHandle)
            CloseDesktop(m_desktopHandle);
        driver::DeleteRegistryValue(HKEY_CURRENT_USER, kWineDesktops, m_desktop);
    }

    template <typename Body> void OnDesktop(Body body) {
        std::thread thread([&] {
            if (!SetThreadDesktop(m_desktopHandle)) {
                ADD_FAILURE() << "cannot switch to the test's desktop: " << GetLastError();
                return;
            }
            if (!WaitForVirtualDisplay(kStartTimeout)) {
                ADD_FAILURE() << "the test's desktop did not come up";
                return;
            }
            body();
            EndOnDesktop();
            ChangeDisplaySettingsA(nullptr, 0);
        });
        thread.join();
    }

    // Wine tells the windows of a display change through a broadcast that
    // waits only a while for each thread and leaves out one that does not
    // answer in time: a wallpaper whose frame outlasts that wait on a busy
    // machine never hears of it. What the wallpaper does with the message is
    // what the tests ask, so a player that was left out is told again, as the
    // broadcast would have told it.
    LONG ChangeDisplaySize(DWORD width, DWORD height) {
        const LONG result = SetDisplaySize(width, height);
        const std::string told = "Display changed: " + std::to_string(width) + "x" + std::to_string(height) + "\n";
        if (result == DISP_CHANGE_SUCCESSFUL && !WaitForLog(told, 15000))
            SendToWindowsOf(m_player.Id(), WM_DISPLAYCHANGE, 32, MAKELPARAM(width, height));
        return result;
    }

    static void SendToWindowsOf(DWORD processId, UINT message, WPARAM wParam, LPARAM lParam) {
        struct Sent {
            DWORD processId;
            UINT message;
            WPARAM wParam;
            LPARAM lParam;
        } sent = {processId, message, wParam, lParam};
        EnumWindows(
            [](HWND window, LPARAM context) -> BOOL {
                const Sent &s = *reinterpret_cast<const Sent *>(context);
                DWORD id = 0;
                GetWindowThreadProcessId(window, &id);
                DWORD_PTR answer = 0;
                if (id == s.processId)
                    SendMessageTimeoutA(window, s.message, s.wParam, s.lParam, SMTO_NORMAL, 60000, &answer);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&sent));
    }

    static LONG SetDisplaySize(DWORD width, DWORD height) {
        DEVMODEA mode = {};
        mode.dmSize = sizeof(mode);
        mode.dmPelsWidth = width;
        mode.dmPelsHeight = height;
        mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
        return ChangeDisplaySettingsA(&mode, 0);
    }

private:
    // Wine starts the desktop's window (a program of its own) when the first
    // thread on it asks for it, and waits only a while for it on a busy machine;
    // asking again waits anew. The programs started on the desktop need it done
    // with its start-up, its display set up.
    static bool WaitForVirtualDisplay(DWORD timeoutMs) {
        const DWORD start = GetTickCount();
        for (;;) {
            DISPLAY_DEVICEA device = {};
            device.cb = sizeof(device);
            const HWND desktop = GetDesktopWindow();
            if (desktop && EnumDisplayDevicesA(nullptr, 0, &device, 0) && GetSystemMetrics(SM_CXSCREEN) == 1280 &&
                GetSystemMetrics(SM_CYSCREEN) == 1024 && IsDesktopProgramIdle(desktop, timeoutMs))
                return true;
            if (GetTickCount() - start > timeoutMs)
                return false;
            Sleep(500);
        }
    }

    static bool IsDesktopProgramIdle(HWND desktop, DWORD timeoutMs) {
        DWORD id = 0;
        GetWindowThreadProcessId(desktop, &id);
        HANDLE program = id ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id) : nullptr;
        if (!program)
            return false;
        const bool idle = WaitForInputIdle(program, timeoutMs) == 0;
        CloseHandle(program);
        return idle;
    }

    // What runs on the desktop goes before its thread does.
    void EndOnDesktop() {
        if (driver::NamedMutexExists(kWallpaperMutex)) {
            driver::SignalNamedEvent(kWallpaperEvent);
            WaitForWallpaperEnd(kExitTimeout);
        }
        m_player.Kill();
        m_second.Kill();
        EndShell();
    }

    static constexpr const char *kWineDesktops = "Software\\Wine\\Explorer\\Desktops";
    HDESK m_desktopHandle = nullptr;
};

TEST_F(WallpaperOnVirtualDesktop, ANewDisplaySizeRestartsTheWallpaper) {
    OnDesktop([&] {
        StartShell("10.0.19045");
        HWND window = StartWallpaper(m_player);
        ASSERT_NE(nullptr, window);
        ASSERT_NE(std::string::npos, Log().find("1280x1024x")) << Log();
        ASSERT_EQ(DISP_CHANGE_SUCCESSFUL, ChangeDisplaySize(1024, 768));
        // The new instance plays at the new size.
        const std::string log = TakeOnRestartedInstance();
        EXPECT_NE(std::string::npos, log.find("1024x768x")) << log;
        EXPECT_TRUE(m_second.IsRunning());
    });
}

TEST_F(WallpaperOnVirtualDesktop, AStartWhoseRestartFailsStaysStoppedAndIsStoredSo) {
    PlayerCopy copy("start-restart-fails");
    ASSERT_TRUE(copy.Made());
    OnDesktop([&] {
        StartShell("10.0.19045");
        HWND window = StartWallpaper(m_player, "/w", copy.Exe());
        ASSERT_NE(nullptr, window);
        ASSERT_TRUE(copy.MoveAway()) << GetLastError();
        Command(window, kStop);
        ASSERT_TRUE(WaitForLog("Wallpaper stopped after ", 10000)) << Log();
        ASSERT_EQ("2: 1", StoredWithin(HKEY_LOCAL_MACHINE, kProductKey, "Stopped", "2: 1", 3000));
        // The resolution changes while stopped; the restart it asks for fails.
        ASSERT_EQ(DISP_CHANGE_SUCCESSFUL, ChangeDisplaySize(1024, 768));
        const std::string failed = "Restart failed: this instance keeps running\n";
        ASSERT_TRUE(WaitForLog(failed, 30000)) << Log();
        // Wine may tell more than one window of the thread about the change.
        Sleep(1000);
        const size_t failures = CountInLog(failed);
        driver::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, "Stopped");
        // The user's Start restarts too, which fails again: still stopped.
        Command(window, kStart);
        ASSERT_TRUE(WaitForLogTimes(failed, failures + 1, 30000)) << Log();
        EXPECT_EQ("2: 1", StoredWithin(HKEY_LOCAL_MACHINE, kProductKey, "Stopped", "2: 1", 5000));
        EXPECT_FALSE(IsWindowVisible(window));
        EXPECT_EQ(std::string::npos, Log().find("Wallpaper started after ")) << Log();
        EXPECT_EQ(0u, ExitThroughMenu(window));
    });
}

} // namespace
