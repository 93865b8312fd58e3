/*
 * Exposes the vector components of effect variables as named float parameters of a TuningControl.
 * Binding walks a technique's variables, registers prefix plus component name for each named
 * component within the limits, and tags the binding with an owner pointer. When a value arrives,
 * the callback finds the technique, directly or through the material's binding, and WriteComponent
 * changes that one component of the variable.
 */
#include "Engine/EffectParameterTunables.h"

#include <boost/bind/bind.hpp>

#include "Engine/Material.h"
#include "Engine/Technique.h"
#include "Engine/TuningControl.h"
#include "foundation/Log.h"

namespace {

// One binding per named component of at most TUNABLE_VARIABLES_PER_TECHNIQUE
// variables, `maxBindings` in all; `makeCallback` gives the callable of a
// (variable name, component) pair. Returns the bindings made.
template <class MakeCallback>
size_t BindComponents(Technique &technique, TuningControl &tuning, const std::string &prefix, const void *owner,
                      size_t maxBindings, MakeCallback makeCallback) {
    size_t variables = 0;
    size_t bindings = 0;
    for (const auto &entry : technique.GetVariables()) {
        const std::string *names = entry.second.componentNames;
        if (names[0].empty() && names[1].empty() && names[2].empty() && names[3].empty())
            continue;
        // Tested after the unnamed variables are skipped, so those use up none of the limit.
        if (variables == TUNABLE_VARIABLES_PER_TECHNIQUE) {
            LogPrintf(GlobalLog, "Tunable parameters %s*: technique %s binds %u variables at most; the rest are left out\n",
                      prefix.c_str(), technique.GetName().c_str(), unsigned(TUNABLE_VARIABLES_PER_TECHNIQUE));
            break;
        }
        ++variables;
        for (int32_t component = 0; component < 4 && bindings < maxBindings; ++component) {
            if (names[component].empty())
                continue;
            tuning.BindParameter(prefix + names[component], makeCallback(entry.first, component), owner);
            ++bindings;
        }
        // Stops without a log line. With maxBindings 5 and two variables of four names, the first
        // gives four bindings and the second one.
        if (bindings == maxBindings)
            break;
    }
    return bindings;
}

// Silently ignores unused variables and components outside 0 to 3. Reading the whole vector first
// keeps the other three components; component 2 replaces z.
void WriteComponent(Technique &technique, const std::string &name, int32_t component, float value) {
    if (!technique.IsVariableUsed(name) || component < 0 || component > 3)
        return;
    EffectVariable &variable = *technique.GetVariable(name);
    D3DXVECTOR4 vector = variable.GetVector();
    (&vector.x)[component] = value;
    variable.SetVector(vector);
}

} // namespace

// The technique supplies names here; later writes go to whatever technique the material is bound
// to then. Callbacks hold the raw material pointer, so the material must outlive its bindings.
size_t BindMaterialParameterTunables(Technique &technique, Material *material, TuningControl &tuning,
                                     const std::string &prefix, size_t maxBindings) {
    const void *owner = material->GetTunableOwner(tuning, prefix);
    return BindComponents(technique, tuning, prefix, owner, maxBindings, [material](const std::string &name, int32_t component) {
        return TuningControl::Callback1(
            boost::bind(&SetMaterialParameter, material, name, component, boost::placeholders::_1));
    });
}

// The technique's own address is the owner, which is what ~TechniqueTunables passes for removal.
void BindTechniqueParameterTunables(Technique &technique, TuningControl &tuning, const std::string &prefix) {
    Technique *target = &technique;
    BindComponents(technique, tuning, prefix, target, SIZE_MAX, [target](const std::string &name, int32_t component) {
        return TuningControl::Callback1(
            boost::bind(&SetTechniqueParameter, target, name, component, boost::placeholders::_1));
    });
}

// Keeps pointers to both arguments, so both must outlive this object.
TechniqueTunables::TechniqueTunables(Technique &technique, TuningControl &tuning, const std::string &prefix)
    : m_technique(&technique), m_tuning(&tuning) {
    BindTechniqueParameterTunables(technique, tuning, prefix);
}

TechniqueTunables::~TechniqueTunables() { m_tuning->RemoveBindingsOf(m_technique); }

// A dirty material is updated before its binding is read, so the value reaches the technique in
// use after the update. Without a built binding and technique the value is dropped.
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
