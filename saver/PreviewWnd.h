#pragma once
// The preview: one still picture, built into the module, stretched over the
// client area of the window the Display control panel hands over.

#include "platform/wtl/Window.h"

#include <ocidl.h>
#include <olectl.h>
#include <wrl/client.h>

const int PREVIEW_PICTURE_ID = 150;   // resource type "JPEGFILE"

class CPreviewWnd : public CWindowImpl<CPreviewWnd> {
public:
    CPreviewWnd() : m_width(0), m_height(0) {}

    BEGIN_MSG_MAP(CPreviewWnd)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

    // Loads the picture from the module's resources; false leaves the window
    // showing its class background only.
    bool LoadPicture(HINSTANCE instance);
    bool HasPicture() const { return m_picture != nullptr; }

private:
    LRESULT OnPaint(UINT message, WPARAM wParam, LPARAM lParam, BOOL &handled);
    LRESULT OnDestroy(UINT message, WPARAM wParam, LPARAM lParam, BOOL &handled);

    Microsoft::WRL::ComPtr<IPicture> m_picture;
    OLE_XSIZE_HIMETRIC m_width;    // as the picture reports them
    OLE_YSIZE_HIMETRIC m_height;
};

// The preview mode: a child over `parent` and its message loop until the parent
// destroys it. Returns at once when the child cannot be created.
void RunPreview(HWND parent);
