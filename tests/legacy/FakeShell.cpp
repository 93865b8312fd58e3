#include "FakeShell.h"

#include "FakeDesktopShell.h"
#include "player/legacy/BitBltRenderer.h"

namespace {

void PaintListView(HWND window, HDC dc) {
    RECT client;
    GetClientRect(window, &client);
    HBRUSH key = CreateSolidBrush(BitBltRenderer::ICON_KEY);
    FillRect(dc, &client, key);
    DeleteObject(key);
    RECT icon = {CFakeShell::ICON_LEFT, CFakeShell::ICON_TOP, CFakeShell::ICON_LEFT + CFakeShell::ICON_SIZE,
                 CFakeShell::ICON_TOP + CFakeShell::ICON_SIZE};
    HBRUSH red = CreateSolidBrush(CFakeShell::ICON_COLOR);
    FillRect(dc, &icon, red);
    DeleteObject(red);
}

LRESULT CALLBACK ListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        PaintListView(window, dc);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_PRINTCLIENT:
        PaintListView(window, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_ERASEBKGND:
        return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

CFakeShell::CFakeShell(int width, int height) {
    RegisterClassOnce("Progman", DefWindowProcA);
    RegisterClassOnce("SHELLDLL_DefView", DefWindowProcA);
    RegisterClassOnce("SysListView32", ListViewProc);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    m_program = CreateWindowExA(WS_EX_TOOLWINDOW, "Progman", "Program Manager", WS_POPUP | WS_VISIBLE, 0, 0, width,
                                height, nullptr, nullptr, instance, nullptr);
    m_view = CreateWindowExA(0, "SHELLDLL_DefView", "", WS_CHILD | WS_VISIBLE, 0, 0, width, height, m_program,
                             nullptr, instance, nullptr);
    m_listView = CreateWindowExA(0, "SysListView32", "FolderView", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                 m_view, nullptr, instance, nullptr);
    UpdateWindow(m_program);
    Pump();
}

CFakeShell::~CFakeShell() {
    if (m_program)
        DestroyWindow(m_program);
    Pump();
}

void CFakeShell::Pump() {
    MSG message;
    for (int round = 0; round < 5; ++round) {
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Sleep(20);
    }
}

COLORREF ClientPixel(HWND window, int x, int y) {
    HDC dc = GetDC(window);
    COLORREF color = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return color;
}
