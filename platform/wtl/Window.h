#pragma once
// Windows with message maps: a thin window handle, modal and modeless dialogs over
// dialog templates, and child windows of a class registered on first use. A class
// routes its messages through ProcessWindowMessage, which the message-map macros
// below write; messages it does not handle go to the system's default handling.

#include <windows.h>

#include <cstdio>

class CWindow {
public:
    explicit CWindow(HWND window = nullptr) : m_hWnd(window) {}

    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    BOOL ShowWindow(int command) const { return ::ShowWindow(m_hWnd, command); }
    BOOL GetClientRect(RECT *rect) const { return ::GetClientRect(m_hWnd, rect); }
    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    BOOL DestroyWindow() const { return ::DestroyWindow(m_hWnd); }

    HWND m_hWnd;
};

// The window styles a window class is created with when the caller gives none.
template <DWORD t_style, DWORD t_exStyle>
class CWinTraits {
public:
    static DWORD GetWndStyle(DWORD style) { return style != 0 ? style : t_style; }
    static DWORD GetWndExStyle(DWORD exStyle) { return exStyle != 0 ? exStyle : t_exStyle; }
};

class CMessageMap {
public:
    // TRUE when the message was handled; `result` then holds its result.
    virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      LRESULT &result, DWORD mapId = 0) = 0;
};

// Message maps. Handlers have the forms
//   LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL &handled);
//   LRESULT OnCommand(WORD code, WORD id, HWND control, BOOL &handled);
// and may clear `handled` to pass the message on.
#define BEGIN_MSG_MAP(theClass)                                                               \
public:                                                                                       \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,             \
                              LRESULT &lResult, DWORD dwMsgMapID = 0) override {              \
        BOOL bHandled = TRUE;                                                                 \
        (void)hWnd;                                                                           \
        (void)bHandled;                                                                       \
        if (dwMsgMapID == 0) {

#define MESSAGE_HANDLER(msg, func)                                                            \
            if (uMsg == (msg)) {                                                              \
                bHandled = TRUE;                                                              \
                lResult = func(uMsg, wParam, lParam, bHandled);                               \
                if (bHandled) {                                                               \
                    return TRUE;                                                              \
                }                                                                             \
            }

#define COMMAND_HANDLER(id, code, func)                                                       \
            if (uMsg == WM_COMMAND && LOWORD(wParam) == (id) && HIWORD(wParam) == (code)) {   \
                bHandled = TRUE;                                                              \
                lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), \
                               bHandled);                                                     \
                if (bHandled) {                                                               \
                    return TRUE;                                                              \
                }                                                                             \
            }

#define END_MSG_MAP()                                                                         \
        }                                                                                     \
        return FALSE;                                                                         \
    }

class CDialogImplBase : public CWindow, public CMessageMap {
public:
    CDialogImplBase() : m_modal(false), m_initParam(0) {}
    virtual ~CDialogImplBase();

    virtual DLGPROC GetDialogProc() { return DialogProc; }
    // Called after the dialog's window is gone.
    virtual void OnFinalMessage(HWND) {}

    // Ends a modal dialog with `result`; destroys a modeless one.
    BOOL EndDialog(int result);

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    INT_PTR DoModalTemplate(int templateId, HWND owner, LPARAM initParam);
    HWND CreateTemplate(int templateId, HWND parent, LPARAM initParam);

private:
    CDialogImplBase(const CDialogImplBase &) = delete;
    CDialogImplBase &operator=(const CDialogImplBase &) = delete;

    bool m_modal;
    LPARAM m_initParam;   // handed to WM_INITDIALOG in place of the object pointer
};

// T names its dialog template with `enum { IDD = ... };`.
template <class T>
class CDialogImpl : public CDialogImplBase {
public:
    INT_PTR DoModal(HWND owner = ::GetActiveWindow(), LPARAM initParam = 0) {
        return DoModalTemplate(T::IDD, owner, initParam);
    }
    // A modeless instance of the same dialog.
    HWND Create(HWND parent, LPARAM initParam = 0) {
        return CreateTemplate(T::IDD, parent, initParam);
    }
};

class CWindowImplBase : public CWindow, public CMessageMap {
public:
    CWindowImplBase() {}
    virtual ~CWindowImplBase();

    virtual WNDPROC GetWindowProc() { return WindowProc; }
    // Called after the window is gone.
    virtual void OnFinalMessage(HWND) {}

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Registers the class on first use: CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, the
    // window colour as background, the arrow cursor, no icon and no menu.
    HWND CreateImpl(const char *className, HWND parent, const RECT &rect, const char *name,
                    DWORD style, DWORD exStyle);

private:
    CWindowImplBase(const CWindowImplBase &) = delete;
    CWindowImplBase &operator=(const CWindowImplBase &) = delete;
};

typedef CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0> CControlWinTraits;

template <class T, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBase {
public:
    HWND Create(HWND parent, const RECT &rect, const char *name = nullptr, DWORD style = 0,
                DWORD exStyle = 0) {
        return CreateImpl(GetWndClassName(), parent, rect, name, TWinTraits::GetWndStyle(style),
                          TWinTraits::GetWndExStyle(exStyle));
    }

    // A name of its own for each window class, made from an address unique to T.
    static const char *GetWndClassName() {
        static char name[64];
        if (name[0] == '\0') {
            std::snprintf(name, sizeof(name), "Veloran:%p", reinterpret_cast<void *>(&GetWndClassName));
        }
        return name;
    }
};
