#pragma once
// An IDirect3D9 whose adapters, modes and format answers come from a table, so
// the adapter and mode choice can be checked on machines Wine cannot show.

#include <windows.h>
#include <d3d9.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct FakeMode {
    UINT width;
    UINT height;
    D3DFORMAT format;
    UINT refreshRate;
};

struct FakeAdapter {
    std::string deviceName;
    FakeMode desktop;
    FakeMode current;                       // what GetAdapterDisplayMode answers
    std::vector<FakeMode> modes;            // listed for D3DFMT_X8R8G8B8
    std::set<D3DFORMAT> deviceTypes;        // CheckDeviceType succeeds for these
    std::set<D3DFORMAT> depthFormats;       // CheckDeviceFormat(DEPTHSTENCIL) succeeds for these
    std::set<D3DFORMAT> depthMatches;       // CheckDepthStencilMatch succeeds for these
    DWORD devCaps;
    DWORD vertexShaderVersion;
};

inline FakeAdapter MakeFakeAdapter(const char *deviceName, UINT width, UINT height) {
    FakeAdapter adapter;
    adapter.deviceName = deviceName;
    adapter.desktop = {width, height, D3DFMT_X8R8G8B8, 60};
    adapter.current = adapter.desktop;
    adapter.modes = {{640, 480, D3DFMT_X8R8G8B8, 60}, {width, height, D3DFMT_X8R8G8B8, 60}};
    adapter.deviceTypes = {D3DFMT_X8R8G8B8};
    adapter.depthFormats = {D3DFMT_D24S8};
    adapter.depthMatches = {D3DFMT_D24S8};
    adapter.devCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    adapter.vertexShaderVersion = D3DVS_VERSION(2, 0);
    return adapter;
}

class FakeDirect3D : public IDirect3D9 {
public:
    std::vector<FakeAdapter> adapters;
    std::vector<D3DFORMAT> depthFormatsAsked;   // in the order CheckDeviceFormat saw them

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void *) override { return E_NOTIMPL; }
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return UINT(adapters.size()); }

    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9 *id) override {
        if (adapter >= adapters.size())
            return D3DERR_INVALIDCALL;
        std::memset(id, 0, sizeof(*id));
        lstrcpynA(id->DeviceName, adapters[adapter].deviceName.c_str(), sizeof(id->DeviceName));
        return D3D_OK;
    }
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
        if (adapter >= adapters.size() || format != D3DFMT_X8R8G8B8)
            return 0;
        return UINT(adapters[adapter].modes.size());
    }
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index,
                                               D3DDISPLAYMODE *mode) override {
        if (adapter >= adapters.size() || format != D3DFMT_X8R8G8B8 || index >= adapters[adapter].modes.size())
            return D3DERR_INVALIDCALL;
        const FakeMode &m = adapters[adapter].modes[index];
        *mode = {m.width, m.height, m.refreshRate, m.format};
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) override {
        if (adapter >= adapters.size())
            return D3DERR_INVALIDCALL;
        const FakeMode &m = adapters[adapter].current;
        *mode = {m.width, m.height, m.refreshRate, m.format};
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT adapter, D3DDEVTYPE, D3DFORMAT display, D3DFORMAT,
                                              WINBOOL) override {
        if (adapter >= adapters.size())
            return D3DERR_INVALIDCALL;
        return adapters[adapter].deviceTypes.count(display) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT, DWORD usage,
                                                D3DRESOURCETYPE, D3DFORMAT format) override {
        if (adapter >= adapters.size() || usage != D3DUSAGE_DEPTHSTENCIL)
            return D3DERR_INVALIDCALL;
        depthFormatsAsked.push_back(format);
        return adapters[adapter].depthFormats.count(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, WINBOOL,
                                                         D3DMULTISAMPLE_TYPE, DWORD *) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT,
                                                     D3DFORMAT format) override {
        if (adapter >= adapters.size())
            return D3DERR_INVALIDCALL;
        return adapters[adapter].depthMatches.count(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) override {
        if (adapter >= adapters.size())
            return D3DERR_INVALIDCALL;
        std::memset(caps, 0, sizeof(*caps));
        caps->DeviceType = type;
        caps->AdapterOrdinal = adapter;
        caps->DevCaps = adapters[adapter].devCaps;
        caps->VertexShaderVersion = adapters[adapter].vertexShaderVersion;
        return D3D_OK;
    }
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT) override { return nullptr; }
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS *,
                                           IDirect3DDevice9 **device) override {
        *device = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
};
