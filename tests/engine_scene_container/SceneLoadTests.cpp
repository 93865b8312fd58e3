// The loader against scene files of our own on Wine's device: every record
// kind, the texture folder beside the file, the parse cache, damaged files,
// load hooks, names that repeat and parents that loop.

#include "Engine/Camera.h"
#include "Engine/Material.h"
#include "Engine/ObjectInformation.h"
#include "Engine/OccluderSet.h"
#include "Engine/PackedColor.h"
#include "Engine/RenderQueue.h"
#include "Engine/SceneFile.h"
#include "Engine/TexMap.h"

#include "CostTestSupport.h"
#include "SceneContainerTestSupport.h"
#include "WireBytes.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

using namespace SceneFixtures;

namespace {

// Gives the raw bytes of an image from the engine's own texture data. The same bytes serve as an
// image embedded in a record and as a file written beside a scene, so both ways in are tested with
// real image data.
std::string TextureBytes(const std::string &name) { return ReadWholeFile(SourcePath("engine/data/Textures/" + name)); }

// One record of every kind: an embedded image and a material that maps it,
// geometry below geometry, a meshless node, a billboard, an occluder, lights
// of the three kinds (one excludes an object), two cameras and an
// environment whose colour one object does not receive.
ScenePack::Scene EveryRecordKind() {
    // The tests that load this record hold its counts as plain numbers: 14 load steps, 11 named
    // objects, 5 queue entries and 3 lights. A record added or dropped here has to be followed by
    // those numbers.
    ScenePack::Scene scene;
    ScenePack::TextureImage *image = scene.add_textureimage();
    image->set_name("Embedded.png");
    image->set_data(TextureBytes("Diffuse.png"));
    AddMaterial(scene, "Plain", 1, 0, 0);
    ScenePack::TextureMap *map = AddMaterial(scene, "Mapped", 1, 1, 1)->add_texturemap();
    map->set_typename_("Diffuse");
    map->set_texcoordchannel(0);
    map->add_texture("Embedded.png");

    // Each quad brings one mesh, while Pivot below brings a node without one. Crate and Pivot name
    // Ground as their parent; the quads without a parent name end up below the scene's root.
    AddQuadObject(scene, "Ground", "Plain", Identity());
    AddQuadObject(scene, "Crate", "Mapped", Translation(1, 0, 0), "Ground");
    AddQuadObject(scene, "Shadowless", "Plain", Translation(-1, 0, 0));
    AddQuadObject(scene, "bb_Sprite", "Plain", Translation(0, 1, 0));
    AddQuadObject(scene, "WallOccluder", "Plain", Translation(0, 0, 5));
    AddNode(scene, "Pivot", "Ground", Translation(0, 2, 0));

    AddLight(scene, "Sun", ScenePack::Light::DIRECTIONAL, Identity());
    AddLight(scene, "Lamp", ScenePack::Light::POINT, Translation(0, 0, 3))->add_excludedobject("Shadowless");
    ScenePack::Light *spot = AddLight(scene, "Spot", ScenePack::Light::SPOT, Translation(0, 0, 1));
    // The light's parent is written into its object record afterwards. Spot then hangs below
    // Pivot, which hangs below Ground, so its world position depends on a chain of three nodes
    // that spans two record kinds.
    spot->mutable_object()->set_parentname("Pivot");

    AddPerspectiveCamera(scene, "Eye", Translation(0, 0, 10), 1.0f, 1.0f, 1.0f, 100.0f);
    AddPerspectiveCamera(scene, "Other", Translation(0, 5, 10), 1.0f, 1.0f, 1.0f, 100.0f);

    ScenePack::Environment *environment = scene.mutable_environment();
    // The alpha is 0 here, yet the test expects the scene's ambient colour to be packed with alpha
    // 1. The two differ so that an alpha taken over from the file would show up.
    SetColor(environment->mutable_ambient(), 0.2f, 0.4f, 0.6f, 0.0f);
    environment->add_ambientexcludedobject("Shadowless");
    return scene;
}

// Keeps the calls in the order they arrive, as pairs of done and total, so a test can check after
// the load that the count rises by one and the total stays the same.
class Progress : public SceneLoadProgress {
public:
    void OnProgress(int32_t done, int32_t total) override { calls.push_back(std::make_pair(done, total)); }
    std::vector<std::pair<int32_t, int32_t>> calls;
};

// Walks the node tree itself, not the scene's table of names. A refused object that was still
// linked somewhere would be missing from the table but counted here. The root given is counted
// too, and the walk recurses once per level, so it suits shallow trees.
int CountNodesNamed(const Object &root, const std::string &name) {
    int count = root.GetName() == name ? 1 : 0;
    for (const Object *child : root.GetChildren())
        count += CountNodesNamed(*child, name);
    return count;
}

typedef std::vector<std::string> Names;

// Pairs of a node's name and its parent's name, the input of PlanSceneLinks. An empty parent name
// puts the node directly below the root.
typedef std::vector<std::pair<std::string, std::string>> LinkNodes;

// `count` nodes, each below the one before, the first below `parent`; in
// name order, which is the order a load links them in.
void AddChain(LinkNodes &nodes, const char *prefix, int count, const std::string &parent) {
    // For a count of 3 below "Shelf" the pairs are node 0 below Shelf, node 1 below node 0 and
    // node 2 below node 1. The name is held as a copy, so it stays valid when the vector grows and
    // moves its elements.
    std::string above = parent;
    for (int i = 0; i < count; ++i) {
        nodes.emplace_back(Numbered(prefix, i), above);
        above = nodes.back().first;
    }
}

} // namespace

class SceneLoadTest : public SceneDeviceTest {};

