#include "Engine/OctreeManager.h"

#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/GeomObject.h"
#include "Engine/Scene.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cfloat>
#include <set>

namespace {

const int FRUSTUM_PLANES = 6;
const int BOX_CORNERS = 8;

void BoxCorners(const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax, D3DXVECTOR3 corners[BOX_CORNERS]) {
    for (int top = 0; top < 2; ++top) {
        const float z = top ? boxMax.z : boxMin.z;
        corners[top * 4 + 0] = D3DXVECTOR3(boxMin.x, boxMin.y, z);
        corners[top * 4 + 1] = D3DXVECTOR3(boxMax.x, boxMin.y, z);
        corners[top * 4 + 2] = D3DXVECTOR3(boxMax.x, boxMax.y, z);
        corners[top * 4 + 3] = D3DXVECTOR3(boxMin.x, boxMax.y, z);
    }
}

bool BoxInside(const StaticObjectEntry &entry, const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax) {
    return entry.boxMax.x <= boxMax.x && entry.boxMax.y <= boxMax.y && entry.boxMax.z <= boxMax.z &&
           entry.boxMin.x >= boxMin.x && entry.boxMin.y >= boxMin.y && entry.boxMin.z >= boxMin.z;
}

void SetOccluded(const std::vector<StaticObjectEntry *> &entries, bool occluded) {
    for (StaticObjectEntry *entry : entries)
        entry->object->SetOccluded(occluded);
}

} // namespace

// ---------------------------------------------------------------------------
// StaticOctreeNode

StaticOctreeNode::StaticOctreeNode(const std::vector<StaticObjectEntry *> &entries, int kind, int depth)
    : m_entries(entries), m_boxMax(-FLT_MAX, -FLT_MAX, -FLT_MAX), m_boxMin(FLT_MAX, FLT_MAX, FLT_MAX),
      m_visible(true), m_fullyInside(false) {
    for (const StaticObjectEntry *entry : m_entries) {
        m_boxMax.x = std::max(m_boxMax.x, entry->boxMax.x);
        m_boxMax.y = std::max(m_boxMax.y, entry->boxMax.y);
        m_boxMax.z = std::max(m_boxMax.z, entry->boxMax.z);
        m_boxMin.x = std::min(m_boxMin.x, entry->boxMin.x);
        m_boxMin.y = std::min(m_boxMin.y, entry->boxMin.y);
        m_boxMin.z = std::min(m_boxMin.z, entry->boxMin.z);
    }
    BoxCorners(m_boxMin, m_boxMax, m_corners);
    Subdivide(kind, depth);
}

StaticOctreeNode::StaticOctreeNode(const std::vector<StaticObjectEntry *> &parentEntries,
                                   const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax, int kind, int depth)
    : m_boxMax(boxMax), m_boxMin(boxMin), m_visible(true), m_fullyInside(false) {
    for (StaticObjectEntry *entry : parentEntries)
        if (BoxInside(*entry, m_boxMin, m_boxMax))
            m_entries.push_back(entry);
    BoxCorners(m_boxMin, m_boxMax, m_corners);
    Subdivide(kind, depth);
}

void StaticOctreeNode::Subdivide(int kind, int depth) {
    if (depth <= 0 || (kind != OCTREE_OCTREE && kind != OCTREE_QUADTREE))
        return;
    const D3DXVECTOR3 centre = (m_boxMin + m_boxMax) * 0.5f;
    const int zHalves = kind == OCTREE_OCTREE ? 2 : 1;
    for (int zi = 0; zi < zHalves; ++zi) {
        for (int yi = 0; yi < 2; ++yi) {
            for (int xi = 0; xi < 2; ++xi) {
                D3DXVECTOR3 childMin(xi ? centre.x : m_boxMin.x, yi ? centre.y : m_boxMin.y, m_boxMin.z);
                D3DXVECTOR3 childMax(xi ? m_boxMax.x : centre.x, yi ? m_boxMax.y : centre.y, m_boxMax.z);
                if (kind == OCTREE_OCTREE) {
                    childMin.z = zi ? centre.z : m_boxMin.z;
                    childMax.z = zi ? m_boxMax.z : centre.z;
                }
                m_children.emplace_back(new StaticOctreeNode(m_entries, childMin, childMax, kind, depth - 1));
            }
        }
    }
}

