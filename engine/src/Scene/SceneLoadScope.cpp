#include "Engine/SceneLoadScope.h"

#include "Engine/SceneFile.h"
#include "Engine/SceneMetadata.h"
#include "foundation/Log.h"

namespace {

thread_local SceneLoadScope *s_current = nullptr;

// Each kind's share of a budget, in 32nds. Textures and meshes are what real
// scenes are made of; a light costs about 11 KB once its tunables are bound,
// and no scene needs thousands of them (the device lights eight); a scene
// draws through a camera, so a flood of objects must leave the cameras room.
const uint64_t SHARE_PARTS = 32;
const uint64_t SHARES[SCENE_COST_KINDS] = {
    12, // textures
    8,  // meshes
    4,  // materials
    3,  // objects
    2,  // lights
    1,  // buffers
    1,  // octree entries
    1,  // cameras
};

// Each kind of work's allowance, and what it takes under Wine on a machine
// busy with other work (a quiet one takes about a third of that).
const uint64_t WORK_ALLOWANCES[SCENE_WORK_KINDS] = {
    // 1.2 s at 60 us a storage: 4,000 names of texture files with five
    // storages mounted.
    20000,
    // About what the textures' share of the budget holds made at the images'
    // own sizes, decoded once: 3 images of 4096 x 4096 texels, 60 of 1024 x
    // 1024. Up to 12 s of PNGs at 45 ns a byte; the share of textures alone
    // takes as long to make. A decode's call counts besides its bytes
    // (ImageSize::DECODE_CALL_WORK): 2,048 images of one texel take 8 to 10 s.
    uint64_t(256) << 20,
};

} // namespace

uint64_t SceneWorkAllowance(SceneWork kind) {
    return kind >= 0 && kind < SCENE_WORK_KINDS ? WORK_ALLOWANCES[kind] : 0;
}

uint64_t SceneCostShare(SceneCost kind, uint64_t budgetBytes) {
    if (kind < 0 || kind >= SCENE_COST_KINDS)
        return 0;
    return budgetBytes / SHARE_PARTS * SHARES[kind] + budgetBytes % SHARE_PARTS * SHARES[kind] / SHARE_PARTS;
}

SceneLoadScope::SceneLoadScope(const std::string &fileName, uint64_t budgetBytes)
    : m_fileName(fileName), m_logLines("scene file " + fileName),
      m_metadataValuesLeft(SCENE_METADATA_MAX_LOAD_VALUES), m_materialsLeft(size_t(SCENE_FILE_MAX_MATERIALS)),
      m_budget(budgetBytes), m_share(), m_charged(), m_refusedParts(0), m_outer(s_current), m_workAllowance(),
      m_workCharged() {
    for (int kind = 0; kind < SCENE_COST_KINDS; ++kind)
        m_share[kind] = SceneCostShare(SceneCost(kind), budgetBytes);
    for (int kind = 0; kind < SCENE_WORK_KINDS; ++kind)
        m_workAllowance[kind] = SceneWorkAllowance(SceneWork(kind));
    s_current = this;
}

SceneLoadScope::~SceneLoadScope() { s_current = m_outer; }

SceneLoadScope *SceneLoadScope::GetCurrent() { return s_current; }

std::string SceneLoadScope::DescribeCurrent() {
    return s_current ? " (scene file " + s_current->m_fileName + ")" : std::string();
}

void SceneLoadScope::SetShare(SceneCost kind, uint64_t bytes) {
    if (kind >= 0 && kind < SCENE_COST_KINDS)
        m_share[kind] = bytes;
}

void SceneLoadScope::TakeMetadataValues(size_t count) {
    m_metadataValuesLeft -= count < m_metadataValuesLeft ? count : m_metadataValuesLeft;
}

bool SceneLoadScope::TakeMaterial() {
    for (const SceneLoadScope *load = this; load; load = load->m_outer)
        if (load->m_materialsLeft == 0)
            return false;
    for (SceneLoadScope *load = this; load; load = load->m_outer)
        --load->m_materialsLeft;
    return true;
}

bool SceneLoadScope::Charge(SceneCost kind, uint64_t bytes, const std::string &what) {
    return ChargeDescribed(kind, bytes, [&what]() -> const std::string & { return what; });
}

const SceneLoadScope *SceneLoadScope::FindRefusingLoad(SceneCost kind, uint64_t bytes) const {
    if (kind < 0 || kind >= SCENE_COST_KINDS)
        return this;
    for (const SceneLoadScope *load = this; load; load = load->m_outer)
        if (!load->HasRoom(kind, bytes))
            return load;
    return nullptr;
}

bool SceneLoadScope::Refuse(SceneCost kind, uint64_t bytes, const std::string &what, const SceneLoadScope &refusing) {
    ++m_refusedParts;
    const uint64_t share = kind >= 0 && kind < SCENE_COST_KINDS ? refusing.m_share[kind] : 0;
    LogPrintf(GlobalLog,
              "ERROR: %s of scene file %s is left out: its %llu bytes would take the load's %s past their %llu "
              "bytes\n",
              what.c_str(), m_fileName.c_str(), (unsigned long long)bytes, DescribeSceneCost(kind),
              (unsigned long long)share);
    return false;
}

