/*
 * Draws screen rectangles, projects points, tests cubes against the view, shapes the display's
 * gamma, loads textures and raw files, and sets fog on a Direct3D 9 device. Render, sampler and
 * stage states go through the shared RenderStateManager, while textures, buffers, shaders and the
 * gamma ramp go straight to the device. The texture loaders share one path: bytes come from the
 * main storage into a temporary vector, then a lambda hands them to the manager's matching create
 * call. State that lasts between calls is the saved gamma ramp and the two buffers DrwaRect holds.
 */
#include "Engine/DXUtil.h"

#include "Engine/BufferManager.h"
#include "Engine/Camera.h"
#include "Engine/RenderStateManager.h"
#include "Engine/ScreenVertices.h"
#include "foundation/Log.h"
#include "foundation/Storage.h"
#include "ScreenStates.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <wrl/client.h>
#include <x86intrin.h>

using Microsoft::WRL::ComPtr;

namespace {


struct PlainTexturedVertex {
    float x, y, z, rhw;
    float u, v;
};
const DWORD PLAIN_TEXTURED_FVF = D3DFVF_XYZRHW | D3DFVF_TEX1;

// The base that SetGammaRamp starts from; its contents count only while g_gammaRampSaved is true.
D3DGAMMARAMP g_savedGammaRamp;
bool g_gammaRampSaved = false;

// SetRenderState takes a DWORD, so float states travel as their bit pattern, not as a rounded
// number: 1.0f becomes 0x3F800000, not 1. memcpy does this without breaking the aliasing rules.
DWORD FloatBits(float value) {
    DWORD bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Converting an out-of-range double to WORD is undefined, so the limits are tested first: -3 gives
// 0 and 70000 gives 65535. The negated test also sends NaN to 0.
WORD ClampEntry(double value) {
    if (!(value > 0))
        return 0;
    if (value >= 65535.0)
        return 65535;
    return WORD(value);
}

// Reads a whole file of the main storage; false when no mounted storage has it.
bool ReadStorageFile(const char *name, std::vector<unsigned char> &bytes) {
    Storage::CMainStorage *storage = Storage::GetMainStorage();
    Storage::IStorageFile *file = storage->Open(name);
    if (!file)
        return false;
    const int size = file->GetSize();
    // An empty file counts as a failure, and the file is closed on that path as well as after a
    // read.
    bool ok = size > 0;
    if (ok) {
        bytes.resize(size_t(size));
        ok = file->Read(bytes.data(), size) != 0;
    }
    storage->Close(file);
    return ok;
}

// A texture made by `create` from the bytes of a file of the main storage; null
// when no mounted storage has the name or creation fails.
template <class Texture, class Create>
Texture *LoadFromStorage(const char *name, Create create) {
    // The vector dies when this function returns, so `create` has to be done with the bytes by
    // then.
    std::vector<unsigned char> bytes;
    if (!ReadStorageFile(name, bytes))
        return nullptr;
    Texture *texture = nullptr;
    if (FAILED(create(bytes, &texture)))
        return nullptr;
    return texture;
}

// Linear fog is described by a start and an end, the exponential modes by a density. Only the
// values that the mode uses are written; the others keep what they had.
void SetFogDistances(RenderStateManager *rsm, const FogDesc &fog) {
    if (fog.mode == D3DFOG_LINEAR) {
        rsm->SetRenderState(D3DRS_FOGSTART, FloatBits(fog.start));
        rsm->SetRenderState(D3DRS_FOGEND, FloatBits(fog.end));
    } else {
        rsm->SetRenderState(D3DRS_FOGDENSITY, FloatBits(fog.density));
    }
}

} // namespace

namespace DXUtil {

// Direct3D 9 puts pixel centres on whole coordinates, so the edges move by half a pixel to line
// texels up with pixels: a rect from 0 to 256 is drawn from -0.5 to 255.5. State changes sit
// between PushStates and PopStates, but the texture, FVF and shaders are set on the device itself.
void DrawTexturedRect(IDirect3DDevice9 *device, const RECT &rect, IDirect3DBaseTexture9 *texture, BYTE alpha,
                      D3DBLEND destinationBlend, bool alphaBlend, D3DCOLOR vertexColor) {
    const float left = float(rect.left) - 0.5f, top = float(rect.top) - 0.5f;
    const float right = float(rect.right) - 0.5f, bottom = float(rect.bottom) - 0.5f;
    const ScreenTexturedVertex vertices[6] = {
        {left, top, 0, 1, vertexColor, 0, 0},     {right, top, 0, 1, vertexColor, 1, 0},
        {right, bottom, 0, 1, vertexColor, 1, 1}, {left, top, 0, 1, vertexColor, 0, 0},
        {right, bottom, 0, 1, vertexColor, 1, 1}, {left, bottom, 0, 1, vertexColor, 0, 1},
    };

    RenderStateManager *rsm = RenderStateManager::Instance();
    rsm->PushStates();
    rsm->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    rsm->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_DEPTHBIAS, 0);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend ? TRUE : FALSE);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rsm->SetRenderState(D3DRS_DESTBLEND, destinationBlend);
    rsm->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    // The fade lives in the top byte of the texture factor: alpha 128 gives 0x80000000. Stage 0
    // multiplies the texture's alpha by it below, so the picture fades without a change to its
    // texels.
    rsm->SetRenderState(D3DRS_TEXTUREFACTOR, DWORD(alpha) << 24);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    rsm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    device->SetTexture(0, texture);
    device->SetFVF(ScreenTexturedVertex::FVF);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // The vertices are read during this call, so a local array will do. Direct3D clears stream 0
    // afterwards, so a later draw has to bind its own vertex buffer again.
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(ScreenTexturedVertex));
    rsm->PopStates();
}

