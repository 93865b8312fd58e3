#include "player/DisplayTable.h"

#include "foundation/Log.h"
#include "foundation/Node.h"
#include "foundation/SettingsValues.h"

#include <algorithm>
#include <cstring>

namespace {

struct DepthStencilCandidate {
    D3DFORMAT format;
    int maxDepthBits;
    UINT maxStencilBits;
};

// In order of preference; a format is tried only when the minimum depth and
// stencil bits asked for fit into it.
const DepthStencilCandidate kDepthStencilFormats[] = {
    {D3DFMT_D32, 32, 0},
    {D3DFMT_D24X8, 24, 0},
    {D3DFMT_D24S8, 24, 8},
    {D3DFMT_D24X4S4, 24, 4},
    {D3DFMT_D16, 16, 0},
    {D3DFMT_D15S1, 15, 1},
};

struct FormatName {
    D3DFORMAT format;
    const char *name;
};

#define FORMAT_NAME(f) {D3DFMT_##f, "D3DFMT_" #f}
const FormatName kFormatNames[] = {
    FORMAT_NAME(UNKNOWN), FORMAT_NAME(R8G8B8), FORMAT_NAME(A8R8G8B8), FORMAT_NAME(X8R8G8B8),
    FORMAT_NAME(R5G6B5), FORMAT_NAME(X1R5G5B5), FORMAT_NAME(A1R5G5B5), FORMAT_NAME(A4R4G4B4),
    FORMAT_NAME(R3G3B2), FORMAT_NAME(A8), FORMAT_NAME(A8R3G3B2), FORMAT_NAME(X4R4G4B4),
    FORMAT_NAME(A8P8), FORMAT_NAME(P8), FORMAT_NAME(L8), FORMAT_NAME(A8L8), FORMAT_NAME(A4L4),
    FORMAT_NAME(V8U8), FORMAT_NAME(L6V5U5), FORMAT_NAME(X8L8V8U8), FORMAT_NAME(Q8W8V8U8),
    FORMAT_NAME(V16U16), FORMAT_NAME(UYVY), FORMAT_NAME(YUY2), FORMAT_NAME(DXT1),
    FORMAT_NAME(DXT2), FORMAT_NAME(DXT3), FORMAT_NAME(DXT4), FORMAT_NAME(DXT5),
    FORMAT_NAME(D16_LOCKABLE), FORMAT_NAME(D32), FORMAT_NAME(D15S1), FORMAT_NAME(D24S8),
    FORMAT_NAME(D24X8), FORMAT_NAME(D24X4S4), FORMAT_NAME(D16), FORMAT_NAME(L16),
    FORMAT_NAME(D32_LOCKABLE), FORMAT_NAME(S8_LOCKABLE), FORMAT_NAME(VERTEXDATA),
    FORMAT_NAME(INDEX16), FORMAT_NAME(INDEX32), FORMAT_NAME(Q16W16V16U16),
    FORMAT_NAME(MULTI2_ARGB8), FORMAT_NAME(R16F), FORMAT_NAME(G16R16F),
    FORMAT_NAME(A16B16G16R16F), FORMAT_NAME(R32F), FORMAT_NAME(G32R32F),
    FORMAT_NAME(A32B32G32R32F), FORMAT_NAME(CxV8U8),
};
#undef FORMAT_NAME

struct UsableFormat {
    D3DFORMAT format;
    bool usable;
    DWORD behaviorFlags;
    D3DFORMAT depthStencilFormat;
};

bool SameSize(const D3DDISPLAYMODE &a, const D3DDISPLAYMODE &b) {
    return a.Width == b.Width && a.Height == b.Height && a.Format == b.Format;
}

std::vector<D3DDISPLAYMODE> CollectModes(IDirect3D9 *d3d, UINT ordinal) {
    std::vector<D3DDISPLAYMODE> modes;
    const UINT count = d3d->GetAdapterModeCount(ordinal, D3DFMT_X8R8G8B8);
    for (UINT m = 0; m < count; ++m) {
        D3DDISPLAYMODE mode;
        if (FAILED(d3d->EnumAdapterModes(ordinal, D3DFMT_X8R8G8B8, m, &mode)))
            continue;
        if (mode.Width < 640 || mode.Height < 480)
            continue;
        // Modes that differ only in refresh rate are one mode here.
        bool known = std::any_of(modes.begin(), modes.end(),
                                 [&](const D3DDISPLAYMODE &other) { return SameSize(mode, other); });
        if (known || modes.size() >= CDisplayTable::MAX_COLLECTED_MODES)
            continue;
        modes.push_back(mode);
    }
    return modes;
}

} // namespace

