#include "saver/DisplayTable.h"

#include "foundation/Registry.h"
#include "foundation/SettingsValues.h"
#include "foundation/SystemLibrary.h"
#include "foundation/VideoMemory.h"

#include <oleauto.h>
#include <wbemcli.h>
#include <ddraw.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// A mode as gathered from the adapter, before the devices are asked.
struct gatheredModes_t {
    DisplayModeRecord modes[MAX_GATHERED_MODES];
    UINT modeCount;
    D3DFORMAT formats[MAX_GATHERED_MODES + 1];
    UINT formatCount;
};

bool HasFormat(const gatheredModes_t &gathered, D3DFORMAT format) {
    for (UINT i = 0; i < gathered.formatCount; i++) {
        if (gathered.formats[i] == format) {
            return true;
        }
    }
    return false;
}

void AddFormat(gatheredModes_t &gathered, D3DFORMAT format) {
    if (!HasFormat(gathered, format) && gathered.formatCount < MAX_GATHERED_MODES + 1) {
        gathered.formats[gathered.formatCount++] = format;
    }
}

bool HasMode(const gatheredModes_t &gathered, const D3DDISPLAYMODE &mode) {
    for (UINT i = 0; i < gathered.modeCount; i++) {
        const DisplayModeRecord &known = gathered.modes[i];
        if (known.width == mode.Width && known.height == mode.Height && known.format == mode.Format) {
            return true;
        }
    }
    return false;
}

void GatherModes(IDirect3D9 *d3d, UINT adapter, D3DFORMAT format, gatheredModes_t &gathered) {
    const UINT count = d3d->GetAdapterModeCount(adapter, format);
    for (UINT i = 0; i < count; i++) {
        D3DDISPLAYMODE mode = {};
        if (FAILED(d3d->EnumAdapterModes(adapter, format, i, &mode))) {
            continue;
        }
        if (mode.Width < static_cast<UINT>(MIN_MODE_WIDTH) || mode.Height < static_cast<UINT>(MIN_MODE_HEIGHT)) {
            continue;
        }
        if (HasMode(gathered, mode)) {
            continue;
        }
        if (gathered.modeCount == static_cast<UINT>(MAX_GATHERED_MODES)) {
            return;   // further modes of this adapter are not offered
        }
        gathered.modes[gathered.modeCount++] = { mode.Width, mode.Height, mode.Format };
        AddFormat(gathered, mode.Format);
    }
}

bool DisplaysBefore(const DisplayModeRecord &a, const DisplayModeRecord &b) {
    if (a.width != b.width) {
        return a.width > b.width;
    }
    if (a.height != b.height) {
        return a.height > b.height;
    }
    return a.format < b.format;
}

bool CanRunFormat(IDirect3D9 *d3d, UINT adapter, const DisplayDeviceRecord &device, D3DFORMAT format,
                  IDeviceModeFilter &filter) {
    if (FAILED(d3d->CheckDeviceType(adapter, device.deviceType, format, format, FALSE))) {
        return false;
    }
    bool accepted = false;
    if (device.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) {
        accepted = filter.AcceptDeviceMode(device.caps, D3DCREATE_HARDWARE_VERTEXPROCESSING, format) >= 0;
    }
    if (!accepted && filter.AcceptDeviceMode(device.caps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, format) < 0) {
        return false;
    }
    D3DFORMAT depthFormat;
    return FindDepthStencilFormat(d3d, adapter, device.deviceType, format, depthFormat);
}

void CopyText(char (&target)[128], const char *source) {
    std::snprintf(target, sizeof(target), "%s", source);
}

std::wstring Widen(const char *text) {
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 1) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

class CBstr {
public:
    explicit CBstr(const wchar_t *text) : m_text(::SysAllocString(text)) {}
    ~CBstr() { ::SysFreeString(m_text); }
    operator BSTR() const { return m_text; }

private:
    CBstr(const CBstr &) = delete;
    CBstr &operator=(const CBstr &) = delete;
    BSTR m_text;
};

class CVariant {
public:
    CVariant() { ::VariantInit(&value); }
    ~CVariant() { ::VariantClear(&value); }
    VARIANT value;

private:
    CVariant(const CVariant &) = delete;
    CVariant &operator=(const CVariant &) = delete;
};

