#include "EngineTestHost.h"

#include "Engine/BufferManager.h"
#include "Engine/D3DXLibrary.h"
#include "Engine/RenderStateManager.h"
#include "foundation/ComReference.h"
#include "foundation/Log.h"

#include <cstdio>
#include <cstdlib>

using Microsoft::WRL::ComPtr;

namespace {

const char WINDOW_CLASS[] = "VeloranEngineTestHost";

void RegisterHostWindowClass() {
    static const bool registered = [] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
        windowClass.hbrBackground = HBRUSH(GetStockObject(BLACK_BRUSH));
        windowClass.lpszClassName = WINDOW_CLASS;
        return RegisterClassA(&windowClass) != 0;
    }();
    (void)registered;
}

} // namespace

LogSince::LogSince() : m_start(GlobalLog.GetWrittenSize()) {}

std::string LogSince::Text() const {
    return GlobalLog.GetTextSince(m_start);
}

int LogSince::CountLines(const std::string &part) const {
    const std::string text = Text();
    int count = 0;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        if (text.substr(lineStart, lineEnd - lineStart).find(part) != std::string::npos)
            ++count;
        lineStart = lineEnd + 1;
    }
    return count;
}

bool PixelNear(D3DCOLOR pixel, D3DCOLOR expected, int tolerance) {
    return std::abs(PixelRed(pixel) - PixelRed(expected)) <= tolerance &&
           std::abs(PixelGreen(pixel) - PixelGreen(expected)) <= tolerance &&
           std::abs(PixelBlue(pixel) - PixelBlue(expected)) <= tolerance;
}

EngineTestHost::EngineTestHost(int width, int height, DeviceKind kind)
    : m_width(width), m_height(height), m_window(nullptr), m_counting(nullptr), m_presentation() {
    if (!Create(kind))
        std::fprintf(stderr, "EngineTestHost: %s\n", m_error.c_str());
}

bool EngineTestHost::Create(DeviceKind kind) {
    if (!IsD3DXAvailable()) {
        m_error = "d3dx9_43.dll is missing";
        return false;
    }
    RegisterHostWindowClass();
    RECT rect = {0, 0, m_width, m_height};
    AdjustWindowRect(&rect, WS_POPUP, FALSE);
    m_window = CreateWindowExA(0, WINDOW_CLASS, "Engine test host", WS_POPUP, 0, 0,
                               rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    if (!m_window) {
        m_error = "CreateWindowEx failed";
        return false;
    }
    // Shown without taking the focus: tests of other programs run beside these hosts, and a
    // screensaver player ends when its window loses the focus.
    ShowWindow(m_window, SW_SHOWNOACTIVATE);
    AdoptReference(m_d3d, Direct3DCreate9(D3D_SDK_VERSION));
    if (!m_d3d) {
        m_error = "Direct3DCreate9 failed";
        return false;
    }
    m_presentation.BackBufferWidth = UINT(m_width);
    m_presentation.BackBufferHeight = UINT(m_height);
    m_presentation.BackBufferFormat = D3DFMT_X8R8G8B8;
    m_presentation.BackBufferCount = 1;
    m_presentation.SwapEffect = D3DSWAPEFFECT_COPY;
    m_presentation.hDeviceWindow = m_window;
    m_presentation.Windowed = TRUE;
    m_presentation.EnableAutoDepthStencil = TRUE;
    m_presentation.AutoDepthStencilFormat = D3DFMT_D24S8;
    m_presentation.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    D3DPRESENT_PARAMETERS presentation = m_presentation;
    const HRESULT result = m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_window,
                                               D3DCREATE_SOFTWARE_VERTEXPROCESSING, &presentation, &m_device);
    if (FAILED(result)) {
        char text[64];
        std::snprintf(text, sizeof(text), "CreateDevice failed: 0x%08lx", (unsigned long)result);
        m_error = text;
        return false;
    }
    if (kind == COUNTING)
        m_counting = new CountingDevice(m_device.Get());
    RenderStateManager::Instance()->SetDevice(Device());
    return true;
}

