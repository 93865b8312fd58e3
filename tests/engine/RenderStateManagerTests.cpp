// The render-state manager on Wine's device, seen through the counting wrapper:
// what the cached setters and the undo levels send, the default-state table, the
// matrix cache with its depth bias, clip plane 0, the light table, the byte counters
// and the creation wrappers.

#include "EngineTestHost.h"
#include "LargeImages.h"
#include "TestImages.h"

#include "Engine/ImageSize.h"
#include "Engine/RenderStateManager.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/Singleton.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

const DWORD FLOAT_ONE = 0x3F800000;

class ManagerTest : public ::testing::Test {
public:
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
    DWORD DeviceStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const {
        DWORD value = 0xDEADBEEF;
        host.RealDevice()->GetTextureStageState(stage, type, &value);
        return value;
    }
    DWORD DeviceSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const {
        DWORD value = 0xDEADBEEF;
        host.RealDevice()->GetSamplerState(sampler, type, &value);
        return value;
    }
    D3DMATRIX DeviceTransform(D3DTRANSFORMSTATETYPE kind) const {
        D3DMATRIX matrix;
        std::memset(&matrix, 0xCD, sizeof(matrix));
        host.RealDevice()->GetTransform(kind, &matrix);
        return matrix;
    }

    EngineTestHost host{64, 64, EngineTestHost::COUNTING};
    RenderStateManager *manager = nullptr;
    CountingDevice *device = nullptr;
};

bool MatricesNear(const D3DMATRIX &a, const D3DMATRIX &b, float tolerance = 1e-5f) {
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            if (std::fabs(a.m[row][column] - b.m[row][column]) > tolerance * (1.0f + std::fabs(b.m[row][column])))
                return false;
        }
    }
    return true;
}

D3DXMATRIX Perspective(float fieldOfView, float aspect, float nearPlane, float farPlane) {
    D3DXMATRIX matrix;
    D3DXMatrixPerspectiveFovLH(&matrix, fieldOfView, aspect, nearPlane, farPlane);
    return matrix;
}

// --- The default table ---

struct StateValue {
    DWORD state;
    DWORD value;
};

const StateValue DEFAULT_RENDER_STATES[] = {
    {7, 1}, {8, 3}, {9, 2}, {14, 1}, {15, 0}, {16, 1}, {19, 2}, {20, 1}, {22, 3}, {23, 4}, {24, 0}, {25, 8},
    {26, 0}, {27, 0}, {28, 0}, {29, 0}, {34, 0}, {35, 0}, {36, FLOAT_ONE}, {37, FLOAT_ONE}, {38, FLOAT_ONE},
    {195, 0}, {48, 0}, {52, 0}, {53, 1}, {54, 1}, {55, 1}, {56, 8}, {57, 0}, {58, 0xFFFFFFFF},
    {59, 0xFFFFFFFF}, {60, 0xFFFFFFFF}, {128, 0}, {129, 0}, {130, 0}, {131, 0}, {132, 0}, {133, 0}, {134, 0},
    {135, 0}, {136, 1}, {137, 1}, {139, 0}, {140, 0}, {141, 1}, {142, 1}, {143, 0}, {145, 1}, {146, 2},
    {147, 0}, {148, 0}, {151, 0}, {152, 0}, {154, FLOAT_ONE}, {155, FLOAT_ONE}, {156, 0}, {157, 0},
    {158, FLOAT_ONE}, {159, FLOAT_ONE}, {160, FLOAT_ONE}, {161, 1}, {162, 0xFFFFFFFF}, {163, 0},
    {165, 0xBAADCAFE}, {166, 0}, {167, 0}, {168, 0x0F}, {170, 0}, {171, 1},
};

// The states the table leaves out whose Direct3D default is not 0.
const StateValue DEVICE_DEFAULT_RENDER_STATES[] = {
    {172, 3}, {173, 1}, {178, FLOAT_ONE}, {179, FLOAT_ONE}, {182, FLOAT_ONE}, {186, 1}, {187, 1}, {188, 1},
    {189, 8}, {190, 0x0F}, {191, 0x0F}, {192, 0x0F}, {193, 0xFFFFFFFF}, {207, 2}, {208, 1}, {209, 1},
};

// What SetDevice sends: the table's values that a new or reset device does not hold.
std::vector<std::string> DepartingDefaultCalls() {
    std::vector<std::string> calls = {"SetRenderState 36 1065353216", "SetRenderState 159 1065353216",
                                      "SetRenderState 160 1065353216", "SetRenderState 166 0"};
    for (int sampler = 0; sampler < 8; ++sampler)
        calls.push_back("SetSamplerState " + std::to_string(sampler) + " 10 1065353216");
    return calls;
}

std::vector<std::string> TracedStateCalls(const CountingDevice &device) {
    std::vector<std::string> calls;
    for (const CountingDevice::Call &call : device.GetTrace()) {
        if (call.method == DeviceMethod::SetRenderState)
            calls.push_back("SetRenderState " + std::to_string(call.args[0]) + " " + std::to_string(call.args[1]));
        else if (call.method == DeviceMethod::SetSamplerState)
            calls.push_back("SetSamplerState " + std::to_string(call.args[0]) + " " + std::to_string(call.args[1]) +
                            " " + std::to_string(call.args[2]));
        else
            calls.push_back(DeviceMethodName(call.method));
    }
    return calls;
}

TEST_F(ManagerTest, SetDeviceWritesTheDefaultTableAndSendsOnlyWhatTheDeviceLacks) {
    manager->SetRenderState(D3DRS_ZENABLE, 0);
    manager->SetRenderState(D3DRS_ADAPTIVETESS_X, 77);
    manager->SetRenderState(D3DRS_BLENDFACTOR, 5);
    manager->SetTextureStageState(2, D3DTSS_CONSTANT, 9);
    manager->SetSamplerState(6, D3DSAMP_MAXANISOTROPY, 4);
    manager->PushStates();
    device->ResetCounts();
    device->SetTracing(true);
    manager->SetDevice(host.Device());
    device->SetTracing(false);
    EXPECT_EQ(TracedStateCalls(*device), DepartingDefaultCalls());
    EXPECT_EQ(manager->GetUndoDepth(), 1);
    manager->PopStates();
    manager->SetDevice(host.Device());

    std::vector<bool> listed(RenderStateManager::RENDER_STATES, false);
    for (const StateValue &entry : DEFAULT_RENDER_STATES) {
        EXPECT_EQ(manager->GetRenderState(D3DRENDERSTATETYPE(entry.state)), entry.value) << "state " << entry.state;
        listed[entry.state] = true;
    }
    for (const StateValue &entry : DEVICE_DEFAULT_RENDER_STATES) {
        EXPECT_EQ(manager->GetRenderState(D3DRENDERSTATETYPE(entry.state)), entry.value) << "state " << entry.state;
        listed[entry.state] = true;
    }
    for (DWORD state = 0; state < DWORD(RenderStateManager::RENDER_STATES); ++state) {
        if (!listed[state]) {
            EXPECT_EQ(manager->GetRenderState(D3DRENDERSTATETYPE(state)), 0u) << "state " << state;
        }
    }
    EXPECT_EQ(manager->GetTextureStageState(2, D3DTSS_CONSTANT), 0u);

    for (DWORD stage = 0; stage < 8; ++stage) {
        const StateValue stageStates[] = {
            {D3DTSS_COLOROP, stage == 0 ? 4u : 1u}, {D3DTSS_COLORARG1, 2}, {D3DTSS_COLORARG2, 1},
            {D3DTSS_ALPHAOP, stage == 0 ? 2u : 1u}, {D3DTSS_ALPHAARG1, 2}, {D3DTSS_ALPHAARG2, 1},
            {D3DTSS_BUMPENVMAT00, 0}, {D3DTSS_BUMPENVMAT01, 0}, {D3DTSS_BUMPENVMAT10, 0},
            {D3DTSS_BUMPENVMAT11, 0}, {D3DTSS_TEXCOORDINDEX, stage}, {D3DTSS_BUMPENVLSCALE, 0},
            {D3DTSS_BUMPENVLOFFSET, 0}, {D3DTSS_TEXTURETRANSFORMFLAGS, 0}, {D3DTSS_COLORARG0, 1},
            {D3DTSS_ALPHAARG0, 1}, {D3DTSS_RESULTARG, 1},
        };
        for (const StateValue &entry : stageStates)
            EXPECT_EQ(manager->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(entry.state)), entry.value)
                << "stage " << stage << " type " << entry.state;
        const StateValue samplerStates[] = {
            {1, 1}, {2, 1}, {3, 1}, {4, 0}, {5, 1}, {6, 1}, {7, 0}, {8, 0}, {9, 0}, {10, FLOAT_ONE},
            {11, 0}, {12, 0}, {13, 0},
        };
        for (const StateValue &entry : samplerStates)
            EXPECT_EQ(manager->GetSamplerState(stage, D3DSAMPLERSTATETYPE(entry.state)), entry.value)
                << "sampler " << stage << " type " << entry.state;
    }
}

// Every entry whose cached value differs from what Wine's device reports, with both
// values.
std::vector<std::string> CacheAndDeviceDifferences(RenderStateManager *manager, IDirect3DDevice9 *device) {
    std::vector<std::string> differences;
    auto note = [&](const std::string &entry, DWORD cached, DWORD held) {
        differences.push_back(entry + ": cache " + std::to_string(cached) + ", device " + std::to_string(held));
    };
    for (DWORD state = 0; state < DWORD(RenderStateManager::RENDER_STATES); ++state) {
        DWORD value = 0;
        const DWORD cached = manager->GetRenderState(D3DRENDERSTATETYPE(state));
        if (SUCCEEDED(device->GetRenderState(D3DRENDERSTATETYPE(state), &value)) && value != cached)
            note("state " + std::to_string(state), cached, value);
    }
    for (DWORD stage = 0; stage < 8; ++stage) {
        for (DWORD type = 1; type < DWORD(RenderStateManager::TEXTURE_STAGE_TYPES); ++type) {
            DWORD value = 0;
            const DWORD cached = manager->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type));
            if (SUCCEEDED(device->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), &value)) &&
                value != cached)
                note("stage " + std::to_string(stage) + " type " + std::to_string(type), cached, value);
        }
        for (DWORD type = 1; type < DWORD(RenderStateManager::SAMPLER_TYPES); ++type) {
            DWORD value = 0;
            const DWORD cached = manager->GetSamplerState(stage, D3DSAMPLERSTATETYPE(type));
            if (SUCCEEDED(device->GetSamplerState(stage, D3DSAMPLERSTATETYPE(type), &value)) && value != cached)
                note("sampler " + std::to_string(stage) + " type " + std::to_string(type), cached, value);
        }
    }
    return differences;
}

// After SetDevice, and again after a reset, the device holds every value of the
// three caches: the table's rows and the entries it leaves to Direct3D's defaults.
// The one exception is 164, no Direct3D 9 state, which Wine keeps at 1.0.
TEST_F(ManagerTest, TheCachesAgreeWithTheDeviceAfterSetDeviceAndAfterAReset) {
    const std::vector<std::string> expected = {"state 164: cache 0, device 1065353216"};
    EXPECT_EQ(CacheAndDeviceDifferences(manager, host.RealDevice()), expected) << "after SetDevice";

    manager->SetRenderState(D3DRS_FOGSTART, 0);
    manager->SetRenderState(D3DRS_POINTSIZE_MAX, 0x42800000);
    manager->SetRenderState(D3DRS_ALPHAREF, 9);
    manager->SetSamplerState(3, D3DSAMP_MAXANISOTROPY, 1);
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    ASSERT_TRUE(host.ResetDevice());
    EXPECT_EQ(CacheAndDeviceDifferences(manager, host.RealDevice()), expected) << "after a reset";
    EXPECT_EQ(manager->GetRenderState(D3DRS_FOGSTART), FLOAT_ONE);
}

