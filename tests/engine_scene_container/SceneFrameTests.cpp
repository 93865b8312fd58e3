// The scene's frame on Wine's device through the counting wrapper: the camera
// published and applied, the tree updated, hidden static objects and objects
// behind occluders left out, lights set, and parts drawn by group key and
// distance. A scene without a camera still draws.

#include "Engine/Camera.h"
#include "Engine/ControlledCamera.h"
#include "Engine/Material.h"
#include "Engine/ObjectModifiers.h"
#include "Engine/OccluderSet.h"
#include "Engine/OctreeManager.h"
#include "Engine/RenderQueue.h"
#include "Engine/RenderStateManager.h"
#include "Engine/TexMap.h"

#include "CostTestSupport.h"
#include "SceneContainerTestSupport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>

using namespace SceneFixtures;

namespace {

class FakePart : public RenderQueueObjectPart {
public:
    FakePart(int32_t group, float distance) {
        groupKey = group;
        sortDistance = distance;
    }
    void Render() override {}
    void ComputeSortKey() override {}
};

ScenePack::Material *AddGlass(ScenePack::Scene &scene) {
    ScenePack::Material *glass = AddMaterial(scene, "Glass", 1, 1, 1);
    ScenePack::TextureMap *map = glass->add_texturemap();
    map->set_typename_("DiffuseAlpha");
    map->set_texcoordchannel(0);
    map->add_texture("DiffuseAlpha.tga");
    return glass;
}

// The names of the listed objects in the order their meshes were drawn in
// the last traced frame: each draw sets stream 0 to its mesh's place in its
// pooled buffer. The objects must share one pool.
std::vector<std::string> DrawOrder(const CountingDevice &device, const Scene &scene,
                                   const std::vector<std::string> &objects) {
    std::map<UINT, std::string> places;
    for (const std::string &name : objects) {
        const GeomObject *object = static_cast<const GeomObject *>(scene.FindGeomObject(name));
        for (unsigned m = 0; object && m < object->GetMeshCount(); ++m)
            places[UINT(object->GetMesh(m)->GetVertexBuffer()->GetOffset())] = name;
    }
    std::vector<std::string> order;
    for (const CountingDevice::Call &call : device.TracedCalls(DeviceMethod::SetStreamSource)) {
        auto found = places.find(UINT(call.args[1]));
        if (call.args[0] == 0 && found != places.end())
            order.push_back(found->second);
    }
    return order;
}

// The owners of the render queue's parts, in queue order.
std::vector<std::string> QueueOrder(const Scene &scene) {
    std::vector<std::string> order;
    for (const RenderQueueObjectPart *part : scene.GetRenderQueue())
        order.push_back(static_cast<const GeomObjectPart *>(part)->GetOwner()->GetName());
    return order;
}

typedef std::vector<std::string> Names;

// A red quad filling the view of a camera 5 units in front of it.
ScenePack::Scene RedQuadInView() {
    ScenePack::Scene record;
    AddMaterial(record, "Red", 1, 0, 0);
    AddQuadObject(record, "Quad", "Red", Identity(), "", 20.0f);
    AddPerspectiveCamera(record, "Eye", Translation(0, 0, 5), 1.0f, 1.0f, 0.5f, 50.0f);
    return record;
}

} // namespace

TEST(RenderQueueLess, OrdersByGroupKeyThenDistance) {
    const struct {
        int32_t groupA;
        float distanceA;
        int32_t groupB;
        float distanceB;
        bool less;
    } cases[] = {
        {100000, 3, 100000, 5, true},   {100000, 5, 100000, 3, false}, {100000, 9, 100001, 1, true},
        {200000, -5, 200000, -3, true}, {100001, 0, 200000, -9, true}, {100000, 3, 100000, 3, false},
    };
    for (const auto &c : cases) {
        FakePart a(c.groupA, c.distanceA), b(c.groupB, c.distanceB);
        EXPECT_EQ(RenderQueueLess(&a, &b), c.less) << c.groupA << "/" << c.distanceA << " against " << c.groupB
                                                   << "/" << c.distanceB;
    }
}

