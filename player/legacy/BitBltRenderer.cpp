#include "player/legacy/BitBltRenderer.h"

#include "player/legacy/PixelPacking.h"

#include <cstring>

bool BitBltRenderer::MemoryDC::Select(HDC dcToUse, HBITMAP bitmapToSelect) {
    dc = dcToUse;
    bitmap = bitmapToSelect;
    if (!dc || !bitmap)
        return false;
    previous = SelectObject(dc, bitmap);
    return previous != nullptr && previous != HGDI_ERROR;
}

void BitBltRenderer::MemoryDC::Release() {
    if (dc && previous && previous != HGDI_ERROR)
        SelectObject(dc, previous);
    if (bitmap)
        DeleteObject(bitmap);
    if (dc)
        DeleteDC(dc);
    dc = nullptr;
    bitmap = nullptr;
    previous = nullptr;
}

BitBltRenderer::BitBltRenderer() : m_width(0), m_height(0), m_listView(nullptr), m_pictureBits(nullptr) {}

BitBltRenderer::~BitBltRenderer() { Release(); }

void BitBltRenderer::Release() {
    m_picture.Release();
    m_compose.Release();
    m_icons.Release();
    m_pictureBits = nullptr;
    m_ready = false;
}

HWND BitBltRenderer::FindDesktopListView() {
    HWND program = FindWindowA("ProgMan", nullptr);
    HWND view = program ? FindWindowExA(program, nullptr, "SHELLDLL_DefView", nullptr) : nullptr;
    return view ? FindWindowExA(view, nullptr, "SysListView32", nullptr) : nullptr;
}

namespace {

BITMAPINFO FrameInfo(int width, int height) {
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;       // bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = DWORD(PixelPacking::BitmapRowStride(width) * size_t(height));
    return info;
}

} // namespace

HRESULT BitBltRenderer::Init(int width, int height) {
    Release();
    m_width = width;
    m_height = height;
    m_listView = FindDesktopListView();
    if (!m_listView || width <= 0 || height <= 0)
        return E_FAIL;

    HDC window = GetWindowDC(m_listView);
    if (!window)
        return E_FAIL;
    RECT client;
    GetClientRect(m_listView, &client);
    int clientWidth = client.right - client.left;
    int clientHeight = client.bottom - client.top;
    bool made = m_icons.Select(CreateCompatibleDC(window), CreateCompatibleBitmap(window, clientWidth, clientHeight)) &&
                m_compose.Select(CreateCompatibleDC(window),
                                 CreateCompatibleBitmap(window, clientWidth, clientHeight));
    if (made && (clientWidth < width || clientHeight < height))
        made = false;
    if (made) {
        BITMAPINFO info = FrameInfo(width, height);
        HDC pictureDC = CreateCompatibleDC(window);
        HBITMAP section = CreateDIBSection(pictureDC, &info, DIB_RGB_COLORS, &m_pictureBits, nullptr, 0);
        made = m_picture.Select(pictureDC, section) && m_pictureBits;
    }
    ReleaseDC(m_listView, window);
    if (!made) {
        Release();
        return E_FAIL;
    }
    m_ready = true;
    return 0;
}

HRESULT BitBltRenderer::Render(const void *pixels) {
    if (!m_ready || !pixels)
        return E_FAIL;
    // The section's memory is the frame's own layout: copy it in directly.
    GdiFlush();
    std::memcpy(m_pictureBits, pixels, PixelPacking::BitmapRowStride(m_width) * size_t(m_height));

    RECT client;
    GetClientRect(m_listView, &client);
    int w = client.right - client.left;
    int h = client.bottom - client.top;
    HDC window = GetWindowDC(m_listView);
    if (!window)
        return E_FAIL;
    PrintWindow(m_listView, m_icons.dc, 0);
    BitBlt(m_compose.dc, client.left, client.top, w, h, m_picture.dc, 0, 0, SRCCOPY);
    TransparentBlt(m_compose.dc, client.left, client.top, w, h, m_icons.dc, client.left, client.top, w, h, ICON_KEY);
    BitBlt(window, client.left, client.top, w, h, m_compose.dc, client.left, client.top, SRCCOPY);
    ReleaseDC(m_listView, window);
    return 0;
}
