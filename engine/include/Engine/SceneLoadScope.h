#pragma once
// What one load of a scene file shares with the parts it builds while it runs
// on this thread: the file's name, which their refusal lines give; the log
// lines the load may write (one file's budget, then one line that counts what
// was left out); the metadata values and the materials the load may still
// make; and the account of what the load makes the engine hold. Loads may
// nest (a load hook that loads another file); the innermost one names the
// file, and a charge counts against every load open on the thread.
//
// Pure logic: no windows.h, so the native fuzz build takes it too.

#include "foundation/LogLineBudget.h"
#include "foundation/SeededHash.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

class EffectBuildAccount;
class MetaEffectWork;

// The kinds of what a load makes the engine hold, as its account keeps them.
// A part charges what the engine holds for it once it is made and used, as a
// fair upper estimate: a mesh its vertices and indices in every copy (its own,
// the buffer's, the device's), its tangents, bones and the mesh object; a light
// also the tunables a host binds for it.
enum SceneCost {
    SCENE_COST_TEXTURE,   // decoded texels as made: mip chains, cube faces
    SCENE_COST_MESH,      // vertices, indices, tangents, bones and the mesh objects
    SCENE_COST_MATERIAL,  // materials, the scene's own and those made for meshes
    SCENE_COST_OBJECT,    // geometry objects' nodes and their frames
    SCENE_COST_LIGHT,     // lights and the tunables bound for them
    SCENE_COST_BUFFER,    // pooled device buffers beyond the bytes their meshes charged
    SCENE_COST_OCTREE,    // static octree nodes and entries
    SCENE_COST_CAMERA,    // cameras and their frames, built after every other node
    SCENE_COST_KINDS
};

// The bytes one load may make the engine hold, all kinds together. Each kind
// has its share of them (SceneCostShare), and the shares add up to the whole:
// a file that floods one kind takes no room from the others, so the rest of
// its scene still loads and draws. The largest scene of each kind the file's
// bounds admit then stays within 1 GiB in the 64-bit scene viewer, which holds
// about 300 MB with the demo scene before a scene file adds its own.
const uint64_t SCENE_LOAD_BUDGET_BYTES = uint64_t(512) << 20;

// A kind's share of a load's budget.
uint64_t SceneCostShare(SceneCost kind, uint64_t budgetBytes);

// The steps of a load that cost time rather than memory, and that a file can
// ask again and again for a few bytes each: a name looked up in the mounted
// storages (about 60 us a storage under Wine, whether it is there or not), an
// image decoded whole (D3DX decodes every texel, whatever size of texture is
// asked). Each is charged to the load's work account before it runs, in its
// own unit, against its kind's allowance; past it the part that needs the
// step is left out with one line naming it and the scene file, as a part past
// its bytes is.
enum SceneWork {
    SCENE_WORK_LOOKUP,  // one mounted storage searched for one name
    SCENE_WORK_DECODE,  // a byte of a texture file read, of an image decoded (ImageSize::GetDecodeWork)
    SCENE_WORK_KINDS
};

// What one load may do of each kind of work: a few seconds of a quiet machine
// each at most, so a file that spends every allowance loads within a small
// multiple of that, whatever it repeats.
uint64_t SceneWorkAllowance(SceneWork kind);

class SceneLoadScope {
public:
    explicit SceneLoadScope(const std::string &fileName, uint64_t budgetBytes = SCENE_LOAD_BUDGET_BYTES);
    ~SceneLoadScope();

    // The innermost load of this thread, null when none runs.
    static SceneLoadScope *GetCurrent();
    // " (scene file NAME)" while a load runs on this thread, else empty: the
    // end of a refusal line of a part the load builds.
    static std::string DescribeCurrent();

    const std::string &GetFileName() const { return m_fileName; }
    size_t GetMetadataValuesLeft() const { return m_metadataValuesLeft; }
    // Counts kept values against the load's bound; never below zero.
    void TakeMetadataValues(size_t count);
    // Counts one material the load makes, the file's own or one made for a
    // mesh that names a material the scene lacks, against the materials a
    // scene file may have (SCENE_FILE_MAX_MATERIALS), in this load and every
    // load it runs inside. False, and nothing counted, when one has none left.
    bool TakeMaterial();
    size_t GetMaterialsLeft() const { return m_materialsLeft; }

