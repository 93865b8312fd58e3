// The object picker on Wine's device: the nearest object under a pixel, clicks
// stepping through what lies behind it, selection and its debug flags, the
// visibility toggle, objects and cameras that go away; and the information
// display's lines and its text drawn with "NewFont.fnt".

#include "Engine/ControlledCamera.h"
#include "Engine/DebugInfo.h"
#include "Engine/ObjectInformation.h"
#include "CameraTestSupport.h"
#include "MeshTestSupport.h"
#include "foundation/Log.h"

#include <algorithm>
#include <memory>

using namespace SceneFixtures;

namespace {

// A camera at (0, 0, 50) looking down -Z with a field of view of 90 degrees.
class Eye {
public:
    // Local and world matrices are both set by hand because no scene updates this camera. Apply
    // comes last, when every setting is in place. The tests that click never hand this camera to
    // the manager, so a pick works from what Apply put in force; constructing an Eye before the
    // first Click is required.
    Eye() : m_camera("Eye") {
        D3DXMATRIX world;
        D3DXMatrixTranslation(&world, 0, 0, 50);
        m_camera.SetLocalMatrix(world);
        m_camera.SetWorldMatrix(world);
        m_camera.SetAspectRatio(1);
        m_camera.SetNearPlane(0.5f);
        m_camera.SetFarPlane(500);
        m_camera.Apply();
    }
    Camera &Get() { return m_camera; }

private:
    Camera m_camera;
};

// A square quad facing the eye, `distance` in front of it.
void AddQuad(ScenePack::Scene &scene, const std::string &name, float distance, float size,
             const std::string &material = "Red", const std::string &parent = "") {
    // The offset is relative to the parent. Without a parent, distance 5 gives z = 50 - 5 = 45, in
    // front of the eye; with a parent the same sum is added to the parent's own place.
    AddShapeMesh(AddMeshFrame(AddNode(scene, name, parent, Translation(0, 0, 50 - distance)), 0), material,
                 QuadShape(size, size));
}

// Near (2), Middle (5) and Far (9) on the line of sight through the centre,
// registered Middle, Near, Far; only Far reaches the corners of the view.
ScenePack::Scene ThreeQuads() {
    // Near and Middle have the same ratio of size to distance, 1/2 and 2.5/5, so they cover the
    // same part of the screen around the centre. At distance 9 a field of view of 90 degrees is 18
    // wide, which Far's 30 exceeds, so it fills the view. The order of adding matters too: index 1
    // is Near, which a later test relies on.
    ScenePack::Scene scene;
    AddMaterial(scene, "Red", 1, 0, 0);
    AddQuad(scene, "Middle", 5, 2.5f);
    AddQuad(scene, "Near", 2, 1);
    AddQuad(scene, "Far", 9, 30);
    return scene;
}

// Runs each test against the one shared manager, with nothing picked at the start or the end, so a
// selection cannot leak from one test into the next.
class PickerTest : public MeshDeviceTest {
protected:
    void SetUp() override {
        MeshDeviceTest::SetUp();
        m_manager = CObjectInformationManager::GetInstance();
        m_manager->SetPickedObject(nullptr);
    }
    void TearDown() override {
        // The selection is dropped before the base class tears down, while the picked object can
        // still take the change to its debug flags.
        m_manager->SetPickedObject(nullptr);
        MeshDeviceTest::TearDown();
    }
    // Gives a name even when nothing is picked, so a failed comparison prints something readable
    // and no null object is dereferenced.
    std::string PickedName() const {
        GeomObject *picked = m_manager->GetPickedObject();
        return picked ? picked->GetName() : "nothing";
    }
    // Action 0 is the selecting click; action 1 toggles visibility and is called directly where it
    // is needed.
    void Click(int x, int y) { m_manager->PickObjects(0, x, y); }

    CObjectInformationManager *m_manager = nullptr;
};

} // namespace

