// What one load may make the engine hold: the load's account, which every part
// charges before it is made, with a share of the budget per kind of part; a
// part past its kind's share is left out with one line naming it and the scene
// file, and the rest of the scene loads and draws. Meshes that name a material
// the scene lacks share one material per name, counted against the file's
// materials.

#include "Engine/Camera.h"
#include "Engine/Material.h"
#include "Engine/SceneCosts.h"
#include "Engine/SceneFile.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/TuningControl.h"

#include "SceneContainerTestSupport.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace SceneFixtures;

namespace {

const uint64_t MOST = std::numeric_limits<uint64_t>::max();

// A budget of 3,200 bytes shares out as 1,200 for textures, 800 for meshes,
// 400 for materials, 300 for objects, 200 for lights and 100 each for
// buffers, octree entries and cameras.
const uint64_t SMALL_BUDGET = 3200;

} // namespace

TEST(SceneLoadScope, AKindsShareIsASetPartOfTheBudgetAndTheSharesMakeTheWhole) {
    const struct {
        SceneCost kind;
        uint64_t share;
    } shares[] = {{SCENE_COST_TEXTURE, 1200}, {SCENE_COST_MESH, 800},   {SCENE_COST_MATERIAL, 400},
                  {SCENE_COST_OBJECT, 300},   {SCENE_COST_LIGHT, 200},  {SCENE_COST_BUFFER, 100},
                  {SCENE_COST_OCTREE, 100},   {SCENE_COST_CAMERA, 100}};
    for (const auto &s : shares)
        EXPECT_EQ(SceneCostShare(s.kind, SMALL_BUDGET), s.share) << DescribeSceneCost(s.kind);
    // Rounded down, never past the budget, however large.
    for (uint64_t budget : {uint64_t(0), uint64_t(31), uint64_t(33), SCENE_LOAD_BUDGET_BYTES, MOST - 1, MOST}) {
        uint64_t sum = 0;
        for (int kind = 0; kind < SCENE_COST_KINDS; ++kind) {
            const uint64_t share = SceneCostShare(SceneCost(kind), budget);
            EXPECT_LE(share, budget) << budget;
            EXPECT_LE(sum, MOST - share) << budget;
            sum += share;
        }
        EXPECT_LE(sum, budget);
        EXPECT_LE(budget - sum, uint64_t(SCENE_COST_KINDS)) << budget;
    }
}

