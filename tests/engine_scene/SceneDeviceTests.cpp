// Cameras and lights on Wine's Direct3D 9 device: what Camera::Apply and
// SceneLightList::Update send, read back from the device, and a lit grid drawn
// through them and read back from the back buffer.

#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/Light.h"
#include "Engine/RenderStateManager.h"
#include "EngineTestHost.h"
#include "SceneTestSupport.h"

#include <memory>
#include <vector>

using namespace SceneFixtures;

namespace {

const float kQuarterTurn = 1.5707964f;
const int kSize = 64;

struct GridVertex {
    float x, y, z;
    float nx, ny, nz;
};

// A 10 x 10 grid in the plane z = 0 facing +Z, fine enough for per-vertex lighting
// to show where a light falls: 32 x 32 cells.
void DrawLitGrid(IDirect3DDevice9 *device) {
    const int cells = 32;
    std::vector<GridVertex> vertices;
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            vertices.push_back(GridVertex{-5 + 10.0f * float(i) / cells,
                                          -5 + 10.0f * float(j) / cells, 0, 0, 0, 1});
    std::vector<WORD> indices;
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const WORD a = WORD(j * (cells + 1) + i), b = WORD(a + 1), c = WORD(a + cells + 1),
                       d = WORD(c + 1);
            indices.insert(indices.end(), {a, b, c, b, d, c});
        }

    RenderStateManager *manager = RenderStateManager::Instance();
    manager->SetRenderState(D3DRS_LIGHTING, TRUE);
    manager->SetRenderState(D3DRS_AMBIENT, 0);
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    manager->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    manager->SetTransform(D3DTS_WORLD, &identity);
    D3DMATERIAL9 material = {};
    material.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    device->SetMaterial(&material);
    device->SetTexture(0, nullptr);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(vertices.size()),
                                   UINT(indices.size() / 3), indices.data(), D3DFMT_INDEX16,
                                   vertices.data(), sizeof(GridVertex));
}

// The pixel where world point (x, y, 0) lands for the overhead camera below:
// 10 units above the grid, a quarter turn of view, square aspect.
int ScreenX(float x) { return int(kSize / 2 + x / 10.0f * (kSize / 2)); }
int ScreenY(float y) { return int(kSize / 2 - y / 10.0f * (kSize / 2)); }

class SceneDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetGlobalClock(0);
        host.reset(new EngineTestHost(kSize, kSize));
        ASSERT_TRUE(host->IsReady()) << host->Error();
        camera.reset(new Camera("Overhead"));
        camera->SetAspectRatio(1);
        camera->SetNearPlane(1);
        camera->SetWorldMatrix(ToMatrix(Translation(0, 0, 10)));
        root.reset(new Object("Root"));
    }
    void TearDown() override {
        CDebugInfo::SetInstance(nullptr);
        lights.clear();
        camera.reset();
        root.reset();
        host.reset();
    }

    Light *AddSceneLight(ScenePack::Light::Type type, const MatrixValues &local) {
        ScenePack::Scene scene;
        ScenePack::Light *record = AddLight(scene, "Light" + std::to_string(lights.size()), type,
                                            local);
        record->set_range(5);
        lights.emplace_back(new Light(*record));
        Light *light = lights.back().get();
        light->Enable();
        root->AddChild(light);
        list.Add(light, true);
        return light;
    }

    // One frame: tree, lights, camera, the grid; then the red channel at the
    // pixels of the given world points.
    std::vector<int> DrawAndRead(const std::vector<D3DXVECTOR2> &points) {
        root->UpdateTree();
        list.Update();
        host->RunFrames(1, [&](int) {
            camera->Apply();
            DrawLitGrid(host->Device());
        });
        std::vector<int> reds;
        for (const D3DXVECTOR2 &point : points)
            reds.push_back(PixelRed(host->ReadPixel(ScreenX(point.x), ScreenY(point.y))));
        return reds;
    }

    std::unique_ptr<EngineTestHost> host;
    std::unique_ptr<Camera> camera;
    std::unique_ptr<Object> root;
    std::vector<std::unique_ptr<Light>> lights;
    SceneLightList list;
};

} // namespace