TEST_F(PickerTest, ClicksStepFromNearToFarAndRound) {
    MeshScene &scene = Load(ThreeQuads());
    Eye eye;
    const char *expected[] = {"Near", "Middle", "Far", "Near", "Middle"};
    // Five clicks go once through all three hits and two steps into the next round, which covers
    // the wrap from Far back to Near.
    for (const char *name : expected) {
        Click(32, 32);
        EXPECT_EQ(name, PickedName());
        // All three objects are checked after every click, so flags left behind on the previously
        // picked object would show up. The mask keeps unrelated debug bits out of the comparison.
        for (const char *other : {"Near", "Middle", "Far"})
            EXPECT_EQ(std::string(other) == name ? GeomObject::DEBUG_ALL : 0u,
                      scene.Find(other)->GetDebugFlags() & GeomObject::DEBUG_ALL)
                << other << " after picking " << name;
    }
}

TEST_F(PickerTest, AClickAtANewPointPicksTheNearestThere) {
    Load(ThreeQuads());
    Eye eye;
    Click(32, 32);
    Click(32, 32);
    ASSERT_EQ("Middle", PickedName());
    // One pixel away still lies on all three quads, yet it counts as a new point. Had the old
    // cycle gone on, this third click would have given Far.
    Click(33, 31);
    EXPECT_EQ("Near", PickedName());
    // A corner only Far reaches.
    Click(2, 2);
    EXPECT_EQ("Far", PickedName());
}

TEST_F(PickerTest, ASingleHitSelectsAndLetsGoInTurn) {
    MeshScene &scene = Load(ThreeQuads());
    Eye eye;
    GeomObject *farQuad = scene.Find("Far");
    // With one hit the step after Far is Far again, and a click that lands on the object already
    // picked lets it go. The second round shows that the release leaves the cycle usable.
    for (int round = 0; round < 2; ++round) {
        Click(3, 60);
        EXPECT_EQ("Far", PickedName());
        EXPECT_EQ(GeomObject::DEBUG_ALL, farQuad->GetDebugFlags() & GeomObject::DEBUG_ALL);
        Click(3, 60);
        EXPECT_EQ("nothing", PickedName());
        EXPECT_EQ(0u, farQuad->GetDebugFlags() & GeomObject::DEBUG_ALL);
    }
}

TEST_F(PickerTest, NothingUnderThePointChangesNothing) {
    Load(ThreeQuads());
    Eye eye;
    Click(32, 32);
    ASSERT_EQ("Near", PickedName());
    // Past the view: no object there.
    Click(5000, 5000);
    EXPECT_EQ("Near", PickedName());
    // The miss started the cycle again: the nearest is the picked one, which
    // the click lets go.
    Click(32, 32);
    EXPECT_EQ("nothing", PickedName());
    // The release counted as a step of the cycle, so this click moves on to Middle instead of
    // taking Near again.
    Click(32, 32);
    EXPECT_EQ("Middle", PickedName());
}

TEST_F(PickerTest, DisabledObjectsAreNeverHit) {
    MeshScene &scene = Load(ThreeQuads());
    Eye eye;
    // Disabled after loading, so the object is still registered and must be skipped at the time of
    // the click. The cycle shrinks to two: Middle, Far, Middle.
    scene.Find("Near")->enabled = false;
    Click(32, 32);
    EXPECT_EQ("Middle", PickedName());
    Click(32, 32);
    EXPECT_EQ("Far", PickedName());
    Click(32, 32);
    EXPECT_EQ("Middle", PickedName());
}

TEST_F(PickerTest, EqualDistancesGoInRegistrationOrder) {
    ScenePack::Scene record;
    AddMaterial(record, "Red", 1, 0, 0);
    // Both quads stand at z = 46 with the same size, so distance cannot order them and the order
    // of adding decides.
    AddQuad(record, "Second", 4, 3);
    AddQuad(record, "Twin", 4, 3);
    Load(record);
    Eye eye;
    const char *expected[] = {"Second", "Twin", "Second"};
    for (const char *name : expected) {
        Click(30, 30);
        EXPECT_EQ(name, PickedName());
    }
}

