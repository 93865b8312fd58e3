#include "Engine/RenderStateManager.h"

#include "Engine/DXUtil.h"
#include "Engine/DeviceObject.h"
#include "Engine/ImageSize.h"
#include "Engine/PngRows.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/TextureFormats.h"
#include "foundation/Log.h"

#include <dxerr9.h>
#include <wrl/client.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

const float FLOAT_EPSILON = 1.1920929e-7f;   // 2^-23
const DWORD FLOAT_ONE = 0x3F800000;

struct StateValue {
    DWORD state;
    DWORD value;
};

// What the caches hold after SetDevice; entries not listed keep their value.
const StateValue DEFAULT_RENDER_STATES[] = {
    {D3DRS_ZENABLE, 1},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, 1},
    {D3DRS_ALPHATESTENABLE, 0},
    {D3DRS_LASTPIXEL, 1},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAREF, 0},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_DITHERENABLE, 0},
    {D3DRS_ALPHABLENDENABLE, 0},
    {D3DRS_FOGENABLE, 0},
    {D3DRS_SPECULARENABLE, 0},
    {D3DRS_FOGCOLOR, 0},
    {D3DRS_FOGTABLEMODE, 0},
    {D3DRS_FOGSTART, FLOAT_ONE},
    {D3DRS_FOGEND, FLOAT_ONE},
    {D3DRS_FOGDENSITY, FLOAT_ONE},
    {D3DRS_DEPTHBIAS, 0},
    {D3DRS_RANGEFOGENABLE, 0},
    {D3DRS_STENCILENABLE, 0},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILREF, 0},
    {D3DRS_STENCILMASK, 0xFFFFFFFF},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
    {D3DRS_WRAP0, 0},
    {D3DRS_WRAP1, 0},
    {D3DRS_WRAP2, 0},
    {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0},
    {D3DRS_WRAP5, 0},
    {D3DRS_WRAP6, 0},
    {D3DRS_WRAP7, 0},
    {D3DRS_CLIPPING, 1},
    {D3DRS_LIGHTING, 1},
    {D3DRS_AMBIENT, 0},
    {D3DRS_FOGVERTEXMODE, 0},
    {D3DRS_COLORVERTEX, 1},
    {D3DRS_LOCALVIEWER, 1},
    {D3DRS_NORMALIZENORMALS, 0},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_VERTEXBLEND, 0},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_POINTSIZE, FLOAT_ONE},
    {D3DRS_POINTSIZE_MIN, FLOAT_ONE},
    {D3DRS_POINTSPRITEENABLE, 0},
    {D3DRS_POINTSCALEENABLE, 0},
    {D3DRS_POINTSCALE_A, FLOAT_ONE},
    {D3DRS_POINTSCALE_B, FLOAT_ONE},
    {D3DRS_POINTSCALE_C, FLOAT_ONE},
    {D3DRS_MULTISAMPLEANTIALIAS, 1},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_PATCHEDGESTYLE, 0},
    {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE},
    {D3DRS_POINTSIZE_MAX, 0},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, 0},
    {D3DRS_COLORWRITEENABLE, 0x0F},
    {D3DRS_TWEENFACTOR, 0},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
};

