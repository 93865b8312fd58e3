// "Veloran Screensaver.scr" itself, started with each switch and watched from
// outside: the processes it starts, its windows, the registry and the screen.

#include "foundation/SettingsValues.h"
#include "saver/PlayerLauncher.h"
#include "saver/resource.h"

#include "SaverTestSupport.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string SCR_NAME = "Veloran Screensaver.scr";
const std::string PLAYER_NAME = "Veloran Screensaver.exe";
const DWORD WINDOW_WAIT = 60000;   // a cold Wine desktop can take a while to come up

std::string ScrPath() {
    return ToWindowsPath(VELORAN_SCR_PATH);
}

std::string Quoted(const std::string &path) {
    return "\"" + path + "\"";
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

bool WaitForFile(const std::string &path, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > milliseconds) {
            return false;
        }
        Sleep(50);
    }
    return true;
}

std::string WithoutTrailingBackslash(std::string path) {
    while (path.size() > 3 && path.back() == '\\') {
        path.pop_back();
    }
    return path;
}

// A copy of the module in a folder of its own, so the player next to the real
// build output is not found there; the stand-in player records its start.
class RunModeTest : public ::testing::Test {
protected:
    RunModeTest() {
        scr = saverFolder.File(SCR_NAME);
        EXPECT_TRUE(CopyFileTo(ScrPath(), scr));
        record = recordFolder.File("record.txt");
        char eventName[64];
        std::snprintf(eventName, sizeof(eventName), "VeloranTestPlayerQuit-%lu", GetCurrentProcessId());
        quit = CreateEventA(nullptr, TRUE, FALSE, eventName);
        SetEnvironmentVariableA("VELORAN_PLAYER_RECORD", record.c_str());
        SetEnvironmentVariableA("VELORAN_PLAYER_QUIT_EVENT", eventName);
    }
    ~RunModeTest() override {
        SetEvent(quit);
        CloseHandle(quit);
        SetEnvironmentVariableA("VELORAN_PLAYER_RECORD", nullptr);
        SetEnvironmentVariableA("VELORAN_PLAYER_QUIT_EVENT", nullptr);
    }

    void InstallPlayer(const CTempFolder &folder) {
        ASSERT_TRUE(CopyFileTo(ToWindowsPath(VELORAN_STANDIN_PLAYER_PATH), folder.File(PLAYER_NAME)));
    }
    // Starts the module with /s and returns the player's command line and
    // current folder once it runs; the module must still be waiting for it.
    std::vector<std::string> RunUntilPlayerStarts(CChildProcess &saver) {
        EXPECT_TRUE(saver.Start(Quoted(scr) + " /s", otherFolder.GetPath()));
        EXPECT_TRUE(WaitForFile(record, 30000));
        EXPECT_FALSE(saver.WaitForEnd(500)) << "the module ended while the player ran";
        return Lines(ReadWholeFile(record));
    }
    void EndPlayerAndModule(CChildProcess &saver) {
        SetEvent(quit);
        DWORD exitCode = 1;
        EXPECT_TRUE(saver.WaitForEnd(20000, &exitCode));
        EXPECT_EQ(0u, exitCode);
    }

    CCleanRegistry registry;
    CTempFolder saverFolder;
    CTempFolder recordFolder;
    CTempFolder otherFolder;
    std::string scr;
    std::string record;
    HANDLE quit;
};

// Where an installation put the player and what the registry says about it.
enum place_t { PLACE_MODULE, PLACE_APP_PATH, PLACE_INSTALL, PLACE_COMBINED, PLACE_COUNT };

struct installCase_t {
    const char *name;
    bool player[PLACE_COUNT];       // a player copy in each place
    bool registered[PLACE_COUNT];   // AppPath, InstallLocation of each entry (the module needs none)
    bool trailingBackslash;         // the registered folders end with a backslash
    place_t started;                // the copy that must start
    place_t folder;                 // its current folder
};

std::ostream &operator<<(std::ostream &out, const installCase_t &c) {
    return out << c.name;
}

class RunModeInstallTest : public RunModeTest, public ::testing::WithParamInterface<installCase_t> {};