// One load fills the scene, and the checks read it without an update or a frame in between.
// Whatever they find, links, matrices, lights and queue included, has to be finished by the time
// Load returns.
TEST_F(SceneLoadTest, EveryRecordKindIsBuiltRegisteredAndLinked) {
    WriteScene("Every.scn", EveryRecordKind());
    Scene &scene = NewScene();
    Progress progress;
    // The mark is set before the load, so the text compared below holds what the load wrote and
    // nothing from the set-up.
    LogMark log;
    scene.Load("Every.scn", &progress);
    EXPECT_EQ(log.Text(), "") << "a whole scene loads without a line";

    EXPECT_EQ(scene.GetName(), "Every.scn");
    EXPECT_EQ(scene.GetLastFile(), "Every.scn");
    const struct {
        const char *name;
        int type;
        const char *parent;
    } nodes[] = {{"Ground", OBJECT_TYPE_GEOMETRY, "SceneRoot"},   {"Crate", OBJECT_TYPE_GEOMETRY, "Ground"},
                 {"Shadowless", OBJECT_TYPE_GEOMETRY, "SceneRoot"}, {"bb_Sprite", OBJECT_TYPE_GEOMETRY, "SceneRoot"},
                 {"WallOccluder", OBJECT_TYPE_GEOMETRY, "SceneRoot"}, {"Pivot", OBJECT_TYPE_GEOMETRY, "Ground"},
                 {"Sun", OBJECT_TYPE_LIGHT, "SceneRoot"},           {"Lamp", OBJECT_TYPE_LIGHT, "SceneRoot"},
                 {"Spot", OBJECT_TYPE_LIGHT, "Pivot"},              {"Eye", OBJECT_TYPE_CAMERA, "SceneRoot"},
                 {"Other", OBJECT_TYPE_CAMERA, "SceneRoot"}};
    // Six geometry nodes, three lights and two cameras make 11. SceneRoot is a parent in this list
    // but not an entry of the table, so it does not count.
    EXPECT_EQ(scene.GetObjects().size(), sizeof nodes / sizeof nodes[0]);
    for (const auto &node : nodes) {
        Object *object = scene.FindObject(node.name, node.type);
        ASSERT_NE(object, nullptr) << node.name;
        // The parent is asserted before its name is read; an unlinked object then stops the test
        // with its name instead of a null dereference.
        ASSERT_NE(object->GetParent(), nullptr) << node.name;
        EXPECT_EQ(object->GetParent()->GetName(), node.parent) << node.name;
    }
    EXPECT_EQ(scene.GetCurrentCamera(), scene.FindCamera("Eye")) << "the file's first camera";

    // World matrices hold before the first frame.
    const D3DXMATRIX &spotWorld = *scene.FindObject("Spot", OBJECT_TYPE_LIGHT)->GetWorldMatrix();
    // Row 4 of the matrix holds the translation. Ground adds nothing, Pivot lifts by 2 along y and
    // Spot moves by 1 along z, which gives (0, 2, 1). A matrix made from Spot alone would have 0
    // for y.
    EXPECT_FLOAT_EQ(spotWorld._42, 2.0f);
    EXPECT_FLOAT_EQ(spotWorld._43, 1.0f);

    // Materials and the embedded image, as a texture of the scene.
    ASSERT_NE(scene.FindMaterial("Plain"), nullptr);
    ASSERT_NE(scene.FindMaterial("Mapped"), nullptr);
    EXPECT_NE(scene.GetTexture("Embedded.png", MAP_TYPE_DIFFUSE), nullptr);
    EXPECT_EQ(FindGeometry(scene, "Crate")->GetMesh(0)->GetMaterial(), scene.FindMaterial("Mapped"));

    // The environment's colour, except where it is excluded.
    const uint32_t ambient = PackColor(0.2f, 0.4f, 0.6f, 1.0f);
    EXPECT_EQ(scene.GetAmbientColor(), ambient);
    EXPECT_TRUE(FindGeometry(scene, "Ground")->IsAmbientEnabled());
    EXPECT_EQ(FindGeometry(scene, "Ground")->GetAmbient(), ambient);
    EXPECT_FALSE(FindGeometry(scene, "Shadowless")->IsAmbientEnabled());

    // Lights: enabled, in the list in the order they were registered (by
    // name), the excluded object told.
    ASSERT_EQ(scene.GetLights().size(), 3u);
    // The file lists Sun, Lamp and Spot in that order, so the sorted order expected here cannot
    // come from the file's order by chance.
    EXPECT_EQ(scene.GetLights()[0]->GetName(), "Lamp");
    EXPECT_EQ(scene.GetLights()[1]->GetName(), "Spot");
    EXPECT_EQ(scene.GetLights()[2]->GetName(), "Sun");
    for (Light *light : scene.GetLights())
        EXPECT_TRUE(light->IsEnabled()) << light->GetName();
    EXPECT_EQ(scene.GetLightList()->GetLights(), scene.GetLights());
    EXPECT_EQ(FindGeometry(scene, "Shadowless")->GetExcludedLights(),
              std::vector<Light *>({scene.FindLight("Lamp")}));
    EXPECT_TRUE(FindGeometry(scene, "Ground")->GetExcludedLights().empty());

    // Name prefixes and occluders.
    EXPECT_TRUE(FindGeometry(scene, "bb_Sprite")->IsBillboard());
    EXPECT_TRUE(FindGeometry(scene, "bb_Sprite")->IsBillboardAxisLocked());
    GeomObject *wall = FindGeometry(scene, "WallOccluder");
    EXPECT_FALSE(wall->IsVisible());
    EXPECT_FALSE(wall->IsOccludable());
    ASSERT_EQ(scene.GetOccluderSet().GetOccluders().size(), 1u);
    EXPECT_EQ(scene.GetOccluderSet().GetOccluders()[0].object, wall);
    EXPECT_TRUE(scene.GetOccluderSet().IsEnabled());

    // One part per mesh in the render queue; the meshless node has none.
    EXPECT_EQ(scene.GetRenderQueue().size(), 5u);
    EXPECT_EQ(std::count(scene.GetRenderQueue().begin(), scene.GetRenderQueue().end(),
                         FindGeometry(scene, "Crate")->GetPart(0)),
              1);

    // Progress: images, materials, lights, geometry objects, cameras.
    ASSERT_EQ(progress.calls.size(), 14u);
    for (size_t i = 0; i < progress.calls.size(); ++i) {
        EXPECT_EQ(progress.calls[i].first, int32_t(i + 1));
        EXPECT_EQ(progress.calls[i].second, 14);
    }
}