void StaticOctreeNode::Mark(const D3DXPLANE planes[FRUSTUM_PLANES]) {
    if (m_entries.empty())
        return;
    m_visible = true;
    m_fullyInside = false;
    int inside = 0;
    for (int p = 0; p < FRUSTUM_PLANES && m_visible; ++p) {
        int insideThisPlane = 0;
        for (const D3DXVECTOR3 &corner : m_corners)
            if (planes[p].a * corner.x + planes[p].b * corner.y + planes[p].c * corner.z + planes[p].d > 0)
                ++insideThisPlane;
        if (insideThisPlane == 0)
            m_visible = false;
        inside += insideThisPlane;
    }
    if (!m_visible) {
        SetOccluded(m_entries, true);
    } else if (inside == FRUSTUM_PLANES * BOX_CORNERS) {
        m_fullyInside = true;
        SetOccluded(m_entries, false);
    } else {
        for (const std::unique_ptr<StaticOctreeNode> &child : m_children)
            child->Mark(planes);
    }
}

void StaticOctreeNode::RemoveEntry(const StaticObjectEntry *entry) {
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), entry), m_entries.end());
    for (const std::unique_ptr<StaticOctreeNode> &child : m_children)
        child->RemoveEntry(entry);
}

// ---------------------------------------------------------------------------
// COctreeManager

COctreeManager::COctreeManager(Scene *scene) : m_scene(scene), m_enabled(true) {}

COctreeManager::~COctreeManager() {}

bool COctreeManager::IsExcluded(const GeomObject *object) const {
    return std::find(m_excluded.begin(), m_excluded.end(), object) != m_excluded.end();
}

void COctreeManager::CollectStaticObjects() {
    std::set<const GeomObject *> entered;
    for (const std::unique_ptr<StaticObjectEntry> &entry : m_entries)
        entered.insert(entry->object);

    std::vector<GeomObject *> boneObjects;
    for (const auto &named : m_scene->GetObjects()) {
        Object *object = named.second;
        if (!object || object->GetType() != OBJECT_TYPE_GEOMETRY)
            continue;
        GeomObject *geometry = static_cast<GeomObject *>(object);
        geometry->SetOctreeManager(this);
        if (geometry->GetMeshCount() == 0 || geometry->IsBillboard())
            continue;

        bool skinned = false;
        for (unsigned m = 0; m < geometry->GetMeshCount(); ++m) {
            const Mesh *mesh = geometry->GetMesh(m);
            if (!mesh || mesh->GetBoneCount() == 0)
                continue;
            skinned = true;
            for (unsigned b = 0; b < mesh->GetBoneCount(); ++b) {
                GeomObject *bone = static_cast<GeomObject *>(m_scene->FindGeomObject(mesh->GetBone(b).name));
                if (bone && std::find(boneObjects.begin(), boneObjects.end(), bone) == boneObjects.end())
                    boneObjects.push_back(bone);
            }
        }
        if (skinned || IsExcluded(geometry) || entered.count(geometry))
            continue;
        geometry->SetStatic(true);
        m_entries.emplace_back(new StaticObjectEntry{geometry, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0)});
        entered.insert(geometry);
    }

    for (GeomObject *bone : boneObjects)
        bone->MakeDynamic();
    // Whatever hangs below a root child that is not static moves with it.
    const std::vector<Object *> rootChildren = m_scene->GetRoot()->GetChildren();
    for (Object *child : rootChildren)
        if (!child->IsStatic())
            child->MakeDynamic();
}

void COctreeManager::UpdateEntryBox(StaticObjectEntry &entry) const {
    GeomObject &object = *entry.object;
    if (object.GetMeshCount() == 0) {
        LogPrintf(GlobalLog,
                  "Error while updating bounding points for static object %s, object doesn't contain meshes.\n",
                  object.GetName().c_str());
        entry.boxMax = entry.boxMin = D3DXVECTOR3(0, 0, 0);
        return;
    }
    entry.boxMax = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    entry.boxMin = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (unsigned m = 0; m < object.GetMeshCount(); ++m) {
        D3DXVECTOR3 meshMin, meshMax;
        object.GetMesh(m)->ComputeBoundsMin(&meshMin, *object.GetWorldMatrix());
        object.GetMesh(m)->ComputeBoundsMax(&meshMax, *object.GetWorldMatrix());
        D3DXVec3Minimize(&entry.boxMin, &entry.boxMin, &meshMin);
        D3DXVec3Maximize(&entry.boxMax, &entry.boxMax, &meshMax);
    }
}

void COctreeManager::Build(int kind, int depth) {
    for (const std::unique_ptr<StaticObjectEntry> &entry : m_entries)
        UpdateEntryBox(*entry);
    const int limit = kind == OCTREE_OCTREE ? MAX_OCTREE_DEPTH : kind == OCTREE_QUADTREE ? MAX_QUADTREE_DEPTH : 0;
    if (depth < 0)
        depth = 0;
    if (depth > limit && limit > 0) {
        LogPrintf(GlobalLog, "COctreeManager::Build: depth %d lowered to %d\n", depth, limit);
        depth = limit;
    }
    std::vector<StaticObjectEntry *> entries;
    for (const std::unique_ptr<StaticObjectEntry> &entry : m_entries)
        entries.push_back(entry.get());
    m_root.reset(new StaticOctreeNode(entries, kind, depth));
}