TEST_F(PickerTest, ToggleSwitchesTheSubtree) {
    ScenePack::Scene record = ThreeQuads();
    // Distance 0 under a parent adds 50 to the parent's z: Far is at 41, so Child is at 91 and
    // Grandchild at 141. Both are behind the eye at 50, which leaves Far as the single hit at (3,
    // 60).
    AddQuad(record, "Child", 0, 1, "Red", "Far");
    AddQuad(record, "Grandchild", 0, 1, "Red", "Child");
    MeshScene &scene = Load(record);
    Eye eye;
    GeomObject *farQuad = scene.Find("Far"), *child = scene.Find("Child"), *grandchild = scene.Find("Grandchild");
    ASSERT_EQ(farQuad, child->GetParent());
    // Nothing picked: nothing changes.
    m_manager->PickObjects(1, 0, 0);
    EXPECT_TRUE(farQuad->IsVisible());
    // Grandchild starts out different from the rest. The toggle gives the whole subtree the new
    // state of the picked object: Grandchild stays hidden on the first toggle and appears on the
    // second. Flipping each object separately would show it on the first.
    grandchild->SetVisible(false, false);
    Click(3, 60);
    ASSERT_EQ("Far", PickedName());
    m_manager->PickObjects(1, 3, 60);
    EXPECT_FALSE(farQuad->IsVisible());
    EXPECT_FALSE(child->IsVisible());
    EXPECT_FALSE(grandchild->IsVisible());
    // A hidden object stays picked, so the second toggle needs no new click to bring it back.
    m_manager->PickObjects(1, 3, 60);
    EXPECT_TRUE(farQuad->IsVisible());
    EXPECT_TRUE(child->IsVisible());
    EXPECT_TRUE(grandchild->IsVisible());
    // Other actions do nothing.
    m_manager->PickObjects(2, 32, 32);
    m_manager->PickObjects(-1, 32, 32);
    // Near lies under (32, 32), so if either unknown action had been taken as a click, the name
    // would have changed.
    EXPECT_EQ("Far", PickedName());
    EXPECT_TRUE(farQuad->IsVisible());
}

TEST_F(PickerTest, APickedObjectThatGoesIsForgotten) {
    ScenePack::Scene record = ThreeQuads();
    MeshScene &scene = Load(record);
    Eye eye;
    // Near as an object of its own, outside the scene that owns the others.
    std::unique_ptr<GeomObject> nearQuad(new GeomObject(record.geomobject(1), &scene.Get()));
    // This object is not one of the scene's own, so its world transform is worked out here, with
    // identity standing for the parent. That puts it at z = 48, exactly where the scene's own Near
    // is.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    nearQuad->UpdateWorldTransform(identity);
    // The scene's Near is at the same distance and was registered earlier, so it would win the
    // tie. Disabling it leaves the separate object as the nearest hit.
    scene.Find("Near")->enabled = false;
    Click(32, 32);
    // Compared by pointer, because both objects are called Near and the name would not tell them
    // apart.
    ASSERT_EQ(nearQuad.get(), m_manager->GetPickedObject()) << PickedName();
    // Destroying the object is the whole test: nobody tells the manager, and the pick, its
    // position and its information lines must all be gone afterwards.
    nearQuad.reset();
    EXPECT_EQ(nullptr, m_manager->GetPickedObject());
    D3DXVECTOR3 position;
    EXPECT_FALSE(m_manager->GetPickedPosition(&position));
    CDebugInfo::Instance()->Clear();
    m_manager->DrawInformation();
    EXPECT_FALSE(CDebugInfo::Instance()->HasPrintfLines());
    // Picking goes on with what is left, from the nearest.
    Click(32, 32);
    EXPECT_EQ("Middle", PickedName());
}

TEST_F(PickerTest, ACameraThatGoesIsForgotten) {
    std::unique_ptr<Camera> camera(new Camera("Watcher"));
    m_manager->SetCamera(camera.get());
    ASSERT_EQ(camera.get(), m_manager->GetCamera());
    Camera other("Other");
    camera.reset();
    EXPECT_EQ(nullptr, m_manager->GetCamera());
    m_manager->SetCamera(&other);
    // Null is ignored and the current camera stays. Here the manager loses a camera through that
    // camera's destruction, which also happens to Other when the test ends.
    m_manager->SetCamera(nullptr);
    EXPECT_EQ(&other, m_manager->GetCamera());
}

