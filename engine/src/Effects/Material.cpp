/*
 * Keeps a surface's colours, maps, effect choice and named integer values, and turns them into a
 * technique that can be drawn. Setters and loading mostly just mark the material dirty. The next
 * call that needs a technique or a pass runs `Update`, which selects the effect, evaluates its
 * meta text against the bound values, takes or makes a build for those values and then selects a
 * technique. The Lua inputs are raw pointers into the material's own values, so the two tables
 * must be changed together. Builds are shared through the effect manager, while evaluation work
 * and the memory of kept names are charged to accounts that the materials of one scene load share.
 */
#include "Engine/Material.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <vector>

#include "Engine/EffectManager.h"
#include "Engine/EffectParameterTunables.h"
#include "Engine/FileNames.h"
#include "Engine/MetaEffectWork.h"
#include "Engine/RenderStateManager.h"
#include "Engine/Scene.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/SceneMetadata.h"
#include "Engine/ScenePack.h"
#include "Engine/TuningControl.h"
#include "foundation/Log.h"
#include "foundation/Storage.h"

namespace {

// Holds only the kinds that were switched explicitly; a kind with no entry counts as enabled. The
// map is local to the function, so it is constructed on first use, whichever static initializer
// asks first.
std::map<int, bool> &MapKindSwitches() {
    static std::map<int, bool> switches;
    return switches;
}

bool g_dumpCompiledMetaEffects = false;

// The lookup is case sensitive: "ADD" gives 3, while "add" is unknown and ends up as type 1, the
// same as MULTIPLY.
const std::map<std::string, int32_t> &ColorMixModes() {
    static const std::map<std::string, int32_t> modes = {
        {"MULTIPLY", 1}, {"OVERLAY", 2}, {"ADD", 3}, {"COLOR", 4}, {"SCREEN", 5}};
    return modes;
}

D3DCOLORVALUE ToColor(const ScenePack::Color &color) { return {color.r(), color.g(), color.b(), color.a()}; }

// A JSON number or boolean as a 32-bit signed integer: floating-point values are
// truncated toward zero and held to the 32-bit range.
bool JsonToInt32(const nlohmann::json &value, int32_t &result) {
    if (value.is_boolean()) {
        result = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_integer()) {
        // Unsigned values are capped before the cast to signed. 18446744073709551615 becomes
        // INT64_MAX and then 2147483647; cast directly it would turn into -1.
        const int64_t number = value.is_number_unsigned()
                                   ? int64_t(std::min<uint64_t>(value.get<uint64_t>(), INT64_MAX))
                                   : value.get<int64_t>();
        result = int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, number)));
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        // The range is tested before the cast because converting an out-of-range double to an
        // integer is undefined. 3.9 gives 3, -3.9 gives -3 and 1e12 gives 2147483647.
        result = number >= 2147483647.0 ? INT32_MAX : number <= -2147483648.0 ? INT32_MIN : int32_t(number);
    } else {
        return false;
    }
    return true;
}

const char *const COMPILED_META_EFFECTS_FOLDER = "CompiledMetaEffects";

// The sets of names that the evaluations behind the manager's cached builds of
// a file read (the keys of those builds).
typedef std::set<std::vector<std::string>> NameSets;

// Keys sort by file name and then by values, so the key with no values is the lower bound of all
// builds of the file and the walk ends at the first other name. Builds that differ only in values
// collapse into one set: {A=1, B=2} and {A=3, B=2} both give {A, B}.
NameSets ReadNameSets(const EffectManager &manager, const std::string &fileName) {
    NameSets sets;
    const auto &builds = manager.GetBuiltEffects();
    for (auto build = builds.lower_bound(BuiltEffectKey(fileName, {}));
         build != builds.end() && build->first.first == fileName; ++build) {
        std::vector<std::string> names;
        for (const auto &value : build->first.second)
            names.push_back(value.first);
        sets.insert(names);
    }
    return sets;
}

} // namespace

// ------------------------------------------------------------------ construction

