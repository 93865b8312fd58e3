#include "Engine/EffectParameterTunables.h"

#include <boost/bind/bind.hpp>

#include "Engine/Material.h"
#include "Engine/Technique.h"
#include "Engine/TuningControl.h"

namespace {

// One binding per named component; `makeCallback` gives the callable of a
// (variable name, component) pair.
template <class MakeCallback>
void BindComponents(Technique &technique, TuningControl &tuning, const std::string &prefix, const void *owner,
                    MakeCallback makeCallback) {
    for (const auto &entry : technique.GetVariables()) {
        for (int32_t component = 0; component < 4; ++component) {
            const std::string &componentName = entry.second.componentNames[component];
            if (!componentName.empty())
                tuning.BindParameter(prefix + componentName, makeCallback(entry.first, component), owner);
        }
    }
}

void WriteComponent(Technique &technique, const std::string &name, int32_t component, float value) {
    if (!technique.IsVariableUsed(name) || component < 0 || component > 3)
        return;
    EffectVariable &variable = *technique.GetVariable(name);
    D3DXVECTOR4 vector = variable.GetVector();
    (&vector.x)[component] = value;
    variable.SetVector(vector);
}

} // namespace

void BindMaterialParameterTunables(Technique &technique, Material *material, TuningControl &tuning,
                                   const std::string &prefix) {
    const void *owner = material->GetTunableOwner(tuning, prefix);
    BindComponents(technique, tuning, prefix, owner, [material](const std::string &name, int32_t component) {
        return TuningControl::Callback1(
            boost::bind(&SetMaterialParameter, material, name, component, boost::placeholders::_1));
    });
}

void BindTechniqueParameterTunables(Technique &technique, TuningControl &tuning, const std::string &prefix) {
    Technique *target = &technique;
    BindComponents(technique, tuning, prefix, target, [target](const std::string &name, int32_t component) {
        return TuningControl::Callback1(
            boost::bind(&SetTechniqueParameter, target, name, component, boost::placeholders::_1));
    });
}

TechniqueTunables::TechniqueTunables(Technique &technique, TuningControl &tuning, const std::string &prefix)
    : m_technique(&technique), m_tuning(&tuning) {
    BindTechniqueParameterTunables(technique, tuning, prefix);
}

TechniqueTunables::~TechniqueTunables() { m_tuning->RemoveBindingsOf(m_technique); }

void SetMaterialParameter(Material *material, std::string name, int32_t component, float value) {
    if (material->IsDirty())
        material->Update();
    const EffectBinding &binding = material->GetBinding();
    if (!binding.IsBuilt() || !binding.GetTechnique())
        return;
    WriteComponent(*binding.GetTechnique(), name, component, value);
}

void SetTechniqueParameter(Technique *technique, std::string name, int32_t component, float value) {
    WriteComponent(*technique, name, component, value);
}