class SceneFrameTest : public SceneDeviceTest {
protected:
    // One frame drawn with the device's calls traced.
    void TracedFrame(Scene &scene) {
        CountingDevice &device = *m_host.Counting();
        device.ClearTrace();
        device.ResetCounts();
        device.SetTracing(true);
        m_host.RunFrames(1, [&](int) { scene.Render(); });
        device.SetTracing(false);
    }

    // The scene `build` makes of n and of 10 n items is loaded, drawn for a
    // few frames and looked at by `check`; then five frames of it are timed
    // (the shortest of three). Gives the two times.
    std::pair<double, double> FramesAtTwoSizes(int n, const std::function<void(ScenePack::Scene &, int)> &build,
                                               const std::function<void(Scene &, int)> &check) {
        double seconds[2] = {0, 0};
        for (int size = 0; size < 2; ++size) {
            const int items = size == 0 ? n : 10 * n;
            ScenePack::Scene record;
            build(record, items);
            Scene &scene = LoadScene(record, "Items.scn", TIMING_LOAD_BUDGET);
            const auto frames = [&] { EXPECT_TRUE(m_host.RunFrames(5, [&](int) { scene.Render(); })); };
            frames();
            check(scene, items);
            seconds[size] = ShortestSeconds(3, [] {}, frames);
            m_scenes.clear();
        }
        return std::make_pair(seconds[0], seconds[1]);
    }
};

TEST_F(SceneFrameTest, OpaquePartsDrawNearFirstThenTransparentPartsFarFirst) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    AddGlass(record);
    // The camera at the origin looks along -z; the objects lie in front of it.
    AddQuadObject(record, "FarSolid", "Plain", Translation(0.5f, 0, -5));
    AddQuadObject(record, "NearGlass", "Glass", Translation(-0.5f, 0, -3));
    AddQuadObject(record, "NearSolid", "Plain", Translation(0.5f, 0, -3));
    AddQuadObject(record, "FarGlass", "Glass", Translation(-0.5f, 0, -5));
    AddPerspectiveCamera(record, "Eye", Identity(), 1.2f, 1.0f, 0.5f, 50.0f);
    Scene &scene = LoadScene(record);
    ASSERT_TRUE(FindGeometry(scene, "NearGlass")->GetMesh(0)->HasAlpha());
    ASSERT_FALSE(FindGeometry(scene, "NearSolid")->GetMesh(0)->HasAlpha());

    const Names solids = {"NearSolid", "FarSolid"};
    TracedFrame(scene);
    // The queue keeps the order of the last frame's draws.
    EXPECT_EQ(QueueOrder(scene), Names({"NearSolid", "FarSolid", "FarGlass", "NearGlass"}));
    EXPECT_EQ(DrawOrder(*m_host.Counting(), scene, solids), Names({"NearSolid", "FarSolid"}));
    EXPECT_EQ(m_host.Counting()->Calls(DeviceMethod::DrawIndexedPrimitive), 4);

    // Moved behind the other, the near one draws second.
    scene.FindObject("NearSolid", OBJECT_TYPE_GEOMETRY)->SetLocalMatrix(D3DXMATRIX(Translation(0.5f, 0, -8).data()));
    TracedFrame(scene);
    EXPECT_EQ(QueueOrder(scene), Names({"FarSolid", "NearSolid", "FarGlass", "NearGlass"}));
    EXPECT_EQ(DrawOrder(*m_host.Counting(), scene, solids), Names({"FarSolid", "NearSolid"}));
}

TEST_F(SceneFrameTest, TheFramePublishesAndAppliesTheCurrentCamera) {
    Scene &scene = LoadScene(RedQuadInView());
    Camera *eye = scene.GetCurrentCamera();
    ASSERT_NE(eye, nullptr);
    m_host.RunFrames(1, [&](int) { scene.Render(); });
    EXPECT_EQ(Object::GetCurrentCamera(), eye);
    EXPECT_EQ(EnvironmentMap::ViewCamera, eye);
    EXPECT_EQ(ProjectionMap::ViewCamera, eye);
    EXPECT_EQ(MaxNoiseModifier::GetCurrentCamera(), eye);
    EXPECT_EQ(Camera::GetApplied(), eye);
    const D3DXMATRIX *view = RenderStateManager::Instance()->GetTransform(D3DTS_VIEW);
    EXPECT_EQ(std::memcmp(view, eye->GetViewMatrix(), sizeof(D3DXMATRIX)), 0);
    // The quad in the red material fills the view.
    EXPECT_TRUE(PixelNear(m_host.ReadPixel(32, 32), 0xFF0000)) << std::hex << m_host.ReadPixel(32, 32);
}

