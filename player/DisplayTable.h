#pragma once
// What the machine offers for the movie: the Direct3D adapters with their usable
// full-screen modes, and the monitors of the desktop tied to their adapters.

#include <windows.h>
#include <d3d9.h>

#include <string>
#include <vector>

class Node;

struct D3DModeInfo {
    UINT width;
    UINT height;
    D3DFORMAT format;
    DWORD behaviorFlags;           // hardware or software vertex processing
    D3DFORMAT depthStencilFormat;
};

struct D3DDeviceInfo {
    D3DDEVTYPE type;
    D3DCAPS9 caps;
    const char *name;
    DWORD windowedCapable;         // the adapter's desktop format is usable
    std::vector<D3DModeInfo> modes;
    UINT currentMode;
    DWORD windowed;
};

struct D3DAdapterInfo {
    UINT ordinal;                  // the Direct3D adapter number
    D3DADAPTER_IDENTIFIER9 identifier;
    D3DDISPLAYMODE desktopMode;
    std::vector<D3DDeviceInfo> devices;
    UINT currentDevice;
};

struct MonitorInfo {
    char adapterDescription[128];
    char monitorDescription[128];
    HMONITOR monitor;
    RECT desktopRect;
    RECT monitorRect;
    int adapterIndex;              // -1: no adapter entry has this display's name
    HWND window;
    UINT refreshRate;
};

// Where one of the movie's windows goes: the monitor entry it covers (-1 when no
// entry carries the adapter's display) and its rectangle, in the coordinates of
// the window's parent (the virtual desktop's for the wallpaper).
struct MovieWindowPlace {
    int monitor;
    RECT rect;
};

// The sort order of collected modes: width, then height ascending, then format descending.
bool CompareModes(const D3DDISPLAYMODE &a, const D3DDISPLAYMODE &b);

// A display device that shows part of the desktop (mirroring drivers left out),
// with its current mode and the desktop rectangle it covers.
struct DesktopDisplay {
    DISPLAY_DEVICEA device;
    DEVMODEA mode;
    RECT rect;
};
std::vector<DesktopDisplay> EnumDesktopDisplays();

// "D3DFMT_..." for the formats a log line may name, "UNKNOWN FORMAT" otherwise.
const char *D3DFormatName(D3DFORMAT format);

const HRESULT NO_USABLE_ADAPTER = HRESULT(0x82000003);

class CDisplayTable {
public:
    static const size_t MAX_ADAPTERS = 10;
    static const size_t MAX_DEVICES = 5;
    static const size_t MAX_MODES = 150;
    static const size_t MAX_COLLECTED_MODES = 100;
    static const size_t MAX_MONITORS = 9;

    CDisplayTable();

    // Fills the adapter table; NO_USABLE_ADAPTER when no adapter has a usable mode.
    HRESULT EnumAdapters(IDirect3D9 *d3d);
    bool FindDepthStencilFormat(IDirect3D9 *d3d, UINT ordinal, D3DDEVTYPE deviceType,
                                D3DFORMAT adapterFormat, D3DFORMAT *depthStencilFormat) const;
    UINT FindModeIndex(size_t adapter, const D3DDISPLAYMODE &mode) const;

    // Fills the monitor table from the display devices attached to the desktop.
    void EnumMonitors();
    void AddMonitor(const MonitorInfo &monitor);
    int FindAdapterByDeviceName(const char *deviceName) const;
    int FindMonitorByAdapter(int adapter) const;

    // Chooses the adapter's mode from the settings (or its desktop mode) and logs it.
    void ApplyDisplayModes(IDirect3D9 *d3d, size_t adapter, Node &settings, bool wallpaper);
    bool HasDisplayModeChanged(IDirect3D9 *d3d, size_t adapter) const;

    // A stored monitor number that names no monitor or no adapter entry becomes 0,
    // so no table is ever indexed outside its entries.
    UINT ClampCurrentMonitor(UINT curMonitor) const;

    // The chosen mode of the adapter's current device; null when it has none.
    const D3DModeInfo *GetCurrentMode(size_t adapter) const;
    const D3DDeviceInfo *GetCurrentDevice(size_t adapter) const;

    // The smallest left and top of the monitors' desktop rectangles, never right
    // of or below 0, 0.
    POINT GetVirtualDesktopOrigin() const;

    // One window on every attached monitor tied to the adapter. When none is (no
    // display device carries the adapter's name), one on `adapterMonitor`, the
    // rectangle of the monitor Direct3D reports for the adapter, so either mode
    // still gets its window. The wallpaper's rectangles are moved by the
    // negative virtual-desktop origin.
    std::vector<MovieWindowPlace> GetMovieWindowPlaces(size_t adapter, const RECT &adapterMonitor,
                                                       bool wallpaper) const;

    std::vector<D3DAdapterInfo> &Adapters() { return m_adapters; }
    const std::vector<D3DAdapterInfo> &Adapters() const { return m_adapters; }
    std::vector<MonitorInfo> &Monitors() { return m_monitors; }
    const std::vector<MonitorInfo> &Monitors() const { return m_monitors; }

    int m_minDepthBits;
    UINT m_minStencilBits;
    bool m_requireVertexShaders;
    bool m_useDepthBuffer;

private:
    std::vector<D3DAdapterInfo> m_adapters;
    std::vector<MonitorInfo> m_monitors;
};
