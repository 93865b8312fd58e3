// Static objects in the octree and the occluder set: which objects become
// static, how the tree is cut, which cells the frustum marks, and the five
// planes behind an occluder.

#include "Engine/Camera.h"
#include "Engine/OccluderSet.h"
#include "Engine/OctreeManager.h"

#include "Engine/SceneLoadScope.h"

#include "CostTestSupport.h"
#include "SceneContainerTestSupport.h"

#include <algorithm>
#include <functional>

using namespace SceneFixtures;

namespace {

// Planes that every point is inside, but for the first one given.
struct Frustum {
    D3DXPLANE planes[6];
    explicit Frustum(const D3DXPLANE &plane) {
        planes[0] = plane;
        for (int i = 1; i < 6; ++i)
            planes[i] = D3DXPLANE(0, 0, 0, 1);
    }
};

ScenePack::GeomObject *AddBoxObject(ScenePack::Scene &scene, const std::string &name, float x, float y, float z,
                                    const std::string &parent = "") {
    ScenePack::GeomObject *object = AddNode(scene, name, parent, Translation(x, y, z));
    AddShapeMesh(AddMeshFrame(object, 0), "Plain", BoxShape(1));
    return object;
}

// Four boxes in the corners of the xy square from -5 to 5, and one on the
// line x = 0 between two of them.
ScenePack::Scene Corners() {
    ScenePack::Scene scene;
    AddMaterial(scene, "Plain", 1, 1, 1);
    AddBoxObject(scene, "LowerLeft", -5, -5, 0);
    AddBoxObject(scene, "UpperLeft", -5, 5, 0);
    AddBoxObject(scene, "LowerRight", 5, -5, 0);
    AddBoxObject(scene, "UpperRight", 5, 5, 0);
    AddBoxObject(scene, "Straddler", 0, 5, 0);
    return scene;
}

std::vector<std::string> Occluded(const Scene &scene) {
    std::vector<std::string> names;
    for (const auto &entry : scene.GetObjects())
        if (entry.second->GetType() == OBJECT_TYPE_GEOMETRY && static_cast<GeomObject *>(entry.second)->IsOccluded())
            names.push_back(entry.first);
    return names;
}

std::vector<std::string> StaticNames(const COctreeManager &octree) {
    std::vector<std::string> names;
    for (const auto &entry : octree.GetEntries())
        names.push_back(entry->object->GetName());
    std::sort(names.begin(), names.end());
    return names;
}

typedef std::vector<std::string> Names;

float Distance(const D3DXPLANE &plane, const D3DXVECTOR3 &point) {
    return plane.a * point.x + plane.b * point.y + plane.c * point.z + plane.d;
}

bool BehindAll(const OccluderRecord &record, const D3DXVECTOR3 &point) {
    for (const D3DXPLANE &plane : record.planes)
        if (Distance(plane, point) > 0)
            return false;
    return true;
}

} // namespace

class OctreeTest : public SceneDeviceTest {};

