#include "player/legacy/DesktopRendererManager.h"

#include "foundation/Registry.h"
#include "player/legacy/BitBltRenderer.h"
#include "player/legacy/OverlayRenderer.h"

namespace {

const char kDesktopKey[] = "Control Panel\\Desktop";
const char kWallpaperStyle[] = "WallpaperStyle";
const char kStretched[] = "2";

std::string ReadWallpaperStyle() {
    std::string style;
    ReadRegistryString(HKEY_CURRENT_USER, kDesktopKey, kWallpaperStyle, style, false);
    return style;
}

// Registry writes of the style that fail are skipped silently.
void WriteWallpaperStyle(const std::string &style) {
    WriteRegistryString(HKEY_CURRENT_USER, kDesktopKey, kWallpaperStyle, style, false);
}

bool SetWallpaper(const std::string &path) {
    return SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char *>(path.c_str()), SPIF_SENDCHANGE) != 0;
}

bool SetBackgroundColor(COLORREF color) {
    INT element = COLOR_BACKGROUND;
    return SetSysColors(1, &element, &color) != 0;
}

} // namespace

DesktopRendererManager::DesktopRendererManager()
    : m_ready(false), m_active(nullptr), m_overlay(nullptr), m_bitBlt(nullptr), m_desktopSaved(false),
      m_savedBackgroundColor(0), m_keyColor(0), m_changeBackgroundColor(false) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    m_backgroundPicture.assign(path, length < MAX_PATH ? length : 0);
    m_backgroundPicture.erase(m_backgroundPicture.rfind('\\') + 1);
    m_backgroundPicture += "Background.bmp";
}

DesktopRendererManager::~DesktopRendererManager() { ReleaseRenderers(); }

std::string DesktopRendererManager::GetCurrentWallpaper() {
    char wallpaper[MAX_PATH + 1] = {};
    SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, wallpaper, 0);
    wallpaper[MAX_PATH] = '\0';
    return wallpaper;
}

namespace {

// A new renderer of the kind, initialised; null (and the failing code) when its
// initialisation fails.
template <class Renderer>
Renderer *MakeRenderer(int width, int height, HRESULT &hr) {
    Renderer *renderer = new Renderer;
    hr = renderer->Init(width, height);
    if (SUCCEEDED(hr))
        return renderer;
    delete renderer;
    return nullptr;
}

} // namespace

HRESULT DesktopRendererManager::CreateDesktopRenderer(int kind, int width, int height, bool changeBackgroundColor) {
    m_changeBackgroundColor = changeBackgroundColor;
    if (kind != RENDERER_OVERLAY && kind != RENDERER_BITBLT)
        return E_FAIL;
    HRESULT hr;
    OverlayRenderer *overlay = nullptr;
    BitBltRenderer *bitBlt = nullptr;
    if (kind == RENDERER_OVERLAY)
        overlay = MakeRenderer<OverlayRenderer>(width, height, hr);
    else
        bitBlt = MakeRenderer<BitBltRenderer>(width, height, hr);
    if (!overlay && !bitBlt)
        return hr;
    ReleaseRenderers();
    m_overlay = overlay;
    m_bitBlt = bitBlt;
    m_active = overlay ? static_cast<DesktopRenderer *>(overlay) : bitBlt;
    m_ready = true;
    return hr;
}

HRESULT DesktopRendererManager::Render(const void *pixels) {
    if (!m_ready || !m_active)
        return E_FAIL;
    return m_active->Render(pixels);
}

HRESULT DesktopRendererManager::SetKeyColor(COLORREF color) {
    if (!m_ready || !m_active)
        return E_FAIL;
    m_keyColor = color;
    HRESULT hr = m_active->UpdateOverlay(color);
    if (hr == 0 && m_changeBackgroundColor && !SetBackgroundColor(color))
        return E_FAIL;
    return hr;
}

void DesktopRendererManager::SetStretch(bool stretch) {
    if (m_active)
        m_active->SetStretch(stretch);
}

HRESULT DesktopRendererManager::SaveDesktop() {
    m_desktopSaved = false;
    if (m_changeBackgroundColor)
        m_savedBackgroundColor = GetSysColor(COLOR_BACKGROUND);
    m_savedWallpaperStyle = ReadWallpaperStyle();
    m_savedWallpaper = GetCurrentWallpaper();
    m_desktopSaved = true;
    return 0;
}

HRESULT DesktopRendererManager::SetBackgroundImage() {
    WriteWallpaperStyle(kStretched);
    bool set = SetWallpaper(m_backgroundPicture);
    InvalidateRect(nullptr, nullptr, TRUE);
    return set ? S_OK : E_FAIL;
}

HRESULT DesktopRendererManager::RestoreDesktop() {
    if (!m_desktopSaved)
        return E_FAIL;
    bool stretched = ReadWallpaperStyle() == kStretched;
    if (stretched)
        WriteWallpaperStyle(m_savedWallpaperStyle);
    std::string current = GetCurrentWallpaper();
    if (current == m_backgroundPicture)
        SetWallpaper(m_savedWallpaper);
    else if (stretched)
        SetWallpaper(current);
    if (m_changeBackgroundColor && GetSysColor(COLOR_BACKGROUND) == m_keyColor &&
        !SetBackgroundColor(m_savedBackgroundColor))
        return E_FAIL;
    return 0;
}

bool DesktopRendererManager::IsWallpaperReplaced() const { return GetCurrentWallpaper() != m_backgroundPicture; }

bool DesktopRendererManager::IsBackgroundColorChanged() const { return GetSysColor(COLOR_BACKGROUND) != m_keyColor; }

void DesktopRendererManager::ReleaseRenderers() {
    delete m_overlay;
    delete m_bitBlt;
    m_overlay = nullptr;
    m_bitBlt = nullptr;
    m_active = nullptr;
    m_ready = false;
}
