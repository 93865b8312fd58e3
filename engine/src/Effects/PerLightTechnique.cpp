// The per-light technique "OmniPass": an ambient technique's passes first, then
// the technique's passes once per enabled light, with depth writes in the very
// first pass only and a small depth bias in all later ones.
#include "Engine/EffectBinding.h"

#include <cstring>

#include "Engine/EffectManager.h"
#include "Engine/Material.h"
#include "Engine/RenderStateManager.h"
#include "foundation/Log.h"
#include "foundation/Storage.h"

// The first six names must stay in the order of LightVariable, because SetLightVariables writes
// its values by the same index.
const char *const EffectBinding::LIGHT_VARIABLE_NAMES[8] = {
    "LightPosition",    "LightMaterialDiffuse", "LightMaterialAmbient", "LightMaterialSpecular",
    "LightRangeValues", "LightAttenuations",    "LightRange",           "ShaderLightParameters"};

namespace {

enum LightVariable {
    LIGHT_POSITION,
    LIGHT_MATERIAL_DIFFUSE,
    LIGHT_MATERIAL_AMBIENT,
    LIGHT_MATERIAL_SPECULAR,
    LIGHT_RANGE_VALUES,
    LIGHT_ATTENUATIONS
};

D3DXVECTOR4 Times(const D3DCOLORVALUE &a, const D3DCOLORVALUE &b) {
    return D3DXVECTOR4(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}

} // namespace

const std::string &EffectBinding::GetAmbientEffectName() const {
    // A static empty string lets the method return a reference even when no ambient effect is
    // chosen.
    static const std::string none;
    return m_ambientEffect ? m_ambientEffect->GetName() : none;
}

// Needs m_technique to be set. A variable may come back null, which SetLightVariables checks
// before it writes.
void EffectBinding::BindLightVariables() {
    for (int i = 0; i < 8; ++i)
        m_lightVariables[i] = m_technique->GetVariable(LIGHT_VARIABLE_NAMES[i]);
}

void EffectBinding::SelectAmbientEffect() {
    // The kinds list describes the maps to look for. Diffuse and diffuse-alpha maps give the same
    // single kind, and bump and environment-alpha maps count only beside an environment map. A
    // material with diffuse and bump maps but no environment map asks for "Diffuse" alone.
    std::vector<std::string> kinds;
    if (m_slots[MAP_SLOT_DIFFUSE].present || m_slots[MAP_SLOT_DIFFUSE_ALPHA].present)
        kinds.push_back("Diffuse");
    if (m_slots[MAP_SLOT_LIGHT].present)
        kinds.push_back("Light");
    if (m_slots[MAP_SLOT_ENVIRONMENT].present) {
        kinds.push_back("Environment");
        if (m_slots[MAP_SLOT_BUMP].present)
            kinds.push_back("Bump");
        if (m_slots[MAP_SLOT_ENV_ALPHA].present)
            kinds.push_back("EnvironmentAlpha");
    }
    EffectManager *manager = EffectManager::GetInstance(Storage::GetMainStorage());
    bool leftOut = false;
    std::shared_ptr<Effect> found = manager->FindEffect(kinds, m_ambientPattern, &leftOut);
    if (!found && leftOut)
        return;  // the account that left the choice out wrote its line
    if (!found) {
        LogPrintf(GlobalLog, "%s: FAILED to find suitable ambient effect \"%s\" with maps:", OwnerName().c_str(),
                  m_ambientPattern.c_str());
        for (const std::string &kind : kinds)
            LogPrintf(GlobalLog, " %s", kind.c_str());
        LogPrintf(GlobalLog, "\n");
        return;
    }
    m_ambientEffect = found;

    // The manager's effect is shared by every material: a meta effect is
    // evaluated on a copy with this material's inputs, or its build for the
    // same inputs is taken from the manager's cache. Any other name the Lua
    // reads reads 0 here, and the build is cached under that value too, so a
    // material whose own value differs never takes it.
    const Effect *source = found.get();
    // Declared outside the branch because source may point at it until the technique has been
    // taken from it below.
    Effect evaluated;
    if (found->IsMeta()) {
        int32_t bump = int32_t(m_bump.GetTexCoordIndex());
        int32_t light = int32_t(m_light.GetTexCoordIndex());
        int32_t envAlpha = int32_t(m_envAlpha.GetTexCoordIndex());
        LuaVariableMap inputs;
        inputs["BumpTexCoordIndex"] = &bump;
        inputs["LightTexCoordIndex"] = &light;
        inputs["EnvironmentAlphaTexCoordIndex"] = &envAlpha;
        // Answers with the value this material would give a name, and 0 for a name that is not an
        // input. The cache uses it to compare a stored build's values with this material's.
        auto valueOf = [&inputs](const std::string &name) {
            auto input = inputs.find(name);
            return input == inputs.end() ? 0 : *input->second;
        };
        if (std::shared_ptr<Effect> built = manager->FindBuiltEffectFor(found->GetFileName(), valueOf)) {
            evaluated = *built;
        } else {
            // Parsing and updating work on the copy, so the text of the manager's shared effect is
            // not changed. The order is fixed: parse, update with the inputs, then build from the
            // result.
            evaluated = *found;
            evaluated.GetMetaText().Parse();
            const LuaNameSet others = evaluated.GetMetaText().Update(inputs);
            if (evaluated.GetMetaText().IsLeftOut()) {
                // It stands for none of the values; every material takes the
                // one build of the text it gives.
                evaluated = *manager->GetLeftOutBuild(evaluated);
            } else {
                evaluated.Build();
                // The key records the inputs with their values and the remaining names as 0, just
                // as valueOf answers them. With a bump index of 1 and a further name "Gloss", it
                // holds BumpTexCoordIndex = 1 and Gloss = 0 beside the other two inputs.
                std::map<std::string, int32_t> values;
                for (const auto &input : inputs)
                    values[input.first] = *input.second;
                for (const std::string &name : others)
                    values[name] = 0;
                // Only an evaluation that ran in full stands for its values.
                if (evaluated.GetMetaText().IsComplete())
                    manager->AddBuiltEffect(found->GetFileName(), values, evaluated);
            }
        }
        source = &evaluated;
    }
    // The first technique is the one used. Without any, the old technique is cleared so that its
    // passes do not remain.
    if (source->GetTechniqueCount() > 0)
        m_ambientTechnique = source->GetTechnique(0);
    else
        m_ambientTechnique.Clear();
    BindAmbientVariables();
}

void EffectBinding::BindAmbientVariables() {
    // Bindings to the earlier technique are dropped first, since the conditions below may not set
    // all of them again. They repeat the conditions of SelectAmbientEffect, so a map is bound only
    // if it took part in the choice.
    DropAmbientVariables();
    if (m_slots[MAP_SLOT_DIFFUSE].present || m_slots[MAP_SLOT_DIFFUSE_ALPHA].present)
        m_ambientDiffuse.Bind(m_ambientTechnique, "Diffuse");
    if (m_slots[MAP_SLOT_LIGHT].present)
        m_ambientLight.Bind(m_ambientTechnique, "Light");
    // This variable is optional; ApplyAmbientPass tests the handle before writing it.
    if (m_ambientTechnique.GetVariables().count("TextureFactor"))
        m_ambientTextureFactor = m_ambientTechnique.GetVariable("TextureFactor");
    if (m_slots[MAP_SLOT_ENVIRONMENT].present) {
        m_ambientEnvironment.Bind(m_ambientTechnique, "Environment");
        if (m_slots[MAP_SLOT_BUMP].present)
            m_ambientBump.Bind(m_ambientTechnique, "Bump");
        if (m_slots[MAP_SLOT_ENV_ALPHA].present)
            m_ambientEnvAlpha.Bind(m_ambientTechnique, "EnvironmentAlpha");
    }
    BindEngineVariables(m_ambientTechnique, m_engineVariables);
}

void EffectBinding::SetLightVariables(int slot) {
    if (slot < 0 || slot >= 8)
        return;
    // Both structures start zeroed, so without a device the material colours, and with them the
    // three products below, are 0.
    D3DLIGHT9 light = {};
    m_renderStateManager->GetLight(DWORD(slot), &light);
    D3DMATERIAL9 material = {};
    if (IDirect3DDevice9 *device = m_device ? m_device : m_renderStateManager->GetDevice())
        device->GetMaterial(&material);
    // In the order of LightVariable. The colours are already multiplied by the material, so a
    // shader needs no separate material constants for them. The fourth value of the range entry is
    // 0.04 divided by the linear attenuation: 0.1 gives 0.4.
    const D3DXVECTOR4 values[6] = {
        D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 0),
        Times(material.Diffuse, light.Diffuse),
        Times(material.Ambient, light.Ambient),
        Times(material.Specular, light.Specular),
        D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2,
                    float(0.04 / double(light.Attenuation1))),
        D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2, 0),
    };
    for (int i = LIGHT_POSITION; i <= LIGHT_ATTENUATIONS; ++i) {
        // A technique need not use all the light variables; those it lacks are null and skipped.
        if (m_lightVariables[i])
            m_lightVariables[i]->SetVector(values[i]);
    }
}

