#include "saver/SettingsDlg.h"

#include "foundation/ComReference.h"
#include "foundation/Language.h"
#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/SettingsValues.h"
#include "platform/wtl/AppModule.h"
#include "saver/PlayerLauncher.h"
#include "saver/PlaylistDlg.h"
#include "saver/RegistryError.h"
#include "saver/SettingsAnalytics.h"
#include "saver/SettingsNotice.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstring>

using Microsoft::WRL::ComPtr;

const char *const SETTINGS_TEXT_BLOCK = "Screensaver Settings Dialog";
const char *const RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char *const RUN_VALUE = "MerrowgateAnimatedWallpaper";

namespace {

const char *const VERSION_TEXT = "1.2";
const float WIDESCREEN_LIMIT = 1.59f;

const char *const qualityNames[GRAPHICS_QUALITY_LEVELS] = { "Minimal", "Low", "Middle", "High", "Maximal" };

struct aspectItem_t {
    const char *text;
    int aspect;
};

const aspectItem_t aspectItems[] = {
    { "5:4 (most LCDs 17-19\")", MONITOR_ASPECT_5_4 },
    { "4:3 (CRT, most LCDs 15, 20-21\")", MONITOR_ASPECT_4_3 },
    { "16:9 (widescreen LCDs)", MONITOR_ASPECT_16_9 },
    { "16:10 (most widescreen LCDs)", MONITOR_ASPECT_16_10 },
    { "Autodetect", MONITOR_ASPECT_DETECT },
};

// The maker's pages by interface language; the first is the default.
struct webPage_t {
    const char *languageTag;
    const char *address;
};

const webPage_t webPages[] = {
    { "", "https://www.merrowgate.com/screensavers/" },
    { "de", "https://www.merrowgate.com/de/bildschirmschoner/" },
    { "fr", "https://www.merrowgate.com/fr/economiseurs-ecran/" },
    { "ru", "https://www.merrowgate.com/ru/zastavki/" },
};

const char *const WEB_PAGE_QUERY = "?source=veloran&url=settings_more";

bool IsChecked(HWND control) {
    return ::SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SetCheck(HWND control, bool checked) {
    ::SendMessageA(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Enable(HWND control, bool enabled) {
    ::EnableWindow(control, enabled ? TRUE : FALSE);
}

void SetSlider(HWND slider, int maximum, int position) {
    ::SendMessageA(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, maximum));
    ::SendMessageA(slider, TBM_SETPOS, TRUE, position);
}

// The item data of the combo's selection, or -1 without one.
LRESULT GetSelectedData(HWND combo) {
    const LRESULT selected = ::SendMessageA(combo, CB_GETCURSEL, 0, 0);
    if (selected == CB_ERR) {
        return -1;
    }
    return ::SendMessageA(combo, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0);
}

int AddComboItem(HWND combo, const std::string &text, LPARAM data) {
    const LRESULT index = ::SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (index >= 0) {
        ::SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
    }
    return static_cast<int>(index);
}

std::string ReadMachineString(const char *subKey, const char *name) {
    std::string value;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, subKey, name, value, true))) {
        return std::string();
    }
    return value;
}

} // namespace

std::string FormatGammaCaption(const CLanguage &language, int gammaControl) {
    const float gamma = static_cast<float>(gammaControl) / 100.0f + 0.5f;
    return FormatString(language.Translate("Gamma control: %.2f"), static_cast<double>(gamma));
}

std::string FormatMusicCaption(const CLanguage &language, int percent) {
    return FormatString(language.Translate("Music volume: %.01i%%"), percent);
}

std::string FormatSoundsCaption(const CLanguage &language, int percent) {
    return FormatString(language.Translate("Sounds volume: %.01i%%"), percent);
}

std::string FormatQualityCaption(const CLanguage &language, int level) {
    const int index = ClampSetting(level, 0, GRAPHICS_QUALITY_LEVELS - 1);
    const std::string name = language.Translate(qualityNames[index]);
    return FormatString(language.Translate("Graphics quality: %s"), name.c_str());
}

