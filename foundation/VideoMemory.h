#pragma once
// How much dedicated video memory the adapter behind a monitor has. The adapter
// is identified by its Plug and Play device id (DirectDraw's device list and the
// display-device list), then Windows Management Instrumentation or the DirectX
// diagnostics provider is asked for its memory. Every failure gives E_FAIL and
// no message. Each call initialises COM for itself.

#include <windows.h>

const int DISPLAY_DEVICE_ID_LENGTH = 512;

// S_OK with the device id of the adapter that drives `monitor`, or E_FAIL with
// an empty text.
HRESULT GetDisplayDeviceId(HMONITOR monitor, WCHAR deviceId[DISPLAY_DEVICE_ID_LENGTH]);

// From WMI's Win32_VideoController "AdapterRAM". `bytes` is 0 unless S_OK.
HRESULT GetVideoMemory(HMONITOR monitor, DWORD *bytes);

// From DxDiag's "szDisplayMemoryEnglish" (megabytes). `bytes` is 0 unless S_OK;
// 4096 MB and more give 0xFFFFFFFF.
HRESULT GetVideoMemoryDxDiag(HMONITOR monitor, DWORD *bytes);
