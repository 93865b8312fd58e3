// The state-cache self test against Wine's device, and against a device that drops
// one state.

#include "EngineTestHost.h"

#include "Engine/RenderStateManager.h"

#include <gtest/gtest.h>

#include <string>

TEST(StateCacheSelfTest, FindsNoMismatchOnWinesDevice) {
    EngineTestHost host;
    ASSERT_TRUE(host.IsReady()) << host.Error();
    LogSince log;
    RenderStateManager::Instance()->TestStateCache();
    EXPECT_EQ(log.Text(), "");
    // It keeps to its own nine levels.
    EXPECT_LE(RenderStateManager::Instance()->GetUndoDepth(), 9);
}

struct IgnoredState {
    DeviceMethod method;
    int argument;
    DWORD value;
    const char *linePrefix;
    const char *name;
};

// Every line names the dropped state with the self test's own spelling, and says the
// device kept its old value.
TEST(StateCacheSelfTest, ADeviceThatDropsAStateIsReportedForIt) {
    const IgnoredState cases[] = {
        {DeviceMethod::SetRenderState, 0, D3DRS_FOGCOLOR, "Error: RenderState values not equal(State: ", "FogColor"},
        {DeviceMethod::SetRenderState, 0, D3DRS_MULTISAMPLEANTIALIAS,
         "Error: RenderState values not equal(State: ", "MultiSampleAntialias"},
        {DeviceMethod::SetRenderState, 0, D3DRS_MULTISAMPLEMASK, "Error: RenderState values not equal(State: ",
         "MultiSampleMask"},
        {DeviceMethod::SetTextureStageState, 1, D3DTSS_BUMPENVMAT00,
         "Error: TextureStageState values not equal(Stage: ", "BumpEnvMat00"},
    };
    for (const IgnoredState &c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestHost host(64, 64, EngineTestHost::COUNTING);
        ASSERT_TRUE(host.IsReady()) << host.Error();
        DWORD kept = 0;
        if (c.method == DeviceMethod::SetRenderState)
            host.RealDevice()->GetRenderState(D3DRENDERSTATETYPE(c.value), &kept);
        host.Counting()->Ignore(c.method, c.argument, c.value);
        LogSince log;
        RenderStateManager::Instance()->TestStateCache(4, 5000);
        const std::string text = log.Text();
        const int lines = log.CountLines("Error:");
        EXPECT_GT(lines, 0);
        EXPECT_EQ(log.CountLines(c.linePrefix), lines);
        EXPECT_EQ(log.CountLines(std::string("State: ") + c.name + "; ManagerValue: "), lines) << text.substr(0, 500);
        EXPECT_EQ(log.CountLines("; DeviceValue: " + std::to_string(int(kept)) + ")"), lines);
    }
}