TEST_F(SceneFrameTest, ASceneWithoutACameraDrawsAndUpdateClearsTheSlots) {
    ScenePack::Scene record = RedQuadInView();
    record.clear_camera();
    Scene &scene = LoadScene(record);
    ASSERT_EQ(scene.GetCurrentCamera(), nullptr);
    Camera outsider("Outsider");
    Object::SetCurrentCamera(&outsider);
    EnvironmentMap::ViewCamera = &outsider;
    ProjectionMap::ViewCamera = &outsider;
    MaxNoiseModifier::SetCurrentCamera(&outsider);
    scene.BuildStaticOctree(OCTREE_QUADTREE, 1);

    // The device's own transforms: the quad in the plane z = 0 is drawn with
    // identity view and projection, filling the screen.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    RenderStateManager::Instance()->SetTransform(D3DTS_VIEW, &identity);
    RenderStateManager::Instance()->SetTransform(D3DTS_PROJECTION, &identity);
    TracedFrame(scene);
    EXPECT_EQ(m_host.Counting()->Calls(DeviceMethod::DrawIndexedPrimitive), 1);
    EXPECT_EQ(Object::GetCurrentCamera(), &outsider) << "Render leaves the slots alone";
    EXPECT_EQ(MaxNoiseModifier::GetCurrentCamera(), &outsider);
    EXPECT_EQ(scene.CountOccluded(), 0);
    EXPECT_TRUE(PixelNear(m_host.ReadPixel(32, 32), 0xFF0000)) << std::hex << m_host.ReadPixel(32, 32);

    scene.Update();
    EXPECT_EQ(Object::GetCurrentCamera(), nullptr);
    EXPECT_EQ(EnvironmentMap::ViewCamera, nullptr);
    EXPECT_EQ(ProjectionMap::ViewCamera, nullptr);
    EXPECT_EQ(MaxNoiseModifier::GetCurrentCamera(), nullptr);
}

TEST_F(SceneFrameTest, StaticObjectsOutOfViewAreNotDrawn) {
    ScenePack::Scene record = RedQuadInView();
    // Each in a cell of its own (an object across a cell's edge stays with the
    // parent cell and is never marked).
    AddQuadObject(record, "Behind", "Red", Translation(3, 3, 30));
    AddQuadObject(record, "FarAside", "Red", Translation(200, 3, 0));
    Scene &scene = LoadScene(record);
    scene.BuildStaticOctree(OCTREE_OCTREE, 2);
    ASSERT_EQ(scene.GetOctreeManager().GetStaticObjectCount(), 3u);
    TracedFrame(scene);
    EXPECT_EQ(scene.CountOccluded(), 2);
    EXPECT_TRUE(FindGeometry(scene, "FarAside")->IsOccluded());
    EXPECT_EQ(m_host.Counting()->Calls(DeviceMethod::DrawIndexedPrimitive), 1);
    EXPECT_EQ(DrawOrder(*m_host.Counting(), scene, {"Quad", "Behind", "FarAside"}), Names({"Quad"}));

    scene.SetOcclusionEnabled(false);
    TracedFrame(scene);
    EXPECT_EQ(scene.CountOccluded(), 0);
}

