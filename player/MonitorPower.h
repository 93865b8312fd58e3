#pragma once
// The monitor's power state as the system reports it in WM_POWERBROADCAST.

#include <windows.h>

// 16 bytes equal to GUID_MONITOR_POWER_ON ({02731015-4510-4526-99E6-E5A17EBD1AEA}).
bool IsMonitorPowerGuid(const GUID &guid);
const GUID &MonitorPowerGuid();

enum MonitorPowerChange {
    MONITOR_POWER_UNCHANGED,
    MONITOR_POWER_OFF,
    MONITOR_POWER_ON
};

// What a PBT_POWERSETTINGCHANGE broadcast says about the monitor: its first data
// DWORD, 0 off and 1 on; anything else (another setting, other values, too little
// data) changes nothing.
MonitorPowerChange ReadMonitorPowerChange(const POWERBROADCAST_SETTING *setting);