TEST_F(PickerTest, TheMiddleButtonOrbitsThePickedObject) {
    ScenePack::Scene record;
    AddMaterial(record, "Red", 1, 0, 0);
    AddShapeMesh(AddMeshFrame(AddNode(record, "Pivot", "", Translation(10, 20, 30)), 0), "Red", QuadShape(1, 1));
    MeshScene &scene = Load(record);
    m_manager->SetPickedObject(scene.Find("Pivot"));
    ScriptedInput input;
    CControlledCamera::SetInputSource(&input);
    {
        // The inner block destroys the camera before the input source it reads from is taken away.
        CControlledCamera camera;
        camera.SetPersistStates(false);
        // Navigation frame: the pivot is at (10, 30, 20); the camera 100 behind it.
        camera.SetPosition(D3DXVECTOR3(10, 30, 20 - 100));
        input.Press(VK_MBUTTON);
        input.MoveMouse(100, 0);
        camera.UpdateInput();
        // The navigation frame swaps y and z, so the pivot (10, 20, 30) becomes (10, 30, 20). A
        // move of 100 at 0.002 radian per count turns by 0.2, which takes the camera from (10, 30,
        // -80) to about (-9.87, 30, -78.01), still 100 from the pivot.
        const D3DXVECTOR3 expected(10 - 100 * std::sin(0.2f), 30, 20 - 100 * std::cos(0.2f));
        EXPECT_TRUE(VectorsNear(expected, camera.GetNavigationPosition(), 1e-3f));
    }
    CControlledCamera::SetInputSource(nullptr);
}

// ---------------------------------------------------------------------------
// Information display

