#include "player/PlayerApp.h"

#include "foundation/ComReference.h"
#include "foundation/Log.h"
#include "player/PlayerGraphics.h"
#include "player/PlayerText.h"

#include <dxerr9.h>

namespace {

const char kWindowClass[] = "Direct3D Window";

void RegisterPlayerWindowClass() {
    WNDCLASSA windowClass = {};
    windowClass.style = 0;
    windowClass.lpfnWndProc = CPlayerApp::WndProc;
    windowClass.hInstance = g_instance;
    windowClass.hIcon = LoadIconA(g_instance, MAKEINTRESOURCEA(100));
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = HBRUSH(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    RegisterClassA(&windowClass);
}

std::string WindowNotice() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    return FormatText(" - (c) %u Merrowgate", unsigned(now.wYear));
}

const char *ErrorName(HRESULT result) {
    return DXGetErrorString9A(result);
}

// The rectangle of the monitor Direct3D shows an adapter on.
bool AdapterMonitorRect(IDirect3D9 *d3d, UINT ordinal, RECT &rect) {
    HMONITOR monitor = d3d->GetAdapterMonitor(ordinal);
    MONITORINFO info;
    info.cbSize = sizeof(info);
    if (!monitor || !GetMonitorInfoA(monitor, &info))
        return false;
    rect = info.rcMonitor;
    return true;
}

} // namespace

HWND CPlayerApp::CreatePlayerWindow(const RECT &rect, HWND parent) {
    const std::string text = (m_wallpaper ? m_wallpaperTitle : m_settingsTitle) + WindowNotice();
    DWORD style;
    DWORD exStyle;
    if (m_wallpaper) {
        style = WS_CHILD | WS_VISIBLE;
        exStyle = m_newShell ? WS_EX_LAYERED : 0;
    } else {
        style = WS_POPUP | WS_VISIBLE;
        exStyle = m_fullScreen ? WS_EX_TOPMOST : 0;
    }
    HWND window = CreateWindowExA(exStyle, kWindowClass, text.c_str(), style, rect.left, rect.top,
                                  rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                                  g_instance, nullptr);
    m_window = window;
    m_windowStyle = style;
    GetClientRect(window, &m_clientRect);
    return window;
}

void CPlayerApp::CreateWindowAndDevice() {
    AdoptReference(m_d3d, Direct3DCreate9(D3D_SDK_VERSION));
    if (!m_d3d)
        FailDeviceCreation(D3DERR_NOTAVAILABLE);
    m_displays.EnumAdapters(m_d3d.Get());
    m_displays.EnumMonitors();

    m_curAdapter = 0;
    m_curMonitor = m_displays.ClampCurrentMonitor(m_curMonitor);
    m_displays.ApplyDisplayModes(m_d3d.Get(), m_curMonitor, m_settings, m_wallpaper);
    if (const D3DModeInfo *mode = m_displays.GetCurrentMode(m_curMonitor)) {
        m_width = mode->width;
        m_height = mode->height;
    }

    RegisterPlayerWindowClass();

    if (m_wallpaper) {
        // The window lives behind the desktop icons, as a child of the shell
        // window found for it; without one the wallpaper cannot run.
        AttachToDesktop();
        if (!m_desktopParent) {
            const std::string text =
                std::string("Could not initialize wallpaper mode. Please write us at ") + SUPPORT_ADDRESS;
            MessageBoxA(nullptr, text.c_str(), "Error", MB_ICONERROR);
            LogPrintf(GlobalLog, "Could not initialize wallpaper mode\n");
            ExitProcess(UINT(E_FAIL));
        }
    }
    RECT adapterMonitor = {0, 0, LONG(m_width), LONG(m_height)};
    if (m_curMonitor < m_displays.Adapters().size())
        AdapterMonitorRect(m_d3d.Get(), m_displays.Adapters()[m_curMonitor].ordinal, adapterMonitor);
    for (const MovieWindowPlace &place : m_displays.GetMovieWindowPlaces(m_curMonitor, adapterMonitor, m_wallpaper)) {
        HWND window = CreatePlayerWindow(place.rect, m_wallpaper ? m_desktopParent : nullptr);
        if (m_wallpaper)
            PlaceWallpaperWindow(window);
        if (place.monitor >= 0)
            m_displays.Monitors()[size_t(place.monitor)].window = window;
    }

    if (!CreateDevice())
        return;
    m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);

    if (!m_wallpaper && m_showBlackScreens != 0)
        CreateOtherMonitorWindows();
}

