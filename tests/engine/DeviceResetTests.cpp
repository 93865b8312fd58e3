// Device objects and RenderStateManager::ResetDevice on Wine's device.

#include "BenchClock.h"
#include "EngineTestHost.h"

#include "Engine/DeviceObject.h"
#include "Engine/RenderStateManager.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Notes each notice with the number of device resets made before it.
class RecordingObject : public CDeviceObject {
public:
    RecordingObject(const std::string &name, std::vector<std::string> &notices, CountingDevice *device)
        : m_name(name), m_notices(notices), m_device(device) {}
    void OnDeviceLost() override {
        m_notices.push_back(m_name + " before reset " + std::to_string(m_device->Calls(DeviceMethod::Reset)));
    }

private:
    std::string m_name;
    std::vector<std::string> &m_notices;
    CountingDevice *m_device;
};

class ResetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.IsReady()) << host.Error();
        manager = RenderStateManager::Instance();
        device = host.Counting();
        device->ResetCounts();
    }

    DWORD DeviceRenderState(D3DRENDERSTATETYPE state) const {
        DWORD value = 0xDEADBEEF;
        host.RealDevice()->GetRenderState(state, &value);
        return value;
    }

    EngineTestHost host{64, 64, EngineTestHost::COUNTING};
    RenderStateManager *manager = nullptr;
    CountingDevice *device = nullptr;
    std::vector<std::string> notices;
};

TEST_F(ResetTest, AResetWithoutDeviceObjectsPutsTheCachesBackToTheDefaults) {
    manager->SetRenderState(D3DRS_ZENABLE, 0);
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    manager->SetSamplerState(2, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    EXPECT_TRUE(host.ResetDevice());
    EXPECT_EQ(device->Calls(DeviceMethod::Reset), 1);
    EXPECT_EQ(device->Calls(DeviceMethod::GetDisplayMode), 1);
    EXPECT_EQ(manager->GetRenderState(D3DRS_ZENABLE), 1u);
    EXPECT_EQ(manager->GetTextureStageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
    EXPECT_EQ(manager->GetSamplerState(2, D3DSAMP_MINFILTER), DWORD(D3DTEXF_POINT));
    EXPECT_EQ(DeviceRenderState(D3DRS_ZENABLE), 1u);
    // The cache and the device agree again: setting 0 goes out.
    device->ResetCounts();
    manager->SetRenderState(D3DRS_ZENABLE, 0);
    EXPECT_EQ(device->Calls(DeviceMethod::SetRenderState), 1);
}

TEST_F(ResetTest, DeviceObjectsAreToldBeforeTheResetInTheOrderTheyWereMade) {
    RecordingObject first("first", notices, device);
    RecordingObject second("second", notices, device);
    EXPECT_TRUE(host.ResetDevice());
    EXPECT_TRUE(host.ResetDevice());
    const std::vector<std::string> expected = {"first before reset 0", "second before reset 0",
                                               "first before reset 1", "second before reset 1"};
    EXPECT_EQ(notices, expected);
}

TEST_F(ResetTest, AFailedResetIsLoggedWaitsAndLeavesTheCaches) {
    RecordingObject object("object", notices, device);
    manager->SetRenderState(D3DRS_ZENABLE, 0);
    device->FailNext(DeviceMethod::Reset, D3DERR_DEVICELOST);
    LogSince log;
    // Wine's GetTickCount is a copy the wineserver refreshes, which a busy machine
    // leaves behind by tens of milliseconds; the performance counter reads the clock.
    const double start = WallSeconds();
    EXPECT_FALSE(host.ResetDevice());
    const double elapsed = WallSeconds() - start;
    EXPECT_GE(elapsed, 0.45);
    EXPECT_LT(elapsed, 20.0);
    EXPECT_EQ(log.CountLines(""), 1);
    EXPECT_NE(log.Text().find("FAILED to reset device: D3DERR_DEVICELOST\n"), std::string::npos) << log.Text();
    EXPECT_EQ(manager->GetRenderState(D3DRS_ZENABLE), 0u);
    EXPECT_EQ(notices.size(), 1u);

    EXPECT_TRUE(host.ResetDevice());
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_EQ(manager->GetRenderState(D3DRS_ZENABLE), 1u);
}

TEST_F(ResetTest, ADestroyedObjectIsNotToldAgain) {
    auto first = std::make_unique<RecordingObject>("first", notices, device);
    RecordingObject second("second", notices, device);
    const int registered = manager->GetDeviceObjectCount();
    first.reset();
    EXPECT_EQ(manager->GetDeviceObjectCount(), registered - 1);
    EXPECT_TRUE(host.ResetDevice());
    EXPECT_EQ(notices, std::vector<std::string>{"second before reset 0"});
}

TEST_F(ResetTest, APointerListedTwiceLeavesWithBothEntries) {
    const int before = manager->GetDeviceObjectCount();
    {
        RecordingObject object("twice", notices, device);
        manager->AddDeviceObject(&object);
        EXPECT_EQ(manager->GetDeviceObjectCount(), before + 2);
        EXPECT_TRUE(host.ResetDevice());
        EXPECT_EQ(notices.size(), 2u);
    }
    EXPECT_EQ(manager->GetDeviceObjectCount(), before);
    EXPECT_TRUE(host.ResetDevice());
    EXPECT_EQ(notices.size(), 2u);
}

// An object told of the reset may destroy others: those not yet told are not told.
class DestroyingObject : public CDeviceObject {
public:
    DestroyingObject(std::vector<std::string> &notices, std::unique_ptr<RecordingObject> &victim)
        : m_notices(notices), m_victim(victim) {}
    void OnDeviceLost() override {
        m_notices.push_back("destroyer");
        m_victim.reset();
    }

private:
    std::vector<std::string> &m_notices;
    std::unique_ptr<RecordingObject> &m_victim;
};

TEST_F(ResetTest, AnObjectToldMayDestroyTheNextOne) {
    std::unique_ptr<RecordingObject> next;
    DestroyingObject destroyer(notices, next);
    next = std::make_unique<RecordingObject>("next", notices, device);
    RecordingObject last("last", notices, device);
    const int registered = manager->GetDeviceObjectCount();
    EXPECT_TRUE(host.ResetDevice());
    EXPECT_EQ(notices, (std::vector<std::string>{"destroyer", "last before reset 0"}));
    EXPECT_EQ(manager->GetDeviceObjectCount(), registered - 1);
}

// Adding and removing a device object costs the same however many are listed:
// making and destroying ten times the objects takes about ten times as long (a
// list searched on each removal took a hundred times, seconds for the larger
// set). The small set takes a few milliseconds, too short to time alone on a
// busy machine, so the bound allows half a second beside the ratio.
TEST(DeviceObjectList, AddingAndRemovingDoesNotGrowWithTheObjectsListed) {
    class Quiet : public CDeviceObject {
    public:
        void OnDeviceLost() override {}
    };
    RenderStateManager::SetInstance(new RenderStateManager);
    const auto seconds = [](size_t count) {
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            const double start = WallSeconds();
            {
                std::vector<std::unique_ptr<Quiet>> objects(count);
                for (std::unique_ptr<Quiet> &object : objects)
                    object.reset(new Quiet);
            }
            best = std::min(best, WallSeconds() - start);
        }
        return best;
    };
    const size_t small = 5000;
    const double few = seconds(small);
    const double many = seconds(small * 10);
    EXPECT_EQ(RenderStateManager::Instance()->GetDeviceObjectCount(), 0);
    RenderStateManager::SetInstance(nullptr);
    EXPECT_LT(many, 30 * few + 0.5) << small << " objects: " << few << " s; " << small * 10 << ": " << many << " s";
}

TEST_F(ResetTest, AnObjectThatOutlivesItsManagerMakesNoNewManager) {
    auto object = std::make_unique<RecordingObject>("late", notices, device);
    RenderStateManager::SetInstance(nullptr);
    object.reset();
    EXPECT_EQ(RenderStateManager::GetExistingInstance(), nullptr);
}

TEST_F(ResetTest, ANewManagerDoesNotTellTheObjectsOfTheOldOne) {
    RecordingObject old("old", notices, device);
    RenderStateManager::SetInstance(new RenderStateManager);
    RenderStateManager::Instance()->SetDevice(host.Device());
    RecordingObject fresh("new", notices, device);
    EXPECT_TRUE(host.ResetDevice());
    EXPECT_EQ(notices, std::vector<std::string>{"new before reset 0"});
}

struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
};