TEST_P(RunModeInstallTest, ThePlayerStartsFromTheFirstPlaceAndTheModuleWaitsForIt) {
    const installCase_t &c = GetParam();
    CTempFolder app;
    CTempFolder install;
    CTempFolder combined;
    const std::string folders[PLACE_COUNT] = { saverFolder.GetPath(), app.GetPath(), install.GetPath(),
                                               combined.GetPath() };
    const std::string suffix = c.trailingBackslash ? "\\" : "";
    for (int place = 0; place < PLACE_COUNT; place++) {
        if (c.player[place]) {
            ASSERT_TRUE(CopyFileTo(ToWindowsPath(VELORAN_STANDIN_PLAYER_PATH), folders[place] + "\\" + PLAYER_NAME));
        }
    }
    if (c.registered[PLACE_APP_PATH]) {
        WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "AppPath", folders[PLACE_APP_PATH] + suffix);
    }
    if (c.registered[PLACE_INSTALL]) {
        WriteString(HKEY_LOCAL_MACHINE, UNINSTALL_ENTRY_KEY, "InstallLocation", folders[PLACE_INSTALL] + suffix);
    }
    if (c.registered[PLACE_COMBINED]) {
        WriteString(HKEY_LOCAL_MACHINE, COMBINED_UNINSTALL_ENTRY_KEY, "InstallLocation",
                    folders[PLACE_COMBINED] + suffix);
    }
    const std::string separator = c.started == PLACE_MODULE ? "\\" : suffix + "\\";

    CChildProcess saver;
    const std::vector<std::string> started = RunUntilPlayerStarts(saver);
    ASSERT_EQ(2u, started.size());
    // The quoted path is the whole command line: no switch reaches the player.
    EXPECT_EQ(Quoted(folders[c.started] + separator + PLAYER_NAME), started[0]);
    EXPECT_EQ(folders[c.folder], WithoutTrailingBackslash(started[1]));
    EndPlayerAndModule(saver);
}

const installCase_t installCases[] = {
    { "AppPath", { false, true, false, false }, { false, true, false, false }, false, PLACE_APP_PATH,
      PLACE_APP_PATH },
    { "BesideTheModuleFirst", { true, true, true, false }, { false, true, true, false }, false, PLACE_MODULE,
      PLACE_APP_PATH },
    { "InstallerEntry", { false, false, true, true }, { false, false, true, true }, false, PLACE_INSTALL,
      PLACE_INSTALL },
    { "CombinedEntryOnly", { false, false, false, true }, { false, false, false, true }, true, PLACE_COMBINED,
      PLACE_COMBINED },
    { "InstallFolderBeforeOwnFolder", { false, false, false, true }, { false, false, true, true }, false,
      PLACE_COMBINED, PLACE_INSTALL },
    { "AppPathWithBackslash", { false, true, false, false }, { false, true, false, false }, true, PLACE_APP_PATH,
      PLACE_APP_PATH },
};

INSTANTIATE_TEST_SUITE_P(Installations, RunModeInstallTest, ::testing::ValuesIn(installCases),
                         [](const ::testing::TestParamInfo<installCase_t> &info) { return std::string(info.param.name); });

// The module's error box, found by its text among the process's windows.
HWND WaitForMessageBox(DWORD processId) {
    return WaitForProcessWindow(processId, "#32770", WINDOW_WAIT);
}

TEST_F(RunModeTest, WithoutAPlayerAnywhereTheModuleSaysSoAndStartsNothing) {
    CChildProcess saver;
    ASSERT_TRUE(saver.Start(Quoted(scr) + " /s", otherFolder.GetPath()));
    const HWND box = WaitForMessageBox(saver.GetId());
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("Error!", GetText(box));
    EXPECT_EQ("Can't find the main file! Please reinstall screensaver.", GetMessageBoxText(box));
    CloseMessageBox(box);
    DWORD exitCode = 1;
    EXPECT_TRUE(saver.WaitForEnd(20000, &exitCode));
    EXPECT_EQ(0u, exitCode);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(record.c_str()));
}

TEST_F(RunModeTest, APlayerPlantedInTheCurrentFolderNeverRuns) {
    InstallPlayer(otherFolder);
    CChildProcess saver;
    ASSERT_TRUE(saver.Start(Quoted(scr) + " /s", otherFolder.GetPath()));
    const HWND box = WaitForMessageBox(saver.GetId());
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("Can't find the main file! Please reinstall screensaver.", GetMessageBoxText(box));
    CloseMessageBox(box);
    EXPECT_TRUE(saver.WaitForEnd(20000));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(record.c_str()));
}

