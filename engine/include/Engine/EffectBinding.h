#pragma once
// The part of every material that ties its texture maps to an effect: eleven
// map slots with their map objects, the material's own copy of the effect chosen
// for the present slots (which shares the effect file's parts, see Effect), the
// technique drawn with it, and the variables of that technique that the maps,
// the lights and the engine's values are written into before every pass.
//
// A technique named "OmniPass" is drawn per light: first the passes of an
// ambient technique (from a second effect chosen for the ambient maps), then its
// own passes once for every enabled light.

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Effect.h"
#include "Engine/EffectVariable.h"
#include "Engine/TexMap.h"
#include "Engine/Technique.h"
#include "foundation/Timer.h"

class Material;
class Object;
class RenderStateManager;

// Map slots; the numbers are also the map kinds of the scene file.
enum MapSlotIndex : int {
    MAP_SLOT_DIFFUSE = 0,
    MAP_SLOT_DIFFUSE2 = 1,
    MAP_SLOT_DIFFUSE3 = 2,
    MAP_SLOT_BUMP = 3,
    MAP_SLOT_ENVIRONMENT = 4,
    MAP_SLOT_ALPHA = 5,
    MAP_SLOT_LIGHT = 6,
    MAP_SLOT_DIFFUSE_ALPHA = 7,
    MAP_SLOT_ENV_ALPHA = 8,
    MAP_SLOT_PROJECTION = 9,
    MAP_SLOT_SPECULAR = 10,
    MAP_SLOT_COUNT = 11
};

// The slot of a scene-file map kind ("Diffuse", "EnvAlpha"...), compared exactly;
// MAP_SLOT_COUNT for any other text.
int GetMapKindByName(const std::string &kind);
// The scene-file kind name of a slot ("DiffuseAlpha", "EnvAlpha"...).
const char *GetMapKindName(int slot);
// The slot name effects know a slot by (slot 7 is "Diffuse", slot 8
// "EnvironmentAlpha").
const char *GetMapSlotName(int slot);

struct MapSlot {
    std::string name;
    Map *map = nullptr;
    uint8_t present = 0;
};

// The up to six variables of a technique that one map feeds: the texture (named
// like the prefix), then prefix + "TexCoordIndex", "TransformMatrix",
// "TransformFlags", "AddressU" and "AddressV". Only names that a pass of the
// technique reads are bound.
class MapVariableSet {
public:
    enum Bit {
        BIT_TEXTURE = 0,
        BIT_TEXCOORD_INDEX = 1,
        BIT_TRANSFORM_MATRIX = 2,
        BIT_TRANSFORM_FLAGS = 3,
        BIT_ADDRESS_U = 4,
        BIT_ADDRESS_V = 5,
        BIT_COUNT = 6
    };

    void Bind(Technique &technique, const std::string &prefix);
    // Writes the map's values when it changed (or animates), or when forced.
    void Update(Map &map, bool forced);
    void Clear();

    uint32_t GetBoundMask() const { return m_bound; }
    const EffectVariablePtr &GetVariable(int bit) const { return m_variables[bit]; }

    static const char *const SUFFIXES[BIT_COUNT];

private:
    EffectVariablePtr m_variables[BIT_COUNT];
    uint32_t m_bound = 0;
};

// Ids of the values the engine writes into effects (see EngineVariables.cpp).
enum EngineVariableId : int {
    EV_WORLD_VIEW_PROJECTION_MATRIX = 0,
    EV_VIEW_PROJECTION_MATRIX = 1,
    EV_WORLD_VIEW_MATRIX = 2,
    EV_WORLD_MATRIX = 3,
    EV_INVERSE_WORLD_MATRIX = 4,
    EV_EYE_POSITION = 5,
    EV_TEXTURE_FACTOR = 6,
    EV_INVERSE_TRANSPOSE_WORLD_MATRIX = 7,
    EV_NORMALIZATION_CUBE_MAP = 8,
    EV_LIGHT_POSITION = 9,
    EV_LIGHT_RANGE_VALUES = 10,
    EV_LIGHT_MATERIAL_AMBIENT = 11,
    EV_LIGHT_MATERIAL_DIFFUSE = 12,
    EV_LIGHT_MATERIAL_SPECULAR = 13,
    EV_MATERIAL_DIFFUSE = 14,
    EV_ENVIRONMENT_TYPE = 15,
    EV_INVERSE_TRANSPOSE_WORLD_VIEW_MATRIX = 16,
    EV_SPECULAR_TYPE = 17,
    EV_INVERSE_TRANSPOSE_VIEW_MATRIX = 18,
    EV_FOG_COLOR = 20,
    EV_FOG_DENSITY = 21,
    EV_FOG_LINEAR_PARAMETERS = 22,
    EV_AMBIENT = 23,
    EV_AMBIENT_COLOR = 24,
    EV_LIGHT_RANGE = 25,
    EV_LIGHT_DIRECTION = 26,
    EV_SHADER_LIGHT_PARAMETERS = 27,
    EV_TIME = 28,
    EV_PROJECTION_MATRIX = 29,
    EV_VIEW_MATRIX = 30,
    EV_DEPTH_BIAS = 31,
    EV_CLIP_PLANE = 32,
    EV_FOG_PARAMS = 33
};