// A quad of 1 x 1 facing the viewer, lit by what the device holds, with a white material.
void DrawLitQuad(IDirect3DDevice9 *device) {
    const LitVertex quad[4] = {{-0.5f, -0.5f, 0.0f, 0.0f, 0.0f, -1.0f},
                               {-0.5f, 0.5f, 0.0f, 0.0f, 0.0f, -1.0f},
                               {0.5f, -0.5f, 0.0f, 0.0f, 0.0f, -1.0f},
                               {0.5f, 0.5f, 0.0f, 0.0f, 0.0f, -1.0f}};
    D3DMATERIAL9 material = {};
    material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    device->SetMaterial(&material);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex));
}

// Reset puts the device's lights, transforms and clip plane back to its defaults; the
// manager sends what it holds, so a frame drawn after the reset looks as before.
TEST_F(ResetTest, LightsTransformsAndTheClipPlaneHoldAfterAReset) {
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
    light.Direction = D3DXVECTOR3(0.0f, 0.0f, 1.0f);
    ASSERT_EQ(manager->SetLight(0, &light), S_OK);
    ASSERT_EQ(manager->LightEnable(0, TRUE), S_OK);
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, -0.5f, 0.0f, 0.0f);   // the quad sits in the left half
    manager->SetTransform(D3DTS_WORLD, &world);
    D3DXMATRIX projection;
    D3DXMatrixOrthoLH(&projection, 2.0f, 2.0f, -1.0f, 1.0f);
    manager->SetTransform(D3DTS_PROJECTION, &projection);
    const float plane[4] = {0.0f, -1.0f, 0.0f, 0.0f};   // keeps y <= 0: the lower half
    manager->SetClipPlane(0, plane);
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before the reset" : "after the reset");
        if (round == 1) {
            ASSERT_TRUE(host.ResetDevice());
        }
        manager->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
        ASSERT_TRUE(host.BeginFrame(0x000000));
        DrawLitQuad(host.RealDevice());
        host.RealDevice()->EndScene();
        EXPECT_TRUE(PixelNear(host.ReadPixel(16, 40), 0xFF8040, 3)) << std::hex << host.ReadPixel(16, 40);
        EXPECT_EQ(host.ReadPixel(16, 24), 0x000000u);   // clipped away
        EXPECT_EQ(host.ReadPixel(48, 40), 0x000000u);   // right of the moved quad
        host.RealDevice()->Present(nullptr, nullptr, nullptr, nullptr);
        manager->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    }
    EXPECT_TRUE(manager->IsLightEnabled(0));
    EXPECT_EQ(manager->GetEnabledLightCount(), 1);
    WINBOOL enabled = FALSE;
    host.RealDevice()->GetLightEnable(0, &enabled);
    EXPECT_TRUE(enabled);
    D3DMATRIX sentWorld;
    host.RealDevice()->GetTransform(D3DTS_WORLD, &sentWorld);
    EXPECT_EQ(sentWorld._41, -0.5f);
}

} // namespace