void Material::InitDefaults() {
    // Value initialization zeroes the whole structure, so specular, emissive and power start at 0
    // and only diffuse and ambient need setting.
    m_d3dMaterial = D3DMATERIAL9();
    m_d3dMaterial.Diffuse = {1, 1, 1, 1};
    m_d3dMaterial.Ambient = {1, 1, 1, 1};
    m_twoSided = 1;
    m_alphaRef = 0;
    m_dirty = true;
    m_tuning = nullptr;
    // Lines of a material a scene load made name the scene file, whenever
    // the material writes them.
    m_sceneFileText = SceneLoadScope::DescribeCurrent();
    // A material a scene load makes charges its first preparation to the
    // load's account, which the first such material opens.
    if (SceneLoadScope *load = SceneLoadScope::GetCurrent()) {
        // Taken by reference so that the account created here is stored in the load itself, where
        // the next material of the same load finds it. The kept-name account below works the same
        // way, stored in the work account.
        std::shared_ptr<MetaEffectWork> &work = load->GetMetaEffectWork();
        if (!work)
            work = std::make_shared<MetaEffectWork>("scene file " + load->GetFileName());
        m_work = work;
        std::shared_ptr<KeptNameAccount> &names = work->GetKeptNames();
        if (!names)
            names = std::make_shared<KeptNameAccount>(work->GetWhat(), work->GetBounds().keptNameBytes);
        m_keptNames = names;
        // The builds of the effect files it chooses are its scene's to hold.
        m_effectBuilds = load->GetEffectBuilds();
    }
}

Material::Material() : m_binding(this) { InitDefaults(); }

Material::Material(const std::string &name) : m_name(name), m_binding(this) { InitDefaults(); }

// The defaults come first because they also join the accounts of the current load. Metadata that
// fails to parse is logged only when the parser gives a reason, and construction goes on either
// way. The label passed to the parser cuts the material name to 64 characters.
Material::Material(const ScenePack::Material &message, const TextureImageTable &images, Scene &scene)
    : m_binding(this) {
    InitDefaults();
    m_name = message.name();
    m_d3dMaterial.Ambient = ToColor(message.ambient());
    m_d3dMaterial.Diffuse = ToColor(message.diffuse());
    m_d3dMaterial.Specular = ToColor(message.specular());
    m_d3dMaterial.Emissive = ToColor(message.emissive());
    m_d3dMaterial.Power = message.power();
    std::string problem;
    if (message.has_metadata() &&
        !ParseSceneMetadata(message.metadata(), m_metadata, problem, SCENE_COST_MATERIAL,
                            FormatString("material \"%.64s%s\"", m_name.c_str(), m_name.size() > 64 ? "..." : "")) &&
        !problem.empty())
        LogPrintf(GlobalLog, "Error: material %s: metadata is not valid JSON: %s\n", m_name.c_str(), problem.c_str());
    m_alphaRef = message.alpharef();
    m_twoSided = message.twosided() ? 1 : 0;
    SetupMaps(message, images, scene);
    m_dirty = true;
}

// The assignment replaces the name and the binding but not the work account or the kept-name
// account, so the copy keeps those that `InitDefaults` gave it. The new name is set last because
// the assignment brings over the source's name, and the copy ends dirty even if the source was
// clean.
Material::Material(const Material &source, const std::string &newName) : m_binding(this) {
    InitDefaults();
    *this = source;
    // Messages of the selection still name the source, as the binding was its.
    m_binding.SetMaterial(const_cast<Material *>(&source));
    {
        // A copy a load makes chooses on that load's accounts.
        const MetaEffectWorkScope scope(m_work.get());
        const EffectBuildScope builds(m_effectBuilds.get());
        m_binding.SelectEffectForDevice();
    }
    m_binding.SetMaterial(this);
    m_binding.InitSlots();
    m_name = newName;
    m_dirty = true;
}

