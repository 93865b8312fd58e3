#pragma once
// What user input means to the full-screen screensaver: most input ends it, "M"
// mutes the music, "P" takes a screenshot, F9 passes while video recording is on,
// and a mouse move ends it only when the settings ask for it.

#include <windows.h>

enum ScreensaverInputAction {
    INPUT_NOT_HANDLED,   // go on with the handling common to both modes
    INPUT_CLOSE,         // post WM_CLOSE, result 0
    INPUT_IGNORE,        // nothing, result 0
    INPUT_MUTE,          // toggle the music's mute, result 1
    INPUT_SCREENSHOT,    // save a screenshot, result 1
    INPUT_KEEP_RUNNING   // F9 while recording video: nothing, result 1
};

class CScreensaverInput {
public:
    CScreensaverInput();

    // `closeOnMouseMove` is asked only for a move to a new position, so a changed
    // setting takes effect at once; `videoRecording` only for F9.
    template <class CloseOnMove, class VideoRecording>
    ScreensaverInputAction Classify(UINT message, WPARAM wParam, LPARAM lParam,
                                    CloseOnMove closeOnMouseMove, VideoRecording videoRecording);

    // Result of the window procedure for an action that was handled.
    static LRESULT ResultOf(ScreensaverInputAction action);

private:
    bool m_hasMousePosition;
    int m_mouseX;
    int m_mouseY;
};

template <class CloseOnMove, class VideoRecording>
ScreensaverInputAction CScreensaverInput::Classify(UINT message, WPARAM wParam, LPARAM lParam,
                                                   CloseOnMove closeOnMouseMove,
                                                   VideoRecording videoRecording) {
    switch (message) {
    case WM_KEYDOWN:
        if (wParam == 'M')
            return INPUT_MUTE;
        if (wParam == 'P')
            return INPUT_SCREENSHOT;
        if (wParam == VK_F9 && videoRecording())
            return INPUT_KEEP_RUNNING;
        return INPUT_CLOSE;
    case WM_ACTIVATEAPP:
        return wParam == 0 ? INPUT_CLOSE : INPUT_IGNORE;
    case WM_MOUSEMOVE: {
        const int x = short(LOWORD(lParam));
        const int y = short(HIWORD(lParam));
        if (!m_hasMousePosition) {
            // The first move only tells where the mouse rests.
            m_hasMousePosition = true;
            m_mouseX = x;
            m_mouseY = y;
            return INPUT_NOT_HANDLED;
        }
        if (x == m_mouseX && y == m_mouseY)
            return INPUT_NOT_HANDLED;
        m_mouseX = x;
        m_mouseY = y;
        return closeOnMouseMove() ? INPUT_CLOSE : INPUT_NOT_HANDLED;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        return INPUT_CLOSE;
    default:
        return INPUT_NOT_HANDLED;
    }
}
