/*
 * Ties a material's maps to the effect that draws them. SelectEffect asks the effect manager for
 * an effect that fits the present maps and copies it into m_effect; SelectTechnique then takes its
 * first technique and binds the technique's variables to the maps and engine values. While
 * drawing, GetPassCount tells how many passes to run, and BeginPass refreshes the bound values
 * before it applies a pass. m_technique and the bound variables belong to this binding's own
 * m_effect, so they are dropped or bound again whenever the effect is replaced or copied.
 */
#include "Engine/EffectBinding.h"

#include "Engine/EffectManager.h"
#include "Engine/Light.h"
#include "Engine/Material.h"
#include "Engine/Object.h"
#include "Engine/RenderStateManager.h"
#include "foundation/Log.h"
#include "foundation/Storage.h"

namespace {

// Both tables are indexed by map slot. Slot names are the prefixes of effect variables and the
// kinds an effect is searched by. Slots 0 and 7 are both named Diffuse here, so the two maps feed
// the same variables.
const char *const SLOT_NAMES[MAP_SLOT_COUNT] = {"Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha",
                                                "Light", "Diffuse", "EnvironmentAlpha", "Projection", "Specular"};
// Unlike the slot names, these differ from each other, so that GetMapKindByName can lead a name
// back to a single slot.
const char *const KIND_NAMES[MAP_SLOT_COUNT] = {"Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha",
                                                "Light", "DiffuseAlpha", "EnvAlpha", "Projection", "Specular"};

// Shared by all bindings and not owned. BeginPass reads it to name the object in the report of a
// missing effect, so it must not outlive the object.
const Object *g_currentGeometryObject = nullptr;

} // namespace

// An unknown name gives MAP_SLOT_COUNT, one past the last slot, which must be ruled out before the
// result is used as an index.
int GetMapKindByName(const std::string &kind) {
    for (int slot = 0; slot < MAP_SLOT_COUNT; ++slot) {
        if (kind == KIND_NAMES[slot])
            return slot;
    }
    return MAP_SLOT_COUNT;
}

const char *GetMapKindName(int slot) { return slot >= 0 && slot < MAP_SLOT_COUNT ? KIND_NAMES[slot] : ""; }

const char *GetMapSlotName(int slot) { return slot >= 0 && slot < MAP_SLOT_COUNT ? SLOT_NAMES[slot] : ""; }

// ------------------------------------------------------------------ MapVariableSet

const char *const MapVariableSet::SUFFIXES[BIT_COUNT] = {"", "TexCoordIndex", "TransformMatrix", "TransformFlags",
                                                          "AddressU", "AddressV"};

// Joins the prefix with each suffix, so Bump gives Bump, BumpTexCoordIndex and so on, and keeps
// the variables the technique uses. Bit n of m_bound is set exactly when m_variables[n] was bound:
// with only the first two in use, m_bound is 3.
void MapVariableSet::Bind(Technique &technique, const std::string &prefix) {
    m_bound = 0;
    for (int bit = 0; bit < BIT_COUNT; ++bit) {
        const std::string name = prefix + SUFFIXES[bit];
        if (technique.IsVariableUsed(name)) {
            m_variables[bit] = technique.GetVariable(name);
            m_bound |= 1u << bit;
        } else {
            m_variables[bit].reset();
        }
    }
}

void MapVariableSet::Clear() {
    for (EffectVariablePtr &variable : m_variables)
        variable.reset();
    m_bound = 0;
}

void MapVariableSet::Update(Map &map, bool forced) {
    // Asked before the forced flag is looked at, so a forced update consumes the change as well
    // and the next unforced one does not repeat it.
    const bool changed = map.ConsumeChanged();
    if (!changed && !forced)
        return;
    for (int bit = 0; bit < BIT_COUNT; ++bit) {
        // An unbound entry holds a null variable, so this test has to come before the dereference
        // below.
        if (!(m_bound & (1u << bit)))
            continue;
        EffectVariable &variable = *m_variables[bit];
        // The BIT_ constants also index SUFFIXES; a new one needs its suffix at the same position
        // and a case here.
        switch (bit) {
        case BIT_TEXTURE: variable.SetTexture(map.GetCurrentTexture()); break;
        case BIT_TEXCOORD_INDEX: variable.SetDWORD(map.GetTexCoordIndex()); break;
        case BIT_TRANSFORM_MATRIX: variable.SetMatrix(map.GetTransformMatrix()); break;
        case BIT_TRANSFORM_FLAGS: variable.SetDWORD(map.GetTransformFlags()); break;
        case BIT_ADDRESS_U: variable.SetDWORD(map.GetAddressU()); break;
        case BIT_ADDRESS_V: variable.SetDWORD(map.GetAddressV()); break;
        }
    }
}