TEST_F(RunModeTest, APlayerThatCannotStartIsReportedWithTheSystemCode) {
    InstallPlayer(saverFolder);
    WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "AppPath", otherFolder.File("missing folder"));
    CChildProcess saver;
    ASSERT_TRUE(saver.Start(Quoted(scr) + " /s", otherFolder.GetPath()));
    const HWND box = WaitForMessageBox(saver.GetId());
    ASSERT_NE(nullptr, box);
    const std::string text = GetMessageBoxText(box);
    const std::string front = "Can't start the screensaver! Error code: ";
    const std::string back = ". Please try to restart your computer.";
    ASSERT_GT(text.size(), front.size() + back.size());
    EXPECT_EQ(front, text.substr(0, front.size()));
    EXPECT_EQ(back, text.substr(text.size() - back.size()));
    const std::string code = text.substr(front.size(), text.size() - front.size() - back.size());
    EXPECT_NE(0, std::atoi(code.c_str())) << code;
    CloseMessageBox(box);
    EXPECT_TRUE(saver.WaitForEnd(20000));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(record.c_str()));
}

// The real player beside the module without the movie library it imports: the
// system's loader cannot start it, and the module reports the loader's status.
// (Without d3dx9_43.dll the module says so in words: saver_without_d3dx_tests.)
TEST_F(RunModeTest, APlayerTheLoaderCannotStartIsReportedWithItsStatus) {
#ifdef VELORAN_PLAYER_PATH
    ASSERT_TRUE(CopyFileTo(ToWindowsPath(VELORAN_PLAYER_PATH), saverFolder.File(PLAYER_NAME)));
    CChildProcess saver;
    ASSERT_TRUE(saver.Start(Quoted(scr) + " /s", otherFolder.GetPath()));
    const HWND box = WaitForMessageBox(saver.GetId());
    ASSERT_NE(nullptr, box) << "no message from the module";
    EXPECT_EQ("Error!", GetText(box));
    // 3221225781 is 0xC0000135, the loader's "DLL not found".
    EXPECT_EQ("Can't start the screensaver! Error code: 3221225781. Please try to restart your computer.",
              GetMessageBoxText(box));
    CloseMessageBox(box);
    DWORD exitCode = 1;
    EXPECT_TRUE(saver.WaitForEnd(20000, &exitCode));
    EXPECT_EQ(0u, exitCode);
#else
    GTEST_SKIP() << "the player is not built";
#endif
}

TEST(OtherModes, NothingModeAndPasswordChangeEndAtOnce) {
    for (const char *command : { " /t 99", " /a 555", " -a" }) {
        CChildProcess saver;
        ASSERT_TRUE(saver.Start(Quoted(ScrPath()) + command));
        DWORD exitCode = 1;
        EXPECT_TRUE(saver.WaitForEnd(30000, &exitCode)) << command;
        EXPECT_EQ(0u, exitCode) << command;
        EXPECT_TRUE(FindProcessWindows(saver.GetId(), "#32770").empty());
    }
}

// Records the settings-changed notice the way a player window gets it.
UINT reloadMessage = 0;
int reloads = 0;

LRESULT CALLBACK PlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == reloadMessage && reloadMessage != 0) {
        reloads++;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class SettingsModeTest : public ::testing::Test {
protected:
    SettingsModeTest() {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = PlayerWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "Direct3D Window";
        RegisterClassA(&windowClass);
        reloadMessage = RegisterWindowMessageA("MerrowgateReloadRegInfoMessage");
        reloads = 0;
        player = CreateWindowExA(0, "Direct3D Window", "player", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        // Last in the enumeration order, so the module's search ends on it.
        SetWindowPos(player, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    ~SettingsModeTest() override {
        DestroyWindow(player);
        UnregisterClassA("Direct3D Window", GetModuleHandleA(nullptr));
    }

    HWND OpenDialog(const std::string &arguments = " /c") {
        EXPECT_TRUE(saver.Start(Quoted(ScrPath()) + arguments));
        dialog = WaitForProcessWindow(saver.GetId(), "#32770", WINDOW_WAIT);
        return dialog;
    }
    HWND Item(int id) const { return GetDlgItem(dialog, id); }
    LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 10000, &result);
        return static_cast<LRESULT>(result);
    }
    void Click(int id) { Send(Item(id), BM_CLICK); }
    bool Checked(int id) { return Send(Item(id), BM_GETCHECK) == BST_CHECKED; }
    void Slide(int id, int position) {
        Send(Item(id), TBM_SETPOS, TRUE, position);
        Send(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position), reinterpret_cast<LPARAM>(Item(id)));
    }
    void EndsWithCodeZero() {
        DWORD exitCode = 1;
        EXPECT_TRUE(saver.WaitForEnd(30000, &exitCode));
        EXPECT_EQ(0u, exitCode);
    }
    std::string Stored(const char *name) { return ReadString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, name); }

    CCleanRegistry registry;
    HWND player = nullptr;
    CChildProcess saver;
    HWND dialog = nullptr;
};