// The states the table above leaves out whose Direct3D default is not 0. A device
// holds these after its creation and after every reset; a cache that kept an older
// value there would drop a later request for that value.
const StateValue DEVICE_DEFAULT_RENDER_STATES[] = {
    {D3DRS_POSITIONDEGREE, D3DDEGREE_CUBIC},
    {D3DRS_NORMALDEGREE, D3DDEGREE_LINEAR},
    {D3DRS_MINTESSELLATIONLEVEL, FLOAT_ONE},
    {D3DRS_MAXTESSELLATIONLEVEL, FLOAT_ONE},
    {D3DRS_ADAPTIVETESS_Z, FLOAT_ONE},
    {D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_COLORWRITEENABLE1, 0x0F},
    {D3DRS_COLORWRITEENABLE2, 0x0F},
    {D3DRS_COLORWRITEENABLE3, 0x0F},
    {D3DRS_BLENDFACTOR, 0xFFFFFFFF},
    {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
    {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO},
    {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
};

// Rows of the tables above and below whose value is not what Direct3D puts in a new or
// reset device (FogStart 0, PointScaleB and PointScaleC 0, PointSizeMax 64, MaxAnisotropy
// the integer 1). SetDevice sends them, so that the device holds what the cache says and
// a later request for exactly that value is rightly dropped.
const D3DRENDERSTATETYPE RENDER_STATES_SENT_WITH_THE_DEVICE[] = {
    D3DRS_FOGSTART, D3DRS_POINTSCALE_B, D3DRS_POINTSCALE_C, D3DRS_POINTSIZE_MAX};
const D3DSAMPLERSTATETYPE SAMPLER_STATES_SENT_WITH_THE_DEVICE[] = {D3DSAMP_MAXANISOTROPY};

// Per stage; COLOROP, ALPHAOP and TEXCOORDINDEX depend on the stage and are set apart.
const StateValue DEFAULT_TEXTURE_STAGE_STATES[] = {
    {D3DTSS_COLORARG1, D3DTA_TEXTURE},
    {D3DTSS_COLORARG2, D3DTA_CURRENT},
    {D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
    {D3DTSS_ALPHAARG2, D3DTA_CURRENT},
    {D3DTSS_BUMPENVMAT00, 0},
    {D3DTSS_BUMPENVMAT01, 0},
    {D3DTSS_BUMPENVMAT10, 0},
    {D3DTSS_BUMPENVMAT11, 0},
    {D3DTSS_BUMPENVLSCALE, 0},
    {D3DTSS_BUMPENVLOFFSET, 0},
    {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
    {D3DTSS_COLORARG0, D3DTA_CURRENT},
    {D3DTSS_ALPHAARG0, D3DTA_CURRENT},
    {D3DTSS_RESULTARG, D3DTA_CURRENT},
};

const StateValue DEFAULT_SAMPLER_STATES[] = {
    {D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
    {D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
    {D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP},
    {D3DSAMP_BORDERCOLOR, 0},
    {D3DSAMP_MAGFILTER, D3DTEXF_POINT},
    {D3DSAMP_MINFILTER, D3DTEXF_POINT},
    {D3DSAMP_MIPFILTER, D3DTEXF_NONE},
    {D3DSAMP_MIPMAPLODBIAS, 0},
    {D3DSAMP_MAXMIPLEVEL, 0},
    {D3DSAMP_MAXANISOTROPY, FLOAT_ONE},
    {D3DSAMP_SRGBTEXTURE, 0},
    {D3DSAMP_ELEMENTINDEX, 0},
    {D3DSAMP_DMAPOFFSET, 0},
};

// A light as the table holds it before anything set it.
D3DLIGHT9 UnsetLight() {
    D3DLIGHT9 light;
    std::memset(&light, 0, sizeof(light));
    light.Type = D3DLIGHT_POINT;
    return light;
}

template <class Levels>
inline void RecordOldValue(Levels &undo, int level, DWORD entry, DWORD oldValue) {
    unsigned char &flag = undo.flags[level][entry];
    if (flag)
        return;
    flag = 1;
    auto &record = undo.records[level][undo.count[level]++];
    record.entry = entry;
    record.oldValue = oldValue;
}

// A value the cache already holds is not sent again; the first change of an entry in
// a level records the value it replaces.
template <class Levels, class Send>
inline void SetCached(Levels &undo, int level, DWORD *cache, DWORD entry, DWORD value, Send send) {
    DWORD &cached = cache[entry];
    if (cached == value)
        return;
    RecordOldValue(undo, level, entry, cached);
    send();
    cached = value;
}

// An index outside the caches is refused with one log line naming the operation.
bool InRange(const char *operation, const char *unit, DWORD index, int count) {
    if (index < DWORD(count))
        return true;
    LogPrintf(GlobalLog, "RenderStateManager::%s refused: %s %lu is out of range\n", operation, unit,
              (unsigned long)index);
    return false;
}

bool InRange(const char *operation, const char *unit, DWORD index, int count, DWORD type, int types) {
    if (index < DWORD(count) && type < DWORD(types))
        return true;
    LogPrintf(GlobalLog, "RenderStateManager::%s refused: %s %lu, type %lu is out of range\n", operation, unit,
              (unsigned long)index, (unsigned long)type);
    return false;
}

template <class Levels>
inline void OpenLevel(Levels &undo, int level) {
    std::memset(undo.flags[level], 0, sizeof(undo.flags[level]));
    undo.count[level] = 0;
}

// Puts back the recorded values of `level` that differ from the cache; `send`
// gives each restored entry to the device.
template <class Levels, class Send>
inline void RestoreLevel(Levels &undo, int level, DWORD *cache, Send send) {
    const int count = undo.count[level];
    for (int i = 0; i < count; ++i) {
        const auto &record = undo.records[level][i];
        if (cache[record.entry] != record.oldValue) {
            send(record.entry, record.oldValue);
            cache[record.entry] = record.oldValue;
        }
    }
}

// Bytes of one mip level or surface by the counting rules.
int LevelBytes(D3DFORMAT format, UINT width, UINT height) {
    const int pixels = int(width * height);
    switch (format) {
    case D3DFMT_DXT1:
        return pixels / 16 * 8;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return pixels;
    default:
        return pixels * RenderStateManager::GetBytesPerPixel(format);
    }
}

} // namespace

SingletonHolder<RenderStateManager> RenderStateManager::s_instance STARTUP_OBJECT(STARTUP_ENGINE_SINGLETONS);
namespace {
CStartupMark engineSingletonsMark STARTUP_OBJECT(STARTUP_ENGINE_SINGLETONS)("engine singletons");

unsigned NextDeviceSerial() {
    static std::atomic<unsigned> last(0);
    return ++last;
}
} // namespace

RenderStateManager *RenderStateManager::Instance() {
    return s_instance.Get();
}

void RenderStateManager::SetInstance(RenderStateManager *manager) {
    s_instance.Set(manager);
}

RenderStateManager *RenderStateManager::ExchangeInstance(RenderStateManager *manager) {
    return s_instance.Exchange(manager);
}

RenderStateManager *RenderStateManager::GetExistingInstance() {
    return s_instance.Peek();
}

RenderStateManager::RenderStateManager()
    : m_device(nullptr),
      m_depthBias(0.0f),
      m_totalBytes(0),
      m_vertexBufferBytes(0),
      m_indexBufferBytes(0),
      m_loadedTextureBytes(0),
      m_createdTextureBytes(0),
      m_enabledLightCount(0),
      m_lightList(nullptr),
      m_clipSpacePlane(0.0f, 0.0f, 0.0f, 0.0f),
      m_worldSpacePlane(0.0f, 0.0f, 0.0f, 0.0f),
      m_clipPlaneStale(true),
      m_worldPlaneSent(true),
      m_level(0),
      m_refusedPushes(0),
      m_nextDeviceObjectEntry(0),
      m_deviceSerial(NextDeviceSerial()) {
    std::memset(m_textureStageStates, 0, sizeof(m_textureStageStates));
    std::memset(m_samplerStates, 0, sizeof(m_samplerStates));
    std::memset(m_renderStates, 0, sizeof(m_renderStates));
    // Identity, as a device holds after creation and after a reset.
    for (D3DXMATRIX &matrix : m_matrices)
        D3DXMatrixIdentity(&matrix);
    for (LightRecord &record : m_lights) {
        record.enabled = FALSE;
        record.light = UnsetLight();
    }
    OpenLevel(m_renderUndo, 0);
    OpenLevel(m_textureStageUndo, 0);
    OpenLevel(m_samplerUndo, 0);
    std::memset(&m_caps, 0, sizeof(m_caps));
}

RenderStateManager::~RenderStateManager() = default;

void RenderStateManager::SetDevice(IDirect3DDevice9 *device) {
    m_device = device;
    m_deviceSerial = NextDeviceSerial();
    ApplyDefaultStates();
    SendDepartingDefaults();
}

void RenderStateManager::SendDepartingDefaults() {
    if (!m_device)
        return;
    for (D3DRENDERSTATETYPE state : RENDER_STATES_SENT_WITH_THE_DEVICE)
        m_device->SetRenderState(state, m_renderStates[state]);
    for (DWORD sampler = 0; sampler < SAMPLERS; ++sampler)
        for (D3DSAMPLERSTATETYPE type : SAMPLER_STATES_SENT_WITH_THE_DEVICE)
            m_device->SetSamplerState(sampler, type, m_samplerStates[sampler * SAMPLER_TYPES + type]);
}

// Every entry the tables do not list takes Direct3D's own default, which is what the
// device holds now (0 for every texture-stage and sampler entry left out).
void RenderStateManager::ApplyDefaultStates() {
    std::memset(m_renderStates, 0, sizeof(m_renderStates));
    std::memset(m_textureStageStates, 0, sizeof(m_textureStageStates));
    std::memset(m_samplerStates, 0, sizeof(m_samplerStates));
    for (const StateValue &entry : DEVICE_DEFAULT_RENDER_STATES)
        m_renderStates[entry.state] = entry.value;
    for (const StateValue &entry : DEFAULT_RENDER_STATES)
        m_renderStates[entry.state] = entry.value;
    for (DWORD stage = 0; stage < TEXTURE_STAGES; ++stage) {
        DWORD *states = m_textureStageStates + stage * TEXTURE_STAGE_TYPES;
        for (const StateValue &entry : DEFAULT_TEXTURE_STAGE_STATES)
            states[entry.state] = entry.value;
        states[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        states[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        states[D3DTSS_TEXCOORDINDEX] = stage;
    }
    for (DWORD sampler = 0; sampler < SAMPLERS; ++sampler) {
        DWORD *states = m_samplerStates + sampler * SAMPLER_TYPES;
        for (const StateValue &entry : DEFAULT_SAMPLER_STATES)
            states[entry.state] = entry.value;
    }
}

const D3DCAPS9 *RenderStateManager::GetDeviceCaps() {
    if (m_device)
        m_device->GetDeviceCaps(&m_caps);
    return &m_caps;
}

// --- Device objects and reset ---

void RenderStateManager::AddDeviceObject(CDeviceObject *object) {
    const uint64_t entry = m_nextDeviceObjectEntry++;
    m_deviceObjects.emplace_hint(m_deviceObjects.end(), entry, object);
    m_deviceObjectEntries.emplace(object, entry);
}

void RenderStateManager::RemoveDeviceObject(CDeviceObject *object) {
    const auto entries = m_deviceObjectEntries.equal_range(object);
    for (auto it = entries.first; it != entries.second; ++it)
        m_deviceObjects.erase(it->second);
    m_deviceObjectEntries.erase(entries.first, entries.second);
}

bool RenderStateManager::ResetDevice(D3DPRESENT_PARAMETERS *presentation) {
    // An object told may take itself or others off the list, or add some: the next
    // one is found after the entry just told.
    for (auto it = m_deviceObjects.begin(); it != m_deviceObjects.end();) {
        const uint64_t entry = it->first;
        it->second->OnDeviceLost();
        it = m_deviceObjects.upper_bound(entry);
    }
    if (!m_device) {
        LogPrintf(GlobalLog, "FAILED to reset device: %s\n", DXGetErrorString9A(D3DERR_INVALIDCALL));
        Sleep(500);
        return false;
    }
    ReleaseBindings();
    D3DDISPLAYMODE mode;
    m_device->GetDisplayMode(0, &mode);
    const HRESULT result = m_device->Reset(presentation);
    if (FAILED(result)) {
        LogPrintf(GlobalLog, "FAILED to reset device: %s\n", DXGetErrorString9A(result));
        Sleep(500);
        return false;
    }
    SetDevice(m_device);
    RestoreDeviceState();
    return true;
}

// The device holds a reference to every bound stream, index buffer and texture, and a
// default-pool resource still alive makes Reset fail; the reset clears these bindings
// anyway.
void RenderStateManager::ReleaseBindings() {
    D3DCAPS9 caps;
    std::memset(&caps, 0, sizeof(caps));
    m_device->GetDeviceCaps(&caps);
    const DWORD streams = caps.MaxStreams ? caps.MaxStreams : 1;
    for (DWORD stream = 0; stream < streams; ++stream)
        m_device->SetStreamSource(stream, nullptr, 0, 0);
    m_device->SetIndices(nullptr);
    for (DWORD stage = 0; stage < TEXTURE_STAGES; ++stage)
        m_device->SetTexture(stage, nullptr);
}

// A reset puts the device's transforms, lights and clip plane back to their defaults;
// send what the caches hold so both agree again.
void RenderStateManager::RestoreDeviceState() {
    static const D3DTRANSFORMSTATETYPE kinds[MATRIX_COUNT - 1] = {
        D3DTS_VIEW, D3DTS_WORLD, D3DTS_PROJECTION, D3DTS_WORLD1, D3DTS_WORLD2, D3DTS_WORLD3,
        D3DTS_TEXTURE0, D3DTS_TEXTURE1, D3DTS_TEXTURE2, D3DTS_TEXTURE3, D3DTS_TEXTURE4,
        D3DTS_TEXTURE5, D3DTS_TEXTURE6, D3DTS_TEXTURE7};
    for (D3DTRANSFORMSTATETYPE kind : kinds)
        SendTransform(kind, GetTransform(kind));

    const D3DLIGHT9 unset = UnsetLight();
    for (DWORD index = 0; index < MAX_LIGHTS; ++index) {
        const LightRecord &record = m_lights[index];
        if (std::memcmp(&record.light, &unset, sizeof(unset)) != 0)
            m_device->SetLight(index, &record.light);
        if (record.enabled)
            m_device->LightEnable(index, record.enabled);
    }

    m_device->SetClipPlane(0, m_worldSpacePlane);
    m_worldPlaneSent = true;
    m_clipPlaneStale = true;
}

// --- Cached states ---

void RenderStateManager::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (!InRange("SetRenderState", "state", state, RENDER_STATES))
        return;
    IDirect3DDevice9 *device = m_device;
    SetCached(m_renderUndo, m_level, m_renderStates, state, value,
              [&] { if (device) device->SetRenderState(state, value); });
}

void RenderStateManager::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (!InRange("SetTextureStageState", "stage", stage, TEXTURE_STAGES, type, TEXTURE_STAGE_TYPES))
        return;
    IDirect3DDevice9 *device = m_device;
    SetCached(m_textureStageUndo, m_level, m_textureStageStates, stage * TEXTURE_STAGE_TYPES + type, value,
              [&] { if (device) device->SetTextureStageState(stage, type, value); });
}

void RenderStateManager::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    if (!InRange("SetSamplerState", "sampler", sampler, SAMPLERS, type, SAMPLER_TYPES))
        return;
    IDirect3DDevice9 *device = m_device;
    SetCached(m_samplerUndo, m_level, m_samplerStates, sampler * SAMPLER_TYPES + type, value,
              [&] { if (device) device->SetSamplerState(sampler, type, value); });
}

DWORD RenderStateManager::GetRenderState(D3DRENDERSTATETYPE state) const {
    return InRange("GetRenderState", "state", state, RENDER_STATES) ? m_renderStates[state] : 0;
}

DWORD RenderStateManager::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const {
    if (!InRange("GetTextureStageState", "stage", stage, TEXTURE_STAGES, type, TEXTURE_STAGE_TYPES))
        return 0;
    return m_textureStageStates[stage * TEXTURE_STAGE_TYPES + type];
}

DWORD RenderStateManager::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const {
    if (!InRange("GetSamplerState", "sampler", sampler, SAMPLERS, type, SAMPLER_TYPES))
        return 0;
    return m_samplerStates[sampler * SAMPLER_TYPES + type];
}

void RenderStateManager::PushStates() {
    if (m_level + 1 >= UNDO_LEVELS) {
        LogPrintf(GlobalLog, "RenderStateManager::PushStates refused: all %i undo levels are open\n",
                  UNDO_LEVELS - 1);
        ++m_refusedPushes;
        return;
    }
    ++m_level;
    OpenLevel(m_renderUndo, m_level);
    OpenLevel(m_textureStageUndo, m_level);
    OpenLevel(m_samplerUndo, m_level);
}

void RenderStateManager::PopStates() {
    if (m_refusedPushes > 0) {
        --m_refusedPushes;
        return;
    }
    if (m_level == 0) {
        LogPrintf(GlobalLog, "RenderStateManager::PopStates refused: no undo level is open\n");
        return;
    }
    IDirect3DDevice9 *device = m_device;
    RestoreLevel(m_renderUndo, m_level, m_renderStates, [device](DWORD entry, DWORD value) {
        if (device)
            device->SetRenderState(D3DRENDERSTATETYPE(entry), value);
    });
    RestoreLevel(m_textureStageUndo, m_level, m_textureStageStates, [device](DWORD entry, DWORD value) {
        if (device)
            device->SetTextureStageState(entry / TEXTURE_STAGE_TYPES,
                                         D3DTEXTURESTAGESTATETYPE(entry % TEXTURE_STAGE_TYPES), value);
    });
    RestoreLevel(m_samplerUndo, m_level, m_samplerStates, [device](DWORD entry, DWORD value) {
        if (device)
            device->SetSamplerState(entry / SAMPLER_TYPES, D3DSAMPLERSTATETYPE(entry % SAMPLER_TYPES), value);
    });
    --m_level;
}

// --- Transforms ---

D3DXMATRIX *RenderStateManager::GetTransform(D3DTRANSFORMSTATETYPE kind) {
    switch (DWORD(kind)) {
    case D3DTS_VIEW:
        return &m_matrices[MATRIX_VIEW];
    case D3DTS_PROJECTION:
        return &m_matrices[MATRIX_PROJECTION];
    case D3DTS_WORLD:
        return &m_matrices[MATRIX_WORLD];
    case D3DTS_WORLD1:
        return &m_matrices[MATRIX_WORLD1];
    case D3DTS_WORLD2:
        return &m_matrices[MATRIX_WORLD2];
    case D3DTS_WORLD3:
        return &m_matrices[MATRIX_WORLD3];
    default:
        if (DWORD(kind) >= DWORD(D3DTS_TEXTURE0) && DWORD(kind) <= DWORD(D3DTS_TEXTURE7))
            return &m_matrices[MATRIX_TEXTURE0 + (kind - D3DTS_TEXTURE0)];
        return &m_matrices[MATRIX_OTHER];
    }
}

void RenderStateManager::SetTransform(D3DTRANSFORMSTATETYPE kind, const D3DMATRIX *matrix) {
    D3DXMATRIX *cached = GetTransform(kind);
    if (static_cast<const D3DMATRIX *>(cached) != matrix)
        *static_cast<D3DMATRIX *>(cached) = *matrix;
    SendTransform(kind, cached);
    if (kind == D3DTS_VIEW || kind == D3DTS_PROJECTION)
        m_clipPlaneStale = true;
}

// A projection goes out with its near plane moved by the depth bias; everything else
// unchanged.
void RenderStateManager::SendTransform(D3DTRANSFORMSTATETYPE kind, const D3DMATRIX *matrix) {
    if (!m_device)
        return;
    if (kind == D3DTS_PROJECTION && m_depthBias > FLOAT_EPSILON && std::fabs(matrix->_33) > FLOAT_EPSILON) {
        const float farPlane = matrix->_43 / (1.0f - matrix->_33);
        const float fieldOfView = 2.0f * std::atan(1.0f / matrix->_22);
        const float aspect = matrix->_22 / matrix->_11;
        const float nearPlane = (1.0f - 1.0f / matrix->_33) * farPlane;
        D3DXMATRIX biased;
        D3DXMatrixPerspectiveFovLH(&biased, fieldOfView, aspect, nearPlane * (1.0f + m_depthBias), farPlane);
        m_device->SetTransform(D3DTS_PROJECTION, &biased);
        return;
    }
    m_device->SetTransform(kind, matrix);
}

void RenderStateManager::SetDepthBias(float bias) {
    if (std::fabs(bias - m_depthBias) <= FLOAT_EPSILON)
        return;
    m_depthBias = bias;
    SetTransform(D3DTS_PROJECTION, GetTransform(D3DTS_PROJECTION));
}

// --- Clip plane 0 ---

HRESULT RenderStateManager::SetClipPlane(DWORD index, const float *plane) {
    m_worldSpacePlane = D3DXPLANE(plane[0], plane[1], plane[2], plane[3]);
    m_clipPlaneStale = true;
    return m_device ? m_device->SetClipPlane(index, plane) : D3DERR_INVALIDCALL;
}

bool RenderStateManager::TransformClipPlane() {
    if (!m_clipPlaneStale)
        return false;
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, GetTransform(D3DTS_VIEW), GetTransform(D3DTS_PROJECTION));
    // A plane goes from world to clip space by the inverse transpose of the matrix.
    if (D3DXMatrixInverse(&viewProjection, nullptr, &viewProjection)) {
        D3DXMatrixTranspose(&viewProjection, &viewProjection);
        D3DXPlaneTransform(&m_clipSpacePlane, &m_worldSpacePlane, &viewProjection);
    }
    m_clipPlaneStale = false;
    return true;
}

bool RenderStateManager::IsClipPlaneEnabled() const {
    return (m_renderStates[D3DRS_CLIPPLANEENABLE] & 1) != 0;
}

bool RenderStateManager::UpdateClipPlane() {
    if (!IsClipPlaneEnabled() || !m_device)
        return false;
    ComPtr<IDirect3DVertexShader9> shader;
    m_device->GetVertexShader(&shader);
    if (shader) {
        const bool heldWorldPlane = m_worldPlaneSent;
        TransformClipPlane();
        m_device->SetClipPlane(0, m_clipSpacePlane);
        m_worldPlaneSent = false;
        return heldWorldPlane;
    }
    m_device->SetClipPlane(0, m_worldSpacePlane);
    m_worldPlaneSent = true;
    return false;
}

void RenderStateManager::ApplyClipSpacePlane() {
    if (!IsClipPlaneEnabled() || !m_device)
        return;
    TransformClipPlane();
    m_device->SetClipPlane(0, m_clipSpacePlane);
    m_worldPlaneSent = false;
}

void RenderStateManager::ApplyWorldSpacePlane() {
    if (!IsClipPlaneEnabled() || !m_device)
        return;
    m_device->SetClipPlane(0, m_worldSpacePlane);
    m_worldPlaneSent = true;
}

// --- Lights ---

HRESULT RenderStateManager::LightEnable(DWORD index, BOOL enable) {
    if (!InRange("LightEnable", "light", index, MAX_LIGHTS))
        return D3DERR_INVALIDCALL;
    LightRecord &record = m_lights[index];
    if (record.enabled == enable)
        return S_OK;
    if (!m_device)
        return D3DERR_INVALIDCALL;
    const HRESULT result = m_device->LightEnable(index, enable);
    if (FAILED(result))
        return result;
    // Two non-zero values differ as numbers but both mean on: count each light once.
    m_enabledLightCount += (enable != 0) - (record.enabled != 0);
    record.enabled = enable;
    return result;
}

HRESULT RenderStateManager::SetLight(DWORD index, const D3DLIGHT9 *light) {
    if (!InRange("SetLight", "light", index, MAX_LIGHTS))
        return D3DERR_INVALIDCALL;
    if (!m_device || !light)
        return D3DERR_INVALIDCALL;
    const HRESULT result = m_device->SetLight(index, light);
    if (SUCCEEDED(result))
        m_lights[index].light = *light;
    return result;
}

HRESULT RenderStateManager::GetLight(DWORD index, D3DLIGHT9 *light) const {
    if (!InRange("GetLight", "light", index, MAX_LIGHTS))
        return D3DERR_INVALIDCALL;
    if (light)
        *light = m_lights[index].light;
    return m_lights[index].enabled ? S_OK : E_FAIL;
}

bool RenderStateManager::IsLightEnabled(DWORD index) const {
    return InRange("IsLightEnabled", "light", index, MAX_LIGHTS) && m_lights[index].enabled != 0;
}

// --- Resource accounting ---

void RenderStateManager::AddCount(int &counter, int bytes) {
    counter += bytes;
    m_totalBytes += bytes;
}

int RenderStateManager::ForgetVertexBufferBytes(int bytes) {
    AddCount(m_vertexBufferBytes, -bytes);
    return bytes;
}

int RenderStateManager::ForgetIndexBufferBytes(int bytes) {
    AddCount(m_indexBufferBytes, -bytes);
    return bytes;
}

void RenderStateManager::AddVertexBufferBytes(int bytes) {
    AddCount(m_vertexBufferBytes, bytes);
}

void RenderStateManager::AddIndexBufferBytes(int bytes) {
    AddCount(m_indexBufferBytes, bytes);
}

void RenderStateManager::AddLoadedTextureBytes(int bytes) {
    AddCount(m_loadedTextureBytes, bytes);
}

void RenderStateManager::AddCreatedTextureBytes(int bytes) {
    AddCount(m_createdTextureBytes, bytes);
}

int RenderStateManager::GetBytesPerPixel(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_G16R16F:
        return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_R16F:
        return 2;
    default:
        return 0;
    }
}

namespace {
// Bytes of one face's levels; the same for plain and cube textures.
template <class Texture> int LevelChainBytes(Texture *texture) {
    int bytes = 0;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level) {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(texture->GetLevelDesc(level, &desc)))
            bytes += LevelBytes(desc.Format, desc.Width, desc.Height);
    }
    return bytes;
}
} // namespace

