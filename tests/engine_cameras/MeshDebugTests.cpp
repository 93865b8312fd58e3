// Mesh debug views and dumps on Wine's device: the per-pass dump folders and
// their MeshInfo.txt, written once per request and kept inside the current
// folder whatever the object's name; the wireframe with normal, tangent and
// binormal lines; and the boxes around a skinned mesh's bones.

#include "Engine/DebugInfo.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/ObjectInformation.h"
#include "Engine/RenderStateManager.h"
#include "CameraTestSupport.h"
#include "EngineTestHost.h"
#include "MeshTestSupport.h"
#include "TestEffects.h"

#include <cfloat>
#include <memory>

using namespace SceneFixtures;

namespace {

// One overlay line as drawn. Only the colour of its first vertex is kept, so a line with two
// different end colours would be seen here by its start.
struct Line {
    D3DXVECTOR3 from, to;
    D3DCOLOR color;
};

// Turns the shared overlay's index list into lines, two indices to a line and in drawing order,
// which the tests use to match lines to vertices and bones. An odd last index is dropped by the i
// + 1 test, and an empty overlay gives an empty list. The result is a copy, so it survives a later
// Clear().
std::vector<Line> OverlayLines() {
    const LineMesh &lines = CDebugInfo::Instance()->GetLines();
    std::vector<Line> result;
    const std::vector<ColorVertex> &vertices = lines.GetVertices();
    const std::vector<uint32_t> &indices = lines.GetIndices();
    for (size_t i = 0; i + 1 < indices.size(); i += 2) {
        const ColorVertex &a = vertices[indices[i]], &b = vertices[indices[i + 1]];
        result.push_back(Line{D3DXVECTOR3(a.x, a.y, a.z), D3DXVECTOR3(b.x, b.y, b.z), a.color});
    }
    return result;
}

// The bytes become a string without any conversion here, so a comparison with the result covers
// the line ends as well as the words.
std::string FileText(const std::string &path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

class MeshDebugTest : public ::testing::Test {
protected:
    // A failed host check ends the set-up here, and the test body is then not run. The Mesh
    // settings are static and outlive a test, so they are set again each time; some tests below
    // change the normal length.
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        Mesh::SetOptimizeOnLoad(false);
        Mesh::SetTangentCacheEnabled(false);
        Mesh::SetDebugNormalLength(0.01f);
        // Three effects with different map lists, so the maps set on a material in Rock() decide
        // which one it gets. The pass counts, 1 for the ambient technique and 2 for each of the
        // others, are the numbers in brackets expected in MeshInfo.txt. Two technique names differ
        // only in letter case, so the texts also show that the name is written as the effect
        // spells it.
        m_effects.Add("ambient.xml", EffectFile("Basic.Ambient", {"Diffuse"},
                                                TechniqueXml("Main", PassXml("   <RenderState State=\"FOGCOLOR\" "
                                                                             "Value=\"100\"/>\n"))));
        m_effects.Add("omni.xml", EffectFile("Basic.Omni", {"Diffuse", "Bump"},
                                             TechniqueXml("OmniPass", PassXml("") + PassXml(""))));
        m_effects.Add("lower.xml",
                      EffectFile("Basic.Lower", {"Diffuse", "Light"}, TechniqueXml("omnipass", PassXml("") + PassXml(""))));
        m_effects.Mount();
        // One enabled light gives the per-light material one round of its two Omni passes. With
        // the ambient pass before it that makes 3 passes, numbered 00 to 02.
        D3DLIGHT9 light = {};
        light.Type = D3DLIGHT_POINT;
        light.Diffuse = {1, 1, 1, 1};
        light.Range = 1000;
        light.Attenuation0 = 1;
        RenderStateManager::Instance()->SetLight(0, &light);
        RenderStateManager::Instance()->LightEnable(0, TRUE);
        // The overlay belongs to a single shared instance. Lines left by an earlier test would be
        // counted in this one.
        CDebugInfo::Instance()->Clear();
    }
    // Scenes go while the host member is still alive, since members are destroyed only after
    // TearDown. The light is switched off because the state manager is shared by the tests.
    void TearDown() override {
        m_scenes.clear();
        RenderStateManager::Instance()->LightEnable(0, FALSE);
    }

    // An object of three quads facing +z at `z`: mesh 0 "Plain", mesh 1 "Lit"
    // (a light map: a technique of two passes), mesh 2 "Shiny" (a bump map:
    // drawn per light after an ambient pass).
    GeomObject &Rock(const std::string &name, float z = 0) {
        ScenePack::Scene record;
        for (const char *material : {"Plain", "Lit", "Shiny"})
            AddMaterial(record, material, 1, 1, 1);
        // The node carries only the z translation. The quads stand at x -2, 0 and 2 through their
        // own vertices, so the three meshes share one world matrix.
        ScenePack::MeshFrame *frame = AddMeshFrame(AddNode(record, name, "", Translation(0, 0, z)), 0);
        AddShapeMesh(frame, "Plain", Moved(QuadShape(1, 1), -2, 0, 0));
        AddShapeMesh(frame, "Lit", QuadShape(1, 1));
        AddShapeMesh(frame, "Shiny", Moved(QuadShape(1, 1), 2, 0, 0));
        // The fixture owns the scene through a pointer, so the returned reference stays good when
        // further calls make the vector grow.
        m_scenes.emplace_back(new MeshScene(record));
        GeomObject &object = *m_scenes.back()->Find(name);
        // The maps are set before Update(), because the effect is chosen from them. Light and bump
        // go to one mesh each, then the loop adds the diffuse map that all three effects list.
        object.GetMesh(1)->GetMaterial()->SetMapPresent(MAP_SLOT_LIGHT, true);
        object.GetMesh(2)->GetMaterial()->SetMapPresent(MAP_SLOT_BUMP, true);
        for (unsigned i = 0; i < 3; ++i) {
            object.GetMesh(i)->GetMaterial()->SetMapPresent(MAP_SLOT_DIFFUSE, true);
            object.GetMesh(i)->GetMaterial()->Update();
        }
        return object;
    }
    // A failed assertion in here leaves only this helper, and the calling test goes on to its own
    // checks.
    void Draw(GeomObject &object, unsigned part) {
        ASSERT_TRUE(m_host.RunFrames(1, [&](int) { object.RenderPart(m_host.Device(), part); }));
    }

    // Members are built in this order and destroyed in reverse: the folder is there before the
    // device and the effects, and the scenes are gone before either of those.
    ScratchFolder m_folder;
    EngineTestHost m_host{64, 64};
    EffectFolder m_effects{"cameras-dumps"};
    std::vector<std::unique_ptr<MeshScene>> m_scenes;
};

} // namespace