// The copied binding still refers to the source's material until `SetMaterial(this)`. The
// accounts, the count of charged name bytes and the tunables are not copied: they belong to each
// object, and copying the count would make the destructor give back bytes this material never
// took.
Material &Material::operator=(const Material &source) {
    if (this == &source)
        return *this;
    m_d3dMaterial = source.m_d3dMaterial;
    m_name = source.m_name;
    m_twoSided = source.m_twoSided;
    m_binding = source.m_binding;
    m_binding.SetMaterial(this);
    m_alphaRef = source.m_alphaRef;
    // Values and flags only: the variables are bound again to this material's
    // technique, and the Lua inputs point at this material's own values.
    m_extraVariables.clear();
    for (const auto &entry : source.m_extraVariables) {
        ExtraVariable &variable = m_extraVariables[entry.first];
        variable.readByLua = entry.second.readByLua;
        variable.value = entry.second.value;
    }
    // Must follow the copies of the binding and of the extra variables, since `BindLuaInput` takes
    // addresses from both. The old pointers became invalid when the table was cleared above.
    m_luaBindings.clear();
    for (const auto &entry : source.m_luaBindings)
        BindLuaInput(entry.first);
    m_dirty = source.m_dirty;
    m_metadata = source.m_metadata;
    m_sceneFileText = source.m_sceneFileText;
    if (source.m_effectBuilds)
        m_effectBuilds = source.m_effectBuilds;
    return *this;
}

// Tunable bindings are removed while the owner tokens still exist. The name bytes go back to the
// account so that the other materials sharing it can use them.
Material::~Material() {
    RemoveTunables();
    if (m_keptNames)
        m_keptNames->Give(m_keptNameBytes);
}

void Material::SetupMaps(const ScenePack::Material &message, const TextureImageTable &images, Scene &scene) {
    for (const ScenePack::TextureMap &textureMap : message.texturemap()) {
        const int kind = GetMapKindByName(textureMap.typename_());
        // A kind that is switched off is skipped before anything is loaded, so its slot keeps its
        // state and its textures cost nothing.
        if (!IsMapKindEnabled(kind))
            continue;
        switch (kind) {
        case MAP_SLOT_DIFFUSE:
        case MAP_SLOT_DIFFUSE2:
        case MAP_SLOT_DIFFUSE3:
        case MAP_SLOT_BUMP:
        case MAP_SLOT_LIGHT:
        case MAP_SLOT_ENV_ALPHA: {
            Map *map = m_binding.GetMap(kind);
            map->LoadTextures(textureMap, images, scene, std::string());
            m_binding.SetMapPresent(kind, map->GetFrameCount() > 0);
            break;
        }
        case MAP_SLOT_ENVIRONMENT: {
            EnvironmentMap &map = m_binding.GetEnvironmentMap();
            map.LoadTextures(textureMap, images, scene, std::string());
            // Unlike the other maps, an environment map counts as present without any frames,
            // provided it has a current texture.
            m_binding.SetMapPresent(kind, map.GetFrameCount() > 0 || map.GetCurrentTexture());
            break;
        }
        case MAP_SLOT_ALPHA: {
            DiffuseMap &diffuse = m_binding.GetDiffuseMap();
            // The outcome depends on the order of maps in the message: the diffuse map must
            // already be loaded for the alpha map to be combined with it. When they are combined,
            // the plain diffuse slot is marked absent so that the pair is drawn through the
            // diffuse-alpha slot alone. Otherwise the alpha map stays separate.
            if (m_binding.IsMapPresent(MAP_SLOT_DIFFUSE) && (diffuse.GetAddressModes() & 2)) {
                DiffuseAlphaMap &combined = m_binding.GetDiffuseAlphaMap();
                combined.LoadCombinedTextures(textureMap, images, scene, &diffuse);
                m_binding.SetMapPresent(MAP_SLOT_DIFFUSE, false);
                m_binding.SetMapPresent(MAP_SLOT_DIFFUSE_ALPHA, combined.GetFrameCount() > 0);
            } else {
                AlphaMap &alpha = m_binding.GetAlphaMap();
                alpha.LoadTextures(textureMap, images, scene, std::string());
                m_binding.SetMapPresent(MAP_SLOT_ALPHA, alpha.GetFrameCount() > 0);
            }
            break;
        }
        case MAP_SLOT_DIFFUSE_ALPHA: {
            DiffuseAlphaMap &combined = m_binding.GetDiffuseAlphaMap();
            combined.LoadCombinedTextures(textureMap, images, scene, nullptr);
            m_binding.SetMapPresent(MAP_SLOT_DIFFUSE_ALPHA, combined.GetFrameCount() > 0);
            break;
        }
        default:
            LogPrintf(GlobalLog, "ERROR: material %s, unknown map id %s%s\n", message.name().c_str(),
                      textureMap.typename_().c_str(), SceneLoadScope::DescribeCurrent().c_str());
            break;
        }
    }
}

