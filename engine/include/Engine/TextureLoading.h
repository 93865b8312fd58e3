#pragma once
// The device half of texture loading: which formats the adapter takes, alpha
// derived from colour and colour copied between textures, and the account of
// the bytes of the textures the loaders made. The map classes' Load operations
// (TexMap.h) use these.

#include <d3d9.h>

#include <cstdint>
#include <string>

#include "Engine/Singleton.h"

// True when the adapter takes `format` as a texture on the display's format.
// The Direct3D object and the adapter's display mode are read at the first call
// and again when `refresh` is set.
bool IsTextureFormatSupported(IDirect3DDevice9 *device, D3DFORMAT format, bool refresh);
bool GetCachedDisplayMode(D3DDISPLAYMODE &mode);
// The device's Direct3D object (a reference the caller releases), or null.
IDirect3D9 *GetDeviceDirect3D(IDirect3DDevice9 *device);

// The first format of each kind's list that the adapter takes, for the device's
// display depth; D3DFMT_UNKNOWN when none is.
D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9 *device);
D3DFORMAT ChooseCombinedAlphaFormat(IDirect3DDevice9 *device);
D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9 *device);
D3DFORMAT ChooseLightMapFormat(IDirect3DDevice9 *device);

// Alpha of every level from its colour; with `threshold`, 0 below grey 5 and
// full otherwise.
void DeriveAlphaFromColor(IDirect3DTexture9 *texture, bool threshold);
// The colour channels of every level of `source` into `destination`, keeping
// its alpha. The names are for the log.
void CopyColorChannels(const std::string &destinationName, const std::string &sourceName,
                       IDirect3DTexture9 *destination, IDirect3DTexture9 *source);

// The name of an HRESULT for log lines.
std::string GetResultName(HRESULT result);

// Running total of the bytes of the textures that the loaders created. A
// singleton like the engine's others (Instance, SetInstance, ExchangeInstance,
// PeekInstance).
class CResourceManager : public singleton<CResourceManager> {
public:
    void AddTexture(IDirect3DBaseTexture9 *texture);
    uint32_t GetTextureBytes() const { return m_textureBytes; }

private:
    uint32_t m_textureBytes = 0;
};
