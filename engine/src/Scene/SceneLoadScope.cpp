#include "Engine/SceneLoadScope.h"

#include "Engine/SceneMetadata.h"

namespace {

thread_local SceneLoadScope *s_current = nullptr;

} // namespace

SceneLoadScope::SceneLoadScope(const std::string &fileName)
    : m_fileName(fileName), m_logLines("scene file " + fileName),
      m_metadataValuesLeft(SCENE_METADATA_MAX_LOAD_VALUES), m_outer(s_current) {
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
