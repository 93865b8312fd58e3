#pragma once
// Owns one legacy desktop renderer and changes the desktop so that its picture
// can be seen: the background colour becomes the overlay's key colour, or the
// wallpaper becomes "Background.bmp" from the player's folder; RestoreDesktop
// puts back what SaveDesktop saw.
//
//   CreateDesktopRenderer -> SaveDesktop -> SetKeyColor or SetBackgroundImage
//   -> Render once per frame -> RestoreDesktop -> ReleaseRenderers

#include "player/legacy/DesktopRenderer.h"

#include <string>

class BitBltRenderer;
class OverlayRenderer;

class DesktopRendererManager {
public:
    enum RendererKind { RENDERER_OVERLAY = 0, RENDERER_BITBLT = 1 };

    DesktopRendererManager();
    ~DesktopRendererManager();

    HRESULT CreateDesktopRenderer(int kind, int width, int height, bool changeBackgroundColor);
    HRESULT Render(const void *pixels);
    HRESULT SetKeyColor(COLORREF color);
    void SetStretch(bool stretch);

    HRESULT SaveDesktop();
    HRESULT SetBackgroundImage();
    HRESULT RestoreDesktop();
    bool IsWallpaperReplaced() const;
    bool IsBackgroundColorChanged() const;

    // Frees the renderers; the manager is not ready afterwards.
    void ReleaseRenderers();

    bool IsReady() const { return m_ready; }
    DesktopRenderer *GetActiveRenderer() const { return m_active; }
    const std::string &GetBackgroundPicturePath() const { return m_backgroundPicture; }

    // The desktop's current wallpaper file.
    static std::string GetCurrentWallpaper();

private:
    DesktopRendererManager(const DesktopRendererManager &) = delete;
    DesktopRendererManager &operator=(const DesktopRendererManager &) = delete;

    bool m_ready;
    DesktopRenderer *m_active;
    OverlayRenderer *m_overlay;
    BitBltRenderer *m_bitBlt;
    bool m_desktopSaved;
    COLORREF m_savedBackgroundColor;
    std::string m_savedWallpaper;
    std::string m_backgroundPicture;
    std::string m_savedWallpaperStyle;
    COLORREF m_keyColor;
    bool m_changeBackgroundColor;
};