void DrawTexturedRectBlended(IDirect3DDevice9 *device, const RECT &rect, IDirect3DBaseTexture9 *texture, BYTE alpha,
                             bool alphaBlend, D3DCOLOR vertexColor) {
    DrawTexturedRect(device, rect, texture, alpha, D3DBLEND_INVSRCALPHA, alphaBlend, vertexColor);
}

// Does the same half-pixel shift as DrawTexturedRect, but from buffers that outlive the call and
// without PushStates or PopStates, so the states set here are still in force on return.
void DrwaRect(IDirect3DDevice9 *device, int x, int y, int width, int height, IDirect3DBaseTexture9 *texture) {
    if (!device)
        return;
    static std::shared_ptr<CManagedVertexBuffer> vertexBuffer;
    static std::shared_ptr<CManagedIndexBuffer> indexBuffer;
    // Kept for the program's life; made again when a new buffer manager replaced their pool.
    if (!vertexBuffer || !vertexBuffer->GetBufferInfo() || !indexBuffer->GetBufferInfo()) {
        vertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(
            4 * sizeof(PlainTexturedVertex), PLAIN_TEXTURED_FVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
            D3DPOOL_DEFAULT, true, "DXUtil::DrwaRect");
        indexBuffer = CIndexBufferManager::Instance()->CreateBuffer(6 * sizeof(WORD), D3DFMT_INDEX16,
                                                                    D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true,
                                                                    "DXUtil::DrwaRect");
        // Corners are numbered left to right, then top to bottom. Both triangles run clockwise and
        // share the edge between corners 1 and 2. The indices don't depend on the rectangle, so
        // they are written once, when the buffers are made.
        const WORD quad[6] = {0, 1, 2, 1, 3, 2};
        if (WORD *indices = reinterpret_cast<WORD *>(indexBuffer->Lock(true)))
            memcpy(indices, quad, sizeof(quad));
    }
    if (PlainTexturedVertex *v = reinterpret_cast<PlainTexturedVertex *>(vertexBuffer->Lock(true))) {
        const float left = float(x) - 0.5f, top = float(y) - 0.5f;
        const float right = float(x + width) - 0.5f, bottom = float(y + height) - 0.5f;
        v[0] = {left, top, 0, 1, 0, 0};
        v[1] = {right, top, 0, 1, 1, 0};
        v[2] = {left, bottom, 0, 1, 0, 1};
        v[3] = {right, bottom, 0, 1, 1, 1};
    }

    vertexBuffer->Prepare();
    indexBuffer->Prepare();
    device->SetStreamSource(0, vertexBuffer->GetBuffer(), vertexBuffer->GetOffset(), sizeof(PlainTexturedVertex));
    device->SetIndices(indexBuffer->GetBuffer());
    device->SetFVF(PLAIN_TEXTURED_FVF);
    device->SetVertexShader(nullptr);
    device->SetTexture(0, texture);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, nullptr);

    RenderStateManager *rsm = RenderStateManager::Instance();
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    DisableTextureStages(rsm, 1, 2);
    SetBlendedScreenStates(rsm);
    rsm->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    rsm->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    // The buffer reports its offset in bytes, while the draw call wants a count of 16-bit indices:
    // an offset of 24 starts at index 12. The vertex offset already went into SetStreamSource, so
    // the base vertex is 0.
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, indexBuffer->GetOffset() / 2, 2);
}

