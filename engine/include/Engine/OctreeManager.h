#pragma once
// Static objects of a scene (geometry that never moves) in an octree or a
// quadtree of axis-aligned boxes. Once per frame the tree is tested against the
// current view frustum, and every static object in a cell wholly outside it is
// marked occluded, which its drawing skips. Render thread only.

#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

class GeomObject;
class Scene;

enum OctreeKind {
    OCTREE_SINGLE_NODE = 0,   // any kind but the two below
    OCTREE_OCTREE = 1,        // halves along x, y and z
    OCTREE_QUADTREE = 2,      // halves along x and y, keeps the whole z range
};

struct StaticObjectEntry {
    GeomObject *object;
    D3DXVECTOR3 boxMax;   // world space, taken when the tree is built
    D3DXVECTOR3 boxMin;
};

class StaticOctreeNode {
public:
    // A root: its box is the union of the entries' boxes.
    StaticOctreeNode(const std::vector<StaticObjectEntry *> &entries, int kind, int depth);
    // A child: holds the parent's entries that lie wholly inside its box.
    StaticOctreeNode(const std::vector<StaticObjectEntry *> &parentEntries, const D3DXVECTOR3 &boxMin,
                     const D3DXVECTOR3 &boxMax, int kind, int depth);

    // Marks the entries of cells wholly outside the planes as occluded and
    // clears those of cells wholly inside; partly visible cells ask their children.
    void Mark(const D3DXPLANE planes[6]);
    // Drops the entry here and in every child.
    void RemoveEntry(const StaticObjectEntry *entry);

    const std::vector<std::unique_ptr<StaticOctreeNode>> &GetChildren() const { return m_children; }
    const std::vector<StaticObjectEntry *> &GetEntries() const { return m_entries; }
    const D3DXVECTOR3 &GetBoxMin() const { return m_boxMin; }
    const D3DXVECTOR3 &GetBoxMax() const { return m_boxMax; }
    // Bottom face (z minimum) 0-3, top face 4-7, each counter-clockwise from
    // (min.x, min.y).
    const D3DXVECTOR3 *GetCorners() const { return m_corners; }
    bool IsVisible() const { return m_visible; }
    bool IsFullyInside() const { return m_fullyInside; }

private:
    StaticOctreeNode(const StaticOctreeNode &) = delete;
    StaticOctreeNode &operator=(const StaticOctreeNode &) = delete;

    void Subdivide(int kind, int depth);

    std::vector<std::unique_ptr<StaticOctreeNode>> m_children;
    std::vector<StaticObjectEntry *> m_entries;
    D3DXVECTOR3 m_boxMax;
    D3DXVECTOR3 m_boxMin;
    D3DXVECTOR3 m_corners[8];
    bool m_visible;
    bool m_fullyInside;
};

class COctreeManager {
public:
    // Deeper trees are built to these depths (with a log line): every level
    // multiplies the cells, entries or not.
    static const int MAX_OCTREE_DEPTH = 6;
    static const int MAX_QUADTREE_DEPTH = 9;

    explicit COctreeManager(Scene *scene);
    ~COctreeManager();

    // Appends an entry for every geometry object of the scene that qualifies;
    // objects made dynamic on the way leave again.
    void CollectStaticObjects();
    // Takes every entry's box now, then builds the tree of that kind with
    // `depth` levels below the root.
    void Build(int kind, int depth);
    // Forgets the earlier static objects (they become dynamic), collects and builds.
    void Rebuild(int kind, int depth);

    // An object without an entry changes nothing.
    void RemoveStaticObject(GeomObject *object);
    void AddExcludedObject(GeomObject *object);
    // Logs when the scene has no geometry object of that name.
    void AddExcludedStaticObject(const std::string &name);

    // The frame's marks against the current frustum; while no camera is
    // applied there is no frustum, and nothing is marked.
    void UpdateMarks();
    void UpdateMarks(const D3DXPLANE planes[6]);
    void ClearMarks();
    // Switching off clears every mark.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }
    int CountOccluded() const;
    size_t GetStaticObjectCount() const { return m_entries.size(); }
    const std::vector<std::unique_ptr<StaticObjectEntry>> &GetEntries() const { return m_entries; }
    const StaticOctreeNode *GetRoot() const { return m_root.get(); }
    void SetMeshVisibilityTest(bool test);

    void PrintStaticObjects() const;
    void DrawDebug() const;

private:
    COctreeManager(const COctreeManager &) = delete;
    COctreeManager &operator=(const COctreeManager &) = delete;

    bool IsExcluded(const GeomObject *object) const;
    void UpdateEntryBox(StaticObjectEntry &entry) const;

    Scene *m_scene;
    std::vector<std::unique_ptr<StaticObjectEntry>> m_entries;
    std::vector<GeomObject *> m_excluded;
    std::unique_ptr<StaticOctreeNode> m_root;
    bool m_enabled;
};