EngineTestHost::~EngineTestHost() {
    CVertexBufferManager::SetInstance(nullptr);
    CIndexBufferManager::SetInstance(nullptr);
    RenderStateManager::SetInstance(nullptr);
    if (m_counting)
        m_counting->Release();
    m_device.Reset();
    m_d3d.Reset();
    if (m_window)
        DestroyWindow(m_window);
}

IDirect3DDevice9 *EngineTestHost::Device() const {
    return m_counting ? static_cast<IDirect3DDevice9 *>(m_counting) : m_device.Get();
}

bool EngineTestHost::BeginFrame(D3DCOLOR clearColor) {
    if (!m_device)
        return false;
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, clearColor, 1.0f, 0);
    return SUCCEEDED(m_device->BeginScene());
}

bool EngineTestHost::EndFrame() {
    if (!m_device)
        return false;
    const bool ended = SUCCEEDED(m_device->EndScene());
    const bool presented = SUCCEEDED(m_device->Present(nullptr, nullptr, nullptr, nullptr));
    PumpMessages();
    return ended && presented;
}

bool EngineTestHost::RunFrames(int count, const std::function<void(int)> &draw, D3DCOLOR clearColor) {
    for (int frame = 0; frame < count; ++frame) {
        if (!BeginFrame(clearColor))
            return false;
        if (draw)
            draw(frame);
        if (!EndFrame())
            return false;
    }
    return true;
}

void EngineTestHost::PumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

bool EngineTestHost::ReadBackBuffer(std::vector<D3DCOLOR> &pixels) const {
    if (!m_device)
        return false;
    ComPtr<IDirect3DSurface9> backBuffer;
    if (FAILED(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)))
        return false;
    D3DSURFACE_DESC desc;
    backBuffer->GetDesc(&desc);
    ComPtr<IDirect3DSurface9> copy;
    if (FAILED(m_device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                     &copy, nullptr)) ||
        FAILED(m_device->GetRenderTargetData(backBuffer.Get(), copy.Get())))
        return false;
    D3DLOCKED_RECT locked;
    if (FAILED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return false;
    pixels.resize(size_t(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
        const D3DCOLOR *row = reinterpret_cast<const D3DCOLOR *>(static_cast<const BYTE *>(locked.pBits) +
                                                                 size_t(y) * locked.Pitch);
        for (UINT x = 0; x < desc.Width; ++x)
            pixels[size_t(y) * desc.Width + x] = row[x] & 0x00FFFFFF;
    }
    copy->UnlockRect();
    return true;
}

D3DCOLOR EngineTestHost::ReadPixel(int x, int y) const {
    std::vector<D3DCOLOR> pixels;
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || !ReadBackBuffer(pixels))
        return 0xFFFFFFFF;
    return pixels[size_t(y) * m_width + x];
}

bool EngineTestHost::SaveScreenshot(const std::string &path) const {
    std::vector<D3DCOLOR> pixels;
    if (!ReadBackBuffer(pixels))
        return false;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const DWORD imageBytes = DWORD(pixels.size() * 4);
    BITMAPFILEHEADER fileHeader = {};
    BITMAPINFOHEADER infoHeader = {};
    fileHeader.bfType = 0x4D42;   // "BM"
    fileHeader.bfOffBits = sizeof(fileHeader) + sizeof(infoHeader);
    fileHeader.bfSize = fileHeader.bfOffBits + imageBytes;
    infoHeader.biSize = sizeof(infoHeader);
    infoHeader.biWidth = m_width;
    infoHeader.biHeight = -m_height;   // rows from the top
    infoHeader.biPlanes = 1;
    infoHeader.biBitCount = 32;
    infoHeader.biCompression = BI_RGB;
    infoHeader.biSizeImage = imageBytes;
    bool written = std::fwrite(&fileHeader, sizeof(fileHeader), 1, file) == 1 &&
                   std::fwrite(&infoHeader, sizeof(infoHeader), 1, file) == 1 &&
                   std::fwrite(pixels.data(), 4, pixels.size(), file) == pixels.size();
    written = std::fclose(file) == 0 && written;
    return written;
}

bool EngineTestHost::ResetDevice() {
    D3DPRESENT_PARAMETERS presentation = m_presentation;
    return RenderStateManager::Instance()->ResetDevice(&presentation);
}