// ------------------------------------------------------------------ preparation

void Material::Update() {
    // Moving the account out means that it pays for one preparation only; later ones run without
    // it unless `OnEffectUpdate` sets another. The local pointer keeps the account alive for as
    // long as the scope uses it.
    const std::shared_ptr<MetaEffectWork> work = std::move(m_work);
    const MetaEffectWorkScope scope(work.get());
    const EffectBuildScope builds(m_effectBuilds.get());
    // The selection below replaces the effect copy and its techniques.
    UnbindExtraVariables();
    m_binding.SelectEffectForDevice();
    ApplyColorMixMode();
    BuildMetaEffect();
    KeepNamesWithinAccount();
    if (!m_binding.IsBuilt())
        m_binding.SelectTechnique();
    // Cleared last on purpose: `ApplyColorMixMode` can set the flag again through
    // `SetExtraVariable`, and that change has already been taken into account by the build in this
    // same call.
    m_dirty = false;
}

void Material::ApplyColorMixMode() {
    if (!m_metadata.is_object())
        return;
    auto mode = m_metadata.find("diffuseMixMode");
    if (mode == m_metadata.end())
        return;
    // Only an effect outside this family is replaced, which needs a second selection because the
    // one in `Update` used the old pattern. The new pattern stays with the binding for later
    // updates.
    if (m_binding.GetEffect().GetName().find("MatDiffMix") == std::string::npos) {
        m_binding.SetEffectPattern("MatDiffMix.*");
        m_binding.SelectEffectForDevice();
    }
    m_extraVariables["MatDiffMixType"].readByLua = true;
    m_extraVariables["MatDiffMixIndex"].readByLua = true;

    int32_t type = 1;
    // A mode that is not a string is turned into text for the log only. A number 2 is therefore
    // not read as OVERLAY: it is reported as unknown and type 1 is used.
    const std::string modeText = mode->is_string() ? mode->get<std::string>() : mode->dump();
    auto known = mode->is_string() ? ColorMixModes().find(modeText) : ColorMixModes().end();
    if (known != ColorMixModes().end())
        type = known->second;
    else
        LogPrintf(GlobalLog, "Error: Unknown color mix mode: %s in material %s.%s\n", modeText.c_str(), m_name.c_str(),
                  m_sceneFileText.c_str());
    SetExtraVariable("MatDiffMixType", type);

    // A missing index stays 0. So does one of the wrong type, since `JsonToInt32` leaves its
    // result untouched when it fails; a value of true gives 1.
    int32_t index = 0;
    auto indexValue = m_metadata.find("diffuseMixIndex");
    if (indexValue != m_metadata.end() && !JsonToInt32(*indexValue, index))
        LogPrintf(GlobalLog, "Error: material %s: diffuseMixIndex %s is not a number%s\n", m_name.c_str(),
                  indexValue->dump().c_str(), m_sceneFileText.c_str());
    SetExtraVariable("MatDiffMixIndex", index);
}

// Only a value that the effect's Lua reads can change the generated text, so only that needs a new
// preparation. Other values reach the technique through `BindExtraVariables` at the next pass.
void Material::SetExtraVariable(const std::string &name, int32_t value) {
    ExtraVariable &variable = m_extraVariables[name];
    const int32_t previous = variable.value;
    variable.value = value;
    if (variable.readByLua && value != previous)
        m_dirty = true;
}

// Drops what the previous effect read but keeps the values themselves, so a value set for the
// material survives a change of effect. Clearing the change flag stops the next preparation from
// resetting the inputs again.
void Material::ResetLuaBindings() {
    m_luaBindings.clear();
    for (auto &entry : m_extraVariables)
        entry.second.readByLua = false;
    m_binding.ClearEffectChanged();
}

