#include "player/MonitorPower.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A broadcast block with `dataLength` bytes of data holding `value` as far as it fits.
std::vector<unsigned char> Broadcast(const GUID &guid, DWORD dataLength, DWORD value) {
    std::vector<unsigned char> block(sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD), 0xCC);
    POWERBROADCAST_SETTING *setting = reinterpret_cast<POWERBROADCAST_SETTING *>(block.data());
    setting->PowerSetting = guid;
    setting->DataLength = dataLength;
    std::memcpy(setting->Data, &value, sizeof(value));
    return block;
}

const GUID kOtherSetting = {0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEB}};

struct PowerCase {
    const char *name;
    bool monitorGuid;
    DWORD dataLength;
    DWORD value;
    MonitorPowerChange expected;
};

// Parameters print as short, stable test-name parts.
inline void PrintTo(const PowerCase &c, std::ostream *os) { *os << c.name; }

class MonitorPowerBroadcast : public testing::TestWithParam<PowerCase> {};

TEST_P(MonitorPowerBroadcast, ReadsOnlyTheMonitorSetting) {
    const PowerCase &c = GetParam();
    std::vector<unsigned char> block = Broadcast(c.monitorGuid ? MonitorPowerGuid() : kOtherSetting, c.dataLength, c.value);
    EXPECT_EQ(c.expected, ReadMonitorPowerChange(reinterpret_cast<const POWERBROADCAST_SETTING *>(block.data())));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorPowerBroadcast,
    testing::Values(PowerCase{"Off", true, 4, 0, MONITOR_POWER_OFF}, PowerCase{"On", true, 4, 1, MONITOR_POWER_ON},
                    PowerCase{"Dimmed", true, 4, 2, MONITOR_POWER_UNCHANGED},
                    PowerCase{"OtherSetting", false, 4, 0, MONITOR_POWER_UNCHANGED},
                    PowerCase{"TooShort", true, 2, 0, MONITOR_POWER_UNCHANGED}),
    [](const testing::TestParamInfo<PowerCase> &info) { return std::string(info.param.name); });

} // namespace

TEST(MonitorPower, GuidIsTheMonitorPowerSetting) {
    const GUID expected = {0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};
    EXPECT_TRUE(IsMonitorPowerGuid(expected));
    EXPECT_FALSE(IsMonitorPowerGuid(kOtherSetting));
    EXPECT_EQ(MONITOR_POWER_UNCHANGED, ReadMonitorPowerChange(nullptr));
}
