#pragma once
// The settings dialog: shows every setting in a control, keeps the changes in its
// settings tree and writes the tree to the product key on OK.

#include "foundation/Node.h"
#include "platform/wtl/Window.h"
#include "saver/DisplayTable.h"
#include "saver/resource.h"

#include <d3d9.h>
#include <wrl/client.h>

#include <string>

class CLanguage;
class ISettingsAnalytics;

extern const char *const SETTINGS_TEXT_BLOCK;   // "Screensaver Settings Dialog"
extern const char *const RUN_KEY;               // HKEY_CURRENT_USER "...\CurrentVersion\Run"
extern const char *const RUN_VALUE;             // "MerrowgateAnimatedWallpaper"

// Trackbar captions; each format goes through the language table first.
std::string FormatGammaCaption(const CLanguage &language, int gammaControl);
std::string FormatMusicCaption(const CLanguage &language, int percent);
std::string FormatSoundsCaption(const CLanguage &language, int percent);
// A stored level outside 0 to 4 shows the nearest level.
std::string FormatQualityCaption(const CLanguage &language, int level);

// Whether "Widescreen emulation" may be changed for the monitor shape `aspect`
// (MonitorAspectRatio) on a desktop of the given size.
bool IsWidescreenEmulationAvailable(int aspect, UINT desktopWidth, UINT desktopHeight);

// The start-with-Windows command for an install folder: the quoted player path
// followed by " /w"; empty without a folder.
std::string ExpectedRunCommand(const std::string &installFolder);
// AppPath of the product key, else the installer's InstallLocation (64-bit view).
std::string GetInstallFolder();

// The maker's page for an interface language, with the query that names the dialog.
std::string GetWebSiteAddress(const std::string &languageTag);

class CSettingsDlg : public CDialogImpl<CSettingsDlg>, public IDeviceModeFilter {
public:
    enum { IDD = IDD_SETTINGS };

    CSettingsDlg();

    BEGIN_MSG_MAP(CSettingsDlg)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        COMMAND_HANDLER(IDOK, BN_CLICKED, OnOK)
        COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnCancel)
        COMMAND_HANDLER(IDC_USE_DESKTOP, BN_CLICKED, OnUseDesktopSettings)
        COMMAND_HANDLER(IDC_ENABLE_SOUND, BN_CLICKED, OnDisableSound)
        COMMAND_HANDLER(IDC_ENABLE_MUSIC, BN_CLICKED, OnEnableMusic)
        COMMAND_HANDLER(IDC_WIDESCREEN, BN_CLICKED, OnWidescreen)
        COMMAND_HANDLER(IDC_SHOW_FPS, BN_CLICKED, OnShowFps)
        COMMAND_HANDLER(IDC_EXIT_ON_MOUSE, BN_CLICKED, OnExitOnMouseMove)
        COMMAND_HANDLER(IDC_VISIT, BN_CLICKED, OnVisitWebSite)
        COMMAND_HANDLER(IDC_BLANK_SCREENS, BN_CLICKED, OnShowBlankScreens)
        COMMAND_HANDLER(IDC_PLAY_MY_MUSIC, BN_CLICKED, OnPlayMyMusic)
        COMMAND_HANDLER(IDC_EDIT_PLAYLIST, BN_CLICKED, OnEditPlaylist)
        COMMAND_HANDLER(IDC_RUN_AT_STARTUP, BN_CLICKED, OnRunAtStartup)
        COMMAND_HANDLER(IDC_MODE_COMBO, CBN_SELENDOK, OnVideoModeChanged)
        COMMAND_HANDLER(IDC_MONITOR_COMBO, CBN_SELENDOK, OnMonitorChanged)
        COMMAND_HANDLER(IDC_ASPECT_COMBO, CBN_SELCHANGE, OnAspectRatioChanged)
        COMMAND_HANDLER(IDC_ASPECT_COMBO, CBN_SELENDOK, OnAspectRatioSelected)
        MESSAGE_HANDLER(WM_HSCROLL, OnHScroll)
        MESSAGE_HANDLER(WM_CLOSE, OnClose)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

    // Every device type may run every format here.
    HRESULT AcceptDeviceMode(const D3DCAPS9 &caps, DWORD behavior, D3DFORMAT format) override;

    // The store: the defaults, the stored values over them, and the whole tree
    // back to the product key (false, after telling the user, when that failed).
    void SetDefaultSettings();
    void LoadSettings();
    bool SaveSettings();

    HRESULT EnumerateDisplays();
    void FillMonitorCombo();
    void FillMonitorControls();

    Node &GetSettings() { return m_settings; }
    const CDisplayTable &GetDisplayTable() const { return m_displays; }
    const D3DCAPS9 &GetCaps() const { return m_caps; }

    // Without an analytics sink the dialog sends nothing.
    void SetAnalytics(ISettingsAnalytics *analytics) { m_analytics = analytics; }

protected:
    // A new Direct3D object for the dialog's questions about adapters and modes.
    virtual Microsoft::WRL::ComPtr<IDirect3D9> CreateDirect3D();
    virtual void OpenWebPage(const std::string &address);
    virtual void EditPlaylist();
    virtual void ReportWriteFailure();

private:
    LRESULT OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL &handled);
    LRESULT OnOK(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnCancel(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnUseDesktopSettings(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnVideoModeChanged(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnMonitorChanged(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnShowBlankScreens(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnExitOnMouseMove(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnWidescreen(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnShowFps(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnAspectRatioChanged(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnAspectRatioSelected(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnDisableSound(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnEnableMusic(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnPlayMyMusic(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnEditPlaylist(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnRunAtStartup(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnVisitWebSite(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnHScroll(UINT message, WPARAM wParam, LPARAM lParam, BOOL &handled);
    LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, BOOL &handled);
    LRESULT OnDestroy(UINT message, WPARAM wParam, LPARAM lParam, BOOL &handled);

    // During the initialisation one Direct3D object answers every question:
    // under Wine each new one costs a quarter of a second or more.
    Microsoft::WRL::ComPtr<IDirect3D9> GetDirect3D();

    void InitControls();
    void FillAspectRatioCombo();
    void ApplyWidescreenRule(int aspect);
    void UpdateSoundControls();
    void UpdateMusicControls();
    void SetCaption(HWND text, const std::string &caption);

    int GetInt(const char *name) { return m_settings.Get(name).GetInt(); }
    void SetInt(const std::string &name, int value) { m_settings.Get(name) = Node::Value(value); }
    // CurMonitor when it names a record of the display table, else -1.
    int GetTableMonitor();

    CDisplayTable m_displays;
    D3DCAPS9 m_caps;
    Node m_settings;

    HWND m_monitorCombo;
    HWND m_blankScreensCheck;
    HWND m_modeCombo;
    HWND m_useDesktopCheck;
    HWND m_gammaSlider;
    HWND m_gammaText;
    HWND m_soundCheck;
    HWND m_soundsSlider;
    HWND m_soundsText;
    HWND m_musicCheck;
    HWND m_musicSlider;
    HWND m_musicText;
    HWND m_showFpsCheck;
    HWND m_exitOnMouseCheck;
    HWND m_runAtStartupCheck;
    HWND m_aspectCombo;
    HWND m_widescreenCheck;
    HWND m_playMyMusicCheck;
    HWND m_editPlaylistButton;
    HWND m_qualityText;
    HWND m_qualitySlider;
    HICON m_icon;
    Microsoft::WRL::ComPtr<IDirect3D9> m_initDirect3D;   // set while OnInitDialog runs

    ISettingsAnalytics *m_analytics;
};