int RenderStateManager::GetTextureSize(IDirect3DTexture9 *texture) {
    return texture ? LevelChainBytes(texture) : 0;
}

int RenderStateManager::GetCubeTextureSize(IDirect3DCubeTexture9 *texture) {
    return texture ? LevelChainBytes(texture) * 6 : 0;
}

int RenderStateManager::GetSurfaceSize(IDirect3DSurface9 *surface) {
    if (!surface)
        return 0;
    D3DSURFACE_DESC desc;
    if (FAILED(surface->GetDesc(&desc)))
        return 0;
    return LevelBytes(desc.Format, desc.Width, desc.Height);
}

uint64_t RenderStateManager::GetTextureMemory(IDirect3DBaseTexture9 *texture) {
    if (!texture)
        return 0;
    uint64_t bytes = 0;
    const DWORD levels = texture->GetLevelCount();
    switch (texture->GetType()) {
    case D3DRTYPE_TEXTURE:
    case D3DRTYPE_CUBETEXTURE: {
        const bool cube = texture->GetType() == D3DRTYPE_CUBETEXTURE;
        for (DWORD level = 0; level < levels; ++level) {
            D3DSURFACE_DESC desc;
            const HRESULT described = cube ? static_cast<IDirect3DCubeTexture9 *>(texture)->GetLevelDesc(level, &desc)
                                           : static_cast<IDirect3DTexture9 *>(texture)->GetLevelDesc(level, &desc);
            if (SUCCEEDED(described))
                bytes += GetLevelBytes(uint32_t(desc.Format), desc.Width, desc.Height);
        }
        return cube ? bytes * 6 : bytes;
    }
    case D3DRTYPE_VOLUMETEXTURE:
        for (DWORD level = 0; level < levels; ++level) {
            D3DVOLUME_DESC desc;
            if (SUCCEEDED(static_cast<IDirect3DVolumeTexture9 *>(texture)->GetLevelDesc(level, &desc)))
                bytes += GetLevelBytes(uint32_t(desc.Format), desc.Width, desc.Height) * desc.Depth;
        }
        return bytes;
    default:
        return 0;
    }
}