// Finds the light slot for a pass, or -1 if there are fewer enabled lights than the pass needs.
// BeginLightingPass asks only for passes behind the ambient ones.
int EffectBinding::GetLightSlotForPass(int pass) const {
    if (!m_technique || m_technique->GetPassCount() == 0)
        return -1;
    // All the technique's passes for one light come before the next light. With one ambient pass
    // and two technique passes, passes 1 and 2 belong to light 0 and passes 3 and 4 to light 1.
    const int lightNumber = (pass - m_ambientTechnique.GetPassCount()) / m_technique->GetPassCount();
    if (lightNumber < 0)
        return -1;
    // The light number counts enabled lights, not slots: with slots 0 and 3 enabled, light 1 is
    // slot 3.
    int enabled = 0;
    for (int slot = 0; slot < 8; ++slot) {
        if (!m_renderStateManager->IsLightEnabled(DWORD(slot)))
            continue;
        if (enabled == lightNumber)
            return slot;
        ++enabled;
    }
    return -1;
}

void EffectBinding::ApplyAmbientPass(int pass) {
    // The diffuse-alpha map goes before the plain diffuse map when it has frames. All variables
    // are updated before ApplyPass, which reads them.
    if (m_diffuseAlpha.GetFrameCount() > 0)
        m_ambientDiffuse.Update(m_diffuseAlpha, true);
    else if (m_diffuse.GetFrameCount() > 0)
        m_ambientDiffuse.Update(m_diffuse, true);
    if (m_slots[MAP_SLOT_LIGHT].present)
        m_ambientLight.Update(m_light, true);
    if (m_slots[MAP_SLOT_ENVIRONMENT].present) {
        m_ambientEnvironment.Update(m_environment, true);
        if (m_slots[MAP_SLOT_BUMP].present)
            m_ambientBump.Update(m_bump, true);
        if (m_slots[MAP_SLOT_ENV_ALPHA].present)
            m_ambientEnvAlpha.Update(m_envAlpha, true);
    }
    // The scene's ambient colour reaches the ambient technique through its texture factor, since
    // fixed-function lighting is switched off below.
    if (m_ambientTextureFactor)
        m_ambientTextureFactor->SetDWORD(m_renderStateManager->GetRenderState(D3DRS_AMBIENT));
    m_ambientTechnique.ApplyPass(pass);
    // Set after the pass so that these two states win over what the pass itself sets.
    m_renderStateManager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    m_renderStateManager->SetRenderState(D3DRS_LIGHTING, FALSE);
}

