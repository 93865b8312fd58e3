// The scene's frame: the node tree brought up to date, the camera applied,
// hidden static objects marked, occluders and lights updated, and the render
// queue sorted and drawn.

#include "Engine/Scene.h"

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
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

void Scene::Render() {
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
    for (RenderQueueObjectPart *part : m_renderQueue)
        part->Render();
}