// --- Creation wrappers ---

HRESULT RenderStateManager::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                               IDirect3DVertexBuffer9 **result, HANDLE *) {
    return Counted(
        result, m_vertexBufferBytes,
        [&] { return m_device->CreateVertexBuffer(length, usage, fvf, pool, result, nullptr); },
        [&](IDirect3DVertexBuffer9 *buffer) {
            m_createdVertexBuffers.push_back(buffer);
            return int(length);
        });
}

HRESULT RenderStateManager::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DIndexBuffer9 **result, HANDLE *) {
    return Counted(
        result, m_indexBufferBytes,
        [&] { return m_device->CreateIndexBuffer(length, usage, format, pool, result, nullptr); },
        [&](IDirect3DIndexBuffer9 *buffer) {
            m_createdIndexBuffers.push_back(buffer);
            return int(length);
        });
}

// --- Texture charges ---

const HRESULT RenderStateManager::IMAGE_REFUSED = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0200);
const HRESULT RenderStateManager::BUDGET_REFUSED = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0201);

bool RenderStateManager::IsRefused(HRESULT result) {
    return result == IMAGE_REFUSED || result == BUDGET_REFUSED;
}

namespace {

bool IsDefaultSide(UINT side) {
    return side == 0 || side == D3DX_DEFAULT || side == D3DX_DEFAULT_NONPOW2 || side == D3DX_FROM_FILE;
}

// A texture side asked of an image, kept within the engine's bound as D3DX keeps it
// within the device's limit; 0 and the D3DX_DEFAULT values (the image's own side) stay.
UINT BoundAskedSide(UINT side) {
    if (IsDefaultSide(side))
        return side;
    return side < RenderStateManager::MAX_IMAGE_SIDE ? side : RenderStateManager::MAX_IMAGE_SIDE;
}

UINT NextPowerOfTwo(UINT side) {
    UINT power = 1;
    while (power < side && power < 0x80000000u)
        power <<= 1;
    return power;
}

// The side D3DX makes of an image asked `asked`: the image's own for the defaults,
// rounded up to a power of two for D3DX_DEFAULT.
UINT ImageTextureSide(UINT asked, uint32_t own) {
    if (asked == D3DX_DEFAULT)
        return NextPowerOfTwo(own);
    return IsDefaultSide(asked) ? own : asked;
}

// The shape of a TextureAsk and who makes it.
const bool PLAIN = false, CUBE = true;
const bool BY_DEVICE = false, BY_D3DX = true;

UINT SmallerLimit(UINT limit, DWORD deviceLimit) {
    return deviceLimit != 0 && deviceLimit < limit ? UINT(deviceLimit) : limit;
}

std::string GetResourceName(const char *resource) {
    if (IS_INTRESOURCE(resource))
        return "#" + std::to_string(unsigned(reinterpret_cast<UINT_PTR>(resource)));
    return resource;
}

} // namespace