// Returns pixels measured from the viewport's own corner, plus the clip-space depth before the
// division by w, whose sign callers can test. Without a device the viewport stays zeroed, so a
// point with nonzero w lands at x and y 0.
D3DXVECTOR3 ProjectToScreen(const D3DXVECTOR3 &point) {
    RenderStateManager *rsm = RenderStateManager::Instance();
    D3DVIEWPORT9 viewport = {};
    if (IDirect3DDevice9 *device = rsm->GetDevice())
        device->GetViewport(&viewport);
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, rsm->GetTransform(D3DTS_VIEW), rsm->GetTransform(D3DTS_PROJECTION));
    D3DXVECTOR4 p;
    D3DXVec3Transform(&p, &point, &viewProjection);
    const float inverseW = 1.0f / p.w;
    // Maps -1..1 to pixels and turns y over, as screen y grows downwards. In an 800 by 600
    // viewport a divided position of (0.5, 0.5) lands at x = 1.5 * 0.5 * 800 = 600 and y = (0.5 -
    // 0.25) * 600 = 150.
    return D3DXVECTOR3((p.x * inverseW + 1.0f) * 0.5f * float(viewport.Width),
                       (0.5f - p.y * inverseW * 0.5f) * float(viewport.Height), p.z);
}

// Answers true as soon as one of the eight corners passes every plane. The planes are refreshed
// first, so the test uses the camera as it stands now.
bool IsCubeInFrustum(Camera *camera, const D3DXVECTOR3 &centre, float halfEdge) {
    camera->UpdateFrustumPlanes();
    const D3DXPLANE *planes = camera->GetFrustumPlanes();

    for (int sx = -1; sx <= 1; sx += 2) {
        for (int sy = -1; sy <= 1; sy += 2) {
            for (int sz = -1; sz <= 1; sz += 2) {
                const D3DXVECTOR3 corner(centre.x + sx * halfEdge, centre.y + sy * halfEdge,
                                         centre.z + sz * halfEdge);
                bool inside = true;
                // Plane normals point inwards, so a negative distance means outside and a corner
                // exactly on a plane counts as inside. The loop stops at the first plane that
                // rejects the corner.
                for (int i = 0; i < FRUSTUM_PLANE_COUNT && inside; ++i)
                    inside = !(planes[i].a * corner.x + planes[i].b * corner.y + planes[i].c * corner.z +
                                   planes[i].d < 0);
                if (inside)
                    return true;
            }
        }
    }
    return false;
}

void SetGammaRamp(IDirect3DDevice9 *device, GammaCurve curve, double factor) {
    if (!g_gammaRampSaved) {
        device->GetGammaRamp(0, &g_savedGammaRamp);
        WORD *channels[3] = {g_savedGammaRamp.red, g_savedGammaRamp.green, g_savedGammaRamp.blue};
        for (WORD *channel : channels)
            for (int i = 0; i < 256; ++i)
                channel[i] = WORD(channel[i] << 8);
        g_gammaRampSaved = true;
    }
    // The curve works on a copy of the saved ramp, not on what the display shows now, so calls
    // don't build up: a GammaScale factor of 2 followed by 0.5 gives half the saved ramp.
    D3DGAMMARAMP ramp = g_savedGammaRamp;
    WORD *channels[3] = {ramp.red, ramp.green, ramp.blue};
    // Entries 0 and 1 of each channel skip the curve and keep their saved values.
    for (WORD *channel : channels)
        for (int i = 2; i < 256; ++i)
            channel[i] = curve(channel[i], factor);
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}

// A linear curve for SetGammaRamp: with factor 1.5 an entry of 1000 becomes 1500, and with factor
// 2 an entry of 40000 stops at 65535.
WORD GammaScale(WORD entry, double factor) {
    return ClampEntry(std::trunc(double(entry) * factor));
}

// Works on the entry as a fraction of full scale, so both ends stay put for positive factors, and
// factors above 1 brighten the middle: with factor 2, 16384 becomes 32767.
WORD GammaPower(WORD entry, double factor) {
    return ClampEntry(std::trunc(65535.0 * std::pow(double(entry) / 65535.0, 1.0 / factor)));
}

// Makes the next SetGammaRamp read the device's ramp again and take that as its base.
void ForgetSavedGammaRamp() {
    g_gammaRampSaved = false;
}