void EffectBinding::BeginLightingPass(int pass) {
    const int ambientPasses = m_ambientTechnique.GetPassCount();
    if (pass < ambientPasses) {
        ApplyAmbientPass(pass);
    } else {
        const int slot = GetLightSlotForPass(pass);
        // Without a light, the pass is still applied, with the light variables holding what they
        // held before.
        if (slot < 0)
            LogPrintf(GlobalLog,
                      "FAILED to setup advanced lighting technique: can't find any light source for material %s.\n",
                      OwnerName().c_str());
        else
            SetLightVariables(slot);
        const int techniquePasses = m_technique->GetPassCount();
        // Passes start again from 0 for each light: with one ambient pass and two technique
        // passes, pass 4 is (4 - 1) % 2 = pass 1 of the technique.
        m_technique->ApplyPass(techniquePasses > 0 ? (pass - ambientPasses) % techniquePasses : -1);
    }
    DWORD bias;
    const float depthBias = GetPerLightDepthBias();
    // The render state takes the bits of the float in a DWORD, not a converted number: 1.0f is
    // passed as 0x3F800000, while a cast of a small bias would give 0.
    std::memcpy(&bias, &depthBias, sizeof bias);
    // These come after the pass was applied, so they override its own depth states. Pass 0 also
    // resets the bias that the previous object's later passes left behind.
    m_renderStateManager->SetRenderState(D3DRS_ZWRITEENABLE, pass == 0 ? TRUE : FALSE);
    m_renderStateManager->SetRenderState(D3DRS_DEPTHBIAS, pass == 0 ? 0 : bias);
}
