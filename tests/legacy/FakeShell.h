#pragma once
// A stand-in for the shell's desktop windows, which Wine does not have: a
// top-level "Progman" window holding "SHELLDLL_DefView" holding an icon list
// view "SysListView32". The list view paints the icon key colour with one red
// square "icon" at (10, 10)-(42, 42), on screen and when printed.

#include <windows.h>

class CFakeShell {
public:
    static constexpr COLORREF ICON_COLOR = RGB(255, 0, 0);
    static constexpr int ICON_LEFT = 10, ICON_TOP = 10, ICON_SIZE = 32;

    CFakeShell(int width, int height);
    ~CFakeShell();

    HWND ListView() const { return m_listView; }
    // Lets pending paint messages through.
    static void Pump();

private:
    CFakeShell(const CFakeShell &) = delete;
    CFakeShell &operator=(const CFakeShell &) = delete;

    HWND m_program;
    HWND m_view;
    HWND m_listView;
};

// The colour of one pixel of a window's client area as it is on screen.
COLORREF ClientPixel(HWND window, int x, int y);