// The reset sends the same values again; nothing else goes out as states.
TEST_F(ManagerTest, AResetSendsWhatTheResetDeviceLacks) {
    device->SetTracing(true);
    ASSERT_TRUE(host.ResetDevice());
    device->SetTracing(false);
    std::vector<std::string> states;
    for (const std::string &call : TracedStateCalls(*device))
        if (call.compare(0, 3, "Set") == 0 && call.find("State") != std::string::npos)
            states.push_back(call);
    EXPECT_EQ(states, DepartingDefaultCalls());
}

// Fog asked to start at exactly 1.0, the cache's default, starts at 1.0 on the
// device: a white square 1.5 units away in linear vertex fog from 1 to 2 is half
// red; fog from 0 would leave a quarter of its white.
TEST_F(ManagerTest, FogSetToStartAtOneStartsAtOne) {
    const float start = 1.0f, end = 2.0f;
    DWORD startBits, endBits;
    std::memcpy(&startBits, &start, sizeof(startBits));
    std::memcpy(&endBits, &end, sizeof(endBits));
    manager->SetRenderState(D3DRS_FOGSTART, startBits);
    EXPECT_EQ(DeviceRenderState(D3DRS_FOGSTART), startBits);

    struct Vertex {
        float x, y, z;
        D3DCOLOR color;
    };
    const Vertex square[] = {{-3, -3, 1.5f, 0xFFFFFFFF}, {-3, 3, 1.5f, 0xFFFFFFFF}, {3, -3, 1.5f, 0xFFFFFFFF},
                             {3, 3, 1.5f, 0xFFFFFFFF}};
    ASSERT_TRUE(host.RunFrames(1, [&](int) {
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        const D3DXMATRIX projection = Perspective(D3DX_PI / 2, 1.0f, 0.1f, 10.0f);
        manager->SetTransform(D3DTS_WORLD, &identity);
        manager->SetTransform(D3DTS_VIEW, &identity);
        manager->SetTransform(D3DTS_PROJECTION, &projection);
        manager->SetRenderState(D3DRS_LIGHTING, FALSE);
        manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        manager->SetRenderState(D3DRS_ZENABLE, FALSE);
        manager->SetRenderState(D3DRS_FOGENABLE, TRUE);
        manager->SetRenderState(D3DRS_FOGCOLOR, 0x00FF0000);
        manager->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
        manager->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        manager->SetRenderState(D3DRS_FOGSTART, startBits);
        manager->SetRenderState(D3DRS_FOGEND, endBits);
        manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        host.Device()->SetTexture(0, nullptr);
        host.Device()->SetVertexShader(nullptr);
        host.Device()->SetPixelShader(nullptr);
        host.Device()->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        host.Device()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, square, sizeof(Vertex));
    }));
    const D3DCOLOR middle = host.ReadPixel(32, 32);
    EXPECT_TRUE(PixelNear(middle, 0xFF8080, 6)) << std::hex << middle;
}

// A state left out of the table and changed before a reset is what the device's
// default is again afterwards, so asking for the old value once more reaches it.
TEST_F(ManagerTest, AStateTheTableLeavesOutIsSentAgainAfterAReset) {
    manager->SetRenderState(D3DRS_BLENDFACTOR, 0);
    ASSERT_TRUE(host.ResetDevice());
    EXPECT_EQ(manager->GetRenderState(D3DRS_BLENDFACTOR), 0xFFFFFFFFu);
    device->ResetCounts();
    manager->SetRenderState(D3DRS_BLENDFACTOR, 0);
    EXPECT_EQ(device->Calls(DeviceMethod::SetRenderState), 1);
    EXPECT_EQ(DeviceRenderState(D3DRS_BLENDFACTOR), 0u);
}

// --- Cached setters and undo levels ---

