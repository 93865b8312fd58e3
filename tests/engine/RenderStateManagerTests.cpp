#include "EngineTestHost.h"

#include "Engine/RenderStateManager.h"

#include <gtest/gtest.h>

TEST(RenderStateManager, SetDeviceWritesTheDefaultTable) {
    EngineTestHost host;
    ASSERT_TRUE(host.IsReady()) << host.Error();
    RenderStateManager *manager = RenderStateManager::Instance();
    EXPECT_EQ(manager->GetRenderState(D3DRS_DEBUGMONITORTOKEN), 0xBAADCAFEu);
    EXPECT_EQ(manager->GetRenderState(D3DRS_FOGSTART), 0x3F800000u);
    EXPECT_EQ(manager->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX), 3u);
    EXPECT_EQ(manager->GetRenderState(D3DRENDERSTATETYPE(180)), 0u);
}

TEST(RenderStateManager, CachedSetterSendsAValueOnce) {
    EngineTestHost host(64, 64, EngineTestHost::COUNTING);
    ASSERT_TRUE(host.IsReady()) << host.Error();
    RenderStateManager *manager = RenderStateManager::Instance();
    host.Counting()->ResetCounts();
    manager->SetRenderState(D3DRS_ZENABLE, 1);
    EXPECT_EQ(host.Counting()->Calls(DeviceMethod::SetRenderState), 0);
    manager->SetRenderState(D3DRS_ZENABLE, 0);
    manager->SetRenderState(D3DRS_ZENABLE, 0);
    EXPECT_EQ(host.Counting()->Calls(DeviceMethod::SetRenderState), 1);
    DWORD value = 1;
    host.RealDevice()->GetRenderState(D3DRS_ZENABLE, &value);
    EXPECT_EQ(value, 0u);
}