TEST_F(OctreeTest, StaticObjectsAreRootGeometryWithMeshesThatNothingMoves) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    AddBoxObject(record, "Rock", 0, 0, 0);
    AddBoxObject(record, "RockTop", 0, 0, 1, "Rock");
    AddNode(record, "Group");
    AddBoxObject(record, "InGroup", 3, 0, 0, "Group");
    AddPerspectiveCamera(record, "Eye", Identity(), 1, 1, 1, 10);
    AddBoxObject(record, "OnCamera", 0, 0, -3, "Eye");
    AddBoxObject(record, "bb_Tree", 5, 0, 0);
    AddBoxObject(record, "Left", -5, 0, 0);
    // A skinned strip bound to a box with a mesh: neither is static.
    AddBoxObject(record, "Bone", 8, 0, 0);
    const Shape strip = GridShape(2, 1, 2, 1);
    std::vector<SkinVertex> skin(strip.vertices.size(), SkinVertex{{1, 0, 0}, {0, 255, 255, 255}});
    AddSkinnedMesh(AddMeshFrame(AddNode(record, "Strip"), 0), "Plain", strip, skin, {{"Bone", 0}});
    Scene &scene = LoadScene(record);
    scene.AddExcludedStaticObject("Left");

    LogMark log;
    scene.AddExcludedStaticObject("Nobody");
    EXPECT_TRUE(log.Contains("Error at function COctreeManager::AddExcludedStaticObject no object with name Nobody\n"));

    scene.BuildStaticOctree(OCTREE_OCTREE, 2);
    EXPECT_EQ(StaticNames(scene.GetOctreeManager()), Names({"Rock", "RockTop"}));
    for (const char *name : {"Rock", "RockTop"})
        EXPECT_TRUE(scene.FindGeomObject(name)->IsStatic()) << name;
    for (const char *name : {"InGroup", "OnCamera", "bb_Tree", "Left", "Bone", "Strip"})
        EXPECT_FALSE(scene.FindGeomObject(name)->IsStatic()) << name;
    EXPECT_EQ(FindGeometry(scene, "Left")->GetOctreeManager(), &scene.GetOctreeManager());

    // A second build does not enter anything twice.
    scene.BuildStaticOctree(OCTREE_OCTREE, 2);
    EXPECT_EQ(StaticNames(scene.GetOctreeManager()), Names({"Rock", "RockTop"}));
    EXPECT_EQ(scene.GetOctreeManager().GetRoot()->GetEntries().size(), 2u);

    // Moving an object makes it dynamic; it leaves every cell.
    scene.FindGeomObject("RockTop")->SetLocalPosition(0, 0, 2);
    scene.FindGeomObject("Rock")->MakeDynamic();
    EXPECT_TRUE(scene.GetOctreeManager().GetEntries().empty());
    EXPECT_TRUE(scene.GetOctreeManager().GetRoot()->GetEntries().empty());

    scene.BuildStaticOctree(OCTREE_OCTREE, 2);
    log = LogMark();
    scene.PrintStaticObjects();
    EXPECT_EQ(log.Count(" - ==================================================\n"), 2);
    EXPECT_EQ(log.Count(" - = Scene static objects (2)\n"), 1);
    EXPECT_EQ(log.Count(" - (   1) Static object: \"Rock\"\n"), 1);
    EXPECT_EQ(log.Count(" - (   2) Static object: \"RockTop\"\n"), 1);
    scene.RemoveStaticObject(scene.FindObject("Rock", OBJECT_TYPE_PLAIN));
    scene.RemoveStaticObject(scene.FindObject("Eye", OBJECT_TYPE_PLAIN));
    EXPECT_EQ(StaticNames(scene.GetOctreeManager()), Names({"RockTop"}));
}

TEST_F(OctreeTest, AQuadtreeSplitsXAndYAndMarksWholeCells) {
    Scene &scene = LoadScene(Corners());
    scene.BuildStaticOctree(OCTREE_QUADTREE, 1);
    COctreeManager &octree = scene.GetOctreeManager();
    const StaticOctreeNode &root = *octree.GetRoot();
    ASSERT_EQ(root.GetChildren().size(), 4u);
    EXPECT_EQ(root.GetEntryCount(), 5u);
    ASSERT_EQ(root.GetEntries().size(), 1u) << "the straddler stays in the root, and only it";
    EXPECT_EQ(root.GetEntries()[0]->object, scene.FindGeomObject("Straddler"));
    for (const auto &child : root.GetChildren()) {
        EXPECT_FLOAT_EQ(child->GetBoxMin().z, root.GetBoxMin().z) << "the whole z range";
        EXPECT_FLOAT_EQ(child->GetBoxMax().z, root.GetBoxMax().z);
        EXPECT_EQ(child->GetEntries().size(), 1u) << "the straddler stays in the root";
    }

    // Everything right of x = 0 is in view.
    octree.UpdateMarks(Frustum(D3DXPLANE(1, 0, 0, 0)).planes);
    EXPECT_EQ(Occluded(scene), Names({"LowerLeft", "UpperLeft"}));
    EXPECT_EQ(octree.CountOccluded(), 2);

    // Switching occlusion off clears every mark; on again, the next update marks.
    scene.SetOcclusionEnabled(false);
    EXPECT_TRUE(Occluded(scene).empty());
    octree.UpdateMarks(Frustum(D3DXPLANE(1, 0, 0, 0)).planes);
    EXPECT_TRUE(Occluded(scene).empty());
    scene.SetOcclusionEnabled(true);
    octree.UpdateMarks(Frustum(D3DXPLANE(1, 0, 0, 0)).planes);
    EXPECT_EQ(octree.CountOccluded(), 2);
}