TEST(SceneLoadScope, ChargesAndRefundsKeepEachKindWithinItsShareOfEveryLoadOpen) {
    // Charges (and refunds) of one kind and their results, in order, against
    // an outer load and, where a case opens one, an inner load inside it; after
    // each step the kind's charges of both loads.
    enum Op { CHARGE_OUTER, CHARGE_INNER, CHARGE_CURRENT, REFUND_INNER };
    struct Step {
        Op op;
        SceneCost kind;
        uint64_t bytes;
        bool admitted;
        uint64_t outer;
        uint64_t inner;
    };
    const struct {
        const char *what;
        uint64_t outerBudget;
        uint64_t innerBudget;   // 0: no inner load
        std::vector<Step> steps;
    } cases[] = {
        {"the share is taken to its last byte and no further", SMALL_BUDGET, 0,
         {{CHARGE_OUTER, SCENE_COST_LIGHT, 150, true, 150, 0},
          {CHARGE_OUTER, SCENE_COST_LIGHT, 50, true, 200, 0},
          {CHARGE_OUTER, SCENE_COST_LIGHT, 1, false, 200, 0},
          {CHARGE_CURRENT, SCENE_COST_LIGHT, 1, false, 200, 0}}},
        {"a kind at its share leaves the others their room", SMALL_BUDGET, 0,
         {{CHARGE_OUTER, SCENE_COST_LIGHT, 200, true, 200, 0},
          {CHARGE_OUTER, SCENE_COST_MESH, 800, true, 800, 0},
          {CHARGE_OUTER, SCENE_COST_TEXTURE, 1200, true, 1200, 0},
          {CHARGE_OUTER, SCENE_COST_OCTREE, 101, false, 0, 0},
          {CHARGE_OUTER, SCENE_COST_LIGHT, 1, false, 200, 0}}},
        {"a refund gives room back, and never takes a kind below nothing", SMALL_BUDGET, SMALL_BUDGET,
         {{CHARGE_INNER, SCENE_COST_MESH, 800, true, 800, 800},
          {REFUND_INNER, SCENE_COST_MESH, 300, true, 500, 500},
          {CHARGE_INNER, SCENE_COST_MESH, 300, true, 800, 800},
          {REFUND_INNER, SCENE_COST_MESH, 5000, true, 0, 0},
          {REFUND_INNER, SCENE_COST_LIGHT, 1, true, 0, 0},
          {CHARGE_INNER, SCENE_COST_MESH, 800, true, 800, 800}}},
        {"a charge counts against every load open, and the outer's share can refuse it", SMALL_BUDGET,
         10 * SMALL_BUDGET,
         {{CHARGE_INNER, SCENE_COST_LIGHT, 150, true, 150, 150},
          {CHARGE_INNER, SCENE_COST_LIGHT, 100, false, 150, 150},
          {CHARGE_OUTER, SCENE_COST_LIGHT, 50, true, 200, 150},
          {CHARGE_CURRENT, SCENE_COST_LIGHT, 1, false, 200, 150}}},
        {"the inner's share refuses what the outer would take", 10 * SMALL_BUDGET, SMALL_BUDGET,
         {{CHARGE_CURRENT, SCENE_COST_LIGHT, 201, false, 0, 0},
          {CHARGE_CURRENT, SCENE_COST_LIGHT, 200, true, 200, 200},
          {CHARGE_OUTER, SCENE_COST_LIGHT, 201, true, 401, 200}}},
        {"sums that would wrap are refused", SMALL_BUDGET, 0,
         {{CHARGE_OUTER, SCENE_COST_TEXTURE, MOST, false, 0, 0},
          {CHARGE_OUTER, SCENE_COST_TEXTURE, 1000, true, 1000, 0},
          {CHARGE_OUTER, SCENE_COST_TEXTURE, MOST - 999, false, 1000, 0},
          {CHARGE_OUTER, SCENE_COST_TEXTURE, MOST, false, 1000, 0}}},
        {"the largest budget takes its share and no more", MOST, 0,
         {{CHARGE_OUTER, SCENE_COST_MESH, SceneCostShare(SCENE_COST_MESH, MOST), true,
           SceneCostShare(SCENE_COST_MESH, MOST), 0},
          {CHARGE_OUTER, SCENE_COST_MESH, 1, false, SceneCostShare(SCENE_COST_MESH, MOST), 0},
          {CHARGE_OUTER, SCENE_COST_MESH, MOST, false, SceneCostShare(SCENE_COST_MESH, MOST), 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SceneLoadScope outer("Outer.scn", c.outerBudget);
        std::unique_ptr<SceneLoadScope> inner(c.innerBudget ? new SceneLoadScope("Inner.scn", c.innerBudget)
                                                            : nullptr);
        size_t refused = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            bool admitted = true;
            if (step.op == CHARGE_OUTER)
                admitted = outer.Charge(step.kind, step.bytes, "part " + std::to_string(i));
            else if (step.op == CHARGE_INNER)
                admitted = inner->Charge(step.kind, step.bytes, "part " + std::to_string(i));
            else if (step.op == CHARGE_CURRENT)
                admitted = SceneLoadScope::ChargeCurrent(step.kind, step.bytes, "part " + std::to_string(i));
            else
                inner->Refund(step.kind, step.bytes);
            refused += !admitted;
            EXPECT_EQ(admitted, step.admitted);
            EXPECT_EQ(outer.GetCharged(step.kind), step.outer);
            if (inner) {
                EXPECT_EQ(inner->GetCharged(step.kind), step.inner);
            }
        }
        const SceneLoadScope &refusing = inner ? *inner : outer;
        EXPECT_EQ(refusing.GetRefusedParts() + (inner ? outer.GetRefusedParts() : 0), refused);
    }
    // Without a load, work is the host's own.
    EXPECT_EQ(SceneLoadScope::GetCurrent(), nullptr);
    EXPECT_TRUE(SceneLoadScope::ChargeCurrent(SCENE_COST_TEXTURE, MOST, "the host's"));
}

TEST(SceneLoadScope, ARefusedPartHasOneLineNamingItTheSceneFileAndTheShare) {
    SceneLoadScope outer("Outer.scn", SMALL_BUDGET);
    SceneLoadScope inner("Inner.scn", 10 * SMALL_BUDGET);
    ASSERT_TRUE(inner.Charge(SCENE_COST_LIGHT, 150, "light \"Lamp\""));
    LogMark log;
    EXPECT_FALSE(inner.Charge(SCENE_COST_LIGHT, 51, "light \"Greedy\""));
    EXPECT_EQ(1, log.Count("ERROR: light \"Greedy\" of scene file Inner.scn is left out: its 51 bytes would take "
                           "the load's lights past their 200 bytes\n"));
    EXPECT_EQ(1, log.Count("\n"));
    EXPECT_EQ(inner.GetChargedTotal(), 150u);
    EXPECT_EQ(outer.GetChargedTotal(), 150u);
}

TEST(SceneLoadScope, MaterialsAreCountedAgainstTheFilesBoundInEveryLoadOpen) {
    SceneLoadScope outer("Outer.scn");
    for (int i = 0; i < SCENE_FILE_MAX_MATERIALS - 2; ++i)
        ASSERT_TRUE(outer.TakeMaterial());
    SceneLoadScope inner("Inner.scn");
    EXPECT_TRUE(inner.TakeMaterial());
    EXPECT_TRUE(outer.TakeMaterial());
    EXPECT_FALSE(inner.TakeMaterial()) << "the outer load has none left";
    EXPECT_EQ(inner.GetMaterialsLeft(), size_t(SCENE_FILE_MAX_MATERIALS - 1)) << "nothing counted when refused";
    EXPECT_EQ(outer.GetMaterialsLeft(), 0u);
}

class SceneLoadBudgetTest : public SceneDeviceTest {
protected:
    // What loading the record charges of a kind, measured under a load of
    // the default budget around it.
    uint64_t Charged(const ScenePack::Scene &record, SceneCost kind) {
        SceneLoadScope measure("Measure.scn");
        LoadScene(record, "Measure.scn");
        m_scenes.clear();
        return measure.GetCharged(kind);
    }
    bool CentreIsRed() const {
        const D3DCOLOR centre = m_host.ReadPixel(32, 32);
        return ((centre >> 16) & 0xFF) > 0x40 && ((centre >> 8) & 0xFF) < 0x20 && (centre & 0xFF) < 0x20;
    }

    // TearDown takes the scenes, and their bindings, before it goes.
    TuningControl m_tuning;
};

// The lit red quad of LitQuadWithCamera, a node "Below" whose parent is named
// by the case, and one part more, last of its kind in the order the load
// builds them. Under a load that leaves the kind just the room the scene
// without that part takes, the part is left out with one line, and the rest
// links, binds its tunables and draws.
TEST_F(SceneLoadBudgetTest, APartPastItsKindsShareIsLeftOutWithOneLineAndTheRestDraws) {
    const struct {
        const char *what;
        SceneCost kind;
        const char *belowParent;   // "Below" hangs there when the part is left out ("": the root)
        std::function<void(ScenePack::Scene &)> add;
        const char *part;          // as the line names it
        std::function<bool(Scene &)> leftOut;
    } cases[] = {
        {"a light", SCENE_COST_LIGHT, "",
         [](ScenePack::Scene &record) { AddLight(record, "Greedy", ScenePack::Light::POINT, Translation(9, 9, 9)); },
         "light \"Greedy\"",
         [this](Scene &scene) {
             return !scene.FindLight("Greedy") && scene.GetLights().size() == 1 &&
                    m_tuning.Exists("Scene.Lamp.Range") && !m_tuning.Exists("Scene.Greedy.Range");
         }},
        {"a camera", SCENE_COST_CAMERA, "",
         [](ScenePack::Scene &record) {
             AddPerspectiveCamera(record, "Greedy", Translation(0, 0, 9), 1.0f, 1.0f, 0.5f, 50.0f);
         },
         "camera \"Greedy\"",
         [](Scene &scene) {
             return !scene.FindCamera("Greedy") && scene.GetCurrentCamera() == scene.FindCamera("Eye");
         }},
        {"a geometry object", SCENE_COST_OBJECT, "",
         [](ScenePack::Scene &record) {
             AddQuadObject(record, "Greedy", "Red", Translation(0, 0, 1), "Quad");
         },
         "object \"Greedy\"",
         [](Scene &scene) { return !scene.FindObject("Greedy", OBJECT_TYPE_PLAIN); }},
        {"a mesh", SCENE_COST_MESH, "Quad",
         [](ScenePack::Scene &record) {
             AddShapeMesh(record.mutable_geomobject(0)->mutable_meshframe(0), "Red", GridShape(4, 4, 1, 1));
         },
         "mesh 1 of object \"Quad\"", [](Scene &scene) { return FindGeometry(scene, "Quad")->GetMeshCount() == 1; }},
        {"a mesh frame", SCENE_COST_MESH, "Quad",
         [](ScenePack::Scene &record) {
             AddShapeMesh(AddMeshFrame(record.mutable_geomobject(0), 100), "Red", QuadShape(20, 20));
         },
         "the mesh frames of object \"Quad\"",
         [](Scene &scene) {
             const GeomObject *quad = FindGeometry(scene, "Quad");
             return quad->GetMeshCount() == 1 && quad->GetMeshFrameCount() == 0;
         }},
        {"a material", SCENE_COST_MATERIAL, "Quad",
         [](ScenePack::Scene &record) { AddMaterial(record, "Greedy", 0, 1, 0); }, "material \"Greedy\"",
         [](Scene &scene) { return !scene.FindMaterial("Greedy") && scene.GetMaterialCount() == 1; }},
        // Left out, the list excludes nothing: the colour reaches the quad too.
        {"the environment's exclusion list", SCENE_COST_LIGHT, "",
         [](ScenePack::Scene &record) {
             ScenePack::Environment *environment = record.mutable_environment();
             SetColor(environment->mutable_ambient(), 0.25f, 0.25f, 0.25f);
             environment->add_ambientexcludedobject("Quad");
         },
         "the environment's exclusion list",
         [](Scene &scene) {
             const GeomObject *quad = FindGeometry(scene, "Quad");
             return scene.GetAmbientColor() != 0 && quad->IsAmbientEnabled() &&
                    quad->GetAmbient() == scene.GetAmbientColor();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScenePack::Scene record = LitQuadWithCamera();
        const std::string parent = *c.belowParent ? c.belowParent : "Greedy";
        AddNode(record, "Below", parent, Translation(9, 9, 9));
        const uint64_t room = Charged(record, c.kind);
        c.add(record);
        const uint64_t cost = Charged(record, c.kind) - room;
        EXPECT_GT(cost, 0u) << "the part charges its kind";
        if (cost == 0)
            continue;

        Scene *loaded = nullptr;
        {
            SceneLoadScope tight("Tight.scn");
            const uint64_t share = tight.GetShare(c.kind);
            ASSERT_TRUE(tight.Charge(c.kind, share - room, "the room the test takes"));
            LogMark log;
            loaded = &LoadScene(record, "Budget.scn");
            EXPECT_EQ(1, log.Count("ERROR: " + std::string(c.part) + " of scene file Budget.scn is left out: its " +
                                   std::to_string(cost) + " bytes would take the load's " + DescribeSceneCost(c.kind) +
                                   " past their " + std::to_string(share) + " bytes\n"))
                << log.Text();
            EXPECT_EQ(1, log.Count("\n")) << log.Text();
            EXPECT_EQ(tight.GetCharged(c.kind), share) << "the rest of the kind fits";
        }
        Scene &scene = *loaded;
        scene.BindTunables(&m_tuning, "Scene.");
        EXPECT_TRUE(c.leftOut(scene));
        const Object *below = scene.FindObject("Below", OBJECT_TYPE_PLAIN);
        ASSERT_NE(below, nullptr);
        EXPECT_EQ(below->GetParent(), *c.belowParent ? scene.FindObject(c.belowParent, OBJECT_TYPE_PLAIN)
                                                     : scene.GetRoot());
        ASSERT_NE(scene.FindLight("Lamp"), nullptr);
        ASSERT_NE(FindGeometry(scene, "Quad"), nullptr);
        m_host.RunFrames(1, [&](int) { scene.Render(); });
        EXPECT_TRUE(CentreIsRed()) << std::hex << m_host.ReadPixel(32, 32);
        m_scenes.clear();
    }
}

// Meshes naming a material the scene lacks share the one material the scene
// makes for that name, and meshes naming none the scene's default material:
// a hundred meshes make two materials, not a hundred.
TEST_F(SceneLoadBudgetTest, MeshesNamingAMissingMaterialShareOneMaterialPerName) {
    ScenePack::Scene record = LitQuadWithCamera();
    // Out of the camera's view.
    ScenePack::MeshFrame *frame = AddMeshFrame(AddNode(record, "Litter", "", Translation(9, 9, 0)), 0);
    for (int i = 0; i < 100; ++i)
        AddShapeMesh(frame, i % 2 ? "Lost" : "", QuadShape(0.1f, 0.1f));
    LogMark log;
    Scene &scene = LoadScene(record);
    EXPECT_EQ(0, log.Count("\n")) << log.Text();
    const GeomObject *litter = FindGeometry(scene, "Litter");
    ASSERT_EQ(litter->GetMeshCount(), 100u);
    const Material *unnamed = litter->GetMesh(0)->GetMaterial();
    const Material *lost = litter->GetMesh(1)->GetMaterial();
    ASSERT_NE(unnamed, nullptr);
    ASSERT_NE(lost, nullptr);
    EXPECT_NE(unnamed, lost);
    EXPECT_EQ(unnamed->GetName(), "");
    EXPECT_EQ(lost->GetName(), "Lost");
    for (unsigned i = 0; i < 100; ++i)
        EXPECT_EQ(litter->GetMesh(i)->GetMaterial(), i % 2 ? lost : unnamed) << i;
    EXPECT_EQ(scene.FindMaterial("Lost"), nullptr) << "kept outside the scene's table";
    EXPECT_EQ(scene.GetMaterialCount(), 1u);
    m_host.RunFrames(1, [&](int) { scene.Render(); });
    EXPECT_TRUE(CentreIsRed()) << std::hex << m_host.ReadPixel(32, 32);
}

// A material made for a missing name counts as one of the file's materials
// and charges the materials' share; past either, the name's meshes draw with
// the scene's default material, after one line.
TEST_F(SceneLoadBudgetTest, AMaterialForAMissingNamePastTheBoundOrTheShareGivesWayToTheDefault) {
    ScenePack::Scene record = LitQuadWithCamera();
    ScenePack::MeshFrame *frame = AddMeshFrame(AddNode(record, "Litter", "", Translation(9, 9, 0)), 0);
    for (int i = 0; i < 10; ++i)
        AddShapeMesh(frame, "Lost", QuadShape(0.1f, 0.1f));
    const uint64_t room = Charged(record, SCENE_COST_MATERIAL) - SceneImplicitMaterialCost("Lost");
    const struct {
        const char *what;
        std::function<void(SceneLoadScope &)> tighten;
        std::string line;
    } cases[] = {
        {"the file's materials at their bound",
         [](SceneLoadScope &load) {
             // The file's own material takes the last one.
             while (load.GetMaterialsLeft() > 1)
                 load.TakeMaterial();
         },
         "ERROR: material \"Lost\" that meshes name is not made: scene file Budget.scn already has 16384 materials; "
         "its meshes draw with the default material\n"},
        {"the materials' share taken",
         [room](SceneLoadScope &load) {
             load.Charge(SCENE_COST_MATERIAL, load.GetShare(SCENE_COST_MATERIAL) - room, "the room the test takes");
         },
         "ERROR: material \"Lost\" that meshes name of scene file Budget.scn is left out: its " +
             std::to_string(SceneImplicitMaterialCost("Lost")) + " bytes would take the load's materials past their " +
             std::to_string(SceneCostShare(SCENE_COST_MATERIAL, SCENE_LOAD_BUDGET_BYTES)) + " bytes\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Scene *loaded = nullptr;
        {
            SceneLoadScope tight("Tight.scn");
            c.tighten(tight);
            LogMark log;
            loaded = &LoadScene(record, "Budget.scn");
            EXPECT_EQ(1, log.Count(c.line)) << log.Text();
            EXPECT_EQ(1, log.Count("\n")) << log.Text();
        }
        const GeomObject *litter = FindGeometry(*loaded, "Litter");
        ASSERT_EQ(litter->GetMeshCount(), 10u);
        for (unsigned i = 0; i < 10; ++i)
            EXPECT_EQ(litter->GetMesh(i)->GetMaterial()->GetName(), "") << i;
        EXPECT_EQ(litter->GetMesh(0)->GetMaterial(), litter->GetMesh(9)->GetMaterial());
        m_host.RunFrames(1, [&](int) { loaded->Render(); });
        EXPECT_TRUE(CentreIsRed()) << std::hex << m_host.ReadPixel(32, 32);
        m_scenes.clear();
    }
}

// Tangent space that a frame builds after the load (for a material that asked
// for none when the load made its meshes) is charged to the account the scene
// keeps of its loads: past the mesh share the meshes draw without it, and one
// line names the first of them and the scene file.
TEST_F(SceneLoadBudgetTest, TangentsBuiltAfterTheLoadAreChargedToTheScenesAccount) {
    const unsigned quads = 8;
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    for (unsigned i = 0; i < quads; ++i)
        AddQuadObject(record, "Quad" + std::to_string(i), "Plain", Translation(float(i), 0, 1));
    struct Built {
        uint64_t loaded, charged;
        unsigned withTangents, refused;
        int lines;
    };
    // Loads the scene with a mesh share of `meshShare` bytes (MOST: the
    // budget's share), then prepares every mesh's tangents after the load.
    const auto build = [&](uint64_t meshShare) {
        WriteScene("Tangents.scn", record);
        Scene &scene = NewScene();
        if (meshShare != MOST)
            scene.SetLoadShare(SCENE_COST_MESH, meshShare);
        scene.Load("Tangents.scn");
        Built built{scene.GetLoadAccount().charged[SCENE_COST_MESH], 0, 0, 0, 0};
        LogMark log;
        for (unsigned i = 0; i < quads; ++i) {
            Mesh *mesh = FindGeometry(scene, "Quad" + std::to_string(i))->GetMesh(0);
            mesh->PrepareTangents();
            built.withTangents += mesh->GetTangentBuffer() ? 1 : 0;
            built.refused += mesh->AreTangentsRefused() ? 1 : 0;
        }
        built.charged = scene.GetLoadAccount().charged[SCENE_COST_MESH];
        built.lines = log.Count("tangent space of mesh 0 of object");
        EXPECT_EQ(built.lines > 0, log.Contains("ERROR: tangent space of mesh 0 of object \"Quad3\" of scene file "
                                                "Tangents.scn is left out"))
            << log.Text();
        m_scenes.clear();
        return built;
    };

    const Built whole = build(MOST);
    EXPECT_EQ(whole.withTangents, quads);
    EXPECT_EQ(whole.refused, 0u);
    EXPECT_EQ(whole.lines, 0);
    ASSERT_GT(whole.charged, whole.loaded) << "the tangents are charged";
    const uint64_t each = (whole.charged - whole.loaded) / quads;
    EXPECT_EQ(whole.charged - whole.loaded, each * quads);

    // Room for three meshes' tangents, and a byte short of the fourth's.
    const Built three = build(whole.loaded + 4 * each - 1);
    EXPECT_EQ(three.loaded, whole.loaded);
    EXPECT_EQ(three.withTangents, 3u);
    EXPECT_EQ(three.refused, quads - 3);
    EXPECT_EQ(three.charged, whole.loaded + 3 * each);
    EXPECT_EQ(three.lines, 1) << "one line for the first mesh left without them";
}
