#include "player/MonitorPower.h"

#include <cstring>

namespace {

const GUID kMonitorPowerOn = {0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};

} // namespace

bool IsMonitorPowerGuid(const GUID &guid) {
    return std::memcmp(&guid, &kMonitorPowerOn, sizeof(GUID)) == 0;
}

const GUID &MonitorPowerGuid() {
    return kMonitorPowerOn;
}

MonitorPowerChange ReadMonitorPowerChange(const POWERBROADCAST_SETTING *setting) {
    if (!setting || !IsMonitorPowerGuid(setting->PowerSetting) || setting->DataLength < sizeof(DWORD))
        return MONITOR_POWER_UNCHANGED;
    DWORD state;
    std::memcpy(&state, setting->Data, sizeof(state));
    if (state == 0)
        return MONITOR_POWER_OFF;
    if (state == 1)
        return MONITOR_POWER_ON;
    return MONITOR_POWER_UNCHANGED;
}
