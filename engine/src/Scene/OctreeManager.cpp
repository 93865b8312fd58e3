#include "Engine/OctreeManager.h"

#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/GeomObject.h"
#include "Engine/Scene.h"
#include "Engine/SceneLoadScope.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cfloat>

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

StaticOctreeNode::StaticOctreeNode(const std::vector<StaticObjectEntry *> &entries, int kind, int depth,
                                   const std::function<bool()> &allowChild)
    : m_parent(nullptr), m_entryCount(0), m_boxMax(-FLT_MAX, -FLT_MAX, -FLT_MAX),
      m_boxMin(FLT_MAX, FLT_MAX, FLT_MAX), m_cell(0), m_cellCount(0), m_visible(true), m_fullyInside(false) {
    for (const StaticObjectEntry *entry : entries) {
        m_boxMax.x = std::max(m_boxMax.x, entry->boxMax.x);
        m_boxMax.y = std::max(m_boxMax.y, entry->boxMax.y);
        m_boxMax.z = std::max(m_boxMax.z, entry->boxMax.z);
        m_boxMin.x = std::min(m_boxMin.x, entry->boxMin.x);
        m_boxMin.y = std::min(m_boxMin.y, entry->boxMin.y);
        m_boxMin.z = std::min(m_boxMin.z, entry->boxMin.z);
    }
    BoxCorners(m_boxMin, m_boxMax, m_corners);
    std::vector<StaticObjectEntry *> held(entries);
    Distribute(held, kind, depth, allowChild);
}

StaticOctreeNode::StaticOctreeNode(StaticOctreeNode *parent, int cell, const D3DXVECTOR3 &boxMin,
                                   const D3DXVECTOR3 &boxMax)
    : m_parent(parent), m_entryCount(0), m_boxMax(boxMax), m_boxMin(boxMin), m_cell(cell), m_cellCount(0),
      m_visible(true), m_fullyInside(false) {
    BoxCorners(m_boxMin, m_boxMax, m_corners);
}

void StaticOctreeNode::GetCellBox(int cell, D3DXVECTOR3 &cellMin, D3DXVECTOR3 &cellMax) const {
    const D3DXVECTOR3 centre = (m_boxMin + m_boxMax) * 0.5f;
    const int xi = cell & 1, yi = (cell >> 1) & 1, zi = (cell >> 2) & 1;
    cellMin = D3DXVECTOR3(xi ? centre.x : m_boxMin.x, yi ? centre.y : m_boxMin.y, m_boxMin.z);
    cellMax = D3DXVECTOR3(xi ? m_boxMax.x : centre.x, yi ? m_boxMax.y : centre.y, m_boxMax.z);
    if (m_cellCount == 8) {
        cellMin.z = zi ? centre.z : m_boxMin.z;
        cellMax.z = zi ? m_boxMax.z : centre.z;
    }
}

void StaticOctreeNode::Distribute(std::vector<StaticObjectEntry *> &entries, int kind, int depth,
                                  const std::function<bool()> &allowChild) {
    m_entryCount = entries.size();
    if (depth > 0 && (kind == OCTREE_OCTREE || kind == OCTREE_QUADTREE))
        m_cellCount = kind == OCTREE_OCTREE ? 8 : 4;
    std::vector<StaticObjectEntry *> below[8];
    for (StaticObjectEntry *entry : entries) {
        int cell = 0;
        D3DXVECTOR3 cellMin, cellMax;
        for (; cell < m_cellCount; ++cell) {
            GetCellBox(cell, cellMin, cellMax);
            if (BoxInside(*entry, cellMin, cellMax))
                break;
        }
        if (cell < m_cellCount)
            below[cell].push_back(entry);
        else
            Hold(entry);
    }
    entries.clear();
    entries.shrink_to_fit();
    for (int cell = 0; cell < m_cellCount; ++cell) {
        if (below[cell].empty())
            continue;
        if (!allowChild()) {
            for (StaticObjectEntry *entry : below[cell])
                Hold(entry);
            continue;
        }
        D3DXVECTOR3 cellMin, cellMax;
        GetCellBox(cell, cellMin, cellMax);
        m_children.emplace_back(new StaticOctreeNode(this, cell, cellMin, cellMax));
        m_children.back()->Distribute(below[cell], kind, depth - 1, allowChild);
    }
}

