#include "foundation/VideoMemory.h"

#include "foundation/ComReference.h"
#include "foundation/SystemLibrary.h"
#include "foundation/VideoMemoryMatch.h"

#include <ddraw.h>
#include <dxdiag.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>
#include <wrl/client.h>

#include <cstring>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

const CLSID CLSID_WbemLocatorServer = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID IID_WbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const CLSID CLSID_DxDiagProviderServer = {0xA65B8071, 0x3BFE, 0x4213, {0x9A, 0x5B, 0x49, 0x1D, 0xA4, 0x46, 0x1C, 0xA7}};
const IID IID_DxDiagProvider = {0x9C6B4CB0, 0x23F8, 0x49CC, {0xA3, 0xED, 0x45, 0xA5, 0x50, 0x00, 0xA6, 0xD2}};

const int DRIVER_NAME_LENGTH = 512;

struct EnumContext {
    GUID adapter;
    HMONITOR monitor;
    char driverName[DRIVER_NAME_LENGTH];
    BOOL found;
};

BOOL WINAPI EnumDirectDrawDevice(GUID *guid, LPSTR, LPSTR driverName, LPVOID param, HMONITOR monitor) {
    EnumContext *context = static_cast<EnumContext *>(param);
    if (monitor == context->monitor) {
        context->found = TRUE;
        if (driverName) {
            std::strncpy(context->driverName, driverName, DRIVER_NAME_LENGTH - 1);
            context->driverName[DRIVER_NAME_LENGTH - 1] = '\0';
        }
        if (guid)
            context->adapter = *guid;
    }
    return TRUE;
}

std::vector<VideoMemoryMatch::DisplayDevice> ListDisplayDevices() {
    std::vector<VideoMemoryMatch::DisplayDevice> devices;
    for (DWORD i = 0;; ++i) {
        DISPLAY_DEVICEA device;
        std::memset(&device, 0, sizeof device);
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0))
            break;
        devices.push_back({device.DeviceName, device.DeviceID, device.StateFlags});
    }
    return devices;
}

// CoInitialize for one query, undone when it succeeded.
class CComScope {
public:
    CComScope() : m_initialized(SUCCEEDED(CoInitialize(nullptr))) {}
    ~CComScope() {
        if (m_initialized)
            CoUninitialize();
    }

private:
    bool m_initialized;
};

class CVariant {
public:
    CVariant() { VariantInit(&value); }
    ~CVariant() { VariantClear(&value); }
    VARIANT value;

private:
    CVariant(const CVariant &) = delete;
    CVariant &operator=(const CVariant &) = delete;
};

class CBstr {
public:
    explicit CBstr(const wchar_t *text) : value(SysAllocString(text)) {}
    ~CBstr() { SysFreeString(value); }
    BSTR value;

private:
    CBstr(const CBstr &) = delete;
    CBstr &operator=(const CBstr &) = delete;
};

std::wstring VariantText(const VARIANT &v) {
    return v.vt == VT_BSTR && v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring();
}

typedef HRESULT(WINAPI *CoSetProxyBlanketFunction)(IUnknown *, DWORD, DWORD, OLECHAR *, DWORD, DWORD,
                                                   RPC_AUTH_IDENTITY_HANDLE, DWORD);

void SetProxySecurity(IUnknown *proxy) {
    CSystemLibrary ole32("ole32.dll");
    auto setBlanket = reinterpret_cast<CoSetProxyBlanketFunction>(ole32.Find("CoSetProxyBlanket"));
    if (setBlanket)
        setBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

std::vector<VideoMemoryMatch::VideoController> ListVideoControllers() {
    std::vector<VideoMemoryMatch::VideoController> controllers;
    ComPtr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemLocatorServer, nullptr, CLSCTX_INPROC_SERVER, IID_WbemLocator,
                                reinterpret_cast<void **>(locator.GetAddressOf()))))
        return controllers;
    ComPtr<IWbemServices> services;
    CBstr space(L"\\\\.\\root\\cimv2");
    if (FAILED(locator->ConnectServer(space.value, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      services.GetAddressOf())))
        return controllers;
    SetProxySecurity(services.Get());
    ComPtr<IEnumWbemClassObject> objects;
    CBstr className(L"Win32_VideoController");
    if (FAILED(services->CreateInstanceEnum(className.value, 0, nullptr, objects.GetAddressOf())))
        return controllers;
    objects->Reset();
    IWbemClassObject *found[VideoMemoryMatch::MAX_VIDEO_CONTROLLERS] = {};
    ULONG count = 0;
    objects->Next(5000, ULONG(VideoMemoryMatch::MAX_VIDEO_CONTROLLERS), found, &count);
    for (ULONG i = 0; i < count && i < VideoMemoryMatch::MAX_VIDEO_CONTROLLERS; ++i) {
        const ComPtr<IWbemClassObject> object = AdoptReference(found[i]);
        if (!object)
            continue;
        VideoMemoryMatch::VideoController controller{std::wstring(), false, 0};
        CVariant pnp, ram;
        if (SUCCEEDED(object->Get(L"PNPDeviceID", 0, &pnp.value, nullptr, nullptr)))
            controller.pnpDeviceId = VariantText(pnp.value);
        if (SUCCEEDED(object->Get(L"AdapterRAM", 0, &ram.value, nullptr, nullptr)) &&
            (ram.value.vt == VT_I4 || ram.value.vt == VT_UI4)) {
            controller.hasAdapterRam = true;
            controller.adapterRam = ram.value.ulVal;
        }
        controllers.push_back(controller);
    }
    return controllers;
}