bool IsWidescreenEmulationAvailable(int aspect, UINT desktopWidth, UINT desktopHeight) {
    switch (aspect) {
    case MONITOR_ASPECT_5_4:
    case MONITOR_ASPECT_4_3:
        return true;
    case MONITOR_ASPECT_DETECT:
        if (desktopHeight == 0) {
            return false;
        }
        return static_cast<float>(desktopWidth) / static_cast<float>(desktopHeight) < WIDESCREEN_LIMIT;
    default:
        return false;
    }
}

std::string ExpectedRunCommand(const std::string &installFolder) {
    if (installFolder.empty()) {
        return std::string();
    }
    return "\"" + installFolder + "\\" + PLAYER_FILE_NAME + "\" /w";
}

std::string GetInstallFolder() {
    const std::string appPath = ReadMachineString(PRODUCT_KEY, SETTING_APP_PATH);
    if (!appPath.empty()) {
        return appPath;
    }
    return ReadMachineString(UNINSTALL_ENTRY_KEY, "InstallLocation");
}

std::string GetWebSiteAddress(const std::string &languageTag) {
    const char *address = webPages[0].address;
    for (const webPage_t &page : webPages) {
        if (languageTag == page.languageTag) {
            address = page.address;
        }
    }
    return std::string(address) + WEB_PAGE_QUERY;
}

CSettingsDlg::CSettingsDlg()
    : m_monitorCombo(nullptr), m_blankScreensCheck(nullptr), m_modeCombo(nullptr), m_useDesktopCheck(nullptr),
      m_gammaSlider(nullptr), m_gammaText(nullptr), m_soundCheck(nullptr), m_soundsSlider(nullptr),
      m_soundsText(nullptr), m_musicCheck(nullptr), m_musicSlider(nullptr), m_musicText(nullptr),
      m_showFpsCheck(nullptr), m_exitOnMouseCheck(nullptr), m_runAtStartupCheck(nullptr), m_aspectCombo(nullptr),
      m_widescreenCheck(nullptr), m_playMyMusicCheck(nullptr), m_editPlaylistButton(nullptr),
      m_qualityText(nullptr), m_qualitySlider(nullptr), m_icon(nullptr), m_analytics(nullptr) {
    std::memset(&m_caps, 0, sizeof(m_caps));
}

HRESULT CSettingsDlg::AcceptDeviceMode(const D3DCAPS9 &, DWORD, D3DFORMAT) {
    return S_OK;
}

ComPtr<IDirect3D9> CSettingsDlg::CreateDirect3D() {
    return AdoptReference(::Direct3DCreate9(D3D_SDK_VERSION));
}

ComPtr<IDirect3D9> CSettingsDlg::GetDirect3D() {
    return m_initDirect3D != nullptr ? m_initDirect3D : CreateDirect3D();
}

void CSettingsDlg::SetDefaultSettings() {
    AssignSettingDefaults(m_settings, SETTINGS_FOR_DIALOG);
}

void CSettingsDlg::LoadSettings() {
    ComPtr<IDirect3D9> d3d = GetDirect3D();
    if (d3d != nullptr) {
        d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_caps);
    }
    SetDefaultSettings();
    m_settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
}

bool CSettingsDlg::SaveSettings() {
    // The player writes Stopped from its tray menu while this dialog may be open;
    // take its latest value so saving the dialog's copy cannot undo it.
    Node stored;
    if (stored.LoadFromRegistry(HKEY_LOCAL_MACHINE, PRODUCT_KEY)) {
        const Node::Value &stopped = stored.Get(SETTING_STOPPED);
        if (stopped.GetType() != Node::Value::TYPE_UNSET) {
            m_settings.Get(SETTING_STOPPED) = stopped;
        }
    }
    if (!m_settings.SaveToRegistry(HKEY_LOCAL_MACHINE, PRODUCT_KEY)) {
        ReportWriteFailure();
        return false;
    }
    return true;
}

void CSettingsDlg::ReportWriteFailure() {
    ShowRegistryWriteError(m_hWnd);
}

