#pragma once
// Draws frames with GDI straight into the desktop's icon list view and puts the
// icons back on top with a transparent copy. Frames are bottom-up 24-bit DIBs of
// width x height pixels (blue, green, red bytes), rows padded to four bytes.

#include "player/legacy/DesktopRenderer.h"

class BitBltRenderer : public DesktopRenderer {
public:
    // The colour the list view's own drawing is keyed out with: red 16, green 0,
    // blue 16.
    static constexpr COLORREF ICON_KEY = 0x100010;

    BitBltRenderer();
    ~BitBltRenderer() override;

    // 0, or E_FAIL when the desktop has no icon list view, it is smaller than
    // the frame, or a DC or bitmap cannot be made.
    HRESULT Init(int width, int height);
    // Deletes its DCs and bitmaps.
    void Release();

    HRESULT Render(const void *pixels) override;

    HWND GetListView() const { return m_listView; }

    // The icon list view of the desktop: "SysListView32" under
    // "SHELLDLL_DefView" under the top-level "ProgMan".
    static HWND FindDesktopListView();

private:
    // A memory DC with one bitmap selected into it.
    struct MemoryDC {
        HDC dc = nullptr;
        HBITMAP bitmap = nullptr;
        HGDIOBJ previous = nullptr;
        bool Select(HDC dcToUse, HBITMAP bitmapToSelect);
        void Release();
    };

    int m_width;
    int m_height;
    HWND m_listView;
    MemoryDC m_icons;
    MemoryDC m_compose;
    MemoryDC m_picture;
    void *m_pictureBits;
};
