#pragma once
// Static objects of a scene (geometry that never moves) in an octree or a
// quadtree of axis-aligned boxes. Once per frame the tree is tested against the
// current view frustum, and every static object in a cell wholly outside it is
// marked occluded, which its drawing skips. Finding, adding and removing a
// static object cost the same however many there are, and the tree's memory
// grows with the objects, not with the cells its depth allows. Render thread
// only.

#include <d3dx9math.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class GeomObject;
class Scene;

enum OctreeKind {
    OCTREE_SINGLE_NODE = 0,   // any kind but the two below
    OCTREE_OCTREE = 1,        // halves along x, y and z
    OCTREE_QUADTREE = 2,      // halves along x and y, keeps the whole z range
};

class StaticOctreeNode;

struct StaticObjectEntry {
    GeomObject *object;
    D3DXVECTOR3 boxMax;   // world space, taken when the tree is built
    D3DXVECTOR3 boxMin;
    // The one node that holds the entry (null without a tree) and its place
    // among that node's entries.
    StaticOctreeNode *node = nullptr;
    size_t slot = 0;
};

// A cell of the tree. An entry is held by the deepest cell whose box holds its
// box whole (the first of the children where it lies on a border between
// them), and by no other, so the tree holds each entry once and makes at most
// one cell per level for each, whatever the positions. Only cells that hold
// entries are made.
class StaticOctreeNode {
public:
    // The cells a build may make at most: the root and one cell per level for
    // each entry.
    static size_t MaxNodes(size_t entries, int depth) { return 1 + entries * size_t(depth > 0 ? depth : 0); }

    // A root over the entries: its box is the union of their boxes. `allowChild`
    // is asked before each child is made, and a child it refuses is not made
    // (its entries stay with the parent).
    StaticOctreeNode(const std::vector<StaticObjectEntry *> &entries, int kind, int depth,
                     const std::function<bool()> &allowChild);

    // Marks the entries of cells wholly outside the planes (and of every cell
    // below them) as occluded and clears those of cells wholly inside; partly
    // visible cells ask their children.
    void Mark(const D3DXPLANE planes[6]);
    // Drops the entry from the node that holds it.
    static void RemoveEntry(StaticObjectEntry *entry);

    const std::vector<std::unique_ptr<StaticOctreeNode>> &GetChildren() const { return m_children; }
    // The entries this cell holds itself: those that fit in none of its children.
    const std::vector<StaticObjectEntry *> &GetEntries() const { return m_entries; }
    // The entries of this cell and of every cell below it.
    size_t GetEntryCount() const { return m_entryCount; }
    const D3DXVECTOR3 &GetBoxMin() const { return m_boxMin; }
    const D3DXVECTOR3 &GetBoxMax() const { return m_boxMax; }
    // Bottom face (z minimum) 0-3, top face 4-7, each counter-clockwise from
    // (min.x, min.y).
    const D3DXVECTOR3 *GetCorners() const { return m_corners; }
    bool IsVisible() const { return m_visible; }
    bool IsFullyInside() const { return m_fullyInside; }
    // The number of cells the box is cut into below this one: 8, 4, or 0 at
    // the last level; and the box of cell `cell` of them.
    int GetCellCount() const { return m_cellCount; }
    void GetCellBox(int cell, D3DXVECTOR3 &cellMin, D3DXVECTOR3 &cellMax) const;
    // Which of its parent's cells this one is; 0 for the root.
    int GetCell() const { return m_cell; }
    // This cell and every cell below it.
    size_t CountNodes() const;

private:
    StaticOctreeNode(StaticOctreeNode *parent, int cell, const D3DXVECTOR3 &boxMin, const D3DXVECTOR3 &boxMax);
    StaticOctreeNode(const StaticOctreeNode &) = delete;
    StaticOctreeNode &operator=(const StaticOctreeNode &) = delete;

    // Hands the entries down to the cells below as deep as `depth` levels
    // allow; keeps here those that fit none.
    void Distribute(std::vector<StaticObjectEntry *> &entries, int kind, int depth,
                    const std::function<bool()> &allowChild);
    void Hold(StaticObjectEntry *entry);
    void SetSubtreeOccluded(bool occluded) const;

    std::vector<std::unique_ptr<StaticOctreeNode>> m_children;
    std::vector<StaticObjectEntry *> m_entries;
    StaticOctreeNode *m_parent;
    size_t m_entryCount;
    D3DXVECTOR3 m_boxMax;
    D3DXVECTOR3 m_boxMin;
    D3DXVECTOR3 m_corners[8];
    int m_cell;
    int m_cellCount;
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
    bool IsStaticObject(const GeomObject *object) const { return m_entryOf.count(object) != 0; }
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
    // In the order they were collected.
    const std::list<std::unique_ptr<StaticObjectEntry>> &GetEntries() const { return m_entries; }
    const StaticOctreeNode *GetRoot() const { return m_root.get(); }
    void SetMeshVisibilityTest(bool test);

    void PrintStaticObjects() const;
    void DrawDebug() const;

private:
    COctreeManager(const COctreeManager &) = delete;
    COctreeManager &operator=(const COctreeManager &) = delete;

    bool IsExcluded(const GeomObject *object) const;
    void UpdateEntryBox(StaticObjectEntry &entry) const;
    // Charges the load this runs in, if any, for what the tree holds, and
    // adds what it charged to `charged`; after a refusal nothing more is
    // asked of the same build.
    bool ChargeLoad(uint64_t bytes, const char *what, uint64_t &charged);
    // Gives `charged` back to the load this runs in, if any; zero after.
    static void RefundLoad(uint64_t &charged);

    Scene *m_scene;
    typedef std::list<std::unique_ptr<StaticObjectEntry>> EntryList;

    EntryList m_entries;
    std::unordered_map<const GeomObject *, EntryList::iterator> m_entryOf;
    std::unordered_set<const GeomObject *> m_excluded;
    std::unique_ptr<StaticOctreeNode> m_root;
    bool m_enabled;
    bool m_chargeRefused;
    // What the collected entries and the tree's cells charged the loads they
    // were made in; what replaces them gives it back to the load it runs in.
    uint64_t m_entryBytes;
    uint64_t m_cellBytes;
};
