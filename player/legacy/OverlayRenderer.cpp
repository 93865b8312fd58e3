#include "player/legacy/OverlayRenderer.h"

#include "foundation/Log.h"
#include "foundation/SystemLibrary.h"
#include "player/legacy/DirectDrawHelpers.h"
#include "player/legacy/PixelPacking.h"

#include <cstring>

namespace {

typedef HRESULT(WINAPI *DirectDrawCreateExFunction)(GUID *, void **, REFIID, IUnknown *);

const char *TrueFalse(bool flag) { return flag ? "true" : "false"; }

} // namespace

OverlayRenderer::OverlayRenderer()
    : m_width(0), m_height(0), m_overlaySupported(false), m_overlayStretch(false),
      m_destinationColorKey(false), m_ddraw(nullptr), m_keyColor(0) {
    std::memset(&m_overlayFormat, 0, sizeof m_overlayFormat);
}

OverlayRenderer::~OverlayRenderer() { Release(); }

void OverlayRenderer::Release() {
    m_backBuffer.Reset();
    m_overlay.Reset();
    m_primary.Reset();
    m_directDraw.Reset();
    if (m_ddraw) {
        FreeLibrary(m_ddraw);
        m_ddraw = nullptr;
    }
    m_ready = false;
}

HRESULT OverlayRenderer::Init(int width, int height) {
    LogPrintf(GlobalLog, "Initializing overlay desktop renderer.\n");
    Release();
    m_width = width;
    m_height = height;

    m_ddraw = LoadSystemLibrary("DDRAW.DLL");
    if (!m_ddraw) {
        LogPrintf(GlobalLog, "Error at COverlay::InitDirectDraw failed to load DDRAW.DLL\n");
        return E_FAIL;
    }
    auto create = reinterpret_cast<DirectDrawCreateExFunction>(GetProcAddress(m_ddraw, "DirectDrawCreateEx"));
    if (!create) {
        LogPrintf(GlobalLog, "Error failed to load function DirectDrawCreateEx from dll.\n");
        return E_FAIL;
    }
    HRESULT hr = create(nullptr, reinterpret_cast<void **>(m_directDraw.GetAddressOf()), IID_IDirectDraw7, nullptr);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "Error failed to creat IID_IDirectDraw7.\n");
        return hr;
    }
    hr = m_directDraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "Error failed to set cooperative level to DDSCL_NORMAL.\n");
        return hr;
    }
    hr = CreateSurface(m_directDraw.Get(), 0, 0, SURFACE_PRIMARY, 0, nullptr, m_primary.GetAddressOf());
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "Failed to creat surface.\n");
        return hr;
    }
    DDPIXELFORMAT primaryFormat;
    std::memset(&primaryFormat, 0, sizeof primaryFormat);
    primaryFormat.dwSize = sizeof primaryFormat;
    hr = m_primary->GetPixelFormat(&primaryFormat);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "Failed to get pixel format from surface.\n");
        return hr;
    }
    LogPrintf(GlobalLog, "Direct draw initialized correctly.\n");

    hr = CreateOverlay();
    if (FAILED(hr))
        return hr;
    LogPrintf(GlobalLog, "Overlay initialized correctly.\n");
    m_ready = true;
    return 0;
}

HRESULT OverlayRenderer::CreateOverlay() {
    DDCAPS caps;
    HRESULT hr = GetDirectDrawCaps(m_directDraw.Get(), &caps);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "Failed to get overlay caps.\n");
        return hr;
    }
    OverlayCaps overlayCaps = OverlayCapsFromDDCaps(caps);
    m_overlaySupported = overlayCaps.overlay;
    m_overlayStretch = overlayCaps.overlayStretch;
    m_destinationColorKey = overlayCaps.destinationColorKey;
    if (!m_overlaySupported || !m_overlayStretch || !m_destinationColorKey) {
        LogPrintf(GlobalLog, "Bad overlay caps.\n");
        LogPrintf(GlobalLog, "Overlay.Enabled (%s).\n", TrueFalse(m_overlaySupported));
        LogPrintf(GlobalLog, "Overlay.Stretch(%s).\n", TrueFalse(m_overlayStretch));
        LogPrintf(GlobalLog, "Overlay.DestCKey(%s).\n", TrueFalse(m_destinationColorKey));
        LogPrintf(GlobalLog, "Failed to create overaly.\n");
        return E_FAIL;
    }
    if (CreateOverlaySurface(m_directDraw.Get(), m_width, m_height, m_overlay.GetAddressOf(), &m_overlayFormat) <
        0) {
        LogPrintf(GlobalLog, "Failed to create overaly.\n");
        return E_FAIL;
    }
    DDSCAPS2 backCaps;
    std::memset(&backCaps, 0, sizeof backCaps);
    backCaps.dwCaps = DDSCAPS_BACKBUFFER;
    return m_overlay->GetAttachedSurface(&backCaps, m_backBuffer.GetAddressOf());
}

HRESULT OverlayRenderer::UpdateOverlay(DWORD keyColor) {
    if (!m_overlay || !m_primary)
        return E_FAIL;
    RECT source = {0, 0, m_width, m_height};
    DDOVERLAYFX fx;
    std::memset(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    fx.dckDestColorkey.dwColorSpaceLowValue = keyColor;
    fx.dckDestColorkey.dwColorSpaceHighValue = keyColor;
    m_keyColor = keyColor;
    return m_overlay->UpdateOverlay(&source, m_primary.Get(), nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx);
}

HRESULT OverlayRenderer::Render(const void *pixels) {
    if (!pixels || !m_primary || !m_overlay || !m_backBuffer)
        return E_FAIL;
    bool restored = false;
    for (IDirectDrawSurface7 *surface : {m_primary.Get(), m_overlay.Get(), m_backBuffer.Get()}) {
        if (surface->IsLost() == DDERR_SURFACELOST) {
            if (FAILED(surface->Restore()))
                return E_FAIL;
            restored = true;
        }
    }
    if (restored)
        UpdateOverlay(m_keyColor);

    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    if (FAILED(m_backBuffer->Lock(nullptr, &desc, DDLOCK_WRITEONLY | DDLOCK_WAIT, nullptr)))
        return E_FAIL;
    if (!desc.lpSurface) {
        m_backBuffer->Unlock(nullptr);
        return E_FAIL;
    }
    // The surface was made at the frame size; its own description bounds the writes.
    int rows = m_height < int(desc.dwHeight) ? m_height : int(desc.dwHeight);
    int columns = m_width < int(desc.dwWidth) ? m_width : int(desc.dwWidth);
    const uint32_t *frame = static_cast<const uint32_t *>(pixels);
    uint8_t *memory = static_cast<uint8_t *>(desc.lpSurface);
    for (int row = 0; row < rows; ++row)
        PixelPacking::PackRow(frame + size_t(row) * size_t(m_width), columns, m_stretch,
                              memory + size_t(row) * size_t(desc.lPitch));
    m_backBuffer->Unlock(nullptr);
    m_overlay->Flip(nullptr, DDFLIP_WAIT);
    return 0;
}