// The prefix "bb_" makes a billboard with a locked axis, and "bb2_" one that turns freely. "BB_"
// and a "bb_" further into the name do neither. An object that is no billboard still reports its
// axis as locked, so that flag says nothing without IsBillboard.
TEST_F(SceneLoadTest, BillboardPrefixesAreCaseSensitive) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    for (const char *name : {"bb_Axis", "bb2_Free", "BB_Not", "xbb_Not"})
        AddQuadObject(record, name, "Plain", Identity());
    Scene &scene = LoadScene(record);
    const struct {
        const char *name;
        bool billboard;
        bool axisLocked;
    } cases[] = {{"bb_Axis", true, true}, {"bb2_Free", true, false}, {"BB_Not", false, true},
                 {"xbb_Not", false, true}};
    for (const auto &c : cases) {
        GeomObject *object = FindGeometry(scene, c.name);
        ASSERT_NE(object, nullptr) << c.name;
        EXPECT_EQ(object->IsBillboard(), c.billboard) << c.name;
        EXPECT_EQ(object->IsBillboardAxisLocked(), c.axisLocked) << c.name;
    }
}

// "Occluder" has exactly eight characters and is taken; "Occlude" has seven and is not.
// "HillOccluderNorth" shows that the word may stand inside the name, and "occluder_Low" that its
// capital O counts. An object taken as an occluder is hidden, which is how the test tells them
// apart.
TEST_F(SceneLoadTest, OccluderNamesNeedEightCharactersAndTheWordAnywhere) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    for (const char *name : {"Occluder", "HillOccluderNorth", "occluder_Low", "Occlude"})
        AddQuadObject(record, name, "Plain", Identity());
    Scene &scene = LoadScene(record);
    EXPECT_EQ(scene.GetOccluderSet().GetOccluders().size(), 2u);
    EXPECT_FALSE(FindGeometry(scene, "Occluder")->IsVisible());
    EXPECT_FALSE(FindGeometry(scene, "HillOccluderNorth")->IsVisible());
    EXPECT_TRUE(FindGeometry(scene, "occluder_Low")->IsVisible());
    EXPECT_TRUE(FindGeometry(scene, "Occlude")->IsVisible());
}

TEST_F(SceneLoadTest, TexturesComeFromTheFolderBesideTheFileOnlyWhileItLoads) {
    ScenePack::Scene record;
    ScenePack::Material *material = AddMaterial(record, "Wood", 1, 1, 1);
    ScenePack::TextureMap *map = material->add_texturemap();
    map->set_typename_("Diffuse");
    map->set_texcoordchannel(0);
    map->add_texture("FolderOnly.png");
    // No mesh uses the material Escaping, yet the load still reports its texture. The maps of a
    // material are therefore resolved with the material, not when a mesh asks for it.
    ScenePack::TextureMap *escaping = AddMaterial(record, "Escaping", 1, 1, 1)->add_texturemap();
    escaping->set_typename_("Diffuse");
    escaping->set_texcoordchannel(0);
    escaping->add_texture("..\\Outside.png");
    AddQuadObject(record, "Board", "Wood", Identity());

    // The folder bears the scene file's name with "textures" in place of the extension. Tex.scn
    // finds Tex.textures; under another name the texture would not be found.
    ASSERT_TRUE(CreateDirectoryA(m_folder.File("Tex.textures").c_str(), nullptr));
    m_folder.Write("Tex.textures\\FolderOnly.png", TextureBytes("Checker.png"));
    // Beside the folder, where a name that climbs out of it would reach.
    m_folder.Write("Outside.png", TextureBytes("Checker.png"));
    WriteScene("Tex.scn", record);

    // Taken before the load, as storages mounted elsewhere are counted too. The check afterwards
    // compares with this number, not with zero.
    const size_t mounted = MountedStorageCount();
    Scene &scene = NewScene();
    LogMark log;
    scene.Load("Tex.scn");
    EXPECT_NE(scene.GetTexture("FolderOnly.png", MAP_TYPE_DIFFUSE), nullptr);
    EXPECT_EQ(scene.GetTexture("..\\Outside.png", MAP_TYPE_DIFFUSE), nullptr);
    EXPECT_TRUE(log.Contains("FAILED to find and load texture: ..\\Outside.png (scene file Tex.scn)\n")) << log.Text();
    EXPECT_EQ(MountedStorageCount(), mounted) << "the folder is unmounted after the load";
    // The file is still on disk at this point, so a null result shows that the main storage no
    // longer reaches into the folder.
    EXPECT_EQ(Storage::GetMainStorage()->Open("FolderOnly.png"), nullptr);

    DeleteFileA(m_folder.File("Tex.textures\\FolderOnly.png").c_str());
}

TEST_F(SceneLoadTest, TheTextureFolderIsUnmountedOnEveryWayOut) {
    // The folder stays empty but has to exist. Without it there would be nothing to mount, and an
    // unchanged count would prove nothing about unmounting.
    ASSERT_TRUE(CreateDirectoryA(m_folder.File("Way.textures").c_str(), nullptr));
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    AddQuadObject(record, "Thing", "Plain", Identity());
    const std::string whole = Serialize(record);
    const size_t mounted = MountedStorageCount();

    struct Way {
        const char *what;
        std::string bytes;   // empty: no file at all
        bool throwingHook;
        const char *line;
    } ways[] = {
        {"a whole file", whole, false, nullptr},
        {"no file", "", false, "FAILED to load scene file: Way.scn\n"},
        {"a damaged file", whole.substr(0, whole.size() - 3), false, "FAILED to parse scene file: Way.scn\n"},
        {"a hook that throws", whole, true, "FAILED to load scene file: Way.scn (hook)\n"},
    };
    for (const Way &way : ways) {
        // The file of the previous case is removed first; otherwise the case without a file would
        // load the one left by the case before it.
        DeleteFileA(m_folder.File("Way.scn").c_str());
        if (!way.bytes.empty())
            m_folder.Write("Way.scn", way.bytes);
        // A new scene per case keeps objects, hooks and parsed records of one way out from
        // reaching the next.
        Scene &scene = NewScene();
        // The hook fires when the record named Thing is built, in the middle of the load. Load has
        // to catch the exception itself, unmount the folder and put the exception's text, here
        // "hook", into its line.
        if (way.throwingHook)
            scene.AddLoadHook("Thing", [](bool) { throw std::runtime_error("hook"); });
        LogMark log;
        EXPECT_NO_THROW(scene.Load("Way.scn")) << way.what;
        EXPECT_EQ(MountedStorageCount(), mounted) << way.what;
        if (way.line) {
            EXPECT_TRUE(log.Contains(way.line)) << way.what << ": " << log.Text();
        }
    }
}