// The elements of a WMI integer array as ints, whatever width the provider chose.
bool ReadIntArray(const VARIANT &value, std::vector<int> &out) {
    if ((value.vt & VT_ARRAY) == 0 || value.parray == nullptr) {
        return false;
    }
    SAFEARRAY *array = value.parray;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(::SafeArrayGetLBound(array, 1, &lower)) || FAILED(::SafeArrayGetUBound(array, 1, &upper))) {
        return false;
    }
    void *data = nullptr;
    if (FAILED(::SafeArrayAccessData(array, &data))) {
        return false;
    }
    const LONG count = upper - lower + 1;
    const VARTYPE type = static_cast<VARTYPE>(value.vt & ~VT_ARRAY);
    bool known = true;
    for (LONG i = 0; i < count && known; i++) {
        switch (type) {
        case VT_I4:
        case VT_UI4:
            out.push_back(static_cast<const int *>(data)[i]);
            break;
        case VT_I2:
        case VT_UI2:
            out.push_back(static_cast<const unsigned short *>(data)[i]);
            break;
        case VT_I1:
        case VT_UI1:
            out.push_back(static_cast<const unsigned char *>(data)[i]);
            break;
        default:
            known = false;
            break;
        }
    }
    ::SafeArrayUnaccessData(array);
    return known;
}

int ReadInt(const VARIANT &value) {
    switch (value.vt) {
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        return value.lVal;
    case VT_I2:
    case VT_UI2:
        return value.uiVal;
    case VT_UI1:
        return value.bVal;
    default:
        return 0;   // null included
    }
}

} // namespace

CDisplayTable::CDisplayTable() {
    Clear();
}

void CDisplayTable::Clear() {
    std::memset(m_adapters, 0, sizeof(m_adapters));
    std::memset(m_monitors, 0, sizeof(m_monitors));
    m_adapterCount = 0;
    m_monitorCount = 0;
}

HRESULT CDisplayTable::Build(IDirect3D9 *d3d, IDeviceModeFilter &filter, int curMonitor,
                             const D3DDISPLAYMODE &storedMode) {
    Clear();
    if (d3d == nullptr) {
        return E_FAIL;
    }
    const UINT ordinals = d3d->GetAdapterCount();
    for (UINT ordinal = 0; ordinal < ordinals; ordinal++) {
        if (m_adapterCount == static_cast<UINT>(MAX_DISPLAY_MONITORS)) {
            break;
        }
        AddAdapter(d3d, ordinal, filter, curMonitor, storedMode);
    }
    return m_adapterCount > 0 ? S_OK : E_FAIL;
}

bool CDisplayTable::AddAdapter(IDirect3D9 *d3d, UINT ordinal, IDeviceModeFilter &filter, int curMonitor,
                               const D3DDISPLAYMODE &storedMode) {
    DisplayAdapterRecord &adapter = m_adapters[m_adapterCount];
    std::memset(&adapter, 0, sizeof(adapter));
    d3d->GetAdapterIdentifier(ordinal, 0, &adapter.identifier);
    d3d->GetAdapterDisplayMode(ordinal, &adapter.desktopMode);

    gatheredModes_t gathered;
    gathered.modeCount = 0;
    gathered.formatCount = 0;
    gathered.formats[gathered.formatCount++] = adapter.desktopMode.Format;
    GatherModes(d3d, ordinal, D3DFMT_X8R8G8B8, gathered);
    if (gathered.modeCount == 0) {
        GatherModes(d3d, ordinal, D3DFMT_R5G6B5, gathered);
    }
    std::stable_sort(gathered.modes, gathered.modes + gathered.modeCount, DisplaysBefore);

    const D3DDEVTYPE deviceTypes[] = { D3DDEVTYPE_HAL, D3DDEVTYPE_REF };
    for (D3DDEVTYPE deviceType : deviceTypes) {
        DisplayDeviceRecord &device = adapter.devices[adapter.deviceCount];
        std::memset(&device, 0, sizeof(device));
        device.deviceType = deviceType;
        d3d->GetDeviceCaps(ordinal, deviceType, &device.caps);

        bool runnable[MAX_GATHERED_MODES + 1] = {};
        for (UINT f = 0; f < gathered.formatCount; f++) {
            runnable[f] = CanRunFormat(d3d, ordinal, device, gathered.formats[f], filter);
        }
        for (UINT m = 0; m < gathered.modeCount && device.modeCount < static_cast<UINT>(MAX_DISPLAY_MODES); m++) {
            for (UINT f = 0; f < gathered.formatCount; f++) {
                if (runnable[f] && gathered.formats[f] == gathered.modes[m].format) {
                    device.modes[device.modeCount++] = gathered.modes[m];
                    break;
                }
            }
        }
        if (device.modeCount > 0) {
            adapter.deviceCount++;
            device.currentMode = FindModeIndex(curMonitor, storedMode);
        }
    }
    if (adapter.deviceCount == 0) {
        return false;
    }

    DescribeMonitor(d3d, ordinal, adapter, m_monitors[m_monitorCount]);
    m_adapterCount++;
    m_monitorCount++;
    return true;
}

