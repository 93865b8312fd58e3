// The yardstick of the screensaver benchmark: the least a Win32 program does to
// show a dialog (a template in memory, DialogBoxIndirect, nothing else).

#include <windows.h>

#include <cstring>

namespace {

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // DLGTEMPLATE, then empty menu, class and title (three WORDs), WORD aligned.
    alignas(4) WORD buffer[64] = {};
    DLGTEMPLATE *dialog = reinterpret_cast<DLGTEMPLATE *>(buffer);
    dialog->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | WS_VISIBLE;
    dialog->cdit = 0;
    dialog->cx = 200;
    dialog->cy = 100;
    return static_cast<int>(DialogBoxIndirectParamA(instance, dialog, nullptr, DialogProc, 0));
}