// Texture coordinate inputs of the binding take precedence over an extra variable of the same
// name. The stored pointer is valid only while its table entry lives, so whoever erases entries
// must also clear or rebind the inputs.
void Material::BindLuaInput(const std::string &name) {
    int32_t *value = nullptr;
    if (!m_binding.BindTexCoordIndexInput(name, value))
        value = &m_extraVariables[name].value;
    m_luaBindings[name] = value;
}

// Tries the cheapest way first: a cached build that fits the current values, then an evaluation
// whose resulting values may match another build, and only then a build of its own. A text already
// evaluated whose effect is already built needs nothing more. Each path that replaces the effect
// clears the binding's built state, which makes `Update` select a technique again.
void Material::BuildMetaEffect() {
    Effect &effect = m_binding.GetEffect();
    if (!effect.IsMeta()) {
        m_extraVariables.clear();
        // The inputs pointed into the table just emptied.
        m_luaBindings.clear();
        return;
    }
    if (m_binding.IsEffectChanged())
        ResetLuaBindings();

    CLuaMetaText &metaText = effect.GetMetaText();
    EffectManager *manager = EffectManager::GetInstance(Storage::GetMainStorage());
    if (!metaText.IsUpdated() && TakeCachedBuild(*manager, effect))
        return;
    if (!metaText.IsUpdated()) {
        // Without this the check for a built effect after the evaluation would return early and
        // keep techniques made from the old text.
        effect.ClearBuilt();
        SetCurrentMetaEffectName(effect.GetFileName());
        // Names that earlier evaluations of the file read are bound before the
        // first run, which then needs no second one to see their values; as
        // many as one evaluation may read (the cached builds together may
        // name more). A spent round runs none: its materials keep no names.
        const MetaEffectWork *work = MetaEffectWork::GetCurrent();
        if (!work || work->HasRoom()) {
            for (const std::vector<std::string> &names : ReadNameSets(*manager, effect.GetFileName())) {
                for (const std::string &name : names) {
                    if (m_luaBindings.size() < LUA_VARIABLE_NAMES && m_luaBindings.count(name) == 0) {
                        m_extraVariables[name].readByLua = true;
                        BindLuaInput(name);
                    }
                }
            }
        }
        LuaNameSet names;
        bool again = false;
        int round = 0;
        // Suppose a run reads the new names A, with value 0, and B, with value 2. B was read as 0,
        // so the text must be evaluated again with B bound; had only A been new, the first result
        // would stand. The counter is raised after each run, so there are at most
        // MAX_META_EVALUATION_ROUNDS runs, and `again` is still true afterwards only if the last
        // one found such a name.
        do {
            names = metaText.Update(m_luaBindings);
            // A new name read 0 in this run: only a value other than 0 can make
            // the next run differ.
            again = false;
            for (const std::string &name : names) {
                m_extraVariables[name].readByLua = true;
                BindLuaInput(name);
                again = again || *m_luaBindings[name] != 0;
            }
        } while (again && ++round < MAX_META_EVALUATION_ROUNDS);
        if (again)
            LogPrintf(GlobalLog, "Error: meta effect %s still reads new names after %d evaluations in material %s%s\n",
                      effect.GetFileName().c_str(), MAX_META_EVALUATION_ROUNDS, m_name.c_str(),
                      m_sceneFileText.c_str());
        if (g_dumpCompiledMetaEffects && !metaText.IsLeftOut())
            DumpCompiledMetaEffect(effect);
    }
    if (effect.IsBuilt())
        return;

    // The copy's techniques are replaced below: the binding lets go of them first.
    m_binding.ForgetTechnique();
    if (metaText.IsLeftOut()) {
        // It stands for none of the values, and its text is the same for
        // every material: the material takes the one build of it.
        effect = *manager->GetLeftOutBuild(effect);
        m_binding.ClearBuilt();
        return;
    }
    // This snapshot is the cache key, so it has to be taken after the loop, when every name the
    // runs reported is bound. Names bound in advance are part of it too, even if this evaluation
    // did not report them.
    std::map<std::string, int32_t> values;
    for (const auto &binding : m_luaBindings) {
        if (binding.second)
            values[binding.first] = *binding.second;
    }
    // The search is worth repeating after the evaluation: the names are known only now, and
    // another material may have built the same file with the same values.
    if (std::shared_ptr<Effect> built = manager->FindBuiltEffect(effect.GetFileName(), values)) {
        effect = *built;
    } else {
        effect.Build();
        // An evaluation cut short or failed stands for its values only here:
        // another with room evaluates them anew.
        if (metaText.IsComplete())
            manager->AddBuiltEffect(effect.GetFileName(), values, effect);
    }
    m_binding.ClearBuilt();
}

