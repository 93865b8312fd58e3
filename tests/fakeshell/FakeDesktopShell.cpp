#include "FakeDesktopShell.h"

#include <cstdio>

namespace {

const UINT kSpawnWorker = 0x052C;
const char kShellProperty[] = "VeloranFakeShell";

void PaintSolid(HWND window, COLORREF color) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &paint.rcPaint, brush);
    DeleteObject(brush);
    EndPaint(window, &paint);
}

// A window that paints itself in one colour.
template <COLORREF color> LRESULT CALLBACK SolidColorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PaintSolid(window, color);
        return 0;
    }
    if (message == WM_ERASEBKGND)
        return 1;
    return DefWindowProcA(window, message, wParam, lParam);
}

const WNDPROC DesktopColorProc = SolidColorProc<CFakeDesktopShell::DESKTOP_COLOR>;
const WNDPROC IconViewProc = SolidColorProc<CFakeDesktopShell::ICON_VIEW_COLOR>;

} // namespace

void RegisterClassOnce(const char *name, WNDPROC proc) {
    WNDCLASSA c = {};
    c.lpfnWndProc = proc;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = name;
    c.hCursor = LoadCursor(nullptr, IDC_ARROW);
    RegisterClassA(&c);
}

CFakeDesktopShell::CFakeDesktopShell(FakeShellLayout layout, int width, int height)
    : m_layout(layout), m_width(width), m_height(height), m_progman(nullptr), m_iconView(nullptr),
      m_listView(nullptr), m_iconWorker(nullptr), m_worker(nullptr) {
    RegisterClassOnce("Progman", ProgmanProc);
    RegisterClassOnce("WorkerW", DesktopColorProc);
    RegisterClassOnce("SHELLDLL_DefView", IconViewProc);
    RegisterClassOnce("SysListView32", IconViewProc);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    m_progman = CreateWindowExA(WS_EX_TOOLWINDOW, "Progman", "Program Manager", WS_POPUP | WS_VISIBLE, 0, 0,
                                width, height, nullptr, nullptr, instance, nullptr);
    SetPropA(m_progman, kShellProperty, this);
    m_iconView = CreateWindowExA(0, "SHELLDLL_DefView", "", WS_CHILD | WS_VISIBLE, 0, 0, ICON_STRIP_WIDTH, height,
                                 m_progman, nullptr, instance, nullptr);
    m_listView = CreateWindowExA(0, "SysListView32", "FolderView", WS_CHILD | WS_VISIBLE, 0, 0, ICON_STRIP_WIDTH,
                                 height, m_iconView, nullptr, instance, nullptr);
    UpdateWindow(m_progman);
}

CFakeDesktopShell::~CFakeDesktopShell() {
    if (m_iconWorker)
        DestroyWindow(m_iconWorker);
    if (m_worker && m_layout == FAKE_SHELL_CLASSIC)
        DestroyWindow(m_worker);
    if (m_progman) {
        RemovePropA(m_progman, kShellProperty);
        DestroyWindow(m_progman);
    }
    PumpFakeShell(20);
}

LRESULT CALLBACK CFakeDesktopShell::ProgmanProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kSpawnWorker && wParam == 13) {
        if (CFakeDesktopShell *shell = static_cast<CFakeDesktopShell *>(GetPropA(window, kShellProperty)))
            shell->SpawnWorker(lParam);
        return 0;
    }
    return DesktopColorProc(window, message, wParam, lParam);
}

void CFakeDesktopShell::SpawnWorker(LPARAM lParam) {
    m_spawnRequests.push_back(lParam);
    if (!m_recordPath.empty()) {
        if (FILE *file = std::fopen(m_recordPath.c_str(), "a")) {
            std::fprintf(file, "0x052C 13 %ld\n", long(lParam));
            std::fclose(file);
        }
    }
    if (m_worker)
        return;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (m_layout == FAKE_SHELL_NEW) {
        m_worker = CreateWindowExA(0, "WorkerW", "", WS_CHILD | WS_VISIBLE, 0, 0, m_width, m_height, m_progman,
                                   nullptr, instance, nullptr);
        SetWindowPos(m_worker, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
        return;
    }
    // The empty worker first, then the one with the icons in front of it: a
    // search through the top-level windows meets the icons' worker first.
    m_worker = CreateWindowExA(WS_EX_TOOLWINDOW, "WorkerW", "", WS_POPUP | WS_VISIBLE, 0, 0, m_width, m_height,
                               nullptr, nullptr, instance, nullptr);
    m_iconWorker = CreateWindowExA(WS_EX_TOOLWINDOW, "WorkerW", "", WS_POPUP | WS_VISIBLE, 0, 0, ICON_STRIP_WIDTH,
                                   m_height, nullptr, nullptr, instance, nullptr);
    SetParent(m_iconView, m_iconWorker);
    SetWindowPos(m_worker, m_iconWorker, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    UpdateWindow(m_worker);
    UpdateWindow(m_iconWorker);
}

void PumpFakeShell(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    MSG message;
    do {
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Sleep(5);
    } while (GetTickCount() - start < milliseconds);
}
