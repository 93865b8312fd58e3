#include "player/PlayerApp.h"

#include "foundation/Language.h"
#include "foundation/Log.h"
#include "foundation/SettingsValues.h"

CPlayerApp *g_playerApp = nullptr;
HINSTANCE g_instance = nullptr;

CPlayerApp::CPlayerApp(bool wallpaper)
    : m_presentParameters(), m_window(nullptr),
      m_powerNotify(nullptr), m_monitorDevice(INVALID_HANDLE_VALUE), m_clock(nullptr),
      m_curAdapter(0), m_curMonitor(0), m_showBlackScreens(0), m_width(400), m_height(300),
      m_windowTitle("D3D9 Application"), m_windowStyle(0), m_clientRect(),
      m_gameswfPlayer(nullptr), m_fullScreen(!wallpaper), m_settingsTitle(SETTINGS_TITLE),
      m_wallpaperTitle("Veloran Animated Wallpaper"), m_viewportX(0), m_viewportY(0),
      m_viewportWidth(0), m_viewportHeight(0), m_logoScale(1.0f),
      m_startTime(0.0f), m_monitorOn(true), m_wallpaper(wallpaper), m_stopped(false),
      m_quit(false), m_restartStarted(false), m_desktopParent(nullptr), m_broadcastWindow(nullptr),
      m_runAtStartupChanged(false), m_runAtStartup(false), m_musicPlayer(nullptr), m_soundReady(false),
      m_reloadSettingsMessage(RegisterWindowMessageA("MerrowgateReloadRegInfoMessage")),
      m_quitEvent(nullptr), m_instanceMutex(nullptr), m_pauseEvent(nullptr), m_pausedByScreensaver(0),
      m_languageSelected(false), m_newShell(false), m_trayIconData(), m_framesDrawn(0) {
    g_playerApp = this;
}

CPlayerApp::~CPlayerApp() {
    m_movie = nullptr;
    if (g_playerApp == this)
        g_playerApp = nullptr;
}

void CPlayerApp::SetDefaultSettings() {
    AssignSettingDefaults(m_settings, SETTINGS_FOR_PLAYER);
}

void CPlayerApp::LoadSettings() {
    m_settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, std::string(MAKER_KEY) + "\\" + m_settingsTitle);
}

std::string CPlayerApp::GetLanguageCode() const {
    return GetUiLanguage();
}

std::string CPlayerApp::TranslateText(const std::string &key) {
    // The language is chosen once per run: the first text fixes it.
    if (!m_languageSelected) {
        GetLanguage().SelectLanguage(GetLanguageCode());
        GetLanguage().SelectTextBlock("Screensaver");
        m_languageSelected = true;
    }
    return GetLanguage().Translate(key);
}