// GetRenderTarget adds a reference to the surface, which the ComPtr gives back on both ways out.
// On failure the description is left untouched.
bool GetRenderTargetDesc(IDirect3DDevice9 *device, D3DSURFACE_DESC *description) {
    ComPtr<IDirect3DSurface9> target;
    if (FAILED(device->GetRenderTarget(0, &target)) || !target)
        return false;
    target->GetDesc(description);
    return true;
}

IDirect3DTexture9 *LoadTexture(const char *name) {
    return LoadFromStorage<IDirect3DTexture9>(name, [&](const std::vector<unsigned char> &bytes,
                                                       IDirect3DTexture9 **texture) {
        return RenderStateManager::Instance()->D3DXCreateTextureFromFileInMemory(bytes.data(), UINT(bytes.size()),
                                                                                 texture, name);
    });
}

IDirect3DTexture9 *LoadTextureEx(const char *name, UINT width, UINT height, UINT mipLevels, D3DFORMAT format,
                                 DWORD usage, D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DXIMAGE_INFO *info) {
    return LoadFromStorage<IDirect3DTexture9>(name, [&](const std::vector<unsigned char> &bytes,
                                                       IDirect3DTexture9 **texture) {
        // The order changes here: this function takes format before usage, the create call usage
        // before format. The 0 after the filters turns colour keying off.
        return RenderStateManager::Instance()->D3DXCreateTextureFromFileInMemoryEx(
            bytes.data(), UINT(bytes.size()), width, height, mipLevels, usage, format, pool, filter, mipFilter, 0,
            info, nullptr, texture, name);
    });
}

IDirect3DCubeTexture9 *LoadCubeTexture(const char *name) {
    return LoadFromStorage<IDirect3DCubeTexture9>(name, [&](const std::vector<unsigned char> &bytes,
                                                           IDirect3DCubeTexture9 **texture) {
        return RenderStateManager::Instance()->D3DXCreateCubeTextureFromFileInMemory(
            bytes.data(), UINT(bytes.size()), texture, name);
    });
}

// Needs no file size: it appends blocks of up to 65536 bytes until none are left, so 150000 bytes
// arrive as 65536, 65536 and 18928. Unlike ReadStorageFile it accepts an empty file. When the file
// can't be opened, the vector comes back empty.
bool ReadWholeFile(const char *path, std::vector<unsigned char> &bytes) {
    bytes.clear();
    FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return false;
    unsigned char chunk[65536];
    size_t read;
    while ((read = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + read);
    std::fclose(file);
    return true;
}

// A null module means the running executable. Each lookup runs only if the one before it
// succeeded, and a failure gives null with size 0. The pointer leads into the loaded module's own
// memory: don't free it or use it after the module is unloaded.
const void *FindDataResource(HMODULE module, const char *name, UINT &size) {
    if (!module)
        module = GetModuleHandleA(nullptr);
    HRSRC resource = FindResourceA(module, name, MAKEINTRESOURCEA(10));   // RT_RCDATA
    HGLOBAL handle = resource ? LoadResource(module, resource) : nullptr;
    const void *bytes = handle ? LockResource(handle) : nullptr;
    size = bytes ? UINT(SizeofResource(module, resource)) : 0;
    return bytes;
}

// Counts processor ticks, not seconds, so differences between two readings are what has meaning.
uint64_t ReadTimeStamp() {
    return __rdtsc();
}

} // namespace DXUtil

// Fog worked out per pixel from depth. It is switched on whatever the mode, whereas ApplyVertexFog
// switches it off for D3DFOG_NONE.
void FogDesc::ApplyPixelFog() const {
    RenderStateManager *rsm = RenderStateManager::Instance();
    rsm->SetRenderState(D3DRS_FOGENABLE, TRUE);
    rsm->SetRenderState(D3DRS_FOGCOLOR, color);
    rsm->SetRenderState(D3DRS_FOGTABLEMODE, mode);
    SetFogDistances(rsm, *this);
}

void FogDesc::ApplyVertexFog() const {
    RenderStateManager *rsm = RenderStateManager::Instance();
    rsm->SetRenderState(D3DRS_FOGENABLE, mode != D3DFOG_NONE ? TRUE : FALSE);
    rsm->SetRenderState(D3DRS_FOGCOLOR, color);
    rsm->SetRenderState(D3DRS_FOGVERTEXMODE, mode);
    SetFogDistances(rsm, *this);
    // Range fog measures true distance from the viewer instead of depth. Direct3D offers it for
    // vertex fog only, so ApplyPixelFog has no such step.
    if (rangeFog)
        rsm->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
}