RenderStateManager::TextureCharge RenderStateManager::PlanTextureCharge(const TextureAsk &ask,
                                                                       const ImageSize *image) {
    UINT width = image ? ImageTextureSide(ask.width, image->width) : ask.width;
    UINT height = image ? ImageTextureSide(ask.height, image->height) : ask.height;
    UINT levels = ask.levels == D3DX_DEFAULT || ask.levels == D3DX_FROM_FILE ? 0 : ask.levels;
    D3DFORMAT format = ask.format == D3DFMT_UNKNOWN && image ? D3DFORMAT(image->loadFormat) : ask.format;
    if (ask.throughD3DX && ask.cube)
        D3DXCheckCubeTextureRequirements(m_device, &width, &levels, ask.usage, &format, ask.pool);
    else if (ask.throughD3DX)
        D3DXCheckTextureRequirements(m_device, &width, &height, &levels, ask.usage, &format, ask.pool);
    if (ask.cube)
        height = width;
    TextureCharge charge;
    charge.bytes = GetLevelChainBytes(uint32_t(format), width, height, 1, levels) * (ask.cube ? 6 : 1);
    if (ask.name && *ask.name)
        charge.what = std::string("texture ") + ask.name;
    else if (ask.cube)
        charge.what = "cube texture of " + std::to_string(width) + " texels a side";
    else
        charge.what = "texture of " + std::to_string(width) + " x " + std::to_string(height) + " texels";
    return charge;
}

