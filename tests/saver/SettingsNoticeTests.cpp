#include "saver/SettingsNotice.h"

#include "SaverTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

UINT reloadMessage = 0;
std::vector<HWND> notified;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == reloadMessage && reloadMessage != 0) {
        notified.push_back(window);
        EXPECT_EQ(0u, wParam);
        EXPECT_EQ(0, lParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

const char *const testClasses[] = { "Direct3D Window", "Progman", "SHELLDLL_DefView", "SysListView32", "WorkerW" };

void RegisterTestClass(const char *name) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = name;
    RegisterClassA(&windowClass);
}

// Windows of the classes the notice looks for, made by the test; every one
// records the reload message it receives.
class SettingsNoticeTest : public ::testing::Test {
protected:
    SettingsNoticeTest() {
        for (const char *name : testClasses) {
            RegisterTestClass(name);
        }
        reloadMessage = RegisterWindowMessageA("MerrowgateReloadRegInfoMessage");
        notified.clear();
    }
    ~SettingsNoticeTest() override {
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            DestroyWindow(*it);
        }
        notified.clear();
        // The classes shadow the system's list view for the rest of the process.
        for (const char *name : testClasses) {
            UnregisterClassA(name, GetModuleHandleA(nullptr));
        }
    }

    HWND Make(const char *className, HWND parent = nullptr) {
        const DWORD style = parent != nullptr ? WS_CHILD : WS_POPUP;
        const HWND window = CreateWindowExA(0, className, "", style, 0, 0, 10, 10, parent, nullptr,
                                            GetModuleHandleA(nullptr), nullptr);
        EXPECT_NE(nullptr, window);
        windows.push_back(window);
        return window;
    }
    // Puts a top-level window first in the enumeration order.
    void ToTop(HWND window) { SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); }
    void ToBottom(HWND window) { SetWindowPos(window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); }

    std::vector<HWND> windows;
};

TEST_F(SettingsNoticeTest, ATopLevelPlayerWindowIsAddressedDirectly) {
    const HWND player = Make("Direct3D Window");
    ToBottom(player);
    EXPECT_EQ(player, FindDesktopWindows().player);
    NotifySettingsChanged();
    PumpMessages(200);
    EXPECT_EQ(std::vector<HWND>{ player }, notified);
}

TEST_F(SettingsNoticeTest, AWallpaperPlayerInsideTheDesktopIsFoundByTheChildRule) {
    const HWND progman = Make("Progman");
    const HWND shellView = Make("SHELLDLL_DefView", progman);
    const HWND listView = Make("SysListView32", shellView);
    const HWND worker = Make("WorkerW");
    const HWND player = Make("Direct3D Window", worker);
    ToTop(worker);
    ToTop(progman);
    const desktopWindows_t found = FindDesktopWindows();
    EXPECT_EQ(progman, found.programManager);
    EXPECT_EQ(shellView, found.shellView);
    EXPECT_EQ(listView, found.listView);
    EXPECT_EQ(player, found.player);
    NotifySettingsChanged();
    PumpMessages(200);
    EXPECT_EQ(std::vector<HWND>{ player }, notified);
}

TEST_F(SettingsNoticeTest, AListViewOutsideAShellViewDoesNotCount) {
    const HWND other = Make("WorkerW");
    Make("SysListView32", other);
    ToTop(other);
    const desktopWindows_t found = FindDesktopWindows();
    EXPECT_NE(other, GetParent(found.listView));
}

TEST_F(SettingsNoticeTest, TheSearchStopsOnceListViewAndPlayerAreKnown) {
    // The desktop with a player inside comes first; a second player further down
    // the order is never visited.
    const HWND later = Make("Direct3D Window");
    const HWND progman = Make("Progman");
    const HWND shellView = Make("SHELLDLL_DefView", progman);
    Make("SysListView32", shellView);
    const HWND inner = Make("Direct3D Window", progman);
    ToBottom(later);
    ToTop(progman);
    EXPECT_EQ(inner, FindDesktopWindows().player);
}

TEST_F(SettingsNoticeTest, WithoutAPlayerTheNoticeIsBroadcast) {
    // A top-level window that registered the message hears the broadcast.
    const HWND listener = Make("WorkerW");
    std::vector<HWND> players = FindProcessWindows(GetCurrentProcessId(), "Direct3D Window");
    ASSERT_TRUE(players.empty());
    if (FindDesktopWindows().player != nullptr) {
        GTEST_SKIP() << "another program's player window is up";
    }
    NotifySettingsChanged();
    PumpMessages(300);
    EXPECT_EQ(std::vector<HWND>{ listener }, notified);
}

} // namespace