// The manager asks for this material's values by name while it looks for a fitting build. With
// builds for {A=1} and {A=2} and A set to 2 here, the second one fits and the Lua text is not run
// at all. Nothing in the material changes when none fits.
bool Material::TakeCachedBuild(EffectManager &manager, Effect &effect) {
    std::vector<std::string> names;
    std::shared_ptr<Effect> built = manager.FindBuiltEffectFor(
        effect.GetFileName(), [this](const std::string &name) { return GetLuaInputValue(name); }, &names);
    if (!built)
        return false;
    // The names are bound as an evaluation would have bound them, so that a later
    // `SetExtraVariable` on one of them marks the material dirty.
    for (const std::string &name : names) {
        m_extraVariables[name].readByLua = true;
        BindLuaInput(name);
    }
    m_binding.ForgetTechnique();
    effect = *built;
    m_binding.ClearBuilt();
    return true;
}

uint64_t Material::GetNameBytes() const {
    // A node of a table: its links and colour, its name and value, and the
    // name's own block when the text does not fit inside the string.
    const auto nodeBytes = [](const std::string &name, size_t valueBytes) {
        const size_t heapOverhead = 2 * sizeof(void *);
        // Up to 15 characters are taken to fit inside the string object. A capacity of 31 adds 31
        // + 1 bytes and two pointers of heap overhead: 40 bytes with 4-byte pointers, 48 with
        // 8-byte ones. Capacity is used rather than length because it is what was allocated.
        const size_t text = name.capacity() > 15 ? name.capacity() + 1 + heapOverhead : 0;
        return uint64_t(4 * sizeof(void *) + sizeof(std::string) + valueBytes + heapOverhead + text);
    };
    uint64_t bytes = 0;
    for (const auto &entry : m_extraVariables)
        bytes += nodeBytes(entry.first, sizeof(ExtraVariable));
    for (const auto &entry : m_luaBindings)
        bytes += nodeBytes(entry.first, sizeof(int32_t *));
    return bytes;
}

// Settles only the difference from what was charged before: going from 500 bytes to 300 gives back
// 200, and going from 300 to 450 takes 150. If the account refuses the increase, the material
// drops its Lua-only names and falls back to the left-out build of its meta effect.
void Material::KeepNamesWithinAccount() {
    if (!m_keptNames)
        return;
    const uint64_t held = GetNameBytes();
    if (held <= m_keptNameBytes) {
        m_keptNames->Give(m_keptNameBytes - held);
        m_keptNameBytes = held;
        return;
    }
    if (m_keptNames->Take(held - m_keptNameBytes, m_name)) {
        m_keptNameBytes = held;
        return;
    }
    // The names only Lua read go; the values set for the material stay.
    for (auto entry = m_extraVariables.begin(); entry != m_extraVariables.end();) {
        if (entry->second.readByLua && entry->second.value == 0)
            entry = m_extraVariables.erase(entry);
        else
            ++entry;
    }
    // Has to come right after the erasing, because the Lua inputs may still point into entries
    // that are gone.
    ResetLuaBindings();
    Effect &effect = m_binding.GetEffect();
    if (effect.IsMeta()) {
        m_binding.ForgetTechnique();
        effect.GetMetaText().LeaveOut();
        effect = *EffectManager::GetInstance(Storage::GetMainStorage())->GetLeftOutBuild(effect);
        m_binding.ClearBuilt();
    }
    const uint64_t kept = GetNameBytes();
    // The old charge is returned in full before the remaining bytes are booked, so they are not
    // counted twice. What remains is charged with `Hold`, as these names are kept whatever the
    // account has left.
    m_keptNames->Give(m_keptNameBytes);
    m_keptNames->Hold(kept);
    m_keptNameBytes = kept;
}

