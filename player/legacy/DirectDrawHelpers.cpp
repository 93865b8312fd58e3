#include "player/legacy/DirectDrawHelpers.h"

#include "foundation/Log.h"
#include "player/legacy/PixelPacking.h"

#include <cstdio>
#include <cstring>
#include <vector>

const DWORD OVERLAY_FOURCC[2] = {MAKEFOURCC('U', 'Y', 'V', 'Y'), MAKEFOURCC('Y', 'U', 'Y', '2')};

DWORD MipLevelCount(int width, int height) {
    int side = width < height ? width : height;
    DWORD levels = 1;
    while (side > 2) {
        side /= 2;
        ++levels;
    }
    return levels;
}

DDSURFACEDESC2 BuildSurfaceDesc(int width, int height, DWORD flags, DWORD backBufferCount,
                                const DDPIXELFORMAT *format) {
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    DWORD &caps = desc.ddsCaps.dwCaps;
    if (flags & SURFACE_PRIMARY) {
        caps = DDSCAPS_PRIMARYSURFACE;
        if ((flags & SURFACE_FLIP_CHAIN) && backBufferCount) {
            desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
            desc.dwBackBufferCount = backBufferCount;
            caps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
        }
    } else {
        desc.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT;
        desc.dwWidth = DWORD(width);
        desc.dwHeight = DWORD(height);
        if (flags & SURFACE_OVERLAY) {
            caps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
            desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
            desc.dwBackBufferCount = backBufferCount;
        } else if (!(flags & (SURFACE_TEXTURE | SURFACE_3D_DEVICE))) {
            caps = DDSCAPS_OFFSCREENPLAIN;
        }
        if (format) {
            desc.dwFlags |= DDSD_PIXELFORMAT;
            desc.ddpfPixelFormat = *format;
        } else if (flags & SURFACE_PALETTE8) {
            desc.dwFlags |= DDSD_PIXELFORMAT;
            desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
            desc.ddpfPixelFormat.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
            desc.ddpfPixelFormat.dwRGBBitCount = 8;
        }
    }
    if (flags & SURFACE_TEXTURE) {
        caps |= DDSCAPS_TEXTURE;
        if (flags & SURFACE_MIPMAPS) {
            desc.dwFlags |= DDSD_MIPMAPCOUNT;
            desc.dwMipMapCount = MipLevelCount(width, height);
            caps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
        }
    }
    if (flags & SURFACE_3D_DEVICE)
        caps |= DDSCAPS_3DDEVICE;
    if (flags & SURFACE_SYSTEM_MEMORY)
        caps |= DDSCAPS_SYSTEMMEMORY;
    return desc;
}

HRESULT FillSurfaceBlack(IDirectDrawSurface7 *surface) {
    if (!surface)
        return E_FAIL;
    DDBLTFX fx;
    std::memset(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0;
    return surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
}

HRESULT CreateSurface(IDirectDraw7 *directDraw, int width, int height, DWORD flags, DWORD backBufferCount,
                      const DDPIXELFORMAT *format, IDirectDrawSurface7 **surface) {
    if (!directDraw || !surface)
        return E_FAIL;
    *surface = nullptr;
    DDSURFACEDESC2 desc = BuildSurfaceDesc(width, height, flags, backBufferCount, format);
    HRESULT hr = directDraw->CreateSurface(&desc, surface, nullptr);
    if (SUCCEEDED(hr) && (flags & SURFACE_FILL_BLACK))
        FillSurfaceBlack(*surface);
    return hr;
}

int CreateOverlaySurface(IDirectDraw7 *directDraw, int width, int height, IDirectDrawSurface7 **surface,
                         DDPIXELFORMAT *format) {
    if (!directDraw || !surface)
        return -1;
    *surface = nullptr;
    for (int i = 0; i < 2; ++i) {
        DDPIXELFORMAT yuv;
        std::memset(&yuv, 0, sizeof yuv);
        yuv.dwSize = sizeof yuv;
        yuv.dwFlags = DDPF_FOURCC;
        yuv.dwFourCC = OVERLAY_FOURCC[i];
        yuv.dwYUVBitCount = 16;
        if (SUCCEEDED(CreateSurface(directDraw, width, height, SURFACE_OVERLAY | SURFACE_FILL_BLACK, 1, &yuv,
                                    surface))) {
            if (format)
                *format = yuv;
            return i;
        }
    }
    LogPrintf(GlobalLog, "Error while creating overlay no overlay formats support.\n");
    return -1;
}

HRESULT ConvertFrameToUYVYFloat(IDirectDrawSurface7 *surface, const void *pixels, int width, int height) {
    if (!surface || !pixels || width <= 0 || height <= 0)
        return E_FAIL;
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WRITEONLY | DDLOCK_WAIT, nullptr)))
        return E_FAIL;
    if (!desc.lpSurface) {
        surface->Unlock(nullptr);
        return E_FAIL;
    }
    int rows = height < int(desc.dwHeight) ? height : int(desc.dwHeight);
    int columns = width < int(desc.dwWidth) ? width : int(desc.dwWidth);
    const uint32_t *frame = static_cast<const uint32_t *>(pixels);
    uint8_t *memory = static_cast<uint8_t *>(desc.lpSurface);
    for (int row = 0; row < rows; ++row)
        PixelPacking::PackRowFloat(frame + size_t(row) * size_t(width), columns,
                                   memory + size_t(int(desc.dwHeight) - 1 - row) * size_t(desc.lPitch));
    surface->Unlock(nullptr);
    return S_OK;
}

