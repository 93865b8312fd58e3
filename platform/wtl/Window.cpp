#include "platform/wtl/Window.h"

#include "platform/wtl/AppModule.h"

namespace {

// Dialog messages whose result is the dialog procedure's own return value
// instead of DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
    switch (message) {
    case WM_INITDIALOG:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return true;
    default:
        return false;
    }
}

} // namespace

CDialogImplBase::~CDialogImplBase() {
    // A window that outlives its object must not reach it any more.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
        ::SetWindowLongPtrA(m_hWnd, DWLP_USER, 0);
    }
}

INT_PTR CDialogImplBase::DoModalTemplate(int templateId, HWND owner, LPARAM initParam) {
    m_modal = true;
    m_initParam = initParam;
    return ::DialogBoxParamA(GetAppModule().GetResourceInstance(), MAKEINTRESOURCEA(templateId),
                             owner, GetDialogProc(), reinterpret_cast<LPARAM>(this));
}

HWND CDialogImplBase::CreateTemplate(int templateId, HWND parent, LPARAM initParam) {
    m_modal = false;
    m_initParam = initParam;
    return ::CreateDialogParamA(GetAppModule().GetResourceInstance(), MAKEINTRESOURCEA(templateId),
                                parent, GetDialogProc(), reinterpret_cast<LPARAM>(this));
}

BOOL CDialogImplBase::EndDialog(int result) {
    if (m_modal) {
        return ::EndDialog(m_hWnd, result);
    }
    return ::DestroyWindow(m_hWnd);
}

INT_PTR CALLBACK CDialogImplBase::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialogImplBase *dialog;
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CDialogImplBase *>(lParam);
        if (dialog == nullptr) {
            return FALSE;
        }
        dialog->m_hWnd = window;
        ::SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
        lParam = dialog->m_initParam;
    } else {
        dialog = reinterpret_cast<CDialogImplBase *>(::GetWindowLongPtrA(window, DWLP_USER));
        if (dialog == nullptr) {
            return FALSE;   // messages before WM_INITDIALOG, such as WM_SETFONT
        }
    }

    LRESULT result = 0;
    const BOOL handled = dialog->ProcessWindowMessage(window, message, wParam, lParam, result, 0);

    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrA(window, DWLP_USER, 0);
        dialog->m_hWnd = nullptr;
        dialog->OnFinalMessage(window);
    }
    if (!handled) {
        return FALSE;
    }
    if (ReturnsResultDirectly(message)) {
        return static_cast<INT_PTR>(result);
    }
    ::SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
    return TRUE;
}

CWindowImplBase::~CWindowImplBase() {
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
        ::SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
    }
}

HWND CWindowImplBase::CreateImpl(const char *className, HWND parent, const RECT &rect,
                                 const char *name, DWORD style, DWORD exStyle) {
    const HINSTANCE instance = GetAppModule().GetModuleInstance();
    WNDCLASSEXA existing = {};
    existing.cbSize = sizeof(existing);
    if (!::GetClassInfoExA(instance, className, &existing)) {
        WNDCLASSEXA windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
        windowClass.lpfnWndProc = GetWindowProc();
        windowClass.hInstance = instance;
        windowClass.hCursor = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));   // IDC_ARROW
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
        windowClass.lpszClassName = className;
        if (!::RegisterClassExA(&windowClass)) {
            return nullptr;
        }
    }
    return ::CreateWindowExA(exStyle, className, name != nullptr ? name : "", style, rect.left,
                             rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                             nullptr, instance, this);
}

LRESULT CALLBACK CWindowImplBase::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CWindowImplBase *object;
    if (message == WM_NCCREATE) {
        const CREATESTRUCTA *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        object = static_cast<CWindowImplBase *>(create->lpCreateParams);
        if (object != nullptr) {
            object->m_hWnd = window;
            ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
        }
    } else {
        object = reinterpret_cast<CWindowImplBase *>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    }
    if (object == nullptr) {
        return ::DefWindowProcA(window, message, wParam, lParam);
    }

    LRESULT result = 0;
    if (!object->ProcessWindowMessage(window, message, wParam, lParam, result, 0)) {
        result = ::DefWindowProcA(window, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        object->m_hWnd = nullptr;
        object->OnFinalMessage(window);
    }
    return result;
}