TEST(VertexFormatText, PartsOfTheCode) {
    // The codes are Direct3D FVF values. Bits 8 to 11 count the texture coordinate sets, and from
    // bit 16 on each set has two bits for its size, where 0, 1, 2 and 3 mean 2, 3, 4 and 1 floats.
    // So 0x40202 has two sets, the second with size code 1: TEXCOORD0(2) TEXCOORD1(3). Bit 0x1000
    // in 0x111C adds no word of its own.
    struct Case {
        uint32_t fvf;
        bool tangents, skinning;
        const char *text;
    } cases[] = {
        {0x142, false, false, "S: POSITION COLOR0 TEXCOORD0(2) "},
        {0x112, false, false, "S: POSITION NORMAL TEXCOORD0(2) "},
        {0x1C2, false, false, "S: POSITION COLOR0 COLOR1 TEXCOORD0(2) "},
        {0x004, false, false, "S: POSITION_RHW "},
        {0x4002, false, false, "S: POSITION_W "},
        {0x006, false, false, "S: POSITION_B1 "},
        {0x008, false, false, "S: POSITION_B2 "},
        {0x00A, false, false, "S: POSITION_B3 "},
        {0x111C, false, true, "S: POSITION_B4 NORMAL TEXCOORD0(2)  S: TEXCOORD0(3) BLENDINDICES "},
        {0x00E, false, false, "S: POSITION_B5 "},
        {0x000, false, false, "S: "},
        {0x40202, false, false, "S: POSITION TEXCOORD0(2) TEXCOORD1(3) "},
        {0x30102, false, false, "S: POSITION TEXCOORD0(1) "},
        {0x20102, false, false, "S: POSITION TEXCOORD0(4) "},
        {0x112, true, false, "S: POSITION NORMAL TEXCOORD0(2)  S: TANGENT BINORMAL "},
        {0x112, true, true, "S: POSITION NORMAL TEXCOORD0(2)  S: TANGENT BINORMAL  S: TEXCOORD0(3) BLENDINDICES "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, DescribeVertexFormat(c.fvf, c.tangents, c.skinning)) << std::hex << c.fvf;
}

class InformationTest : public PickerTest {
protected:
    // Clearing first makes the result the lines of exactly one draw; otherwise lines printed
    // earlier would be counted too.
    std::vector<std::string> Lines() {
        CDebugInfo::Instance()->Clear();
        m_manager->DrawInformation();
        return CDebugInfo::Instance()->GetPrintfLines();
    }
};

// The display is drawn anew each frame: an object of many meshes whose
// material holds metadata of 200 KB costs the lines of 16 meshes and 256
// bytes of the metadata each, not 40 dumps of it.
TEST_F(InformationTest, ThePickedObjectsLinesStayFewAndShortWhateverItsMeshesAndMetadata) {
    ScenePack::Scene record;
    const std::string note(200 * 1024, 'x');
    AddMaterial(record, "Green", 0, 1, 0)->set_metadata("{\"n\": [1, 2], \"note\": \"" + note + "\"}");
    ScenePack::MeshFrame *heap = AddMeshFrame(AddNode(record, "Heap", "", Translation(3, 4, 0)), 0);
    for (int i = 0; i < 40; ++i)
        AddShapeMesh(heap, "Green", QuadShape(1, 1));
    MeshScene &scene = Load(record);
    m_manager->SetPickedObject(scene.Find("Heap"));
    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    // 40 meshes less the 16 described leave 24, summed up in a single closing line.
    EXPECT_EQ("(24 more meshes)", lines.back());
    // The metadata is printed compactly, without the spaces of the source text, and cut after 256
    // bytes. The opening up to the note's first letter takes 19 bytes, so 237 letters follow, then
    // the dots and the bracket that closes the mesh. With its label the line is 273 long, within
    // the limit of 300 below.
    const std::string metadata = "   metadata: {\"n\":[1,2],\"note\":\"" +
                                 std::string(256 - std::string("{\"n\":[1,2],\"note\":\"").size(), 'x') + "...]";
    int described = 0;
    int metadataLines = 0;
    for (const std::string &line : lines) {
        described += line.compare(0, 5, "Mesh ") == 0;
        metadataLines += line == metadata;
        EXPECT_LE(line.size(), 300u) << line.substr(0, 80);
    }
    EXPECT_EQ(16, described);
    EXPECT_EQ(16, metadataLines);
}

TEST_F(InformationTest, LinesDescribeThePickedObject) {
    ScenePack::Scene record;
    ScenePack::Material *green = AddMaterial(record, "Green", 0, 1, 0);
    green->set_metadata("{\"kind\": \"leaf\", \"n\": 2}");
    // The percent sign checks that a material name reaches the display as text and is not read as
    // part of a printf format.
    AddMaterial(record, "100%Blue", 0, 0, 1);
    ScenePack::MeshFrame *pair = AddMeshFrame(AddNode(record, "Pair", "", Translation(3, 4, 0)), 0);
    AddShapeMesh(pair, "Green", Moved(QuadShape(2, 2), -1.5f, 0, 0));
    // A grid of 2 by 1 cells has 2 * 2 = 4 triangles and 3 * 2 = 6 vertices, so the two meshes
    // differ in their counts.
    AddShapeMesh(pair, "100%Blue", GridShape(2, 1, 2, 1));
    AddShapeMesh(AddMeshFrame(AddNode(record, "Leaf", "Pair", Translation(0, 0, 1)), 0), "Green",
                 QuadShape(1, 1));
    MeshScene &scene = Load(record);
    Eye eye;
    // The distance line needs a camera in the manager. From (0, 0, 50) to (3, 4, 0) it is sqrt(9 +
    // 16 + 2500), about 50.25.
    m_manager->SetCamera(&eye.Get());
    GeomObject *object = scene.Find("Pair");
    Material *greenMaterial = object->GetMesh(0)->GetMaterial();
    Material *blueMaterial = object->GetMesh(1)->GetMaterial();
    greenMaterial->Update();
    blueMaterial->Update();
    // These four flags give the letters D, B, Da and S, in that order. The blue material gets
    // none, so its list of maps is empty.
    greenMaterial->SetMapPresent(MAP_SLOT_DIFFUSE, true);
    greenMaterial->SetMapPresent(MAP_SLOT_BUMP, true);
    greenMaterial->SetMapPresent(MAP_SLOT_DIFFUSE_ALPHA, true);
    greenMaterial->SetMapPresent(MAP_SLOT_SPECULAR, true);

    EXPECT_TRUE(Lines().empty());   // nothing picked
    m_manager->SetPickedObject(object);
    const std::vector<std::string> lines = Lines();
    // Effect names are read from the materials rather than written out, so the expected lines do
    // not depend on which effect was chosen.
    const std::string greenEffect = greenMaterial->GetBinding().GetEffect().GetName();
    const std::string blueEffect = blueMaterial->GetBinding().GetEffect().GetName();
    const std::vector<std::string> expected = {
        "Object: Pair",
        "Position: 3.000000, 4.000000, 0.000000",
        "Animation time: 0.000000",
        FormatString("Distance from camera: %f", std::sqrt(9.0f + 16.0f + 2500.0f)),
        // Every object of a scene hangs below the scene's root.
        "Parent: SceneRoot",
        "Visible: true",
        "Mesh 0: [faces: 2   vertices: 4   material: Green   maps: DBDaS",
        "   effect: " + greenEffect,
        "   format: S: POSITION NORMAL TEXCOORD0(2) \n",
        "   material props: (D 0.00 1.00 0.00 1.00, A 0.00 1.00 0.00 1.00, S 0.00 0.00 0.00 1.00)",
        "   metadata: {\"kind\":\"leaf\",\"n\":2}]",
        "Mesh 1: [faces: 4   vertices: 6   material: 100%Blue   maps: ",
        "   effect: " + blueEffect,
        "   format: S: POSITION NORMAL TEXCOORD0(2) \n",
        "   material props: (D 0.00 0.00 1.00 1.00, A 0.00 0.00 1.00 1.00, S 0.00 0.00 0.00 1.00)",
        "]",
    };
    // The two endings differ: metadata closes the bracket on its own line, while a material
    // without any leaves a lone bracket.
    EXPECT_EQ(expected, lines);
    // The expected text took the name from the same binding as the display, so an empty name would
    // have matched above unnoticed.
    EXPECT_FALSE(greenEffect.empty());

    // A child names its parent; an object drawn no more says so.
    GeomObject *leaf = scene.Find("Leaf");
    leaf->SetVisible(false, false);
    m_manager->SetPickedObject(leaf);
    const std::vector<std::string> leafLines = Lines();
    ASSERT_GE(leafLines.size(), 6u);
    EXPECT_EQ("Parent: Pair", leafLines[4]);
    EXPECT_EQ("Visible: false", leafLines[5]);
    // Leaf sits 1 along z from its parent at (3, 4, 0), so the position shown is the one in the
    // world, not the local offset.
    EXPECT_EQ("Position: 3.000000, 4.000000, 1.000000", leafLines[1]);
}

TEST_F(InformationTest, MetadataNestedPastItsBoundIsNeitherKeptNorDescribed) {
    // 100,000 arrays inside one another: a dump of it recursed once per level.
    ScenePack::Scene record;
    // The brackets balance, so the depth is what gets this text refused.
    AddMaterial(record, "Deep", 1, 0, 0)->set_metadata(std::string(100000, '[') + std::string(100000, ']'));
    AddQuad(record, "Nest", 5, 2, "Deep");
    // Set before loading, so that the count covers the messages of this load.
    LogMark log;
    MeshScene &scene = Load(record);
    EXPECT_EQ(1, log.Count("Error: material Deep: metadata is not valid JSON: it is nested deeper than 64 levels\n"))
        << log.Text();
    GeomObject *object = scene.Find("Nest");
    // The refused metadata is left null and the material itself still loads, so the mesh is
    // described like one that never had any.
    EXPECT_TRUE(object->GetMesh(0)->GetMaterial()->GetMetadata().is_null());
    m_manager->SetPickedObject(object);
    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("Object: Nest", lines.front());
    EXPECT_EQ("]", lines.back()) << "the mesh's description closes without metadata";
}

TEST_F(InformationTest, AMeshWithoutAMaterialEndsWithItsOwnLineClosed) {
    ScenePack::Scene record;
    AddMaterial(record, "Red", 1, 0, 0);
    AddQuad(record, "Bare", 5, 2);
    MeshScene &scene = Load(record);
    GeomObject *object = scene.Find("Bare");
    // Without a material the name, maps, effect, properties and metadata all drop out, while the
    // counts and the vertex format remain.
    object->GetMesh(0)->SetMaterial(nullptr);
    m_manager->SetPickedObject(object);
    const std::vector<std::string> expected = {
        "Object: Bare",
        "Position: 0.000000, 0.000000, 45.000000",
        "Animation time: 0.000000",
        "Parent: SceneRoot",
        "Visible: true",
        "Mesh 0: [faces: 2   vertices: 4",
        "   format: S: POSITION NORMAL TEXCOORD0(2) \n",
        "Mesh 0: [faces: 2   vertices: 4]",
    };
    EXPECT_EQ(expected, Lines());
}

TEST_F(InformationTest, NoCameraNoDistance) {
    MeshScene &scene = Load(ThreeQuads());
    // No camera is set here. Cameras of earlier tests were forgotten when they were destroyed, so
    // the shared manager has none, and the lines after the animation time move up by one.
    m_manager->SetPickedObject(scene.Find("Middle"));
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ("Animation time: 0.000000", lines[2]);
    EXPECT_EQ("Parent: SceneRoot", lines[3]);
    EXPECT_EQ("Visible: true", lines[4]);
    for (const std::string &line : lines)
        EXPECT_EQ(std::string::npos, line.find("Distance")) << line;
}

// The information text drawn with the manager's font on a larger back buffer.
class InformationTextTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the scratch folder exists
    // before the host and outlasts it.
    ScratchFolder m_folder;
    // The pixel loops below use 256 as the row length and 128 as the height; they must change
    // together with this size.
    EngineTestHost m_host{256, 128};
    MountedFolder m_effects{SourcePath("engine/data/Effects")};
};

