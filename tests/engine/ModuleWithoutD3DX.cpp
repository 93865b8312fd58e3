// The screensaver module carries the engine, which binds D3DX lazily: its own work
// (the settings dialog, the preview, starting the player) runs where d3dx9_43.dll is
// missing. ctest runs this program with Wine's builtin DLL switched off
// (WINEDLLOVERRIDES), which the programs it starts inherit.

#include "SaverTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const std::string PLAYER_NAME = "Veloran Screensaver.exe";
const std::string SCR_NAME = "Veloran Screensaver.scr";
const DWORD WAIT = 60000;

std::string Quoted(const std::string &path) {
    return "\"" + path + "\"";
}

std::string ScrPath() {
    return ToWindowsPath(VELORAN_SCR_PATH);
}

bool WaitForFile(const std::string &path, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > milliseconds)
            return false;
        Sleep(50);
    }
    return true;
}

DWORD RunProbe() {
    CChildProcess probe;
    if (!probe.Start(Quoted(ToWindowsPath(VELORAN_D3DX_PROBE_PATH))))
        return 0xFFFFFFFF;
    DWORD exitCode = 0xFFFFFFFF;
    probe.WaitForEnd(WAIT, &exitCode);
    return exitCode;
}

// Shows that the switch reaches the started programs, so the tests below mean something.
TEST(WithoutD3DX, TheEngineFindsNone) {
    EXPECT_EQ(RunProbe(), 3u);
}

TEST(WithoutD3DX, TheSettingsDialogOpensAndCloses) {
    CChildProcess saver;
    ASSERT_TRUE(saver.Start(Quoted(ScrPath()) + " /c"));
    const HWND dialog = WaitForProcessWindow(saver.GetId(), "#32770", WAIT);
    ASSERT_NE(dialog, nullptr);
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    DWORD exitCode = 1;
    EXPECT_TRUE(saver.WaitForEnd(WAIT, &exitCode));
    EXPECT_EQ(exitCode, 0u);
}

TEST(WithoutD3DX, ThePreviewOpensInItsParent) {
    const HWND parent = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 100, 120, 160, 120, nullptr,
                                        nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    CChildProcess saver;
    char arguments[64];
    std::snprintf(arguments, sizeof(arguments), " /p %ld", static_cast<long>(reinterpret_cast<INT_PTR>(parent)));
    ASSERT_TRUE(saver.Start(Quoted(ScrPath()) + arguments));
    HWND child = nullptr;
    const DWORD start = GetTickCount();
    while (!child && GetTickCount() - start < WAIT) {
        PumpMessages(50);
        for (HWND candidate = GetWindow(parent, GW_CHILD); candidate; candidate = GetWindow(candidate, GW_HWNDNEXT)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(candidate, &owner);
            if (owner == saver.GetId())
                child = candidate;
        }
    }
    EXPECT_NE(child, nullptr);
    DestroyWindow(parent);
    DWORD exitCode = 1;
    EXPECT_TRUE(saver.WaitForEnd(WAIT, &exitCode));
    EXPECT_EQ(exitCode, 0u);
}

TEST(WithoutD3DX, RunModeStartsThePlayerAndWaitsForIt) {
    CTempFolder saverFolder;
    CTempFolder otherFolder;
    const std::string scr = saverFolder.File(SCR_NAME);
    ASSERT_TRUE(CopyFileTo(ScrPath(), scr));
    ASSERT_TRUE(CopyFileTo(ToWindowsPath(VELORAN_STANDIN_PLAYER_PATH), saverFolder.File(PLAYER_NAME)));
    const std::string record = otherFolder.File("record.txt");
    char eventName[64];
    std::snprintf(eventName, sizeof(eventName), "VeloranEngineTestPlayerQuit-%lu", GetCurrentProcessId());
    const HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, eventName);
    SetEnvironmentVariableA("VELORAN_PLAYER_RECORD", record.c_str());
    SetEnvironmentVariableA("VELORAN_PLAYER_QUIT_EVENT", eventName);
    CChildProcess saver;
    EXPECT_TRUE(saver.Start(Quoted(scr) + " /s", otherFolder.GetPath()));
    EXPECT_TRUE(WaitForFile(record, WAIT));
    EXPECT_NE(ReadWholeFile(record).find(PLAYER_NAME), std::string::npos);
    EXPECT_FALSE(saver.WaitForEnd(300)) << "the module ended while the player ran";
    SetEvent(quit);
    DWORD exitCode = 1;
    EXPECT_TRUE(saver.WaitForEnd(WAIT, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(quit);
    SetEnvironmentVariableA("VELORAN_PLAYER_RECORD", nullptr);
    SetEnvironmentVariableA("VELORAN_PLAYER_QUIT_EVENT", nullptr);
}

} // namespace
