#pragma once
// A stand-in for the Windows shell's desktop windows, which Wine does not have:
// "Progman" ("Program Manager") holding the icon view "SHELLDLL_DefView" with its
// list view "SysListView32". Message 0x052C (wParam 13) makes the worker window
// behind the icons the way the shell does:
//   classic shell (before build 26100): two top-level "WorkerW" windows in front of
//     "Progman", the first holding the icon view, the second, behind it, empty;
//   new shell (build 26100 on): a "WorkerW" child of "Progman" behind the icon view.
// The icon view covers a strip at the left edge; everything else shows the
// desktop colour, so a window behind the icons is seen in the rest of the screen.

#include <windows.h>

#include <string>
#include <vector>

enum FakeShellLayout {
    FAKE_SHELL_CLASSIC,
    FAKE_SHELL_NEW
};

class CFakeDesktopShell {
public:
    static constexpr COLORREF DESKTOP_COLOR = RGB(20, 80, 160);
    static constexpr COLORREF ICON_VIEW_COLOR = RGB(128, 128, 128);
    static constexpr int ICON_STRIP_WIDTH = 80;

    CFakeDesktopShell(FakeShellLayout layout, int width, int height);
    ~CFakeDesktopShell();

    HWND Progman() const { return m_progman; }
    HWND IconView() const { return m_iconView; }
    HWND IconWorker() const { return m_iconWorker; }   // classic: the WorkerW holding the icon view
    HWND Worker() const { return m_worker; }           // the WorkerW behind the icons
    // lParam of each 0x052C message, in order.
    const std::vector<LPARAM> &SpawnRequests() const { return m_spawnRequests; }

    // Optional: each 0x052C message also appends a line to this file.
    void RecordTo(const std::string &path) { m_recordPath = path; }

private:
    CFakeDesktopShell(const CFakeDesktopShell &) = delete;
    CFakeDesktopShell &operator=(const CFakeDesktopShell &) = delete;

    static LRESULT CALLBACK ProgmanProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void SpawnWorker(LPARAM lParam);

    FakeShellLayout m_layout;
    int m_width;
    int m_height;
    HWND m_progman;
    HWND m_iconView;
    HWND m_listView;
    HWND m_iconWorker;
    HWND m_worker;
    std::vector<LPARAM> m_spawnRequests;
    std::string m_recordPath;
};

// Registers a window class of this program; a second registration fails
// harmlessly. The program's own class takes precedence over a system class of
// the same name (such as the list view's, once common controls are loaded).
void RegisterClassOnce(const char *name, WNDPROC proc);

// Lets pending messages of this thread through for a while.
void PumpFakeShell(DWORD milliseconds);