TEST_F(SceneFrameTest, AnOccluderHidesWhatIsBehindItAndIsNeverDrawn) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    AddQuadObject(record, "HillOccluder", "Plain", Translation(0, 0, -5), "", 6.0f);
    ScenePack::GeomObject *hidden = AddNode(record, "Hidden", "", Translation(0, 0, -10));
    AddShapeMesh(AddMeshFrame(hidden, 0), "Plain", BoxShape(1));
    ScenePack::GeomObject *aside = AddNode(record, "Aside", "", Translation(8, 0, -10));
    AddShapeMesh(AddMeshFrame(aside, 0), "Plain", BoxShape(1));
    AddPerspectiveCamera(record, "Eye", Identity(), 1.8f, 1.0f, 0.5f, 50.0f);
    Scene &scene = LoadScene(record);
    for (const char *name : {"Hidden", "Aside"})
        FindGeometry(scene, name)->GetMesh(0)->SetVisibilityTest(true);

    const Names boxes = {"Hidden", "Aside"};
    TracedFrame(scene);
    EXPECT_EQ(DrawOrder(*m_host.Counting(), scene, boxes), Names({"Aside"}));
    EXPECT_TRUE(FindGeometry(scene, "Hidden")->GetMesh(0)->IsOccludedMark());

    // Switched off after frames with them on, the camera moved a little (the
    // box is still in the hill's shadow from there, and in the shadow the
    // last planes bound): the box behind the hill is drawn.
    TracedFrame(scene);
    scene.SetOccludersEnabled(false);
    EXPECT_TRUE(scene.GetOccluderSet().GetActiveOccluders().empty());
    scene.FindObject("Eye", OBJECT_TYPE_CAMERA)->SetLocalMatrix(D3DXMATRIX(Translation(0.5f, 0, 0).data()));
    for (int frame = 0; frame < 2; ++frame) {
        TracedFrame(scene);
        const Names off = DrawOrder(*m_host.Counting(), scene, boxes);
        EXPECT_NE(std::find(off.begin(), off.end(), "Hidden"), off.end()) << "occluders off, frame " << frame;
        EXPECT_NE(std::find(off.begin(), off.end(), "Aside"), off.end()) << "occluders off, frame " << frame;
    }

    // On again, the hill hides the box from where the camera stands now.
    scene.SetOccludersEnabled(true);
    TracedFrame(scene);
    EXPECT_EQ(DrawOrder(*m_host.Counting(), scene, boxes), Names({"Aside"}));

    // Moved out of the hill's shadow, the box is drawn with the occluders on.
    scene.FindObject("Hidden", OBJECT_TYPE_GEOMETRY)->SetLocalMatrix(D3DXMATRIX(Translation(0, 12, -10).data()));
    TracedFrame(scene);
    const Names order = DrawOrder(*m_host.Counting(), scene, boxes);
    EXPECT_NE(std::find(order.begin(), order.end(), "Hidden"), order.end()) << "moved out of the hill's shadow";
}

TEST_F(SceneFrameTest, EnabledLightsGoToTheDeviceSlotsEachFrame) {
    ScenePack::Scene record = RedQuadInView();
    AddLight(record, "A", ScenePack::Light::POINT, Translation(0, 0, 2));
    AddLight(record, "B", ScenePack::Light::DIRECTIONAL, Identity());
    AddLight(record, "C", ScenePack::Light::SPOT, Translation(0, 1, 2));
    Scene &scene = LoadScene(record);
    RenderStateManager &manager = *RenderStateManager::Instance();
    m_host.RunFrames(1, [&](int) { scene.Render(); });
    EXPECT_EQ(scene.GetLightList()->GetActiveLightCount(), 3);
    for (DWORD slot = 0; slot < 3; ++slot)
        EXPECT_TRUE(manager.IsLightEnabled(slot)) << slot;
    EXPECT_FALSE(manager.IsLightEnabled(3));

    scene.FindLight("B")->Disable();
    m_host.RunFrames(1, [&](int) { scene.Render(); });
    EXPECT_EQ(scene.GetLightList()->GetActiveLightCount(), 2);
    EXPECT_FALSE(manager.IsLightEnabled(2));
    scene.DisableAllLights();
    m_host.RunFrames(1, [&](int) { scene.Render(); });
    EXPECT_EQ(scene.GetLightList()->GetActiveLightCount(), 0);
    scene.EnableAllLights();
    EXPECT_EQ(scene.FindLight("C")->GetDeviceIndex(), 2);

    // Another list takes the lights; the scene no longer owns it.
    SceneLightList other;
    scene.UseLightList(&other);
    EXPECT_EQ(other.GetLights().size(), 3u);
    EXPECT_EQ(scene.GetLightList(), &other);
    m_host.RunFrames(1, [&](int) { scene.Render(); });
    EXPECT_EQ(other.GetActiveLightCount(), 3);
    scene.UseLightList(nullptr);
    EXPECT_EQ(scene.GetLightList(), &other);
    m_scenes.clear();
}

