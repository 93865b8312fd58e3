#pragma once
// Named components of an effect's shader-constant variables as tunable
// parameters: each component name of a technique's variables becomes a float of
// the tuning control (the prefix followed by the name), bound to that component
// of the variable in the technique a material currently draws with.

#include <cstddef>
#include <cstdint>
#include <string>

class Material;
class Technique;
class TuningControl;

// The most variables of one technique that become tunables: each binds up to
// four floats under every prefix it is bound with, and an effect's Lua prints
// variables cheaply. The rest are left out with one line naming the prefix.
const size_t TUNABLE_VARIABLES_PER_TECHNIQUE = 256;

// Binds every named component of the technique's variables to `material`, at
// most `maxBindings` of them; returns how many it made. The bindings are the
// material's: binding again under the same prefix replaces them, and the
// material removes them when it is destroyed.
size_t BindMaterialParameterTunables(Technique &technique, Material *material, TuningControl &tuning,
                                     const std::string &prefix, size_t maxBindings = SIZE_MAX);

// The same, bound to the technique itself. The bindings are made with the
// technique as their owner: whoever keeps the technique removes them before it
// goes (TechniqueTunables does so when it goes out of scope).
void BindTechniqueParameterTunables(Technique &technique, TuningControl &tuning, const std::string &prefix);

// Removes the technique's tunable bindings from the tuning control when it goes.
class TechniqueTunables {
public:
    TechniqueTunables(Technique &technique, TuningControl &tuning, const std::string &prefix);
    ~TechniqueTunables();
    TechniqueTunables(const TechniqueTunables &) = delete;
    TechniqueTunables &operator=(const TechniqueTunables &) = delete;

private:
    const Technique *m_technique;
    TuningControl *m_tuning;
};

// Writes `value` into one component (0 x to 3 w) of the vector of the variable
// `name` in the material's current technique, when a pass of it reads the name.
void SetMaterialParameter(Material *material, std::string name, int32_t component, float value);
void SetTechniqueParameter(Technique *technique, std::string name, int32_t component, float value);