HRESULT GetDirectDrawCaps(IDirectDraw7 *directDraw, DDCAPS *caps) {
    if (!directDraw || !caps)
        return E_FAIL;
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = sizeof *caps;
    return directDraw->GetCaps(caps, nullptr);
}

OverlayCaps OverlayCapsFromDDCaps(const DDCAPS &caps) {
    OverlayCaps out;
    out.overlay = (caps.dwCaps & DDCAPS_OVERLAY) != 0;
    out.overlayStretch = (caps.dwCaps & DDCAPS_OVERLAYSTRETCH) != 0;
    out.alignBoundarySource = (caps.dwCaps & DDCAPS_ALIGNBOUNDARYSRC) != 0;
    out.alignBoundaryDestination = (caps.dwCaps & DDCAPS_ALIGNBOUNDARYDEST) != 0;
    out.alignSizeSource = (caps.dwCaps & DDCAPS_ALIGNSIZESRC) != 0;
    out.alignSizeDestination = (caps.dwCaps & DDCAPS_ALIGNSIZEDEST) != 0;
    out.destinationColorKey = (caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) != 0;
    out.sourceColorKey = (caps.dwCKeyCaps & DDCKEYCAPS_SRCOVERLAY) != 0;
    out.minimumStretch = float(caps.dwMinOverlayStretch) / 1000.0f;
    out.maximumStretch = float(caps.dwMaxOverlayStretch) / 1000.0f;
    return out;
}

HRESULT GetOverlayCaps(IDirectDraw7 *directDraw, OverlayCaps *caps) {
    if (!caps)
        return E_FAIL;
    DDCAPS ddcaps;
    HRESULT hr = GetDirectDrawCaps(directDraw, &ddcaps);
    if (SUCCEEDED(hr))
        *caps = OverlayCapsFromDDCaps(ddcaps);
    return hr;
}

void ApplyColorControlStep(DDCOLORCONTROL &controls, int property, int step) {
    switch (property) {
    case COLOR_BRIGHTNESS:
        controls.lBrightness = PixelPacking::ClampInt(controls.lBrightness + step * 100, 10000);
        break;
    case COLOR_CONTRAST:
        controls.lContrast = PixelPacking::ClampInt(controls.lContrast + step * 200, 20000);
        break;
    case COLOR_HUE:
        controls.lHue += LONG(step * 1.8);
        break;
    case COLOR_SATURATION:
        controls.lSaturation = PixelPacking::ClampInt(controls.lSaturation + step * 200, 20000);
        break;
    case COLOR_SHARPNESS:
        controls.lSharpness = PixelPacking::ClampInt(controls.lSharpness + step / 10, 10);
        break;
    case COLOR_GAMMA:
        controls.lGamma = PixelPacking::ClampInt(controls.lGamma + step * 5, 500);
        break;
    default:
        break;
    }
}

DWORD AdjustColorControl(IDirectDrawColorControl *colorControl, int property, int step) {
    if (!colorControl)
        return 0;
    DDCOLORCONTROL controls;
    std::memset(&controls, 0, sizeof controls);
    controls.dwSize = sizeof controls;
    if (FAILED(colorControl->GetColorControls(&controls)))
        return 0;
    if (property != 0 && step != 0) {
        ApplyColorControlStep(controls, property, step);
        colorControl->SetColorControls(&controls);
    }
    return controls.dwFlags;
}

void *GetSurfacePitch(IDirectDrawSurface7 *surface, LONG *pitch) {
    if (!surface || !pitch)
        return nullptr;
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WRITEONLY | DDLOCK_WAIT, nullptr)))
        return nullptr;
    *pitch = desc.lPitch;
    return desc.lpSurface;
}

bool WriteBitmapFromDC(HDC dc, const std::string &path, HBITMAP bitmap, int width, int lines) {
    uint8_t header[PixelPacking::BITMAP_HEADER_SIZE];
    if (!dc || !bitmap || !PixelPacking::BuildBitmapHeader(width, lines, header))
        return false;
    std::vector<uint8_t> pixels(PixelPacking::BitmapRowStride(width) * size_t(lines));

    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(&info.bmiHeader, header + 14, sizeof info.bmiHeader);
    if (GetDIBits(dc, bitmap, 0, UINT(lines), pixels.data(), &info, DIB_RGB_COLORS) == 0)
        return false;

    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = std::fwrite(header, 1, sizeof header, file) == sizeof header &&
                   std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
    return std::fclose(file) == 0 && written;
}
