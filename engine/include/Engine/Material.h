#pragma once
// The surface a mesh is drawn with: fixed-function colours, a two-sided flag,
// an alpha-test reference, the effect binding with its texture maps, named
// values fed into the effect (its extra variables) and the scene file's
// metadata.
//
// A material prepares itself lazily: construction and every change that
// affects its effect mark it dirty, and whatever needs the prepared state runs
// Update first. It follows effect reloads as an effect-update observer.
//
// The Lua work of its meta effect's evaluations is counted in a round
// (MetaEffectWork): a material made by a scene load, or reached by a round of
// effect updates, charges its next preparation to that load's or round's
// account, whenever it runs; any later one is charged to the account of the
// moment (a frame's, while a scene draws).

#include <d3d9.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Engine/EffectBinding.h"
#include "Engine/EffectUpdateObserver.h"

namespace ScenePack {
class Material;
}
class EffectBuildAccount;
class EffectManager;
class KeptNameAccount;
class MetaEffectWork;
class Scene;
class TuningControl;

class Material : public EffectUpdateObserver {
public:
    struct ExtraVariable {
        EffectVariablePtr variable;  // the technique's variable, once bound
        bool readByLua = false;      // a change needs a new evaluation of the meta effect
        int32_t value = 0;
    };
    typedef std::map<std::string, ExtraVariable> ExtraVariableTable;
    typedef std::map<std::string, int32_t *> LuaBindingTable;

    // Most rounds of a meta effect's evaluation that each bring new names.
    static const int MAX_META_EVALUATION_ROUNDS = 16;

    Material();
    explicit Material(const std::string &name);
    Material(const ScenePack::Material &message, const TextureImageTable &images, Scene &scene);
    // A clone under a new name, owning its maps, variables and Lua inputs.
    Material(const Material &source, const std::string &newName);
    Material &operator=(const Material &source);
    ~Material() override;

    void OnEffectUpdate(const std::shared_ptr<Effect> &effect) override;

    // Preparation
    void Update();
    void ApplyColorMixMode();
    void BuildMetaEffect();
    void ResetLuaBindings();
    void SetExtraVariable(const std::string &name, int32_t value);
    void BindExtraVariables();
    bool IsDirty() const { return m_dirty; }

    // Drawing
    int GetPassCount();
    HRESULT BeginPass(IDirect3DDevice9 *device, int pass);

    // Scene-file maps into the binding's slots.
    void SetupMaps(const ScenePack::Material &message, const TextureImageTable &images, Scene &scene);

    // Queries and settings
    std::string GetName() const { return m_name; }
    bool HasAlpha() const { return m_binding.HasAlphaMap(); }
    bool NeedsTangents() const { return m_binding.NeedsTangents(); }
    void SetMapPresent(int slot, bool present);
    bool IsMapPresent(int slot) const { return m_binding.IsMapPresent(slot); }
    uint32_t GetPresentMapMask() const { return m_binding.GetPresentMapMask(); }
    void SetMapFps(unsigned fps, int slot) { m_binding.SetMapFps(fps, slot); }
    void SetEffectPattern(const std::string &pattern);
    std::string GetEffectPattern() const { return m_binding.GetEffectPattern(); }
    void SetAmbientEffectPattern(const std::string &pattern);
    Technique *GetTechnique();
    Technique *GetAmbientTechnique();
    bool SetTechnique(const std::string &name);
    void SetAlphaRef(int32_t alphaRef) { m_alphaRef = alphaRef; }
    int32_t GetAlphaRef() const { return m_alphaRef; }
    int32_t GetTwoSided() const { return m_twoSided; }
    void SetTwoSided(int32_t twoSided) { m_twoSided = twoSided; }
    bool IsPerLight() const { return m_binding.IsPerLight(); }
    // Binds the technique's named parameters as tunables under `prefix`, at most
    // `maxBindings`; returns how many. They are removed again when the material
    // is destroyed.
    size_t BindTunables(TuningControl &tuning, const std::string &prefix, size_t maxBindings = SIZE_MAX);
    // The owner under which this material's tunables bound under `prefix` are
    // registered with `tuning`; bindings made under it before are removed. All
    // of them go with the material, so the tuning control must outlive it.
    const void *GetTunableOwner(TuningControl &tuning, const std::string &prefix);
    CLocalTimer &GetTimer() { return m_binding.GetTimer(); }
    void Print() const;