// ------------------------------------------------------------------ construction

EffectBinding::EffectBinding(Material *owner)
    : m_effectSelected(false), m_effectChanged(false), m_missingEffectReportPending(true), m_effectPattern("Basic.*"),
      m_technique(nullptr), m_techniqueIndex(-1), m_device(nullptr),
      m_renderStateManager(RenderStateManager::Instance()), m_owner(owner),
      m_timer(GetGlobalTimer()), m_perLight(false), m_ambientPattern("Basic.*"), m_passCount(0), m_built(false),
      m_texCoordChanged(false) {
    InitSlots();
}

EffectBinding::EffectBinding(const EffectBinding &other)
    : m_technique(nullptr), m_techniqueIndex(-1), m_timer(GetGlobalTimer()) {
    CopyFrom(other);
}

EffectBinding &EffectBinding::operator=(const EffectBinding &other) {
    if (this != &other)
        CopyFrom(other);
    return *this;
}

EffectBinding::~EffectBinding() {}

// Takes over the other binding's state without sharing its technique or its map pointers. The
// variables bound so far go first, since they belong to the technique that is about to be
// replaced.
void EffectBinding::CopyFrom(const EffectBinding &other) {
    DropBoundVariables();
    m_effect = other.m_effect;
    m_chosenEffect = other.m_chosenEffect;
    m_effectSelected = other.m_effectSelected;
    m_effectChanged = other.m_effectChanged;
    m_missingEffectReportPending = other.m_missingEffectReportPending;
    m_effectPattern = other.m_effectPattern;
    m_techniqueIndex = other.m_technique ? other.m_techniqueIndex : -1;
    // The pointer must lead into this binding's m_effect. Copying other.m_technique would leave it
    // pointing into the other binding, which may be destroyed earlier.
    m_technique = m_techniqueIndex >= 0 ? &m_effect.GetTechnique(m_techniqueIndex) : nullptr;
    m_device = other.m_device;
    m_renderStateManager = other.m_renderStateManager;
    m_owner = other.m_owner;
    m_timer = other.m_timer;
    // Only the flag is copied. The map pointer in a slot refers to a member of its own binding,
    // and InitSlots below sets it for this one.
    for (int slot = 0; slot < MAP_SLOT_COUNT; ++slot)
        m_slots[slot].present = other.m_slots[slot].present;
    m_diffuse = other.m_diffuse;
    m_diffuse2 = other.m_diffuse2;
    m_diffuse3 = other.m_diffuse3;
    m_bump = other.m_bump;
    m_environment = other.m_environment;
    m_alpha = other.m_alpha;
    m_light = other.m_light;
    m_diffuseAlpha = other.m_diffuseAlpha;
    m_envAlpha = other.m_envAlpha;
    m_projection = other.m_projection;
    m_specular = other.m_specular;
    m_perLight = other.m_perLight;
    m_ambientEffect = other.m_ambientEffect;
    m_ambientTechnique = other.m_ambientTechnique;
    m_ambientPattern = other.m_ambientPattern;
    m_passCount = other.m_passCount;
    m_built = other.m_built;
    m_texCoordChanged = other.m_texCoordChanged;
    m_texCoordCache = other.m_texCoordCache;
    m_techniqueName = other.m_techniqueName;
    InitSlots();

    // The copied technique has variables of its own: bind them, so that nothing
    // here writes into the source's technique.
    if (m_technique) {
        BindMapVariables();
        BindEngineVariables(*m_technique, m_engineVariables);
        if (m_perLight) {
            BindLightVariables();
            BindAmbientVariables();
        }
    }
}