TEST_F(SettingsModeTest, TheDialogShowsTheDefaultsAndCancelWritesNothing) {
    ASSERT_NE(nullptr, OpenDialog());
    EXPECT_EQ("Veloran Screensaver 1.2 Configuration", GetText(dialog));
    EXPECT_EQ(50, Send(Item(IDC_MUSIC_SLIDER), TBM_GETPOS));
    EXPECT_EQ("Music volume: 50%", GetText(Item(IDC_MUSIC_TEXT)));
    EXPECT_TRUE(Checked(IDC_ENABLE_MUSIC));
    EXPECT_FALSE(Checked(IDC_EXIT_ON_MOUSE));
    EXPECT_TRUE(Checked(IDC_USE_DESKTOP));
    // The display table comes from Wine's Direct3D: the virtual display's mode is listed.
    EXPECT_GE(Send(Item(IDC_MODE_COMBO), CB_GETCOUNT), 1);
    EXPECT_EQ(1, Send(Item(IDC_MONITOR_COMBO), CB_GETCOUNT));
    Click(IDC_EXIT_ON_MOUSE);
    Slide(IDC_MUSIC_SLIDER, 80);
    Click(IDCANCEL);
    EndsWithCodeZero();
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
    PumpMessages(200);
    EXPECT_EQ(0, reloads);
}

TEST_F(SettingsModeTest, OkWritesTheTreeAndTellsTheRunningPlayer) {
    WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "MusicVolumePercentage", "2: 30");
    WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "Language", "3: fr");
    ASSERT_NE(nullptr, OpenDialog(" /c:0"));
    EXPECT_EQ(30, Send(Item(IDC_MUSIC_SLIDER), TBM_GETPOS));
    EXPECT_EQ("Activer la musique", GetText(Item(IDC_ENABLE_MUSIC)));
    Click(IDC_EXIT_ON_MOUSE);
    Slide(IDC_MUSIC_SLIDER, 80);
    Slide(IDC_GAMMA_SLIDER, 70);
    Click(IDOK);
    EndsWithCodeZero();
    EXPECT_EQ("2: 0", Stored("DisableOnMouseActivate"));
    EXPECT_EQ("2: 80", Stored("MusicVolumePercentage"));
    EXPECT_EQ("2: 70", Stored("GammaControl"));
    EXPECT_EQ("2: 0", Stored("ShowFPS"));
    EXPECT_EQ("2: 1", Stored("EnableMultiMonitorMode"));
    EXPECT_EQ("3: fr", Stored("Language"));
    PumpMessages(500);
    EXPECT_EQ(1, reloads);
}

TEST_F(SettingsModeTest, ThePlaylistDialogWritesExistingPathsEachWithALineFeed) {
    CTempFolder music;
    const std::string kept = music.File("kept.mp3");
    WriteFile(kept, "x");
    WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "UsePlaylist", "2: 1");
    WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "PlayList", kept + "\n" + music.File("gone.mp3") + "\n#x\n");
    ASSERT_NE(nullptr, OpenDialog());
    PostMessageA(Item(IDC_EDIT_PLAYLIST), BM_CLICK, 0, 0);
    HWND playlist = nullptr;
    const DWORD start = GetTickCount();
    while (playlist == nullptr && GetTickCount() - start < WINDOW_WAIT) {
        for (HWND window : FindProcessWindows(saver.GetId(), "#32770")) {
            if (window != dialog && IsWindowVisible(window)) {
                playlist = window;
            }
        }
        PumpMessages(50);
    }
    ASSERT_NE(nullptr, playlist);
    EXPECT_EQ("Playlist", GetText(playlist));
    EXPECT_EQ(1, Send(GetDlgItem(playlist, IDC_PLAYLIST), LVM_GETITEMCOUNT));
    Send(GetDlgItem(playlist, IDOK), BM_CLICK);
    EXPECT_EQ(kept + "\n", Stored("PlayList"));
    Click(IDCANCEL);   // the playlist stays written
    EndsWithCodeZero();
    EXPECT_EQ(kept + "\n", Stored("PlayList"));
}