int CSettingsDlg::GetTableMonitor() {
    const int monitor = GetInt(SETTING_CUR_MONITOR);
    return m_displays.IsAdapterIndex(monitor) ? monitor : -1;
}

HRESULT CSettingsDlg::EnumerateDisplays() {
    m_displays.Clear();
    ComPtr<IDirect3D9> d3d = GetDirect3D();
    if (d3d == nullptr) {
        return E_FAIL;
    }
    d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_caps);

    D3DDISPLAYMODE storedMode = {};
    storedMode.Width = static_cast<UINT>(GetInt(SETTING_MODE_WIDTH));
    storedMode.Height = static_cast<UINT>(GetInt(SETTING_MODE_HEIGHT));
    storedMode.Format = static_cast<D3DFORMAT>(GetInt(SETTING_MODE_FORMAT));
    if (FAILED(m_displays.Build(d3d.Get(), *this, GetInt(SETTING_CUR_MONITOR), storedMode))) {
        return E_FAIL;
    }
    d3d.Reset();

    if (static_cast<UINT>(GetInt(SETTING_CUR_MONITOR)) >= m_displays.GetMonitorCount()) {
        SetInt(SETTING_CUR_MONITOR, 0);
    }
    if (m_analytics != nullptr) {
        m_analytics->OnSettingsOpened(m_displays);
    }
    return S_OK;
}

