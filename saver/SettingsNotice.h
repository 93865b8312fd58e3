#pragma once
// Tells a running player that the settings in the registry changed.

#include <windows.h>

extern const char *const PLAYER_WINDOW_CLASS;      // "Direct3D Window"
extern const char *const RELOAD_SETTINGS_MESSAGE;  // "MerrowgateReloadRegInfoMessage"

struct desktopWindows_t {
    HWND programManager;   // "Progman"
    HWND shellView;        // "SHELLDLL_DefView" holding the desktop list view
    HWND listView;         // "SysListView32" whose parent is the shell view
    HWND player;           // "Direct3D Window", top-level or child
};

desktopWindows_t FindDesktopWindows();

// Posts the reload message to the player's window, or to every top-level window
// when there is none. Never waits for the player.
void NotifySettingsChanged();