TEST_F(MeshDebugTest, ADumpWritesEachPassOnce) {
    GeomObject &rock = Rock("Rock");
    Material &shiny = *rock.GetMesh(2)->GetMaterial();
    ASSERT_TRUE(shiny.IsPerLight());
    ASSERT_EQ(3, shiny.GetPassCount());
    // Mesh and pass numbers in a folder name are padded to two digits, and the pass counts from 0.
    EXPECT_EQ("Rock_Mesh02_Pass01", rock.GetMesh(2)->GetDumpFolder(1));

    const LogSince log;
    // The request is made on mesh 2 alone, so drawing part 0 afterwards must leave no folder of
    // its own. The three log lines are one for each pass of part 2.
    rock.GetMesh(2)->SetDumpRenderInfo(true);
    Draw(rock, 2);
    Draw(rock, 0);
    EXPECT_EQ(3, log.CountLines("Out render information 2 mesh of Rock object"));
    EXPECT_FALSE(rock.GetMesh(2)->GetDumpRenderInfo());
    for (const char *folder : {"Rock_Mesh02_Pass00", "Rock_Mesh02_Pass01", "Rock_Mesh02_Pass02"}) {
        SCOPED_TRACE(folder);
        // The text is the same in each folder because it describes the whole mesh, ambient
        // technique first, and not the pass the folder is for.
        EXPECT_EQ("Ambient effect: Main [1]\nEffect: Basic.Omni; Technique: OmniPass [2]\n",
                  FileText(std::string(folder) + "\\MeshInfo.txt"));
        EXPECT_TRUE(FileExists(std::string(folder) + "\\RenderStates.txt"));
        EXPECT_TRUE(FileExists(std::string(folder) + "\\Matrices.txt"));
    }
    EXPECT_FALSE(FileExists("Rock_Mesh02_Pass03"));
    EXPECT_FALSE(FileExists("Rock_Mesh00_Pass00"));

    // The next frames do not dump again.
    ASSERT_TRUE(DeleteFileA("Rock_Mesh02_Pass00\\MeshInfo.txt"));
    Draw(rock, 2);
    Draw(rock, 2);
    EXPECT_FALSE(FileExists("Rock_Mesh02_Pass00\\MeshInfo.txt"));
    EXPECT_EQ(3, log.CountLines("Out render information"));

    // A new request dumps again.
    rock.RequestMeshInfoDump(true);
    // The request made on the object reaches its mesh. Another three passes bring the count from 3
    // to 6.
    Draw(rock, 2);
    EXPECT_TRUE(FileExists("Rock_Mesh02_Pass00\\MeshInfo.txt"));
    EXPECT_EQ(6, log.CountLines("Out render information"));
}

