#pragma once
// The shell's desktop windows behind which the wallpaper draws, and the watch on
// the desktop wallpaper setting that stops it when the user picks another picture.

#include <windows.h>

#include <string>

// From this build on the shell keeps its icon view and the wallpaper's worker
// window inside "Progman", and a layered child of "Progman" is used instead.
const unsigned long NEW_SHELL_FIRST_BUILD = 26100;

bool IsNewShellBuild(unsigned long build);

// The Windows build as ntdll reports it; 0 when it cannot be asked.
unsigned long ReadWindowsBuild();
bool IsWindows8OrGreater();

// The shell's top window: class "Progman", text "Program Manager".
HWND FindProgman();
// Asks the shell to redraw the desktop behind its icons (message 0x052C, 13, 1).
void NotifyProgman();

const UINT PROGMAN_SPAWN_WORKER = 0x052C;

// The top-level "WorkerW" that follows the one holding "SHELLDLL_DefView", looked
// for until the time runs out. `foundIconView` tells whether any "WorkerW" with the
// icon view was seen; without one there is no place behind the icons.
HWND FindWorkerWindow(DWORD timeoutMs, bool &foundIconView);

struct DesktopAttachment {
    HWND parent;       // the window the wallpaper is a child of; null when none
    bool newShell;
    HWND hiddenWorker; // the worker window hidden on shells before Windows 8
};

// Finds the desktop parent for a shell of that build, asking the shell to make
// its worker window first.
DesktopAttachment AttachToDesktopWindows(unsigned long build, bool windows8OrGreater, DWORD timeoutMs);

// Loads "dwmapi.dll" from the system folder and switches composition to `enable`
// when it differs; true when it switched.
bool SetDwmComposition(bool enable);

// Watches one REG_SZ value of a key for changes of its text.
class CRegistryTextWatch {
public:
    CRegistryTextWatch();
    ~CRegistryTextWatch();

    // Reads the value and arms the notification; false when the key cannot be
    // watched (the value then never counts as changed).
    bool Start(HKEY root, const std::string &subKey, const std::string &valueName);
    // True once for each change of the text; any other change of the key is
    // consumed without counting.
    bool HasChanged();
    // The value's text as it is now becomes the one changes are measured
    // against; a change notice already pending is consumed.
    void TakeCurrentText();
    void Stop();
    const std::string &Text() const { return m_text; }

private:
    CRegistryTextWatch(const CRegistryTextWatch &) = delete;
    CRegistryTextWatch &operator=(const CRegistryTextWatch &) = delete;

    std::string ReadText() const;
    bool Arm();

    HKEY m_root;
    std::string m_subKey;
    std::string m_valueName;
    std::string m_text;
    HANDLE m_event;
    HKEY m_key;
};

extern const char DESKTOP_KEY[];        // "Control Panel\Desktop"
extern const char DESKTOP_WALLPAPER[];  // "WallPaper"
