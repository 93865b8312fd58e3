// The values the engine writes into effects: transforms and their products, the
// camera, fog and ambient states, lights, time, and the normalization cube map.
#include "Engine/EffectBinding.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <map>

#include "Engine/Camera.h"
#include "Engine/Light.h"
#include "Engine/RenderStateManager.h"
#include "Engine/TextureLoading.h"
#include "foundation/Log.h"

using Microsoft::WRL::ComPtr;

namespace {

// Pairs the name an effect uses for an engine variable with the id that the switch in
// UpdateEngineVariables acts on.
struct EngineVariableName {
    const char *name;
    int id;
};

// The order of the entries doesn't matter, since BindEngineVariables sorts them by name. A new
// entry also needs a case in UpdateEngineVariables: an id without one is bound but falls through
// the switch, and its variable is never written there.
const EngineVariableName ENGINE_VARIABLES[] = {
    {"WorldViewProjectionMatrix", EV_WORLD_VIEW_PROJECTION_MATRIX},
    {"ViewProjectionMatrix", EV_VIEW_PROJECTION_MATRIX},
    {"WorldViewMatrix", EV_WORLD_VIEW_MATRIX},
    {"WorldMatrix", EV_WORLD_MATRIX},
    {"InverseWorldMatrix", EV_INVERSE_WORLD_MATRIX},
    {"EyePosition", EV_EYE_POSITION},
    {"TextureFactor", EV_TEXTURE_FACTOR},
    {"InverseTransposeWorldMatrix", EV_INVERSE_TRANSPOSE_WORLD_MATRIX},
    {"NormalizationCubeMap", EV_NORMALIZATION_CUBE_MAP},
    {"LightPosition", EV_LIGHT_POSITION},
    {"LightRangeValues", EV_LIGHT_RANGE_VALUES},
    {"LightMaterialAmbient", EV_LIGHT_MATERIAL_AMBIENT},
    {"LightMaterialDiffuse", EV_LIGHT_MATERIAL_DIFFUSE},
    {"LightMaterialSpecular", EV_LIGHT_MATERIAL_SPECULAR},
    {"MaterialDiffuse", EV_MATERIAL_DIFFUSE},
    {"EnvironmentType", EV_ENVIRONMENT_TYPE},
    {"InverseTransposeWorldViewMatrix", EV_INVERSE_TRANSPOSE_WORLD_VIEW_MATRIX},
    {"SpecularType", EV_SPECULAR_TYPE},
    {"InverseTransposeViewMatrix", EV_INVERSE_TRANSPOSE_VIEW_MATRIX},
    {"FogColor", EV_FOG_COLOR},
    {"FogDensity", EV_FOG_DENSITY},
    {"FogLinearParameters", EV_FOG_LINEAR_PARAMETERS},
    {"Ambient", EV_AMBIENT},
    {"AmbientColor", EV_AMBIENT_COLOR},
    {"LightRange", EV_LIGHT_RANGE},
    {"LightDirection", EV_LIGHT_DIRECTION},
    {"ShaderLightParameters", EV_SHADER_LIGHT_PARAMETERS},
    {"Time", EV_TIME},
    {"ProjectionMatrix", EV_PROJECTION_MATRIX},
    {"ViewMatrix", EV_VIEW_MATRIX},
    {"DepthBias", EV_DEPTH_BIAS},
    {"ClipPlane", EV_CLIP_PLANE},
    {"FogParams", EV_FOG_PARAMS},
};

// The scratch list of each array-valued engine variable.
int ScratchIndex(int id) {
    // The result indexes m_scratch. The eight ids here are the same eight that
    // UpdateEngineVariables hands to WriteLightValues, so -1 isn't reached from there; a new light
    // array needs its own number here as well as a case there.
    switch (id) {
    case EV_LIGHT_RANGE: return 0;
    case EV_LIGHT_DIRECTION: return 1;
    case EV_SHADER_LIGHT_PARAMETERS: return 2;
    case EV_LIGHT_POSITION: return 3;
    case EV_LIGHT_MATERIAL_DIFFUSE: return 4;
    case EV_LIGHT_MATERIAL_SPECULAR: return 5;
    case EV_LIGHT_MATERIAL_AMBIENT: return 6;
    case EV_LIGHT_RANGE_VALUES: return 7;
    default: return -1;
    }
}

const float BYTE_SCALE = 1.0f / 255.0f;

// Takes a packed ARGB color apart into x = red, y = green, z = blue, w = alpha, each from 0 to 1.
// For example 0xFF804000 gives about (0.502, 0.251, 0, 1).
D3DXVECTOR4 UnpackColor(DWORD color) {
    return D3DXVECTOR4(float((color >> 16) & 0xFF) * BYTE_SCALE, float((color >> 8) & 0xFF) * BYTE_SCALE,
                       float(color & 0xFF) * BYTE_SCALE, float((color >> 24) & 0xFF) * BYTE_SCALE);
}

// Direct3D 9 passes float render states as the raw bits of a DWORD, so the bits are copied and not
// converted: 0x3F800000 becomes 1.0, where a cast would give 1065353216.
float AsFloat(DWORD bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

D3DXMATRIX Transposed(const D3DXMATRIX &matrix) {
    D3DXMATRIX result;
    D3DXMatrixTranspose(&result, &matrix);
    return result;
}

// D3DXMatrixInverse fails for a matrix that has no inverse. Starting from the identity means the
// result isn't uninitialized memory when the call leaves its output alone.
D3DXMATRIX Inverted(const D3DXMATRIX &matrix) {
    D3DXMATRIX result;
    D3DXMatrixIdentity(&result);
    D3DXMatrixInverse(&result, nullptr, &matrix);
    return result;
}

D3DXMATRIX Product(const D3DXMATRIX &a, const D3DXMATRIX &b) {
    D3DXMATRIX result;
    D3DXMatrixMultiply(&result, &a, &b);
    return result;
}

// The three attenuation factors go out as they are, in x, y and z; w is derived from the linear
// one, so an Attenuation1 of 0.01 gives 4. That factor must be nonzero for w to be finite.
D3DXVECTOR4 RangeValues(const D3DLIGHT9 &light) {
    return D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2,
                       float(0.04 / double(light.Attenuation1)));
}

// Precomputes the divisions for the shader. A range of 10 with a smooth value of 5 gives ratio 3
// and the vector (-0.1, -0.2, 3, 0.333). Both inputs must be nonzero for finite results.
D3DXVECTOR4 ShaderLightParameters(float range, float smooth) {
    const float ratio = range / smooth + 1;
    return D3DXVECTOR4(-1 / range, -1 / smooth, ratio, 1 / ratio);
}

// The position is the translation row of the light's world matrix, not the Position member of its
// D3DLIGHT9.
D3DXVECTOR4 LightPosition(const Light &light) {
    const D3DXMATRIX &world = *light.GetWorldMatrix();
    return D3DXVECTOR4(world._41, world._42, world._43, world._44);
}

// The normalization cube map, shared by every binding.
ComPtr<IDirect3DCubeTexture9> g_normalizationCubeMap;
// Remembers a failed creation or fill, so that the work and its log line aren't repeated at every
// update. ReleaseNormalizationCubeMap clears it.
bool g_normalizationCubeMapFailed = false;
// One value for the whole program, only stored and handed out here: EV_DEPTH_BIAS is written from
// the D3DRS_DEPTHBIAS render state and not from this.
float g_perLightDepthBias = DEFAULT_PER_LIGHT_DEPTH_BIAS;

} // namespace

