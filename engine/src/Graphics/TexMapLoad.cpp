// How the bytes of one frame of a texture map become a Direct3D texture.
#include "Engine/TexMap.h"

#include <d3dx9tex.h>
#include <dxerr9.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

#include "Engine/RenderStateManager.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/TextureFormats.h"
#include "Engine/TextureLoading.h"
#include "foundation/ComReference.h"
#include "foundation/Log.h"

using Microsoft::WRL::ComPtr;

static_assert(TextureFormat::A8R8G8B8 == D3DFMT_A8R8G8B8 && TextureFormat::X8R8G8B8 == D3DFMT_X8R8G8B8 &&
                  TextureFormat::R5G6B5 == D3DFMT_R5G6B5 && TextureFormat::X1R5G5B5 == D3DFMT_X1R5G5B5 &&
                  TextureFormat::A4R4G4B4 == D3DFMT_A4R4G4B4 && TextureFormat::A8 == D3DFMT_A8 &&
                  TextureFormat::A8R3G3B2 == D3DFMT_A8R3G3B2 && TextureFormat::R8G8B8 == D3DFMT_R8G8B8 &&
                  TextureFormat::R3G3B2 == D3DFMT_R3G3B2,
              "format codes are Direct3D's");

namespace {

DWORD g_textureFilter = D3DX_FILTER_TRIANGLE;

void LogCheckFailed(unsigned line) { LogPrintf(GlobalLog, "Error in %s, line %u\n", __FILE__, line); }

// Through the manager, which measures the image first and counts the bytes of what
// it creates.
HRESULT CreateTexture(const TextureFileData &file, const std::string &name, UINT width, UINT height,
                      D3DFORMAT format, IDirect3DTexture9 **texture) {
    return RenderStateManager::Instance()->D3DXCreateTextureFromFileInMemoryEx(
        file.bytes, file.size, width, height, 1, 0, format, D3DPOOL_MANAGED, g_textureFilter, D3DX_DEFAULT, 0,
        nullptr, nullptr, texture, name.c_str());
}

D3DFORMAT ChooseFormat(IDirect3DDevice9 *device, TextureFormatKind kind) {
    if (kind == TextureFormatKind::FileOwn || !device)
        return D3DFMT_UNKNOWN;
    D3DDISPLAYMODE mode = {};
    device->GetDisplayMode(0, &mode);
    return D3DFORMAT(ChooseTextureFormat(kind, uint32_t(mode.Format), [device](uint32_t format, bool refresh) {
        return IsTextureFormatSupported(device, D3DFORMAT(format), refresh);
    }));
}

} // namespace

std::string GetResultName(HRESULT result) {
    const char *name = DXGetErrorString9A(result);
    return name ? name : "";
}

// ------------------------------------------------------------------ formats

namespace {

struct DisplayCache {
    std::mutex lock;
    ComPtr<IDirect3D9> direct3D;
    D3DDISPLAYMODE mode = {};
    bool taken = false;
};

DisplayCache &GetDisplayCache() {
    static DisplayCache cache;
    return cache;
}

} // namespace

IDirect3D9 *GetDeviceDirect3D(IDirect3DDevice9 *device) {
    IDirect3D9 *direct3D = nullptr;
    if (device)
        device->GetDirect3D(&direct3D);
    return direct3D;
}

bool IsTextureFormatSupported(IDirect3DDevice9 *device, D3DFORMAT format, bool refresh) {
    DisplayCache &cache = GetDisplayCache();
    std::lock_guard<std::mutex> hold(cache.lock);
    if (!cache.taken || refresh) {
        AdoptReference(cache.direct3D, GetDeviceDirect3D(device));
        cache.mode = D3DDISPLAYMODE();
        if (cache.direct3D)
            cache.direct3D->GetAdapterDisplayMode(0, &cache.mode);
        cache.taken = true;
    }
    if (!cache.direct3D)
        return false;
    return SUCCEEDED(cache.direct3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, cache.mode.Format, 0, D3DRTYPE_TEXTURE,
                                                       format));
}

bool GetCachedDisplayMode(D3DDISPLAYMODE &mode) {
    DisplayCache &cache = GetDisplayCache();
    std::lock_guard<std::mutex> hold(cache.lock);
    if (!cache.direct3D)
        return false;
    return SUCCEEDED(cache.direct3D->GetAdapterDisplayMode(0, &mode));
}

