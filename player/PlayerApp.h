#pragma once
// The player's one application object: the window and its Direct3D device, the
// settings, the movie and everything else one run of the player needs.

#include <windows.h>
#include <d3d9.h>

#include <wrl/client.h>

#include <memory>
#include <string>

#include "foundation/Node.h"
#include "foundation/Timer.h"
#include "gameswf/gameswf.h"
#include "player/DisplayTable.h"
#include "player/FrameLimiter.h"
#include "player/ScreensaverInput.h"
#include "player/DesktopAttachment.h"

#include <shellapi.h>

class CMusicPlayer;
class GoogleAnalytics4;

class CPlayerApp {
public:
    explicit CPlayerApp(bool wallpaper);
    ~CPlayerApp();

    void Run();

    void SetDefaultSettings();
    void LoadSettings();
    std::string GetLanguageCode() const;
    std::string TranslateText(const std::string &key);

    void CreateWindowAndDevice();
    void ReleaseDevice();
    void ComputeViewport();
    void ShowStartupLogo();
    void RegisterGameswfCallbacks();
    void StartAnalytics();

    // Music, in its own file.
    void InitSound();
    void StartMusic();
    void UpdateMusic(float seconds);
    void StopMusic();
    void ToggleMusicMute();

    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    bool IsStopped() const { return m_stopped; }
    void RequestQuit() { m_quit = true; }
    UINT GetCurMonitor() const { return m_curMonitor; }
    void SetQuitEvent(HANDLE event) { m_quitEvent = event; }
    // The mode's instance mutex, owned by this thread. A restart closes it so the new
    // instance finds the mode free, and makes it again when no new instance started;
    // the handle left afterwards, if any, is the caller's to release and close.
    void SetInstanceMutex(HANDLE mutex) { m_instanceMutex = mutex; }
    HANDLE GetInstanceMutex() const { return m_instanceMutex; }
    void SetPauseEvent(HANDLE event) { m_pauseEvent = event; }
    bool IsRunAtStartupChecked() const { return m_runAtStartup; }
    void SetRunAtStartupChecked(bool checked) { m_runAtStartup = checked; }
    void MarkRunAtStartupDirty() { m_runAtStartupChanged = true; }

    // Wallpaper mode: desktop attachment, tray icon and menu, start with Windows.
    void AttachToDesktop();
    void PlaceWallpaperWindow(HWND window);
    void StopPlayback();
    // True when the animation plays again, here or in the instance a restart started.
    bool StartPlayback();
    void WatchWallpaper();
    bool HasWallpaperChanged();
    void StopForWallpaperChange();
    void RestoreDesktop();
    void AddTrayIcon();
    void CreateBroadcastWindow();
    void DestroyBroadcastWindow();
    bool InstallTrayHook();
    bool RemoveTrayHook();
    bool UpdateTrayIcon();
    void ShowTrayBalloon(const std::string &text, float seconds);
    void RemoveTrayIcon();
    void OpenSettingsDialog();
    void RunTrayMenu(HWND window);
    void RunTrayCommand(UINT id);
    void ReadRunAtStartup();
    void WriteRunAtStartup();
    bool Restart();
    bool HasDisplayModeChanged(UINT adapter);
    bool IsNewShell() const { return m_newShell; }
    static LRESULT CALLBACK TrayHookProc(int code, WPARAM wParam, LPARAM lParam);

    bool IsWallpaper() const { return m_wallpaper; }
    HWND GetWindow() const { return m_window; }
    IDirect3DDevice9 *GetDevice() const { return m_device.Get(); }
    Node &GetSettings() { return m_settings; }
    const std::string &GetSettingsTitle() const { return m_settingsTitle; }

private:
    CPlayerApp(const CPlayerApp &) = delete;
    CPlayerApp &operator=(const CPlayerApp &) = delete;

    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void TakeScreenshot();
    bool CreateDevice();
    void FailDeviceCreation(HRESULT result);
    HWND CreatePlayerWindow(const RECT &rect, HWND parent);
    void CreateOtherMonitorWindows();
    void LoadMovie();
    void DrawLogo();
    void DrawFrame(float &lastAdvance);
    void PumpMessages();
    void OpenMonitorPowerWatch();
    void CloseMonitorPowerWatch();
    void CheckWallpaperPause(DWORD &lastCheck);

    Microsoft::WRL::ComPtr<IDirect3D9> m_d3d;
    Microsoft::WRL::ComPtr<IDirect3DDevice9> m_device;
    D3DPRESENT_PARAMETERS m_presentParameters;
    HWND m_window;
    HPOWERNOTIFY m_powerNotify;
    HANDLE m_monitorDevice;
    CTimer *m_clock;
    CDisplayTable m_displays;
    UINT m_curAdapter;
    UINT m_curMonitor;
    int m_showBlackScreens;
    UINT m_width;
    UINT m_height;
    const char *m_windowTitle;
    DWORD m_windowStyle;
    RECT m_clientRect;
    gameswf::player *m_gameswfPlayer;
    gameswf::gc_ptr<gameswf::root> m_movie;
    Node m_settings;
    bool m_fullScreen;
    std::string m_settingsTitle;
    std::string m_wallpaperTitle;
    int m_viewportX;
    int m_viewportY;
    int m_viewportWidth;
    int m_viewportHeight;
    float m_logoScale;
    Microsoft::WRL::ComPtr<IDirect3DTexture9> m_logoTexture;
    float m_startTime;
    bool m_monitorOn;
    bool m_wallpaper;
    bool m_stopped;
    bool m_quit;
    bool m_restartStarted;   // a new instance is on its way: this one only ends
    HWND m_desktopParent;
    // A hidden top-level window of the main thread: broadcasts ("TaskbarCreated",
    // WM_DISPLAYCHANGE, WM_SETTINGCHANGE) reach top-level windows only, and the
    // tray hook sees them as they are sent to it.
    HWND m_broadcastWindow;
    CFrameLimiter m_frameLimiter;
    bool m_runAtStartupChanged;
    bool m_runAtStartup;
    CMusicPlayer *m_musicPlayer;
    bool m_soundReady;
    UINT m_reloadSettingsMessage;
    HANDLE m_quitEvent;
    HANDLE m_instanceMutex;
    HANDLE m_pauseEvent;
    int m_pausedByScreensaver;
    bool m_languageSelected;
    CScreensaverInput m_input;
    bool m_newShell;
    CRegistryTextWatch m_wallpaperWatch;
    NOTIFYICONDATAA m_trayIconData;
    unsigned m_framesDrawn;
    // Analytics: empty while switched off or without a client id.
    std::shared_ptr<GoogleAnalytics4> m_analytics;
    std::string m_pageName;
    float m_lastHitTime = 0.0f;
    std::string m_buildHash;
};

// The one application, for the window procedure, which the system calls without a context.
extern CPlayerApp *g_playerApp;
// The program's instance: the window classes, the icon and the windows use it.
extern HINSTANCE g_instance;

tu_file *GameswfFileOpener(const char *fileName);
void GameswfFsCommandCallback(gameswf::character *movie, const char *command, const char *arg);
void GameswfLogCallback(bool error, const char *message);