void COctreeManager::Rebuild(int kind, int depth) {
    for (const std::unique_ptr<StaticObjectEntry> &entry : m_entries) {
        entry->object->SetOccluded(false);
        entry->object->SetStatic(false);
    }
    m_root.reset();
    m_entries.clear();
    CollectStaticObjects();
    Build(kind, depth);
}

void COctreeManager::RemoveStaticObject(GeomObject *object) {
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [object](const std::unique_ptr<StaticObjectEntry> &entry) { return entry->object == object; });
    if (found == m_entries.end())
        return;
    if (m_root)
        m_root->RemoveEntry(found->get());
    m_entries.erase(found);
    object->SetOccluded(false);
}

void COctreeManager::AddExcludedObject(GeomObject *object) {
    if (object)
        m_excluded.push_back(object);
}

void COctreeManager::AddExcludedStaticObject(const std::string &name) {
    GeomObject *object = static_cast<GeomObject *>(m_scene->FindGeomObject(name));
    if (!object) {
        LogPrintf(GlobalLog, "Error at function COctreeManager::AddExcludedStaticObject no object with name %s\n",
                  name.c_str());
        return;
    }
    m_excluded.push_back(object);
}

void COctreeManager::UpdateMarks() {
    if (!Camera::GetApplied()) {
        // No camera is applied: there is no view to be outside of.
        if (m_enabled)
            ClearMarks();
        return;
    }
    UpdateMarks(Camera::GetCurrentFrustumPlanes());
}

void COctreeManager::UpdateMarks(const D3DXPLANE planes[FRUSTUM_PLANES]) {
    if (m_entries.empty() || !m_enabled)
        return;
    ClearMarks();
    if (m_root)
        m_root->Mark(planes);
}

void COctreeManager::ClearMarks() {
    for (const std::unique_ptr<StaticObjectEntry> &entry : m_entries)
        entry->object->SetOccluded(false);
}

void COctreeManager::SetEnabled(bool enabled) {
    if (m_enabled && !enabled)
        ClearMarks();
    m_enabled = enabled;
}

int COctreeManager::CountOccluded() const {
    int count = 0;
    for (const std::unique_ptr<StaticObjectEntry> &entry : m_entries)
        if (entry->object->IsOccluded())
            ++count;
    return count;
}

void COctreeManager::SetMeshVisibilityTest(bool test) {
    for (const std::unique_ptr<StaticObjectEntry> &entry : m_entries)
        for (unsigned m = 0; m < entry->object->GetMeshCount(); ++m)
            entry->object->GetMesh(m)->SetVisibilityTest(test);
}

void COctreeManager::PrintStaticObjects() const {
    const char rule[] = "==================================================\n";
    LogPrintf(GlobalLog, "%s", rule);
    LogPrintf(GlobalLog, "= Scene static objects (%d)\n", int(m_entries.size()));
    int number = 1;
    for (const std::unique_ptr<StaticObjectEntry> &entry : m_entries)
        LogPrintf(GlobalLog, "(% 4i) Static object: \"%s\"\n", number++, entry->object->GetName().c_str());
    LogPrintf(GlobalLog, "%s", rule);
}

namespace {

void DrawEmptyLeaves(CDebugInfo &overlay, const StaticOctreeNode &node) {
    if (node.GetChildren().empty()) {
        if (node.GetEntries().empty())
            overlay.AddBoxFromCorners(node.GetCorners(), D3DXCOLOR(1, 0, 0, 1));
        return;
    }
    for (const std::unique_ptr<StaticOctreeNode> &child : node.GetChildren())
        DrawEmptyLeaves(overlay, *child);
}

} // namespace

void COctreeManager::DrawDebug() const {
    CDebugInfo &overlay = *CDebugInfo::Instance();
    const D3DXCOLOR white(1, 1, 1, 1);
    overlay.AddText(200, 100, "Total object count: " + std::to_string(m_entries.size()), white);
    overlay.AddText(200, 120, "Cctree occluded count: " + std::to_string(CountOccluded()), white);
    if (m_root)
        DrawEmptyLeaves(overlay, *m_root);
    for (const std::unique_ptr<StaticObjectEntry> &entry : m_entries) {
        D3DXVECTOR3 corners[BOX_CORNERS];
        BoxCorners(entry->boxMin, entry->boxMax, corners);
        overlay.AddBoxFromCorners(corners, white);
    }
}
