#pragma once
// A DirectDraw overlay surface that the display hardware shows, stretched over
// the whole screen, wherever the desktop shows the key colour. Frames are 32-bit
// pixels (blue in the low byte, then green, then red), rows top to bottom,
// width pixels per row.

#include "player/legacy/DesktopRenderer.h"

#include <ddraw.h>
#include <wrl/client.h>

class OverlayRenderer : public DesktopRenderer {
public:
    OverlayRenderer();
    ~OverlayRenderer() override;

    // 0 on success; E_FAIL or the failing call's code, with a log line.
    HRESULT Init(int width, int height);
    // Releases the DirectDraw object and its surfaces.
    void Release();

    HRESULT Render(const void *pixels) override;
    HRESULT UpdateOverlay(DWORD keyColor) override;

    bool HasOverlay() const { return m_overlaySupported; }
    bool HasOverlayStretch() const { return m_overlayStretch; }
    bool HasDestinationColorKey() const { return m_destinationColorKey; }
    DWORD GetOverlayFourCC() const { return m_overlayFormat.dwFourCC; }

private:
    HRESULT CreateOverlay();

    int m_width;
    int m_height;
    bool m_overlaySupported;
    bool m_overlayStretch;
    bool m_destinationColorKey;
    DDPIXELFORMAT m_overlayFormat;
    HMODULE m_ddraw;
    Microsoft::WRL::ComPtr<IDirectDraw7> m_directDraw;
    Microsoft::WRL::ComPtr<IDirectDrawSurface7> m_primary;
    Microsoft::WRL::ComPtr<IDirectDrawSurface7> m_overlay;
    Microsoft::WRL::ComPtr<IDirectDrawSurface7> m_backBuffer;
    DWORD m_keyColor;
};
