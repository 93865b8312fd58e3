#pragma once
// What one load of a scene file shares with the parts it builds while it runs
// on this thread: the file's name, which their refusal lines give; the log
// lines the load may write (one file's budget, then one line that counts what
// was left out); the metadata values the load may still keep; and the account
// of what the load makes the engine hold. Loads may nest (a load hook that
// loads another file); the innermost one names the file, and a charge counts
// against every load open on the thread.
//
// Pure logic: no windows.h, so the native fuzz build takes it too.

#include "foundation/LogLineBudget.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

// The kinds of what a load makes the engine hold, as its account keeps them.
enum SceneCost {
    SCENE_COST_TEXTURE,   // decoded texels as made: mip chains, cube faces
    SCENE_COST_MESH,      // vertices, indices and the mesh objects
    SCENE_COST_MATERIAL,  // materials, the scene's own and those made for meshes
    SCENE_COST_OBJECT,    // nodes: geometry objects, cameras, their parts
    SCENE_COST_LIGHT,     // lights and what they bind
    SCENE_COST_BUFFER,    // pooled vertex and index buffers
    SCENE_COST_OCTREE,    // static octree nodes and entries
    SCENE_COST_KINDS
};

// The bytes one load may make the engine hold, all kinds together.
const uint64_t SCENE_LOAD_BUDGET_BYTES = uint64_t(512) << 20;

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

    // Charges `bytes` of `kind` for the part `what` ("texture Rock.png",
    // "mesh 12 of object Rock") against this load and every load it runs
    // inside. True when each has room; otherwise nothing is charged, one line
    // names the part, the scene file and the budget, and the caller leaves the
    // part out.
    bool Charge(SceneCost kind, uint64_t bytes, const std::string &what);
    // Charge on the innermost load of this thread; true when none runs (work
    // outside a load is the host's own).
    static bool ChargeCurrent(SceneCost kind, uint64_t bytes, const std::string &what);
    // Gives back a charge for a part that was charged and then not kept.
    void Refund(SceneCost kind, uint64_t bytes);
    // A part the load may meet more than once (a texture shared through a table
    // or a cache) counts once: NoteHeld records a part Charge paid for, on this
    // load and every load it runs inside, and ChargeOnce charges `part` as
    // Charge does unless this load holds it already.
    void NoteHeld(const void *part);
    bool ChargeOnce(SceneCost kind, const void *part, uint64_t bytes, const std::string &what);

    uint64_t GetCharged(SceneCost kind) const { return m_charged[kind]; }
    uint64_t GetChargedTotal() const { return m_chargedTotal; }
    uint64_t GetBudget() const { return m_budget; }
    // Parts refused by this load's account.
    size_t GetRefusedParts() const { return m_refusedParts; }

private:
    SceneLoadScope(const SceneLoadScope &) = delete;
    SceneLoadScope &operator=(const SceneLoadScope &) = delete;

    bool HasRoom(uint64_t bytes) const { return bytes <= m_budget - m_chargedTotal; }

    std::string m_fileName;
    CLogLineBudget m_logLines;
    size_t m_metadataValuesLeft;
    uint64_t m_budget;
    uint64_t m_chargedTotal;
    uint64_t m_charged[SCENE_COST_KINDS];
    size_t m_refusedParts;
    std::unordered_set<const void *> m_held;
    SceneLoadScope *m_outer;
};

// The name of a kind in refusal lines ("texture", "mesh", ...).
const char *DescribeSceneCost(SceneCost kind);