// Has to be called before m_effect or m_technique is replaced, or the variables would still write
// into the old technique.
void EffectBinding::DropBoundVariables() {
    m_mapVariableSets.clear();
    m_engineVariables.clear();
    for (EffectVariablePtr &variable : m_lightVariables)
        variable.reset();
    DropAmbientVariables();
}

void EffectBinding::DropAmbientVariables() {
    m_ambientDiffuse.Clear();
    m_ambientLight.Clear();
    m_ambientTextureFactor.reset();
    m_ambientEnvironment.Clear();
    m_ambientBump.Clear();
    m_ambientEnvAlpha.Clear();
}

// The maps stand in the same order as SLOT_NAMES, and the slot number ties the two together. The
// present flags are left as they are, which lets CopyFrom set them first.
void EffectBinding::InitSlots() {
    Map *const maps[MAP_SLOT_COUNT] = {&m_diffuse, &m_diffuse2, &m_diffuse3, &m_bump,       &m_environment, &m_alpha,
                                       &m_light,   &m_diffuseAlpha, &m_envAlpha, &m_projection, &m_specular};
    for (int slot = 0; slot < MAP_SLOT_COUNT; ++slot) {
        m_slots[slot].name = SLOT_NAMES[slot];
        m_slots[slot].map = maps[slot];
    }
}

void EffectBinding::SetCurrentGeometryObject(const Object *object) { g_currentGeometryObject = object; }

const Object *EffectBinding::GetCurrentGeometryObject() { return g_currentGeometryObject; }

// ------------------------------------------------------------------ selection

std::string EffectBinding::OwnerName() const { return m_owner ? m_owner->GetName() : std::string(); }

// Writes a single log line in pieces; the last call ends it.
void EffectBinding::LogMissingEffect(const std::string &who) const {
    LogPrintf(GlobalLog, "%s: FAILED to find suitable effect \"%s\" with maps:", who.c_str(), m_effectPattern.c_str());
    for (const MapSlot &slot : m_slots) {
        if (slot.present)
            LogPrintf(GlobalLog, " %s", slot.name.c_str());
    }
    LogPrintf(GlobalLog, "\n");
}

// Ends in one of three ways: an effect is found and copied, the choice was left out by an account,
// or nothing fits. In the last two the former effect and technique stay in place. m_built is
// cleared in each case, and SelectTechnique has to follow to set it again.
void EffectBinding::SelectEffect() {
    m_perLight = false;
    std::vector<std::string> kinds;
    // The slot name is what is searched for, so a material with a diffuse map and a diffuse alpha
    // map asks for Diffuse twice and needs an effect with two textures in its condition.
    for (const MapSlot &slot : m_slots) {
        if (slot.present)
            kinds.push_back(slot.name);
    }
    bool leftOut = false;
    std::shared_ptr<Effect> found =
        EffectManager::GetInstance(Storage::GetMainStorage())->FindEffect(kinds, m_effectPattern, &leftOut);
    if (found) {
        m_chosenEffect = found;
        m_effectSelected = true;
        m_effectChanged = true;
        // The technique and the variables bound to it belong to the copy being
        // replaced.
        ForgetTechnique();
        m_effect = *found;
        if (m_effect.IsMeta())
            m_effect.GetMetaText().Parse();
        // Otherwise SelectTechniqueByName would take the same name in the new effect for the
        // current technique and do nothing.
        m_techniqueName.clear();
    } else if (leftOut) {
        // The account that left the choice out wrote its line.
        m_missingEffectReportPending = false;
    } else {
        // The pending flag stays set here, so BeginPass can report once more, then with the name
        // of the object being drawn.
        LogMissingEffect(OwnerName());
    }
    m_built = false;
}

void EffectBinding::SelectEffectForDevice() {
    if (!m_device)
        m_device = m_renderStateManager->GetDevice();
    SelectEffect();
}

void EffectBinding::ForgetTechnique() {
    m_technique = nullptr;
    m_techniqueIndex = -1;
    DropBoundVariables();
}

