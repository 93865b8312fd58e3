#include "EngineTestHost.h"

#include "Engine/RenderStateManager.h"
#include "foundation/Log.h"

#include <gtest/gtest.h>

TEST(StateCacheSelfTest, FindsNoMismatchOnWinesDevice) {
    EngineTestHost host;
    ASSERT_TRUE(host.IsReady()) << host.Error();
    const size_t logStart = GlobalLog.GetText().size();
    const DWORD start = GetTickCount();
    RenderStateManager::Instance()->TestStateCache();
    std::printf("self test: %lu ms\n", (unsigned long)(GetTickCount() - start));
    const std::string log = GlobalLog.GetText().substr(logStart);
    EXPECT_EQ(log.find("Error:"), std::string::npos) << log.substr(0, 2000);
}