void CDisplayTable::DescribeMonitor(IDirect3D9 *d3d, UINT ordinal, const DisplayAdapterRecord &adapter,
                                    MonitorRecord &record) const {
    std::memset(&record, 0, sizeof(record));
    record.adapterIndex = -1;
    CopyText(record.description, adapter.identifier.Description);

    const HMONITOR monitor = d3d->GetAdapterMonitor(ordinal);
    MONITORINFOEXA info;
    std::memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    if (monitor == nullptr || !::GetMonitorInfoA(monitor, &info)) {
        return;
    }
    CopyText(record.name, info.szDevice);
    record.monitor = monitor;
    record.left = info.rcMonitor.left;
    record.top = info.rcMonitor.top;
    record.right = info.rcMonitor.right;
    record.bottom = info.rcMonitor.bottom;

    DISPLAY_DEVICEA attached;
    for (DWORD i = 0;; i++) {
        std::memset(&attached, 0, sizeof(attached));
        attached.cb = sizeof(attached);
        if (!::EnumDisplayDevicesA(info.szDevice, i, &attached, 0)) {
            break;
        }
        if (attached.StateFlags & DISPLAY_DEVICE_ACTIVE) {
            const std::string friendly = GetMonitorFriendlyNames(attached);
            CopyText(record.name, !friendly.empty() ? friendly.c_str() : attached.DeviceString);
            break;
        }
    }
}

UINT CDisplayTable::FindModeIndex(int monitor, const D3DDISPLAYMODE &mode) const {
    // A stored monitor index is outside input: it must never reach past the records.
    if (monitor < 0 || monitor >= MAX_DISPLAY_ADAPTERS) {
        return 0;
    }
    const DisplayAdapterRecord &adapter = m_adapters[monitor];
    const UINT deviceCount = std::min(adapter.deviceCount, static_cast<UINT>(MAX_DISPLAY_DEVICES));
    for (UINT d = 0; d < deviceCount; d++) {
        const DisplayDeviceRecord &device = adapter.devices[d];
        for (UINT m = 0; m < device.modeCount; m++) {
            const DisplayModeRecord &known = device.modes[m];
            if (known.width == mode.Width && known.height == mode.Height && known.format == mode.Format) {
                return m;
            }
        }
    }
    return 0;
}

int CDisplayTable::FindMonitorByName(const std::string &deviceName) const {
    for (UINT i = 0; i < m_adapterCount; i++) {
        if (deviceName == m_adapters[i].identifier.DeviceName) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CDisplayTable::EnumerateMonitors() {
    std::memset(m_monitors, 0, sizeof(m_monitors));
    m_monitorCount = 0;
    DISPLAY_DEVICEA device;
    for (DWORD i = 0; m_monitorCount < static_cast<UINT>(MAX_DISPLAY_MONITORS); i++) {
        std::memset(&device, 0, sizeof(device));
        device.cb = sizeof(device);
        if (!::EnumDisplayDevicesA(nullptr, i, &device, 0)) {
            break;
        }
        if (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) {
            continue;
        }
        DISPLAY_DEVICEA monitor;
        std::memset(&monitor, 0, sizeof(monitor));
        monitor.cb = sizeof(monitor);
        if (!::EnumDisplayDevicesA(device.DeviceName, 0, &monitor, 0)) {
            continue;
        }
        MonitorRecord &record = m_monitors[m_monitorCount];
        CopyText(record.description, device.DeviceString);
        CopyText(record.name, monitor.DeviceString);
        record.adapterIndex = FindMonitorByName(device.DeviceName);
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) {
            continue;
        }
        DEVMODEA mode;
        std::memset(&mode, 0, sizeof(mode));
        mode.dmSize = sizeof(mode);
        if (::EnumDisplaySettingsA(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode)) {
            const bool primary = (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0;
            record.left = primary ? 0 : mode.dmPosition.x;
            record.top = primary ? 0 : mode.dmPosition.y;
            record.right = record.left + static_cast<LONG>(mode.dmPelsWidth);
            record.bottom = record.top + static_cast<LONG>(mode.dmPelsHeight);
        }
        const RECT rect = { record.left, record.top, record.right, record.bottom };
        record.monitor = ::MonitorFromRect(&rect, MONITOR_DEFAULTTONULL);
        m_monitorCount++;
    }
}

int ParseStoredMonitorIndex(const std::string &stored) {
    if (stored.size() <= 2) {
        return 0;
    }
    return std::atoi(stored.c_str() + 2);
}

namespace {

// The total video memory DirectDraw reports, from the system folder's DDRAW.DLL.
DWORD GetDirectDrawVideoMemory() {
    const HMODULE library = LoadSystemLibrary("DDRAW.DLL");
    if (library == nullptr) {
        return 0;
    }
    typedef HRESULT(WINAPI * directDrawCreateEx_t)(GUID *, void **, REFIID, IUnknown *);
    const directDrawCreateEx_t create = reinterpret_cast<directDrawCreateEx_t>(
        reinterpret_cast<void *>(::GetProcAddress(library, "DirectDrawCreateEx")));
    DWORD total = 0;
    if (create != nullptr) {
        ComPtr<IDirectDraw7> directDraw;
        if (SUCCEEDED(create(nullptr, reinterpret_cast<void **>(directDraw.GetAddressOf()), IID_IDirectDraw7,
                             nullptr))) {
            DDSCAPS2 caps = {};
            caps.dwCaps = DDSCAPS_VIDEOMEMORY;
            DWORD free = 0;
            if (FAILED(directDraw->GetAvailableVidMem(&caps, &total, &free))) {
                total = 0;
            }
        }
    }
    ::FreeLibrary(library);
    return total;
}

} // namespace

DWORD CDisplayTable::GetCurrentMonitorVideoMemory() const {
    std::string stored;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, SETTING_CUR_MONITOR, stored, true))) {
        stored.clear();
    }
    int monitor = ParseStoredMonitorIndex(stored);
    if (monitor < 0 || monitor >= static_cast<int>(m_adapterCount)) {
        monitor = 0;
    }
    DWORD bytes = 0;
    if (monitor < static_cast<int>(m_monitorCount) &&
        FAILED(GetVideoMemory(m_monitors[monitor].monitor, &bytes))) {
        bytes = 0;
    }
    if (bytes == 0) {
        bytes = GetDirectDrawVideoMemory();
    }
    return bytes;
}