TEST_F(SceneLoadTest, TheParseCacheServesOneLoadAndAFileThatCannotBeOpenedLeavesNoEntry) {
    ScenePack::Scene record = EveryRecordKind();
    WriteScene("Cached.scn", record);
    Scene &scene = NewScene();
    // ParseFile returns the number of load steps, the same 14 that progress reports for this
    // record. For a file that cannot be opened it returns 0, as the second scene below shows.
    EXPECT_EQ(scene.ParseFile("Cached.scn"), 14);
    EXPECT_TRUE(scene.IsParsed("Cached.scn"));
    // The file goes; the load takes the parsed records.
    ASSERT_TRUE(DeleteFileA(m_folder.File("Cached.scn").c_str()));
    scene.Load("Cached.scn");
    EXPECT_NE(scene.FindGeomObject("Crate"), nullptr);
    EXPECT_FALSE(scene.IsParsed("Cached.scn")) << "the entry goes with its load";

    // The mark stands before both ParseFile and Load of the second scene, so the single line
    // expected below is the total for the two calls together.
    LogMark log;
    Scene &other = NewScene();
    EXPECT_EQ(other.ParseFile("Cached.scn"), 0);
    EXPECT_FALSE(other.IsParsed("Cached.scn"));
    // As the failed parse left no entry, this load goes back to the disk. An empty entry kept from
    // the failure would make the load look successful, and it would also hide the file when it
    // returns.
    other.Load("Cached.scn");
    EXPECT_EQ(log.Count("FAILED to load scene file: Cached.scn\n"), 1);
    EXPECT_TRUE(other.GetObjects().empty());
    // When the file is there again, the same scene reads it.
    WriteScene("Cached.scn", record);
    other.Load("Cached.scn");
    EXPECT_NE(other.FindGeomObject("Crate"), nullptr);
}

TEST_F(SceneLoadTest, DamagedFilesLoseOnlyTheirPartWithALine) {
    ScenePack::Scene good;
    AddMaterial(good, "Plain", 1, 1, 1);
    AddQuadObject(good, "First", "Plain", Identity());
    AddQuadObject(good, "Second", "Plain", Translation(3, 0, 0));
    const std::string whole = Serialize(good);
    // Works on a copy, so `good` keeps both objects. The result is a complete message that ends on
    // a record boundary. Serialized protobuf messages can be joined, with repeated fields adding
    // up, so bytes appended to it are read as further records.
    const std::string firstOnly = [&] {
        ScenePack::Scene cut = good;
        cut.mutable_geomobject()->RemoveLast();
        return Serialize(cut);
    }();
    // A light of type 3 lacks its type and is taken as a point light.
    const std::string oddLight =
        WireBytes::Bytes(4, WireBytes::Bytes(1, WireBytes::Bytes(1, "Odd") +
                                                    WireBytes::Bytes(5, WireBytes::Int(1, 0) +
                                                                            WireBytes::Bytes(2, ""))) +
                                WireBytes::Int(2, 3) + WireBytes::Bytes(3, WireBytes::Color(1, 1, 1, 1)) +
                                WireBytes::Bytes(4, WireBytes::Color(1, 1, 1, 1)) +
                                WireBytes::Bytes(5, WireBytes::Color(0, 0, 0, 1)));
    // Object metadata that is not JSON.
    ScenePack::Scene withMetadata = good;
    withMetadata.mutable_geomobject(1)->mutable_object()->set_metadata("{not json");

    // `built` lists the expected object names in the order of the scene's table, which is by name
    // and not by file: Odd follows First although it is a light. `lines` holds text the log must
    // contain, and an empty list asks for an empty log.
    const struct Case {
        const char *what;
        std::string bytes;
        Names built;
        Names lines;
    } cases[] = {
        // What the parse read of the second object is built, without the mesh it cut.
        {"cut inside the second object", whole.substr(0, whole.size() - 4), {"First", "Second"},
         {"FAILED to parse scene file: Damaged.scn\n"}},
        {"a light of type 3", firstOnly + oddLight, {"First", "Odd"}, {"FAILED to parse scene file: Damaged.scn\n"}},
        {"metadata that is not JSON", Serialize(withMetadata), {"First", "Second"}, {"Second"}},
        {"a zero byte at the top ends the file", firstOnly + std::string(1, '\0') + "garbage", {"First"}, {}},
    };
    for (const Case &c : cases) {
        m_folder.Write("Damaged.scn", c.bytes);
        Scene &scene = NewScene();
        LogMark log;
        scene.Load("Damaged.scn");
        // The names are read from the scene's table, so an object that was built but refused would
        // be missing here.
        Names built;
        for (const auto &entry : scene.GetObjects())
            built.push_back(entry.first);
        EXPECT_EQ(built, c.built) << c.what;
        for (const std::string &line : c.lines) {
            EXPECT_TRUE(log.Contains(line)) << c.what << ": " << log.Text();
        }
        // Without this branch a case with no expected lines would pass whatever the load wrote.
        if (c.lines.empty()) {
            EXPECT_EQ(log.Text(), "") << c.what;
        }
        EXPECT_FALSE(log.Contains("FAILED to load scene file")) << c.what << ": a damaged file still loads";
    }
}

TEST_F(SceneLoadTest, ObjectsOfARepeatedNameAreRefusedAndDeleted) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    AddQuadObject(record, "Twin", "Plain", Identity());
    AddQuadObject(record, "Twin", "Plain", Translation(5, 0, 0));
    AddQuadObject(record, "Child", "Plain", Identity(), "Twin");
    AddLight(record, "Twin", ScenePack::Light::POINT, Identity());
    // The scene's root and every geometry object it keeps are counted there.
    const size_t informationBefore = CObjectInformationManager::GetInstance()->GetInformation().size();

    LogMark log;
    Scene &scene = LoadScene(record);
    // The light holds the name, so each of the two geometry twins is refused with a line of its
    // own: two refusals, not one for the pair.
    EXPECT_EQ(log.Count("ERROR: object \"Twin\" already exists in the scene! (scene file Test.scn)\n"), 2);
    // The light came first and keeps the name; the geometry objects of that
    // name are gone, not left in the tree or the queue.
    EXPECT_NE(scene.FindLight("Twin"), nullptr);
    EXPECT_EQ(CountNodesNamed(*scene.GetRoot(), "Twin"), 1);
    // Child names its parent by name alone, and the name now belongs to the light, so the child
    // hangs below an object of another kind than the one its record was written beside.
    EXPECT_EQ(scene.FindObject("Child", OBJECT_TYPE_GEOMETRY)->GetParent(), scene.FindLight("Twin"));
    EXPECT_EQ(scene.GetRenderQueue().size(), 1u);
    // The two added entries are the scene's root and Child. The light has none, and a refused twin
    // that was kept alive would make the number 3 or 4.
    EXPECT_EQ(CObjectInformationManager::GetInstance()->GetInformation().size(), informationBefore + 2)
        << "the refused geometry objects were deleted";

    // A second file with a name the scene holds: refused the same way.
    ScenePack::Scene again;
    AddQuadObject(again, "Child", "Plain", Identity());
    WriteScene("Again.scn", again);
    scene.Load("Again.scn");
    EXPECT_EQ(log.Count("ERROR: object \"Child\" already exists in the scene! (scene file Again.scn)\n"), 1);
    EXPECT_EQ(CountNodesNamed(*scene.GetRoot(), "Child"), 1);
    EXPECT_EQ(CObjectInformationManager::GetInstance()->GetInformation().size(), informationBefore + 2);
}

