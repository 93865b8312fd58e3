#include "saver/SettingsNotice.h"

const char *const PLAYER_WINDOW_CLASS = "Direct3D Window";
const char *const RELOAD_SETTINGS_MESSAGE = "MerrowgateReloadRegInfoMessage";

namespace {

bool HasClass(HWND window, const char *className) {
    char name[1025] = {};
    if (::GetClassNameA(window, name, 1024) == 0) {
        return false;
    }
    return ::lstrcmpA(name, className) == 0;
}

BOOL CALLBACK VisitDescendant(HWND window, LPARAM context) {
    desktopWindows_t &found = *reinterpret_cast<desktopWindows_t *>(context);
    if (HasClass(window, "SysListView32")) {
        const HWND parent = ::GetParent(window);
        if (parent != nullptr && HasClass(parent, "SHELLDLL_DefView")) {
            found.shellView = parent;
            found.listView = window;
            if (found.player != nullptr) {
                return FALSE;
            }
        }
        return TRUE;
    }
    if (HasClass(window, PLAYER_WINDOW_CLASS)) {
        found.player = window;
        if (found.listView != nullptr) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CALLBACK VisitTopLevel(HWND window, LPARAM context) {
    desktopWindows_t &found = *reinterpret_cast<desktopWindows_t *>(context);
    if (HasClass(window, PLAYER_WINDOW_CLASS)) {
        found.player = window;
        return !(found.shellView != nullptr && found.listView != nullptr);
    }
    ::EnumChildWindows(window, VisitDescendant, context);
    return !(found.shellView != nullptr && found.listView != nullptr && found.player != nullptr);
}

} // namespace

desktopWindows_t FindDesktopWindows() {
    desktopWindows_t found = {};
    found.programManager = ::FindWindowA("Progman", nullptr);
    ::EnumWindows(VisitTopLevel, reinterpret_cast<LPARAM>(&found));
    return found;
}

void NotifySettingsChanged() {
    const desktopWindows_t windows = FindDesktopWindows();
    const UINT message = ::RegisterWindowMessageA(RELOAD_SETTINGS_MESSAGE);
    ::PostMessageA(windows.player != nullptr ? windows.player : HWND_BROADCAST, message, 0, 0);
}