bool CompareModes(const D3DDISPLAYMODE &a, const D3DDISPLAYMODE &b) {
    if (a.Width != b.Width)
        return a.Width < b.Width;
    if (a.Height != b.Height)
        return a.Height < b.Height;
    return a.Format > b.Format;
}

const char *D3DFormatName(D3DFORMAT format) {
    for (const FormatName &entry : kFormatNames) {
        if (entry.format == format)
            return entry.name;
    }
    return "UNKNOWN FORMAT";
}

CDisplayTable::CDisplayTable()
    : m_minDepthBits(8), m_minStencilBits(1), m_requireVertexShaders(false), m_useDepthBuffer(true) {}

bool CDisplayTable::FindDepthStencilFormat(IDirect3D9 *d3d, UINT ordinal, D3DDEVTYPE deviceType,
                                           D3DFORMAT adapterFormat,
                                           D3DFORMAT *depthStencilFormat) const {
    for (const DepthStencilCandidate &candidate : kDepthStencilFormats) {
        if (m_minDepthBits > candidate.maxDepthBits || m_minStencilBits > candidate.maxStencilBits)
            continue;
        if (FAILED(d3d->CheckDeviceFormat(ordinal, deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                          D3DRTYPE_SURFACE, candidate.format)))
            continue;
        if (FAILED(d3d->CheckDepthStencilMatch(ordinal, deviceType, adapterFormat, adapterFormat,
                                               candidate.format)))
            continue;
        *depthStencilFormat = candidate.format;
        return true;
    }
    return false;
}

HRESULT CDisplayTable::EnumAdapters(IDirect3D9 *d3d) {
    m_adapters.clear();
    const UINT adapterCount = d3d->GetAdapterCount();
    for (UINT ordinal = 0; ordinal < adapterCount && m_adapters.size() < MAX_ADAPTERS; ++ordinal) {
        D3DAdapterInfo adapter = {};
        adapter.ordinal = ordinal;
        d3d->GetAdapterIdentifier(ordinal, 0, &adapter.identifier);
        d3d->GetAdapterDisplayMode(ordinal, &adapter.desktopMode);
        adapter.currentDevice = 0;

        std::vector<D3DDISPLAYMODE> modes = CollectModes(d3d, ordinal);
        std::vector<D3DFORMAT> formats(1, adapter.desktopMode.Format);
        for (const D3DDISPLAYMODE &mode : modes) {
            if (std::find(formats.begin(), formats.end(), mode.Format) == formats.end())
                formats.push_back(mode.Format);
        }
        std::sort(modes.begin(), modes.end(), CompareModes);

        D3DDeviceInfo device = {};
        device.type = D3DDEVTYPE_HAL;
        d3d->GetDeviceCaps(ordinal, D3DDEVTYPE_HAL, &device.caps);
        device.name = "HAL";

        std::vector<UsableFormat> usable;
        for (D3DFORMAT format : formats) {
            UsableFormat entry = {format, false, 0, D3DFMT_UNKNOWN};
            if (SUCCEEDED(d3d->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, format, format, FALSE))) {
                const bool hardware = (device.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
                                      (!m_requireVertexShaders ||
                                       D3DSHADER_VERSION_MAJOR(device.caps.VertexShaderVersion) > 0);
                entry.behaviorFlags = hardware ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                               : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
                entry.usable = !m_useDepthBuffer ||
                               FindDepthStencilFormat(d3d, ordinal, D3DDEVTYPE_HAL, format,
                                                      &entry.depthStencilFormat);
            }
            usable.push_back(entry);
        }

        for (const D3DDISPLAYMODE &mode : modes) {
            for (const UsableFormat &entry : usable) {
                if (!entry.usable || entry.format != mode.Format || device.modes.size() >= MAX_MODES)
                    continue;
                device.modes.push_back({mode.Width, mode.Height, mode.Format, entry.behaviorFlags,
                                        entry.depthStencilFormat});
            }
        }
        if (usable[0].usable) {
            device.windowedCapable = 1;
            device.windowed = 1;
        }
        if (!device.modes.empty())
            adapter.devices.push_back(device);
        if (!adapter.devices.empty())
            m_adapters.push_back(adapter);
    }

    if (m_adapters.empty())
        return NO_USABLE_ADAPTER;
    m_adapters[0].currentDevice = 0;
    D3DDISPLAYMODE current = {};
    d3d->GetAdapterDisplayMode(m_adapters[0].ordinal, &current);
    m_adapters[0].devices[0].currentMode = FindModeIndex(0, current);
    return S_OK;
}