bool RenderStateManager::SettleTexture(SceneLoadScope &load, IDirect3DBaseTexture9 *made,
                                       const TextureCharge &charge) {
    const uint64_t bytes = GetTextureMemory(made);
    if (bytes != charge.bytes) {
        load.Refund(SCENE_COST_TEXTURE, charge.bytes);
        if (!load.Charge(SCENE_COST_TEXTURE, bytes, charge.what))
            return false;
    }
    load.NoteHeld(made);
    return true;
}

template <class Resource, class Create, class Size>
HRESULT RenderStateManager::CountedTexture(Resource **created, int &counter, const TextureAsk &ask,
                                           const ImageSize *image, Create create, Size size) {
    if (!m_device || !created)
        return D3DERR_INVALIDCALL;
    SceneLoadScope *load = SceneLoadScope::GetCurrent();
    if (!load)
        return Counted(created, counter, create, size);
    const TextureCharge charge = PlanTextureCharge(ask, image);
    if (!load->Charge(SCENE_COST_TEXTURE, charge.bytes, charge.what))
        return BUDGET_REFUSED;
    const HRESULT result = create();
    if (FAILED(result) || !*created) {
        load->Refund(SCENE_COST_TEXTURE, charge.bytes);
        return result;
    }
    if (!SettleTexture(*load, *created, charge)) {
        (*created)->Release();
        *created = nullptr;
        return BUDGET_REFUSED;
    }
    AddCount(counter, size(*created));
    return result;
}

namespace {

UINT ImageSideLimitOf(const D3DCAPS9 &caps) {
    return SmallerLimit(SmallerLimit(RenderStateManager::MAX_IMAGE_SIDE, caps.MaxTextureWidth), caps.MaxTextureHeight);
}

} // namespace

UINT RenderStateManager::GetImageSideLimit() { return ImageSideLimitOf(*GetDeviceCaps()); }

bool RenderStateManager::WithinSideLimit(const char *operation, UINT width, UINT height, const char *name) {
    const UINT limit = GetImageSideLimit();
    if (width <= limit && height <= limit)
        return true;
    LogPrintf(GlobalLog, "RenderStateManager::%s refused %s: %u x %u texels, a side longer than %u%s%s\n", operation,
              name && *name ? name : "a texture", width, height, limit,
              limit < MAX_IMAGE_SIDE ? ", the device's limit" : "", SceneLoadScope::DescribeCurrent().c_str());
    return false;
}

// --- Creation wrappers: empty textures ---

HRESULT RenderStateManager::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                          D3DPOOL pool, IDirect3DTexture9 **result, HANDLE *, const char *name) {
    if (!m_device || !result)
        return D3DERR_INVALIDCALL;
    if (!WithinSideLimit("CreateTexture", width, height, name))
        return IMAGE_REFUSED;
    return CountedTexture(
        result, m_createdTextureBytes, {width, height, levels, usage, format, pool, PLAIN, BY_DEVICE, name}, nullptr,
        [&] { return m_device->CreateTexture(width, height, levels, usage, format, pool, result, nullptr); },
        GetTextureSize);
}