TEST_F(OctreeTest, AnObjectMovedOutOfItsCellLeavesTheTreeAndIsNotHidden) {
    Scene &scene = LoadScene(Corners());
    scene.BuildStaticOctree(OCTREE_QUADTREE, 1);
    COctreeManager &octree = scene.GetOctreeManager();
    const Frustum rightHalf(D3DXPLANE(1, 0, 0, 0));
    octree.UpdateMarks(rightHalf.planes);
    ASSERT_EQ(Occluded(scene), Names({"LowerLeft", "UpperLeft"}));

    // Moved into view by position or by matrix, each is drawn again.
    Object *byPosition = scene.FindGeomObject("LowerLeft");
    Object *byMatrix = scene.FindGeomObject("UpperLeft");
    byPosition->SetLocalPosition(5, -3, 0);
    byMatrix->SetLocalMatrix(D3DXMATRIX(Translation(5, 3, 0).data()));
    EXPECT_FALSE(byPosition->IsStatic());
    EXPECT_FALSE(byMatrix->IsStatic());
    EXPECT_EQ(StaticNames(octree), Names({"LowerRight", "Straddler", "UpperRight"}));
    octree.UpdateMarks(rightHalf.planes);
    EXPECT_TRUE(Occluded(scene).empty());
    for (const auto &cell : octree.GetRoot()->GetChildren())
        for (const StaticObjectEntry *entry : cell->GetEntries())
            EXPECT_NE(entry->object, byPosition) << "no cell keeps the moved object";
}

TEST_F(OctreeTest, ASingleNodeMarksAllOrNothingAndACornerOnAPlaneIsOutside) {
    Scene &scene = LoadScene(Corners());
    scene.BuildStaticOctree(OCTREE_SINGLE_NODE, 3);
    COctreeManager &octree = scene.GetOctreeManager();
    ASSERT_TRUE(octree.GetRoot()->GetChildren().empty());
    EXPECT_FLOAT_EQ(octree.GetRoot()->GetBoxMin().x, -5.5f);

    const struct {
        const char *what;
        D3DXPLANE plane;
        int occluded;
    } cases[] = {
        {"partly in view", D3DXPLANE(1, 0, 0, 0), 0},
        {"wholly in view", D3DXPLANE(1, 0, 0, 5.6f), 0},
        {"one face on the plane, the rest inside", D3DXPLANE(1, 0, 0, 5.5f), 0},
        {"one face on the plane, the rest outside", D3DXPLANE(-1, 0, 0, -5.5f), 5},
        {"wholly out of view", D3DXPLANE(1, 0, 0, -6), 5},
    };
    for (const auto &c : cases) {
        octree.UpdateMarks(Frustum(c.plane).planes);
        EXPECT_EQ(octree.CountOccluded(), c.occluded) << c.what;
    }
    octree.UpdateMarks(Frustum(D3DXPLANE(1, 0, 0, 5.6f)).planes);
    EXPECT_TRUE(octree.GetRoot()->IsFullyInside());
    octree.UpdateMarks(Frustum(D3DXPLANE(1, 0, 0, 5.5f)).planes);
    EXPECT_FALSE(octree.GetRoot()->IsFullyInside()) << "a corner on the plane is not inside it";
    EXPECT_TRUE(octree.GetRoot()->IsVisible());
}

TEST_F(OctreeTest, AnOctreeAlsoSplitsZ) {
    ScenePack::Scene record = Corners();
    AddBoxObject(record, "High", 5, 5, 5);
    AddBoxObject(record, "Low", 5, 5, -5);
    Scene &scene = LoadScene(record);
    scene.BuildStaticOctree(OCTREE_OCTREE, 1);
    COctreeManager &octree = scene.GetOctreeManager();
    ASSERT_EQ(octree.GetRoot()->GetCellCount(), 8);
    // Only the cells that hold an object are made: those of High and Low.
    ASSERT_EQ(octree.GetRoot()->GetChildren().size(), 2u);
    EXPECT_EQ(octree.GetRoot()->GetChildren()[0]->GetCell(), 3);
    EXPECT_EQ(octree.GetRoot()->GetChildren()[1]->GetCell(), 7);
    // Above z = 0.
    octree.UpdateMarks(Frustum(D3DXPLANE(0, 0, 1, 0)).planes);
    const Names occluded = Occluded(scene);
    EXPECT_NE(std::find(occluded.begin(), occluded.end(), "Low"), occluded.end());
    EXPECT_EQ(std::find(occluded.begin(), occluded.end(), "High"), occluded.end());
    // The corner boxes span z = 0 and stay with the root, unmarked.
    EXPECT_EQ(occluded, Names({"Low"}));
}

