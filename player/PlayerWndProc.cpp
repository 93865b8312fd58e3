#include "player/PlayerApp.h"

#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/SettingsValues.h"
#include "player/MonitorPower.h"
#include "player/PlayerGraphics.h"

#include <stdexcept>

namespace {

// While the maker's video recording is switched on, F9 starts a recording
// instead of ending the screensaver.
bool IsVideoRecordingEnabled() {
    std::string value;
    return SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, MAKER_KEY, "EnableVideoRecording", value, true)) &&
           value == "1";
}

} // namespace

LRESULT CALLBACK CPlayerApp::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!g_playerApp)
        return DefWindowProcA(window, message, wParam, lParam);
    return g_playerApp->HandleMessage(window, message, wParam, lParam);
}

void CPlayerApp::TakeScreenshot() {
    try {
        Screenshot(m_device.Get(), m_settingsTitle);
    } catch (const std::exception &error) {
        // A screenshot that fails costs the user nothing but the picture.
        LogPrintf(GlobalLog, "%s\n", error.what());
    }
}

LRESULT CPlayerApp::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!m_wallpaper) {
        const ScreensaverInputAction action = m_input.Classify(
            message, wParam, lParam,
            [this] { return m_settings.Get(SETTING_DISABLE_ON_MOUSE_ACTIVATE).GetInt() == 0; },
            IsVideoRecordingEnabled);
        switch (action) {
        case INPUT_CLOSE:
            PostMessageA(window, WM_CLOSE, 0, 0);
            return CScreensaverInput::ResultOf(action);
        case INPUT_MUTE:
            ToggleMusicMute();
            return CScreensaverInput::ResultOf(action);
        case INPUT_SCREENSHOT:
            TakeScreenshot();
            return CScreensaverInput::ResultOf(action);
        case INPUT_IGNORE:
        case INPUT_KEEP_RUNNING:
            return CScreensaverInput::ResultOf(action);
        case INPUT_NOT_HANDLED:
            break;
        }
    }

    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        m_quit = true;
        return 0;
    case WM_POWERBROADCAST:
        if (wParam == PBT_POWERSETTINGCHANGE) {
            switch (ReadMonitorPowerChange(reinterpret_cast<const POWERBROADCAST_SETTING *>(lParam))) {
            case MONITOR_POWER_OFF:
                LogPrintf(GlobalLog, "PBT_POWERSETTINGCHANGE received: Monitor Off\n");
                m_monitorOn = false;
                break;
            case MONITOR_POWER_ON:
                LogPrintf(GlobalLog, "PBT_POWERSETTINGCHANGE received: Monitor On\n");
                m_monitorOn = true;
                break;
            case MONITOR_POWER_UNCHANGED:
                break;
            }
        }
        break;
    default:
        break;
    }
    if (message == m_reloadSettingsMessage)
        LoadSettings();
    return DefWindowProcA(window, message, wParam, lParam);
}