void StaticOctreeNode::Hold(StaticObjectEntry *entry) {
    entry->node = this;
    entry->slot = m_entries.size();
    m_entries.push_back(entry);
}

void StaticOctreeNode::SetSubtreeOccluded(bool occluded) const {
    SetOccluded(m_entries, occluded);
    for (const std::unique_ptr<StaticOctreeNode> &child : m_children)
        if (child->m_entryCount > 0)
            child->SetSubtreeOccluded(occluded);
}

void StaticOctreeNode::Mark(const D3DXPLANE planes[FRUSTUM_PLANES]) {
    if (m_entryCount == 0)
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
        SetSubtreeOccluded(true);
    } else if (inside == FRUSTUM_PLANES * BOX_CORNERS) {
        m_fullyInside = true;
        SetSubtreeOccluded(false);
    } else {
        for (const std::unique_ptr<StaticOctreeNode> &child : m_children)
            child->Mark(planes);
    }
}

void StaticOctreeNode::RemoveEntry(StaticObjectEntry *entry) {
    StaticOctreeNode *node = entry->node;
    if (!node)
        return;
    std::vector<StaticObjectEntry *> &entries = node->m_entries;
    entries[entry->slot] = entries.back();
    entries[entry->slot]->slot = entry->slot;
    entries.pop_back();
    for (StaticOctreeNode *above = node; above; above = above->m_parent)
        --above->m_entryCount;
    entry->node = nullptr;
}

size_t StaticOctreeNode::CountNodes() const {
    size_t count = 1;
    for (const std::unique_ptr<StaticOctreeNode> &child : m_children)
        count += child->CountNodes();
    return count;
}

// ---------------------------------------------------------------------------
// COctreeManager

namespace {

// What the tree holds for an entry and for a cell, with the allocator's and
// the tables' share.
const uint64_t ENTRY_BYTES = sizeof(StaticObjectEntry) + 96;
const uint64_t NODE_BYTES = sizeof(StaticOctreeNode) + 64;

} // namespace

COctreeManager::COctreeManager(Scene *scene)
    : m_scene(scene), m_enabled(true), m_chargeRefused(false), m_entryBytes(0), m_cellBytes(0) {}

COctreeManager::~COctreeManager() {}

bool COctreeManager::IsExcluded(const GeomObject *object) const { return m_excluded.count(object) != 0; }

bool COctreeManager::ChargeLoad(uint64_t bytes, const char *what, uint64_t &charged) {
    if (m_chargeRefused)
        return false;
    SceneLoadScope *load = SceneLoadScope::GetCurrent();
    if (!load)
        return true;
    m_chargeRefused = !load->Charge(SCENE_COST_OCTREE, bytes, what);
    if (!m_chargeRefused)
        charged += bytes;
    return !m_chargeRefused;
}

void COctreeManager::RefundLoad(uint64_t &charged) {
    SceneLoadScope::RefundCurrent(SCENE_COST_OCTREE, charged);
    charged = 0;
}

