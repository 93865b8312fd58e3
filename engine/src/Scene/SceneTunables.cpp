// The scene's values as tunable parameters: each light's attenuation, range,
// switch and colour, and the effect parameters of each material, kept bound
// across effect rebuilds.

#include "Engine/Scene.h"

#include <algorithm>
#include <climits>

#include "Engine/EffectManager.h"
#include "Engine/Light.h"
#include "Engine/Material.h"
#include "Engine/TuningControl.h"
#include "foundation/Log.h"
#include "foundation/Storage.h"

namespace {

// Every bump material of one group ("Bump_Rock_Wall", "bump_Rock_Floor")
// shares one set of parameters ("BumpMaterials.Rock.").
const char BUMP_REDIRECT_PATTERN[] = ".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)";
const char BUMP_REDIRECT_FORMAT[] = "BumpMaterials.\\1.\\2";

} // namespace

std::string MakeTunableName(const std::string &name) {
    std::string result = name;
    for (char &c : result)
        if (c == ' ' || c == '.')
            c = '_';
    return result;
}

void Scene::BindTunables(TuningControl *tuning, const std::string &prefix) {
    CLogLineBudget log(GetWorkLog());
    // After every material that exists now, so that a rebuild reaches the
    // scene once the materials have chosen their new techniques.
    EffectManager *manager = EffectManager::GetInstance(Storage::GetMainStorage());
    manager->RemoveObserver(this);
    manager->AddObserver(this);
    if (m_tuning && m_tuning != tuning)
        for (Light *light : m_lights)
            m_tuning->RemoveBindingsOf(light);
    m_tuning = tuning;
    if (!tuning)
        return;
    BindLightTunables(prefix, tuning);
    BindMaterialTunables(prefix, tuning);
}

void Scene::BindLightTunables(const std::string &prefix, TuningControl *tuning) {
    for (Light *light : m_lights) {
        // Binding again replaces what this light had.
        tuning->RemoveBindingsOf(light);
        const std::string base = prefix + MakeTunableName(light->GetName()) + ".";
        const D3DLIGHT9 &device = light->GetDeviceLight();
        tuning->GetFloat(base + "AttenuationConst", device.Attenuation0);
        tuning->GetFloat(base + "AttenuationLinear", device.Attenuation1);
        tuning->GetFloat(base + "AttenuationQuadratic", device.Attenuation2);
        tuning->GetFloat(base + "Range", light->GetShaderRange());
        tuning->GetFloat(base + "Enable", 1.0f);

        tuning->BindParameters3(
            base + "AttenuationConst", base + "AttenuationLinear", base + "AttenuationQuadratic",
            [light](float constant, float linear, float quadratic) { light->SetAttenuation(constant, linear, quadratic); },
            light);
        tuning->BindParameter(base + "Range", [light](float range) { light->SetShaderRange(range); }, light);
        tuning->BindParameter(base + "ShaderAttenuationSmooth",
                              [light](float smooth) { light->SetShaderAttenuationSmooth(smooth); }, light);
        tuning->BindParameter(base + "Enable",
                              [light](float on) {
                                  if (on > 0.5f)
                                      light->Enable();
                                  else
                                      light->Disable();
                              },
                              light);

        const std::string color = base + "Color";
        tuning->GetFloat(color + ".r", device.Diffuse.r);
        tuning->GetFloat(color + ".g", device.Diffuse.g);
        tuning->GetFloat(color + ".b", device.Diffuse.b);
        tuning->BindParameters3(
            color + ".r", color + ".g", color + ".b",
            [light](float r, float g, float b) {
                light->SetDiffuse(r, g, b);
                light->SetSpecular(r, g, b);
            },
            light);
    }
}

void Scene::BindMaterialTunables(const std::string &prefix, TuningControl *tuning) {
    // The bindings are kept on the behalf of the scene's loads: the material
    // share of their account bounds them as well, and they charge it what
    // they hold, in place of what the bindings they replace charged.
    size_t bound = SCENE_TUNABLE_BINDINGS;
    uint64_t *charged = nullptr;
    if (m_account.IsOpen()) {
        charged = &m_account.charged[SCENE_COST_MATERIAL];
        *charged -= std::min(*charged, m_tunableBindingBytes);
        m_tunableBindingBytes = 0;
        const uint64_t share = m_account.share[SCENE_COST_MATERIAL];
        const uint64_t room = share - std::min(*charged, share);
        bound = size_t(std::min<uint64_t>(bound, room / SCENE_TUNABLE_BINDING_BYTES));
    }
    size_t left = bound;
    size_t leftOut = 0;
    for (const auto &entry : m_materials) {
        if (!entry.second)
            continue;
        const std::string materialPrefix = prefix + "Materials." + MakeTunableName(entry.second->GetName()) + ".";
        if (left == 0) {
            // Binding none under the prefix drops what an earlier bind made there.
            entry.second->BindTunables(*tuning, materialPrefix, 0);
            ++leftOut;
            continue;
        }
        left -= std::min(left, entry.second->BindTunables(*tuning, materialPrefix, left));
    }
    if (charged) {
        m_tunableBindingBytes = uint64_t(bound - left) * SCENE_TUNABLE_BINDING_BYTES;
        *charged += m_tunableBindingBytes;
    }
    if (leftOut)
        LogPrintf(GlobalLog, "%s: %u bindings of tunable parameters bound; those of %u more materials are left out\n",
                  m_lastFile.empty() ? "the scene" : ("scene file " + m_lastFile).c_str(),
                  unsigned(bound - left), unsigned(std::min<size_t>(leftOut, UINT_MAX)));
    tuning->AddRedirect(BUMP_REDIRECT_PATTERN, BUMP_REDIRECT_FORMAT);
}

void Scene::OnEffectUpdate(const std::shared_ptr<Effect> &) {
    CLogLineBudget log(GetWorkLog());
    if (!m_tuning)
        return;
    m_tuning->UpdateAllBindings();
    BindMaterialTunables("Scene.", m_tuning);
}
