#pragma once
// The Direct3D 9 adapters, the full-screen modes each can run and one monitor per
// adapter, built once when the settings dialog opens. Everything lives in fixed
// arrays; the index of an adapter record is also its monitor's index and the
// monitor index the settings store as CurMonitor.

#include <d3d9.h>

#include <string>

const int MAX_DISPLAY_ADAPTERS = 10;   // room for ten, at most nine are filled
const int MAX_DISPLAY_MONITORS = 9;
const int MAX_DISPLAY_DEVICES = 5;
const int MAX_DISPLAY_MODES = 150;
const int MAX_GATHERED_MODES = 100;    // distinct modes taken from one adapter
const int MIN_MODE_WIDTH = 640;
const int MIN_MODE_HEIGHT = 480;

struct DisplayModeRecord {
    UINT width;
    UINT height;
    D3DFORMAT format;
};

struct DisplayDeviceRecord {
    D3DDEVTYPE deviceType;
    D3DCAPS9 caps;
    UINT modeCount;
    DisplayModeRecord modes[MAX_DISPLAY_MODES];
    UINT currentMode;   // index of the selected mode in `modes`
};

struct DisplayAdapterRecord {
    D3DADAPTER_IDENTIFIER9 identifier;
    D3DDISPLAYMODE desktopMode;
    UINT deviceCount;
    DisplayDeviceRecord devices[MAX_DISPLAY_DEVICES];
};

struct MonitorRecord {
    char description[128];   // the adapter's
    char name[128];          // shown in the monitor combo
    HMONITOR monitor;
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
    int adapterIndex;        // -1 when not known
};

// Decides whether a device type may run a back-buffer format with the given
// vertex processing; a negative result refuses.
class IDeviceModeFilter {
public:
    virtual ~IDeviceModeFilter() {}
    virtual HRESULT AcceptDeviceMode(const D3DCAPS9 &caps, DWORD behavior, D3DFORMAT format) = 0;
};

class CDisplayTable {
public:
    CDisplayTable();

    void Clear();

    // Fills the table from `d3d`. `curMonitor` and `storedMode` (the plain stored
    // mode values) choose each device's current mode. S_OK when at least one
    // adapter qualified, else E_FAIL.
    HRESULT Build(IDirect3D9 *d3d, IDeviceModeFilter &filter, int curMonitor, const D3DDISPLAYMODE &storedMode);

    // The index, within its own device's list, of the first mode of adapter
    // `monitor` with the same width, height and format (refresh rate ignored);
    // 0 without a match or for an index outside the table.
    UINT FindModeIndex(int monitor, const D3DDISPLAYMODE &mode) const;

    // The index of the first adapter whose device name is `deviceName`, or -1.
    int FindMonitorByName(const std::string &deviceName) const;

    bool IsAdapterIndex(int index) const { return index >= 0 && index < static_cast<int>(m_adapterCount); }

    UINT GetAdapterCount() const { return m_adapterCount; }
    UINT GetMonitorCount() const { return m_monitorCount; }
    const DisplayAdapterRecord &GetAdapter(int index) const { return m_adapters[index]; }
    DisplayAdapterRecord &GetAdapter(int index) { return m_adapters[index]; }
    const MonitorRecord &GetMonitor(int index) const { return m_monitors[index]; }

    // Monitor records from the system's display devices instead of Direct3D.
    void EnumerateMonitors();

    // Video memory in bytes of the adapter of the stored CurMonitor (adapter 0
    // when it names none): the foundation's query for its monitor, else the
    // total DirectDraw reports, else 0.
    DWORD GetCurrentMonitorVideoMemory() const;

private:
    bool AddAdapter(IDirect3D9 *d3d, UINT ordinal, IDeviceModeFilter &filter, int curMonitor,
                    const D3DDISPLAYMODE &storedMode);
    void DescribeMonitor(IDirect3D9 *d3d, UINT ordinal, const DisplayAdapterRecord &adapter,
                         MonitorRecord &record) const;

    DisplayAdapterRecord m_adapters[MAX_DISPLAY_ADAPTERS];
    UINT m_adapterCount;
    MonitorRecord m_monitors[MAX_DISPLAY_MONITORS];
    UINT m_monitorCount;
};

// The first depth-stencil format the device accepts for a render target of
// `format`: D32, D24X8, D24S8, D24X4S4, then D16.
bool FindDepthStencilFormat(IDirect3D9 *d3d, UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT format,
                            D3DFORMAT &depthFormat);

// 32 for A8R8G8B8 and X8R8G8B8, 16 for R5G6B5 and X1R5G5B5, else 0.
int GetFormatBits(D3DFORMAT format);

// The second backslash-separated component of a device path: the hardware id of
// "MONITOR\<id>\..." and of a WMI monitor instance "DISPLAY\<id>\...". Empty for
// a path without a second component.
std::wstring GetDeviceIdPart(const std::wstring &path);

// The monitor's name as its EDID gives it (through WMI), or an empty text.
std::string GetMonitorFriendlyNames(const DISPLAY_DEVICEA &monitor);

// The name out of WmiMonitorID's UserFriendlyName: the low byte of each of the
// first `length` elements, at most 64, up to the first zero.
std::string DecodeFriendlyName(const int *elements, int elementCount, int length);

// CurMonitor as a plain value: the number after the two-character type prefix.
int ParseStoredMonitorIndex(const std::string &stored);