// The scene benchmark compares a frame with its own recording issued as a
// plain loop; the recording must draw what the engine drew.
TEST_F(SceneFrameTest, ARecordedFrameIssuedAgainDrawsTheSamePicture) {
    ScenePack::Scene record = RedQuadInView();
    AddGlass(record);
    AddQuadObject(record, "Pane", "Glass", Translation(1, 1, 1));
    Scene &scene = LoadScene(record);
    CountingDevice &device = *m_host.Counting();
    std::vector<CountingDevice::RecordedCall> calls;
    device.ResetCounts();
    device.SetRecording(&calls);
    m_host.RunFrames(1, [&](int) { scene.Render(); });
    device.SetRecording(nullptr);
    std::vector<D3DCOLOR> engine, plain, replayed;
    ASSERT_TRUE(m_host.ReadBackBuffer(engine));
    ASSERT_EQ(device.Calls(DeviceMethod::DrawIndexedPrimitive), 2);
    EXPECT_TRUE(PixelNear(m_host.ReadPixel(8, 56), 0xFF0000)) << std::hex << m_host.ReadPixel(8, 56);

    ASSERT_FALSE(calls.empty());
    // A frame without them does not show the quads.
    m_host.RunFrames(1, nullptr, 0x0000FF);
    ASSERT_TRUE(m_host.ReadBackBuffer(plain));
    EXPECT_NE(plain, engine);

    const int before = device.TotalCalls();
    ASSERT_TRUE(m_host.BeginFrame(0x0000FF));
    for (const CountingDevice::RecordedCall &call : calls)
        EXPECT_EQ(call(m_host.RealDevice()), D3D_OK);
    ASSERT_TRUE(m_host.EndFrame());
    ASSERT_TRUE(m_host.ReadBackBuffer(replayed));
    EXPECT_EQ(replayed, engine);
    EXPECT_EQ(device.TotalCalls(), before) << "the calls went to the device they were given, not the wrapper";
}

TEST_F(SceneFrameTest, TheTreeIsUpdatedEveryFrame) {
    ScenePack::Scene record = RedQuadInView();
    ScenePack::GeomObject *mover = AddQuadObject(record, "Mover", "Red", Translation(0, 0, 0));
    AddMatrixFrame(mover->mutable_object(), 1000, Translation(4, 0, 0));
    mover->mutable_object()->set_animtimeend(1000);
    Scene &scene = LoadScene(record);
    GeomObject *object = FindGeometry(scene, "Mover");
    GetGlobalTimer()->SetTime(0);
    object->PlayAnimation(0, 1000, 1.0f, 1, false, false, 0);
    GetGlobalTimer()->SetTime(0.5f);
    m_host.RunFrames(1, [&](int) { scene.Render(); });
    EXPECT_NEAR(object->GetWorldMatrix()->_41, 2.0f, 0.2f);
    GetGlobalTimer()->SetTime(0.75f);
    scene.Update();
    EXPECT_NEAR(object->GetWorldMatrix()->_41, 3.0f, 0.2f);
}

TEST_F(SceneFrameTest, TheControlledCameraTakesOverFromTheScenesCamera) {
    Scene &scene = LoadScene(RedQuadInView());
    Camera *eye = scene.GetCurrentCamera();
    ASSERT_NE(eye, nullptr);
    CControlledCamera *controlled = scene.UseControlledCamera();
    ASSERT_NE(controlled, nullptr);
    EXPECT_EQ(scene.GetCurrentCamera(), controlled);
    EXPECT_EQ(controlled, CControlledCamera::GetInstancePointer());
    m_host.RunFrames(1, [&](int) { scene.Render(); });
    EXPECT_EQ(Camera::GetApplied(), controlled);
    EXPECT_EQ(Object::GetCurrentCamera(), controlled);
    scene.SetCurrentCamera(eye);
    CControlledCamera::SetInstance(nullptr);
    DeleteFileA("ControlledCameraStates.bin");
}

