#pragma once
// The engine's Direct3D utilities: textured screen rectangles, projection of a
// world point to the screen, the cube-in-frustum test, the gamma ramp, fog,
// the render target's description and texture loading from the main storage.
//
// Screen drawing uses pre-transformed vertices in pixels, offset by -0.5 so that
// a rectangle covers exactly the pixels from (left, top) up to but not including
// (right, bottom), texels on pixels. Render thread only.

#include <d3d9.h>
#include <d3dx9.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

class Camera;
class TuningControl;

namespace DXUtil {

// Draws `texture` (may be null) over the rectangle with its alpha scaled by
// alpha / 255. The states are restored afterwards; the texture of stage 0, the
// FVF and the null shaders stay set.
void DrawTexturedRect(IDirect3DDevice9 *device, const RECT &rect, IDirect3DBaseTexture9 *texture, BYTE alpha,
                      D3DBLEND destinationBlend, bool alphaBlend, D3DCOLOR vertexColor);
// The same with D3DBLEND_INVSRCALPHA.
void DrawTexturedRectBlended(IDirect3DDevice9 *device, const RECT &rect, IDirect3DBaseTexture9 *texture, BYTE alpha,
                             bool alphaBlend, D3DCOLOR vertexColor);
// Draws `texture` over (x, y, width, height) from two pooled buffers, blended by
// its alpha; the states it sets stay set. Nothing without a device.
void DrwaRect(IDirect3DDevice9 *device, int x, int y, int width, int height, IDirect3DBaseTexture9 *texture);

// Screen pixels of a world point under the cached view and projection in the
// device's viewport (its offsets not added); z is the projected z, not divided.
D3DXVECTOR3 ProjectToScreen(const D3DXVECTOR3 &point);
// Writes the camera's six frustum planes (not normalised) and tells whether a
// corner of the cube lies inside all of them.
bool IsCubeInFrustum(Camera *camera, const D3DXVECTOR3 &centre, float halfEdge);

typedef WORD (*GammaCurve)(WORD entry, double factor);
// Entries 2 to 255 of each channel become curve(saved entry, factor), the
// saved ramp being the device's ramp of the first call. Curves give results
// clamped to 0..65535.
void SetGammaRamp(IDirect3DDevice9 *device, GammaCurve curve, double factor);
WORD GammaScale(WORD entry, double factor);
WORD GammaPower(WORD entry, double factor);
// Forgets the ramp saved by the first SetGammaRamp (a new device).
void ForgetSavedGammaRamp();

bool GetRenderTargetDesc(IDirect3DDevice9 *device, D3DSURFACE_DESC *description);

// Textures from the main storage, on the render-state manager's device and
// counted there. The caller owns the returned reference; null when the name is
// not found or the image does not load.
IDirect3DTexture9 *LoadTexture(const char *name);
IDirect3DTexture9 *LoadTextureEx(const char *name, UINT width, UINT height, UINT mipLevels, D3DFORMAT format,
                                 DWORD usage, D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DXIMAGE_INFO *info);
IDirect3DCubeTexture9 *LoadCubeTexture(const char *name);

// A whole file read with the C runtime ("rb"; a relative path from the current
// folder). False when it does not open.
bool ReadWholeFile(const char *path, std::vector<unsigned char> &bytes);
// The bytes of an RT_RCDATA resource of `module` (null: the program's own) and
// their count; null when there is none.
const void *FindDataResource(HMODULE module, const char *name, UINT &size);

uint64_t ReadTimeStamp();

// The largest integer-valued float not above x.
inline float Floor(float x) {
    const float shift = x >= 0 ? 8388608.0f : -8388608.0f;
    float result = (x + shift) - shift;
    if (result > x)
        result -= 1.0f;
    return result;
}

inline D3DXVECTOR2 ScaleVector2(const D3DXVECTOR2 &v, float factor) {
    return D3DXVECTOR2(v.x * factor, v.y * factor);
}

inline D3DXVECTOR2 AddVector2(const D3DXVECTOR2 &a, const D3DXVECTOR2 &b) {
    return D3DXVECTOR2(a.x + b.x, a.y + b.y);
}

inline void AddToVector2(D3DXVECTOR2 &target, const D3DXVECTOR2 &v) {
    target.x += v.x;
    target.y += v.y;
}

inline float RandomFloat() {
    return float(rand()) * (1.0f / 32767.0f);
}

} // namespace DXUtil

// Draws `texture` where the tunable parameters prefix.X, .Y, .Width, .Height and
// .Alpha put it while prefix.Enable is not 0; the parameters appear in the
// tuning tree with their defaults on first use. A null texture or an empty
// prefix is refused with a log line.
void DrawTunedTextureOverlay(TuningControl &tuning, IDirect3DBaseTexture9 *texture, const char *prefix);

struct FogDesc {
    D3DCOLOR color = 0;
    D3DFOGMODE mode = D3DFOG_NONE;
    BOOL rangeFog = FALSE;
    float density = 0;
    float start = 0;
    float end = 0;

    void ApplyPixelFog() const;
    void ApplyVertexFog() const;
};