void SceneLoadScope::Take(SceneCost kind, uint64_t bytes) {
    for (SceneLoadScope *load = this; load; load = load->m_outer)
        load->m_charged[kind] += bytes;
}

bool SceneLoadScope::ChargeCurrent(SceneCost kind, uint64_t bytes, const std::string &what) {
    return s_current ? s_current->Charge(kind, bytes, what) : true;
}

void SceneLoadScope::Refund(SceneCost kind, uint64_t bytes) {
    if (kind < 0 || kind >= SCENE_COST_KINDS)
        return;
    for (SceneLoadScope *load = this; load; load = load->m_outer)
        load->m_charged[kind] -= bytes < load->m_charged[kind] ? bytes : load->m_charged[kind];
}

void SceneLoadScope::RefundCurrent(SceneCost kind, uint64_t bytes) {
    if (s_current)
        s_current->Refund(kind, bytes);
}

uint64_t SceneLoadScope::GetChargedTotal() const {
    uint64_t total = 0;
    for (uint64_t charged : m_charged)
        total += charged;
    return total;
}

void SceneLoadScope::NoteHeld(const void *part) {
    for (SceneLoadScope *load = this; load; load = load->m_outer)
        load->m_held.insert(part);
}

bool SceneLoadScope::ChargeOnce(SceneCost kind, const void *part, uint64_t bytes, const std::string &what) {
    if (m_held.count(part))
        return true;
    if (!Charge(kind, bytes, what))
        return false;
    NoteHeld(part);
    return true;
}

void SceneLoadScope::Account::Add(const Account &load) {
    fileName = load.fileName;
    for (int kind = 0; kind < SCENE_COST_KINDS; ++kind) {
        share[kind] += load.share[kind];
        charged[kind] += load.charged[kind];
    }
}

SceneLoadScope::Account SceneLoadScope::GetAccount() const {
    Account account;
    account.fileName = m_fileName;
    for (int kind = 0; kind < SCENE_COST_KINDS; ++kind) {
        account.share[kind] = m_share[kind];
        account.charged[kind] = m_charged[kind];
    }
    return account;
}

SceneLoadScope::SceneLoadScope(const Account &account) : SceneLoadScope(account.fileName, 0) {
    for (int kind = 0; kind < SCENE_COST_KINDS; ++kind) {
        m_share[kind] = account.share[kind];
        // Never more than the share, so that the room left cannot wrap.
        m_charged[kind] = account.charged[kind] < m_share[kind] ? account.charged[kind] : m_share[kind];
        m_budget += m_share[kind];
    }
}

const char *DescribeSceneCost(SceneCost kind) {
    static const char *const names[SCENE_COST_KINDS] = {"textures", "meshes",  "materials",      "objects",
                                                        "lights",   "buffers", "octree entries", "cameras"};
    return kind >= 0 && kind < SCENE_COST_KINDS ? names[kind] : "parts";
}

// ---------------------------------------------------------------------------
// Work

void SceneLoadScope::SetWorkAllowance(SceneWork kind, uint64_t units) {
    if (kind >= 0 && kind < SCENE_WORK_KINDS)
        m_workAllowance[kind] = units;
}

const SceneLoadScope *SceneLoadScope::FindLoadWithoutWork(SceneWork kind, uint64_t units) const {
    if (kind < 0 || kind >= SCENE_WORK_KINDS)
        return this;
    // Never more is charged than the allowance, so the difference cannot wrap.
    for (const SceneLoadScope *load = this; load; load = load->m_outer)
        if (units > load->m_workAllowance[kind] - load->m_workCharged[kind])
            return load;
    return nullptr;
}

bool SceneLoadScope::RefuseWork(SceneWork kind, uint64_t units, const std::string &what,
                                const SceneLoadScope &refusing) {
    ++m_refusedParts;
    const uint64_t allowance = kind >= 0 && kind < SCENE_WORK_KINDS ? refusing.m_workAllowance[kind] : 0;
    const char *unit = DescribeSceneWorkUnit(kind);
    LogPrintf(GlobalLog, "ERROR: %s of scene file %s is left out: its %llu %s would take the load's %s past their %llu %s\n",
              what.c_str(), m_fileName.c_str(), (unsigned long long)units, unit, DescribeSceneWork(kind),
              (unsigned long long)allowance, unit);
    return false;
}

void SceneLoadScope::TakeWork(SceneWork kind, uint64_t units) {
    for (SceneLoadScope *load = this; load; load = load->m_outer)
        load->m_workCharged[kind] += units;
}

const char *DescribeSceneWork(SceneWork kind) {
    static const char *const names[SCENE_WORK_KINDS] = {"storage look-ups", "decoded images"};
    return kind >= 0 && kind < SCENE_WORK_KINDS ? names[kind] : "work";
}

const char *DescribeSceneWorkUnit(SceneWork kind) {
    static const char *const units[SCENE_WORK_KINDS] = {"look-ups", "bytes"};
    return kind >= 0 && kind < SCENE_WORK_KINDS ? units[kind] : "units";
}