HRESULT RenderStateManager::CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format,
                                              D3DPOOL pool, IDirect3DCubeTexture9 **result, HANDLE *,
                                              const char *name) {
    if (!m_device || !result)
        return D3DERR_INVALIDCALL;
    if (!WithinSideLimit("CreateCubeTexture", edgeLength, edgeLength, name))
        return IMAGE_REFUSED;
    return CountedTexture(
        result, m_createdTextureBytes, {edgeLength, edgeLength, levels, usage, format, pool, CUBE, BY_DEVICE, name},
        nullptr,
        [&] { return m_device->CreateCubeTexture(edgeLength, levels, usage, format, pool, result, nullptr); },
        GetCubeTextureSize);
}

HRESULT RenderStateManager::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                      D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                                                      BOOL discard, IDirect3DSurface9 **result,
                                                      HANDLE *sharedHandle) {
    return Counted(
        result, m_createdTextureBytes,
        [&] {
            return m_device->CreateDepthStencilSurface(width, height, format, multiSample, quality, discard,
                                                       result, sharedHandle);
        },
        GetSurfaceSize);
}

HRESULT RenderStateManager::D3DXCreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                              D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 **result,
                                              const char *name) {
    if (!m_device || !result)
        return D3DERR_INVALIDCALL;
    width = BoundAskedSide(width);
    height = BoundAskedSide(height);
    return CountedTexture(
        result, m_createdTextureBytes, {width, height, levels, usage, format, pool, PLAIN, BY_D3DX, name}, nullptr,
        [&] { return ::D3DXCreateTexture(m_device, width, height, levels, usage, format, pool, result); },
        GetTextureSize);
}

HRESULT RenderStateManager::D3DXCreateCubeTexture(UINT edgeLength, UINT, DWORD, D3DFORMAT format, D3DPOOL,
                                                  IDirect3DCubeTexture9 **result, const char *name) {
    if (!m_device || !result)
        return D3DERR_INVALIDCALL;
    edgeLength = BoundAskedSide(edgeLength);
    return CountedTexture(
        result, m_createdTextureBytes, {edgeLength, edgeLength, 1, 0, format, D3DPOOL_MANAGED, CUBE, BY_D3DX, name},
        nullptr,
        [&] { return ::D3DXCreateCubeTexture(m_device, edgeLength, 1, 0, format, D3DPOOL_MANAGED, result); },
        GetCubeTextureSize);
}

// --- Images ---

HRESULT RenderStateManager::MeasureImage(const void *data, UINT size, const char *name) {
    ImageSize image;
    return MeasureImage(data, size, name, image);
}

HRESULT RenderStateManager::MeasureImage(const void *data, UINT size, const char *name, ImageSize &image) {
    const HRESULT measured = MeasureImageHeader(data, size, name, image);
    if (FAILED(measured))
        return measured;
    // Checking a PNG's data inflates it whole.
    if (image.format == ImageFileFormat::Png && !ChargeImageRead(image, size, name))
        return BUDGET_REFUSED;
    return CheckImageData(data, size, name, image);
}

bool RenderStateManager::ChargeImageRead(const ImageSize &image, UINT size, const char *name) {
    return SceneLoadScope::ChargeCurrentWorkDescribed(SCENE_WORK_DECODE, image.GetDecodeWork(size), [name] {
        return std::string("image ") + (name && *name ? name : "in memory");
    });
}

HRESULT RenderStateManager::MeasureImageHeader(const void *data, UINT size, const char *name, ImageSize &image) {
    if (!ReadImageSize(static_cast<const unsigned char *>(data), size, image))
        return D3DXERR_INVALIDDATA;
    // The device is asked once for its limits, and the texts of a refusal are
    // made only for its line.
    const D3DCAPS9 *caps = GetDeviceCaps();
    const UINT limit = ImageSideLimitOf(*caps);
    const UINT depthLimit = SmallerLimit(limit, caps->MaxVolumeExtent);
    const uint64_t decoded = image.GetDecodedBytes();
    const bool pastSide = image.width > limit || image.height > limit || image.depth > depthLimit;
    const bool pastScans = image.scans > MAX_IMAGE_SCANS || image.scanBlocks > MAX_IMAGE_SCAN_BLOCKS;
    if (!pastSide && decoded <= MAX_IMAGE_DECODE_BYTES && !pastScans)
        return S_OK;
    const char *shown = name && *name ? name : "in memory";
    std::string sides = std::to_string(image.width) + " x " + std::to_string(image.height);
    if (image.depth > 1)
        sides += " x " + std::to_string(image.depth);
    if (pastSide) {
        const UINT crossed = image.width > limit || image.height > limit ? limit : depthLimit;
        LogPrintf(GlobalLog, "Refused image %s: a %s of %s texels, a side longer than %u%s%s\n", shown,
                  GetImageFormatName(image.format), sides.c_str(), crossed,
                  crossed < MAX_IMAGE_SIDE ? ", the device's limit" : "", SceneLoadScope::DescribeCurrent().c_str());
        return IMAGE_REFUSED;
    }
    if (decoded > MAX_IMAGE_DECODE_BYTES) {
        LogPrintf(GlobalLog, "Refused image %s: a %s of %s texels%s decodes to %llu bytes, more than %llu%s\n", shown,
                  GetImageFormatName(image.format), sides.c_str(), image.cube ? ", six faces," : "",
                  (unsigned long long)decoded, (unsigned long long)MAX_IMAGE_DECODE_BYTES,
                  SceneLoadScope::DescribeCurrent().c_str());
        return IMAGE_REFUSED;
    }
    if (pastScans) {
        LogPrintf(GlobalLog,
                  "Refused image %s: a %s of %s texels in %u scans walks %llu blocks, more than %u scans or %llu "
                  "blocks%s\n",
                  shown, GetImageFormatName(image.format), sides.c_str(), image.scans,
                  (unsigned long long)image.scanBlocks, MAX_IMAGE_SCANS, (unsigned long long)MAX_IMAGE_SCAN_BLOCKS,
                  SceneLoadScope::DescribeCurrent().c_str());
        return IMAGE_REFUSED;
    }
    return S_OK;
}

