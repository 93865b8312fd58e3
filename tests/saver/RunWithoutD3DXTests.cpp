// "Veloran Screensaver.scr /s" where d3dx9_43.dll is missing, as on Windows 10
// and 11 without the DirectX 9 end-user runtime: the player it starts cannot
// load, and the module tells the user why in its own message box. This program
// runs with Wine's builtin d3dx9_43 switched off for itself and what it starts.

#include "SaverTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string PLAYER_NAME = "Veloran Screensaver.exe";

TEST(RunWithoutD3DX, TheModuleSaysTheDirectXRuntimeIsMissing) {
    // The premise: d3dx9_43.dll cannot be loaded here.
    const HMODULE d3dx = LoadLibraryA("d3dx9_43.dll");
    if (d3dx != nullptr) {
        FreeLibrary(d3dx);
        FAIL() << "d3dx9_43.dll loads: run with WINEDLLOVERRIDES=d3dx9_43=";
    }
    CCleanRegistry registry;
    CTempFolder saverFolder;
    CTempFolder otherFolder;
    const std::string scr = saverFolder.File("Veloran Screensaver.scr");
    ASSERT_TRUE(CopyFileTo(ToWindowsPath(VELORAN_SCR_PATH), scr));
    ASSERT_TRUE(CopyFileTo(ToWindowsPath(VELORAN_PLAYER_PATH), saverFolder.File(PLAYER_NAME)));
    ASSERT_TRUE(CopyFileTo(ToWindowsPath(VELORAN_GAMESWF_PATH), saverFolder.File("libgameswf.dll")));

    CChildProcess saver;
    ASSERT_TRUE(saver.Start("\"" + scr + "\" /s", otherFolder.GetPath()));
    const HWND box = WaitForProcessWindow(saver.GetId(), "#32770", 60000);
    ASSERT_NE(nullptr, box) << "no message from the module";
    EXPECT_EQ("Error!", GetText(box));
    EXPECT_EQ("The screensaver needs the DirectX 9 runtime, which is not installed on this computer "
              "(d3dx9_43.dll is missing). Please install the DirectX End-User Runtime from Microsoft and try again.",
              GetMessageBoxText(box));
    CloseMessageBox(box);
    DWORD exitCode = 1;
    EXPECT_TRUE(saver.WaitForEnd(20000, &exitCode));
    EXPECT_EQ(0u, exitCode);
}

} // namespace
