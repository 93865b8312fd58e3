// The tray icon's data, its balloon, its menu and the settings dialog's path.

#include "player/TrayMenu.h"

#include <gtest/gtest.h>

#include <set>

namespace {

const TrayMenuItem *FindItem(const std::vector<TrayMenuItem> &menu, UINT id) {
    for (const TrayMenuItem &item : menu)
        if (item.id == id)
            return &item;
    return nullptr;
}

bool IsDisabled(const TrayMenuItem &item) {
    return (item.flags & MF_GRAYED) && (item.flags & MF_DISABLED);
}

TEST(TrayMenu, ItemsInOrderWithSeparatorsBetweenGroups) {
    const std::vector<TrayMenuItem> menu = BuildTrayMenu(false, false);
    const std::vector<UINT> ids = {TRAY_START, TRAY_STOP, 0, TRAY_RESTART, 0, TRAY_SETTINGS, 0,
                                   TRAY_RUN_AT_STARTUP, 0, TRAY_EXIT};
    const std::vector<std::string> keys = {"Start", "Stop", "", "Restart", "", "Settings...", "",
                                           "Run at Windows startup", "", "Exit"};
    ASSERT_EQ(ids.size(), menu.size());
    for (size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(ids[i], menu[i].id) << i;
        EXPECT_EQ(keys[i], menu[i].key) << i;
        EXPECT_EQ(ids[i] == 0, (menu[i].flags & MF_SEPARATOR) != 0) << i;
    }
}

struct MenuState {
    bool stopped;
    bool runAtStartup;
};

class TrayMenuStates : public testing::TestWithParam<MenuState> {};

TEST_P(TrayMenuStates, StartStopAndCheckFollowTheState) {
    const MenuState state = GetParam();
    const std::vector<TrayMenuItem> menu = BuildTrayMenu(state.stopped, state.runAtStartup);
    EXPECT_EQ(!state.stopped, IsDisabled(*FindItem(menu, TRAY_START)));
    EXPECT_EQ(state.stopped, IsDisabled(*FindItem(menu, TRAY_STOP)));
    EXPECT_EQ(state.runAtStartup, (FindItem(menu, TRAY_RUN_AT_STARTUP)->flags & MF_CHECKED) != 0);
    for (UINT always : {TRAY_RESTART, TRAY_SETTINGS, TRAY_EXIT, TRAY_RUN_AT_STARTUP}) {
        EXPECT_FALSE(IsDisabled(*FindItem(menu, always))) << always;
        if (always != TRAY_RUN_AT_STARTUP) {
            EXPECT_EQ(0u, FindItem(menu, always)->flags & MF_CHECKED) << always;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(States, TrayMenuStates,
                         testing::Values(MenuState{false, false}, MenuState{true, false}, MenuState{false, true},
                                         MenuState{true, true}));

TEST(TrayMenu, CommandsAreExactlyTheMenuIds) {
    std::set<UINT> menuIds;
    for (const TrayMenuItem &item : BuildTrayMenu(false, false))
        if (item.id != 0)
            menuIds.insert(item.id);
    for (UINT id = 990; id < 1020; ++id)
        EXPECT_EQ(menuIds.count(id) == 1, IsTrayCommand(id)) << id;
    EXPECT_FALSE(IsTrayCommand(0));
    EXPECT_FALSE(IsTrayCommand(1005));
}

TEST(TrayIconData, AsAdded) {
    HWND window = reinterpret_cast<HWND>(0x1234);
    HICON icon = reinterpret_cast<HICON>(0x5678);
    const NOTIFYICONDATAA data = MakeTrayIconData(window, icon, "Veloran Animated Wallpaper");
    EXPECT_EQ(sizeof(NOTIFYICONDATAA), data.cbSize);
    EXPECT_EQ(window, data.hWnd);
    EXPECT_EQ(15u, data.uID);
    EXPECT_EQ(UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP), data.uFlags);
    EXPECT_EQ(2024u, data.uCallbackMessage);
    EXPECT_EQ(icon, data.hIcon);
    EXPECT_STREQ("Veloran Animated Wallpaper", data.szTip);
    EXPECT_EQ(3u, data.uTimeout);
    EXPECT_EQ(0u, data.dwInfoFlags);
    EXPECT_STREQ("", data.szInfo);
    EXPECT_STREQ("", data.szInfoTitle);
#ifndef _WIN64
    EXPECT_EQ(508u, data.cbSize);
#endif
}

TEST(TrayIconData, LongTipIsCutTo127Characters) {
    const NOTIFYICONDATAA data = MakeTrayIconData(nullptr, nullptr, std::string(300, 'x'));
    EXPECT_EQ(std::string(127, 'x'), std::string(data.szTip));
}

TEST(TrayBalloon, InfoFlagsTitleTextAndTimeoutOnACopy) {
    const NOTIFYICONDATAA icon = MakeTrayIconData(reinterpret_cast<HWND>(0x10), nullptr, "tip");
    const NOTIFYICONDATAA balloon = MakeTrayBalloon(icon, "Veloran Animated Wallpaper", "Wallpaper has been stopped.", 3.0f);
    EXPECT_EQ(UINT(NIF_INFO), balloon.uFlags);
    EXPECT_EQ(DWORD(NIIF_INFO), balloon.dwInfoFlags);
    EXPECT_EQ(3000u, balloon.uTimeout);
    EXPECT_STREQ("Veloran Animated Wallpaper", balloon.szInfoTitle);
    EXPECT_STREQ("Wallpaper has been stopped.", balloon.szInfo);
    EXPECT_EQ(icon.hWnd, balloon.hWnd);
    EXPECT_EQ(icon.uID, balloon.uID);
    // The icon's own data is left as it was.
    EXPECT_EQ(UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP), icon.uFlags);
    EXPECT_STREQ("", icon.szInfo);
}

struct BalloonTimeCase {
    float seconds;
    UINT milliseconds;
};

class TrayBalloonTimes : public testing::TestWithParam<BalloonTimeCase> {};

TEST_P(TrayBalloonTimes, SecondsBecomeWholeMilliseconds) {
    const NOTIFYICONDATAA icon = MakeTrayIconData(nullptr, nullptr, "tip");
    EXPECT_EQ(GetParam().milliseconds, MakeTrayBalloon(icon, "t", "x", GetParam().seconds).uTimeout);
}

INSTANTIATE_TEST_SUITE_P(Times, TrayBalloonTimes,
                         testing::Values(BalloonTimeCase{3.0f, 3000}, BalloonTimeCase{0.0015f, 1},
                                         BalloonTimeCase{10.5f, 10500}, BalloonTimeCase{0.0f, 0},
                                         BalloonTimeCase{-2.0f, 0}));

TEST(TrayBalloon, LongTitleAndTextAreCut) {
    const NOTIFYICONDATAA icon = MakeTrayIconData(nullptr, nullptr, "tip");
    const NOTIFYICONDATAA balloon = MakeTrayBalloon(icon, std::string(100, 't'), std::string(400, 'i'), 1.0f);
    EXPECT_EQ(std::string(63, 't'), std::string(balloon.szInfoTitle));
    EXPECT_EQ(std::string(255, 'i'), std::string(balloon.szInfo));
}

struct ModuleCase {
    const char *name;
    bool ntfs;
    bool underscoredExists;
    const char *expected;
};

bool g_underscoredExists = false;
std::string g_askedFor;

bool FakeFileExists(const std::string &path) {
    g_askedFor = path;
    return g_underscoredExists && path == "C:\\windows\\system32\\Veloran_Screensaver.scr";
}

class SettingsModule : public testing::TestWithParam<ModuleCase> {};

TEST_P(SettingsModule, PathInTheSystemFolder) {
    g_underscoredExists = GetParam().underscoredExists;
    g_askedFor.clear();
    EXPECT_EQ(GetParam().expected, SettingsModulePath("C:\\windows\\system32", GetParam().ntfs, FakeFileExists));
    // Only NTFS looks for the other name.
    EXPECT_EQ(GetParam().ntfs, !g_askedFor.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsModule,
    testing::Values(ModuleCase{"NtfsWithUnderscoredFile", true, true, "C:\\windows\\system32\\Veloran_Screensaver.scr"},
                    ModuleCase{"NtfsWithout", true, false, "C:\\windows\\system32\\Veloran Screensaver.scr"},
                    ModuleCase{"FatWithUnderscoredFile", false, true, "C:\\windows\\system32\\Veloran Screensaver.scr"}),
    [](const testing::TestParamInfo<ModuleCase> &info) { return std::string(info.param.name); });

TEST(SettingsModule, CommandLineQuotesThePathAndAsksForTheDialog) {
    EXPECT_EQ("\"C:\\windows\\system32\\Veloran Screensaver.scr\" /c",
              SettingsCommandLine("C:\\windows\\system32\\Veloran Screensaver.scr"));
}

} // namespace
