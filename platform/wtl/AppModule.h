#pragma once
// The application module and the message loop of the screensaver module's window
// modes: the module knows its instance and, per thread, the loop that runs there.

#include <windows.h>

#include <vector>

// Called by the message loop whenever its queue is empty.
class CIdleHandler {
public:
    virtual ~CIdleHandler() {}
    virtual BOOL OnIdle() = 0;
};

// Sees every message before it is translated and dispatched; TRUE swallows it.
class CMessageFilter {
public:
    virtual ~CMessageFilter() {}
    virtual BOOL PreTranslateMessage(MSG *msg) = 0;
};

class CMessageLoop {
public:
    virtual ~CMessageLoop() {}

    bool AddMessageFilter(CMessageFilter *filter);
    bool RemoveMessageFilter(CMessageFilter *filter);
    bool AddIdleHandler(CIdleHandler *handler);
    bool RemoveIdleHandler(CIdleHandler *handler);

    // Runs until WM_QUIT arrives; returns the quit message's exit code.
    int Run();

protected:
    // The filters, newest first; TRUE when one of them took the message.
    virtual BOOL PreTranslateMessage(MSG *msg);
    // The idle handlers; `idleCount` counts the idle calls since the last message.
    virtual BOOL OnIdle(int idleCount);

private:
    std::vector<CMessageFilter *> m_filters;
    std::vector<CIdleHandler *> m_idleHandlers;
};

class CAppModule {
public:
    CAppModule();

    HRESULT Init(HINSTANCE instance);
    void Term();
    bool IsInitialized() const { return m_instance != nullptr; }

    // The module's instance; the executable's own while Init has not run, so
    // dialogs and icons also load from test programs that carry the resources.
    HINSTANCE GetModuleInstance() const;
    HINSTANCE GetResourceInstance() const { return GetModuleInstance(); }

    // One loop per thread.
    bool AddMessageLoop(CMessageLoop *loop);
    bool RemoveMessageLoop();
    CMessageLoop *GetMessageLoop(DWORD threadId = ::GetCurrentThreadId()) const;

private:
    struct loopEntry_t {
        DWORD threadId;
        CMessageLoop *loop;
    };

    HINSTANCE m_instance;
    mutable CRITICAL_SECTION m_lock;
    std::vector<loopEntry_t> m_loops;
};

// The process's one application module.
CAppModule &GetAppModule();
