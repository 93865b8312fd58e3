// The yardstick for the player's speed: a bare Direct3D 9 loop that clears and
// presents a full-screen back buffer, paced to 25 frames a second exactly as the
// player paces itself. Runs for the seconds given on its command line (default 40).

#include "foundation/ComReference.h"
#include "player/FrameLimiter.h"

#include <windows.h>
#include <d3d9.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstdlib>

using Microsoft::WRL::ComPtr;

int main(int argc, char **argv) {
    const DWORD seconds = argc > 1 ? DWORD(std::atoi(argv[1])) : 40;
    SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hbrBackground = HBRUSH(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = "Veloran Bench Window";
    RegisterClassA(&windowClass);

    const ComPtr<IDirect3D9> d3d = AdoptReference(Direct3DCreate9(D3D_SDK_VERSION));
    D3DDISPLAYMODE mode = {};
    if (!d3d || FAILED(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) {
        std::fprintf(stderr, "no Direct3D\n");
        return 1;
    }
    HWND window = CreateWindowExA(WS_EX_TOPMOST, windowClass.lpszClassName, "bench", WS_POPUP | WS_VISIBLE, 0, 0,
                                  int(mode.Width), int(mode.Height), nullptr, nullptr, windowClass.hInstance, nullptr);

    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = mode.Width;
    pp.BackBufferHeight = mode.Height;
    pp.BackBufferFormat = mode.Format;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = FALSE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    ComPtr<IDirect3DDevice9> device;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                 &pp, &device))) {
        std::fprintf(stderr, "no device\n");
        return 1;
    }

    CFrameLimiter limiter;
    limiter.SetRate(25);
    unsigned frames = 0;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < seconds * 1000) {
        limiter.BeginFrame();
        device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
        ++frames;
        limiter.EndFrame();
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }
    std::printf("frames: %u in %lu s\n", frames, seconds);
    return 0;
}