bool FindDepthStencilFormat(IDirect3D9 *d3d, UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT format,
                            D3DFORMAT &depthFormat) {
    const D3DFORMAT candidates[] = { D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D16 };
    for (D3DFORMAT candidate : candidates) {
        if (SUCCEEDED(d3d->CheckDeviceFormat(adapter, deviceType, format, D3DUSAGE_DEPTHSTENCIL,
                                             D3DRTYPE_SURFACE, candidate)) &&
            SUCCEEDED(d3d->CheckDepthStencilMatch(adapter, deviceType, format, format, candidate))) {
            depthFormat = candidate;
            return true;
        }
    }
    return false;
}

int GetFormatBits(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
        return 16;
    default:
        return 0;
    }
}

std::wstring GetDeviceIdPart(const std::wstring &path) {
    const size_t first = path.find(L'\\');
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    const size_t second = path.find(L'\\', first + 1);
    return path.substr(first + 1, second == std::wstring::npos ? std::wstring::npos : second - first - 1);
}

std::string DecodeFriendlyName(const int *elements, int elementCount, int length) {
    std::string name;
    const int count = std::min(std::min(length, elementCount), 64);
    for (int i = 0; i < count; i++) {
        const char c = static_cast<char>(elements[i] & 0xFF);
        if (c == '\0') {
            break;
        }
        name += c;
    }
    return name;
}

std::string GetMonitorFriendlyNames(const DISPLAY_DEVICEA &monitor) {
    const std::wstring key = GetDeviceIdPart(Widen(monitor.DeviceID));

    ComPtr<IWbemLocator> locator;
    if (FAILED(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  reinterpret_cast<void **>(locator.GetAddressOf())))) {
        return std::string();
    }
    ComPtr<IWbemServices> services;
    const CBstr space(L"ROOT\\WMI");
    if (FAILED(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services))) {
        return std::string();
    }
    if (FAILED(::CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                   RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
        return std::string();
    }
    ComPtr<IEnumWbemClassObject> results;
    const CBstr language(L"WQL");
    const CBstr query(L"SELECT * FROM WmiMonitorID");
    if (FAILED(services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                   nullptr, &results))) {
        return std::string();
    }

    std::string name;
    for (;;) {
        ComPtr<IWbemClassObject> object;
        ULONG returned = 0;
        if (FAILED(results->Next(WBEM_INFINITE, 1, &object, &returned)) || returned == 0) {
            break;
        }
        CVariant instance;
        if (FAILED(object->Get(L"InstanceName", 0, &instance.value, nullptr, nullptr)) ||
            instance.value.vt != VT_BSTR || instance.value.bstrVal == nullptr) {
            continue;
        }
        if (GetDeviceIdPart(instance.value.bstrVal) != key) {
            continue;
        }
        CVariant length;
        CVariant elements;
        object->Get(L"UserFriendlyNameLength", 0, &length.value, nullptr, nullptr);
        object->Get(L"UserFriendlyName", 0, &elements.value, nullptr, nullptr);
        std::vector<int> values;
        const int nameLength = ReadInt(length.value);
        if (nameLength != 0 && ReadIntArray(elements.value, values)) {
            name = DecodeFriendlyName(values.data(), static_cast<int>(values.size()), nameLength);
        }
    }
    return name;
}