TEST_F(InformationTextTest, TheTextIsDrawnWithNewFont) {
    ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
    // The font is copied before ReloadFont, because the shared manager may have been created when
    // no such file was there.
    ASSERT_TRUE(CopyFileA(SourcePath("engine/data/Fonts/NewFont.fnt").c_str(), "NewFont.fnt", FALSE));
    CObjectInformationManager *manager = CObjectInformationManager::GetInstance();
    manager->ReloadFont();
    const int lineHeight = manager->GetFont().GetLineHeight();
    ASSERT_GT(lineHeight, 4);
    ASSERT_NE(nullptr, manager->GetFont().GetTexture());

    ScenePack::Scene record;
    AddMaterial(record, "Red", 1, 0, 0);
    AddQuad(record, "W", 5, 1);
    {
        MeshScene scene(record);
        manager->SetPickedObject(scene.Find("W"));
        manager->DrawInformation();
        std::vector<D3DCOLOR> pixels;
        // The clear colour has no red or green, so the brightness test below cannot take
        // background for text.
        ASSERT_TRUE(m_host.RunFrames(1, [&](int) { manager->RenderText(); }, D3DCOLOR_XRGB(0, 0, 64)));
        ASSERT_TRUE(m_host.ReadBackBuffer(pixels));
        // Let go inside the block, while the scene that owns the object still exists.
        manager->SetPickedObject(nullptr);

        // Light pixels on the first line, within the width of "Object: W".
        const int width = int(manager->GetText().MeasureText("Object: W", 1.0f));
        // Guards the checks below: with a width near zero there would be hardly any room to look
        // for letters.
        ASSERT_GT(width, 10);
        int lit = 0, litBeyond = 0;
        for (int y = 4; y < 4 + lineHeight; ++y)
            for (int x = 0; x < 256; ++x) {
                // The back buffer is read as rows of 256 pixels, top row first.
                const D3DCOLOR pixel = pixels[size_t(y) * 256 + x];
                if (PixelRed(pixel) > 128 && PixelGreen(pixel) > 128) {
                    // Text starts at (4, 4). One pixel beyond the measured width is allowed for; a
                    // light pixel farther out means that the measured and the drawn width
                    // disagree.
                    if (x >= 4 && x <= 4 + width + 1)
                        ++lit;
                    else
                        ++litBeyond;
                }
            }
        EXPECT_GT(lit, 20);
        EXPECT_EQ(0, litBeyond);
        // Below the last line the back buffer is as cleared.
        const int lines = int(CDebugInfo::Instance()->GetPrintfLines().size());
        // Line n starts at row 4 + n * lineHeight, so this is the first row after the last line,
        // with two rows to spare.
        for (int y = 4 + lines * lineHeight + 2; y < 128; ++y)
            for (int x = 0; x < 256; ++x)
                ASSERT_TRUE(PixelNear(pixels[size_t(y) * 256 + x], D3DCOLOR_XRGB(0, 0, 64))) << x << ", " << y;
    }
}