TEST_F(OctreeTest, TooDeepATreeIsBuiltToItsLimitWithALine) {
    Scene &scene = LoadScene(Corners());
    LogMark log;
    scene.BuildStaticOctree(OCTREE_OCTREE, 40);
    EXPECT_TRUE(log.Contains("COctreeManager::Build: depth 40 lowered to 6\n")) << log.Text();
    scene.BuildStaticOctree(OCTREE_QUADTREE, -3);
    EXPECT_TRUE(scene.GetOctreeManager().GetRoot()->GetChildren().empty()) << "a negative depth is the root alone";
}

TEST_F(OctreeTest, WithoutAnAppliedCameraNothingIsMarked) {
    ScenePack::Scene record = Corners();
    Scene &scene = LoadScene(record);
    ASSERT_EQ(scene.GetCurrentCamera(), nullptr);
    ASSERT_EQ(Camera::GetApplied(), nullptr);
    scene.BuildStaticOctree(OCTREE_QUADTREE, 2);
    FindGeometry(scene, "LowerLeft")->SetOccluded(true);
    scene.Render();
    EXPECT_TRUE(Occluded(scene).empty());
}

namespace {

// The entries every cell of the tree holds itself, summed.
size_t HeldEntries(const StaticOctreeNode &node) {
    size_t held = node.GetEntries().size();
    for (const auto &child : node.GetChildren())
        held += HeldEntries(*child);
    return held;
}

int Occurrences(const std::string &text, const std::string &part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A geometry object whose one mesh is a quad of no size: a point.
void AddPointObject(ScenePack::Scene &scene, const std::string &name, float x, float y, float z,
                    const std::string &parent = "") {
    AddQuadObject(scene, name, "Plain", Translation(x, y, z), parent, 0.0f);
}

} // namespace

// However the objects lie, each is held by one cell, and a build makes at most
// one cell per level for each object. Points on the borders between cells lie
// in all of them, and objects at one point in every cell of the tree: once,
// every cell holding them held them all.
TEST_F(OctreeTest, EachObjectIsHeldByOneCellWhereverItLies) {
    const int n = 27;
    const struct {
        const char *what;
        int kind;
        int depth;
        std::function<D3DXVECTOR3(int)> place;
    } cases[] = {
        {"at one point, the deepest octree", OCTREE_OCTREE, 6, [](int) { return D3DXVECTOR3(3, 3, 3); }},
        {"at one point, the deepest quadtree", OCTREE_QUADTREE, 9, [](int) { return D3DXVECTOR3(-1, 2, 0); }},
        {"on the corners of the cells", OCTREE_OCTREE, 3,
         [](int i) { return D3DXVECTOR3(float(i % 3), float(i / 3 % 3), float(i / 9)); }},
        {"on a line across the quadtree's cells", OCTREE_QUADTREE, 5,
         [](int i) { return D3DXVECTOR3(float(i) / (n - 1), 0.5f, 0); }},
    };
    for (const auto &c : cases) {
        ScenePack::Scene record;
        AddMaterial(record, "Plain", 1, 1, 1);
        for (int i = 0; i < n; ++i) {
            const D3DXVECTOR3 at = c.place(i);
            AddPointObject(record, Numbered("Point", i), at.x, at.y, at.z);
        }
        Scene &scene = LoadScene(record);
        scene.BuildStaticOctree(c.kind, c.depth);
        COctreeManager &octree = scene.GetOctreeManager();
        ASSERT_EQ(octree.GetStaticObjectCount(), size_t(n)) << c.what;
        const StaticOctreeNode &root = *octree.GetRoot();
        EXPECT_EQ(HeldEntries(root), size_t(n)) << c.what;
        EXPECT_EQ(root.GetEntryCount(), size_t(n)) << c.what;
        EXPECT_LE(root.CountNodes(), StaticOctreeNode::MaxNodes(n, c.depth)) << c.what;

        // Cells out of view still hide all they hold, cells in view none.
        octree.UpdateMarks(Frustum(D3DXPLANE(1, 0, 0, -100)).planes);
        EXPECT_EQ(octree.CountOccluded(), n) << c.what;
        octree.UpdateMarks(Frustum(D3DXPLANE(1, 0, 0, 100)).planes);
        EXPECT_EQ(octree.CountOccluded(), 0) << c.what;

        // An object that goes leaves its one cell.
        scene.FindGeomObject(Numbered("Point", 0))->MakeDynamic();
        EXPECT_EQ(HeldEntries(root), size_t(n - 1)) << c.what;
        EXPECT_EQ(root.GetEntryCount(), size_t(n - 1)) << c.what;
        m_scenes.clear();
    }
}

// Building the tree of ten times the objects takes about ten times as long.
// Objects that leave it on the way (below a root node that is not static, or
// the bones of a skinned mesh) each cost their own removal, not a walk over
// every entry and cell, and each bone is looked up once.
TEST_F(OctreeTest, TenTimesTheObjectsBuildTheTreeInAboutTenTimesTheTime) {
    const struct {
        const char *what;
        int n;
        std::function<void(ScenePack::Scene &, int)> build;
    } cases[] = {
        {"quads below a node without meshes", 2000,
         [](ScenePack::Scene &record, int n) {
             AddNode(record, "Heap");
             for (int i = 0; i < n; ++i)
                 AddQuadObject(record, Numbered("Pebble", i), "Plain", Translation(float(i % 100), float(i / 100), 0),
                               "Heap", 0.5f);
         }},
        {"the bones of four skinned strips", 5000,
         [](ScenePack::Scene &record, int n) {
             std::vector<std::pair<std::string, int32_t>> bones;
             for (int i = 0; i < n; ++i) {
                 AddNode(record, Numbered("Bone", i));
                 bones.push_back(std::make_pair(Numbered("Bone", i), i));
             }
             const Shape strip = GridShape(2, 1, 2, 1);
             const std::vector<SkinVertex> skin(strip.vertices.size(), SkinVertex{{1, 0, 0}, {0, 255, 255, 255}});
             ScenePack::MeshFrame *strips = AddMeshFrame(AddNode(record, "Strips"), 0);
             for (int i = 0; i < 4; ++i)
                 AddSkinnedMesh(strips, "Plain", strip, skin, bones);
         }},
    };
    for (const auto &c : cases) {
        double seconds[2] = {0, 0};
        MeasureGrowth(seconds, [&] {
            for (int size = 0; size < 2; ++size) {
                const int n = size == 0 ? c.n : 10 * c.n;
                ScenePack::Scene record;
                AddMaterial(record, "Plain", 1, 1, 1);
                AddBoxObject(record, "Rock", 0, 0, 0);
                c.build(record, n);
                Scene &scene = LoadScene(record, "Items.scn");
                seconds[size] =
                    ShortestSeconds(3, [] {}, [&] { scene.BuildStaticOctree(OCTREE_OCTREE, 3); });
                EXPECT_EQ(StaticNames(scene.GetOctreeManager()), Names({"Rock"})) << c.what;
                m_scenes.clear();
            }
        });
        EXPECT_LT(seconds[1], TEN_TIMES_THE_ITEMS_AT_MOST * std::max(seconds[0], SHORTEST_COMPARED_SECONDS))
            << c.what << ": " << seconds[0] * 1e3 << " ms for " << c.n << ", " << seconds[1] * 1e3 << " ms for "
            << 10 * c.n;
    }
}

// A tree built while a scene loads (from a load hook) is charged to the
// load's account. Past its budget the objects left over stay dynamic (drawn,
// never hidden), and cells left unmade leave their objects to the cell above,
// with one line for each kind of part.
TEST_F(OctreeTest, ATreeBuiltDuringALoadIsChargedToIt) {
    ScenePack::Scene stones;
    AddMaterial(stones, "Plain", 1, 1, 1);
    for (int i = 0; i < 40; ++i)
        AddBoxObject(stones, Numbered("Stone", i), float(4 * (i % 8)), float(4 * (i / 8)), 0);
    WriteScene("Stones.scn", stones);
    ScenePack::Scene trigger;
    AddNode(trigger, "Trigger");
    WriteScene("Trigger.scn", trigger);

    struct Built {
        uint64_t charged;
        size_t entries;
        size_t held;
        size_t cells;
        std::string log;
    };
    // The tree of that kind built from the hook of a load inside another whose
    // octree share is `budget`.
    const auto build = [&](int kind, uint64_t budget) {
        Scene &scene = NewScene();
        scene.Load("Stones.scn");
        scene.AddLoadHook("Trigger", [&scene, kind](bool before) {
            if (before)
                scene.BuildStaticOctree(kind, 3);
        });
        LogMark log;
        SceneLoadScope outer("outer");
        outer.SetShare(SCENE_COST_OCTREE, budget);
        scene.Load("Trigger.scn");
        const COctreeManager &octree = scene.GetOctreeManager();
        int statics = 0;
        for (int i = 0; i < 40; ++i)
            statics += scene.FindGeomObject(Numbered("Stone", i))->IsStatic();
        EXPECT_EQ(size_t(statics), octree.GetStaticObjectCount());
        const Built built{outer.GetCharged(SCENE_COST_OCTREE), octree.GetStaticObjectCount(),
                          HeldEntries(*octree.GetRoot()), octree.GetRoot()->CountNodes(), log.Text()};
        m_scenes.clear();
        return built;
    };
    const std::string entriesLine = "ERROR: static object entries of scene file Trigger.scn is left out";
    const std::string cellsLine = "ERROR: static octree cells of scene file Trigger.scn is left out";

    // Room for everything but the last cell.
    const Built whole = build(OCTREE_QUADTREE, SCENE_LOAD_BUDGET_BYTES);
    EXPECT_EQ(whole.entries, 40u);
    EXPECT_GT(whole.charged, 40u * sizeof(StaticObjectEntry) + whole.cells * sizeof(StaticOctreeNode));
    EXPECT_GT(whole.cells, 1u);
    const Built short1 = build(OCTREE_QUADTREE, whole.charged - 1);
    EXPECT_EQ(short1.entries, 40u);
    EXPECT_EQ(short1.held, 40u);
    EXPECT_EQ(short1.cells, whole.cells - 1);
    EXPECT_LE(short1.charged, whole.charged - 1);
    EXPECT_EQ(Occurrences(short1.log, cellsLine), 1) << short1.log;

    // Room for about half the entries.
    const Built single = build(OCTREE_SINGLE_NODE, SCENE_LOAD_BUDGET_BYTES);
    const Built half = build(OCTREE_SINGLE_NODE, single.charged / 2);
    EXPECT_GT(half.entries, 0u);
    EXPECT_LT(half.entries, 40u);
    EXPECT_EQ(half.held, half.entries);
    EXPECT_LE(half.charged, single.charged / 2);
    EXPECT_EQ(Occurrences(half.log, entriesLine), 1) << half.log;
}

// A tree the host builds after the scene's load charges the load's account,
// which the scene keeps: the load's octree share bounds it as it bounds a
// tree built during the load, the cells past it are left unmade with one line
// naming the scene file, and a tree built again first gives back what the
// tree it replaces was charged.
TEST_F(OctreeTest, ATreeBuiltAfterTheLoadIsChargedToTheScenesAccount) {
    ScenePack::Scene stones;
    AddMaterial(stones, "Plain", 1, 1, 1);
    // Small and apart from one another, so that each has cells of its own
    // down most of the levels.
    for (int i = 0; i < 40; ++i)
        AddQuadObject(stones, Numbered("Stone", i), "Plain", Translation(float(7 * (i % 8)), float(9 * (i / 8)), 0),
                      "", 0.01f);
    WriteScene("Stones.scn", stones);

    struct Built {
        uint64_t loaded;   // the account's octree charge after the load
        uint64_t charged;  // and after the builds
        uint64_t share;
        size_t entries;
        size_t cells;
        std::string log;
    };
    // The quadtree of depth 9 built `times` times after a load whose octree
    // share is `share`.
    const auto build = [&](uint64_t share, int times) {
        Scene &scene = NewScene();
        scene.SetLoadShare(SCENE_COST_OCTREE, share);
        scene.Load("Stones.scn");
        const uint64_t loaded = scene.GetLoadAccount().charged[SCENE_COST_OCTREE];
        LogMark log;
        for (int i = 0; i < times; ++i)
            scene.BuildStaticOctree(OCTREE_QUADTREE, 9);
        const COctreeManager &octree = scene.GetOctreeManager();
        const Built built{loaded, scene.GetLoadAccount().charged[SCENE_COST_OCTREE],
                          scene.GetLoadAccount().share[SCENE_COST_OCTREE], octree.GetStaticObjectCount(),
                          octree.GetRoot()->CountNodes(), log.Text()};
        m_scenes.clear();
        return built;
    };
    const std::string cellsLine = "ERROR: static octree cells of scene file Stones.scn is left out";

    const uint64_t share = SceneCostShare(SCENE_COST_OCTREE, SCENE_LOAD_BUDGET_BYTES);
    const Built whole = build(share, 1);
    EXPECT_EQ(whole.loaded, 0u);
    EXPECT_EQ(whole.entries, 40u);
    EXPECT_GT(whole.cells, 40u * 2) << "each stone's cells down some of the levels";
    EXPECT_GT(whole.charged, 40u * sizeof(StaticObjectEntry) + whole.cells * sizeof(StaticOctreeNode));
    EXPECT_EQ(whole.share, share);
    EXPECT_EQ(whole.log, "");

    // Built three times, the tree is charged once.
    const Built thrice = build(share, 3);
    EXPECT_EQ(thrice.charged, whole.charged);
    EXPECT_EQ(thrice.cells, whole.cells);

    // An octree share that holds the entries and less than half the cells.
    const uint64_t tight = whole.charged / 2;
    for (int times : {1, 2}) {
        SCOPED_TRACE(times);
        const Built capped = build(tight, times);
        EXPECT_EQ(capped.entries, 40u) << capped.log;
        EXPECT_LT(capped.cells, whole.cells / 2);
        EXPECT_GT(capped.cells, whole.cells / 4);
        EXPECT_LE(capped.charged, capped.share);
        EXPECT_GT(capped.charged, capped.share - capped.share / 4);
        EXPECT_EQ(Occurrences(capped.log, cellsLine), times) << capped.log;
        EXPECT_EQ(Occurrences(capped.log, "\n"), times) << capped.log;
    }
}

class OccluderTest : public SceneDeviceTest {
protected:
    // A 4 x 4 wall in the plane z = 0 and a camera on the z axis that looks
    // along its local -z, turned about y by `turn`.
    Scene &WallAndCamera(float cameraZ, float turn) {
        ScenePack::Scene record;
        AddMaterial(record, "Plain", 1, 1, 1);
        AddQuadObject(record, "WallOccluder", "Plain", Identity(), "", 4.0f);
        AddPerspectiveCamera(record, "Eye", Multiply(RotationY(turn), Translation(0, 0, cameraZ)), 1.2f, 1, 0.5f,
                             100);
        return LoadScene(record);
    }
};

TEST_F(OccluderTest, TheFivePlanesBoundTheSpaceBehindTheWall) {
    for (float side : {1.0f, -1.0f}) {
        // The camera at z = 10 looks towards -z; at z = -10 it is turned round.
        Scene &scene = WallAndCamera(10 * side, side > 0 ? 0.0f : D3DX_PI);
        Camera *camera = scene.GetCurrentCamera();
        ASSERT_NE(camera, nullptr);
        camera->Apply();
        OccluderSet &occluders = scene.GetOccluderSet();
        occluders.Update(camera);
        ASSERT_EQ(occluders.GetActiveOccluders().size(), 1u) << side;
        const OccluderRecord &wall = occluders.GetActiveOccluders()[0];
        EXPECT_EQ(wall.object, scene.FindGeomObject("WallOccluder"));

        const D3DXVECTOR3 cameraPosition(0, 0, 10 * side);
        EXPECT_GT(Distance(wall.planes[0], cameraPosition), 0) << "the camera is on the wall's positive side";
        EXPECT_TRUE(BehindAll(wall, D3DXVECTOR3(0, 0, -5 * side))) << side;
        EXPECT_TRUE(BehindAll(wall, D3DXVECTOR3(1.5f, -1.5f, -20 * side))) << "within the shadow's widening edges";
        EXPECT_FALSE(BehindAll(wall, D3DXVECTOR3(0, 0, 5 * side))) << "in front of the wall";
        EXPECT_FALSE(BehindAll(wall, D3DXVECTOR3(6, 0, -5 * side))) << "behind, beside the edge";
        EXPECT_FALSE(BehindAll(wall, D3DXVECTOR3(0, 3, -1 * side))) << "behind, above the edge";

        // The planes as the table gives them for either side of the wall.
        const D3DXVECTOR3 *w = wall.corners;
        const D3DXVECTOR3 &c = cameraPosition;
        const D3DXPLANE expected[5] = {
            side > 0 ? OccluderSet::PlaneFromPoints(w[0], w[3], w[1]) : OccluderSet::PlaneFromPoints(w[0], w[1], w[3]),
            side > 0 ? OccluderSet::PlaneFromPoints(c, w[1], w[0]) : OccluderSet::PlaneFromPoints(c, w[2], w[3]),
            side > 0 ? OccluderSet::PlaneFromPoints(c, w[3], w[2]) : OccluderSet::PlaneFromPoints(c, w[0], w[1]),
            side > 0 ? OccluderSet::PlaneFromPoints(c, w[2], w[1]) : OccluderSet::PlaneFromPoints(c, w[1], w[2]),
            side > 0 ? OccluderSet::PlaneFromPoints(c, w[0], w[3]) : OccluderSet::PlaneFromPoints(c, w[3], w[0]),
        };
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(wall.planes[i].a, expected[i].a, 1e-4f) << side << " plane " << i;
            EXPECT_NEAR(wall.planes[i].b, expected[i].b, 1e-4f) << side << " plane " << i;
            EXPECT_NEAR(wall.planes[i].c, expected[i].c, 1e-4f) << side << " plane " << i;
            EXPECT_NEAR(wall.planes[i].d, expected[i].d, 1e-3f) << side << " plane " << i;
        }
    }
}