// Needs a technique. The update is forced because the variables are new: a map that has not
// changed since an earlier bind would otherwise never reach them.
void EffectBinding::BindMapVariables() {
    m_mapVariableSets.assign(MAP_SLOT_COUNT, MapVariableSet());
    for (int slot = 0; slot < MAP_SLOT_COUNT; ++slot) {
        m_mapVariableSets[size_t(slot)].Bind(*m_technique, m_slots[slot].name);
        if (m_slots[slot].present) {
            // Computed before the update, which copies the transform matrix into the variable.
            m_slots[slot].map->ComputeTransform(0, 0);
            m_mapVariableSets[size_t(slot)].Update(*m_slots[slot].map, true);
        }
    }
}

void EffectBinding::SelectTechnique() {
    if (!m_effectSelected)
        return;
    // The passes applied below change device states; the push and the pop around them keep those
    // changes from reaching what is drawn next.
    m_renderStateManager->PushStates();
    if (m_effect.GetTechniqueCount() == 0) {
        // A meta effect whose evaluation its round left out has no technique;
        // the round's one line says so for all of them.
        if (!m_effect.GetMetaText().IsLeftOut())
            LogPrintf(GlobalLog, "Can't find valid technique in selected effect %s\n%s", m_effect.GetName().c_str(), "");
        ForgetTechnique();
    } else {
        m_techniqueIndex = 0;
        m_technique = &m_effect.GetTechnique(0);
        BindMapVariables();
        m_engineVariables.clear();
        BindEngineVariables(*m_technique, m_engineVariables);
        // The technique's name alone decides on lighting per light. Such a technique also needs
        // the ambient effect, whose passes GetPassCount adds.
        if (m_technique->GetName() == "OmniPass") {
            m_perLight = true;
            BindLightVariables();
            SelectAmbientEffect();
            const SceneLightList *lights = m_renderStateManager->GetLightList();
            if (lights && lights->GetActiveLightCount() > 0)
                SetLightVariables(0);
        } else {
            m_ambientTechnique.Clear();
        }
        UpdateEngineVariables(0);
        m_passCount = GetPassCount();
        UpdatePerDrawValues(0);
        for (int pass = 0; pass < m_passCount; ++pass)
            m_technique->ApplyPass(pass);
        m_built = true;
    }
    m_renderStateManager->PopStates();
}

// True only when another technique was bound. Without an effect, with the current name or with an
// unknown one, the binding stays as it is.
bool EffectBinding::SelectTechniqueByName(const std::string &name) {
    if (!m_effectSelected || name == m_techniqueName)
        return false;
    const int index = m_effect.FindTechnique(name);
    if (index < 0)
        return false;
    m_techniqueIndex = index;
    m_technique = &m_effect.GetTechnique(index);
    BindMapVariables();
    m_engineVariables.clear();
    BindEngineVariables(*m_technique, m_engineVariables);
    m_techniqueName = name;
    return true;
}

// Hands out the address of the cached index rather than a copy, so that the reader sees what
// RefreshTexCoordIndices writes later. If present slots share a name, as 0 and 7 do, the higher
// slot wins.
bool EffectBinding::BindTexCoordIndexInput(const std::string &name, int32_t *&value) {
    bool matched = false;
    for (int slot = 0; slot < MAP_SLOT_COUNT; ++slot) {
        if (!m_slots[slot].present || m_slots[slot].name + "TexCoordIndex" != name)
            continue;
        int32_t &cached = m_texCoordCache[slot];
        cached = int32_t(m_slots[slot].map->GetTexCoordIndex());
        value = &cached;
        matched = true;
    }
    return matched;
}

// Matches names as BindTexCoordIndexInput does but leaves the cache alone. value is untouched when
// nothing matches.
bool EffectBinding::GetTexCoordIndexInput(const std::string &name, int32_t &value) const {
    bool matched = false;
    for (int slot = 0; slot < MAP_SLOT_COUNT; ++slot) {
        if (!m_slots[slot].present || m_slots[slot].name + "TexCoordIndex" != name)
            continue;
        value = int32_t(m_slots[slot].map->GetTexCoordIndex());
        matched = true;
    }
    return matched;
}

// ------------------------------------------------------------------ drawing