    // Charges `bytes` of `kind` for the part `what` ("texture Rock.png",
    // "mesh 12 of object Rock") against this load and every load it runs
    // inside, before the part is made. True when each has room in the kind's
    // share; otherwise nothing is charged, one line names the part and the
    // scene file, and the caller leaves the part out.
    bool Charge(SceneCost kind, uint64_t bytes, const std::string &what);
    // The same, with the part's name made by `describe()` only for its line,
    // so that parts that fit cost no text.
    template <class Describe> bool ChargeDescribed(SceneCost kind, uint64_t bytes, const Describe &describe) {
        const SceneLoadScope *refusing = FindRefusingLoad(kind, bytes);
        if (refusing)
            return Refuse(kind, bytes, describe(), *refusing);
        Take(kind, bytes);
        return true;
    }
    // Charge on the innermost load of this thread; true when none runs (work
    // outside a load is the host's own).
    static bool ChargeCurrent(SceneCost kind, uint64_t bytes, const std::string &what);
    template <class Describe>
    static bool ChargeCurrentDescribed(SceneCost kind, uint64_t bytes, const Describe &describe) {
        SceneLoadScope *current = GetCurrent();
        return !current || current->ChargeDescribed(kind, bytes, describe);
    }
    // Gives back a charge for a part that was charged and then not kept.
    void Refund(SceneCost kind, uint64_t bytes);
    // A part the load may meet more than once (a texture shared through a table
    // or a cache) counts once: NoteHeld records a part Charge paid for, on this
    // load and every load it runs inside, and ChargeOnce charges `part` as
    // Charge does unless this load holds it already.
    void NoteHeld(const void *part);
    bool ChargeOnce(SceneCost kind, const void *part, uint64_t bytes, const std::string &what);
    // Refund on the innermost load of this thread; nothing when none runs.
    static void RefundCurrent(SceneCost kind, uint64_t bytes);

    uint64_t GetCharged(SceneCost kind) const { return m_charged[kind]; }
    uint64_t GetChargedTotal() const;
    uint64_t GetBudget() const { return m_budget; }
    uint64_t GetShare(SceneCost kind) const { return m_share[kind]; }
    // Gives one kind a share of its own, whatever the budget (a host that
    // knows its scenes, or a test that wants the room of one kind exact).
    void SetShare(SceneCost kind, uint64_t bytes);
    // Parts refused by this load's account.
    size_t GetRefusedParts() const { return m_refusedParts; }
    // The account of the Lua work of the meta effects of the materials the
    // load makes; the first of them opens it, and they keep it.
    std::shared_ptr<MetaEffectWork> &GetMetaEffectWork() { return m_metaEffectWork; }
    // The account of the scene being loaded that holds the builds of the
    // effect files its materials choose; the materials the load makes keep
    // it. Null when the load has none (then the builds are charged nowhere).
    const std::shared_ptr<EffectBuildAccount> &GetEffectBuilds() const { return m_effectBuilds; }
    void SetEffectBuilds(const std::shared_ptr<EffectBuildAccount> &account) { m_effectBuilds = account; }

    // What loads charged, kept past their end: the scene they built keeps it
    // and resumes it for what a host builds later on their behalf (the
    // static-object tree), so that counts against the same shares and a part
    // past them is refused with a line naming the scene file.
    struct Account {
        std::string fileName;                     // the last load's
        uint64_t share[SCENE_COST_KINDS] = {};
        uint64_t charged[SCENE_COST_KINDS] = {};

        bool IsOpen() const { return !fileName.empty(); }
        // Adds a later load's shares and charges; its file names the account.
        void Add(const Account &load);
    };
    Account GetAccount() const;
    // A load that resumes `account`: its file, its shares and its charges.
    explicit SceneLoadScope(const Account &account);

