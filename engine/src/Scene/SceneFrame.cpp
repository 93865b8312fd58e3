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
#include <map>
#include <vector>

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
    // The parts of one run key are drawn together where the first of them
    // stands, so that a material of several passes switches the device's
    // shaders once for each pass of an object, not of each of its parts.
    // Runs are numbered as they first appear; the queue is then laid out run
    // by run, each in its queue order.
    const size_t count = m_renderQueue.size();
    std::map<RenderQueueObjectPart::RunKey, size_t> runOfKey;
    std::vector<size_t> runOf(count);
    size_t runCount = 0;
    for (size_t i = 0; i < count; ++i) {
        const RenderQueueObjectPart::RunKey key = m_renderQueue[i]->GetRunKey();
        if (!key.first && !key.second)
            runOf[i] = runCount++;
        else if ((runOf[i] = runOfKey.emplace(key, runCount).first->second) == runCount)
            ++runCount;
    }
    std::vector<size_t> runStart(runCount + 1, 0);
    for (size_t i = 0; i < count; ++i)
        ++runStart[runOf[i] + 1];
    for (size_t run = 0; run < runCount; ++run)
        runStart[run + 1] += runStart[run];
    std::vector<RenderQueueObjectPart *> ordered(count);
    std::vector<size_t> next(runStart.begin(), runStart.end() - 1);
    for (size_t i = 0; i < count; ++i)
        ordered[next[runOf[i]]++] = m_renderQueue[i];

    const GeomObject::DrawPass pass;
    for (size_t run = 0; run < runCount; ++run)
        ordered[runStart[run]]->RenderRun(&ordered[runStart[run]], runStart[run + 1] - runStart[run]);
}