TEST_F(SceneLoadTest, ACloneOfANameTheSceneHoldsFailsAndLeavesNothingBehind) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    AddQuadObject(record, "Box", "Plain", Identity());
    AddQuadObject(record, "Lid", "Plain", Translation(0, 0, 1), "Box");
    AddQuadObject(record, "Box_b", "Plain", Translation(5, 0, 0));
    Scene &scene = LoadScene(record);
    GeomObject *box = FindGeometry(scene, "Box");
    ASSERT_NE(box, nullptr);
    // These four counts are taken after the load and before the first clone. The checks below
    // compare with them, so anything that a failed clone leaves behind shows up as a difference.
    const size_t information = CObjectInformationManager::GetInstance()->GetInformation().size();
    const size_t queue = scene.GetRenderQueue().size();
    const size_t objects = scene.GetObjects().size();
    const size_t rootChildren = scene.GetRoot()->GetChildCount();

    LogMark log;
    // The suffix turns Box into "Box_b", which the third quad already holds. The refusal comes
    // before any work: neither the child Lid nor the material Plain gets a copy with the suffix.
    EXPECT_EQ(box->Clone("_b", &scene, nullptr, true, false, true, true), nullptr);
    EXPECT_EQ(log.Count("FAILED to clone object Box: \"Box_b\" already exists in the scene\n"), 1);
    EXPECT_EQ(log.Count("\n"), 1) << log.Text();
    EXPECT_EQ(CountNodesNamed(*scene.GetRoot(), "Box_b"), 1);
    EXPECT_EQ(scene.GetRoot()->GetChildCount(), rootChildren);
    EXPECT_EQ(scene.FindObject("Lid_b", OBJECT_TYPE_PLAIN), nullptr) << "nothing below it is cloned";
    EXPECT_EQ(scene.FindMaterial("Plain_b"), nullptr);
    EXPECT_EQ(scene.GetRenderQueue().size(), queue);
    EXPECT_EQ(scene.GetObjects().size(), objects);
    EXPECT_EQ(CObjectInformationManager::GetInstance()->GetInformation().size(), information)
        << "no clone is left alive";

    // An object below Box that bears Box's name (not the scene's): its clone
    // takes "Box_c" first, so Box's own clone is refused by the scene. It goes,
    // and the clone below it, which the scene holds, hangs below the root.
    GeomObject *namesake = new GeomObject("Box");
    // AddChild links the namesake into the tree but does not register it with the scene, whose
    // table still has one Box. That lets the clone's name look free at the start and be taken by
    // the time Box's own clone is registered.
    box->AddChild(namesake);
    LogMark refused;
    EXPECT_EQ(box->Clone("_c", &scene, nullptr, false, false, true, true), nullptr);
    EXPECT_EQ(refused.Count("ERROR: object \"Box_c\" already exists in the scene!\n"), 1);
    EXPECT_EQ(refused.Count("\n"), 1) << refused.Text();
    GeomObject *namesakeClone = FindGeometry(scene, "Box_c");
    ASSERT_NE(namesakeClone, nullptr);
    EXPECT_EQ(namesakeClone->GetParent(), scene.GetRoot());
    EXPECT_EQ(CountNodesNamed(*scene.GetRoot(), "Box_c"), 1);
    ASSERT_NE(scene.FindObject("Lid_c", OBJECT_TYPE_GEOMETRY), nullptr);
    EXPECT_EQ(scene.FindObject("Lid_c", OBJECT_TYPE_GEOMETRY)->GetParent(), scene.GetRoot());
    // The namesake was made without a mesh, so its clone adds no part to the queue; Lid's clone
    // adds one.
    EXPECT_EQ(scene.GetRenderQueue().size(), queue + 1) << "Lid_c alone was added";
    EXPECT_EQ(CObjectInformationManager::GetInstance()->GetInformation().size(), information + 3)
        << "the namesake and the two clones the scene holds";
    // The test made the namesake with new, so it also deletes it. It is unlinked first, or Box
    // would keep a pointer to a deleted child when the scene is taken down.
    box->RemoveChild(namesake);
    delete namesake;
}

TEST_F(SceneLoadTest, ParentsThatLeadBackToTheObjectHangBelowTheRoot) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    // Self is its own parent, and A and B name each other. Links are made in name order: A goes
    // below B first, and B below A would then close the loop, so B goes to the root.
    AddQuadObject(record, "Self", "Plain", Identity(), "Self");
    AddQuadObject(record, "A", "Plain", Identity(), "B");
    AddQuadObject(record, "B", "Plain", Identity(), "A");
    AddQuadObject(record, "Loose", "Plain", Identity(), "Nobody");
    LogMark log;
    Scene &scene = LoadScene(record);
    EXPECT_EQ(scene.FindGeomObject("Self")->GetParent(), scene.GetRoot());
    EXPECT_EQ(scene.FindGeomObject("Loose")->GetParent(), scene.GetRoot());
    // One of the pair hangs below the other, which hangs below the root.
    EXPECT_EQ(scene.FindGeomObject("A")->GetParent(), scene.FindGeomObject("B"));
    EXPECT_EQ(scene.FindGeomObject("B")->GetParent(), scene.GetRoot());
    // The two lines are for Self and for B, the links that were refused. Loose names a parent that
    // does not exist and gets to the root without such a line.
    EXPECT_EQ(log.Count("would be its own ancestor"), 2) << log.Text();
    scene.Update();   // the tree ends
}