D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9 *device) { return ChooseFormat(device, TextureFormatKind::Alpha); }
D3DFORMAT ChooseCombinedAlphaFormat(IDirect3DDevice9 *device) {
    return ChooseFormat(device, TextureFormatKind::CombinedAlpha);
}
D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9 *device) {
    return ChooseFormat(device, TextureFormatKind::Opaque);
}
D3DFORMAT ChooseLightMapFormat(IDirect3DDevice9 *device) { return ChooseFormat(device, TextureFormatKind::LightMap); }

// ------------------------------------------------------------------ pixels

namespace {

// Locks one level and unlocks it when it goes.
class LockedLevel {
public:
    LockedLevel(IDirect3DTexture9 *texture, UINT level) : m_texture(texture), m_level(level), m_rect{} {
        m_locked = SUCCEEDED(texture->LockRect(level, &m_rect, nullptr, 0));
    }
    ~LockedLevel() {
        if (m_locked)
            m_texture->UnlockRect(m_level);
    }
    bool IsLocked() const { return m_locked; }
    PixelRows Rows(const D3DSURFACE_DESC &desc) const {
        return {static_cast<unsigned char *>(m_rect.pBits), m_rect.Pitch, desc.Width, desc.Height};
    }

private:
    IDirect3DTexture9 *m_texture;
    UINT m_level;
    D3DLOCKED_RECT m_rect;
    bool m_locked;
};

} // namespace

void DeriveAlphaFromColor(IDirect3DTexture9 *texture, bool threshold) {
    if (!texture)
        return;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level) {
        D3DSURFACE_DESC desc;
        texture->GetLevelDesc(level, &desc);
        const PixelChannelLayout layout = GetPixelChannelLayout(uint32_t(desc.Format));
        if (layout.bitsPerPixel == 0) {
            LogCheckFailed(__LINE__);
            return;
        }
        LockedLevel locked(texture, level);
        if (!locked.IsLocked()) {
            LogCheckFailed(__LINE__);
            continue;
        }
        DeriveAlphaInPixels(locked.Rows(desc), layout, threshold);
    }
}

void CopyColorChannels(const std::string &destinationName, const std::string &sourceName,
                       IDirect3DTexture9 *destination, IDirect3DTexture9 *source) {
    if (!destination || !source)
        return;
    const DWORD levels = source->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level) {
        D3DSURFACE_DESC sourceDesc = {}, destinationDesc = {};
        source->GetLevelDesc(level, &sourceDesc);
        if (FAILED(destination->GetLevelDesc(level, &destinationDesc)) || sourceDesc.Width != destinationDesc.Width ||
            sourceDesc.Height != destinationDesc.Height) {
            LogPrintf(GlobalLog, "Error: Diffuse and alpha surfaces has not equal size!\n");
            LogPrintf(GlobalLog, "\tAlpha: %s\n", sourceName.c_str());
            LogPrintf(GlobalLog, "\tDiffuse: %s\n", destinationName.c_str());
            return;
        }
        const PixelChannelLayout sourceLayout = GetPixelChannelLayout(uint32_t(sourceDesc.Format));
        const PixelChannelLayout destinationLayout = GetPixelChannelLayout(uint32_t(destinationDesc.Format));
        if (sourceLayout.bitsPerPixel == 0 || destinationLayout.bitsPerPixel == 0) {
            LogCheckFailed(__LINE__);
            return;
        }
        LockedLevel lockedSource(source, level);
        if (!lockedSource.IsLocked()) {
            LogCheckFailed(__LINE__);
            continue;
        }
        LockedLevel lockedDestination(destination, level);
        if (!lockedDestination.IsLocked()) {
            LogCheckFailed(__LINE__);
            continue;
        }
        CopyColorChannelsInPixels(lockedDestination.Rows(destinationDesc), destinationLayout,
                                  lockedSource.Rows(sourceDesc), sourceLayout);
    }
}

// ------------------------------------------------------------------ loading

DWORD Map::SetTextureFilter(DWORD filter) {
    DWORD previous = g_textureFilter;
    g_textureFilter = filter;
    return previous;
}

DWORD Map::GetTextureFilter() { return g_textureFilter; }

