#pragma once
// The engine's test host: what a program that shows a 3D scene does, for tests.
// It makes sure D3DX is there (IsD3DXAvailable), opens a window, creates a Direct3D 9 device (HAL, software vertex processing,
// D24S8 depth-stencil, an X8R8G8B8 back buffer of the chosen size, windowed, copy
// swap effect) and hands it to `RenderStateManager::SetDevice`, optionally through a
// `CountingDevice` that counts what the engine sends. It runs frames, reads the
// back buffer back and writes it as a BMP screenshot.
//
// Use from a test program under tests/engine_*/ (link `engine_test_host`):
//
//   EngineTestHost host(64, 64, EngineTestHost::COUNTING);
//   ASSERT_TRUE(host.IsReady());
//   host.RunFrames(1, [&](int) { ... draw through the engine ... });
//   EXPECT_EQ(host.ReadPixel(32, 32), 0xFF0000u);           // X8R8G8B8, alpha cleared
//   EXPECT_EQ(host.Counting()->Calls(DeviceMethod::SetRenderState), 3);
//   host.SaveScreenshot("frame.bmp");
//
// Frames read back before Present keep what was drawn; RunFrames reads nothing, so
// draw inside a frame and read after it (the copy swap effect keeps the back buffer).
// The destructor destroys the engine singletons this layer owns (the two buffer
// managers, then the RenderStateManager) before it releases the device, so every
// host starts from a fresh manager. The window class is "VeloranEngineTestHost";
// each host has its own window, so test programs that use it can run side by side.

#include <d3d9.h>
#include <wrl/client.h>

#include <functional>
#include <string>
#include <vector>

#include "CountingDevice.h"

class EngineTestHost {
public:
    enum DeviceKind { REAL, COUNTING };

    explicit EngineTestHost(int width = 64, int height = 64, DeviceKind kind = REAL);
    ~EngineTestHost();

    // False when the window or the device could not be made (the reason is in Error()).
    bool IsReady() const { return m_device != nullptr; }
    const std::string &Error() const { return m_error; }

    // The device the engine was given (the counting one when asked for).
    IDirect3DDevice9 *Device() const;
    IDirect3DDevice9 *RealDevice() const { return m_device.Get(); }
    // Null unless made with COUNTING.
    CountingDevice *Counting() const { return m_counting; }
    HWND Window() const { return m_window; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    D3DPRESENT_PARAMETERS PresentParameters() const { return m_presentation; }

    // Clear (colour, depth 1, stencil 0) and BeginScene / EndScene and Present, then
    // the window's messages.
    bool BeginFrame(D3DCOLOR clearColor = 0);
    bool EndFrame();
    // `count` frames, each drawn by `draw` (given the frame number) between
    // BeginFrame and EndFrame.
    bool RunFrames(int count, const std::function<void(int)> &draw, D3DCOLOR clearColor = 0);
    void PumpMessages();

    // The back buffer as X8R8G8B8 pixels, row by row, with the unused byte cleared.
    bool ReadBackBuffer(std::vector<D3DCOLOR> &pixels) const;
    // One pixel of the back buffer (0xFFFFFFFF when reading failed).
    D3DCOLOR ReadPixel(int x, int y) const;
    // The back buffer as a 32-bit BMP file.
    bool SaveScreenshot(const std::string &path) const;

    // Resets the device through RenderStateManager::ResetDevice with the host's
    // presentation parameters.
    bool ResetDevice();

private:
    EngineTestHost(const EngineTestHost &) = delete;
    EngineTestHost &operator=(const EngineTestHost &) = delete;

    bool Create(DeviceKind kind);

    int m_width;
    int m_height;
    HWND m_window;
    Microsoft::WRL::ComPtr<IDirect3D9> m_d3d;
    Microsoft::WRL::ComPtr<IDirect3DDevice9> m_device;
    CountingDevice *m_counting;
    D3DPRESENT_PARAMETERS m_presentation;
    std::string m_error;
};

// What the program log (GlobalLog) got since this object was made, and how many
// lines of it contain a text.
class LogSince {
public:
    LogSince();
    std::string Text() const;
    int CountLines(const std::string &part) const;

private:
    size_t m_start;
};

// Colour helpers for read-back checks: channels of an X8R8G8B8 pixel and a
// per-channel comparison with a tolerance for rasteriser rounding.
inline int PixelRed(D3DCOLOR pixel) { return int((pixel >> 16) & 0xFF); }
inline int PixelGreen(D3DCOLOR pixel) { return int((pixel >> 8) & 0xFF); }
inline int PixelBlue(D3DCOLOR pixel) { return int(pixel & 0xFF); }
bool PixelNear(D3DCOLOR pixel, D3DCOLOR expected, int tolerance = 2);