// Each light of the scene excludes the ground: drawing the ground switches off
// the device slots of the excluded lights that hold one, and on again after.
// A frame costs about as much more as the lights it has, not their square.
TEST_F(SceneFrameTest, AnObjectsExcludedLightsCostAFrameTheirNumberNotItsSquare) {
    const auto build = [](ScenePack::Scene &record, int n) {
        AddMaterial(record, "Red", 1, 0, 0);
        AddQuadObject(record, "Ground", "Red", Identity(), "", 20.0f);
        AddPerspectiveCamera(record, "Eye", Translation(0, 0, 5), 1.0f, 1.0f, 0.5f, 50.0f);
        for (int i = 0; i < n; ++i)
            AddLight(record, Numbered("Lamp", i), ScenePack::Light::POINT, Translation(0, 0, 2))
                ->add_excludedobject("Ground");
    };
    const auto check = [&](Scene &scene, int n) {
        EXPECT_EQ(FindGeometry(scene, "Ground")->GetExcludedLights().size(), size_t(n));
        TracedFrame(scene);
        // The update switches the eight slots off and on; the ground's draw
        // switches each off and on again, once.
        int off = 0, on = 0;
        for (const CountingDevice::Call &call : m_host.Counting()->TracedCalls(DeviceMethod::LightEnable))
            ++(call.args[1] ? on : off);
        EXPECT_EQ(off, 16) << n << " lights";
        EXPECT_EQ(on, 16) << n << " lights";
        for (DWORD slot = 0; slot < 8; ++slot)
            EXPECT_TRUE(RenderStateManager::Instance()->IsLightEnabled(slot)) << slot;
    };
    const std::pair<double, double> seconds = FramesAtTwoSizes(2000, build, check);
    EXPECT_LT(seconds.second, TEN_TIMES_THE_ITEMS_AT_MOST * seconds.first)
        << seconds.first * 1e3 << " ms for five frames of 2,000 lights, " << seconds.second * 1e3 << " ms of 20,000";
}

// Occluders far behind the objects, in view but hiding nothing: each drawn
// mesh is tested against the active ones, of which a frame takes at most 64.
TEST_F(SceneFrameTest, AFrameTestsItsMeshesAgainstABoundedNumberOfOccluders) {
    const auto build = [](ScenePack::Scene &record, int n) {
        AddMaterial(record, "Red", 1, 0, 0);
        AddPerspectiveCamera(record, "Eye", Translation(0, 0, 5), 1.0f, 1.0f, 0.5f, 100.0f);
        for (int i = 0; i < n; ++i) {
            const float x = -1.5f + 3.0f * float(i % 100) / 100, y = -1.5f + 3.0f * float(i / 100 % 100) / 100;
            AddQuadObject(record, Numbered("Pebble", i), "Red", Translation(x, y, 0), "", 0.01f);
            AddQuadObject(record, Numbered("WallOccluder", i), "Red", Translation(4 * x, 4 * y, -20), "", 0.01f);
        }
    };
    const auto check = [](Scene &scene, int n) {
        EXPECT_EQ(scene.GetOccluderSet().GetActiveOccluders().size(), OccluderSet::MAX_ACTIVE_OCCLUDERS) << n;
    };
    const std::pair<double, double> seconds = FramesAtTwoSizes(2000, build, check);
    EXPECT_LT(seconds.second, TEN_TIMES_THE_ITEMS_AT_MOST * seconds.first)
        << seconds.first * 1e3 << " ms for five frames of 2,000 objects and occluders, " << seconds.second * 1e3
        << " ms of 20,000";
}

