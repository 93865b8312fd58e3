#pragma once
// An IDirect3D9 over a table of adapters chosen by a test, so the display table
// can be built from any set of adapters, modes and device abilities.

#include <d3d9.h>

#include <string>
#include <vector>

struct fakeAdapter_t {
    std::string description = "Fake Adapter";
    std::string deviceName = "\\\\.\\DISPLAY1";
    D3DDISPLAYMODE desktop = { 1280, 1024, 60, D3DFMT_X8R8G8B8 };
    std::vector<D3DDISPLAYMODE> modes32;   // enumerated for X8R8G8B8
    std::vector<D3DDISPLAYMODE> modes16;   // enumerated for R5G6B5
    bool halRuns = true;                   // CheckDeviceType for HAL
    bool refRuns = false;
    std::vector<D3DFORMAT> refusedFormats; // CheckDeviceType fails for these
    bool hardwareTransform = true;
    bool fullScreenGamma = true;
    std::vector<D3DFORMAT> depthFormats = { D3DFMT_D24S8 };
    HMONITOR monitor = nullptr;            // null: the primary monitor
};

D3DDISPLAYMODE Mode(UINT width, UINT height, D3DFORMAT format = D3DFMT_X8R8G8B8, UINT refresh = 60);

class CFakeDirect3D : public IDirect3D9 {
public:
    explicit CFakeDirect3D(const std::vector<fakeAdapter_t> &adapters);
    virtual ~CFakeDirect3D() {}

    LONG GetReferenceCount() const { return m_references; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void *) override { return D3DERR_INVALIDCALL; }
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return static_cast<UINT>(m_adapters.size()); }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *identifier) override;
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE *out) override;
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                                              D3DFORMAT backBufferFormat, BOOL windowed) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                                D3DRESOURCETYPE resourceType, D3DFORMAT format) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE,
                                                         DWORD *) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                                     D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) override;
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT adapter) override;
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS *,
                                           IDirect3DDevice9 **) override {
        return D3DERR_NOTAVAILABLE;
    }

private:
    const fakeAdapter_t *Find(UINT adapter) const;

    std::vector<fakeAdapter_t> m_adapters;
    LONG m_references;
};