int EffectBinding::GetPassCount() {
    // Without a technique there is still one pass, which BeginPass draws with fixed-function
    // states.
    if (!m_technique) {
        m_passCount = 1;
        return m_passCount;
    }
    int passes = m_technique->GetPassCount();
    // With 2 technique passes, 3 enabled lights and 1 ambient pass this gives 2 * 3 + 1 = 7. The
    // count follows the lights, so it has to be asked for again when they change.
    if (m_perLight)
        passes = passes * m_renderStateManager->GetEnabledLightCount() + m_ambientTechnique.GetPassCount();
    m_passCount = passes;
    return passes;
}

void EffectBinding::BeginPass(int pass) {
    // Reported at the first pass drawn without an effect and then not again, or each frame would
    // repeat it.
    if (!m_effectSelected && m_missingEffectReportPending) {
        const Object *object = g_currentGeometryObject;
        LogMissingEffect(object ? object->GetName() : OwnerName());
        m_missingEffectReportPending = false;
    }
    if (!m_technique) {
        ApplyFixedFunctionStates();
        return;
    }
    const int ambientPasses = m_ambientTechnique.GetPassCount();
    const int techniquePasses = m_technique->GetPassCount();
    int index = pass;
    if (m_perLight && pass >= ambientPasses)
        index = techniquePasses > 0 ? (pass - ambientPasses) % techniquePasses : pass - ambientPasses;

    // The variables must hold this pass's values before the pass is applied. The light is derived
    // from the pass number, so the update is repeated for each pass.
    RefreshTexCoordIndices();
    UpdatePerDrawValues(GetLightSlotForPass(pass));
    if (!m_perLight) {
        m_technique->ApplyPass(index);
        return;
    }
    BeginLightingPass(pass);
}

// Stage 0 passes the vertex diffuse colour and alpha through unchanged. Disabling stage 1 ends the
// cascade, so textures left on later stages have no effect.
void EffectBinding::ApplyFixedFunctionStates() {
    RenderStateManager &states = *m_renderStateManager;
    states.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    states.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    states.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// Only raises m_texCoordChanged and never clears it, so a change seen in one pass is not lost in
// the next.
void EffectBinding::RefreshTexCoordIndices() {
    for (auto &entry : m_texCoordCache) {
        int32_t index = int32_t(m_slots[entry.first].map->GetTexCoordIndex());
        if (index != entry.second)
            m_texCoordChanged = true;
        entry.second = index;
    }
}

void EffectBinding::UpdatePerDrawValues(int light) {
    for (int slot = 0; slot < MAP_SLOT_COUNT; ++slot) {
        if (!m_slots[slot].present)
            continue;
        m_slots[slot].map->ComputeTransform(0, 0);
        // The sets are empty until BindMapVariables has run and after DropBoundVariables.
        if (size_t(slot) < m_mapVariableSets.size())
            m_mapVariableSets[size_t(slot)].Update(*m_slots[slot].map, false);
    }
    UpdateEngineVariables(light);
}

// ------------------------------------------------------------------ queries

bool EffectBinding::NeedsTangents() const { return m_technique && m_technique->NeedsTangents(); }

bool EffectBinding::HasAlphaMap() const {
    return m_slots[MAP_SLOT_ALPHA].present || m_slots[MAP_SLOT_DIFFUSE_ALPHA].present;
}

// Bit n stands for slot n: with slots 0 and 3 present the mask is 1 + 8 = 9.
uint32_t EffectBinding::GetPresentMapMask() const {
    uint32_t mask = 0;
    for (int slot = 0; slot < MAP_SLOT_COUNT; ++slot) {
        if (m_slots[slot].present)
            mask |= 1u << slot;
    }
    return mask;
}

// Tells whether the flag changed. Nothing is selected here: after a change the caller has to run
// the selection again, as the present maps decide which effect fits. The slot is not checked.
bool EffectBinding::SetMapPresent(int slot, bool present) {
    const uint8_t value = present ? 1 : 0;
    if (m_slots[slot].present == value)
        return false;
    m_slots[slot].present = value;
    return true;
}

void EffectBinding::SetMapFps(unsigned fps, int slot) { m_slots[slot].map->SetFps(float(fps)); }

// Lasts until the next SelectEffect, which turns lighting per light off again.
bool EffectBinding::EnablePerLight() {
    m_perLight = true;
    return true;
}
