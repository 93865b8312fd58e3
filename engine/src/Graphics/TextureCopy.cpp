#include "Engine/TextureCopy.h"

#include "foundation/Log.h"

#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

// Holds the whole surface locked for as long as it lives.
class SurfaceLock {
public:
    explicit SurfaceLock(IDirect3DSurface9 *surface) : m_surface(surface) {
        m_result = surface->LockRect(&m_rect, nullptr, 0);
    }
    ~SurfaceLock() {
        if (SUCCEEDED(m_result))
            m_surface->UnlockRect();
    }
    SurfaceLock(const SurfaceLock &) = delete;
    SurfaceLock &operator=(const SurfaceLock &) = delete;

    HRESULT GetResult() const { return m_result; }
    bool IsLocked() const { return SUCCEEDED(m_result); }
    unsigned char *Row(unsigned y) const { return static_cast<unsigned char *>(m_rect.pBits) + size_t(y) * m_rect.Pitch; }

private:
    IDirect3DSurface9 *m_surface;
    D3DLOCKED_RECT m_rect = {};
    HRESULT m_result;
};

bool IsDxtFormat(D3DFORMAT format) {
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
           format == D3DFMT_DXT5;
}

const PixelLayout *GetLayoutOrLog(D3DFORMAT format) {
    const PixelLayout *layout = GetPixelLayout(format);
    if (!layout)
        LogPrintf(GlobalLog, "FAILED to convert texture: pixel format %u is not supported\n", unsigned(format));
    return layout;
}

bool ImageCovers(const PixelImage &image, UINT width, UINT height) {
    if (image.size() < width)
        return false;
    for (UINT x = 0; x < width; ++x)
        if (image[x].size() < height)
            return false;
    return true;
}

bool ImageCoversTexture(IDirect3DTexture9 *texture, const PixelImage &image) {
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level) {
        D3DSURFACE_DESC desc;
        if (FAILED(texture->GetLevelDesc(level, &desc)) || !ImageCovers(image, desc.Width, desc.Height)) {
            LogPrintf(GlobalLog, "FAILED to fill texture: the image does not cover level %lu\n",
                      static_cast<unsigned long>(level));
            return false;
        }
    }
    return true;
}

// Writes colour(x, y) into every pixel, columns outer and rows inner, and
// alpha(colour) where the layout has alpha bits.
template <typename ColorOf, typename AlphaOf>
void FillLocked(const SurfaceLock &lock, const PixelLayout &layout, UINT width, UINT height, ColorOf colorOf,
                AlphaOf alphaOf) {
    for (UINT x = 0; x < width; ++x) {
        for (UINT y = 0; y < height; ++y) {
            const PixelColor color = colorOf(x, y);
            unsigned char *pixel = lock.Row(y) + size_t(x) * layout.size;
            WritePixel(pixel, layout, color);
            WritePixelAlpha(pixel, layout, alphaOf(color));
        }
    }
}

// Fills one surface; `image`, when given, must cover it.
template <typename ColorOf, typename AlphaOf>
HRESULT FillSurface(IDirect3DSurface9 *surface, const PixelImage *image, ColorOf colorOf, AlphaOf alphaOf) {
    D3DSURFACE_DESC desc;
    const HRESULT hr = surface->GetDesc(&desc);
    if (FAILED(hr))
        return hr;
    const PixelLayout *layout = GetLayoutOrLog(desc.Format);
    if (!layout)
        return E_FAIL;
    if (image && !ImageCovers(*image, desc.Width, desc.Height)) {
        LogPrintf(GlobalLog, "FAILED to fill surface: the image does not cover its %ux%u pixels\n", desc.Width,
                  desc.Height);
        return E_FAIL;
    }
    SurfaceLock lock(surface);
    if (lock.IsLocked())
        FillLocked(lock, *layout, desc.Width, desc.Height, colorOf, alphaOf);
    return lock.GetResult();
}

template <typename ColorOf>
bool FillTexture(IDirect3DTexture9 *texture, ColorOf colorOf) {
    if (texture->GetLevelCount() == 0)
        return true;
    D3DSURFACE_DESC desc;
    if (FAILED(texture->GetLevelDesc(0, &desc)))
        return false;
    const PixelLayout *layout = GetLayoutOrLog(desc.Format);
    if (!layout)
        return false;
    bool result = true;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level) {
        ComPtr<IDirect3DSurface9> surface;
        if (FAILED(texture->GetSurfaceLevel(level, &surface)) || FAILED(surface->GetDesc(&desc))) {
            result = false;
            continue;
        }
        SurfaceLock lock(surface.Get());
        if (!lock.IsLocked()) {
            LogPrintf(GlobalLog, "FAILED to lock texture level %lu!\n", static_cast<unsigned long>(level));
            result = false;
            continue;
        }
        FillLocked(lock, *layout, desc.Width, desc.Height,
                   [&](UINT x, UINT y) { return colorOf(unsigned(level), x, y); }, AlphaFromColor);
    }
    return result;
}

} // namespace