// A material that is not per light has no ambient line, and its passes are just those of the
// technique: two folders, 00 and 01.
TEST_F(MeshDebugTest, APlainTechniqueWritesOneLine) {
    GeomObject &rock = Rock("Rock");
    ASSERT_FALSE(rock.GetMesh(1)->GetMaterial()->IsPerLight());
    rock.GetMesh(1)->SetDumpRenderInfo(true);
    Draw(rock, 1);
    for (const char *folder : {"Rock_Mesh01_Pass00", "Rock_Mesh01_Pass01"})
        EXPECT_EQ("Effect: Basic.Lower; Technique: omnipass [2]\n", FileText(std::string(folder) + "\\MeshInfo.txt"))
            << folder;
    EXPECT_FALSE(FileExists("Rock_Mesh01_Pass02"));
}

TEST_F(MeshDebugTest, MeshInfoWithoutMaterialOrFolder) {
    GeomObject &rock = Rock("Rock");
    Mesh &mesh = *rock.GetMesh(0);
    // Without a material the names are written as "none" and the pass count as 0, and the folder
    // is still made.
    mesh.SetMaterial(nullptr);
    mesh.WriteMeshInfo("Bare");
    EXPECT_EQ("Effect: none; Technique: none [0]\n", FileText("Bare\\MeshInfo.txt"));
    // A folder that cannot be made: nothing is written, nothing breaks.
    mesh.WriteMeshInfo("No\\Such\\Folder");
    EXPECT_FALSE(FileExists("No"));
    // A material whose effect has no technique yet is brought up to date first.
    Material fresh("Fresh");
    // Update() is not called on this material, so writing the info has to choose the effect
    // itself. Diffuse and light maps lead to Basic.Lower.
    fresh.SetMapPresent(MAP_SLOT_DIFFUSE, true);
    fresh.SetMapPresent(MAP_SLOT_LIGHT, true);
    mesh.SetMaterial(&fresh);
    mesh.WriteMeshInfo("Fresh");
    EXPECT_EQ("Effect: Basic.Lower; Technique: omnipass [2]\n", FileText("Fresh\\MeshInfo.txt"));
    // The local material dies at the end of the test while the mesh lives on until TearDown, so it
    // is detached first.
    mesh.SetMaterial(nullptr);
}