TEST_F(SceneLoadTest, TwoFilesAddUpAndTheFirstCameraStays) {
    ScenePack::Scene first;
    AddMaterial(first, "Plain", 1, 1, 1);
    AddQuadObject(first, "Base", "Plain", Translation(0, 0, 1));
    AddPerspectiveCamera(first, "FirstEye", Identity(), 1, 1, 1, 10);
    ScenePack::Scene second;
    AddQuadObject(second, "Top", "Plain", Translation(0, 0, 2), "Base");
    AddPerspectiveCamera(second, "SecondEye", Identity(), 1, 1, 1, 10);
    WriteScene("First.scn", first);
    WriteScene("Second.scn", second);
    Scene &scene = NewScene();
    scene.Load("First.scn");
    scene.Load("Second.scn");
    // The scene's name stays that of the first file loaded, while the last file follows each load.
    EXPECT_EQ(scene.GetName(), "First.scn");
    EXPECT_EQ(scene.GetLastFile(), "Second.scn");
    EXPECT_EQ(scene.FindGeomObject("Top")->GetParent(), scene.FindGeomObject("Base"));
    // Base stands at z 1 and Top at 2 relative to it, so 3 shows that a parent from an earlier
    // file takes part in the matrix.
    EXPECT_FLOAT_EQ(scene.FindGeomObject("Top")->GetWorldMatrix()->_43, 3.0f);
    EXPECT_EQ(scene.GetCurrentCamera(), scene.FindCamera("FirstEye"));
    // The second file's mesh found the first file's material.
    EXPECT_EQ(FindGeometry(scene, "Top")->GetMesh(0)->GetMaterial(), scene.FindMaterial("Plain"));
}

// The device library's face optimiser takes fewer than 65,536 triangles of
// 16-bit indices; a mesh of more keeps the file's order and draws, after one
// line that names the scene file like the load's other lines.
TEST_F(SceneLoadTest, AMeshTheOptimiserRefusesDrawsInItsOwnOrderWithALineNamingTheFile) {
    const Shape quad = QuadShape(2, 2);
    std::vector<uint16_t> indices;
    // The triangles alternate between the quad's two, taking indices 0 to 2 and then 3 to 5. The
    // mesh reaches 65,536 triangles, one past what the optimiser takes, while the indices still
    // point at the quad's few vertices and fit 16 bits.
    for (int triangle = 0; triangle < 65536; ++triangle) {
        const auto first = quad.indices.begin() + 3 * (triangle % 2);
        indices.insert(indices.end(), first, first + 3);
    }
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    AddRawMesh(AddMeshFrame(AddNode(record, "Pile"), 0), "Plain", 0x112, int32_t(quad.vertices.size()),
               VertexBytes(quad), int32_t(indices.size()), IndexBytes(indices));
    WriteScene("Pile.scn", record);
    Scene &scene = NewScene();
    LogMark log;
    scene.Load("Pile.scn");
    // The optimiser's own error text stands between these two pieces and is not compared. One
    // match of each and one line break in all show that both belong to the same line.
    EXPECT_EQ(1, log.Count("FAILED to optimize mesh (parent object Pile) index buffer: ")) << log.Text();
    EXPECT_EQ(1, log.Count(" (scene file Pile.scn)\n")) << log.Text();
    EXPECT_EQ(1, log.Count("\n")) << log.Text();
    const GeomObject *pile = FindGeometry(scene, "Pile");
    ASSERT_NE(pile, nullptr);
    ASSERT_EQ(pile->GetMeshCount(), 1u);
    EXPECT_EQ(pile->GetMesh(0)->GetTriangleCount(), 65536u);
}

TEST_F(SceneLoadTest, HooksRunAroundEachMatchingRecordInPatternOrder) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    AddQuadObject(record, "Rock1", "Plain", Identity());
    AddQuadObject(record, "Tree", "Plain", Identity());
    AddLight(record, "RockLight", ScenePack::Light::POINT, Identity());
    WriteScene("Hooks.scn", record);
    Scene &scene = NewScene();
    std::vector<std::string> calls;
    // A hook is called with true before its record is built and with false afterwards; the plus
    // and minus signs record which.
    scene.AddLoadHook("Rock.*", [&](bool before) { calls.push_back(std::string("rock ") + (before ? "+" : "-")); });
    scene.AddLoadHook("Rock1", [&](bool before) { calls.push_back(std::string("exact ") + (before ? "+" : "-")); });
    // A second hook of one pattern replaces the first; an empty one is skipped,
    // and a pattern that does not compile matches nothing.
    scene.AddLoadHook("T.*", [&](bool) { calls.push_back("replaced"); });
    scene.AddLoadHook("T.*", [&](bool before) { calls.push_back(std::string("tree ") + (before ? "+" : "-")); });
    scene.AddLoadHook("Tree", Scene::LoadHook());
    scene.AddLoadHook("(", [&](bool) { calls.push_back("broken"); });
    LogMark log;
    scene.Load("Hooks.scn");
    // Lights are built before geometry objects; hooks go in pattern-text order.
    EXPECT_EQ(calls, Names({"rock +", "rock -", "rock +", "exact +", "rock -", "exact -", "tree +", "tree -"}));
    EXPECT_NE(scene.FindGeomObject("Tree"), nullptr);
    EXPECT_TRUE(log.Contains("FAILED to compile name pattern: (")) << log.Text();
}


// ---------------------------------------------------------------------------
// The shape of a load: depth and cost