// Uses the same precedence as `BindLuaInput`, so a cache lookup sees the values an evaluation
// would see. It uses `find` so that asking for an unknown name yields 0 without adding an entry.
int32_t Material::GetLuaInputValue(const std::string &name) const {
    int32_t value = 0;
    if (m_binding.GetTexCoordIndexInput(name, value))
        return value;
    auto extra = m_extraVariables.find(name);
    return extra == m_extraVariables.end() ? 0 : extra->second.value;
}

std::string Material::GetCompiledMetaEffectPath(const std::string &effectName) {
    return std::string(COMPILED_META_EFFECTS_FOLDER) + "\\" + MakeFileNamePart(effectName) + ".xml";
}

void Material::DumpCompiledMetaEffect(const Effect &effect) const {
    // The result is ignored because the folder usually exists already. If the file cannot be
    // opened the dump is silently skipped, and preparation goes on.
    CreateDirectoryA(COMPILED_META_EFFECTS_FOLDER, nullptr);
    FILE *file = std::fopen(GetCompiledMetaEffectPath(effect.GetName()).c_str(), "wb");
    if (!file)
        return;
    const std::string &output = effect.GetMetaText().GetOutput();
    std::fwrite(output.data(), 1, output.size(), file);
    std::fclose(file);
}

void Material::BindExtraVariables() {
    bool unbound = false;
    for (const auto &entry : m_extraVariables)
        unbound = unbound || !entry.second.variable;
    // An update may rebuild the table, so it runs before the walk.
    if (unbound && m_dirty)
        Update();
    for (auto &entry : m_extraVariables) {
        ExtraVariable &variable = entry.second;
        // Variables are looked up lazily and kept until the technique changes. A name for which
        // the technique gives no variable stays unbound and is looked up again at the next pass.
        if (!variable.variable && m_binding.IsBuilt() && m_binding.GetTechnique())
            variable.variable = m_binding.GetTechnique()->GetVariable(entry.first);
        // The cast keeps the bit pattern, so -1 is handed over as 0xFFFFFFFF.
        if (variable.variable)
            variable.variable->SetDWORD(DWORD(variable.value));
    }
}

void Material::OnEffectUpdate(const std::shared_ptr<Effect> &effect) {
    if (!effect)
        return;
    // The ambient effect counts as well, since the binding holds a technique of it too. Updates of
    // other effects leave the material untouched.
    const std::string name = effect->GetName();
    if (name != m_binding.GetEffect().GetName() && name != m_binding.GetAmbientEffectName())
        return;
    m_dirty = true;
    UnbindExtraVariables();
    // The preparation that this update causes is charged to the account of the update round, if
    // there is one. Otherwise an account still waiting from the scene load stays in place.
    if (const EffectManager *manager = EffectManager::PeekInstance()) {
        if (manager->GetUpdateWork())
            m_work = manager->GetUpdateWork();
    }
}

void Material::UnbindExtraVariables() {
    for (auto &entry : m_extraVariables)
        entry.second.variable.reset();
}

// ------------------------------------------------------------------ drawing

int Material::GetPassCount() {
    // Preparation happens here on demand, so the count belongs to the current effect. A material
    // that could not be built reports 0 passes, and a loop over them draws nothing.
    if (m_dirty)
        Update();
    return m_binding.IsBuilt() ? m_binding.GetPassCount() : 0;
}

HRESULT Material::BeginPass(IDirect3DDevice9 *device, int pass) {
    if (m_dirty)
        Update();
    if (!m_binding.IsBuilt())
        return E_FAIL;
    device->SetMaterial(&m_d3dMaterial);
    RenderStateManager *states = RenderStateManager::Instance();
    states->SetRenderState(D3DRS_ALPHAREF, DWORD(m_alphaRef));
    states->SetRenderState(D3DRS_CULLMODE, m_twoSided ? D3DCULL_NONE : D3DCULL_CCW);
    BindExtraVariables();
    m_binding.BeginPass(pass);
    // The binding can find changed texture coordinate inputs only while it begins the pass. This
    // pass still runs with the present build; the reset text and the dirty flag make the next call
    // that prepares the material evaluate it again.
    if (m_binding.IsTexCoordChanged()) {
        m_binding.GetEffect().GetMetaText().Reset();
        m_binding.ClearTexCoordChanged();
        m_dirty = true;
    }
    return S_OK;
}