// Wine draws a child window only in the process of its top-level window, so the
// picture of a child from another process never reaches the screen there; the
// in-process preview tests look at the painted picture.
TEST(PreviewMode, TheChildCoversTheParentUntilTheParentGoes) {
    const int width = 320;
    const int height = 200;
    const HWND parent = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "", WS_POPUP | WS_VISIBLE, 100, 120, width, height,
                                        nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(nullptr, parent);
    CChildProcess saver;
    char arguments[64];
    std::snprintf(arguments, sizeof(arguments), " /p %ld", static_cast<long>(reinterpret_cast<INT_PTR>(parent)));
    ASSERT_TRUE(saver.Start(Quoted(ScrPath()) + arguments));

    HWND child = nullptr;
    const DWORD start = GetTickCount();
    while (child == nullptr && GetTickCount() - start < WINDOW_WAIT) {
        PumpMessages(50);
        for (HWND candidate = GetWindow(parent, GW_CHILD); candidate != nullptr;
             candidate = GetWindow(candidate, GW_HWNDNEXT)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(candidate, &owner);
            if (owner == saver.GetId()) {
                child = candidate;
            }
        }
    }
    ASSERT_NE(nullptr, child);
    RECT childRect = {};
    GetWindowRect(child, &childRect);
    POINT origin = { 0, 0 };
    ClientToScreen(parent, &origin);
    EXPECT_EQ(origin.x, childRect.left);
    EXPECT_EQ(origin.y, childRect.top);
    EXPECT_EQ(width, childRect.right - childRect.left);
    EXPECT_EQ(height, childRect.bottom - childRect.top);

    // Resizing the parent leaves the child as it was created.
    SetWindowPos(parent, nullptr, 0, 0, width + 50, height + 50, SWP_NOMOVE | SWP_NOZORDER);
    PumpMessages(300);
    GetWindowRect(child, &childRect);
    EXPECT_EQ(width, childRect.right - childRect.left);

    EXPECT_FALSE(saver.WaitForEnd(200));
    DestroyWindow(parent);
    DWORD exitCode = 1;
    EXPECT_TRUE(saver.WaitForEnd(30000, &exitCode));
    EXPECT_EQ(0u, exitCode);
}

TEST(PreviewMode, WithoutAParentWindowTheModuleEndsAtOnce) {
    for (const char *arguments : { " /p", " /p 0", " /p 12345" }) {
        CChildProcess saver;
        ASSERT_TRUE(saver.Start(Quoted(ScrPath()) + arguments));
        DWORD exitCode = 1;
        EXPECT_TRUE(saver.WaitForEnd(60000, &exitCode)) << arguments;
        EXPECT_EQ(0u, exitCode);
    }
}

} // namespace

namespace {

// The real player, when the build made it: the settings dialog's OK reaches it
// and changes how it treats the mouse at once.
TEST(EndToEnd, TheRunningPlayerTakesTheNewSettingsAtOnce) {
#ifdef VELORAN_PLAYER_PATH
    const std::string playerPath = ToWindowsPath(VELORAN_PLAYER_PATH);
#else
    const std::string playerPath;
#endif
    if (playerPath.empty() || GetFileAttributesA(playerPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "the player is not built";
    }
    CCleanRegistry registry;
    // The dialog opens first: a screensaver that loses the focus ends, so the
    // player comes up after it and the dialog is then driven without clicks.
    CChildProcess saver;
    ASSERT_TRUE(saver.Start(Quoted(ScrPath()) + " /c"));
    const HWND dialog = WaitForProcessWindow(saver.GetId(), "#32770", WINDOW_WAIT);
    ASSERT_NE(nullptr, dialog);

    CChildProcess player;
    ASSERT_TRUE(player.Start(Quoted(playerPath), playerPath.substr(0, playerPath.rfind('\\'))));
    const HWND window = WaitForProcessWindow(player.GetId(), "Direct3D Window", WINDOW_WAIT);
    ASSERT_NE(nullptr, window);
    // With the default (DisableOnMouseActivate 1) moving the mouse keeps it running.
    PostMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
    PostMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(200, 150));
    ASSERT_FALSE(player.WaitForEnd(1500)) << "the player ended on a mouse move";

    const HWND exitOnMouse = GetDlgItem(dialog, IDC_EXIT_ON_MOUSE);
    SendMessageA(exitOnMouse, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_EXIT_ON_MOUSE, BN_CLICKED), reinterpret_cast<LPARAM>(exitOnMouse));
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    EXPECT_TRUE(saver.WaitForEnd(30000));
    EXPECT_EQ("2: 0", ReadString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "DisableOnMouseActivate"));
    ASSERT_FALSE(player.WaitForEnd(1000)) << "the player ended before the mouse moved";

    PostMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(300, 250));
    DWORD exitCode = 1;
    EXPECT_TRUE(player.WaitForEnd(30000, &exitCode)) << "the player kept the old mouse rule";
    EXPECT_EQ(0u, exitCode);
}

} // namespace