struct BoundEngineVariable {
    EffectVariablePtr variable;
    int id;
};

// The first enabled fixed-function light of the manager's cache, in slot order.
bool GetFirstEnabledLight(const RenderStateManager &manager, D3DLIGHT9 &light);
// The module-wide normalization cube map, or null before its first use.
IDirect3DCubeTexture9 *GetNormalizationCubeMap();
// Creates and fills it on the manager's device (once; a failure is final).
IDirect3DCubeTexture9 *CreateNormalizationCubeMap();
bool FillNormalizationCubeMap(IDirect3DCubeTexture9 *cube);
// Releases the cube map and forgets a failure, for a host that drops its device.
void ReleaseNormalizationCubeMap();
// Depth bias of the per-light passes after the first. Later passes draw the same
// surfaces again under the default depth test (less or equal), so the bias
// brings them towards the viewer: it is negative.
const float DEFAULT_PER_LIGHT_DEPTH_BIAS = -0.001f;
void SetPerLightDepthBias(float bias);
float GetPerLightDepthBias();

class EffectBinding {
public:
    explicit EffectBinding(Material *owner);
    // A copy points its slots at its own maps and keeps its technique (the one
    // of the same position in its own copy of the effect), but holds none of the
    // source's variables: they are bound again at the next technique selection.
    EffectBinding(const EffectBinding &other);
    EffectBinding &operator=(const EffectBinding &other);
    ~EffectBinding();

    // Names the slots and points them at this binding's map objects; the present
    // flags stay.
    void InitSlots();

    // Selection
    void SelectEffect();
    void SelectEffectForDevice();
    void SelectTechnique();
    bool SelectTechniqueByName(const std::string &name);
    // A meta-effect input: points `value` at the texture-coordinate cache of the
    // present slot whose name + "TexCoordIndex" it is; false when none is.
    bool BindTexCoordIndexInput(const std::string &name, int32_t *&value);
    // The value such an input would read now, without binding it.
    bool GetTexCoordIndexInput(const std::string &name, int32_t &value) const;

    // After the effect copy's techniques were replaced: no technique and no
    // bound variables until the next technique selection.
    void ForgetTechnique();

    // The geometry object whose part is being rendered, named by the
    // missing-effect report; null while none is.
    static void SetCurrentGeometryObject(const Object *object);
    static const Object *GetCurrentGeometryObject();

    // Drawing
    int GetPassCount();
    void BeginPass(int pass);
    void ApplyFixedFunctionStates();
    void RefreshTexCoordIndices();
    void UpdatePerDrawValues(int light);

    // Engine variables
    void BindEngineVariables(Technique &technique, std::vector<BoundEngineVariable> &bound);
    void UpdateEngineVariables(int light);
    const std::vector<BoundEngineVariable> &GetBoundEngineVariables() const { return m_engineVariables; }

    // Per-light technique
    void SelectAmbientEffect();
    void BindLightVariables();
    void SetLightVariables(int slot);
    void BindAmbientVariables();
    int GetLightSlotForPass(int pass) const;
    void ApplyAmbientPass(int pass);
    void BeginLightingPass(int pass);