TEST(PlanSceneLinks, NodesDeeperThanTheBoundAreRefusedWithTheirBranch) {
    // The scene holds "Shelf" at level 250 and "Cellar" beyond the bound (built
    // by code, not by a load).
    const auto held = [](const std::string &name) { return name == "Shelf" ? 250 : name == "Cellar" ? 300 : -1; };
    // `accepted` is the number of nodes that may be linked. An entry of `tooDeep` names the
    // topmost refused node of a branch by its index in `nodes`, with the number of nodes refused
    // below it, so a branch is reported once however long it is.
    struct Case {
        const char *what;
        LinkNodes nodes;
        size_t accepted;
        std::vector<SceneLinkPlan::DeepBranch> tooDeep;
    };
    std::vector<Case> cases;
    {
        Case c = {"a chain of 256 levels", {}, 256, {}};
        AddChain(c.nodes, "A", 256, "");
        cases.push_back(c);
    }
    {
        // Node 0 is level 1, so node 255 is level 256, the last accepted. Nodes 256 and 257 are
        // refused and reported as node 256 with one below it.
        Case c = {"a chain of 258 levels", {}, 256, {{256, 1}}};
        AddChain(c.nodes, "A", 258, "");
        cases.push_back(c);
    }
    {
        // Shelf is at level 250, so the eight nodes would take levels 251 to 258. Six fit, up to
        // level 256; node 6 is refused with node 7 below it.
        Case c = {"eight levels below an object at level 250", {}, 6, {{6, 1}}};
        AddChain(c.nodes, "A", 8, "Shelf");
        cases.push_back(c);
    }
    {
        Case c = {"below an object past the bound", {}, 0, {{0, 2}}};
        AddChain(c.nodes, "A", 3, "Cellar");
        cases.push_back(c);
    }
    {
        // Two branches below the last accepted level; each keeps its count.
        Case c = {"two branches", {}, 256, {{256, 2}, {259, 0}}};
        // The chain gives nodes 256 to 258 as the first branch: node 256 with two below it. B gets
        // index 259 and hangs below node 255, so it is at level 257 too and forms a second branch
        // with nothing below.
        AddChain(c.nodes, "A", 259, "");
        c.nodes.emplace_back("B", c.nodes[255].first);
        cases.push_back(c);
    }
    {
        // Linked child first: the levels do not depend on the order of the names.
        Case c = {"a chain named from its end", {}, 256, {{0, 0}}};
        // Node i hangs below node i + 1, and node 256 below the root. The levels run backwards:
        // node 256 is at level 1 and node 0 at level 257, so node 0 is the one refused although it
        // comes first in the list.
        for (int i = 0; i < 257; ++i)
            c.nodes.emplace_back(Numbered("A", i), i == 256 ? "" : Numbered("A", i + 1));
        cases.push_back(c);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SceneLinkPlan plan = PlanSceneLinks(c.nodes, held);
        EXPECT_EQ(size_t(std::count(plan.accepted.begin(), plan.accepted.end(), true)), c.accepted);
        ASSERT_EQ(plan.tooDeep.size(), c.tooDeep.size());
        for (size_t i = 0; i < c.tooDeep.size(); ++i) {
            EXPECT_EQ(plan.tooDeep[i].node, c.tooDeep[i].node) << i;
            EXPECT_EQ(plan.tooDeep[i].below, c.tooDeep[i].below) << i;
        }
        // The two flags of a node have to differ. Together with the count above this shows that no
        // node is lost without being reported as deep.
        for (size_t i = 0; i < c.nodes.size(); ++i)
            EXPECT_NE(plan.accepted[i], plan.deep[i]) << c.nodes[i].first << ": a node is either";
        EXPECT_TRUE(plan.loops.empty());
    }
}

TEST(PlanSceneLinks, AsksForTheScenesObjectsOncePerName) {
    LinkNodes nodes;
    for (int i = 0; i < 1000; ++i)
        nodes.emplace_back(Numbered("A", i), i % 2 ? "Shelf" : "Table");
    // The callback returns the level of an object the scene already holds, or -1 for a name it
    // does not know. The thousand node names are asked for once each, and Shelf and Table once
    // each, not once for each of the 500 nodes below them.
    int asked = 0;
    const SceneLinkPlan plan = PlanSceneLinks(nodes, [&](const std::string &name) {
        ++asked;
        return name == "Shelf" || name == "Table" ? 1 : -1;
    });
    // Node 1 hangs below Shelf, which is not among the nodes, so its parent is this marker and not
    // an index into the list.
    EXPECT_EQ(plan.parent[1], SceneLinkPlan::SCENE_OBJECT);
    EXPECT_EQ(asked, 1002) << "each node's name and the two parents";
}

TEST(PlanSceneLinks, AChainCostsAboutWhatAsManyNodesBelowTheRootCost) {
    // Each node of a chain has its parent linked before it, and a plan that
    // walked up from every node would take the square of the chain's length;
    // below the root there is nothing to walk. Both 50,000 nodes, timed in
    // the same run, so the machine's load and caches weigh on both alike.
    const int n = 50000;
    LinkNodes flat, chain;
    for (int i = 0; i < n; ++i)
        flat.emplace_back(Numbered("A", i), "");
    AddChain(chain, "A", n, "");
    const auto nothingHeld = [](const std::string &) { return -1; };
    const auto plan = [&](const LinkNodes &nodes) {
        // Both lists go through the same measurement, and the shorter times of three runs are
        // compared. The check on the size also makes sure that the plan covers the whole list.
        return ShortestSeconds(3, [] {}, [&] { EXPECT_EQ(PlanSceneLinks(nodes, nothingHeld).parent.size(), nodes.size()); });
    };
    const double below = plan(flat);
    const double chained = plan(chain);
    // Walking up from each node would take about n * n / 2 steps, 1.25 billion for 50,000 nodes,
    // far beyond a factor of 5. The factor leaves room for noise and for the extra work a parent
    // costs.
    EXPECT_LT(chained, 5 * below) << "a chain " << chained * 1e3 << " ms, below the root " << below * 1e3 << " ms";
}

