#include "saver/PreviewWnd.h"

#include "platform/wtl/AppModule.h"

#include <cstring>

namespace {

struct globalMemory_t {
    HGLOBAL handle;
    ~globalMemory_t() {
        if (handle != nullptr) {
            ::GlobalFree(handle);
        }
    }
};

} // namespace

bool CPreviewWnd::LoadPicture(HINSTANCE instance) {
    const HRSRC found = ::FindResourceA(instance, MAKEINTRESOURCEA(PREVIEW_PICTURE_ID), "JPEGFILE");
    if (found == nullptr) {
        return false;
    }
    const HGLOBAL loaded = ::LoadResource(instance, found);
    const DWORD size = ::SizeofResource(instance, found);
    const void *bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (bytes == nullptr || size == 0) {
        return false;
    }

    globalMemory_t memory = { ::GlobalAlloc(GMEM_MOVEABLE, size) };
    if (memory.handle == nullptr) {
        return false;
    }
    void *copy = ::GlobalLock(memory.handle);
    if (copy == nullptr) {
        return false;
    }
    std::memcpy(copy, bytes, size);
    ::GlobalUnlock(memory.handle);

    Microsoft::WRL::ComPtr<IStream> stream;
    if (FAILED(::CreateStreamOnHGlobal(memory.handle, TRUE, &stream))) {
        return false;
    }
    memory.handle = nullptr;   // the stream frees it now

    Microsoft::WRL::ComPtr<IPicture> picture;
    if (FAILED(::OleLoadPicture(stream.Get(), static_cast<LONG>(size), FALSE, IID_IPicture,
                                reinterpret_cast<void **>(picture.GetAddressOf())))) {
        return false;
    }
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    picture->get_Width(&width);
    picture->get_Height(&height);
    m_picture = picture;
    m_width = width;
    m_height = height;
    return true;
}

LRESULT CPreviewWnd::OnPaint(UINT, WPARAM, LPARAM, BOOL &) {
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(m_hWnd, &paint);
    RECT client = {};
    GetClientRect(&client);
    if (m_picture != nullptr && dc != nullptr) {
        // HIMETRIC runs bottom-up: start at the picture's height and go up by it.
        m_picture->Render(dc, 0, 0, client.right - client.left, client.bottom - client.top, 0,
                          m_height, m_width, -m_height, nullptr);
    }
    ::EndPaint(m_hWnd, &paint);
    return 0;
}

LRESULT CPreviewWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL &) {
    ::PostQuitMessage(0);
    return 0;
}

void RunPreview(HWND parent) {
    CAppModule &module = GetAppModule();
    CMessageLoop loop;
    module.AddMessageLoop(&loop);

    RECT rect = {};
    ::GetClientRect(parent, &rect);
    ::AdjustWindowRect(&rect, WS_CHILD | WS_VISIBLE, FALSE);

    static CPreviewWnd preview;   // one for the process, as the module's entry keeps it
    if (parent != nullptr && preview.Create(parent, rect, "", WS_CHILD | WS_VISIBLE, 0) != nullptr) {
        preview.LoadPicture(module.GetResourceInstance());
        preview.ShowWindow(SW_SHOW);
        loop.Run();
    }
    module.RemoveMessageLoop();
}
