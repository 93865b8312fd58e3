#include "saver/WindowMode.h"

#include "platform/wtl/AppModule.h"

#include <commctrl.h>
#include <objbase.h>

void StartWindowMode(HINSTANCE instance) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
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