void CSettingsDlg::FillMonitorCombo() {
    ::SendMessageA(m_monitorCombo, CB_RESETCONTENT, 0, 0);
    SetCheck(m_blankScreensCheck, GetInt(SETTING_SHOW_BLACK_SCREENS) != 0);
    const bool several = m_displays.GetMonitorCount() > 1;
    Enable(m_blankScreensCheck, several);
    Enable(m_monitorCombo, several);

    const int curMonitor = GetInt(SETTING_CUR_MONITOR);
    for (UINT i = 0; i < m_displays.GetMonitorCount(); i++) {
        const DisplayAdapterRecord &adapter = m_displays.GetAdapter(static_cast<int>(i));
        if (adapter.deviceCount == 0 || adapter.devices[0].modeCount == 0) {
            continue;
        }
        const int item = AddComboItem(m_monitorCombo, m_displays.GetMonitor(static_cast<int>(i)).name,
                                      static_cast<LPARAM>(i));
        if (static_cast<int>(i) == curMonitor && item >= 0) {
            ::SendMessageA(m_monitorCombo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
        }
    }
}

void CSettingsDlg::FillMonitorControls() {
    ::SendMessageA(m_modeCombo, CB_RESETCONTENT, 0, 0);
    const int monitor = GetInt(SETTING_CUR_MONITOR);
    const bool useDesktop = ReadMonitorSetting(m_settings, SETTING_USE_DESKTOP_RES, monitor) != 0;

    D3DDISPLAYMODE mode = {};
    if (useDesktop) {
        // The adapter's own record: after an adapter skipped for having no usable
        // mode the monitor's index is no longer its Direct3D adapter number.
        if (m_displays.IsAdapterIndex(monitor)) {
            mode = m_displays.GetAdapter(monitor).desktopMode;
        }
    } else {
        mode.Width = static_cast<UINT>(ReadMonitorSetting(m_settings, SETTING_MODE_WIDTH, monitor));
        mode.Height = static_cast<UINT>(ReadMonitorSetting(m_settings, SETTING_MODE_HEIGHT, monitor));
        mode.Format = static_cast<D3DFORMAT>(ReadMonitorSetting(m_settings, SETTING_MODE_FORMAT, monitor));
    }
    const UINT selected = m_displays.FindModeIndex(monitor, mode);

    SetCheck(m_useDesktopCheck, useDesktop);
    Enable(m_modeCombo, !useDesktop);

    if (!m_displays.IsAdapterIndex(monitor)) {
        return;
    }
    const DisplayAdapterRecord &adapter = m_displays.GetAdapter(monitor);
    if (adapter.deviceCount == 0) {
        return;
    }
    const DisplayDeviceRecord &device = adapter.devices[0];
    for (UINT i = 0; i < device.modeCount; i++) {
        const std::string text = FormatString("%ld x %ld", static_cast<long>(device.modes[i].width),
                                              static_cast<long>(device.modes[i].height));
        const int item = AddComboItem(m_modeCombo, text, static_cast<LPARAM>(i));
        if (i == selected && item >= 0) {
            ::SendMessageA(m_modeCombo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
        }
    }
}

void CSettingsDlg::SetCaption(HWND text, const std::string &caption) {
    ::SendMessageA(text, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(caption.c_str()));
}

void CSettingsDlg::FillAspectRatioCombo() {
    const CLanguage &language = GetLanguage();
    const int aspect = GetInt(SETTING_MONITOR_ASPECT_RATIO);
    int selected = 0;
    for (const aspectItem_t &item : aspectItems) {
        const int index = AddComboItem(m_aspectCombo, language.Translate(item.text), item.aspect);
        if (item.aspect == aspect && index >= 0) {
            selected = index;
        }
    }
    ::SendMessageA(m_aspectCombo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void CSettingsDlg::ApplyWidescreenRule(int aspect) {
    const int monitor = GetTableMonitor();
    D3DDISPLAYMODE desktop = {};
    if (monitor >= 0) {
        desktop = m_displays.GetAdapter(monitor).desktopMode;
    }
    Enable(m_widescreenCheck, IsWidescreenEmulationAvailable(aspect, desktop.Width, desktop.Height));
}

void CSettingsDlg::UpdateSoundControls() {
    const bool enabled = GetInt(SETTING_DISABLE_SOUND) == 0;
    Enable(m_soundsSlider, enabled);
    Enable(m_soundsText, enabled);
}

void CSettingsDlg::UpdateMusicControls() {
    const bool enabled = GetInt(SETTING_DISABLE_MUSIC) == 0;
    Enable(m_musicSlider, enabled);
    Enable(m_musicText, enabled);
    Enable(m_playMyMusicCheck, enabled);
    Enable(m_editPlaylistButton, enabled && GetInt(SETTING_USE_PLAYLIST) != 0);
}

void CSettingsDlg::InitControls() {
    const CLanguage &language = GetLanguage();

    SetCheck(m_showFpsCheck, GetInt(SETTING_SHOW_FPS) != 0);
    SetCheck(m_exitOnMouseCheck, GetInt(SETTING_DISABLE_ON_MOUSE_ACTIVATE) == 0);

    const bool gamma = (m_caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA) != 0;
    Enable(m_gammaSlider, gamma);
    Enable(m_gammaText, gamma);
    SetSlider(m_gammaSlider, 100, GetInt(SETTING_GAMMA_CONTROL));
    SetCaption(m_gammaText, FormatGammaCaption(language, GetInt(SETTING_GAMMA_CONTROL)));

    SetCheck(m_widescreenCheck, GetInt(SETTING_WIDESCREEN_MODE) != 0);
    ApplyWidescreenRule(GetInt(SETTING_MONITOR_ASPECT_RATIO));
    FillAspectRatioCombo();

    SetCheck(m_soundCheck, GetInt(SETTING_DISABLE_SOUND) == 0);
    SetSlider(m_soundsSlider, 100, GetInt(SETTING_SOUNDS_VOLUME_PERCENTAGE));
    SetCaption(m_soundsText, FormatSoundsCaption(language, GetInt(SETTING_SOUNDS_VOLUME_PERCENTAGE)));
    if (GetInt(SETTING_DISABLE_SOUND) != 0) {
        UpdateSoundControls();
    }

    const std::string folder = GetInstallFolder();
    std::string registered;
    if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE, registered, true))) {
        registered.clear();
    }
    SetCheck(m_runAtStartupCheck, !folder.empty() && registered == ExpectedRunCommand(folder));

    SetCheck(m_musicCheck, GetInt(SETTING_DISABLE_MUSIC) == 0);
    SetCheck(m_playMyMusicCheck, GetInt(SETTING_USE_PLAYLIST) != 0);
    SetSlider(m_musicSlider, 100, GetInt(SETTING_MUSIC_VOLUME_PERCENTAGE));
    SetCaption(m_musicText, FormatMusicCaption(language, GetInt(SETTING_MUSIC_VOLUME_PERCENTAGE)));
    if (GetInt(SETTING_USE_PLAYLIST) == 0) {
        Enable(m_editPlaylistButton, false);
    }
    if (GetInt(SETTING_DISABLE_MUSIC) != 0) {
        UpdateMusicControls();
    }

    const int quality = GetInt(SETTING_GRAPHICS_QUALITY);
    SetSlider(m_qualitySlider, GRAPHICS_QUALITY_LEVELS - 1, ClampSetting(quality, 0, GRAPHICS_QUALITY_LEVELS - 1));
    SetCaption(m_qualityText, FormatQualityCaption(language, quality));
}

LRESULT CSettingsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL &) {
    CLanguage &language = GetLanguage();
    language.SelectLanguage(GetUiLanguage());
    language.SelectTextBlock(SETTINGS_TEXT_BLOCK);
    language.TranslateWindow(m_hWnd);

    m_monitorCombo = GetDlgItem(IDC_MONITOR_COMBO);
    m_blankScreensCheck = GetDlgItem(IDC_BLANK_SCREENS);
    m_modeCombo = GetDlgItem(IDC_MODE_COMBO);
    m_useDesktopCheck = GetDlgItem(IDC_USE_DESKTOP);
    m_gammaSlider = GetDlgItem(IDC_GAMMA_SLIDER);
    m_gammaText = GetDlgItem(IDC_GAMMA_TEXT);
    m_soundCheck = GetDlgItem(IDC_ENABLE_SOUND);
    m_soundsSlider = GetDlgItem(IDC_SOUNDS_SLIDER);
    m_soundsText = GetDlgItem(IDC_SOUNDS_TEXT);
    m_musicCheck = GetDlgItem(IDC_ENABLE_MUSIC);
    m_musicSlider = GetDlgItem(IDC_MUSIC_SLIDER);
    m_musicText = GetDlgItem(IDC_MUSIC_TEXT);
    m_showFpsCheck = GetDlgItem(IDC_SHOW_FPS);
    m_exitOnMouseCheck = GetDlgItem(IDC_EXIT_ON_MOUSE);
    m_runAtStartupCheck = GetDlgItem(IDC_RUN_AT_STARTUP);
    m_aspectCombo = GetDlgItem(IDC_ASPECT_COMBO);
    m_widescreenCheck = GetDlgItem(IDC_WIDESCREEN);
    m_playMyMusicCheck = GetDlgItem(IDC_PLAY_MY_MUSIC);
    m_editPlaylistButton = GetDlgItem(IDC_EDIT_PLAYLIST);
    m_qualityText = GetDlgItem(IDC_QUALITY_TEXT);
    m_qualitySlider = GetDlgItem(IDC_QUALITY_SLIDER);

    m_initDirect3D = CreateDirect3D();
    LoadSettings();
    EnumerateDisplays();
    InitControls();
    FillMonitorCombo();
    FillMonitorControls();
    m_initDirect3D.Reset();

    const std::string caption = FormatString(language.Translate("%s %s Configuration"), SETTINGS_TITLE, VERSION_TEXT);
    ::SendMessageA(m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(caption.c_str()));
    ShowWindow(SW_SHOWNORMAL);

    m_icon = ::LoadIconA(GetAppModule().GetResourceInstance(), MAKEINTRESOURCEA(IDI_MAIN));
    ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    return TRUE;
}

