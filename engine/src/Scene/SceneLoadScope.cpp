#include "Engine/SceneLoadScope.h"

#include "Engine/SceneMetadata.h"
#include "foundation/Log.h"

namespace {

thread_local SceneLoadScope *s_current = nullptr;

} // namespace

SceneLoadScope::SceneLoadScope(const std::string &fileName, uint64_t budgetBytes)
    : m_fileName(fileName), m_logLines("scene file " + fileName),
      m_metadataValuesLeft(SCENE_METADATA_MAX_LOAD_VALUES), m_budget(budgetBytes), m_chargedTotal(0),
      m_charged(), m_refusedParts(0), m_outer(s_current) {
    s_current = this;
}

SceneLoadScope::~SceneLoadScope() { s_current = m_outer; }

SceneLoadScope *SceneLoadScope::GetCurrent() { return s_current; }

std::string SceneLoadScope::DescribeCurrent() {
    return s_current ? " (scene file " + s_current->m_fileName + ")" : std::string();
}

void SceneLoadScope::TakeMetadataValues(size_t count) {
    m_metadataValuesLeft -= count < m_metadataValuesLeft ? count : m_metadataValuesLeft;
}

bool SceneLoadScope::Charge(SceneCost kind, uint64_t bytes, const std::string &what) {
    for (const SceneLoadScope *load = this; load; load = load->m_outer) {
        if (!load->HasRoom(bytes)) {
            ++m_refusedParts;
            LogPrintf(GlobalLog,
                      "ERROR: %s of scene file %s is left out: the %s's %llu bytes would take the load past "
                      "its budget of %llu bytes\n",
                      what.c_str(), m_fileName.c_str(), DescribeSceneCost(kind), (unsigned long long)bytes,
                      (unsigned long long)load->m_budget);
            return false;
        }
    }
    for (SceneLoadScope *load = this; load; load = load->m_outer) {
        load->m_chargedTotal += bytes;
        load->m_charged[kind] += bytes;
    }
    return true;
}

bool SceneLoadScope::ChargeCurrent(SceneCost kind, uint64_t bytes, const std::string &what) {
    return s_current ? s_current->Charge(kind, bytes, what) : true;
}

void SceneLoadScope::Refund(SceneCost kind, uint64_t bytes) {
    for (SceneLoadScope *load = this; load; load = load->m_outer) {
        const uint64_t given = bytes < load->m_charged[kind] ? bytes : load->m_charged[kind];
        load->m_charged[kind] -= given;
        load->m_chargedTotal -= given;
    }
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

const char *DescribeSceneCost(SceneCost kind) {
    static const char *const names[SCENE_COST_KINDS] = {"texture", "mesh", "material", "object",
                                                        "light", "buffer", "octree entry"};
    return kind >= 0 && kind < SCENE_COST_KINDS ? names[kind] : "part";
}