// Searches the slots 0 to 7 and takes the lowest enabled one. When none is enabled, `light` keeps
// what the caller put in it, which WriteLightValues relies on by passing a zeroed struct.
bool GetFirstEnabledLight(const RenderStateManager &manager, D3DLIGHT9 &light) {
    for (int slot = 0; slot < 8; ++slot) {
        if (manager.IsLightEnabled(DWORD(slot))) {
            manager.GetLight(DWORD(slot), &light);
            return true;
        }
    }
    return false;
}

void SetPerLightDepthBias(float bias) { g_perLightDepthBias = bias; }
float GetPerLightDepthBias() { return g_perLightDepthBias; }

// ------------------------------------------------------------------ binding

void EffectBinding::BindEngineVariables(Technique &technique, std::vector<BoundEngineVariable> &bound) {
    // In name order, as the table of names is kept for every binding.
    static const std::map<std::string, int> names = [] {
        // Built on the first call and reused by every later one. If a name stood in the array
        // twice, the later entry's id would win.
        std::map<std::string, int> table;
        for (const EngineVariableName &entry : ENGINE_VARIABLES)
            table[entry.name] = entry.id;
        return table;
    }();
    // Only variables the technique uses are bound, so the per-update loop doesn't compute values
    // nobody reads. The entries are appended; what `bound` already holds stays.
    for (const auto &entry : names) {
        if (technique.IsVariableUsed(entry.first))
            bound.push_back({technique.GetVariable(entry.first), entry.second});
    }
}

