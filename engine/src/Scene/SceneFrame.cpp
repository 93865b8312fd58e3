// The scene's frame: the node tree brought up to date, the camera applied,
// hidden static objects marked, occluders and lights updated, and the render
// queue sorted and drawn. What a frame writes into the log counts against the
// scene's work after its load: a file that makes every frame complain (an
// array past its effect's capacity, a stage past the device's) costs its
// lines once, not once a frame for hours.

#include "Engine/Scene.h"

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/MetaEffectWork.h"
#include "Engine/ObjectModifiers.h"
#include "Engine/OccluderSet.h"
#include "Engine/OctreeManager.h"
#include "Engine/RenderQueue.h"
#include "Engine/TexMap.h"

#include <algorithm>

bool RenderQueueLess(const RenderQueueObjectPart *first, const RenderQueueObjectPart *second) {
    if (first->groupKey != second->groupKey)
        return first->groupKey < second->groupKey;
    return first->sortDistance < second->sortDistance;
}

void Scene::PublishCurrentCamera(Camera *camera) {
    Object::SetCurrentCamera(camera);
    EnvironmentMap::ViewCamera = camera;
    ProjectionMap::ViewCamera = camera;
    MaxNoiseModifier::SetCurrentCamera(camera);
}

CLogLineAccount &Scene::GetWorkLog() {
    if (!m_workLog)
        m_workLog.reset(new CLogLineAccount((m_lastFile.empty() ? std::string("the scene")
                                                                : "scene file " + m_lastFile) +
                                            " after its load"));
    return *m_workLog;
}

void Scene::Render() {
    CLogLineBudget log(GetWorkLog());
    // Materials that prepare themselves again while the frame draws share one
    // account of the Lua work of their meta effects.
    MetaEffectWork work("a frame of " + (m_lastFile.empty() ? std::string("the scene") : "scene file " + m_lastFile));
    const MetaEffectWorkScope workScope(&work);
    if (m_currentCamera)
        PublishCurrentCamera(m_currentCamera);
    m_root->UpdateTree();
    if (m_currentCamera)
        m_currentCamera->Apply();
    m_octree->UpdateMarks();
    m_occluders->Update(m_currentCamera);
    m_lightList->Update();
    SortAndDrawRenderQueue();
}

void Scene::Update() {
    CLogLineBudget log(GetWorkLog());
    PublishCurrentCamera(m_currentCamera);
    m_root->UpdateTree();
    if (m_currentCamera) {
        m_currentCamera->Apply();
        m_octree->UpdateMarks();
    }
    m_lightList->Update();
    m_occluders->Update(m_currentCamera);
}

void Scene::SortAndDrawRenderQueue() {
    for (RenderQueueObjectPart *part : m_renderQueue)
        part->ComputeSortKey();
    std::sort(m_renderQueue.begin(), m_renderQueue.end(), RenderQueueLess);
    const GeomObject::DrawPass pass;
    const size_t count = m_renderQueue.size();
    for (size_t i = 0; i < count;)
        i += m_renderQueue[i]->RenderRun(&m_renderQueue[i] + 1, unsigned(count - i - 1));
}