bool CopySurfaceConverted(IDirect3DSurface9 *destination, IDirect3DSurface9 *source) {
    D3DSURFACE_DESC to, from;
    if (FAILED(destination->GetDesc(&to)) || FAILED(source->GetDesc(&from)))
        return false;
    const PixelLayout *write = GetLayoutOrLog(to.Format);
    const PixelLayout *read = write ? GetLayoutOrLog(from.Format) : nullptr;
    if (!read)
        return false;

    SurfaceLock destinationLock(destination);
    if (!destinationLock.IsLocked()) {
        LogPrintf(GlobalLog, "FAILED to lock destination texture!\n");
        return false;
    }
    SurfaceLock sourceLock(source);
    if (!sourceLock.IsLocked()) {
        LogPrintf(GlobalLog, "FAILED to lock source texture!\n");
        return false;
    }
    const UINT width = to.Width < from.Width ? to.Width : from.Width;
    const UINT height = to.Height < from.Height ? to.Height : from.Height;
    for (UINT y = 0; y < height; ++y) {
        const unsigned char *in = sourceLock.Row(y);
        unsigned char *out = destinationLock.Row(y);
        for (UINT x = 0; x < width; ++x)
            WritePixel(out + size_t(x) * write->size, *write, ReadPixel(in + size_t(x) * read->size, *read));
    }
    return to.Width == from.Width && to.Height == from.Height;
}

bool CopyTextureConverted(IDirect3DTexture9 *destination, IDirect3DTexture9 *source) {
    D3DSURFACE_DESC desc;
    if (FAILED(source->GetLevelDesc(0, &desc)))
        return false;
    if (IsDxtFormat(desc.Format)) {
        LogPrintf(GlobalLog, "FAILED to read info from DXT texture!\n");
        return false;
    }
    const DWORD destinationLevels = destination->GetLevelCount();
    const DWORD sourceLevels = source->GetLevelCount();
    bool result = destinationLevels == sourceLevels;
    const DWORD levels = destinationLevels < sourceLevels ? destinationLevels : sourceLevels;
    for (DWORD level = 0; level < levels; ++level) {
        ComPtr<IDirect3DSurface9> to, from;
        if (FAILED(destination->GetSurfaceLevel(level, &to)) || FAILED(source->GetSurfaceLevel(level, &from))) {
            result = false;
            continue;
        }
        if (!CopySurfaceConverted(to.Get(), from.Get()))
            result = false;
    }
    return result;
}

bool FillTextureFromFunction(IDirect3DTexture9 *texture, const PixelGenerator &generator) {
    return FillTexture(texture, [&](unsigned level, UINT x, UINT y) { return generator(level, x, y); });
}

bool FillTextureFromImage(IDirect3DTexture9 *texture, const PixelImage &image) {
    if (!ImageCoversTexture(texture, image))
        return false;
    return FillTexture(texture, [&](unsigned, UINT x, UINT y) { return image[x][y]; });
}

HRESULT FillSurfaceFromImage(IDirect3DSurface9 *surface, const PixelImage &image) {
    return FillSurface(surface, &image, [&](UINT x, UINT y) { return image[x][y]; }, AlphaFromColor);
}

HRESULT FillSurfaceWithColor(IDirect3DSurface9 *surface, const D3DCOLORVALUE &color) {
    const PixelColor rgb(color.r, color.g, color.b);
    return FillSurface(surface, nullptr, [&](UINT, UINT) { return rgb; }, [&](const PixelColor &) { return color.a; });
}

void SetSurfaceAlphaFromColor(IDirect3DSurface9 *surface) {
    D3DSURFACE_DESC desc;
    if (FAILED(surface->GetDesc(&desc)))
        return;
    const PixelLayout *layout = GetLayoutOrLog(desc.Format);
    if (!layout || layout->alpha.bits == 0)
        return;
    SurfaceLock lock(surface);
    if (!lock.IsLocked())
        return;
    for (UINT y = 0; y < desc.Height; ++y) {
        unsigned char *row = lock.Row(y);
        for (UINT x = 0; x < desc.Width; ++x) {
            unsigned char *pixel = row + size_t(x) * layout->size;
            WritePixelAlpha(pixel, *layout, AlphaFromColor(ReadPixel(pixel, *layout)));
        }
    }
}

void SetTextureAlphaFromColor(IDirect3DTexture9 *texture) {
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level) {
        ComPtr<IDirect3DSurface9> surface;
        if (SUCCEEDED(texture->GetSurfaceLevel(level, &surface)))
            SetSurfaceAlphaFromColor(surface.Get());
    }
}
