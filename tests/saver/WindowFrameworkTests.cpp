#include "platform/wtl/AppModule.h"
#include "platform/wtl/Window.h"
#include "saver/resource.h"

#include "SaverTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// On its first call posts the messages the loop test sends through the loop.
class CCountingIdle : public CIdleHandler {
public:
    BOOL OnIdle() override {
        if (calls++ == 0) {
            PostMessageA(target, WM_APP + 5, 0, 0);   // swallowed by the filter
            PostMessageA(target, WM_APP, 1, 0);
            PostMessageA(target, WM_CLOSE, 0, 0);     // default handling destroys the window
        }
        return FALSE;
    }
    HWND target = nullptr;
    int calls = 0;
};

class CSwallowingFilter : public CMessageFilter {
public:
    explicit CSwallowingFilter(UINT message) : m_message(message) {}
    BOOL PreTranslateMessage(MSG *msg) override {
        seen++;
        return msg->message == m_message;
    }
    int seen = 0;

private:
    UINT m_message;
};

class CRecordingWindow : public CWindowImpl<CRecordingWindow> {
public:
    BEGIN_MSG_MAP(CRecordingWindow)
        MESSAGE_HANDLER(WM_APP, OnApp)
        MESSAGE_HANDLER(WM_APP + 1, OnPassed)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

    void OnFinalMessage(HWND window) override { finalWindow = window; }

    std::vector<UINT> handled;
    HWND finalWindow = nullptr;

private:
    LRESULT OnApp(UINT message, WPARAM wParam, LPARAM, BOOL &) {
        handled.push_back(message);
        return static_cast<LRESULT>(wParam * 2);
    }
    LRESULT OnPassed(UINT message, WPARAM, LPARAM, BOOL &handledFlag) {
        handled.push_back(message);
        handledFlag = FALSE;   // let the default handling answer
        return 99;
    }
    LRESULT OnDestroy(UINT message, WPARAM, LPARAM, BOOL &) {
        handled.push_back(message);
        PostQuitMessage(7);
        return 0;
    }
};

TEST(WindowFramework, MessageLoopRunsIdleHandlersFiltersAndEndsOnQuit) {
    CMessageLoop loop;
    CCountingIdle idle;
    CSwallowingFilter filter(WM_APP + 5);
    EXPECT_TRUE(loop.AddIdleHandler(&idle));
    EXPECT_FALSE(loop.AddIdleHandler(&idle));
    EXPECT_TRUE(loop.AddMessageFilter(&filter));

    CRecordingWindow window;
    const RECT rect = { 0, 0, 20, 20 };
    ASSERT_NE(nullptr, window.Create(nullptr, rect, "", WS_POPUP));
    idle.target = window.m_hWnd;
    PumpMessages(50);   // creation messages out of the way
    EXPECT_EQ(7, loop.Run());
    EXPECT_GE(idle.calls, 1);
    EXPECT_GE(filter.seen, 3);
    EXPECT_EQ((std::vector<UINT>{ WM_APP, WM_DESTROY }), window.handled);
    EXPECT_EQ(nullptr, window.m_hWnd);
    EXPECT_NE(nullptr, window.finalWindow);
    EXPECT_TRUE(loop.RemoveIdleHandler(&idle));
    EXPECT_FALSE(loop.RemoveIdleHandler(&idle));
}

TEST(WindowFramework, HandlersAnswerAndUnhandledMessagesReachTheDefault) {
    CRecordingWindow window;
    const RECT rect = { 0, 0, 20, 20 };
    ASSERT_NE(nullptr, window.Create(nullptr, rect, "title", WS_POPUP));
    EXPECT_EQ(42, SendMessageA(window.m_hWnd, WM_APP, 21, 0));
    EXPECT_EQ(0, SendMessageA(window.m_hWnd, WM_APP + 1, 0, 0));   // passed on: DefWindowProc gives 0
    EXPECT_EQ("title", GetText(window.m_hWnd));                    // WM_GETTEXT by the default handling
    char className[64] = {};
    GetClassNameA(window.m_hWnd, className, sizeof(className));
    WNDCLASSA info = {};
    ASSERT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), className, &info));
    EXPECT_EQ(static_cast<UINT>(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS), info.style);
    EXPECT_EQ(reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), info.hbrBackground);
    window.DestroyWindow();
    DropQuitMessages();
}

TEST(WindowFramework, ChildWindowsTakeTheDefaultTraits) {
    CRecordingWindow parent;
    const RECT rect = { 0, 0, 100, 100 };
    ASSERT_NE(nullptr, parent.Create(nullptr, rect, "", WS_POPUP));
    CRecordingWindow child;
    const RECT inner = { 5, 6, 50, 60 };
    ASSERT_NE(nullptr, child.Create(parent.m_hWnd, inner));
    const LONG style = GetWindowLongA(child.m_hWnd, GWL_STYLE);
    EXPECT_EQ(static_cast<LONG>(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
              style & static_cast<LONG>(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    RECT client = {};
    GetWindowRect(child.m_hWnd, &client);
    EXPECT_EQ(45, client.right - client.left);
    EXPECT_EQ(54, client.bottom - client.top);
    parent.DestroyWindow();
    EXPECT_EQ(nullptr, child.m_hWnd);
    DropQuitMessages();
}

class CPlainDialog : public CDialogImpl<CPlainDialog> {
public:
    enum { IDD = IDD_PLAYLIST };

    BEGIN_MSG_MAP(CPlainDialog)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        COMMAND_HANDLER(IDOK, BN_CLICKED, OnOk)
        COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnCancel)
    END_MSG_MAP()

    LPARAM initParam = -1;
    int okClicks = 0;

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL &) {
        initParam = lParam;
        // Closes itself once the modal loop runs.
        PostMessageA(m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return TRUE;
    }
    LRESULT OnOk(WORD, WORD, HWND, BOOL &) {
        okClicks++;
        EndDialog(33);
        return 0;
    }
    LRESULT OnCancel(WORD, WORD, HWND, BOOL &) {
        EndDialog(44);
        return 0;
    }
};

TEST(WindowFramework, ModalDialogsRunFromTheirTemplateAndReturnTheEndCode) {
    CPlainDialog dialog;
    EXPECT_EQ(33, dialog.DoModal(nullptr, 1234));
    EXPECT_EQ(1234, dialog.initParam);
    EXPECT_EQ(1, dialog.okClicks);
    EXPECT_EQ(nullptr, dialog.m_hWnd);
}

TEST(WindowFramework, ModelessDialogsEndByBeingDestroyed) {
    CPlainDialog dialog;
    ASSERT_NE(nullptr, dialog.Create(nullptr, 5));
    EXPECT_EQ(5, dialog.initParam);
    const HWND window = dialog.m_hWnd;
    EXPECT_EQ("Playlist", GetText(window));
    SendMessageA(GetDlgItem(window, IDCANCEL), BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(nullptr, dialog.m_hWnd);
    DropQuitMessages();
}

TEST(WindowFramework, TheModuleKeepsOneLoopPerThread) {
    CAppModule &module = GetAppModule();
    EXPECT_EQ(GetModuleHandleA(nullptr), module.GetModuleInstance());
    CMessageLoop first;
    CMessageLoop second;
    EXPECT_TRUE(module.AddMessageLoop(&first));
    EXPECT_FALSE(module.AddMessageLoop(&second));
    EXPECT_EQ(&first, module.GetMessageLoop());
    EXPECT_TRUE(module.RemoveMessageLoop());
    EXPECT_EQ(nullptr, module.GetMessageLoop());
    EXPECT_FALSE(module.RemoveMessageLoop());
}

} // namespace