std::vector<VideoMemoryMatch::DiagnosticsDevice> ListDiagnosticsDevices() {
    std::vector<VideoMemoryMatch::DiagnosticsDevice> devices;
    ComPtr<IDxDiagProvider> provider;
    if (FAILED(CoCreateInstance(CLSID_DxDiagProviderServer, nullptr, CLSCTX_INPROC_SERVER, IID_DxDiagProvider,
                                reinterpret_cast<void **>(provider.GetAddressOf()))))
        return devices;
    DXDIAG_INIT_PARAMS params;
    std::memset(&params, 0, sizeof params);
    params.dwSize = sizeof params;
    params.dwDxDiagHeaderVersion = DXDIAG_DX9_SDK_VERSION;
    params.bAllowWHQLChecks = FALSE;
    params.pReserved = nullptr;
    if (FAILED(provider->Initialize(&params)))
        return devices;
    ComPtr<IDxDiagContainer> root, displays;
    if (FAILED(provider->GetRootContainer(root.GetAddressOf())) ||
        FAILED(root->GetChildContainer(L"DxDiag_DisplayDevices", displays.GetAddressOf())))
        return devices;
    DWORD count = 0;
    if (FAILED(displays->GetNumberOfChildContainers(&count)))
        return devices;
    for (DWORD i = 0; i < count; ++i) {
        WCHAR name[256];
        ComPtr<IDxDiagContainer> display;
        if (FAILED(displays->EnumChildContainerNames(i, name, 256)))
            continue;
        name[255] = L'\0';
        if (FAILED(displays->GetChildContainer(name, display.GetAddressOf())))
            continue;
        VideoMemoryMatch::DiagnosticsDevice device{false, std::wstring(), std::wstring()};
        CVariant key, memory;
        if (SUCCEEDED(display->GetProp(L"szKeyDeviceID", &key.value)) && key.value.vt == VT_BSTR) {
            device.keyIsText = true;
            device.keyDeviceId = VariantText(key.value);
        }
        if (SUCCEEDED(display->GetProp(L"szDisplayMemoryEnglish", &memory.value)))
            device.displayMemory = VariantText(memory.value).substr(0, 255);
        devices.push_back(device);
    }
    return devices;
}

} // namespace

HRESULT GetDisplayDeviceId(HMONITOR monitor, WCHAR deviceId[DISPLAY_DEVICE_ID_LENGTH]) {
    if (!deviceId)
        return E_FAIL;
    deviceId[0] = L'\0';
    CSystemLibrary ddraw("ddraw.dll");
    if (!ddraw.Get())
        return E_FAIL;

    EnumContext context;
    std::memset(&context, 0, sizeof context);
    context.monitor = monitor;
    auto enumerate = reinterpret_cast<HRESULT(WINAPI *)(LPDDENUMCALLBACKEXA, LPVOID, DWORD)>(
        ddraw.Find("DirectDrawEnumerateExA"));
    if (enumerate)
        enumerate(EnumDirectDrawDevice, &context, DDENUM_ATTACHEDSECONDARYDEVICES);
    if (!context.found)
        return E_FAIL;

    std::vector<VideoMemoryMatch::DisplayDevice> devices = ListDisplayDevices();
    int chosen = VideoMemoryMatch::SelectDisplayDevice(devices, context.driverName);
    if (chosen < 0)
        return E_FAIL;
    const std::string &id = devices[size_t(chosen)].deviceId;
    int length = MultiByteToWideChar(CP_ACP, 0, id.c_str(), -1, deviceId, DISPLAY_DEVICE_ID_LENGTH);
    if (length <= 0) {
        deviceId[0] = L'\0';
        return E_FAIL;
    }
    deviceId[DISPLAY_DEVICE_ID_LENGTH - 1] = L'\0';
    return S_OK;
}

namespace {

// The device id of the monitor's adapter, then the size that `find` picks for
// it from what the provider lists, with COM initialised around the listing.
template <class Find>
HRESULT QueryVideoMemory(HMONITOR monitor, DWORD *bytes, Find find) {
    if (!bytes)
        return E_FAIL;
    *bytes = 0;
    WCHAR deviceId[DISPLAY_DEVICE_ID_LENGTH];
    if (FAILED(GetDisplayDeviceId(monitor, deviceId)))
        return E_FAIL;
    CComScope com;
    uint32_t found;
    if (!find(deviceId, found))
        return E_FAIL;
    *bytes = found;
    return S_OK;
}

} // namespace

HRESULT GetVideoMemory(HMONITOR monitor, DWORD *bytes) {
    return QueryVideoMemory(monitor, bytes, [](const std::wstring &id, uint32_t &found) {
        return VideoMemoryMatch::FindAdapterRam(ListVideoControllers(), id, found);
    });
}

HRESULT GetVideoMemoryDxDiag(HMONITOR monitor, DWORD *bytes) {
    return QueryVideoMemory(monitor, bytes, [](const std::wstring &id, uint32_t &found) {
        return VideoMemoryMatch::FindDiagnosticsMemory(ListDiagnosticsDevices(), id, found);
    });
}