TEST_F(OccluderTest, AWallOutOfViewOrWithoutACameraHidesNothing) {
    // The camera at z = 10 turned round looks away from the wall.
    Scene &scene = WallAndCamera(10, D3DX_PI);
    Camera *camera = scene.GetCurrentCamera();
    camera->Apply();
    OccluderSet &occluders = scene.GetOccluderSet();
    occluders.Update(camera);
    EXPECT_TRUE(occluders.GetActiveOccluders().empty());

    // In view, then no camera: the records go.
    scene.FindObject("Eye", OBJECT_TYPE_CAMERA)->SetLocalMatrix(D3DXMATRIX(Translation(0, 0, 10).data()));
    scene.Update();
    EXPECT_EQ(occluders.GetActiveOccluders().size(), 1u);
    occluders.Update(nullptr);
    EXPECT_TRUE(occluders.GetActiveOccluders().empty());

    // Switched off, the set drops its last records (built for where the camera
    // stood) at once, and updates build none until it is on again.
    occluders.Update(camera);
    ASSERT_EQ(occluders.GetActiveOccluders().size(), 1u);
    occluders.SetEnabled(false);
    EXPECT_TRUE(occluders.GetActiveOccluders().empty());
    occluders.Update(camera);
    EXPECT_TRUE(occluders.GetActiveOccluders().empty());
    occluders.SetEnabled(true);
    occluders.Update(camera);
    EXPECT_EQ(occluders.GetActiveOccluders().size(), 1u);
}

TEST(OccluderSetPlanes, AreUnitPlanesThroughThreePoints) {
    const D3DXPLANE plane = OccluderSet::PlaneFromPoints(D3DXVECTOR3(0, 0, 2), D3DXVECTOR3(3, 0, 2), D3DXVECTOR3(0, 5, 2));
    EXPECT_FLOAT_EQ(plane.c, 1.0f);
    EXPECT_FLOAT_EQ(plane.a, 0.0f);
    EXPECT_FLOAT_EQ(plane.d, -2.0f);
    const D3DXPLANE line = OccluderSet::PlaneFromPoints(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1), D3DXVECTOR3(2, 2, 2));
    EXPECT_EQ(line.a, 0.0f);
    EXPECT_EQ(line.d, 0.0f);
}