UINT CDisplayTable::FindModeIndex(size_t adapter, const D3DDISPLAYMODE &mode) const {
    if (adapter >= m_adapters.size())
        return 0;
    for (const D3DDeviceInfo &device : m_adapters[adapter].devices) {
        for (size_t i = 0; i < device.modes.size(); ++i) {
            const D3DModeInfo &entry = device.modes[i];
            if (entry.width == mode.Width && entry.height == mode.Height && entry.format == mode.Format)
                return UINT(i);
        }
    }
    return 0;
}

std::vector<DesktopDisplay> EnumDesktopDisplays() {
    std::vector<DesktopDisplay> displays;
    for (DWORD i = 0;; ++i) {
        DesktopDisplay display;
        std::memset(&display, 0, sizeof(display));
        display.device.cb = sizeof(display.device);
        if (!EnumDisplayDevicesA(nullptr, i, &display.device, 0))
            break;
        if (display.device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER)
            continue;
        if (!(display.device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        display.mode.dmSize = sizeof(display.mode);
        EnumDisplaySettingsA(display.device.DeviceName, ENUM_CURRENT_SETTINGS, &display.mode);
        // The primary display's corner is the desktop's origin.
        if (!(display.device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)) {
            display.rect.left = display.mode.dmPosition.x;
            display.rect.top = display.mode.dmPosition.y;
        }
        display.rect.right = display.rect.left + LONG(display.mode.dmPelsWidth);
        display.rect.bottom = display.rect.top + LONG(display.mode.dmPelsHeight);
        displays.push_back(display);
    }
    return displays;
}

void CDisplayTable::EnumMonitors() {
    m_monitors.clear();
    for (const DesktopDisplay &display : EnumDesktopDisplays()) {
        const DISPLAY_DEVICEA &device = display.device;
        DISPLAY_DEVICEA monitorDevice;
        std::memset(&monitorDevice, 0, sizeof(monitorDevice));
        monitorDevice.cb = sizeof(monitorDevice);
        EnumDisplayDevicesA(device.DeviceName, 0, &monitorDevice, 0);

        MonitorInfo monitor;
        std::memset(&monitor, 0, sizeof(monitor));
        lstrcpynA(monitor.adapterDescription, device.DeviceString, sizeof(monitor.adapterDescription));
        lstrcpynA(monitor.monitorDescription, monitorDevice.DeviceString,
                  sizeof(monitor.monitorDescription));
        monitor.adapterIndex = FindAdapterByDeviceName(device.DeviceName);
        monitor.desktopRect = display.rect;
        monitor.monitor = MonitorFromRect(&monitor.desktopRect, MONITOR_DEFAULTTONULL);
        monitor.refreshRate = display.mode.dmDisplayFrequency;
        MONITORINFO info;
        info.cbSize = sizeof(info);
        if (monitor.monitor && GetMonitorInfoA(monitor.monitor, &info))
            monitor.monitorRect = info.rcMonitor;
        else
            monitor.monitorRect = monitor.desktopRect;

        LogPrintf(GlobalLog, "Monitor %u found. l: %i r: %i t: %i b: %i %u Hz\n",
                  unsigned(m_monitors.size()), int(monitor.desktopRect.left),
                  int(monitor.desktopRect.right), int(monitor.desktopRect.top),
                  int(monitor.desktopRect.bottom), monitor.refreshRate);
        m_monitors.push_back(monitor);
        if (m_monitors.size() >= MAX_MONITORS)
            break;
    }
}

void CDisplayTable::AddMonitor(const MonitorInfo &monitor) {
    if (m_monitors.size() < MAX_MONITORS)
        m_monitors.push_back(monitor);
}

int CDisplayTable::FindAdapterByDeviceName(const char *deviceName) const {
    for (size_t i = 0; i < m_adapters.size(); ++i) {
        if (std::strcmp(m_adapters[i].identifier.DeviceName, deviceName) == 0)
            return int(i);
    }
    return -1;
}

int CDisplayTable::FindMonitorByAdapter(int adapter) const {
    for (size_t i = 0; i < m_monitors.size(); ++i) {
        if (m_monitors[i].adapterIndex == adapter)
            return int(i);
    }
    return -1;
}

void CDisplayTable::ApplyDisplayModes(IDirect3D9 *d3d, size_t adapter, Node &settings,
                                      bool wallpaper) {
    const int index = int(adapter);
    const int useDesktopRes = ReadMonitorSetting(settings, SETTING_USE_DESKTOP_RES, index);
    D3DDISPLAYMODE wanted = {};
    wanted.Width = UINT(ReadMonitorSetting(settings, SETTING_MODE_WIDTH, index));
    wanted.Height = UINT(ReadMonitorSetting(settings, SETTING_MODE_HEIGHT, index));
    wanted.Format = D3DFORMAT(ReadMonitorSetting(settings, SETTING_MODE_FORMAT, index));
    wanted.RefreshRate = 0;

    if (adapter < m_adapters.size()) {
        D3DAdapterInfo &entry = m_adapters[adapter];
        entry.currentDevice = 0;
        if (useDesktopRes != 0 || wallpaper)
            d3d->GetAdapterDisplayMode(entry.ordinal, &wanted);
        if (!entry.devices.empty())
            entry.devices[0].currentMode = FindModeIndex(adapter, wanted);
    }

    const int monitor = FindMonitorByAdapter(int(adapter));
    LogPrintf(GlobalLog, "Monitor %s:\n", monitor >= 0 ? m_monitors[monitor].monitorDescription : "");
    LogPrintf(GlobalLog,
              useDesktopRes != 0 ? "Setting desktop resolution: %ux%ux%s\n" : "Setting video mode: %ux%ux%s\n",
              wanted.Width, wanted.Height, D3DFormatName(wanted.Format));
    LogPrintf(GlobalLog, "\n");
}

bool CDisplayTable::HasDisplayModeChanged(IDirect3D9 *d3d, size_t adapter) const {
    if (adapter >= m_adapters.size())
        return false;
    const D3DAdapterInfo &entry = m_adapters[adapter];
    D3DDISPLAYMODE now = {};
    if (FAILED(d3d->GetAdapterDisplayMode(entry.ordinal, &now)))
        return false;
    return now.Width != entry.desktopMode.Width || now.Height != entry.desktopMode.Height;
}

UINT CDisplayTable::ClampCurrentMonitor(UINT curMonitor) const {
    if (curMonitor >= m_monitors.size() || curMonitor >= m_adapters.size())
        return 0;
    return curMonitor;
}

const D3DDeviceInfo *CDisplayTable::GetCurrentDevice(size_t adapter) const {
    if (adapter >= m_adapters.size())
        return nullptr;
    const D3DAdapterInfo &entry = m_adapters[adapter];
    if (entry.currentDevice >= entry.devices.size())
        return nullptr;
    return &entry.devices[entry.currentDevice];
}

const D3DModeInfo *CDisplayTable::GetCurrentMode(size_t adapter) const {
    const D3DDeviceInfo *device = GetCurrentDevice(adapter);
    if (!device || device->currentMode >= device->modes.size())
        return nullptr;
    return &device->modes[device->currentMode];
}

std::vector<MovieWindowPlace> CDisplayTable::GetMovieWindowPlaces(size_t adapter, const RECT &adapterMonitor,
                                                                  bool wallpaper) const {
    std::vector<MovieWindowPlace> places;
    for (size_t i = 0; i < m_monitors.size(); ++i) {
        const MonitorInfo &monitor = m_monitors[i];
        if (monitor.monitor && monitor.adapterIndex == int(adapter))
            places.push_back(MovieWindowPlace{int(i), monitor.monitorRect});
    }
    if (places.empty())
        places.push_back(MovieWindowPlace{-1, adapterMonitor});
    if (wallpaper) {
        const POINT origin = GetVirtualDesktopOrigin();
        for (MovieWindowPlace &place : places)
            OffsetRect(&place.rect, -origin.x, -origin.y);
    }
    return places;
}

POINT CDisplayTable::GetVirtualDesktopOrigin() const {
    POINT origin = {0, 0};
    for (const MonitorInfo &monitor : m_monitors) {
        if (!monitor.monitor)
            continue;
        origin.x = std::min(origin.x, monitor.desktopRect.left);
        origin.y = std::min(origin.y, monitor.desktopRect.top);
    }
    return origin;
}
