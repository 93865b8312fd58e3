#include "FakeDirect3D.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

D3DDISPLAYMODE Mode(UINT width, UINT height, D3DFORMAT format, UINT refresh) {
    D3DDISPLAYMODE mode;
    mode.Width = width;
    mode.Height = height;
    mode.RefreshRate = refresh;
    mode.Format = format;
    return mode;
}

CFakeDirect3D::CFakeDirect3D(const std::vector<fakeAdapter_t> &adapters) : m_adapters(adapters), m_references(1) {}

HRESULT CFakeDirect3D::QueryInterface(REFIID riid, void **object) {
    if (riid == IID_IUnknown || riid == IID_IDirect3D9) {
        *object = this;
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CFakeDirect3D::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_references));
}

ULONG CFakeDirect3D::Release() {
    const LONG references = InterlockedDecrement(&m_references);
    if (references == 0) {
        delete this;
    }
    return static_cast<ULONG>(references);
}

const fakeAdapter_t *CFakeDirect3D::Find(UINT adapter) const {
    return adapter < m_adapters.size() ? &m_adapters[adapter] : nullptr;
}

HRESULT CFakeDirect3D::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9 *identifier) {
    const fakeAdapter_t *fake = Find(adapter);
    if (fake == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    std::memset(identifier, 0, sizeof(*identifier));
    std::snprintf(identifier->Description, sizeof(identifier->Description), "%s", fake->description.c_str());
    std::snprintf(identifier->DeviceName, sizeof(identifier->DeviceName), "%s", fake->deviceName.c_str());
    return D3D_OK;
}

UINT CFakeDirect3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    const fakeAdapter_t *fake = Find(adapter);
    if (fake == nullptr) {
        return 0;
    }
    if (format == D3DFMT_X8R8G8B8) {
        return static_cast<UINT>(fake->modes32.size());
    }
    if (format == D3DFMT_R5G6B5) {
        return static_cast<UINT>(fake->modes16.size());
    }
    return 0;
}

HRESULT CFakeDirect3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE *out) {
    const fakeAdapter_t *fake = Find(adapter);
    if (fake == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    const std::vector<D3DDISPLAYMODE> *modes = format == D3DFMT_X8R8G8B8 ? &fake->modes32
                                               : format == D3DFMT_R5G6B5 ? &fake->modes16
                                                                         : nullptr;
    if (modes == nullptr || mode >= modes->size()) {
        return D3DERR_INVALIDCALL;
    }
    *out = (*modes)[mode];
    return D3D_OK;
}

HRESULT CFakeDirect3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) {
    const fakeAdapter_t *fake = Find(adapter);
    if (fake == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *mode = fake->desktop;
    return D3D_OK;
}

HRESULT CFakeDirect3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT,
                                       BOOL) {
    const fakeAdapter_t *fake = Find(adapter);
    if (fake == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    const bool runs = type == D3DDEVTYPE_HAL ? fake->halRuns : type == D3DDEVTYPE_REF ? fake->refRuns : false;
    const bool refused = std::find(fake->refusedFormats.begin(), fake->refusedFormats.end(), displayFormat) !=
                         fake->refusedFormats.end();
    return runs && !refused ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT CFakeDirect3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                                         D3DFORMAT format) {
    const fakeAdapter_t *fake = Find(adapter);
    if (fake == nullptr || usage != D3DUSAGE_DEPTHSTENCIL) {
        return D3DERR_NOTAVAILABLE;
    }
    return std::find(fake->depthFormats.begin(), fake->depthFormats.end(), format) != fake->depthFormats.end()
               ? D3D_OK
               : D3DERR_NOTAVAILABLE;
}

HRESULT CFakeDirect3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT,
                                              D3DFORMAT depthFormat) {
    return CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depthFormat);
}

HRESULT CFakeDirect3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) {
    const fakeAdapter_t *fake = Find(adapter);
    std::memset(caps, 0, sizeof(*caps));
    if (fake == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    caps->DeviceType = type;
    caps->AdapterOrdinal = adapter;
    if (fake->hardwareTransform && type == D3DDEVTYPE_HAL) {
        caps->DevCaps |= D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    }
    if (fake->fullScreenGamma) {
        caps->Caps2 |= D3DCAPS2_FULLSCREENGAMMA;
    }
    return D3D_OK;
}

HMONITOR CFakeDirect3D::GetAdapterMonitor(UINT adapter) {
    const fakeAdapter_t *fake = Find(adapter);
    if (fake != nullptr && fake->monitor != nullptr) {
        return fake->monitor;
    }
    const POINT origin = { 0, 0 };
    return MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
}