HRESULT RenderStateManager::CheckImageData(const void *data, UINT size, const char *name, const ImageSize &image) {
    const char *shown = name && *name ? name : "in memory";
    const std::string sides = std::to_string(image.width) + " x " + std::to_string(image.height);
    if (image.format == ImageFileFormat::Png) {
        const unsigned char *bytes = static_cast<const unsigned char *>(data);
        const uint64_t rows = GetPngRowBytes(bytes, size);
        if (rows != 0 && InflatesPastRows(bytes, size, rows)) {
            LogPrintf(GlobalLog,
                      "Refused image %s: a PNG of %s texels whose data inflates past the %llu bytes of its rows%s\n",
                      shown, sides.c_str(), (unsigned long long)rows, SceneLoadScope::DescribeCurrent().c_str());
            return IMAGE_REFUSED;
        }
    }
    return S_OK;
}

template <class Resource, class Create, class Size>
HRESULT RenderStateManager::CountedImage(Resource **created, const void *data, UINT size, const TextureAsk &ask,
                                         Create create, Size sizeOf) {
    if (!m_device || !created)
        return D3DERR_INVALIDCALL;
    ImageSize image;
    const HRESULT measured = MeasureImageHeader(data, size, ask.name, image);
    if (FAILED(measured))
        return measured;
    // The image's data is read through only once its texture has room in the
    // load's account: an image the account refuses costs no more than its header.
    return CountedTexture(
        created, m_loadedTextureBytes, ask, &image,
        [&] {
            if (!ChargeImageRead(image, size, ask.name))
                return BUDGET_REFUSED;
            const HRESULT checked = CheckImageData(data, size, ask.name, image);
            return FAILED(checked) ? checked : create();
        },
        sizeOf);
}

HRESULT RenderStateManager::D3DXCreateTextureFromFileInMemoryEx(const void *data, UINT size, UINT width,
                                                                UINT height, UINT mipLevels, DWORD usage,
                                                                D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                                                DWORD mipFilter, D3DCOLOR,
                                                                D3DXIMAGE_INFO *sourceInfo, PALETTEENTRY *,
                                                                IDirect3DTexture9 **result, const char *imageName) {
    width = BoundAskedSide(width);
    height = BoundAskedSide(height);
    return CountedImage(
        result, data, size, {width, height, mipLevels, usage, format, pool, PLAIN, BY_D3DX, imageName},
        [&] {
            return ::D3DXCreateTextureFromFileInMemoryEx(m_device, data, size, width, height, mipLevels, usage,
                                                         format, pool, filter, mipFilter, 0, sourceInfo, nullptr,
                                                         result);
        },
        GetTextureSize);
}

HRESULT RenderStateManager::D3DXCreateTextureFromFileInMemory(const void *data, UINT size,
                                                              IDirect3DTexture9 **result, const char *imageName) {
    return CountedImage(
        result, data, size,
        {D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, PLAIN, BY_D3DX, imageName},
        [&] { return ::D3DXCreateTextureFromFileInMemory(m_device, data, size, result); }, GetTextureSize);
}

HRESULT RenderStateManager::D3DXCreateTextureFromFileExA(const char *fileName, UINT, UINT, UINT, DWORD,
                                                         D3DFORMAT, D3DPOOL, DWORD, DWORD, D3DCOLOR,
                                                         D3DXIMAGE_INFO *, PALETTEENTRY *,
                                                         IDirect3DTexture9 **result) {
    if (!m_device || !result)
        return D3DERR_INVALIDCALL;
    std::vector<unsigned char> bytes;
    if (!DXUtil::ReadWholeFile(fileName, bytes))
        return D3DXERR_INVALIDDATA;
    return D3DXCreateTextureFromFileInMemoryEx(bytes.data(), UINT(bytes.size()), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                               D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                               nullptr, nullptr, result, fileName);
}

HRESULT RenderStateManager::D3DXCreateTextureFromFileA(const char *fileName, IDirect3DTexture9 **result) {
    if (!m_device || !result)
        return D3DERR_INVALIDCALL;
    std::vector<unsigned char> bytes;
    if (!DXUtil::ReadWholeFile(fileName, bytes))
        return D3DXERR_INVALIDDATA;
    return D3DXCreateTextureFromFileInMemory(bytes.data(), UINT(bytes.size()), result, fileName);
}

HRESULT RenderStateManager::D3DXCreateTextureFromResourceExA(HMODULE, const char *resource, UINT, UINT, UINT,
                                                             DWORD, D3DFORMAT, D3DPOOL, DWORD, DWORD,
                                                             D3DCOLOR, D3DXIMAGE_INFO *, PALETTEENTRY *,
                                                             IDirect3DTexture9 **result) {
    if (!m_device || !result)
        return D3DERR_INVALIDCALL;
    UINT size = 0;
    const void *bytes = DXUtil::FindDataResource(nullptr, resource, size);
    if (!bytes)
        return D3DXERR_INVALIDDATA;
    return D3DXCreateTextureFromFileInMemoryEx(bytes, size, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                                               D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                               result, GetResourceName(resource).c_str());
}

HRESULT RenderStateManager::D3DXCreateTextureFromResourceA(HMODULE module, const char *resource,
                                                           IDirect3DTexture9 **result) {
    if (!m_device || !result)
        return D3DERR_INVALIDCALL;
    UINT size = 0;
    const void *bytes = DXUtil::FindDataResource(module, resource, size);
    if (!bytes)
        return D3DXERR_INVALIDDATA;
    return D3DXCreateTextureFromFileInMemory(bytes, size, result, GetResourceName(resource).c_str());
}

HRESULT RenderStateManager::D3DXCreateCubeTextureFromFileInMemory(const void *data, UINT size,
                                                                  IDirect3DCubeTexture9 **result,
                                                                  const char *imageName) {
    return CountedImage(
        result, data, size,
        {D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, CUBE, BY_D3DX, imageName},
        [&] { return ::D3DXCreateCubeTextureFromFileInMemory(m_device, data, size, result); }, GetCubeTextureSize);
}

HRESULT RenderStateManager::D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9 *surface, const void *data, UINT size,
                                                            const char *imageName) {
    if (!m_device || !surface)
        return D3DERR_INVALIDCALL;
    ImageSize image;
    HRESULT measured = MeasureImageHeader(data, size, imageName, image);
    if (SUCCEEDED(measured) && !ChargeImageRead(image, size, imageName))
        measured = BUDGET_REFUSED;
    if (SUCCEEDED(measured))
        measured = CheckImageData(data, size, imageName, image);
    if (FAILED(measured))
        return measured;
    return ::D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, data, size, nullptr, D3DX_DEFAULT, 0, nullptr);
}