// One object of many small quads sharing a material lit per light, and a lamp
// too far away to reach it: each part switches the lamp's slot off around its
// draw. The object decides that once a frame, not once for each part over all
// its meshes, so a frame costs about as much more as the parts it has.
TEST_F(SceneFrameTest, AnObjectOfManyPartsCullsItsLightsOnceAFrame) {
    const auto build = [](ScenePack::Scene &record, int n) {
        ScenePack::Material *bumpy = AddMaterial(record, "Bumpy", 1, 1, 1);
        for (const char *kind : {"Diffuse", "Bump"}) {
            ScenePack::TextureMap *map = bumpy->add_texturemap();
            map->set_typename_(kind);
            map->set_texcoordchannel(0);
            map->add_texture("Diffuse.png");
        }
        ScenePack::MeshFrame *tiles = AddMeshFrame(AddNode(record, "Tiles"), 0);
        for (int i = 0; i < n; ++i)
            AddShapeMesh(tiles, "Bumpy",
                         Moved(QuadShape(0.01f, 0.01f), -1 + 0.02f * float(i % 100), -1 + 0.02f * float(i / 100 % 100), 0));
        ScenePack::Light *lamp = AddLight(record, "Lamp", ScenePack::Light::POINT, Translation(0, 0, 40));
        lamp->set_range(1);
        AddPerspectiveCamera(record, "Eye", Translation(0, 0, 5), 1.0f, 1.0f, 0.5f, 50.0f);
    };
    const auto check = [&](Scene &scene, int n) {
        const GeomObject *tiles = FindGeometry(scene, "Tiles");
        ASSERT_EQ(tiles->GetMeshCount(), unsigned(n));
        ASSERT_TRUE(tiles->GetMesh(0)->GetMaterial()->IsPerLight());
        TracedFrame(scene);
        // The update switches the lamp's slot off and on; the parts, drawn
        // together, once again.
        int off = 0, on = 0;
        for (const CountingDevice::Call &call : m_host.Counting()->TracedCalls(DeviceMethod::LightEnable))
            ++(call.args[1] ? on : off);
        EXPECT_EQ(off, 2) << n;
        EXPECT_EQ(on, 2) << n;
    };
    const std::pair<double, double> seconds = FramesAtTwoSizes(1000, build, check);
    EXPECT_LT(seconds.second, TEN_TIMES_THE_ITEMS_AT_MOST * seconds.first)
        << seconds.first * 1e3 << " ms for five frames of 1,000 parts, " << seconds.second * 1e3 << " ms of 10,000";
}

// The parts of one object that share a per-light material are drawn a pass
// at a time, where the first of them stands in the queue: the ambient pass of
// every part, then the light's pass of every part. Drawn a part at a time, the device switched shaders twice for each
// part, and Wine's device takes tens of microseconds for a switch. Each pass
// leaves its depth writes in the state of its draws: the first on, the others
// off.
TEST_F(SceneFrameTest, PartsOfOnePerLightMaterialAreDrawnAPassAtATime) {
    ScenePack::Scene record;
    ScenePack::Material *bumpy = AddMaterial(record, "Bumpy", 1, 1, 1);
    for (const char *kind : {"Diffuse", "Bump"}) {
        ScenePack::TextureMap *map = bumpy->add_texturemap();
        map->set_typename_(kind);
        map->set_texcoordchannel(0);
        map->add_texture("Diffuse.png");
    }
    // Two objects at one place: their parts, at one distance, take turns in
    // the queue.
    const int parts = 20;
    for (const char *name : {"Tiles", "Slabs"}) {
        ScenePack::MeshFrame *frame = AddMeshFrame(AddNode(record, name), 0);
        for (int i = 0; i < parts; ++i)
            AddShapeMesh(frame, "Bumpy",
                         Moved(QuadShape(0.1f, 0.1f), -1 + 0.2f * float(i % 10), -0.2f * float(i / 10), 0));
    }
    AddLight(record, "Lamp", ScenePack::Light::POINT, Translation(0, 0, 2))->set_range(100);
    AddPerspectiveCamera(record, "Eye", Translation(0, 0, 5), 1.0f, 1.0f, 0.5f, 50.0f);
    Scene &scene = LoadScene(record);
    m_host.RunFrames(1, [&](int) { scene.Render(); });
    ASSERT_TRUE(FindGeometry(scene, "Tiles")->GetMesh(0)->GetMaterial()->IsPerLight());
    TracedFrame(scene);

    // The depth writes in force at each draw, in order.
    std::vector<DWORD> writes;
    DWORD write = TRUE;
    for (const CountingDevice::Call &call : m_host.Counting()->GetTrace()) {
        if (call.method == DeviceMethod::SetRenderState && call.args[0] == D3DRS_ZWRITEENABLE)
            write = call.args[1];
        else if (call.method == DeviceMethod::DrawIndexedPrimitive)
            writes.push_back(write);
    }
    // One object's parts, pass by pass, then the other's.
    ASSERT_EQ(writes.size(), size_t(4 * parts));
    for (int i = 0; i < 4 * parts; ++i)
        EXPECT_EQ(writes[size_t(i)], i % (2 * parts) < parts ? DWORD(TRUE) : DWORD(FALSE)) << "draw " << i;
}