    // Queries and settings
    bool NeedsTangents() const;
    bool HasAlphaMap() const;
    uint32_t GetPresentMapMask() const;
    bool IsMapPresent(int slot) const { return m_slots[slot].present != 0; }
    // True when the flag changed.
    bool SetMapPresent(int slot, bool present);
    void SetMapFps(unsigned fps, int slot);
    void SetEffectPattern(const std::string &pattern) { m_effectPattern = pattern; }
    const std::string &GetEffectPattern() const { return m_effectPattern; }
    void SetAmbientEffectPattern(const std::string &pattern) { m_ambientPattern = pattern; }
    const std::string &GetAmbientEffectPattern() const { return m_ambientPattern; }
    Technique *GetTechnique() const { return m_technique; }
    const Technique &GetAmbientTechnique() const { return m_ambientTechnique; }
    Technique &GetAmbientTechnique() { return m_ambientTechnique; }
    // The manager's ambient effect as last chosen; its content is the manager's.
    const std::shared_ptr<Effect> &GetAmbientEffect() const { return m_ambientEffect; }
    const std::string &GetAmbientEffectName() const;
    bool IsPerLight() const { return m_perLight; }
    bool EnablePerLight();
    bool IsBuilt() const { return m_built; }
    void ClearBuilt() { m_built = false; }
    bool IsEffectSelected() const { return m_effectSelected; }
    bool IsEffectChanged() const { return m_effectChanged; }
    void ClearEffectChanged() { m_effectChanged = false; }
    bool IsTexCoordChanged() const { return m_texCoordChanged; }
    void ClearTexCoordChanged() { m_texCoordChanged = false; }
    void SetMaterial(Material *owner) { m_owner = owner; }
    Material *GetMaterial() const { return m_owner; }
    CLocalTimer &GetTimer() { return m_timer; }
    Effect &GetEffect() { return m_effect; }
    const Effect &GetEffect() const { return m_effect; }
    IDirect3DDevice9 *GetDevice() const { return m_device; }
    void SetDevice(IDirect3DDevice9 *device) { m_device = device; }
    const MapSlot &GetSlot(int slot) const { return m_slots[slot]; }
    Map *GetMap(int slot) const { return m_slots[slot].map; }
    const std::map<int, int32_t> &GetTexCoordCache() const { return m_texCoordCache; }

    DiffuseMap &GetDiffuseMap() { return m_diffuse; }
    DiffuseMap &GetDiffuse2Map() { return m_diffuse2; }
    DiffuseMap &GetDiffuse3Map() { return m_diffuse3; }
    DiffuseMap &GetBumpMap() { return m_bump; }
    EnvironmentMap &GetEnvironmentMap() { return m_environment; }
    AlphaMap &GetAlphaMap() { return m_alpha; }
    LightMap &GetLightMap() { return m_light; }
    DiffuseAlphaMap &GetDiffuseAlphaMap() { return m_diffuseAlpha; }
    AlphaMap &GetEnvAlphaMap() { return m_envAlpha; }
    ProjectionMap &GetProjectionMap() { return m_projection; }
    EnvironmentMap &GetSpecularMap() { return m_specular; }

    // The eight light variables of the per-light technique, in order.
    static const char *const LIGHT_VARIABLE_NAMES[8];

private:
    void CopyFrom(const EffectBinding &other);
    void DropBoundVariables();
    void DropAmbientVariables();
    void BindMapVariables();
    void WriteLightValues(int id, const EffectVariablePtr &variable, int light, const D3DMATERIAL9 &material);
    std::string OwnerName() const;
    void LogMissingEffect(const std::string &who) const;

    Effect m_effect;
    // The manager's build that m_effect was copied from: while the binding
    // holds it, a later choice of the same file takes it without a rebuild.
    std::shared_ptr<const Effect> m_chosenEffect;
    bool m_effectSelected;
    bool m_effectChanged;
    bool m_missingEffectReportPending;
    std::string m_effectPattern;
    Technique *m_technique;
    // The technique's index in the effect copy; -1 while there is none.
    int m_techniqueIndex;
    IDirect3DDevice9 *m_device;
    RenderStateManager *m_renderStateManager;
    Material *m_owner;
    CLocalTimer m_timer;
    MapSlot m_slots[MAP_SLOT_COUNT];
    DiffuseMap m_diffuse;
    DiffuseMap m_diffuse2;
    DiffuseMap m_diffuse3;
    DiffuseMap m_bump;
    EnvironmentMap m_environment;
    AlphaMap m_alpha;
    LightMap m_light;
    DiffuseAlphaMap m_diffuseAlpha;
    AlphaMap m_envAlpha;
    ProjectionMap m_projection;
    EnvironmentMap m_specular;
    std::vector<MapVariableSet> m_mapVariableSets;
    std::vector<BoundEngineVariable> m_engineVariables;

    bool m_perLight;
    std::shared_ptr<Effect> m_ambientEffect;
    Technique m_ambientTechnique;
    EffectVariablePtr m_lightVariables[8];
    MapVariableSet m_ambientDiffuse;
    MapVariableSet m_ambientLight;
    EffectVariablePtr m_ambientTextureFactor;
    MapVariableSet m_ambientEnvironment;
    MapVariableSet m_ambientBump;
    MapVariableSet m_ambientEnvAlpha;
    std::string m_ambientPattern;

    std::vector<D3DXVECTOR4> m_scratch[8];
    int m_passCount;
    bool m_built;
    bool m_texCoordChanged;
    std::map<int, int32_t> m_texCoordCache;
    std::string m_techniqueName;
};