bool CPlayerApp::CreateDevice() {
    const D3DDeviceInfo *device = m_displays.GetCurrentDevice(m_curMonitor);
    const D3DModeInfo *mode = m_displays.GetCurrentMode(m_curMonitor);
    if (!device || !mode) {
        // No adapter qualifies, or the chosen one lists no modes.
        FailDeviceCreation(D3DERR_NOTAVAILABLE);
        return false;
    }
    const D3DAdapterInfo &adapter = m_displays.Adapters()[m_curMonitor];

    D3DPRESENT_PARAMETERS &pp = m_presentParameters;
    ZeroMemory(&pp, sizeof(pp));
    if (m_wallpaper) {
        pp.BackBufferWidth = UINT(m_clientRect.right - m_clientRect.left);
        pp.BackBufferHeight = UINT(m_clientRect.bottom - m_clientRect.top);
        pp.BackBufferFormat = adapter.desktopMode.Format;
        pp.Windowed = TRUE;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    } else {
        pp.BackBufferWidth = mode->width;
        pp.BackBufferHeight = mode->height;
        pp.BackBufferFormat = mode->format;
        pp.Windowed = FALSE;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    }
    pp.BackBufferCount = 1;
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.MultiSampleQuality = 0;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = m_window;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.Flags = 0;
    pp.FullScreen_RefreshRateInHz = 0;

    HRESULT result = m_d3d->CreateDevice(adapter.ordinal, device->type, m_window, mode->behaviorFlags, &pp,
                                         m_device.ReleaseAndGetAddressOf());
    if (FAILED(result) && result != D3DERR_DEVICELOST && !pp.Windowed) {
        LogPrintf(GlobalLog, "ERROR: Failed to create device %s\n", ErrorName(result));
        LogPrintf(GlobalLog, "       Trying to create device in windowed mode\n");
        pp.Windowed = TRUE;
        result = m_d3d->CreateDevice(adapter.ordinal, device->type, m_window, mode->behaviorFlags, &pp,
                                     m_device.ReleaseAndGetAddressOf());
    }
    if (FAILED(result)) {
        FailDeviceCreation(result);
        return false;
    }
    return true;
}

void CPlayerApp::FailDeviceCreation(HRESULT result) {
    LogPrintf(GlobalLog, "Can't CreateDevice: %s!\n", ErrorName(result));
    MessageBoxA(m_window, "Failed to create Direct3D device", "Error", MB_ICONERROR);
    ExitProcess(UINT(result));
}

void CPlayerApp::CreateOtherMonitorWindows() {
    const int movieMonitor = m_displays.FindMonitorByAdapter(int(m_curMonitor));
    std::vector<MonitorInfo> &monitors = m_displays.Monitors();
    for (size_t i = 0; i < monitors.size(); ++i) {
        MonitorInfo &monitor = monitors[i];
        if (!monitor.monitor || int(i) == movieMonitor)
            continue;
        const RECT &r = monitor.desktopRect;
        monitor.window = CreateWindowExA(WS_EX_TOPMOST, kWindowClass, m_windowTitle, m_windowStyle, r.left,
                                         r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                         g_instance, nullptr);
    }
    for (size_t i = 0; i < monitors.size(); ++i) {
        if (monitors[i].window && int(i) != movieMonitor)
            ShowWindow(monitors[i].window, SW_MAXIMIZE);
    }
}

void CPlayerApp::ReleaseDevice() {
    ReleaseQuadBuffers();
    m_logoTexture.Reset();
    // Whatever references others still hold, the device and Direct3D go now.
    if (IDirect3DDevice9 *device = m_device.Detach()) {
        while (device->Release() > 0) {
        }
    }
    if (IDirect3D9 *d3d = m_d3d.Detach()) {
        while (d3d->Release() > 0) {
        }
    }
}