void COctreeManager::CollectStaticObjects() {
    m_chargeRefused = false;
    std::vector<GeomObject *> boneObjects;
    std::unordered_set<const GeomObject *> bones;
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
                if (bone && bones.insert(bone).second)
                    boneObjects.push_back(bone);
            }
        }
        if (skinned || IsExcluded(geometry) || IsStaticObject(geometry))
            continue;
        // Past the load's budget the rest stay dynamic: drawn, never hidden by the tree.
        if (!ChargeLoad(ENTRY_BYTES, "static object entries", m_entryBytes))
            continue;
        geometry->SetStatic(true);
        m_entryOf[geometry] = m_entries.emplace(
            m_entries.end(), new StaticObjectEntry{geometry, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0)});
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
    for (const std::unique_ptr<StaticObjectEntry> &entry : m_entries) {
        UpdateEntryBox(*entry);
        entry->node = nullptr;
    }
    const int limit = kind == OCTREE_OCTREE ? MAX_OCTREE_DEPTH : kind == OCTREE_QUADTREE ? MAX_QUADTREE_DEPTH : 0;
    if (depth < 0)
        depth = 0;
    if (depth > limit && limit > 0) {
        LogPrintf(GlobalLog, "COctreeManager::Build: depth %d lowered to %d\n", depth, limit);
        depth = limit;
    }
    std::vector<StaticObjectEntry *> entries;
    entries.reserve(m_entries.size());
    for (const std::unique_ptr<StaticObjectEntry> &entry : m_entries)
        entries.push_back(entry.get());
    m_root.reset();
    RefundLoad(m_cellBytes);
    m_chargeRefused = false;
    // The root always (without it nothing is marked); cells below it only
    // while the load has room for them.
    const std::function<bool()> chargeCell = [this] {
        return ChargeLoad(NODE_BYTES, "static octree cells", m_cellBytes);
    };
    chargeCell();
    m_root.reset(new StaticOctreeNode(entries, kind, depth, chargeCell));
}

void COctreeManager::Rebuild(int kind, int depth) {
    for (const std::unique_ptr<StaticObjectEntry> &entry : m_entries) {
        entry->object->SetOccluded(false);
        entry->object->SetStatic(false);
    }
    m_root.reset();
    m_entries.clear();
    m_entryOf.clear();
    // The tree it replaces gives back what it was charged.
    RefundLoad(m_cellBytes);
    RefundLoad(m_entryBytes);
    CollectStaticObjects();
    Build(kind, depth);
}

void COctreeManager::RemoveStaticObject(GeomObject *object) {
    auto found = m_entryOf.find(object);
    if (found == m_entryOf.end())
        return;
    StaticOctreeNode::RemoveEntry(found->second->get());
    m_entries.erase(found->second);
    m_entryOf.erase(found);
    object->SetOccluded(false);
}

void COctreeManager::AddExcludedObject(GeomObject *object) {
    if (object)
        m_excluded.insert(object);
}

void COctreeManager::AddExcludedStaticObject(const std::string &name) {
    GeomObject *object = static_cast<GeomObject *>(m_scene->FindGeomObject(name));
    if (!object) {
        LogPrintf(GlobalLog, "Error at function COctreeManager::AddExcludedStaticObject no object with name %s\n",
                  name.c_str());
        return;
    }
    m_excluded.insert(object);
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

// The cells that hold nothing, each as large as it is: a cell no entry lies
// in is not made, so it is drawn whole in place of the cells below it.
void DrawEmptyCells(CDebugInfo &overlay, const StaticOctreeNode &node) {
    const D3DXCOLOR red(1, 0, 0, 1);
    if (node.GetEntryCount() == 0) {
        overlay.AddBoxFromCorners(node.GetCorners(), red);
        return;
    }
    bool made[8] = {};
    for (const std::unique_ptr<StaticOctreeNode> &child : node.GetChildren()) {
        made[child->GetCell()] = true;
        DrawEmptyCells(overlay, *child);
    }
    for (int cell = 0; cell < node.GetCellCount(); ++cell) {
        if (made[cell])
            continue;
        D3DXVECTOR3 cellMin, cellMax, corners[BOX_CORNERS];
        node.GetCellBox(cell, cellMin, cellMax);
        BoxCorners(cellMin, cellMax, corners);
        overlay.AddBoxFromCorners(corners, red);
    }
}

} // namespace

void COctreeManager::DrawDebug() const {
    CDebugInfo &overlay = *CDebugInfo::Instance();
    const D3DXCOLOR white(1, 1, 1, 1);
    overlay.AddText(200, 100, "Total object count: " + std::to_string(m_entries.size()), white);
    overlay.AddText(200, 120, "Cctree occluded count: " + std::to_string(CountOccluded()), white);
    if (m_root)
        DrawEmptyCells(overlay, *m_root);
    for (const std::unique_ptr<StaticObjectEntry> &entry : m_entries) {
        D3DXVECTOR3 corners[BOX_CORNERS];
        BoxCorners(entry->boxMin, entry->boxMax, corners);
        overlay.AddBoxFromCorners(corners, white);
    }
}