// Writes the current value into each bound variable. Transforms, material and fog states are read
// once before the loop, so they must be set before this call. `light` is an index into the active
// light list and matters only for the single-vector forms of range, direction and shader light
// parameters.
void EffectBinding::UpdateEngineVariables(int light) {
    if (m_engineVariables.empty())
        return;
    RenderStateManager &states = *m_renderStateManager;
    const D3DXMATRIX world = *states.GetTransform(D3DTS_WORLD);
    const D3DXMATRIX view = *states.GetTransform(D3DTS_VIEW);
    const D3DXMATRIX projection = *states.GetTransform(D3DTS_PROJECTION);
    // The binding's own device comes first, then the manager's. With neither, the material stays
    // all zero and the clip plane keeps its default.
    IDirect3DDevice9 *device = m_device ? m_device : states.GetDevice();
    D3DMATERIAL9 material = {};
    if (device)
        device->GetMaterial(&material);
    const float fogStart = AsFloat(states.GetRenderState(D3DRS_FOGSTART));
    const float fogEnd = AsFloat(states.GetRenderState(D3DRS_FOGEND));
    const float fogDensity = AsFloat(states.GetRenderState(D3DRS_FOGDENSITY));

    for (const BoundEngineVariable &entry : m_engineVariables) {
        EffectVariable &variable = *entry.variable;
        switch (entry.id) {
        case EV_WORLD_VIEW_PROJECTION_MATRIX:
            // D3DX matrices work on row vectors, so the leftmost factor applies first: world, then
            // view, then projection. The result is transposed before it is set, as are the other
            // plain and inverse matrices in this switch.
            variable.SetMatrix(Transposed(Product(Product(world, view), projection)));
            break;
        case EV_VIEW_PROJECTION_MATRIX: variable.SetMatrix(Transposed(Product(view, projection))); break;
        case EV_WORLD_VIEW_MATRIX: variable.SetMatrix(Transposed(Product(world, view))); break;
        case EV_WORLD_MATRIX: variable.SetMatrix(Transposed(world)); break;
        case EV_INVERSE_WORLD_MATRIX: variable.SetMatrix(Transposed(Inverted(world))); break;
        case EV_EYE_POSITION: {
            D3DXVECTOR4 eye(0, 0, 0, 0);
            // Without an applied camera the eye is written as the origin, not left at its last
            // value. The w component is 0 either way.
            if (const Camera *camera = Camera::GetApplied()) {
                const D3DXVECTOR3 &position = *camera->GetPosition();
                eye = D3DXVECTOR4(position.x, position.y, position.z, 0);
            }
            variable.SetVector(eye);
            break;
        }
        case EV_TEXTURE_FACTOR: {
            // Picks the map whose alpha counts: the diffuse map if its slot is present, else the
            // projection map, else the diffuse alpha map. The alpha goes into the top byte with
            // the color bytes zero, so 128 becomes 0x80000000.
            const DiffuseMap *map = &m_diffuseAlpha;
            if (m_slots[MAP_SLOT_DIFFUSE].present)
                map = &m_diffuse;
            else if (m_slots[MAP_SLOT_PROJECTION].present)
                map = &m_projection;
            variable.SetDWORD(DWORD(map->GetFactorAlpha()) << 24);
            break;
        }
        // No Transposed here: the inverse transpose would be transposed once more before being
        // set, and the two transposes cancel out, leaving the plain inverse. The same holds for
        // the world-view and view versions below.
        case EV_INVERSE_TRANSPOSE_WORLD_MATRIX: variable.SetMatrix(Inverted(world)); break;
        case EV_NORMALIZATION_CUBE_MAP:
            // The cube map is created at the first update that needs it. Once the failure flag is
            // set, the variable is no longer written.
            if (!g_normalizationCubeMapFailed) {
                IDirect3DCubeTexture9 *cube = g_normalizationCubeMap ? g_normalizationCubeMap.Get()
                                                                      : CreateNormalizationCubeMap();
                variable.SetTexture(static_cast<IDirect3DBaseTexture9 *>(cube));
            }
            break;
        // These go to a helper because their value depends on whether the variable is a vector
        // array or a single vector.
        case EV_LIGHT_POSITION:
        case EV_LIGHT_RANGE_VALUES:
        case EV_LIGHT_MATERIAL_AMBIENT:
        case EV_LIGHT_MATERIAL_DIFFUSE:
        case EV_LIGHT_MATERIAL_SPECULAR:
        case EV_LIGHT_RANGE:
        case EV_LIGHT_DIRECTION:
        case EV_SHADER_LIGHT_PARAMETERS:
            WriteLightValues(entry.id, entry.variable, light, material);
            break;
        case EV_MATERIAL_DIFFUSE:
            variable.SetVector(D3DXVECTOR4(material.Diffuse.r, material.Diffuse.g, material.Diffuse.b,
                                           material.Diffuse.a));
            break;
        case EV_ENVIRONMENT_TYPE: variable.SetDWORD(m_environment.GetCubeTexture() ? 3 : 2); break;
        case EV_INVERSE_TRANSPOSE_WORLD_VIEW_MATRIX: variable.SetMatrix(Inverted(Product(world, view))); break;
        case EV_SPECULAR_TYPE: variable.SetDWORD(m_specular.GetCubeTexture() ? 3 : 2); break;
        case EV_INVERSE_TRANSPOSE_VIEW_MATRIX: variable.SetMatrix(Inverted(view)); break;
        case EV_FOG_COLOR: variable.SetVector(UnpackColor(states.GetRenderState(D3DRS_FOGCOLOR))); break;
        case EV_FOG_DENSITY: variable.SetVector(D3DXVECTOR4(fogDensity, fogDensity, fogDensity, fogDensity)); break;
        // The terms of linear fog, (end - distance) / (end - start), with the division done
        // beforehand. Start 100 and end 300 give x = 0.005 and y = 300; at distance 200 that makes
        // (300 - 200) * 0.005 = 0.5.
        case EV_FOG_LINEAR_PARAMETERS: variable.SetVector(D3DXVECTOR4(1 / (fogEnd - fogStart), fogEnd, 0, 0)); break;
        // The packed DWORD as the render state holds it; EV_AMBIENT_COLOR gives the same color
        // unpacked into floats.
        case EV_AMBIENT: variable.SetDWORD(states.GetRenderState(D3DRS_AMBIENT)); break;
        case EV_AMBIENT_COLOR: variable.SetVector(UnpackColor(states.GetRenderState(D3DRS_AMBIENT))); break;
        case EV_TIME: {
            const float time = float(m_timer.GetTime());
            variable.SetVector(D3DXVECTOR4(time, time, time, time));
            break;
        }
        case EV_PROJECTION_MATRIX: variable.SetMatrix(Transposed(projection)); break;
        case EV_VIEW_MATRIX: variable.SetMatrix(Transposed(view)); break;
        case EV_DEPTH_BIAS:
            variable.SetVector(D3DXVECTOR4(AsFloat(states.GetRenderState(D3DRS_DEPTHBIAS)), 0, 0, 0));
            break;
        case EV_CLIP_PLANE: {
            // The default plane gives 1 for every point with w = 1, so nothing lies on its
            // negative side and nothing is cut away. It is replaced only when bit 0 of the enable
            // mask, user plane 0, is set; the other planes aren't looked at.
            float plane[4] = {0, 0, 0, 1};
            if ((states.GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) && device)
                device->GetClipPlane(0, plane);
            variable.SetVector(D3DXVECTOR4(plane[0], plane[1], plane[2], plane[3]));
            break;
        }
        case EV_FOG_PARAMS:
            // Packs all the fog values into one vector: the vertex fog mode as a number
            // (D3DFOG_LINEAR becomes 3.0), the density, then the two linear terms of
            // EV_FOG_LINEAR_PARAMETERS.
            variable.SetVector(D3DXVECTOR4(float(states.GetRenderState(D3DRS_FOGVERTEXMODE)), fogDensity,
                                           1 / (fogEnd - fogStart), fogEnd));
            break;
        }
    }
}

