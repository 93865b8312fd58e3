// Wallpaper mode: the window behind the desktop icons, the icon and menu in the
// notification area, and start with Windows and restart.

#include "player/PlayerApp.h"

#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/SettingsValues.h"
#include "player/PlayerModes.h"
#include "player/StartWithWindows.h"
#include "player/TrayMenu.h"

#include <cctype>
#include <vector>

namespace {

HHOOK g_trayHook = nullptr;
UINT g_taskbarCreatedMessage = 0;

const DWORD kWorkerSearchMs = 5000;
const char kBroadcastWindowClass[] = "Veloran Wallpaper Broadcasts";

bool FileExists(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsSystemDriveNtfs() {
    char fileSystem[MAX_PATH + 1] = {};
    if (!GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof(fileSystem)))
        return false;
    std::string name = fileSystem;
    for (char &c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return name == "NTFS";
}

std::string SystemFolder() {
    char folder[2048] = {};
    GetSystemDirectoryA(folder, sizeof(folder));
    return folder;
}

// Starts a command line the way the user would, without waiting for it.
bool StartProcess(const std::string &commandLine) {
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        LogPrintf(GlobalLog, "failed (%u)\n", unsigned(GetLastError()));
        return false;
    }
    LogPrintf(GlobalLog, "succeeded\n");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

const char *ClassNameOf(HWND window, char (&name)[64]) {
    name[0] = '\0';
    if (window)
        GetClassNameA(window, name, sizeof(name));
    return name;
}

} // namespace

void CPlayerApp::AttachToDesktop() {
    const DesktopAttachment attachment =
        AttachToDesktopWindows(ReadWindowsBuild(), IsWindows8OrGreater(), kWorkerSearchMs);
    m_newShell = attachment.newShell;
    m_desktopParent = attachment.parent;
    char name[64];
    LogPrintf(GlobalLog, "Desktop parent: %s%s\n", m_desktopParent ? ClassNameOf(m_desktopParent, name) : "none",
              m_newShell ? " (new shell)" : "");
}

void CPlayerApp::PlaceWallpaperWindow(HWND window) {
    if (!m_newShell || !window)
        return;
    SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
    HWND iconView = FindWindowExA(m_desktopParent, nullptr, "SHELLDLL_DefView", nullptr);
    SetWindowPos(window, iconView, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    RedrawWindow(nullptr, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
}

void CPlayerApp::StopPlayback() {
    LogPrintf(GlobalLog, "Wallpaper stopped after %u frames\n", m_framesDrawn);
    m_stopped = true;
    // A stop by the user or by a new wallpaper is never undone by the end of a
    // screensaver that paused the wallpaper before.
    m_pausedByScreensaver = 0;
    ShowWindow(m_window, SW_HIDE);
    NotifyProgman();
}

bool CPlayerApp::StartPlayback() {
    if (HasDisplayModeChanged(m_curMonitor))
        return Restart();
    LogPrintf(GlobalLog, "Wallpaper started after %u frames\n", m_framesDrawn);
    m_stopped = false;
    m_pausedByScreensaver = 0;
    // A desktop picture chosen while the animation was stopped is the user's
    // current one now: it must not stop the animation the user just started.
    m_wallpaperWatch.TakeCurrentText();
    ShowWindow(m_window, SW_SHOWNA);
    NotifyProgman();
    return true;
}

bool CPlayerApp::HasDisplayModeChanged(UINT adapter) {
    return m_d3d && m_displays.HasDisplayModeChanged(m_d3d.Get(), adapter);
}

void CPlayerApp::WatchWallpaper() {
    if (!m_wallpaperWatch.Start(HKEY_CURRENT_USER, DESKTOP_KEY, DESKTOP_WALLPAPER))
        LogPrintf(GlobalLog, "Cannot watch the desktop wallpaper setting\n");
}

bool CPlayerApp::HasWallpaperChanged() {
    return m_wallpaperWatch.HasChanged();
}

void CPlayerApp::StopForWallpaperChange() {
    LogPrintf(GlobalLog, "Desktop wallpaper changed: the animation stops\n");
    StopPlayback();
    ShowTrayBalloon(WALLPAPER_STOPPED_TEXT, 3.0f);
}

void CPlayerApp::RestoreDesktop() {
    ShowWindow(m_window, SW_HIDE);
    NotifyProgman();
    m_wallpaperWatch.Stop();
}

void CPlayerApp::AddTrayIcon() {
    HICON icon = HICON(LoadImageA(g_instance, MAKEINTRESOURCEA(100), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    m_trayIconData = MakeTrayIconData(m_window, icon, m_wallpaperTitle);
    // Without a notification area the icon comes when the taskbar announces itself.
    if (!Shell_NotifyIconA(NIM_ADD, &m_trayIconData))
        LogPrintf(GlobalLog, "Tray icon not added (%u)\n", unsigned(GetLastError()));
    if (!InstallTrayHook())
        LogPrintf(GlobalLog, "Tray hook not installed (%u)\n", unsigned(GetLastError()));
    g_taskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
}

void CPlayerApp::CreateBroadcastWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = g_instance;
    windowClass.lpszClassName = kBroadcastWindowClass;
    RegisterClassA(&windowClass);
    m_broadcastWindow = CreateWindowExA(WS_EX_TOOLWINDOW, kBroadcastWindowClass, m_wallpaperTitle.c_str(), WS_POPUP,
                                        0, 0, 0, 0, nullptr, nullptr, g_instance, nullptr);
    if (!m_broadcastWindow)
        LogPrintf(GlobalLog, "Broadcast window not created (%u)\n", unsigned(GetLastError()));
}

void CPlayerApp::DestroyBroadcastWindow() {
    if (m_broadcastWindow) {
        DestroyWindow(m_broadcastWindow);
        m_broadcastWindow = nullptr;
    }
}

bool CPlayerApp::InstallTrayHook() {
    g_trayHook = SetWindowsHookExA(WH_CALLWNDPROC, TrayHookProc, nullptr, GetCurrentThreadId());
    return g_trayHook != nullptr;
}

bool CPlayerApp::RemoveTrayHook() {
    if (!g_trayHook)
        return true;
    const bool removed = UnhookWindowsHookEx(g_trayHook) != FALSE;
    if (removed)
        g_trayHook = nullptr;
    return removed;
}

bool CPlayerApp::UpdateTrayIcon() {
    if (Shell_NotifyIconA(NIM_MODIFY, &m_trayIconData))
        return true;
    return Shell_NotifyIconA(NIM_ADD, &m_trayIconData) != FALSE;
}

void CPlayerApp::ShowTrayBalloon(const std::string &text, float seconds) {
    NOTIFYICONDATAA balloon = MakeTrayBalloon(m_trayIconData, m_wallpaperTitle, TranslateText(text), seconds);
    const bool shown = Shell_NotifyIconA(NIM_MODIFY, &balloon) != FALSE;
    LogPrintf(GlobalLog, "Tray balloon: %s%s\n", balloon.szInfo, shown ? "" : " (no notification area)");
}

void CPlayerApp::RemoveTrayIcon() {
    Shell_NotifyIconA(NIM_DELETE, &m_trayIconData);
    if (m_trayIconData.hIcon) {
        DestroyIcon(m_trayIconData.hIcon);
        m_trayIconData.hIcon = nullptr;
    }
}

void CPlayerApp::OpenSettingsDialog() {
    const std::string commandLine =
        SettingsCommandLine(SettingsModulePath(SystemFolder(), IsSystemDriveNtfs(), FileExists));
    LogPrintf(GlobalLog, "Starting the settings dialog: %s ... ", commandLine.c_str());
    StartProcess(commandLine);
}

void CPlayerApp::RunTrayMenu(HWND window) {
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    for (const TrayMenuItem &item : BuildTrayMenu(m_stopped, m_runAtStartup)) {
        const std::string text = item.key.empty() ? std::string() : TranslateText(item.key);
        AppendMenuA(menu, item.flags, item.id, item.key.empty() ? nullptr : text.c_str());
    }
    POINT cursor;
    if (!GetCursorPos(&cursor)) {
        DestroyMenu(menu);
        return;
    }
    // The menu closes on a click elsewhere only while its owner is in the
    // foreground; a shell that refuses that still gets its menu.
    if (!SetForegroundWindow(window))
        LogPrintf(GlobalLog, "Tray menu opened without the foreground (%u)\n", unsigned(GetLastError()));
    const UINT id = UINT(TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD, cursor.x, cursor.y, 0, window, nullptr));
    PostMessageA(window, WM_NULL, 0, 0);
    if (id != 0)
        RunTrayCommand(id);
    DestroyMenu(menu);
}

void CPlayerApp::RunTrayCommand(UINT id) {
    switch (id) {
    case TRAY_EXIT:
        m_quit = true;
        break;
    case TRAY_START:
        // A restart that could not start leaves the animation stopped, and so
        // must the next launch find it.
        WriteRegistryString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, SETTING_STOPPED, StartPlayback() ? "2: 0" : "2: 1",
                            true);
        break;
    case TRAY_STOP:
        StopPlayback();
        WriteRegistryString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, SETTING_STOPPED, "2: 1", true);
        break;
    case TRAY_RESTART:
        Restart();
        break;
    case TRAY_SETTINGS:
        OpenSettingsDialog();
        break;
    case TRAY_RUN_AT_STARTUP:
        m_runAtStartupChanged = true;
        m_runAtStartup = !m_runAtStartup;
        break;
    default:
        break;
    }
}

LRESULT CALLBACK CPlayerApp::TrayHookProc(int code, WPARAM wParam, LPARAM lParam) {
    CPlayerApp *app = g_playerApp;
    if (code < 0 || !app)
        return CallNextHookEx(g_trayHook, code, wParam, lParam);
    const CWPSTRUCT &sent = *reinterpret_cast<const CWPSTRUCT *>(lParam);
    switch (sent.message) {
    case WM_SETTINGCHANGE:
        if (sent.wParam == SPI_SETDESKWALLPAPER) {
            if (!app->m_stopped && app->HasWallpaperChanged())
                app->StopForWallpaperChange();
            return 0;
        }
        break;
    case WM_DISPLAYCHANGE:
        LogPrintf(GlobalLog, "Display changed: %ux%u\n", unsigned(LOWORD(sent.lParam)), unsigned(HIWORD(sent.lParam)));
        if (app->HasDisplayModeChanged(app->m_curMonitor))
            app->Restart();
        return 0;
    case TRAY_CALLBACK_MESSAGE:
        if (sent.lParam >= WM_MOUSEFIRST && sent.lParam <= WM_MOUSELAST) {
            if (sent.lParam == WM_RBUTTONUP)
                app->RunTrayMenu(sent.hwnd);
            return -1;
        }
        break;
    case WM_COMMAND:
        // The menu's items sent as commands to the player window do what the
        // menu does: scripts and assistive tools reach the menu that way.
        if (sent.hwnd == app->m_window && HIWORD(sent.wParam) == 0 && IsTrayCommand(LOWORD(sent.wParam))) {
            app->RunTrayCommand(LOWORD(sent.wParam));
            return 0;
        }
        break;
    default:
        if (g_taskbarCreatedMessage != 0 && sent.message == g_taskbarCreatedMessage) {
            const bool restored = app->UpdateTrayIcon();
            LogPrintf(GlobalLog, "Taskbar created: tray icon %s\n", restored ? "restored" : "not restored");
        }
        break;
    }
    return CallNextHookEx(g_trayHook, code, wParam, lParam);
}

void CPlayerApp::ReadRunAtStartup() {
    if (ReadRunAtStartupValue(HKEY_CURRENT_USER, RUN_KEY, BuildRunCommand(OwnProgramPath())))
        m_runAtStartup = true;
}

void CPlayerApp::WriteRunAtStartup() {
    if (!m_runAtStartupChanged)
        return;
    if (!WriteRunAtStartupValue(HKEY_CURRENT_USER, RUN_KEY, BuildRunCommand(OwnProgramPath()), m_runAtStartup))
        LogPrintf(GlobalLog, "Cannot write the start-with-Windows value\n");
}

bool CPlayerApp::Restart() {
    // One change of the display can reach more than one window of this thread.
    if (m_restartStarted)
        return true;
    const std::string path = OwnProgramPath();
    const std::string commandLine = BuildRunCommand(path);
    LogPrintf(GlobalLog, "Restarting %s ... ", commandLine.c_str());
    // The new instance must find the mode free: while the mutex exists it takes this
    // instance for a running one, sets the quit event it is about to open as its own
    // and, when this one's teardown lasts more than a second, ends this process.
    if (m_instanceMutex) {
        ReleaseMutex(m_instanceMutex);
        CloseHandle(m_instanceMutex);
        m_instanceMutex = nullptr;
    }
    bool started = StartProcess(commandLine);
    if (!started) {
        // The shell takes the program and its switch apart, not the whole command line as a file name.
        const INT_PTR result = INT_PTR(ShellExecuteA(GetDesktopWindow(), "open", path.c_str(), "/w", nullptr,
                                                     SW_SHOWNORMAL));
        started = result > 32;
        LogPrintf(GlobalLog, "Restarting through the shell %s\n", started ? "succeeded" : "failed");
    }
    if (!started) {
        // Without a new instance, ending this one would leave the desktop without its wallpaper.
        m_instanceMutex = CreateMutexA(nullptr, TRUE, GetPlayerModeNames(m_wallpaper).mutexName.c_str());
        LogPrintf(GlobalLog, "Restart failed: this instance keeps running\n");
        return false;
    }
    // The new instance opens the log file itself.
    GlobalLog.Close();
    m_quit = true;
    m_restartStarted = true;
    return true;
}