// Meshes in as many vertex formats as there are meshes: each has a pooled
// buffer of its own, and the first frame groups the parts by it. Finding a
// part's pool costs the same however many pools there are. (The object is the
// host's, made outside a load: a load's account would not take so many pools.)
TEST_F(SceneFrameTest, PartsInManyVertexFormatsAreGroupedInAboutTenTimesTheTime) {
    double seconds[2] = {0, 0};
    MeasureGrowth(seconds, [&] {
        for (int size = 0; size < 2; ++size) {
            const int n = size == 0 ? 1000 : 10000;
            ScenePack::Scene record;
            AddMaterial(record, "Red", 1, 0, 0);
            AddPerspectiveCamera(record, "Eye", Translation(0, 0, 5), 1.0f, 1.0f, 0.5f, 50.0f);
            Scene &scene = LoadScene(record, "Formats.scn");
            ScenePack::GeomObject tiles;
            tiles.mutable_object()->set_name("Tiles");
            ScenePack::MeshFrame *frame = AddMeshFrame(&tiles, 0);
            const Shape quad = QuadShape(0.01f, 0.01f);
            // One set of texture coordinates: the size bits of the sets after it
            // change the format, not the layout.
            for (int i = 0; i < n; ++i)
                AddRawMesh(frame, "Red", FVF_POSITION_NORMAL_TEXTURE | uint32_t(i + 1) << 18,
                           int32_t(quad.vertices.size()), VertexBytes(quad), int32_t(quad.indices.size()),
                           IndexBytes(quad.indices));
            ASSERT_TRUE(scene.AddObject(new GeomObject(tiles, &scene)));
            ASSERT_EQ(FindGeometry(scene, "Tiles")->GetMeshCount(), unsigned(n));
            GeomObjectPart::ResetGroups();
            scene.GetCurrentCamera()->Apply();
            const double start = WallSeconds();
            for (RenderQueueObjectPart *part : scene.GetRenderQueue())
                part->ComputeSortKey();
            seconds[size] = WallSeconds() - start;
            std::set<int32_t> groups;
            for (const RenderQueueObjectPart *part : scene.GetRenderQueue())
                groups.insert(part->groupKey);
            EXPECT_EQ(groups.size(), size_t(n));
            m_scenes.clear();
        }
    });
    EXPECT_LT(seconds[1], TEN_TIMES_THE_ITEMS_AT_MOST * std::max(seconds[0], SHORTEST_COMPARED_SECONDS))
        << seconds[0] * 1e3 << " ms for 1,000 parts, " << seconds[1] * 1e3 << " ms for 10,000";
}

// An object taken out of the scene takes all its parts out of the queue in one
// pass: an object of ten times the parts goes in about ten times the time.
TEST_F(SceneFrameTest, AnObjectOfTenTimesThePartsLeavesTheQueueInAboutTenTimesTheTime) {
    double seconds[2] = {0, 0};
    MeasureGrowth(seconds, [&] {
        for (int size = 0; size < 2; ++size) {
            const int n = size == 0 ? 2000 : 20000;
            ScenePack::Scene record;
            AddMaterial(record, "Red", 1, 0, 0);
            AddQuadObject(record, "Before", "Red", Identity());
            ScenePack::MeshFrame *tiles = AddMeshFrame(AddNode(record, "Tiles"), 0);
            for (int i = 0; i < n; ++i)
                AddShapeMesh(tiles, "Red", QuadShape(0.01f, 0.01f));
            AddQuadObject(record, "After", "Red", Identity());
            Scene &scene = LoadScene(record, "Parts.scn");
            GeomObject *object = FindGeometry(scene, "Tiles");
            seconds[size] = ShortestSeconds(
                3,
                [&] {
                    if (!scene.FindGeomObject("Tiles"))
                        scene.AddObject(object);
                },
                [&] { scene.RemoveObject(object); });
            EXPECT_EQ(scene.FindGeomObject("Tiles"), nullptr);
            EXPECT_EQ(QueueOrder(scene), Names({"After", "Before"}));
            scene.AddObject(object);
            m_scenes.clear();
        }
    });
    EXPECT_LT(seconds[1], TEN_TIMES_THE_ITEMS_AT_MOST * std::max(seconds[0], SHORTEST_COMPARED_SECONDS))
        << seconds[0] * 1e3 << " ms for 2,000 parts, " << seconds[1] * 1e3 << " ms for 20,000";
}