// A vector array gets the values of the active lights in one call; any other type gets one vector,
// from the first enabled device light or from the light with index `light`. Where this returns
// early, the variable keeps its previous value.
void EffectBinding::WriteLightValues(int id, const EffectVariablePtr &pointer, int light,
                                     const D3DMATERIAL9 &material) {
    EffectVariable &variable = *pointer;
    const RenderStateManager &states = *m_renderStateManager;
    const SceneLightList *lights = states.GetLightList();
    const D3DXVECTOR4 global = UnpackColor(states.GetRenderState(D3DRS_AMBIENT));

    if (variable.GetType() == TVVectorArray) {
        if (!lights)
            return;
        const int count = lights->GetActiveLightCount();
        const uint32_t capacity = variable.GetArrayCapacity();
        uint32_t entries;
        // Decides how many elements are written. With a capacity of 8 and 3 active lights,
        // position, diffuse, range and direction write all 8 and pad the last 5, so no values of
        // former lights linger; the other four write 3.
        switch (id) {
        case EV_LIGHT_RANGE_VALUES:
        case EV_LIGHT_MATERIAL_AMBIENT:
            entries = uint32_t(count);
            if (entries == 0)
                return;
            break;
        case EV_LIGHT_MATERIAL_SPECULAR:
        case EV_SHADER_LIGHT_PARAMETERS:
            entries = std::min(capacity, uint32_t(count));
            break;
        default:
            entries = capacity;
            break;
        }
        // The list is kept between calls to avoid allocating at each update. It only grows, so it
        // may be longer than `entries`; the count passed on must be `entries` and not its size.
        std::vector<D3DXVECTOR4> &values = m_scratch[ScratchIndex(id)];
        if (values.size() < entries)
            values.resize(entries);
        for (uint32_t i = 0; i < entries; ++i) {
            const Light *source = int(i) < count ? lights->GetActiveLight(int(i)) : nullptr;
            D3DXVECTOR4 &value = values[i];
            if (!source) {
                // An element without a light gets zeros, so it adds nothing. A zero position would
                // be a real place at the origin, so the position is instead put as far away as a
                // float can express.
                value = id == EV_LIGHT_POSITION ? D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0) : D3DXVECTOR4(0, 0, 0, 0);
                continue;
            }
            const D3DLIGHT9 &device = source->GetDeviceLight();
            const float range = source->GetShaderRange();
            switch (id) {
            case EV_LIGHT_POSITION: value = LightPosition(*source); break;
            case EV_LIGHT_RANGE_VALUES: value = RangeValues(device); break;
            case EV_LIGHT_MATERIAL_AMBIENT:
                // The global ambient is added to the light's own before the material scales the
                // sum: global 0.2, light 0.1 and material 0.5 give 0.15.
                value = D3DXVECTOR4((global.x + device.Ambient.r) * material.Ambient.r,
                                    (global.y + device.Ambient.g) * material.Ambient.g,
                                    (global.z + device.Ambient.b) * material.Ambient.b, 0);
                break;
            case EV_LIGHT_MATERIAL_DIFFUSE:
                value = D3DXVECTOR4(material.Diffuse.r * device.Diffuse.r, material.Diffuse.g * device.Diffuse.g,
                                    material.Diffuse.b * device.Diffuse.b, 1);
                break;
            case EV_LIGHT_MATERIAL_SPECULAR:
                value = D3DXVECTOR4(material.Specular.r * device.Specular.r, material.Specular.g * device.Specular.g,
                                    material.Specular.b * device.Specular.b, material.Specular.a * device.Specular.a);
                break;
            case EV_LIGHT_RANGE: value = D3DXVECTOR4(range, range, range, 0); break;
            case EV_LIGHT_DIRECTION:
                value = D3DXVECTOR4(device.Direction.x, device.Direction.y, device.Direction.z, 0);
                break;
            case EV_SHADER_LIGHT_PARAMETERS:
                value = ShaderLightParameters(range, source->GetShaderAttenuationSmooth());
                break;
            }
        }
        // D3DXVECTOR4 is four consecutive floats, so the vectors can be passed as a float array;
        // `entries` counts vectors, not floats.
        variable.SetVectorArray(reinterpret_cast<const float *>(values.data()), entries);
        return;
    }

    // The single-vector form. The first five ids read the device light slots through the render
    // state manager, the remaining three read the scene's light list.
    switch (id) {
    case EV_LIGHT_POSITION:
    case EV_LIGHT_RANGE_VALUES:
    case EV_LIGHT_MATERIAL_AMBIENT:
    case EV_LIGHT_MATERIAL_DIFFUSE:
    case EV_LIGHT_MATERIAL_SPECULAR: {
        // A per-light technique gets these per light (SetLightVariables).
        if (m_perLight)
            return;
        // Zeroed so that with no enabled light diffuse and specular come out black and ambient is
        // just the global ambient times the material. Position and range values have no such
        // neutral value and are then left unwritten.
        D3DLIGHT9 first = {};
        const bool enabled = GetFirstEnabledLight(states, first);
        switch (id) {
        case EV_LIGHT_POSITION:
            if (enabled)
                variable.SetVector(D3DXVECTOR4(first.Position.x, first.Position.y, first.Position.z, 0));
            break;
        case EV_LIGHT_RANGE_VALUES:
            if (enabled)
                variable.SetVector(RangeValues(first));
            break;
        case EV_LIGHT_MATERIAL_AMBIENT:
            variable.SetVector(D3DXVECTOR4((global.x + first.Ambient.r) * material.Ambient.r,
                                           (global.y + first.Ambient.g) * material.Ambient.g,
                                           (global.z + first.Ambient.b) * material.Ambient.b, 0));
            break;
        case EV_LIGHT_MATERIAL_DIFFUSE:
            variable.SetVector(D3DXVECTOR4(material.Diffuse.r * first.Diffuse.r, material.Diffuse.g * first.Diffuse.g,
                                           material.Diffuse.b * first.Diffuse.b, 1));
            break;
        case EV_LIGHT_MATERIAL_SPECULAR:
            // The factor 3.3 applies only to this form, alpha included; the array form has none.
            // Material 0.5 and light 0.2 give 0.33 here and 0.1 there.
            variable.SetVector(D3DXVECTOR4(3.3f * material.Specular.r * first.Specular.r,
                                           3.3f * material.Specular.g * first.Specular.g,
                                           3.3f * material.Specular.b * first.Specular.b,
                                           3.3f * material.Specular.a * first.Specular.a));
            break;
        }
        break;
    }
    // Range, direction and shader light parameters need one particular active light. A negative
    // index, one past the end or an empty entry in the list leaves the variable as it was.
    default: {
        if (!lights || light < 0 || light >= lights->GetActiveLightCount())
            return;
        const Light *source = lights->GetActiveLight(light);
        if (!source)
            return;
        const float range = source->GetShaderRange();
        const D3DLIGHT9 &device = source->GetDeviceLight();
        // The range fills all four components here, while the array form sets w to 0.
        if (id == EV_LIGHT_RANGE)
            variable.SetVector(D3DXVECTOR4(range, range, range, range));
        else if (id == EV_LIGHT_DIRECTION)
            variable.SetVector(D3DXVECTOR4(device.Direction.x, device.Direction.y, device.Direction.z, 0));
        else
            variable.SetVector(ShaderLightParameters(range, source->GetShaderAttenuationSmooth()));
        break;
    }
    }
}