TEST_F(SceneDeviceTest, ApplySendsViewAndProjection) {
    camera->SetWorldMatrix(ToMatrix(Multiply(RotationX(0.3f), Translation(1, -4, 6))));
    RenderStateManager *manager = RenderStateManager::Instance();
    manager->TransformClipPlane();
    ASSERT_FALSE(manager->TransformClipPlane());
    camera->Apply();
    IDirect3DDevice9 *device = host->RealDevice();
    D3DXMATRIX view, projection;
    ASSERT_EQ(D3D_OK, device->GetTransform(D3DTS_VIEW, &view));
    ASSERT_EQ(D3D_OK, device->GetTransform(D3DTS_PROJECTION, &projection));
    EXPECT_TRUE(MatricesNear(*camera->GetViewMatrix(), view, 0));
    EXPECT_TRUE(MatricesNear(*camera->GetProjectionMatrix(), projection, 0));
    EXPECT_TRUE(MatricesNear(view, *manager->GetTransform(D3DTS_VIEW), 0));
    EXPECT_TRUE(MatricesNear(projection, *manager->GetTransform(D3DTS_PROJECTION), 0));
    // The clip plane's clip-space form is stale after a new view.
    EXPECT_TRUE(manager->TransformClipPlane());
}

TEST_F(SceneDeviceTest, AppliedCameraFramesTheGrid) {
    AddSceneLight(ScenePack::Light::DIRECTIONAL, Identity());
    const std::vector<int> reds = DrawAndRead({D3DXVECTOR2(0, 0), D3DXVECTOR2(4, 4)});
    EXPECT_GT(reds[0], 240);
    EXPECT_GT(reds[1], 240);
    // Beyond the grid's edge the clear colour stays.
    EXPECT_EQ(0, PixelRed(host->ReadPixel(2, 2)));
    // A camera turned away sees nothing of it.
    camera->SetWorldMatrix(ToMatrix(Multiply(RotationX(2 * kQuarterTurn), Translation(0, 0, 10))));
    EXPECT_EQ((std::vector<int>{0, 0}), DrawAndRead({D3DXVECTOR2(0, 0), D3DXVECTOR2(4, 4)}));
}

TEST_F(SceneDeviceTest, PointLightBrightensItsSurroundings) {
    AddSceneLight(ScenePack::Light::POINT, Translation(-3, 0, 1));
    const std::vector<int> reds = DrawAndRead({D3DXVECTOR2(-3, 0), D3DXVECTOR2(-1, 0), D3DXVECTOR2(3, 0)});
    EXPECT_GT(reds[0], 200);          // under the light
    EXPECT_LT(reds[1], reds[0]);      // farther, at a slant
    EXPECT_GT(reds[1], 30);
    EXPECT_LT(reds[2], 10);           // out of its range of 5
}

TEST_F(SceneDeviceTest, SpotLightFillsOnlyItsCone) {
    // Straight down from (3, 0, 4): the node's local -Z.
    Light *spot = AddSceneLight(ScenePack::Light::SPOT, Translation(3, 0, 4));
    const std::vector<int> reds = DrawAndRead({D3DXVECTOR2(3, 0), D3DXVECTOR2(3, 3.5f), D3DXVECTOR2(-3, 0)});
    EXPECT_EQ(-1.0f, spot->GetDirection().z);
    EXPECT_GT(reds[0], 200);          // inside the inner cone
    EXPECT_LT(reds[1], 10);           // outside the outer cone (radius 4 tan 0.5 = 2.2)
    EXPECT_LT(reds[2], 10);
}

TEST_F(SceneDeviceTest, DirectionalLightByItsAngle) {
    Light *sun = AddSceneLight(ScenePack::Light::DIRECTIONAL, Identity());
    const int straight = DrawAndRead({D3DXVECTOR2(0, 0)})[0];
    EXPECT_GT(straight, 240);
    // Tilted by 60 degrees: half as bright.
    sun->SetLocalMatrix(ToMatrix(RotationX(2 * kQuarterTurn / 3)));
    const int tilted = DrawAndRead({D3DXVECTOR2(0, 0)})[0];
    EXPECT_NEAR(128, tilted, 12);
    // Shining from below: nothing reaches the upper side.
    sun->SetLocalMatrix(ToMatrix(RotationX(2 * kQuarterTurn)));
    EXPECT_LT(DrawAndRead({D3DXVECTOR2(0, 0)})[0], 10);
}

TEST_F(SceneDeviceTest, DisabledLightLeavesTheGridDark) {
    Light *lamp = AddSceneLight(ScenePack::Light::POINT, Translation(0, 0, 1));
    EXPECT_GT(DrawAndRead({D3DXVECTOR2(0, 0)})[0], 200);
    lamp->Disable();
    EXPECT_LT(DrawAndRead({D3DXVECTOR2(0, 0)})[0], 10);
    BOOL enabled = TRUE;
    host->RealDevice()->GetLightEnable(0, &enabled);
    EXPECT_FALSE(enabled);
}