    // Charges `units` of work of `kind` for the part `describe()` names
    // against this load and every load it runs inside, before the step runs.
    // True when each has them left; otherwise nothing is charged, one line
    // names the part and the scene file, and the caller leaves the part out.
    template <class Describe> bool ChargeWorkDescribed(SceneWork kind, uint64_t units, const Describe &describe) {
        const SceneLoadScope *refusing = FindLoadWithoutWork(kind, units);
        if (refusing)
            return RefuseWork(kind, units, describe(), *refusing);
        TakeWork(kind, units);
        return true;
    }
    // The same on the innermost load of this thread; true when none runs.
    template <class Describe>
    static bool ChargeCurrentWorkDescribed(SceneWork kind, uint64_t units, const Describe &describe) {
        SceneLoadScope *current = GetCurrent();
        return !current || current->ChargeWorkDescribed(kind, units, describe);
    }
    uint64_t GetWorkCharged(SceneWork kind) const { return m_workCharged[kind]; }
    uint64_t GetWorkAllowance(SceneWork kind) const { return m_workAllowance[kind]; }
    // Gives one kind an allowance of its own (a test that wants it exact).
    void SetWorkAllowance(SceneWork kind, uint64_t units);

    // A name of a file that no mounted storage held when this load looked it
    // up: the load does not look it up again, and its line is written once.
    void NoteMissingFile(const std::string &name) { m_missingFiles.insert(name); }
    bool IsMissingFile(const std::string &name) const { return m_missingFiles.count(name) != 0; }
    // A texture file this load read and made no texture of for a kind of map:
    // the load does not look it up or read it again for that kind.
    void NoteFailedTexture(const std::string &name, int kind) { m_failedTextures.insert(TextureKey(name, kind)); }
    bool HasTextureFailed(const std::string &name, int kind) const {
        return m_failedTextures.count(TextureKey(name, kind)) != 0;
    }

private:
    SceneLoadScope(const SceneLoadScope &) = delete;
    SceneLoadScope &operator=(const SceneLoadScope &) = delete;

    // Never more is charged than the share, so the difference cannot wrap.
    bool HasRoom(SceneCost kind, uint64_t bytes) const { return bytes <= m_share[kind] - m_charged[kind]; }
    // The first load open from this one outwards without room; null when all have it.
    const SceneLoadScope *FindRefusingLoad(SceneCost kind, uint64_t bytes) const;
    // Counts the part refused and writes its line; false.
    bool Refuse(SceneCost kind, uint64_t bytes, const std::string &what, const SceneLoadScope &refusing);
    void Take(SceneCost kind, uint64_t bytes);
    // The same for work.
    const SceneLoadScope *FindLoadWithoutWork(SceneWork kind, uint64_t units) const;
    bool RefuseWork(SceneWork kind, uint64_t units, const std::string &what, const SceneLoadScope &refusing);
    void TakeWork(SceneWork kind, uint64_t units);
    static std::string TextureKey(const std::string &name, int kind) { return std::to_string(kind) + ":" + name; }

    std::string m_fileName;
    CLogLineBudget m_logLines;
    size_t m_metadataValuesLeft;
    size_t m_materialsLeft;
    uint64_t m_budget;
    uint64_t m_share[SCENE_COST_KINDS];
    uint64_t m_charged[SCENE_COST_KINDS];
    size_t m_refusedParts;
    std::unordered_set<const void *> m_held;
    SceneLoadScope *m_outer;
    std::shared_ptr<MetaEffectWork> m_metaEffectWork;
    std::shared_ptr<EffectBuildAccount> m_effectBuilds;
    uint64_t m_workAllowance[SCENE_WORK_KINDS];
    uint64_t m_workCharged[SCENE_WORK_KINDS];
    SeededStringSet m_missingFiles;
    SeededStringSet m_failedTextures;
};

// The name of a kind's parts in refusal lines ("textures", "meshes", ...).
const char *DescribeSceneCost(SceneCost kind);
// The name of a kind of work and of its unit in refusal lines ("storage
// look-ups", "look-ups").
const char *DescribeSceneWork(SceneWork kind);
const char *DescribeSceneWorkUnit(SceneWork kind);