// ------------------------------------------------------------------ normalization cube map

IDirect3DCubeTexture9 *GetNormalizationCubeMap() { return g_normalizationCubeMap.Get(); }

// Clearing the failure flag as well lets the next CreateNormalizationCubeMap try again after an
// earlier failure.
void ReleaseNormalizationCubeMap() {
    g_normalizationCubeMap.Reset();
    g_normalizationCubeMapFailed = false;
}

// Does its work once; later calls return the stored pointer. The global keeps ownership, so
// callers must not release what they get.
IDirect3DCubeTexture9 *CreateNormalizationCubeMap() {
    if (g_normalizationCubeMap || g_normalizationCubeMapFailed)
        return g_normalizationCubeMap.Get();
    // The manager counts the bytes of the textures it creates.
    RenderStateManager *states = RenderStateManager::Instance();
    // A missing device is turned into an error code so that it takes the same logging and failure
    // path as a failed creation. The texture has a single mip level, the only one
    // FillNormalizationCubeMap writes.
    HRESULT result = states->GetDevice()
                         ? states->CreateCubeTexture(256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                                     g_normalizationCubeMap.ReleaseAndGetAddressOf())
                         : D3DERR_INVALIDCALL;
    if (FAILED(result)) {
        LogPrintf(GlobalLog, "Failed to create normalization cube map: %s\n", GetResultName(result).c_str());
        g_normalizationCubeMap.Reset();
        g_normalizationCubeMapFailed = true;
        return nullptr;
    }
    if (!FillNormalizationCubeMap(g_normalizationCubeMap.Get()))
        g_normalizationCubeMapFailed = true;
    return g_normalizationCubeMap.Get();
}

