// The settings dialog of "Veloran Screensaver.scr" and the real player, both
// running: the dialog's OK reaches the player and changes how it treats the
// mouse at once.
//
// The player in screensaver mode ends when it loses the focus, and any program
// that opens a window on the display takes it, so this program runs alone.

#include "foundation/SettingsValues.h"
#include "saver/resource.h"

#include "SaverTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const DWORD WINDOW_WAIT = 60000;   // a cold Wine desktop can take a while to come up

TEST(EndToEnd, TheRunningPlayerTakesTheNewSettingsAtOnce) {
    const std::string playerPath = ToWindowsPath(VELORAN_PLAYER_PATH);
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(playerPath.c_str())) << playerPath;
    CCleanRegistry registry;
    // The dialog opens first: a screensaver that loses the focus ends, so the
    // player comes up after it and the dialog is then driven without clicks.
    CChildProcess saver;
    ASSERT_TRUE(saver.Start("\"" + ToWindowsPath(VELORAN_SCR_PATH) + "\" /c"));
    const HWND dialog = WaitForProcessWindow(saver.GetId(), "#32770", WINDOW_WAIT);
    ASSERT_NE(nullptr, dialog);

    CChildProcess player;
    ASSERT_TRUE(player.Start("\"" + playerPath + "\"", playerPath.substr(0, playerPath.rfind('\\'))));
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