IDirect3DTexture9 *Map::LoadTexture(const TextureFileData &fileData, const TextureRequest &request,
                                    D3DFORMAT format) {
    TextureFileData file = fileData;
    std::vector<unsigned char> trimmed;
    if (request.levelsToSkip != 0) {
        switch (SkipDdsTopLevels(static_cast<const unsigned char *>(file.bytes), file.size, request.levelsToSkip,
                                 trimmed)) {
        case DdsTrimResult::Refused:
            LogPrintf(GlobalLog, "Error loading texture %s: the file ends inside the levels it claims\n",
                      request.name.c_str());
            return nullptr;
        case DdsTrimResult::Trimmed:
            file.bytes = trimmed.data();
            file.size = uint32_t(trimmed.size());
            break;
        case DdsTrimResult::Unchanged:
            break;
        }
    }

    IDirect3DTexture9 *texture = nullptr;
    HRESULT result = CreateTexture(file, request.name, request.width, request.height, format, &texture);
    if (SUCCEEDED(result)) {
        CResourceManager::Instance()->AddTexture(texture);
        return texture;
    }
    // Refused by its size or by the scene load's account, with its line: a smaller
    // request makes no image smaller, and the map is left out.
    if (RenderStateManager::IsRefused(result))
        return nullptr;
    LogPrintf(GlobalLog, "Error loading texture %s: %s\n", request.name.c_str(), GetResultName(result).c_str());
    if (request.width < 2048 && request.height < 2048)
        return nullptr;

    result = CreateTexture(file, request.name, request.width >> 1, request.height >> 1, format, &texture);
    if (SUCCEEDED(result)) {
        LogPrintf(GlobalLog, "Trying to load half sized texture: %s\n", "SUCCEEDED");
        CResourceManager::Instance()->AddTexture(texture);
        return texture;
    }
    LogPrintf(GlobalLog, "Trying to load half sized texture: %s\n", "FAILED");
    LogPrintf(GlobalLog, "Error: %s\n", GetResultName(result).c_str());
    return nullptr;
}

IDirect3DBaseTexture9 *Map::LoadWithRule(int rule, IDirect3DDevice9 *device, const TextureFileData &file,
                                         const TextureRequest &request, bool alphaThreshold) {
    const TextureLoadPlan plan = PlanTextureLoad(MapLoadRule(rule), request.name);
    IDirect3DTexture9 *texture = LoadTexture(file, request, ChooseFormat(device, plan.format));
    if (texture && plan.deriveAlpha)
        DeriveAlphaFromColor(texture, alphaThreshold);
    return texture;
}

IDirect3DBaseTexture9 *DiffuseMap::Load(IDirect3DDevice9 *device, const TextureFileData &file,
                                        const TextureRequest &request) {
    return LoadWithRule(int(MapLoadRule::Diffuse), device, file, request, false);
}

IDirect3DBaseTexture9 *DiffuseAlphaMap::Load(IDirect3DDevice9 *device, const TextureFileData &file,
                                             const TextureRequest &request) {
    return LoadWithRule(int(MapLoadRule::DiffuseAlpha), device, file, request, (m_addressModes & 1) != 0);
}

IDirect3DBaseTexture9 *AlphaMap::Load(IDirect3DDevice9 *device, const TextureFileData &file,
                                      const TextureRequest &request) {
    return LoadWithRule(int(MapLoadRule::Alpha), device, file, request, false);
}

IDirect3DBaseTexture9 *LightMap::Load(IDirect3DDevice9 *device, const TextureFileData &file,
                                      const TextureRequest &request) {
    return LoadWithRule(int(MapLoadRule::LightMap), device, file, request, false);
}