LRESULT CSettingsDlg::OnOK(WORD, WORD, HWND, BOOL &) {
    SaveSettings();
    NotifySettingsChanged();
    EndDialog(0);
    return 0;
}

LRESULT CSettingsDlg::OnCancel(WORD, WORD, HWND, BOOL &) {
    EndDialog(0);
    return 0;
}

LRESULT CSettingsDlg::OnUseDesktopSettings(WORD, WORD, HWND, BOOL &) {
    const bool useDesktop = IsChecked(m_useDesktopCheck);
    const int monitor = GetInt(SETTING_CUR_MONITOR);
    SetInt(MonitorSettingName(SETTING_USE_DESKTOP_RES, monitor), useDesktop ? 1 : 0);
    SetCheck(m_useDesktopCheck, useDesktop);
    Enable(m_modeCombo, !useDesktop);

    if (!m_displays.IsAdapterIndex(monitor)) {
        return 0;
    }
    const DisplayAdapterRecord &adapter = m_displays.GetAdapter(monitor);
    UINT index = 0;
    if (useDesktop) {
        index = m_displays.FindModeIndex(monitor, adapter.desktopMode);
    } else if (adapter.deviceCount > 0) {
        index = adapter.devices[0].currentMode;
    }
    ::SendMessageA(m_modeCombo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    return 0;
}

LRESULT CSettingsDlg::OnVideoModeChanged(WORD, WORD, HWND, BOOL &) {
    const LRESULT data = GetSelectedData(m_modeCombo);
    const int monitor = GetInt(SETTING_CUR_MONITOR);
    if (data < 0 || !m_displays.IsAdapterIndex(monitor)) {
        return 0;
    }
    DisplayAdapterRecord &adapter = m_displays.GetAdapter(monitor);
    if (adapter.deviceCount == 0 || static_cast<UINT>(data) >= adapter.devices[0].modeCount) {
        return 0;
    }
    DisplayDeviceRecord &device = adapter.devices[0];
    device.currentMode = static_cast<UINT>(data);
    const DisplayModeRecord &mode = device.modes[device.currentMode];
    SetInt(MonitorSettingName(SETTING_MODE_WIDTH, monitor), static_cast<int>(mode.width));
    SetInt(MonitorSettingName(SETTING_MODE_HEIGHT, monitor), static_cast<int>(mode.height));
    SetInt(MonitorSettingName(SETTING_MODE_FORMAT, monitor), static_cast<int>(mode.format));
    return 0;
}

LRESULT CSettingsDlg::OnMonitorChanged(WORD, WORD, HWND, BOOL &) {
    const LRESULT data = GetSelectedData(m_monitorCombo);
    if (data < 0) {
        return 0;
    }
    SetInt(SETTING_ENABLE_MULTI_MONITOR_MODE, 0);
    SetInt(SETTING_CUR_MONITOR, static_cast<int>(data));
    FillMonitorControls();
    Enable(m_blankScreensCheck, true);
    return 0;
}

LRESULT CSettingsDlg::OnShowBlankScreens(WORD, WORD, HWND, BOOL &) {
    SetInt(SETTING_SHOW_BLACK_SCREENS, IsChecked(m_blankScreensCheck) ? 1 : 0);
    return 0;
}

LRESULT CSettingsDlg::OnExitOnMouseMove(WORD, WORD, HWND, BOOL &) {
    SetInt(SETTING_DISABLE_ON_MOUSE_ACTIVATE, IsChecked(m_exitOnMouseCheck) ? 0 : 1);
    return 0;
}

LRESULT CSettingsDlg::OnWidescreen(WORD, WORD, HWND, BOOL &) {
    SetInt(SETTING_WIDESCREEN_MODE, IsChecked(m_widescreenCheck) ? 1 : 0);
    return 0;
}

LRESULT CSettingsDlg::OnShowFps(WORD, WORD, HWND, BOOL &) {
    SetInt(SETTING_SHOW_FPS, IsChecked(m_showFpsCheck) ? 1 : 0);
    return 0;
}

LRESULT CSettingsDlg::OnAspectRatioChanged(WORD, WORD, HWND, BOOL &) {
    const LRESULT data = GetSelectedData(m_aspectCombo);
    if (data >= 0) {
        ApplyWidescreenRule(static_cast<int>(data));
    }
    return 0;
}

LRESULT CSettingsDlg::OnAspectRatioSelected(WORD, WORD, HWND, BOOL &) {
    const LRESULT data = GetSelectedData(m_aspectCombo);
    if (data >= 0) {
        SetInt(SETTING_MONITOR_ASPECT_RATIO, static_cast<int>(data));
    }
    return 0;
}

LRESULT CSettingsDlg::OnDisableSound(WORD, WORD, HWND, BOOL &) {
    SetInt(SETTING_DISABLE_SOUND, IsChecked(m_soundCheck) ? 0 : 1);
    UpdateSoundControls();
    return 0;
}

LRESULT CSettingsDlg::OnEnableMusic(WORD, WORD, HWND, BOOL &) {
    SetInt(SETTING_DISABLE_MUSIC, IsChecked(m_musicCheck) ? 0 : 1);
    UpdateMusicControls();
    return 0;
}

LRESULT CSettingsDlg::OnPlayMyMusic(WORD, WORD, HWND, BOOL &) {
    const int usePlaylist = IsChecked(m_playMyMusicCheck) ? 1 : 0;
    SetInt(SETTING_USE_PLAYLIST, usePlaylist);
    Enable(m_editPlaylistButton, usePlaylist == 1);
    return 0;
}

void CSettingsDlg::EditPlaylist() {
    CPlaylistDlg playlist(SETTINGS_TITLE);
    playlist.DoModal(::GetActiveWindow());
}

LRESULT CSettingsDlg::OnEditPlaylist(WORD, WORD, HWND, BOOL &) {
    EditPlaylist();
    return 0;
}

LRESULT CSettingsDlg::OnRunAtStartup(WORD, WORD, HWND, BOOL &) {
    const std::string command = ExpectedRunCommand(GetInstallFolder());
    const std::string value = IsChecked(m_runAtStartupCheck) ? command : std::string();
    if (FAILED(WriteRegistryString(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE, value, true))) {
        ReportWriteFailure();
    }
    return 0;
}

void CSettingsDlg::OpenWebPage(const std::string &address) {
    ::ShellExecuteA(nullptr, nullptr, address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

LRESULT CSettingsDlg::OnVisitWebSite(WORD, WORD, HWND, BOOL &) {
    if (m_analytics != nullptr) {
        m_analytics->OnVisitWebSite();
    }
    OpenWebPage(GetWebSiteAddress(GetLanguage().GetLanguageTag()));
    return 0;
}

LRESULT CSettingsDlg::OnHScroll(UINT, WPARAM, LPARAM lParam, BOOL &) {
    const HWND slider = reinterpret_cast<HWND>(lParam);
    // The dialog's own scroll bars send no window; the absent optional trackbars
    // have none either, and must not match them.
    if (slider == nullptr) {
        return 0;
    }
    const CLanguage &language = GetLanguage();
    const int position = static_cast<int>(::SendMessageA(slider, TBM_GETPOS, 0, 0));
    if (slider == m_soundsSlider) {
        SetInt(SETTING_SOUNDS_VOLUME_PERCENTAGE, position);
        SetCaption(m_soundsText, FormatSoundsCaption(language, position));
    } else if (slider == m_musicSlider) {
        SetInt(SETTING_MUSIC_VOLUME_PERCENTAGE, position);
        SetCaption(m_musicText, FormatMusicCaption(language, position));
    } else if (slider == m_gammaSlider) {
        SetInt(SETTING_GAMMA_CONTROL, position);
        SetCaption(m_gammaText, FormatGammaCaption(language, position));
    } else if (slider == m_qualitySlider) {
        SetInt(SETTING_GRAPHICS_QUALITY, position);
        SetCaption(m_qualityText, FormatQualityCaption(language, position));
    }
    return 0;
}

LRESULT CSettingsDlg::OnClose(UINT, WPARAM, LPARAM, BOOL &) {
    EndDialog(0);
    return 0;
}

LRESULT CSettingsDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL &) {
    if (m_icon != nullptr) {
        ::DestroyIcon(m_icon);
        m_icon = nullptr;
    }
    ::PostQuitMessage(0);
    return 0;
}
