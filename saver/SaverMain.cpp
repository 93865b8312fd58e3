// The entry of the screensaver module: reads the switch Windows started it with
// and runs that mode. Every mode ends the process with exit code 0.

#include "foundation/HttpClient.h"
#include "platform/wtl/AppModule.h"
#include "saver/CommandLine.h"
#include "saver/PlayerLauncher.h"
#include "saver/PreviewWnd.h"
#include "saver/SettingsAnalytics.h"
#include "saver/SettingsDlg.h"
#include "saver/SystemLibrary.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <memory>

namespace {

// Starts COM for the window modes; the WMI monitor names need its security set-up.
void StartWindowMode(HINSTANCE instance) {
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                           nullptr, EOAC_NONE, nullptr);
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof(controls);
    // The playlist dialog's list view needs its class as much as the trackbars do.
    controls.dwICC = ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES;
    ::InitCommonControlsEx(&controls);
    GetAppModule().Init(instance);
}

void EndWindowMode() {
    GetAppModule().Term();
    ::CoUninitialize();
}

CSettingsDlg &GetSettingsDialog() {
    // Large (its display table holds every mode of ten adapters): never on the stack.
    static std::unique_ptr<CSettingsDlg> dialog(new CSettingsDlg());
    return *dialog;
}

// The system's password dialog, from the system folder only: a planted MPR.DLL
// elsewhere on the search path must not run.
void ChangePassword() {
    const HMODULE library = LoadSystemLibrary("MPR.DLL");
    if (library == nullptr) {
        return;
    }
    typedef DWORD(WINAPI * pwdChangePassword_t)(LPCSTR, HWND, DWORD, LPVOID);
    const pwdChangePassword_t change =
        reinterpret_cast<pwdChangePassword_t>(reinterpret_cast<void *>(::GetProcAddress(library, "PwdChangePasswordA")));
    if (change != nullptr) {
        change("SCRSAVE", nullptr, 0, nullptr);
    }
    ::FreeLibrary(library);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    const commandLine_t command = ParseCommandLine(::GetCommandLineA());
    const HWND parent = reinterpret_cast<HWND>(static_cast<INT_PTR>(command.parentWindow));
    switch (command.mode) {
    case ScreensaverMode::Settings:
        StartWindowMode(instance);
        GetSettingsDialog().SetAnalytics(&GetSettingsAnalytics());
        GetSettingsDialog().DoModal(parent);
        EndWindowMode();
        // The closing hit goes out now; it gets a bounded chance to arrive.
        GetSettingsAnalytics().Release();
        CHttpClient::WaitForPendingRequests(2000);
        break;
    case ScreensaverMode::Preview:
        StartWindowMode(instance);
        RunPreview(parent);
        EndWindowMode();
        break;
    case ScreensaverMode::RunPlayer:
        RunPlayer();
        break;
    case ScreensaverMode::ChangePassword:
        ChangePassword();
        break;
    case ScreensaverMode::Nothing:
        break;
    }
    return 0;
}
