#pragma once
// Older ways of showing a moving picture on the desktop, kept beside the
// Direct3D wallpaper window and selected by nothing in the player: a DirectDraw
// overlay shown wherever the desktop has a key colour (OverlayRenderer), and GDI
// drawing straight into the desktop's icon list view (BitBltRenderer). Both take
// whole frames from their caller.

#include <windows.h>

class DesktopRenderer {
public:
    DesktopRenderer() : m_ready(false), m_stretch(false) {}

    virtual HRESULT Render(const void *pixels) = 0;
    virtual HRESULT UpdateOverlay(DWORD keyColor) {
        (void)keyColor;
        return 0;
    }
    virtual bool IsReady() const { return m_ready; }
    virtual void SetStretch(bool stretch) { m_stretch = stretch; }
    virtual ~DesktopRenderer() {}

protected:
    bool m_ready;
    bool m_stretch;

private:
    DesktopRenderer(const DesktopRenderer &) = delete;
    DesktopRenderer &operator=(const DesktopRenderer &) = delete;
};