TEST(MatchLightExclusions, EachNamedObjectOnceInTheOrderOfTheLists) {
    typedef std::vector<std::string> List;
    typedef std::vector<std::pair<size_t, size_t>> Pairs;
    const List geometry = {"Rock", "Tree", "House"};
    const List lamp = {"House", "Nobody", "Rock", "House"};
    const List sun = {};
    const List moon = {"tree", "Tree"};
    // A pair holds the index of the list and the index of the object in `geometry`. Lamp's list
    // gives House as 2 and Rock as 0, in the list's order; Nobody has no object and the second
    // House is dropped. The null list yields nothing but keeps its index, so moon's pair starts
    // with 1. "tree" does not match Tree.
    const struct Case {
        const char *what;
        std::vector<const List *> lists;
        Pairs pairs;
    } cases[] = {
        {"a name twice and one without an object", {&lamp}, {{0, 2}, {0, 0}}},
        {"by light, each list in its order", {&moon, &sun, &lamp}, {{0, 1}, {2, 2}, {2, 0}}},
        {"a light without a list", {nullptr, &moon}, {{1, 1}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchLightExclusions(c.lists, geometry), c.pairs) << c.what;
    EXPECT_TRUE(MatchLightExclusions({&lamp}, {}).empty());
}

TEST_F(SceneLoadTest, ObjectsDeeperThanTheBoundAreLeftOutWithOneLineAndTheRestDraws) {
    // A chain 20,000 objects deep beside a quad in view. The load runs on a
    // thread of a small stack: a walk that recursed once per level would run
    // out of it.
    ScenePack::Scene record;
    AddMaterial(record, "Red", 1, 0, 0);
    AddQuadObject(record, "Quad", "Red", Identity(), "", 20.0f);
    AddPerspectiveCamera(record, "Eye", Translation(0, 0, 5), 1.0f, 1.0f, 0.5f, 50.0f);
    for (int i = 0; i < 20000; ++i)
        AddNode(record, Numbered("Link", i), i ? Numbered("Link", i - 1) : "");
    WriteScene("Deep.scn", record);
    Scene &scene = NewScene();
    LogMark log;
    // Update runs on the small stack as well, because it walks the finished tree and would suffer
    // from deep recursion just as the load would.
    SmallStackThread loader(256 * 1024, [&] {
        scene.Load("Deep.scn");
        scene.Update();
    });
    ASSERT_TRUE(loader.Started());
    // The scene and the log are read on this thread from here on, so the loader has to be finished
    // first.
    loader.Join();

    // Link numbers start at 0 and levels at 1, so Link 255 is at level 256 and is the last one
    // kept.
    EXPECT_NE(scene.FindGeomObject(Numbered("Link", 255)), nullptr) << "level 256";
    EXPECT_EQ(scene.FindGeomObject(Numbered("Link", 256)), nullptr) << "level 257";
    EXPECT_EQ(scene.FindGeomObject(Numbered("Link", 19999)), nullptr);
    // The 256 links that fit, the quad and the camera.
    EXPECT_EQ(scene.GetObjects().size(), 256u + 2u);
    EXPECT_EQ(log.Count("\n"), 1) << log.Text();
    // Of the 20,000 links 256 are kept and one is named in the line, which leaves 19,743 below it.
    EXPECT_EQ(log.Count("ERROR: object \"Link0000256\" of scene file Deep.scn lies deeper than 256 levels; it is "
                        "left out with the 19743 objects below it\n"),
              1)
        << log.Text();

    // The rest of the scene draws.
    m_host.Counting()->ResetCounts();
    ASSERT_TRUE(m_host.RunFrames(1, [&](int) { scene.Render(); }));
    // The two kinds of draw call are added up, so the check holds whichever of them the quad is
    // drawn with.
    EXPECT_GE(m_host.Counting()->Calls(DeviceMethod::DrawIndexedPrimitive) +
                  m_host.Counting()->Calls(DeviceMethod::DrawPrimitive),
              1);
}

// Loading costs grow with the scene: each kind of scene is loaded at n and at
// 10 n items.
TEST_F(SceneLoadTest, LoadingTenTimesTheItemsTakesAboutTenTimesAsLong) {
    struct Kind {
        const char *what;
        int n;
        std::function<void(ScenePack::Scene &, int)> build;
    };
    const Kind kinds[] = {
        {"small objects", 10000,
         [](ScenePack::Scene &scene, int n) {
             for (int i = 0; i < n; ++i)
                 AddNode(scene, Numbered("Object", i));
         }},
        {"objects a light excludes", 5000,
         [](ScenePack::Scene &scene, int n) {
             ScenePack::Light *light = AddLight(scene, "Lamp", ScenePack::Light::POINT, Identity());
             for (int i = 0; i < n; ++i) {
                 AddNode(scene, Numbered("ObjectInTheDark", i));
                 // The names are excluded in the reverse of the order in which the objects are
                 // added. A search through either list from its start would take steps that grow
                 // with the square of n, and the ratio below would show it.
                 light->add_excludedobject(Numbered("ObjectInTheDark", n - 1 - i));
             }
         }},
        {"objects the environment leaves unlit", 5000,
         [](ScenePack::Scene &scene, int n) {
             ScenePack::Environment *environment = scene.mutable_environment();
             SetColor(environment->mutable_ambient(), 0.2f, 0.2f, 0.2f);
             for (int i = 0; i < n; ++i) {
                 AddNode(scene, Numbered("ObjectInTheDark", i));
                 environment->add_ambientexcludedobject(Numbered("ObjectInTheDark", n - 1 - i));
             }
         }},
        {"lights", 5000,
         [](ScenePack::Scene &scene, int n) {
             for (int i = 0; i < n; ++i)
                 AddLight(scene, Numbered("Lamp", i), ScenePack::Light::POINT, Identity());
         }},
    };
    for (const Kind &kind : kinds) {
        double seconds[2] = {0, 0};
        // Measured again while the larger set passes the bound: beside a
        // second suite the larger alone came out 36 times the smaller once.
        MeasureGrowth(seconds, [&] {
            for (int size = 0; size < 2; ++size) {
                ScenePack::Scene record;
                kind.build(record, size == 0 ? kind.n : 10 * kind.n);
                WriteScene("Large.scn", record);
                // The larger scene is run twice instead of three times. Clearing the previous
                // run's scenes is a step of its own, apart from the one that creates the scene and
                // loads it.
                seconds[size] = ShortestSeconds(
                    size == 0 ? 3 : 2, [&] { m_scenes.clear(); },
                    [&] {
                        Scene &scene = NewScene();
                        // The budget has to be set before Load. With parts left out for lack of
                        // room the larger load would do less work than its size suggests, and the
                        // comparison would mean nothing.
                        scene.SetLoadBudget(TIMING_LOAD_BUDGET);
                        scene.Load("Large.scn");
                    });
                // Checks that the measured load really built the items. It asks for at least that
                // many because the scene with excluded objects holds its lamp as well. The last
                // run's scene is still there; it is cleared just after.
                ASSERT_GE(m_scenes.back()->GetObjects().size(), size_t(size == 0 ? kind.n : 10 * kind.n))
                    << kind.what;
                m_scenes.clear();
            }
        });
        // A failed ASSERT inside the lambda leaves the lambda alone, not the test. Without this
        // check the times of a failed measurement would be compared, and the next kind would run.
        if (HasFatalFailure())
            return;
        EXPECT_LT(seconds[1], TEN_TIMES_THE_ITEMS_AT_MOST * seconds[0])
            << kind.what << ": " << seconds[0] * 1e3 << " ms for " << kind.n << ", " << seconds[1] * 1e3 << " ms for "
            << 10 * kind.n;
    }
}