TEST_F(SceneDeviceTest, EightDeviceSlotsInListOrder) {
    for (int i = 0; i < 10; ++i)
        AddSceneLight(ScenePack::Light::POINT, Translation(float(i), 0, 1));
    lights[2]->Disable();
    root->UpdateTree();
    list.Update();
    IDirect3DDevice9 *device = host->RealDevice();
    RenderStateManager *manager = RenderStateManager::Instance();
    // Slots 0 to 7 hold the enabled lights 0, 1, 3, 4, ... 8 in order.
    const int expected[] = {0, 1, 3, 4, 5, 6, 7, 8};
    for (DWORD slot = 0; slot < 8; ++slot) {
        BOOL enabled = FALSE;
        ASSERT_EQ(D3D_OK, device->GetLightEnable(slot, &enabled)) << slot;
        EXPECT_TRUE(enabled) << slot;
        D3DLIGHT9 light = {};
        ASSERT_EQ(D3D_OK, device->GetLight(slot, &light));
        EXPECT_EQ(float(expected[slot]), light.Position.x) << slot;
        EXPECT_TRUE(manager->IsLightEnabled(slot));
    }
    EXPECT_EQ(8, manager->GetEnabledLightCount());
    EXPECT_EQ(8, list.GetActiveLightCount());

    // Fewer lights the next frame: the slots they leave are switched off.
    for (size_t i = 0; i < 7; ++i)
        lights[i]->Disable();
    root->UpdateTree();
    list.Update();
    EXPECT_EQ(3, list.GetActiveLightCount());
    for (DWORD slot = 0; slot < 8; ++slot) {
        BOOL enabled = FALSE;
        device->GetLightEnable(slot, &enabled);
        EXPECT_EQ(slot < 3, enabled != FALSE) << slot;
    }
    EXPECT_EQ(3, manager->GetEnabledLightCount());
    D3DLIGHT9 first = {};
    device->GetLight(0, &first);
    EXPECT_EQ(7.0f, first.Position.x);
}

TEST_F(SceneDeviceTest, LightSwitchedThroughItsSlot) {
    Light *lamp = AddSceneLight(ScenePack::Light::POINT, Translation(0, 0, 1));
    root->UpdateTree();
    list.Update();
    IDirect3DDevice9 *device = host->RealDevice();
    BOOL enabled = FALSE;
    lamp->SetDeviceLightEnable(false);
    device->GetLightEnable(0, &enabled);
    EXPECT_FALSE(enabled);
    lamp->SetDeviceLightEnable(true);
    device->GetLightEnable(0, &enabled);
    EXPECT_TRUE(enabled);
    // No slot, no device call.
    lamp->SetDeviceIndex(-1);
    lamp->SetDeviceLightEnable(false);
    device->GetLightEnable(0, &enabled);
    EXPECT_TRUE(enabled);
}

TEST_F(SceneDeviceTest, DebugOverlayShowsAxesNameAndFramePath) {
    CDebugInfo::SetInstance(nullptr);
    NodeSet nodes("animated_nodes");
    Object &walker = *nodes.Find("Walker");
    EXPECT_TRUE(walker.SetShowDebugInfo(true));
    EXPECT_TRUE(walker.GetShowDebugInfo());
    camera->Apply();
    nodes.Update();
    CDebugInfo &overlay = *CDebugInfo::Instance();
    // Three arrows, the name on screen, and one segment per matrix frame.
    EXPECT_FALSE(overlay.GetTriangles().GetVertices().empty());
    EXPECT_EQ(int(std::string("Walker").size()), overlay.GetTextBatch().GetQueuedCharacters());
    ASSERT_EQ(8u, overlay.GetLines().GetVertices().size());
    EXPECT_EQ(4.0f, overlay.GetLines().GetVertices()[7].x);
    // The other nodes show nothing.
    overlay.Clear();
    walker.SetShowDebugInfo(false);
    nodes.Update();
    EXPECT_TRUE(overlay.GetTriangles().GetVertices().empty());

    // Off screen the name goes to the edge at once, not into the queue.
    Object &spinner = *nodes.Find("Spinner");
    spinner.SetShowDebugInfo(true);
    spinner.SetLocalMatrix(ToMatrix(Translation(100, 0, 0)));
    nodes.Update();
    EXPECT_EQ(0, overlay.GetTextBatch().GetQueuedCharacters());
    EXPECT_FALSE(overlay.GetTriangles().GetVertices().empty());
}
