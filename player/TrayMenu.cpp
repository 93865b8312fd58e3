#include "player/TrayMenu.h"

#include <algorithm>
#include <cstring>

const char SETTINGS_MODULE_NAME[] = "Veloran Screensaver.scr";
const char WALLPAPER_STOPPED_TEXT[] = "Wallpaper has been stopped.";

namespace {

// Copies at most `capacity - 1` characters and always terminates.
void CopyText(char *target, size_t capacity, const std::string &text) {
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

const UINT kDisabled = MF_GRAYED | MF_DISABLED;

} // namespace

bool IsTrayCommand(UINT id) {
    switch (id) {
    case TRAY_EXIT:
    case TRAY_START:
    case TRAY_STOP:
    case TRAY_SETTINGS:
    case TRAY_RUN_AT_STARTUP:
    case TRAY_RESTART:
        return true;
    default:
        return false;
    }
}

std::vector<TrayMenuItem> BuildTrayMenu(bool stopped, bool runAtStartup) {
    const TrayMenuItem separator = {0, std::string(), MF_SEPARATOR};
    return {
        {TRAY_START, "Start", UINT(MF_STRING | (stopped ? 0 : kDisabled))},
        {TRAY_STOP, "Stop", UINT(MF_STRING | (stopped ? kDisabled : 0))},
        separator,
        {TRAY_RESTART, "Restart", MF_STRING},
        separator,
        {TRAY_SETTINGS, "Settings...", MF_STRING},
        separator,
        {TRAY_RUN_AT_STARTUP, "Run at Windows startup", UINT(MF_STRING | (runAtStartup ? MF_CHECKED : 0))},
        separator,
        {TRAY_EXIT, "Exit", MF_STRING},
    };
}

NOTIFYICONDATAA MakeTrayIconData(HWND window, HICON icon, const std::string &tip) {
    NOTIFYICONDATAA data;
    std::memset(&data, 0, sizeof(data));
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = TRAY_ICON_ID;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = TRAY_CALLBACK_MESSAGE;
    data.hIcon = icon;
    CopyText(data.szTip, sizeof(data.szTip), tip);
    data.uTimeout = 3;
    return data;
}

NOTIFYICONDATAA MakeTrayBalloon(const NOTIFYICONDATAA &icon, const std::string &title, const std::string &text,
                                float seconds) {
    NOTIFYICONDATAA balloon = icon;
    balloon.uFlags = NIF_INFO;
    balloon.dwInfoFlags = NIIF_INFO;
    balloon.uTimeout = seconds > 0.0f ? UINT(seconds * 1000.0f) : 0;
    CopyText(balloon.szInfoTitle, sizeof(balloon.szInfoTitle), title);
    CopyText(balloon.szInfo, sizeof(balloon.szInfo), text);
    return balloon;
}

std::string SettingsModulePath(const std::string &systemFolder, bool ntfs, bool (*fileExists)(const std::string &)) {
    std::string name = SETTINGS_MODULE_NAME;
    if (ntfs) {
        std::string underscored = name;
        std::replace(underscored.begin(), underscored.end(), ' ', '_');
        const std::string candidate = systemFolder + "\\" + underscored;
        if (fileExists && fileExists(candidate))
            return candidate;
    }
    return systemFolder + "\\" + name;
}

std::string SettingsCommandLine(const std::string &modulePath) {
    return "\"" + modulePath + "\" /c";
}