TEST_F(ManagerTest, AValueTheDeviceHoldsIsNotSentAndNotRecorded) {
    manager->SetRenderState(D3DRS_ALPHAREF, 5);
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    manager->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->ResetCounts();
    manager->PushStates();
    manager->SetRenderState(D3DRS_ALPHAREF, 5);
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    manager->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    EXPECT_EQ(device->TotalCalls(), 0);
    // A reset inside the level puts cache and device back to the defaults. Had the
    // level recorded the values above, its pop would send them and undo the reset.
    ASSERT_TRUE(host.ResetDevice());
    device->ResetCounts();
    manager->PopStates();
    EXPECT_EQ(device->StateCalls(), 0);
    EXPECT_EQ(manager->GetRenderState(D3DRS_ALPHAREF), 0u);
    EXPECT_EQ(DeviceRenderState(D3DRS_ALPHAREF), 0u);
    EXPECT_EQ(manager->GetTextureStageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
    EXPECT_EQ(DeviceStageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
    EXPECT_EQ(manager->GetSamplerState(0, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_POINT));
    EXPECT_EQ(DeviceSamplerState(0, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_POINT));
}

TEST_F(ManagerTest, AStateSetBackInsideALevelIsNotSentAgainAtThePop) {
    manager->PushStates();
    manager->SetRenderState(D3DRS_ZENABLE, 0);
    manager->SetRenderState(D3DRS_ZENABLE, 1);
    EXPECT_EQ(device->Calls(DeviceMethod::SetRenderState), 2);
    manager->PopStates();
    EXPECT_EQ(device->Calls(DeviceMethod::SetRenderState), 2);
    EXPECT_EQ(DeviceRenderState(D3DRS_ZENABLE), 1u);
}

TEST_F(ManagerTest, APopRestoresTheValueBeforeThePushWithOneCall) {
    manager->PushStates();
    manager->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    manager->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
    device->ResetCounts();
    device->SetTracing(true);
    manager->PopStates();
    ASSERT_EQ(device->GetTrace().size(), 1u);
    EXPECT_EQ(device->GetTrace()[0].method, DeviceMethod::SetRenderState);
    EXPECT_EQ(device->GetTrace()[0].args[0], DWORD(D3DRS_ZFUNC));
    EXPECT_EQ(device->GetTrace()[0].args[1], DWORD(D3DCMP_LESSEQUAL));
    EXPECT_EQ(manager->GetRenderState(D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
    EXPECT_EQ(DeviceRenderState(D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
}

TEST_F(ManagerTest, NestedLevelsRestoreTheirOwnValues) {
    manager->PushStates();
    manager->SetRenderState(D3DRS_ALPHAREF, 2);
    manager->PushStates();
    manager->SetRenderState(D3DRS_ALPHAREF, 3);
    EXPECT_EQ(DeviceRenderState(D3DRS_ALPHAREF), 3u);
    manager->PopStates();
    EXPECT_EQ(manager->GetRenderState(D3DRS_ALPHAREF), 2u);
    EXPECT_EQ(DeviceRenderState(D3DRS_ALPHAREF), 2u);
    manager->PopStates();
    EXPECT_EQ(manager->GetRenderState(D3DRS_ALPHAREF), 0u);
    EXPECT_EQ(DeviceRenderState(D3DRS_ALPHAREF), 0u);
    EXPECT_EQ(manager->GetUndoDepth(), 0);
}

TEST_F(ManagerTest, AChangeAtTheBaseLevelIsWhatAPopRestores) {
    manager->SetRenderState(D3DRS_ALPHAREF, 5);
    manager->PushStates();
    manager->SetRenderState(D3DRS_ALPHAREF, 7);
    manager->PopStates();
    EXPECT_EQ(manager->GetRenderState(D3DRS_ALPHAREF), 5u);
    EXPECT_EQ(DeviceRenderState(D3DRS_ALPHAREF), 5u);
}

// One entry of each kind of cached state, driven the same way.
struct StateKind {
    const char *name;
    std::function<void(RenderStateManager *, DWORD)> set;
    std::function<DWORD(RenderStateManager *)> cached;
    std::function<DWORD(const ManagerTest *)> onDevice;
};

class UndoLimitTest : public ManagerTest, public ::testing::WithParamInterface<int> {
protected:
    DWORD OnDevice(const StateKind &kind) const { return kind.onDevice(this); }
    StateKind Kind() const;
};

StateKind UndoLimitTest::Kind() const {
    switch (GetParam()) {
    case 0:
        return {"render state",
                [](RenderStateManager *m, DWORD v) { m->SetRenderState(D3DRS_STENCILREF, v); },
                [](RenderStateManager *m) { return m->GetRenderState(D3DRS_STENCILREF); },
                [](const ManagerTest *t) {
                    DWORD value = 0;
                    t->host.RealDevice()->GetRenderState(D3DRS_STENCILREF, &value);
                    return value;
                }};
    case 1:
        return {"texture-stage state",
                [](RenderStateManager *m, DWORD v) { m->SetTextureStageState(5, D3DTSS_TEXCOORDINDEX, v); },
                [](RenderStateManager *m) { return m->GetTextureStageState(5, D3DTSS_TEXCOORDINDEX); },
                [](const ManagerTest *t) {
                    DWORD value = 0;
                    t->host.RealDevice()->GetTextureStageState(5, D3DTSS_TEXCOORDINDEX, &value);
                    return value;
                }};
    default:
        return {"sampler state",
                [](RenderStateManager *m, DWORD v) { m->SetSamplerState(3, D3DSAMP_BORDERCOLOR, v); },
                [](RenderStateManager *m) { return m->GetSamplerState(3, D3DSAMP_BORDERCOLOR); },
                [](const ManagerTest *t) {
                    DWORD value = 0;
                    t->host.RealDevice()->GetSamplerState(3, D3DSAMP_BORDERCOLOR, &value);
                    return value;
                }};
    }
}

// Ten levels nest; an eleventh push and a pop at the base level are refused with one
// log line each and write nothing outside the stacks.
TEST_P(UndoLimitTest, LevelsNestToTheLimitAndBeyondItAreRefused) {
    const StateKind kind = Kind();
    const DWORD original = kind.cached(manager);
    LogSince log;
    for (DWORD level = 1; level <= 10; ++level) {
        manager->PushStates();
        kind.set(manager, level);
        EXPECT_EQ(manager->GetUndoDepth(), int(level));
    }
    manager->PushStates();   // the eleventh: refused, its changes join the tenth level
    kind.set(manager, 99);
    EXPECT_EQ(log.CountLines("RenderStateManager::PushStates refused"), 1);
    EXPECT_EQ(manager->GetUndoDepth(), 10);
    manager->PopStates();    // closes the refused level: nothing restored yet
    EXPECT_EQ(kind.cached(manager), 99u);
    for (DWORD level = 10; level >= 1; --level) {
        manager->PopStates();
        const DWORD expected = level == 1 ? original : level - 1;
        EXPECT_EQ(kind.cached(manager), expected) << kind.name << " after the pop of level " << level;
        EXPECT_EQ(OnDevice(kind), expected) << kind.name << " after the pop of level " << level;
    }
    EXPECT_EQ(manager->GetUndoDepth(), 0);
    device->ResetCounts();
    manager->PopStates();
    EXPECT_EQ(log.CountLines("RenderStateManager::PopStates refused"), 1);
    EXPECT_EQ(device->TotalCalls(), 0);
    EXPECT_EQ(kind.cached(manager), original);
    // The levels still work after both refusals.
    manager->PushStates();
    kind.set(manager, 42);
    manager->PopStates();
    EXPECT_EQ(OnDevice(kind), original);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UndoLimitTest, ::testing::Values(0, 1, 2));

struct RefusedCall {
    const char *name;
    std::function<void(RenderStateManager *)> call;
};

TEST_F(ManagerTest, IndicesOutOfRangeAreRefusedWithOneLogLineAndChangeNothing) {
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    const RefusedCall calls[] = {
        {"SetRenderState", [](RenderStateManager *m) { m->SetRenderState(D3DRENDERSTATETYPE(210), 1); }},
        {"SetRenderState", [](RenderStateManager *m) { m->SetRenderState(D3DRENDERSTATETYPE(-1), 1); }},
        {"SetTextureStageState",
         [](RenderStateManager *m) { m->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD); }},
        {"SetTextureStageState",
         [](RenderStateManager *m) { m->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(33), 1); }},
        {"SetSamplerState", [](RenderStateManager *m) { m->SetSamplerState(8, D3DSAMP_MAGFILTER, 2); }},
        {"SetSamplerState", [](RenderStateManager *m) { m->SetSamplerState(0, D3DSAMPLERSTATETYPE(14), 2); }},
        {"GetRenderState", [](RenderStateManager *m) { EXPECT_EQ(m->GetRenderState(D3DRENDERSTATETYPE(500)), 0u); }},
        {"GetTextureStageState",
         [](RenderStateManager *m) { EXPECT_EQ(m->GetTextureStageState(9, D3DTSS_COLOROP), 0u); }},
        {"GetSamplerState",
         [](RenderStateManager *m) { EXPECT_EQ(m->GetSamplerState(0, D3DSAMPLERSTATETYPE(40)), 0u); }},
        {"LightEnable", [](RenderStateManager *m) { EXPECT_EQ(m->LightEnable(8, TRUE), D3DERR_INVALIDCALL); }},
        {"SetLight", [&](RenderStateManager *m) { EXPECT_EQ(m->SetLight(8, &light), D3DERR_INVALIDCALL); }},
        {"GetLight", [&](RenderStateManager *m) { EXPECT_EQ(m->GetLight(1000, &light), D3DERR_INVALIDCALL); }},
        {"IsLightEnabled", [](RenderStateManager *m) { EXPECT_FALSE(m->IsLightEnabled(8)); }},
    };
    manager->PushStates();
    for (const RefusedCall &refused : calls) {
        DWORD renderStates[RenderStateManager::RENDER_STATES];
        DWORD stageStates[RenderStateManager::TEXTURE_STAGE_ENTRIES];
        DWORD samplerStates[RenderStateManager::SAMPLER_ENTRIES];
        std::memcpy(renderStates, manager->m_renderStates, sizeof(renderStates));
        std::memcpy(stageStates, manager->m_textureStageStates, sizeof(stageStates));
        std::memcpy(samplerStates, manager->m_samplerStates, sizeof(samplerStates));
        RenderStateManager::LightRecord lights[RenderStateManager::MAX_LIGHTS];
        std::memcpy(lights, manager->m_lights, sizeof(lights));
        device->ResetCounts();
        LogSince log;
        refused.call(manager);
        EXPECT_EQ(log.CountLines(std::string("RenderStateManager::") + refused.name + " refused"), 1) << log.Text();
        EXPECT_EQ(log.CountLines(""), 1) << refused.name;
        EXPECT_EQ(device->TotalCalls(), 0) << refused.name;
        EXPECT_EQ(std::memcmp(renderStates, manager->m_renderStates, sizeof(renderStates)), 0) << refused.name;
        EXPECT_EQ(std::memcmp(stageStates, manager->m_textureStageStates, sizeof(stageStates)), 0) << refused.name;
        EXPECT_EQ(std::memcmp(samplerStates, manager->m_samplerStates, sizeof(samplerStates)), 0) << refused.name;
        EXPECT_EQ(std::memcmp(lights, manager->m_lights, sizeof(lights)), 0) << refused.name;
    }
    // Nothing was recorded in the open level: the pop sends nothing.
    device->ResetCounts();
    manager->PopStates();
    EXPECT_EQ(device->TotalCalls(), 0);
}

// --- Transforms ---

TEST_F(ManagerTest, TheProjectionGoesOutUnchangedWithoutADepthBias) {
    const D3DXMATRIX projection = Perspective(1.0f, 1.25f, 1.0f, 100.0f);
    manager->SetTransform(D3DTS_PROJECTION, &projection);
    EXPECT_EQ(device->Calls(DeviceMethod::SetTransform), 1);
    EXPECT_TRUE(MatricesNear(DeviceTransform(D3DTS_PROJECTION), projection, 0.0f));
    EXPECT_TRUE(MatricesNear(*manager->GetTransform(D3DTS_PROJECTION), projection, 0.0f));
}

TEST_F(ManagerTest, ADepthBiasMovesTheNearPlaneOfWhatTheDeviceGets) {
    const D3DXMATRIX projection = Perspective(1.0f, 1.25f, 2.0f, 100.0f);
    manager->SetTransform(D3DTS_PROJECTION, &projection);
    device->ResetCounts();
    manager->SetDepthBias(0.5f);
    EXPECT_EQ(device->Calls(DeviceMethod::SetTransform), 1);
    EXPECT_TRUE(MatricesNear(DeviceTransform(D3DTS_PROJECTION), Perspective(1.0f, 1.25f, 3.0f, 100.0f), 1e-4f));
    EXPECT_TRUE(MatricesNear(*manager->GetTransform(D3DTS_PROJECTION), projection, 0.0f));

    // A new projection is biased too; the cache keeps it as given.
    const D3DXMATRIX other = Perspective(0.8f, 2.0f, 4.0f, 50.0f);
    manager->SetTransform(D3DTS_PROJECTION, &other);
    EXPECT_TRUE(MatricesNear(DeviceTransform(D3DTS_PROJECTION), Perspective(0.8f, 2.0f, 6.0f, 50.0f), 1e-4f));
    EXPECT_TRUE(MatricesNear(*manager->GetTransform(D3DTS_PROJECTION), other, 0.0f));

    // Within 2^-23 of the stored bias nothing is sent; back to 0 sends the plain matrix.
    device->ResetCounts();
    manager->SetDepthBias(0.5f + 5e-8f);
    manager->SetDepthBias(0.5f);
    EXPECT_EQ(device->Calls(DeviceMethod::SetTransform), 0);
    manager->SetDepthBias(0.0f);
    EXPECT_EQ(device->Calls(DeviceMethod::SetTransform), 1);
    EXPECT_TRUE(MatricesNear(DeviceTransform(D3DTS_PROJECTION), other, 0.0f));
    device->ResetCounts();
    manager->SetDepthBias(1e-7f);   // not above 2^-23: nothing
    EXPECT_EQ(device->Calls(DeviceMethod::SetTransform), 0);
}

TEST_F(ManagerTest, EachTransformKindHasItsOwnCacheAndOtherKindsShareOne) {
    const D3DTRANSFORMSTATETYPE listed[] = {
        D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_WORLD, D3DTS_WORLD1, D3DTS_WORLD2, D3DTS_WORLD3, D3DTS_TEXTURE0,
        D3DTS_TEXTURE1, D3DTS_TEXTURE2, D3DTS_TEXTURE3, D3DTS_TEXTURE4, D3DTS_TEXTURE5, D3DTS_TEXTURE6,
        D3DTS_TEXTURE7};
    std::vector<D3DXMATRIX *> seen;
    for (D3DTRANSFORMSTATETYPE kind : listed) {
        D3DXMATRIX *matrix = manager->GetTransform(kind);
        for (D3DXMATRIX *other : seen)
            EXPECT_NE(matrix, other) << "kind " << kind;
        seen.push_back(matrix);
    }
    D3DXMATRIX *other = manager->GetTransform(D3DTRANSFORMSTATETYPE(260));
    for (D3DXMATRIX *matrix : seen)
        EXPECT_NE(other, matrix);
    EXPECT_EQ(manager->GetTransform(D3DTRANSFORMSTATETYPE(1)), other);
    EXPECT_EQ(manager->GetTransform(D3DTRANSFORMSTATETYPE(24)), other);
    EXPECT_EQ(manager->GetTransform(D3DTRANSFORMSTATETYPE(511)), other);

    // Any kind goes to the device as given.
    D3DXMATRIX world4;
    D3DXMatrixTranslation(&world4, 1.0f, 2.0f, 3.0f);
    manager->SetTransform(D3DTRANSFORMSTATETYPE(260), &world4);
    EXPECT_TRUE(MatricesNear(DeviceTransform(D3DTRANSFORMSTATETYPE(260)), world4, 0.0f));
    EXPECT_TRUE(MatricesNear(*other, world4, 0.0f));
}

TEST_F(ManagerTest, ViewAndProjectionMarkTheClipPlaneStale) {
    manager->TransformClipPlane();
    EXPECT_FALSE(manager->TransformClipPlane());
    D3DXMATRIX matrix;
    D3DXMatrixTranslation(&matrix, 0.0f, 0.0f, 5.0f);
    manager->SetTransform(D3DTS_WORLD, &matrix);
    EXPECT_FALSE(manager->TransformClipPlane());
    manager->SetTransform(D3DTS_VIEW, &matrix);
    EXPECT_TRUE(manager->TransformClipPlane());
    EXPECT_FALSE(manager->TransformClipPlane());
    const D3DXMATRIX projection = Perspective(1.0f, 1.0f, 1.0f, 10.0f);
    manager->SetTransform(D3DTS_PROJECTION, &projection);
    EXPECT_TRUE(manager->TransformClipPlane());
}

// --- Clip plane 0 ---

// vs_1_1: position by the matrix in c0 to c3, diffuse colour passed on.
ComPtr<IDirect3DVertexShader9> TransformingShader(IDirect3DDevice9 *device) {
    const char source[] = "vs_1_1\ndcl_position v0\ndcl_color v1\nm4x4 oPos, v0, c0\nmov oD0, v1\n";
    ComPtr<ID3DXBuffer> code;
    ComPtr<IDirect3DVertexShader9> shader;
    if (SUCCEEDED(D3DXAssembleShader(source, sizeof(source) - 1, nullptr, nullptr, 0, &code, nullptr)))
        device->CreateVertexShader(static_cast<const DWORD *>(code->GetBufferPointer()), &shader);
    return shader;
}

struct ColoredVertex {
    float x, y, z;
    D3DCOLOR color;
};
const DWORD COLORED_FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;

// A quad over x from -2 to 2 and y from -1 to 1 at z 0.5, in world space.
void DrawWideQuad(IDirect3DDevice9 *device, D3DCOLOR color) {
    const ColoredVertex quad[4] = {
        {-2.0f, -1.0f, 0.5f, color}, {-2.0f, 1.0f, 0.5f, color}, {2.0f, -1.0f, 0.5f, color}, {2.0f, 1.0f, 0.5f, color}};
    device->SetFVF(COLORED_FVF);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ColoredVertex));
}

TEST_F(ManagerTest, UpdateClipPlaneSendsNothingWhileThePlaneIsOff) {
    const float plane[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(manager->SetClipPlane(0, plane), S_OK);
    device->ResetCounts();
    EXPECT_FALSE(manager->UpdateClipPlane());
    manager->ApplyWorldSpacePlane();
    manager->ApplyClipSpacePlane();
    EXPECT_EQ(device->Calls(DeviceMethod::SetClipPlane), 0);
    EXPECT_FALSE(manager->IsClipPlaneEnabled());
}

TEST_F(ManagerTest, UpdateClipPlaneSendsTheFormTheBoundShadersNeed) {
    ComPtr<IDirect3DVertexShader9> shader = TransformingShader(host.RealDevice());
    ASSERT_TRUE(shader);
    D3DXMATRIX projection;
    D3DXMatrixScaling(&projection, 2.0f, 4.0f, 1.0f);
    manager->SetTransform(D3DTS_PROJECTION, &projection);
    const float plane[4] = {1.0f, 0.0f, 0.0f, -0.5f};
    manager->SetClipPlane(3, plane);   // stored as plane 0 whatever the index
    manager->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    EXPECT_TRUE(manager->IsClipPlaneEnabled());

    host.RealDevice()->SetVertexShader(shader.Get());
    device->ResetCounts();
    device->SetTracing(true);
    EXPECT_TRUE(manager->UpdateClipPlane());    // the device held the world form until now
    EXPECT_FALSE(manager->UpdateClipPlane());
    ASSERT_EQ(device->TracedCalls(DeviceMethod::SetClipPlane).size(), 2u);
    EXPECT_EQ(device->TracedCalls(DeviceMethod::SetClipPlane)[0].args[0], 0u);
    float sent[4] = {};
    host.RealDevice()->GetClipPlane(0, sent);
    // The inverse transpose of diag(2, 4, 1, 1) takes (1, 0, 0, -0.5) to (0.5, 0, 0, -0.5).
    EXPECT_NEAR(sent[0], 0.5f, 1e-6f);
    EXPECT_NEAR(sent[1], 0.0f, 1e-6f);
    EXPECT_NEAR(sent[2], 0.0f, 1e-6f);
    EXPECT_NEAR(sent[3], -0.5f, 1e-6f);

    host.RealDevice()->SetVertexShader(nullptr);
    EXPECT_FALSE(manager->UpdateClipPlane());
    host.RealDevice()->GetClipPlane(0, sent);
    EXPECT_EQ(sent[0], 1.0f);
    EXPECT_EQ(sent[3], -0.5f);
    host.RealDevice()->SetVertexShader(shader.Get());
    EXPECT_TRUE(manager->UpdateClipPlane());

    // The halves alone, and the flag alone.
    manager->ApplyWorldSpacePlane();
    manager->ApplyClipSpacePlane();
    EXPECT_FALSE(manager->UpdateClipPlane());
    manager->MarkWorldSpacePlane();
    EXPECT_TRUE(manager->UpdateClipPlane());
}

// The same world-space plane cuts the picture at the same place in fixed-function
// drawing and through a vertex shader.
TEST_F(ManagerTest, ThePlaneCutsTheSameInWorldAndInClipSpace) {
    ComPtr<IDirect3DVertexShader9> shader = TransformingShader(host.RealDevice());
    ASSERT_TRUE(shader);
    IDirect3DDevice9 *real = host.RealDevice();
    D3DXMATRIX projection;
    D3DXMatrixScaling(&projection, 0.5f, 1.0f, 1.0f);   // world x -2..2 fills the screen
    manager->SetTransform(D3DTS_PROJECTION, &projection);
    manager->SetRenderState(D3DRS_LIGHTING, FALSE);
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const float keepLeftOfOne[4] = {-1.0f, 0.0f, 0.0f, 1.0f};   // keeps world x <= 1
    manager->SetClipPlane(0, keepLeftOfOne);
    manager->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);

    for (int withShader = 0; withShader < 2; ++withShader) {
        ASSERT_TRUE(host.BeginFrame(0x000000));
        if (withShader) {
            D3DXMATRIX transposed;
            D3DXMatrixTranspose(&transposed, &projection);
            real->SetVertexShader(shader.Get());
            real->SetVertexShaderConstantF(0, transposed, 4);
        }
        manager->UpdateClipPlane();
        DrawWideQuad(real, 0x00FF00);
        real->SetVertexShader(nullptr);
        real->EndScene();
        // World x = 1 is three quarters across the 64-pixel screen.
        for (int x : {4, 40, 44}) {
            EXPECT_TRUE(PixelNear(host.ReadPixel(x, 32), 0x00FF00)) << "x " << x << " shader " << withShader;
        }
        for (int x : {52, 60}) {
            EXPECT_TRUE(PixelNear(host.ReadPixel(x, 32), 0x000000)) << "x " << x << " shader " << withShader;
        }
        real->Present(nullptr, nullptr, nullptr, nullptr);
    }
}

// --- Lights ---

TEST_F(ManagerTest, LightEnableSendsAChangeOnceAndCountsEachLightOnce) {
    EXPECT_EQ(manager->LightEnable(2, TRUE), S_OK);
    EXPECT_EQ(manager->LightEnable(2, TRUE), S_OK);
    EXPECT_EQ(device->Calls(DeviceMethod::LightEnable), 1);
    EXPECT_EQ(manager->GetEnabledLightCount(), 1);
    EXPECT_TRUE(manager->IsLightEnabled(2));
    // Another non-zero value is sent (the table compares the numbers) but counts once.
    EXPECT_EQ(manager->LightEnable(2, 2), S_OK);
    EXPECT_EQ(manager->GetEnabledLightCount(), 1);
    EXPECT_EQ(manager->LightEnable(5, TRUE), S_OK);
    EXPECT_EQ(manager->GetEnabledLightCount(), 2);
    EXPECT_EQ(manager->LightEnable(2, FALSE), S_OK);
    EXPECT_EQ(manager->GetEnabledLightCount(), 1);
    EXPECT_FALSE(manager->IsLightEnabled(2));
    WINBOOL enabled = TRUE;
    host.RealDevice()->GetLightEnable(2, &enabled);
    EXPECT_FALSE(enabled);
}

TEST_F(ManagerTest, AFailedLightCallLeavesTheTableAsItWas) {
    device->FailNext(DeviceMethod::LightEnable, D3DERR_INVALIDCALL);
    EXPECT_EQ(manager->LightEnable(1, TRUE), D3DERR_INVALIDCALL);
    EXPECT_FALSE(manager->IsLightEnabled(1));
    EXPECT_EQ(manager->GetEnabledLightCount(), 0);

    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Direction = D3DXVECTOR3(0.0f, 0.0f, 1.0f);
    light.Diffuse.r = 1.0f;
    device->FailNext(DeviceMethod::SetLight, D3DERR_INVALIDCALL);
    EXPECT_EQ(manager->SetLight(1, &light), D3DERR_INVALIDCALL);
    D3DLIGHT9 cached;
    manager->GetLight(1, &cached);
    EXPECT_EQ(cached.Type, D3DLIGHT_POINT);
    EXPECT_EQ(cached.Diffuse.r, 0.0f);
}

TEST_F(ManagerTest, GetLightCopiesTheLightAndSaysWhetherItIsOn) {
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_SPOT;
    light.Diffuse.g = 0.5f;
    light.Range = 10.0f;
    light.Falloff = 1.0f;
    light.Theta = 0.5f;
    light.Phi = 1.0f;
    light.Direction = D3DXVECTOR3(0.0f, -1.0f, 0.0f);
    ASSERT_EQ(manager->SetLight(4, &light), S_OK);
    D3DLIGHT9 copy = {};
    EXPECT_EQ(manager->GetLight(4, &copy), E_FAIL);
    EXPECT_EQ(copy.Type, D3DLIGHT_SPOT);
    EXPECT_EQ(copy.Diffuse.g, 0.5f);
    manager->LightEnable(4, TRUE);
    EXPECT_EQ(manager->GetLight(4, &copy), S_OK);

    // The light list pointer is kept, never read through.
    SceneLightList *list = reinterpret_cast<SceneLightList *>(&copy);
    manager->SetLightList(list);
    EXPECT_EQ(manager->GetLightList(), list);
}

// --- Sizes, counters and creation wrappers ---

struct TextureSizeCase {
    UINT size;
    UINT levels;
    D3DFORMAT format;
    int bytes;
};

TEST_F(ManagerTest, TextureSizesFollowTheCountingRules) {
    const TextureSizeCase cases[] = {
        {256, 1, D3DFMT_DXT1, 32768},
        {256, 1, D3DFMT_DXT5, 65536},
        {256, 1, D3DFMT_DXT3, 65536},
        {256, 1, D3DFMT_A8R8G8B8, 262144},
        {256, 1, D3DFMT_L8, 0},
        {64, 1, D3DFMT_R5G6B5, 8192},
        {64, 1, D3DFMT_R16F, 8192},
        {64, 1, D3DFMT_G16R16F, 16384},
        {256, 0, D3DFMT_A8R8G8B8, 4 * 87381},   // the whole chain, 256 x 256 down to 1 x 1
        {8, 0, D3DFMT_DXT1, 32 + 8},             // 2 x 2 and 1 x 1 count nothing: the division comes first
    };
    for (const TextureSizeCase &c : cases) {
        ComPtr<IDirect3DTexture9> texture;
        ASSERT_EQ(host.RealDevice()->CreateTexture(c.size, c.size, c.levels, 0, c.format, D3DPOOL_SCRATCH,
                                                   &texture, nullptr),
                  S_OK)
            << c.format;
        EXPECT_EQ(RenderStateManager::GetTextureSize(texture.Get()), c.bytes) << "format " << c.format;
    }
    ComPtr<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(host.RealDevice()->CreateCubeTexture(64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &cube, nullptr),
              S_OK);
    EXPECT_EQ(RenderStateManager::GetCubeTextureSize(cube.Get()), 64 * 64 * 4 * 6);
    ComPtr<IDirect3DSurface9> depth;
    ASSERT_EQ(host.RealDevice()->CreateDepthStencilSurface(64, 32, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                            &depth, nullptr),
              S_OK);
    EXPECT_EQ(RenderStateManager::GetSurfaceSize(depth.Get()), 64 * 32 * 4);
    EXPECT_EQ(RenderStateManager::GetTextureSize(nullptr), 0);
    EXPECT_EQ(RenderStateManager::GetCubeTextureSize(nullptr), 0);
    EXPECT_EQ(RenderStateManager::GetSurfaceSize(nullptr), 0);
}

TEST(RenderStateManagerSizes, BytesPerPixelOfEachFormat) {
    const struct {
        D3DFORMAT format;
        int bytes;
    } cases[] = {
        {D3DFMT_A8R8G8B8, 4}, {D3DFMT_X8R8G8B8, 4}, {D3DFMT_D24S8, 4}, {D3DFMT_D24X8, 4}, {D3DFMT_G16R16F, 4},
        {D3DFMT_R5G6B5, 2},   {D3DFMT_A1R5G5B5, 2}, {D3DFMT_A4R4G4B4, 2}, {D3DFMT_R16F, 2}, {D3DFMT_L8, 0},
        {D3DFMT_A8, 0},       {D3DFMT_A16B16G16R16F, 0}, {D3DFMT_D16, 0}, {D3DFMT_DXT1, 0}, {D3DFMT_UNKNOWN, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RenderStateManager::GetBytesPerPixel(c.format), c.bytes) << c.format;
}

struct Counters {
    int total, vertex, index, loaded, created;
};

Counters Read(const RenderStateManager *manager) {
    return {manager->m_totalBytes, manager->m_vertexBufferBytes, manager->m_indexBufferBytes,
            manager->m_loadedTextureBytes, manager->m_createdTextureBytes};
}

TEST_F(ManagerTest, BufferWrappersCountTheirLengthAndListTheBuffer) {
    ComPtr<IDirect3DVertexBuffer9> vertices;
    ASSERT_EQ(manager->CreateVertexBuffer(1000, D3DUSAGE_WRITEONLY, COLORED_FVF, D3DPOOL_MANAGED, &vertices), S_OK);
    ComPtr<IDirect3DIndexBuffer9> indices;
    ASSERT_EQ(manager->CreateIndexBuffer(600, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices), S_OK);
    Counters counters = Read(manager);
    EXPECT_EQ(counters.vertex, 1000);
    EXPECT_EQ(counters.index, 600);
    EXPECT_EQ(counters.total, 1600);
    EXPECT_EQ(manager->GetVideoMemoryUsed(), 1600);
    ASSERT_EQ(manager->m_createdVertexBuffers.size(), 1u);
    EXPECT_EQ(manager->m_createdVertexBuffers[0], vertices.Get());
    ASSERT_EQ(manager->m_createdIndexBuffers.size(), 1u);
    EXPECT_EQ(manager->m_createdIndexBuffers[0], indices.Get());

    EXPECT_EQ(manager->ForgetVertexBufferBytes(400), 400);
    EXPECT_EQ(manager->ForgetIndexBufferBytes(100), 100);
    counters = Read(manager);
    EXPECT_EQ(counters.vertex, 600);
    EXPECT_EQ(counters.index, 500);
    EXPECT_EQ(counters.total, 1100);

    // A failed creation counts and lists nothing.
    ComPtr<IDirect3DVertexBuffer9> failed;
    device->FailNext(DeviceMethod::CreateVertexBuffer, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(manager->CreateVertexBuffer(500, 0, COLORED_FVF, D3DPOOL_MANAGED, &failed), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(Read(manager).total, 1100);
    EXPECT_EQ(manager->m_createdVertexBuffers.size(), 1u);
}

TEST_F(ManagerTest, TextureWrappersCountWhatTheyMadeOnTheirCounter) {
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(manager->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), S_OK);
    EXPECT_EQ(Read(manager).created, 4096);
    ComPtr<IDirect3DTexture9> d3dxTexture;
    ASSERT_EQ(manager->D3DXCreateTexture(16, 16, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &d3dxTexture), S_OK);
    EXPECT_EQ(Read(manager).created, 4096 + 512);
    ComPtr<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(manager->CreateCubeTexture(8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube), S_OK);
    EXPECT_EQ(Read(manager).created, 4096 + 512 + 1536);
    ComPtr<IDirect3DSurface9> depth;
    ASSERT_EQ(manager->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth,
                                                 nullptr),
              S_OK);
    EXPECT_EQ(Read(manager).created, 4096 + 512 + 1536 + 1024);
    EXPECT_EQ(Read(manager).total, 4096 + 512 + 1536 + 1024);
    EXPECT_EQ(Read(manager).loaded, 0);

    // D3DX creates through the device: a failure there counts nothing.
    device->FailNext(DeviceMethod::CreateTexture, D3DERR_OUTOFVIDEOMEMORY);
    ComPtr<IDirect3DTexture9> failed;
    EXPECT_TRUE(FAILED(manager->D3DXCreateTexture(16, 16, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &failed)));
    EXPECT_EQ(Read(manager).created, 4096 + 512 + 1536 + 1024);
}

TEST_F(ManagerTest, TheCubeWrapperFixesLevelsUsageAndPool) {
    ComPtr<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(manager->D3DXCreateCubeTexture(16, 5, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube), S_OK);
    EXPECT_EQ(cube->GetLevelCount(), 1u);
    D3DSURFACE_DESC desc;
    cube->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(desc.Usage, 0u);
    EXPECT_EQ(Read(manager).created, 16 * 16 * 4 * 6);
}

TEST_F(ManagerTest, LoadingWrappersCountOnTheLoadedCounter) {
    const std::vector<uint8_t> image = MakeBmp(8, 4, 0x204080);
    ComPtr<IDirect3DTexture9> fromMemory;
    ASSERT_EQ(manager->D3DXCreateTextureFromFileInMemory(image.data(), UINT(image.size()), &fromMemory), S_OK);
    const int afterMemory = Read(manager).loaded;
    EXPECT_EQ(afterMemory, RenderStateManager::GetTextureSize(fromMemory.Get()));
    EXPECT_GT(afterMemory, 0);

    ComPtr<IDirect3DTexture9> fromMemoryEx;
    ASSERT_EQ(manager->D3DXCreateTextureFromFileInMemoryEx(image.data(), UINT(image.size()), D3DX_DEFAULT,
                                                           D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                           D3DX_DEFAULT, D3DX_DEFAULT, 0xFF204080, nullptr,
                                                           nullptr, &fromMemoryEx),
              S_OK);
    // The colour key is fixed at 0: the pixels keep their alpha.
    D3DLOCKED_RECT locked;
    ASSERT_EQ(fromMemoryEx->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), S_OK);
    EXPECT_EQ(*static_cast<const DWORD *>(locked.pBits), 0xFF204080u);
    fromMemoryEx->UnlockRect(0);
    EXPECT_EQ(Read(manager).loaded, afterMemory + 8 * 4 * 4);

    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    char path[MAX_PATH];
    GetTempFileNameA(folder, "tex", 0, path);
    const std::string file = std::string(path) + ".bmp";
    FILE *out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(image.data(), 1, image.size(), out);
    std::fclose(out);
    const int beforeFiles = Read(manager).loaded;
    ComPtr<IDirect3DTexture9> fromFile;
    ASSERT_EQ(manager->D3DXCreateTextureFromFileA(file.c_str(), &fromFile), S_OK);
    // Fixed: one level, usage 0, the managed pool, the picture's own size.
    ComPtr<IDirect3DTexture9> fromFileEx;
    ASSERT_EQ(manager->D3DXCreateTextureFromFileExA(file.c_str(), 64, 64, 7, D3DUSAGE_DYNAMIC, D3DFMT_R5G6B5,
                                                    D3DPOOL_DEFAULT, D3DX_FILTER_POINT, D3DX_FILTER_POINT, 0,
                                                    nullptr, nullptr, &fromFileEx),
              S_OK);
    EXPECT_EQ(fromFileEx->GetLevelCount(), 1u);
    D3DSURFACE_DESC desc;
    fromFileEx->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(desc.Width, 8u);
    EXPECT_EQ(desc.Height, 4u);
    EXPECT_EQ(Read(manager).loaded, beforeFiles + RenderStateManager::GetTextureSize(fromFile.Get()) +
                                        RenderStateManager::GetTextureSize(fromFileEx.Get()));
    DeleteFileA(file.c_str());
    DeleteFileA(path);

    const int beforeResources = Read(manager).loaded;
    ComPtr<IDirect3DTexture9> fromResource;
    ASSERT_EQ(manager->D3DXCreateTextureFromResourceA(nullptr, "ENGINE_TEST_IMAGE", &fromResource), S_OK);
    ComPtr<IDirect3DTexture9> fromResourceEx;
    // Fixed: the program's own module, whatever module is given.
    ASSERT_EQ(manager->D3DXCreateTextureFromResourceExA(GetModuleHandleA("kernel32.dll"), "ENGINE_TEST_IMAGE", 16,
                                                        16, 3, 0, D3DFMT_UNKNOWN, D3DPOOL_DEFAULT, D3DX_DEFAULT,
                                                        D3DX_DEFAULT, 0, nullptr, nullptr, &fromResourceEx),
              S_OK);
    EXPECT_EQ(fromResourceEx->GetLevelCount(), 1u);
    EXPECT_EQ(Read(manager).loaded, beforeResources + RenderStateManager::GetTextureSize(fromResource.Get()) +
                                        RenderStateManager::GetTextureSize(fromResourceEx.Get()));

    const uint32_t colors[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    const std::vector<uint8_t> dds = MakeCubeDds(4, colors);
    const int beforeCube = Read(manager).loaded;
    ComPtr<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(manager->D3DXCreateCubeTextureFromFileInMemory(dds.data(), UINT(dds.size()), &cube), S_OK);
    EXPECT_EQ(Read(manager).loaded, beforeCube + RenderStateManager::GetCubeTextureSize(cube.Get()));
    EXPECT_EQ(Read(manager).created, 0);

    // A load that fails counts nothing.
    ComPtr<IDirect3DTexture9> broken;
    const uint8_t garbage[16] = {1, 2, 3};
    const int beforeBroken = Read(manager).loaded;
    EXPECT_TRUE(FAILED(manager->D3DXCreateTextureFromFileInMemory(garbage, sizeof(garbage), &broken)));
    EXPECT_EQ(Read(manager).loaded, beforeBroken);
}

// --- Images measured before D3DX decodes them ---

// A file of the image's bytes in the temporary folder, removed with the object.
class TemporaryImageFile {
public:
    TemporaryImageFile(const std::vector<uint8_t> &bytes, const char *extension) {
        char folder[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        char path[MAX_PATH];
        GetTempFileNameA(folder, "img", 0, path);
        m_reserved = path;
        m_path = m_reserved + extension;
        if (FILE *out = std::fopen(m_path.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
    }
    ~TemporaryImageFile() {
        DeleteFileA(m_path.c_str());
        DeleteFileA(m_reserved.c_str());
    }
    const std::string &Path() const { return m_path; }

private:
    std::string m_reserved;
    std::string m_path;
};

// One log line, after its time stamp: exactly `line`.
::testing::AssertionResult IsOneLine(const LogSince &log, const std::string &line) {
    const std::string text = log.Text();
    const size_t stamp = text.find(" - ");
    if (std::count(text.begin(), text.end(), '\n') == 1 && stamp != std::string::npos &&
        text.compare(stamp + 3, std::string::npos, line) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the log is \"" << text << "\", not the one line \"" << line << "\"";
}

struct ImageWrapperCase {
    const char *form;
    std::function<HRESULT(RenderStateManager *, const std::vector<uint8_t> &, const std::string &file,
                          IDirect3DTexture9 **)>
        load;
    bool namedByFile;   // the line names the file, else "Image.png"
};

const ImageWrapperCase IMAGE_WRAPPERS[] = {
    {"in memory",
     [](RenderStateManager *m, const std::vector<uint8_t> &image, const std::string &, IDirect3DTexture9 **t) {
         return m->D3DXCreateTextureFromFileInMemory(image.data(), UINT(image.size()), t, "Image.png");
     },
     false},
    {"in memory, Ex",
     [](RenderStateManager *m, const std::vector<uint8_t> &image, const std::string &, IDirect3DTexture9 **t) {
         return m->D3DXCreateTextureFromFileInMemoryEx(image.data(), UINT(image.size()), 16, 16, 1, 0,
                                                       D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
                                                       0, nullptr, nullptr, t, "Image.png");
     },
     false},
    {"file",
     [](RenderStateManager *m, const std::vector<uint8_t> &, const std::string &file, IDirect3DTexture9 **t) {
         return m->D3DXCreateTextureFromFileA(file.c_str(), t);
     },
     true},
    {"file, Ex",
     [](RenderStateManager *m, const std::vector<uint8_t> &, const std::string &file, IDirect3DTexture9 **t) {
         return m->D3DXCreateTextureFromFileExA(file.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                                                D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, t);
     },
     true},
};

// A side one texel longer than the engine takes is refused by each wrapper with one
// line naming the image and its size, before D3DX sees the bytes: nothing is made or
// counted. The longest side it takes still loads.
TEST_F(ManagerTest, ImageWrappersRefuseASideLongerThanTheBoundWithOneLine) {
    ASSERT_EQ(RenderStateManager::MAX_IMAGE_SIDE, 4096u);
    ASSERT_EQ(manager->GetImageSideLimit(), 4096u) << "Wine's device takes 16384";
    struct Size {
        int width, height;
        bool refused;
    };
    for (const Size size : {Size{4097, 1, true}, Size{1, 4097, true}, Size{4096, 1, false}, Size{1, 4096, false}}) {
        const std::vector<uint8_t> image = MakeFlatPng(size.width, size.height, 0x204080);
        const TemporaryImageFile file(image, ".png");
        for (const ImageWrapperCase &wrapper : IMAGE_WRAPPERS) {
            SCOPED_TRACE(std::string(wrapper.form) + ", " + std::to_string(size.width) + " x " +
                         std::to_string(size.height));
            const int before = Read(manager).loaded;
            LogSince log;
            ComPtr<IDirect3DTexture9> texture;
            const HRESULT result = wrapper.load(manager, image, file.Path(), &texture);
            if (!size.refused) {
                EXPECT_EQ(result, S_OK);
                EXPECT_NE(texture, nullptr);
                EXPECT_EQ(log.Text(), "");
                continue;
            }
            EXPECT_EQ(result, RenderStateManager::IMAGE_REFUSED);
            EXPECT_EQ(texture, nullptr);
            EXPECT_EQ(Read(manager).loaded, before);
            const std::string name = wrapper.namedByFile ? file.Path() : "Image.png";
            EXPECT_TRUE(IsOneLine(log, "Refused image " + name + ": a PNG of " + std::to_string(size.width) + " x " +
                                           std::to_string(size.height) + " texels, a side longer than 4096\n"));
        }
    }

    // The resource forms, on the header of a DDS file 4097 texels wide.
    for (bool ex : {false, true}) {
        LogSince log;
        ComPtr<IDirect3DTexture9> texture;
        const HRESULT result =
            ex ? manager->D3DXCreateTextureFromResourceExA(nullptr, "ENGINE_LARGE_IMAGE", D3DX_DEFAULT, D3DX_DEFAULT,
                                                           1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                           D3DX_DEFAULT, 0, nullptr, nullptr, &texture)
               : manager->D3DXCreateTextureFromResourceA(nullptr, "ENGINE_LARGE_IMAGE", &texture);
        EXPECT_EQ(result, RenderStateManager::IMAGE_REFUSED) << (ex ? "Ex" : "plain");
        EXPECT_TRUE(IsOneLine(log, "Refused image ENGINE_LARGE_IMAGE: a DDS of 4097 x 1 texels, a side longer than "
                                   "4096\n"));
    }

    // And the cube form.
    LogSince log;
    const std::vector<uint8_t> cube = MakeDdsHeader(4097, 4097, 1, true);
    ComPtr<IDirect3DCubeTexture9> cubeTexture;
    EXPECT_EQ(manager->D3DXCreateCubeTextureFromFileInMemory(cube.data(), UINT(cube.size()), &cubeTexture, "Sky.dds"),
              RenderStateManager::IMAGE_REFUSED);
    EXPECT_TRUE(IsOneLine(log, "Refused image Sky.dds: a DDS of 4097 x 4097 texels, a side longer than 4096\n"));
}

// On a device that takes smaller textures than the engine's bound, its limit is the
// bound: for plain images, cube faces and a volume's depth alike.
TEST_F(ManagerTest, ImagesLargerThanTheDeviceTakesAreRefusedByItsLimit) {
    device->LimitTextureSize(64);
    EXPECT_EQ(manager->GetImageSideLimit(), 64u);
    const std::vector<uint8_t> fits = MakeFlatPng(64, 64, 0x204080);
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(manager->D3DXCreateTextureFromFileInMemory(fits.data(), UINT(fits.size()), &texture, "Fits.png"), S_OK);
    D3DSURFACE_DESC desc = {};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 64u);

    struct Refusal {
        std::vector<uint8_t> image;
        const char *line;
    };
    const Refusal refusals[] = {
        {MakeFlatPng(65, 8, 0x204080),
         "Refused image Large: a PNG of 65 x 8 texels, a side longer than 64, the device's limit\n"},
        {MakeDdsHeader(65, 65, 1, true),
         "Refused image Large: a DDS of 65 x 65 texels, a side longer than 64, the device's limit\n"},
        {MakeDdsHeader(8, 8, 65),
         "Refused image Large: a DDS of 8 x 8 x 65 texels, a side longer than 64, the device's limit\n"},
    };
    for (const Refusal &refusal : refusals) {
        LogSince log;
        ComPtr<IDirect3DTexture9> refused;
        EXPECT_EQ(manager->D3DXCreateTextureFromFileInMemory(refusal.image.data(), UINT(refusal.image.size()),
                                                             &refused, "Large"),
                  RenderStateManager::IMAGE_REFUSED);
        EXPECT_TRUE(IsOneLine(log, refusal.line));
    }
}

// Measuring an image asks the device for its limits once, whatever the image
// and whether it passes: every scene load measures each of its images, and
// Wine's device takes tens of microseconds a query.
TEST_F(ManagerTest, MeasuringAnImageAsksTheDeviceOnce) {
    const struct {
        std::vector<uint8_t> image;
        HRESULT measured;
    } cases[] = {
        {MakeFlatPng(8, 8, 0x204080), S_OK},
        {MakeDdsHeader(16, 16, 1, true), S_OK},
        {MakeDdsHeader(8, 8, 4), S_OK},
        {MakeFlatPng(4097, 1, 0x204080), RenderStateManager::IMAGE_REFUSED},
        {MakeDdsHeader(8, 8, 4097), RenderStateManager::IMAGE_REFUSED},
    };
    for (size_t row = 0; row < sizeof(cases) / sizeof(cases[0]); ++row) {
        device->ResetCounts();
        EXPECT_EQ(manager->MeasureImage(cases[row].image.data(), UINT(cases[row].image.size()), "Measured"),
                  cases[row].measured)
            << "row " << row;
        EXPECT_EQ(device->Calls(DeviceMethod::GetDeviceCaps), 1) << "row " << row;
    }
}

// A texture asked larger than the engine's bound is made at the bound, as D3DX makes
// one asked larger than the device takes at the device's limit; the image's own size
// (D3DX_DEFAULT) stays.
TEST_F(ManagerTest, ATextureAskedLargerThanTheBoundIsMadeAtTheBound) {
    const std::vector<uint8_t> image = MakeFlatPng(8, 8, 0x204080);
    struct Ask {
        UINT width, height;
        UINT madeWidth, madeHeight;
    };
    for (const Ask ask : {Ask{8192, 16, 4096, 16}, Ask{16, 4097, 16, 4096}, Ask{D3DX_DEFAULT, 4096, 8, 4096}}) {
        ComPtr<IDirect3DTexture9> texture;
        ASSERT_EQ(manager->D3DXCreateTextureFromFileInMemoryEx(image.data(), UINT(image.size()), ask.width,
                                                               ask.height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                               D3DX_FILTER_POINT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                               &texture, "Small.png"),
                  S_OK);
        D3DSURFACE_DESC desc = {};
        texture->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, ask.madeWidth) << ask.width << " x " << ask.height;
        EXPECT_EQ(desc.Height, ask.madeHeight) << ask.width << " x " << ask.height;
    }
}

// Bytes that D3DX decodes but whose size the measurer cannot read (a bitmap without
// its file header, with the 64-byte OS/2 header) are decoded by no wrapper: each
// answers D3DXERR_INVALIDDATA, as D3DX does for what it does not take, and makes,
// counts and writes nothing.
TEST_F(ManagerTest, ImageBytesWhoseSizeCannotBeReadAreDecodedByNoWrapper) {
    const std::vector<uint8_t> dib = MakeDib(8, 8, 0x808080, 64);
    ImageSize size;
    ASSERT_FALSE(ReadImageSize(dib.data(), dib.size(), size));
    ComPtr<IDirect3DSurface9> surface;
    ASSERT_EQ(host.RealDevice()->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH, &surface,
                                                             nullptr),
              S_OK);
    ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(surface.Get(), nullptr, nullptr, dib.data(), UINT(dib.size()), nullptr,
                                              D3DX_DEFAULT, 0, nullptr),
              S_OK)
        << "D3DX decodes the bytes";
    const TemporaryImageFile file(dib, ".dib");
    device->ResetCounts();
    const Counters before = Read(manager);
    LogSince log;
    for (const ImageWrapperCase &wrapper : IMAGE_WRAPPERS) {
        ComPtr<IDirect3DTexture9> texture;
        EXPECT_EQ(wrapper.load(manager, dib, file.Path(), &texture), D3DXERR_INVALIDDATA) << wrapper.form;
        EXPECT_EQ(texture, nullptr) << wrapper.form;
    }
    ComPtr<IDirect3DCubeTexture9> cube;
    EXPECT_EQ(manager->D3DXCreateCubeTextureFromFileInMemory(dib.data(), UINT(dib.size()), &cube, "Odd.dib"),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(device->Calls(DeviceMethod::CreateTexture) + device->Calls(DeviceMethod::CreateCubeTexture), 0);

    // Into a surface made already: it keeps what it held.
    D3DLOCKED_RECT locked;
    ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), S_OK);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            reinterpret_cast<DWORD *>(static_cast<unsigned char *>(locked.pBits) + y * locked.Pitch)[x] = 0x332211;
    surface->UnlockRect();
    EXPECT_EQ(manager->D3DXLoadSurfaceFromFileInMemory(surface.Get(), dib.data(), UINT(dib.size()), "Odd.dib"),
              D3DXERR_INVALIDDATA);
    ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    const DWORD texel = *static_cast<const DWORD *>(locked.pBits) & 0xFFFFFF;
    surface->UnlockRect();
    EXPECT_EQ(texel, 0x332211u) << "the surface keeps its texels";

    const Counters after = Read(manager);
    EXPECT_EQ(after.loaded, before.loaded);
    EXPECT_EQ(after.total, before.total);
    EXPECT_EQ(log.Text(), "");
}

// The surface wrapper decodes what it measures, and refuses what is too large with
// the image wrappers' line.
TEST_F(ManagerTest, TheSurfaceWrapperLoadsAnImageItMeasured) {
    ComPtr<IDirect3DSurface9> surface;
    ASSERT_EQ(host.RealDevice()->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH, &surface,
                                                             nullptr),
              S_OK);
    const std::vector<uint8_t> image = MakeBmp(8, 8, 0x204080);
    ASSERT_EQ(manager->D3DXLoadSurfaceFromFileInMemory(surface.Get(), image.data(), UINT(image.size()), "Face.bmp"),
              S_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    EXPECT_EQ(*static_cast<const DWORD *>(locked.pBits) & 0xFFFFFF, 0x204080u);
    surface->UnlockRect();

    const std::vector<uint8_t> wide = MakeFlatPng(4097, 1, 0x204080);
    LogSince log;
    EXPECT_EQ(manager->D3DXLoadSurfaceFromFileInMemory(surface.Get(), wide.data(), UINT(wide.size()), "Wide.png"),
              RenderStateManager::IMAGE_REFUSED);
    EXPECT_TRUE(IsOneLine(log, "Refused image Wide.png: a PNG of 4097 x 1 texels, a side longer than 4096\n"));
}

struct MeasureCase {
    std::vector<uint8_t> image;
    const char *line;   // empty when the image is taken
};

// Each image measured under the name "Big": taken without a line, or refused
// with its one line.
template <size_t N> void ExpectMeasured(RenderStateManager *manager, const MeasureCase (&cases)[N]) {
    for (const MeasureCase &c : cases) {
        SCOPED_TRACE(c.line);
        LogSince log;
        const HRESULT measured = manager->MeasureImage(c.image.data(), UINT(c.image.size()), "Big");
        if (!*c.line) {
            EXPECT_EQ(measured, S_OK);
            EXPECT_EQ(log.Text(), "");
            continue;
        }
        EXPECT_EQ(measured, RenderStateManager::IMAGE_REFUSED);
        EXPECT_TRUE(IsOneLine(log, c.line));
    }
}

// D3DX takes `taken` through the wrapper, which refuses `refused` with its one
// line before a texture is made.
void ExpectLoadedThenRefused(RenderStateManager *manager, CountingDevice *device, const std::vector<uint8_t> &taken,
                             const std::vector<uint8_t> &refused, const char *name, const char *line) {
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(manager->D3DXCreateTextureFromFileInMemory(taken.data(), UINT(taken.size()), &texture, "Taken"), D3D_OK);
    texture.Reset();
    device->ResetCounts();
    LogSince log;
    EXPECT_EQ(manager->D3DXCreateTextureFromFileInMemory(refused.data(), UINT(refused.size()), &texture, name),
              RenderStateManager::IMAGE_REFUSED);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(device->Calls(DeviceMethod::CreateTexture), 0);
    EXPECT_TRUE(IsOneLine(log, line));
}

std::vector<uint8_t> Bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// What an image decodes to is bounded by its own format's texels, read from its
// header: the 16-bit channels of a PNG take twice the bytes of 8-bit ones, the
// floats of HDR and PFM four times, a cube six faces, a volume its slices. An
// image past 64 MiB is refused with one line before D3DX decodes it (a 4096 x
// 4096 PNG of 16-bit channels decoded through 128 MiB, an HDR through 256 MiB);
// one of exactly 64 MiB is measured as taken.
TEST_F(ManagerTest, ImagesAreRefusedByWhatTheyDecodeTo) {
    ASSERT_EQ(RenderStateManager::MAX_IMAGE_DECODE_BYTES, 67108864u);
    const MeasureCase cases[] = {
        {MakePngHeader(4096, 2048, 16), ""},
        {MakePngHeader(4096, 2049, 16),
         "Refused image Big: a PNG of 4096 x 2049 texels decodes to 67141632 bytes, more than 67108864\n"},
        {MakePngHeader(4096, 4096, 8), ""},
        {Bytes("#?RADIANCE\n\n-Y 2048 +X 2048\n"), ""},
        {Bytes("#?RADIANCE\n\n-Y 2049 +X 2048\n"),
         "Refused image Big: a HDR of 2048 x 2049 texels decodes to 67141632 bytes, more than 67108864\n"},
        {Bytes("PF\n2049 2048\n-1.0\n"),
         "Refused image Big: a PFM of 2049 x 2048 texels decodes to 67141632 bytes, more than 67108864\n"},
        {MakeDdsHeader(1672, 1672, 1, true), ""},
        {MakeDdsHeader(1673, 1673, 1, true),
         "Refused image Big: a DDS of 1673 x 1673 texels, six faces, decodes to 67174296 bytes, more than "
         "67108864\n"},
        {MakeDdsHeader(1024, 1024, 16), ""},
        {MakeDdsHeader(1024, 1024, 17),
         "Refused image Big: a DDS of 1024 x 1024 x 17 texels decodes to 71303168 bytes, more than 67108864\n"},
    };
    ExpectMeasured(manager, cases);

    // Through the wrappers: refused before D3DX makes anything.
    const std::vector<uint8_t> wide = MakePngHeader(4096, 2049, 16);
    device->ResetCounts();
    for (const ImageWrapperCase &wrapper : IMAGE_WRAPPERS) {
        if (wrapper.namedByFile)
            continue;
        LogSince log;
        ComPtr<IDirect3DTexture9> texture;
        EXPECT_EQ(wrapper.load(manager, wide, std::string(), &texture), RenderStateManager::IMAGE_REFUSED)
            << wrapper.form;
        EXPECT_EQ(texture, nullptr) << wrapper.form;
        EXPECT_TRUE(IsOneLine(log, "Refused image Image.png: a PNG of 4096 x 2049 texels decodes to 67141632 bytes, "
                                   "more than 67108864\n"))
            << wrapper.form;
    }
    ComPtr<IDirect3DCubeTexture9> cube;
    const std::vector<uint8_t> sky = MakeDdsHeader(1673, 1673, 1, true);
    EXPECT_EQ(manager->D3DXCreateCubeTextureFromFileInMemory(sky.data(), UINT(sky.size()), &cube, "Sky.dds"),
              RenderStateManager::IMAGE_REFUSED);
    EXPECT_EQ(device->Calls(DeviceMethod::CreateTexture) + device->Calls(DeviceMethod::CreateCubeTexture), 0);
}

// A JPEG's decode takes time in the blocks its scans walk, not in its bytes: a
// decoder walks every block of a scan's components in each scan, so a 10 KB
// progressive file of a thousand empty scans over 4096 x 4096 texels held D3DX
// for 22 s. The measurer counts the scans and their blocks, and a JPEG past
// either bound is refused with one line before D3DX sees it; one at the bounds
// is taken, and D3DX decodes such a file.
TEST_F(ManagerTest, JpegsAreRefusedByTheBlocksTheirScansWalk) {
    ASSERT_EQ(RenderStateManager::MAX_IMAGE_SCANS, 1024u);
    ASSERT_EQ(RenderStateManager::MAX_IMAGE_SCAN_BLOCKS, 24u * 512 * 512);
    const MeasureCase cases[] = {
        {MakeJpegOfScans(4096, 4096, 23), ""},
        {MakeJpegOfScans(4096, 4096, 24),
         "Refused image Big: a JPEG of 4096 x 4096 texels in 25 scans walks 6553600 blocks, more than 1024 scans or "
         "6291456 blocks\n"},
        // A scan of three components walks three times the blocks.
        {MakeJpegOfScans(4096, 4096, 21, 3), ""},
        {MakeJpegOfScans(4096, 4096, 22, 3),
         "Refused image Big: a JPEG of 4096 x 4096 texels in 23 scans walks 6553600 blocks, more than 1024 scans or "
         "6291456 blocks\n"},
        {MakeJpegOfScans(8, 8, 1023), ""},
        {MakeJpegOfScans(8, 8, 1024),
         "Refused image Big: a JPEG of 8 x 8 texels in 1025 scans walks 1025 blocks, more than 1024 scans or "
         "6291456 blocks\n"},
    };
    ExpectMeasured(manager, cases);

    ExpectLoadedThenRefused(manager, device, MakeJpegOfScans(64, 64, 8), MakeJpegOfScans(4096, 4096, 1000),
                            "Slow.jpg",
                            "Refused image Slow.jpg: a JPEG of 4096 x 4096 texels in 1001 scans walks 262406144 "
                            "blocks, more than 1024 scans or 6291456 blocks\n");
}

// A PNG decoder inflates the whole of the image's data, rows past its last
// included, and deflate makes about a thousand bytes of one: a 190 KB file of a
// 1 x 1 image inflated 200 MB inside D3DX (0.7 s). Data that inflates past the
// rows the header declares is refused with one line, the inflation stopping a
// byte past them; data of the rows, or cut short of them, is taken.
TEST_F(ManagerTest, PngsWhoseDataInflatesPastTheirRowsAreRefused) {
    const MeasureCase cases[] = {
        {MakeFlatPng(1, 1, 0x808080), ""},
        {MakeFlatPng(64, 64, 0x808080), ""},
        {MakeFlatPng(64, 64, 0x808080, 63), ""},
        {MakeFlatPng(1, 1, 0x808080, 2),
         "Refused image Big: a PNG of 1 x 1 texels whose data inflates past the 4 bytes of its rows\n"},
        {MakeFlatPng(64, 64, 0x808080, 1000),
         "Refused image Big: a PNG of 64 x 64 texels whose data inflates past the 12352 bytes of its rows\n"},
    };
    ExpectMeasured(manager, cases);
    ExpectLoadedThenRefused(manager, device, MakeFlatPng(1, 1, 0x808080), MakeFlatPng(1, 1, 0x808080, 5000000),
                            "Bomb.png",
                            "Refused image Bomb.png: a PNG of 1 x 1 texels whose data inflates past the 4 bytes "
                            "of its rows\n");
}

// Empty textures are bounded as images are: the device wrappers, which make what
// they are asked exactly, refuse a side past the engine's bound or the device's
// limit with one line; the D3DX wrapper makes it at the bound.
TEST_F(ManagerTest, EmptyTexturesAreBoundedAsImagesAre) {
    struct Refusal {
        std::function<HRESULT()> create;
        const char *line;
    };
    ComPtr<IDirect3DTexture9> texture;
    ComPtr<IDirect3DCubeTexture9> cube;
    const Refusal refusals[] = {
        {[&] { return manager->CreateTexture(4097, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture); },
         "RenderStateManager::CreateTexture refused a texture: 4097 x 16 texels, a side longer than 4096\n"},
        {[&] {
             return manager->CreateTexture(16, 5000, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr,
                                           "Tall");
         },
         "RenderStateManager::CreateTexture refused Tall: 16 x 5000 texels, a side longer than 4096\n"},
        {[&] { return manager->CreateCubeTexture(4097, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube); },
         "RenderStateManager::CreateCubeTexture refused a texture: 4097 x 4097 texels, a side longer than 4096\n"},
    };
    for (const Refusal &refusal : refusals) {
        device->ResetCounts();
        LogSince log;
        EXPECT_EQ(refusal.create(), RenderStateManager::IMAGE_REFUSED);
        EXPECT_EQ(texture, nullptr);
        EXPECT_EQ(cube, nullptr);
        EXPECT_EQ(device->Calls(DeviceMethod::CreateTexture) + device->Calls(DeviceMethod::CreateCubeTexture), 0);
        EXPECT_TRUE(IsOneLine(log, refusal.line));
    }

    ASSERT_EQ(manager->D3DXCreateTexture(8192, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), S_OK);
    D3DSURFACE_DESC desc = {};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 4096u);
    EXPECT_EQ(desc.Height, 4u);
    texture.Reset();

    device->LimitTextureSize(64);
    LogSince log;
    EXPECT_EQ(manager->CreateTexture(65, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture),
              RenderStateManager::IMAGE_REFUSED);
    EXPECT_TRUE(IsOneLine(log, "RenderStateManager::CreateTexture refused a texture: 65 x 8 texels, a side longer "
                               "than 64, the device's limit\n"));
    ASSERT_EQ(manager->CreateTexture(64, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), S_OK);
}

// What a texture holds, by the formats' own sizes: every level, face and slice.
TEST_F(ManagerTest, TextureMemoryCountsEveryLevelFaceAndSlice) {
    struct Plain {
        UINT size, levels;
        D3DFORMAT format;
        uint64_t bytes;
    };
    const Plain plains[] = {
        {64, 1, D3DFMT_L8, 64 * 64},
        {16, 1, D3DFMT_A16B16G16R16F, 16 * 16 * 8},
        {16, 1, D3DFMT_A32B32G32R32F, 16 * 16 * 16},
        {8, 0, D3DFMT_DXT1, 32 + 8 + 8 + 8},   // 2 x 2 and 1 x 1 take a whole block
        {8, 0, D3DFMT_DXT5, 64 + 16 + 16 + 16},
        {8, 0, D3DFMT_A8R8G8B8, (64 + 16 + 4 + 1) * 4},
    };
    for (const Plain &plain : plains) {
        ComPtr<IDirect3DTexture9> texture;
        ASSERT_EQ(host.RealDevice()->CreateTexture(plain.size, plain.size, plain.levels, 0, plain.format,
                                                   D3DPOOL_SCRATCH, &texture, nullptr),
                  S_OK)
            << plain.format;
        EXPECT_EQ(RenderStateManager::GetTextureMemory(texture.Get()), plain.bytes) << plain.format;
    }
    ComPtr<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(host.RealDevice()->CreateCubeTexture(8, 0, 0, D3DFMT_R5G6B5, D3DPOOL_SCRATCH, &cube, nullptr), S_OK);
    EXPECT_EQ(RenderStateManager::GetTextureMemory(cube.Get()), 6u * (64 + 16 + 4 + 1) * 2);
    ComPtr<IDirect3DVolumeTexture9> volume;
    ASSERT_EQ(host.RealDevice()->CreateVolumeTexture(4, 4, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &volume,
                                                     nullptr),
              S_OK);
    EXPECT_EQ(RenderStateManager::GetTextureMemory(volume.Get()), (4u * 4 * 8 + 2 * 2 * 4 + 1 * 1 * 2 + 1) * 4);
    EXPECT_EQ(RenderStateManager::GetTextureMemory(nullptr), 0u);
}

// While a scene load runs, each texture wrapper charges what it is about to make
// before it makes it: with room for one byte less than the texture holds as made,
// nothing is made, the account writes its one line and the wrapper answers
// BUDGET_REFUSED; with room for exactly that, the texture is made and charged what
// it holds. Outside a load nothing is charged.
TEST_F(ManagerTest, TextureWrappersChargeTheLoadWhatTheyMakeBeforeMakingIt) {
    const std::vector<uint8_t> bmp = MakeBmp(8, 4, 0x204080);
    const std::vector<uint8_t> png = MakeFlatPng(13, 7, 0x204080);
    const uint32_t colors[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    const std::vector<uint8_t> dds = MakeCubeDds(4, colors);
    typedef std::function<HRESULT(RenderStateManager *, ComPtr<IDirect3DBaseTexture9> &)> Make;
    const auto plain = [](std::function<HRESULT(IDirect3DTexture9 **)> create) -> Make {
        return [create](RenderStateManager *, ComPtr<IDirect3DBaseTexture9> &made) {
            ComPtr<IDirect3DTexture9> texture;
            const HRESULT result = create(&texture);
            made = texture;
            return result;
        };
    };
    const auto cubic = [](std::function<HRESULT(IDirect3DCubeTexture9 **)> create) -> Make {
        return [create](RenderStateManager *, ComPtr<IDirect3DBaseTexture9> &made) {
            ComPtr<IDirect3DCubeTexture9> texture;
            const HRESULT result = create(&texture);
            made = texture;
            return result;
        };
    };
    RenderStateManager *m = manager;
    const struct {
        const char *name;
        Make make;
    } cases[] = {
        {"Plain", plain([m](IDirect3DTexture9 **t) {
             return m->CreateTexture(32, 32, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t, nullptr, "Plain");
         })},
        {"Cube", cubic([m](IDirect3DCubeTexture9 **t) {
             return m->CreateCubeTexture(8, 0, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, t, nullptr, "Cube");
         })},
        {"D3DX", plain([m](IDirect3DTexture9 **t) {
             return m->D3DXCreateTexture(30, 20, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, t, "D3DX");
         })},
        {"D3DX cube", cubic([m](IDirect3DCubeTexture9 **t) {
             return m->D3DXCreateCubeTexture(16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, t, "D3DX cube");
         })},
        {"Bitmap.bmp", plain([m, &bmp](IDirect3DTexture9 **t) {
             return m->D3DXCreateTextureFromFileInMemory(bmp.data(), UINT(bmp.size()), t, "Bitmap.bmp");
         })},
        {"Asked.png", plain([m, &png](IDirect3DTexture9 **t) {
             return m->D3DXCreateTextureFromFileInMemoryEx(png.data(), UINT(png.size()), 100, 60, 3, 0,
                                                           D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                           D3DX_DEFAULT, 0, nullptr, nullptr, t, "Asked.png");
         })},
        {"Own.png", plain([m, &png](IDirect3DTexture9 **t) {
             return m->D3DXCreateTextureFromFileInMemoryEx(png.data(), UINT(png.size()), D3DX_DEFAULT_NONPOW2, 0, 1,
                                                           0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                           D3DX_DEFAULT, 0, nullptr, nullptr, t, "Own.png");
         })},
        {"Sky.dds", cubic([m, &dds](IDirect3DCubeTexture9 **t) {
             return m->D3DXCreateCubeTextureFromFileInMemory(dds.data(), UINT(dds.size()), t, "Sky.dds");
         })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t bytes = 0;
        {
            const SceneLoadScope load("Roomy.scn");
            ComPtr<IDirect3DBaseTexture9> made;
            ASSERT_EQ(c.make(manager, made), S_OK);
            bytes = RenderStateManager::GetTextureMemory(made.Get());
            EXPECT_GT(bytes, 0u);
            EXPECT_EQ(load.GetCharged(SCENE_COST_TEXTURE), bytes);
        }
        {
            SceneLoadScope load("Tight.scn");
            load.SetShare(SCENE_COST_TEXTURE, bytes - 1);
            device->ResetCounts();
            LogSince log;
            ComPtr<IDirect3DBaseTexture9> made;
            EXPECT_EQ(c.make(manager, made), RenderStateManager::BUDGET_REFUSED);
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(device->Calls(DeviceMethod::CreateTexture) + device->Calls(DeviceMethod::CreateCubeTexture), 0)
                << "nothing made";
            EXPECT_EQ(load.GetChargedTotal(), 0u);
            EXPECT_TRUE(IsOneLine(log, "ERROR: texture " + std::string(c.name) + " of scene file Tight.scn is left out: its " +
                                           std::to_string(bytes) + " bytes would take the load's textures past their " +
                                           std::to_string(bytes - 1) + " bytes\n"));
        }
        {
            SceneLoadScope load("Exact.scn");
            load.SetShare(SCENE_COST_TEXTURE, bytes);
            ComPtr<IDirect3DBaseTexture9> made;
            EXPECT_EQ(c.make(manager, made), S_OK);
            EXPECT_EQ(load.GetCharged(SCENE_COST_TEXTURE), bytes);
        }
        ComPtr<IDirect3DBaseTexture9> outside;
        EXPECT_EQ(c.make(manager, outside), S_OK) << "outside a load";
    }
}

TEST_F(ManagerTest, DeviceCapsAreAskedOnEveryCall) {
    const D3DCAPS9 *caps = manager->GetDeviceCaps();
    EXPECT_NE(caps->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET, 0u);
    device->HideDevCaps2(D3DDEVCAPS2_STREAMOFFSET);
    EXPECT_EQ(manager->GetDeviceCaps(), caps);
    EXPECT_EQ(caps->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET, 0u);
    EXPECT_EQ(device->Calls(DeviceMethod::GetDeviceCaps), 2);
}

// --- The single instance ---

struct Tracked {
    static int alive;
    Tracked() { ++alive; }
    ~Tracked() { --alive; }
};
int Tracked::alive = 0;

TEST(SingletonHolder, CreatesOnFirstUseReplacesAndExchanges) {
    SingletonHolder<Tracked> holder;
    EXPECT_EQ(holder.Peek(), nullptr);
    Tracked *first = holder.Get();
    EXPECT_EQ(holder.Get(), first);
    EXPECT_EQ(Tracked::alive, 1);
    holder.Set(new Tracked);
    EXPECT_EQ(Tracked::alive, 1);
    Tracked *second = holder.Peek();
    holder.Set(second);   // the installed one again: kept
    EXPECT_EQ(Tracked::alive, 1);
    Tracked *third = new Tracked;
    EXPECT_EQ(holder.Exchange(third), second);
    EXPECT_EQ(Tracked::alive, 2);
    delete second;
    holder.Set(nullptr);
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_EQ(holder.Peek(), nullptr);
}

TEST(RenderStateManagerInstance, CreatedOnFirstUseAndReplaceable) {
    RenderStateManager::SetInstance(nullptr);
    EXPECT_EQ(RenderStateManager::GetExistingInstance(), nullptr);
    RenderStateManager *first = RenderStateManager::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetDevice(), nullptr);
    EXPECT_EQ(first->GetUndoDepth(), 0);
    EXPECT_EQ(first->GetRenderState(D3DRS_ZENABLE), 0u);
    EXPECT_EQ(RenderStateManager::GetExistingInstance(), first);
    RenderStateManager *mine = new RenderStateManager;
    EXPECT_EQ(RenderStateManager::ExchangeInstance(mine), first);
    EXPECT_EQ(RenderStateManager::Instance(), mine);
    RenderStateManager::SetInstance(first);   // destroys mine
    EXPECT_EQ(RenderStateManager::Instance(), first);
    RenderStateManager::SetInstance(nullptr);
    EXPECT_EQ(RenderStateManager::GetExistingInstance(), nullptr);
}

// Before the host gives it a device the manager sends nothing and fails cleanly.
TEST(RenderStateManagerWithoutDevice, SettersCacheAndCallsFailWithoutACrash) {
    RenderStateManager manager;
    manager.SetRenderState(D3DRS_ZENABLE, 1);
    EXPECT_EQ(manager.GetRenderState(D3DRS_ZENABLE), 1u);
    manager.PushStates();
    manager.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    manager.SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    manager.PopStates();
    EXPECT_EQ(manager.GetTextureStageState(0, D3DTSS_COLOROP), 0u);
    D3DXMATRIX matrix;
    D3DXMatrixIdentity(&matrix);
    manager.SetTransform(D3DTS_VIEW, &matrix);
    manager.SetDepthBias(0.5f);
    const float plane[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(manager.SetClipPlane(0, plane), D3DERR_INVALIDCALL);
    manager.SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    EXPECT_FALSE(manager.UpdateClipPlane());
    EXPECT_EQ(manager.LightEnable(0, TRUE), D3DERR_INVALIDCALL);
    EXPECT_EQ(manager.GetEnabledLightCount(), 0);
    ComPtr<IDirect3DVertexBuffer9> buffer;
    EXPECT_EQ(manager.CreateVertexBuffer(100, 0, 0, D3DPOOL_MANAGED, &buffer), D3DERR_INVALIDCALL);
    EXPECT_EQ(manager.GetDeviceCaps()->DevCaps2, 0u);
    LogSince log;
    D3DPRESENT_PARAMETERS presentation = {};
    EXPECT_FALSE(manager.ResetDevice(&presentation));
    EXPECT_EQ(log.CountLines("FAILED to reset device: D3DERR_INVALIDCALL"), 1);
}

} // namespace