// Separators, colons and the other characters Windows refuses in a name each become one
// underscore: "C:\" turns into "C__". Dots stay, as they cannot climb to a parent folder without a
// separator. A device name gets an underscore in front, and an empty name becomes a single one,
// hence the two before "Mesh01".
TEST_F(MeshDebugTest, DumpFoldersStayInTheCurrentFolder) {
    struct Case {
        const char *name;
        const char *folder;
    } cases[] = {
        {"..\\..\\Escape", ".._.._Escape_Mesh01_Pass00"},
        {"C:\\Windows\\Temp\\x", "C__Windows_Temp_x_Mesh01_Pass00"},
        {"/tmp/up", "_tmp_up_Mesh01_Pass00"},
        {"CON", "_CON_Mesh01_Pass00"},
        {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h_Mesh01_Pass00"},
        {"", "__Mesh01_Pass00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GeomObject &rock = Rock(c.name);
        // The name is checked before the dump, then the dump has to land under that same name.
        EXPECT_EQ(c.folder, rock.GetMesh(1)->GetDumpFolder(0));
        rock.GetMesh(1)->SetDumpRenderInfo(true);
        Draw(rock, 1);
        EXPECT_TRUE(FileExists(std::string(c.folder) + "\\MeshInfo.txt"));
    }
    // Nothing landed beside the current folder.
    EXPECT_FALSE(FileExists(m_folder.Path() + "\\..\\Escape_Mesh01_Pass00"));
    EXPECT_FALSE(FileExists(m_folder.Path() + "\\..\\..\\Escape_Mesh01_Pass00"));
}

TEST_F(MeshDebugTest, NormalsWithoutTangentsAreRedLines) {
    D3DXMATRIX world;
    // The scaling call writes the whole matrix, so the translation is put in after it. A vertex at
    // x 0.5 then lands at 2 * 0.5 + 5 = 6.
    D3DXMatrixScaling(&world, 2, 1, 1);
    world._41 = 5;
    GeomObject &rock = Rock("Rock");
    rock.SetWorldMatrix(world);
    Mesh &mesh = *rock.GetMesh(1);
    // Without a tangent buffer there is nothing to draw but normals: one line for each of the four
    // vertices, in vertex order.
    ASSERT_EQ(nullptr, mesh.GetTangentBuffer());
    Mesh::SetDebugNormalLength(0.5f);
    mesh.DrawNormals();
    const std::vector<Line> lines = OverlayLines();
    ASSERT_EQ(4u, lines.size());
    for (uint32_t v = 0; v < 4; ++v) {
        const D3DXVECTOR3 local = VertexPosition(mesh.GetVertexBuffer()->GetData(), mesh.GetVertexSize(), v);
        D3DXVECTOR3 placed;
        D3DXVec3TransformCoord(&placed, &local, &world);
        EXPECT_TRUE(VectorsNear(placed, lines[v].from));
        // The normal (0, 0, 1) through the inverse transpose, not normalised.
        EXPECT_TRUE(VectorsNear(placed + D3DXVECTOR3(0, 0, 0.5f), lines[v].to));
        EXPECT_EQ(0xFFFF0000u, lines[v].color);
    }
    // A length of 0 gives lines of no length.
    CDebugInfo::Instance()->Clear();
    Mesh::SetDebugNormalLength(0);
    mesh.DrawNormals();
    for (const Line &line : OverlayLines())
        EXPECT_EQ(line.from, line.to);
}

TEST_F(MeshDebugTest, NormalsTangentsAndBinormalsAfterTangentBuilding) {
    GeomObject &rock = Rock("Rock");
    Mesh &mesh = *rock.GetMesh(1);
    // Tangents have to be built before drawing. Each vertex then gives three lines, and the vertex
    // count is asked of the mesh afterwards instead of being taken as four.
    mesh.PrepareTangents();
    ASSERT_NE(nullptr, mesh.GetTangentBuffer());
    Mesh::SetDebugNormalLength(1.0f);
    mesh.DrawNormals();
    const std::vector<Line> lines = OverlayLines();
    ASSERT_EQ(3 * mesh.GetFullVertexCount(), lines.size());
    int red = 0, green = 0, blue = 0;
    for (const Line &line : lines) {
        red += line.color == 0xFFFF0000u;
        green += line.color == 0xFF00FF00u;
        blue += line.color == 0xFF0000FFu;
        // The node's world matrix does not scale here, so each line keeps the debug length of 1.
        const D3DXVECTOR3 along = line.to - line.from;
        EXPECT_NEAR(1.0f, D3DXVec3Length(&along), 1e-3f);
    }
    EXPECT_EQ(int(mesh.GetFullVertexCount()), red);
    EXPECT_EQ(red, green);
    EXPECT_EQ(red, blue);
}

TEST_F(MeshDebugTest, TheWireframeIsDrawnAndStatesComeBack) {
    GeomObject &rock = Rock("Panel", 48);
    Camera eye("Eye");
    D3DXMATRIX place;
    D3DXMatrixTranslation(&place, 0, 0, 50);
    // No tree update runs in this test, so the camera's world matrix is set by hand beside its
    // local one. The camera stands at z 50 and the panel at 48, which leaves a distance of 2,
    // beyond the near plane at 1.
    eye.SetLocalMatrix(place);
    eye.SetWorldMatrix(place);
    eye.SetAspectRatio(1);
    eye.SetNearPlane(1);
    RenderStateManager &states = *RenderStateManager::Instance();
    const DWORD fillBefore = states.GetRenderState(D3DRS_FILLMODE);
    ASSERT_TRUE(m_host.RunFrames(1, [&](int) {
        eye.Apply();
        // DrawNormals() is called directly and not through RenderPart(), so the world transform
        // has to be set first.
        states.SetTransform(D3DTS_WORLD, rock.GetWorldMatrix());
        rock.GetMesh(1)->DrawNormals();
    }));
    EXPECT_EQ(fillBefore, states.GetRenderState(D3DRS_FILLMODE));
    // The quad of edge 1 at distance 2 spans 8 pixels each side of the middle:
    // its diagonal through the middle is lit, a point inside a triangle is not.
    int lit = 0;
    // A 3 by 3 block is searched because rounding may put the diagonal a pixel to either side of
    // the middle.
    for (int y = 31; y <= 33; ++y)
        for (int x = 31; x <= 33; ++x)
            lit += PixelNear(m_host.ReadPixel(x, y), D3DCOLOR_XRGB(255, 255, 255), 8);
    EXPECT_GT(lit, 0);
    // The quad covers about 24 to 40 on both axes. (36, 28) lies inside it, off the diagonal, and
    // would be lit by a solid fill; (10, 10) lies outside.
    EXPECT_TRUE(PixelNear(m_host.ReadPixel(36, 28), 0));
    EXPECT_TRUE(PixelNear(m_host.ReadPixel(10, 10), 0));
}

TEST_F(MeshDebugTest, TheNormalsFlagOfTheObjectDrawsThem) {
    GeomObject &rock = Rock("Rock");
    rock.SetDebugFlags(GeomObject::DEBUG_NORMALS);
    Draw(rock, 2);
    const std::vector<Line> lines = OverlayLines();
    // Part 2 is drawn in three passes, yet each vertex has one line, so the normals are added once
    // for a part and not once for a pass.
    ASSERT_EQ(rock.GetMesh(2)->GetFullVertexCount(), lines.size());
    for (const Line &line : lines)
        EXPECT_EQ(0xFFFF0000u, line.color);
}

TEST_F(MeshDebugTest, BoxesAroundTheBones) {
    ScenePack::Scene record;
    BuildSkinnedMesh(record);
    m_scenes.emplace_back(new MeshScene(record));
    MeshScene &scene = *m_scenes.back();
    GeomObject &strip = *scene.Find("Strip");
    Mesh &mesh = *strip.GetMesh(0);
    // The bones have to be resolved to scene objects before their boxes can be drawn. Two bones
    // with twelve edges each give the 24 lines.
    mesh.ResolveBones();
    ASSERT_EQ(2u, mesh.GetBoneObjects().size());
    mesh.DrawBoneBoxes();
    const std::vector<Line> lines = OverlayLines();
    ASSERT_EQ(24u, lines.size());
    // The strip is flat (no margin): Root's box reaches to its child Tip, two
    // along x; Tip's box, without children, is a point at Tip.
    const D3DXVECTOR3 root = *scene.Find("Root")->GetPosition();
    const D3DXVECTOR3 tip = *scene.Find("Tip")->GetPosition();
    // The bounds start inside out, so the first point compared replaces both.
    D3DXVECTOR3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(0xFFFFFFFFu, lines[i].color);
        // Low values are taken from line starts and high ones from line ends, so this relies on
        // some edge starting at the low corner and some edge ending at the high one.
        D3DXVec3Minimize(&lo, &lo, &lines[i].from);
        D3DXVec3Maximize(&hi, &hi, &lines[i].to);
    }
    EXPECT_TRUE(VectorsNear(root + D3DXVECTOR3(0, 0, 0), lo));
    EXPECT_TRUE(VectorsNear(root + D3DXVECTOR3(2, 0, 0), hi));
    for (size_t i = 12; i < 24; ++i) {
        EXPECT_TRUE(VectorsNear(tip, lines[i].from));
        EXPECT_TRUE(VectorsNear(tip, lines[i].to));
    }
}

TEST_F(MeshDebugTest, APickedObjectShowsItsDebugViews) {
    GeomObject &rock = Rock("Rock");
    // The picked object is held by a shared manager. It is reset straight after the draw, so that
    // no pointer to this rock remains once its scene is destroyed.
    CObjectInformationManager::GetInstance()->SetPickedObject(&rock);
    Draw(rock, 1);
    CObjectInformationManager::GetInstance()->SetPickedObject(nullptr);
    int red = 0, green = 0, blue = 0, white = 0;
    for (const Line &line : OverlayLines()) {
        red += line.color == 0xFFFF0000u;
        green += line.color == 0xFF00FF00u;
        blue += line.color == 0xFF0000FFu;
        white += line.color == 0xFFFFFFFFu;
    }
    // The mesh's four normals and the red axis; the green and blue axes; the
    // object's box in twelve white edges.
    EXPECT_EQ(4 + 1, red);
    EXPECT_EQ(1, green);
    EXPECT_EQ(1, blue);
    EXPECT_EQ(12, white);
    // Picking draws the views without setting the object's own flags, so they vanish with the
    // pick.
    EXPECT_EQ(0u, rock.GetDebugFlags());
}