// ------------------------------------------------------------------ settings

void Material::SetMapPresent(int slot, bool present) {
    if (m_binding.SetMapPresent(slot, present))
        m_dirty = true;
}

void Material::SetEffectPattern(const std::string &pattern) {
    m_binding.SetEffectPattern(pattern);
    m_dirty = true;
}

void Material::SetAmbientEffectPattern(const std::string &pattern) {
    m_binding.SetAmbientEffectPattern(pattern);
    m_dirty = true;
}

bool Material::SetTechnique(const std::string &name) {
    if (!m_binding.SelectTechniqueByName(name))
        return false;
    // The cached variables belong to the technique used before. They are looked up in the new one
    // at the next pass, so no full preparation is needed.
    UnbindExtraVariables();
    return true;
}

// The pointer belongs to the binding and should not be kept across a later preparation, which
// replaces the effect copy and its techniques.
Technique *Material::GetTechnique() {
    if (m_dirty)
        Update();
    return m_binding.IsBuilt() ? m_binding.GetTechnique() : nullptr;
}

Technique *Material::GetAmbientTechnique() {
    if (m_dirty)
        Update();
    return m_binding.IsBuilt() ? &m_binding.GetAmbientTechnique() : nullptr;
}

size_t Material::BindTunables(TuningControl &tuning, const std::string &prefix, size_t maxBindings) {
    if (m_dirty)
        Update();
    if (m_binding.IsBuilt() && m_binding.GetTechnique())
        return BindMaterialParameterTunables(*m_binding.GetTechnique(), this, tuning, prefix, maxBindings);
    return 0;
}

// The address of the token identifies the bindings made under one prefix; the character in it
// means nothing. Asking again for a prefix removes its earlier bindings and reuses the token, so
// binding twice leaves no duplicates. Moving to another control first removes everything from the
// old one.
const void *Material::GetTunableOwner(TuningControl &tuning, const std::string &prefix) {
    if (m_tuning && m_tuning != &tuning)
        RemoveTunables();
    m_tuning = &tuning;
    std::unique_ptr<char> &token = m_tunableOwners[prefix];
    if (token)
        tuning.RemoveBindingsOf(token.get());
    else
        token.reset(new char(0));
    return token.get();
}

// Bindings go before the tokens are freed, as a freed address could be handed out again to another
// owner. The control is used through a raw pointer here, also from the destructor, so it must
// outlive the material or this must be called earlier.
void Material::RemoveTunables() {
    if (m_tuning) {
        for (const auto &owner : m_tunableOwners)
            m_tuning->RemoveBindingsOf(owner.second.get());
    }
    m_tunableOwners.clear();
    m_tuning = nullptr;
}

void Material::Print() const {
    LogPrintf(GlobalLog, "Material: %s\n", m_name.c_str());
    LogPrintf(GlobalLog, "Maps: ");
    std::vector<std::string> names;
    for (int slot = 0; slot < MAP_SLOT_COUNT; ++slot) {
        if (m_binding.IsMapPresent(slot))
            names.push_back(GetMapKindName(slot));
    }
    // Sorted by name, so the log does not depend on the order of the slot numbers.
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            LogPrintf(GlobalLog, ", ");
        LogPrintf(GlobalLog, "%s", names[i].c_str());
    }
    LogPrintf(GlobalLog, "\n");
}

// Applies to maps loaded from now on, as the switch is consulted in `SetupMaps`; maps a material
// already holds stay as they are.
void Material::SetMapKindEnabled(int kind, bool enabled) { MapKindSwitches()[kind] = enabled; }

bool Material::IsMapKindEnabled(int kind) {
    auto found = MapKindSwitches().find(kind);
    return found == MapKindSwitches().end() || found->second;
}

void Material::SetDumpCompiledMetaEffects(bool dump) { g_dumpCompiledMetaEffects = dump; }