namespace {

// Maps -1..1 to 0..255, rounding to the nearest: 0 gives 128 and 0.5 gives 191. The two limits
// catch components that rounding has pushed slightly past 1 or -1, which would otherwise not fit
// the byte.
unsigned char DirectionByte(float component) {
    const float scaled = (component + 1) * 0.5f;
    if (scaled >= 1)
        return 255;
    if (scaled <= 0)
        return 0;
    return (unsigned char)(int(scaled * 255 + 0.5f));
}

// Turns a position on a face, u to the right and v downwards, into a direction that isn't
// normalized yet. The faces follow Direct3D's order +X, -X, +Y, -Y, +Z, -Z, and the component
// fixed at 1 or -1 is the face's axis: the middle of face 0 is (1, 0, 0).
D3DXVECTOR3 FaceDirection(int face, float u, float v) {
    switch (face) {
    case 0: return D3DXVECTOR3(1, -v, -u);
    case 1: return D3DXVECTOR3(-1, -v, u);
    case 2: return D3DXVECTOR3(u, 1, v);
    case 3: return D3DXVECTOR3(u, -1, -v);
    case 4: return D3DXVECTOR3(u, -v, 1);
    default: return D3DXVECTOR3(-u, -v, -1);
    }
}

} // namespace

// Stores in each texel the unit vector pointing towards it, so a lookup with a vector of any
// length returns its normalized direction as a color. Stops at the first face that can't be
// locked; the faces before it stay filled.
bool FillNormalizationCubeMap(IDirect3DCubeTexture9 *cube) {
    // Must equal the edge length CreateNormalizationCubeMap asks for, and the 128 below is half of
    // it; change all three together.
    const int size = 256;
    for (int face = 0; face < 6; ++face) {
        ComPtr<IDirect3DSurface9> surface;
        HRESULT result = cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, surface.GetAddressOf());
        D3DLOCKED_RECT locked = {};
        if (SUCCEEDED(result))
            result = surface->LockRect(&locked, nullptr, 0);
        if (FAILED(result)) {
            LogPrintf(GlobalLog, "Failed to lock normalization cube map surface %d: %s\n", face,
                      GetResultName(result).c_str());
            return false;
        }
        for (int y = 0; y < size; ++y) {
            // Pitch is in bytes and may exceed 256 * 4, so the row's start is computed on a byte
            // pointer before the cast to DWORD.
            DWORD *row = reinterpret_cast<DWORD *>(static_cast<unsigned char *>(locked.pBits) + y * locked.Pitch);
            for (int x = 0; x < size; ++x) {
                // Column 0 maps to -1, column 128 to 0 and column 255 to about 0.992; rows
                // likewise.
                D3DXVECTOR3 direction = FaceDirection(face, float(x) / 128 - 1, float(y) / 128 - 1);
                D3DXVec3Normalize(&direction, &direction);
                // Packed as X8R8G8B8 with x in red, y in green and z in blue. The middle of face
                // 4, direction (0, 0, 1), becomes 0x008080FF; a shader gets the vector back with
                // color * 2 - 1.
                row[x] = (DWORD(DirectionByte(direction.x)) << 16) | (DWORD(DirectionByte(direction.y)) << 8) |
                         DWORD(DirectionByte(direction.z));
            }
        }
        // Each face is unlocked before the next one is locked and before its surface pointer goes
        // out of scope.
        surface->UnlockRect();
    }
    return true;
}