    D3DMATERIAL9 &GetD3DMaterial() { return m_d3dMaterial; }
    const D3DMATERIAL9 &GetD3DMaterial() const { return m_d3dMaterial; }
    EffectBinding &GetBinding() { return m_binding; }
    const EffectBinding &GetBinding() const { return m_binding; }
    const ExtraVariableTable &GetExtraVariables() const { return m_extraVariables; }
    const LuaBindingTable &GetLuaBindings() const { return m_luaBindings; }
    const nlohmann::json &GetMetadata() const { return m_metadata; }

    DiffuseMap &GetDiffuseMap() { return m_binding.GetDiffuseMap(); }
    DiffuseMap &GetDiffuse2Map() { return m_binding.GetDiffuse2Map(); }
    DiffuseMap &GetDiffuse3Map() { return m_binding.GetDiffuse3Map(); }
    DiffuseMap &GetBumpMap() { return m_binding.GetBumpMap(); }
    EnvironmentMap &GetEnvironmentMap() { return m_binding.GetEnvironmentMap(); }
    AlphaMap &GetAlphaMap() { return m_binding.GetAlphaMap(); }
    LightMap &GetLightMap() { return m_binding.GetLightMap(); }
    DiffuseAlphaMap &GetDiffuseAlphaMap() { return m_binding.GetDiffuseAlphaMap(); }
    AlphaMap &GetEnvAlphaMap() { return m_binding.GetEnvAlphaMap(); }
    ProjectionMap &GetProjectionMap() { return m_binding.GetProjectionMap(); }
    EnvironmentMap &GetSpecularMap() { return m_binding.GetSpecularMap(); }

    // Program-wide switches, offered to a host.
    static void SetMapKindEnabled(int kind, bool enabled);
    static bool IsMapKindEnabled(int kind);
    static void SetDumpCompiledMetaEffects(bool dump);
    // The dump file of an effect name: "CompiledMetaEffects\" + the name made
    // safe for one file name inside that folder + ".xml".
    static std::string GetCompiledMetaEffectPath(const std::string &effectName);

private:
    void InitDefaults();
    void BindLuaInput(const std::string &name);
    // A build of the effect's file that the manager holds for this material's
    // values of names an earlier evaluation read; taken without evaluating.
    bool TakeCachedBuild(EffectManager &manager, Effect &effect);
    // What the meta effect's Lua would read for a name now.
    int32_t GetLuaInputValue(const std::string &name) const;
    // The extra variables bind again, to the technique in use, at the next pass.
    void UnbindExtraVariables();
    void DumpCompiledMetaEffect(const Effect &effect) const;
    // What the tables of extra variables and Lua inputs hold for their names.
    uint64_t GetNameBytes() const;
    // Charges the names the material keeps now to its load's account; past
    // it, the material lets go of the names its meta effect read and takes
    // what an evaluation left out gives.
    void KeepNamesWithinAccount();
    void RemoveTunables();

    D3DMATERIAL9 m_d3dMaterial;
    std::string m_name;
    int32_t m_twoSided;
    EffectBinding m_binding;
    int32_t m_alphaRef;
    ExtraVariableTable m_extraVariables;
    LuaBindingTable m_luaBindings;
    bool m_dirty;
    nlohmann::json m_metadata;
    // Where this material's tunables were bound, for their removal.
    TuningControl *m_tuning;
    std::map<std::string, std::unique_ptr<char>> m_tunableOwners;
    // " (scene file F)" when a scene load made the material, for its lines.
    std::string m_sceneFileText;
    // The account of the load or round that made or reached the material,
    // until its next preparation.
    std::shared_ptr<MetaEffectWork> m_work;
    // The account of the names the materials of that load keep, and what
    // this one holds of it.
    std::shared_ptr<KeptNameAccount> m_keptNames;
    uint64_t m_keptNameBytes = 0;
    // The account of the scene that made the material, which holds and
    // charges the builds of the effect files the material chooses.
    std::shared_ptr<EffectBuildAccount> m_effectBuilds;
};
