#pragma once
// The wallpaper's icon in the notification area: its data, its balloon, its menu,
// and where the settings dialog it opens lives.

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

const UINT TRAY_ICON_ID = 15;
const UINT TRAY_CALLBACK_MESSAGE = 2024;

enum TrayCommand {
    TRAY_EXIT = 1001,
    TRAY_START = 1002,
    TRAY_STOP = 1003,
    TRAY_SETTINGS = 1004,
    TRAY_RUN_AT_STARTUP = 1006,
    TRAY_RESTART = 1007
};

bool IsTrayCommand(UINT id);

struct TrayMenuItem {
    UINT id;          // 0 for a separator
    std::string key;  // the text's key in the language table; empty for a separator
    UINT flags;       // MF_ flags: MF_SEPARATOR, MF_GRAYED | MF_DISABLED, MF_CHECKED
};

// The menu as it is built at a right click.
std::vector<TrayMenuItem> BuildTrayMenu(bool stopped, bool runAtStartup);

// The icon as added: the player window, its icon and tip, the callback message.
NOTIFYICONDATAA MakeTrayIconData(HWND window, HICON icon, const std::string &tip);

// A copy of the icon data that shows a balloon and changes nothing else.
NOTIFYICONDATAA MakeTrayBalloon(const NOTIFYICONDATAA &icon, const std::string &title, const std::string &text,
                                float seconds);

// The settings dialog's module in the system folder: on NTFS a file named with
// underscores for blanks wins when it exists.
std::string SettingsModulePath(const std::string &systemFolder, bool ntfs, bool (*fileExists)(const std::string &));
// The whole command line that opens the settings dialog.
std::string SettingsCommandLine(const std::string &modulePath);

extern const char SETTINGS_MODULE_NAME[];   // "Veloran Screensaver.scr"
extern const char WALLPAPER_STOPPED_TEXT[]; // "Wallpaper has been stopped."