IDirect3DBaseTexture9 *EnvironmentMap::Load(IDirect3DDevice9 *device, const TextureFileData &file,
                                            const TextureRequest &request) {
    RenderStateManager *manager = RenderStateManager::Instance();
    std::string extension = request.name.substr(request.name.rfind('.') + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    if (extension == "DDS") {
        ComPtr<IDirect3DCubeTexture9> cube;
        HRESULT result = manager->D3DXCreateCubeTextureFromFileInMemory(file.bytes, file.size, cube.GetAddressOf(),
                                                                        request.name.c_str());
        if (FAILED(result)) {
            if (!RenderStateManager::IsRefused(result))
                LogPrintf(GlobalLog, "Error creating EnvironmentMap %s: %s\n", request.name.c_str(),
                          GetResultName(result).c_str());
            return nullptr;
        }
        m_cube = cube;
        CResourceManager::Instance()->AddTexture(cube.Get());
        StoreCachedCubeTexture(m_name, cube.Get());
        return nullptr;
    }
    if (m_cubeDone)
        return nullptr;
    const uint32_t faceOffset = request.frameCount > 6 ? 1 : 0;
    const D3DFORMAT format = ChooseOpaqueTextureFormat(device);
    // An image refused by its size (logged), or whose size cannot be read, leaves its
    // frame and its face empty; the other faces still load.
    const HRESULT measured = manager->MeasureImage(file.bytes, file.size, request.name.c_str());
    const bool usable = SUCCEEDED(measured);
    if (measured == D3DXERR_INVALIDDATA)
        LogPrintf(GlobalLog, "Error creating EnvironmentMap %s: no image the engine reads\n", request.name.c_str());

    ComPtr<IDirect3DTexture9> frame;
    if (request.frameIndex == 0 && usable) {
        HRESULT result = CreateTexture(file, request.name, request.width, request.height, format, frame.GetAddressOf());
        // Past the scene load's account: the map is left out, so no cube is made for it.
        if (result == RenderStateManager::BUDGET_REFUSED) {
            m_cubeDone = true;
            return nullptr;
        }
        if (FAILED(result) && !RenderStateManager::IsRefused(result)) {
            LogCheckFailed(__LINE__);
            LogPrintf(GlobalLog, "Error creating EnvironmentMap %s: %s\n", request.name.c_str(),
                      GetResultName(result).c_str());
        }
    }
    if (request.frameIndex == 0 && request.frameCount > 6)
        return frame.Detach();

    if (!m_cube) {
        // A cube of these faces made before: the map takes it from the cache
        // (LoadTextures) rather than making one to throw away.
        if (FindCachedCubeTexture(m_name))
            return frame.Detach();
        // The scene asks the edge; kept within the bound of the images' sides.
        const UINT edge = std::min<UINT>(request.width, RenderStateManager::MAX_IMAGE_SIDE);
        HRESULT result = manager->D3DXCreateCubeTexture(edge, 1, 0, format, D3DPOOL_MANAGED,
                                                        m_cube.ReleaseAndGetAddressOf(), m_name.c_str());
        if (FAILED(result)) {
            if (!RenderStateManager::IsRefused(result))
                LogPrintf(GlobalLog, "Warning: Can't create cube environment map!\n");
            m_cube.Reset();
            m_cubeDone = true;
            // The map keeps no frame without its cube: the frame's charge goes back.
            if (SceneLoadScope *load = SceneLoadScope::GetCurrent())
                load->Refund(SCENE_COST_TEXTURE, RenderStateManager::GetTextureMemory(frame.Get()));
            return nullptr;
        }
        CResourceManager::Instance()->AddTexture(m_cube.Get());
    }

    const uint32_t face = request.frameIndex - faceOffset;
    ComPtr<IDirect3DSurface9> surface;
    HRESULT result = m_cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, surface.GetAddressOf());
    if (SUCCEEDED(result) && usable)
        result = manager->D3DXLoadSurfaceFromFileInMemory(surface.Get(), file.bytes, file.size, request.name.c_str());
    if (FAILED(result)) {
        LogCheckFailed(__LINE__);
        LogPrintf(GlobalLog, "Error: %s\n", GetResultName(result).c_str());
    }
    surface.Reset();

    if (face == 5) {
        m_cubeDone = true;
        StoreCachedCubeTexture(m_name, m_cube.Get());
    }
    return frame.Detach();
}

// ------------------------------------------------------------------ CResourceManager

void CResourceManager::AddTexture(IDirect3DBaseTexture9 *texture) {
    if (!texture)
        return;
    D3DRESOURCETYPE type = texture->GetType();
    if (type == D3DRTYPE_TEXTURE)
        m_textureBytes += uint32_t(RenderStateManager::GetTextureSize(static_cast<IDirect3DTexture9 *>(texture)));
    else if (type == D3DRTYPE_CUBETEXTURE)
        m_textureBytes +=
            uint32_t(RenderStateManager::GetCubeTextureSize(static_cast<IDirect3DCubeTexture9 *>(texture)));
    else
        LogPrintf(GlobalLog, "CResourceManager: unknown texture type: %u\n", unsigned(type));
}
