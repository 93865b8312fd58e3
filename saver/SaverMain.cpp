// The entry of the screensaver module: reads the switch Windows started it with
// and runs that mode. Every mode ends the process with exit code 0.

#include "foundation/HttpClient.h"
#include "foundation/StartupObjects.h"
#include "foundation/SystemLibrary.h"
#include "saver/CommandLine.h"
#include "saver/PlayerLauncher.h"
#include "saver/PreviewWnd.h"
#include "saver/SettingsAnalytics.h"
#include "saver/SettingsDlg.h"
#include "saver/WindowMode.h"

#include <windows.h>

#include <memory>

namespace {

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
    TraceStartup("WinMain");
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
