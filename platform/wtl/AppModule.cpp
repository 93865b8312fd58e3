#include "platform/wtl/AppModule.h"

#include <algorithm>

namespace {

template <typename T>
bool AddOnce(std::vector<T *> &list, T *item) {
    if (item == nullptr || std::find(list.begin(), list.end(), item) != list.end()) {
        return false;
    }
    list.push_back(item);
    return true;
}

template <typename T>
bool RemoveItem(std::vector<T *> &list, T *item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

} // namespace

bool CMessageLoop::AddMessageFilter(CMessageFilter *filter) {
    return AddOnce(m_filters, filter);
}

bool CMessageLoop::RemoveMessageFilter(CMessageFilter *filter) {
    return RemoveItem(m_filters, filter);
}

bool CMessageLoop::AddIdleHandler(CIdleHandler *handler) {
    return AddOnce(m_idleHandlers, handler);
}

bool CMessageLoop::RemoveIdleHandler(CIdleHandler *handler) {
    return RemoveItem(m_idleHandlers, handler);
}

BOOL CMessageLoop::PreTranslateMessage(MSG *msg) {
    for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) {
        if ((*it)->PreTranslateMessage(msg)) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CMessageLoop::OnIdle(int) {
    // A handler may remove itself while it runs, so walk a copy.
    const std::vector<CIdleHandler *> handlers = m_idleHandlers;
    for (CIdleHandler *handler : handlers) {
        handler->OnIdle();
    }
    return FALSE;
}

int CMessageLoop::Run() {
    MSG msg = {};
    int idleCount = 0;
    bool idle = true;
    for (;;) {
        while (idle && !::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idleCount++)) {
                idle = false;
            }
        }
        const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got == -1) {
            continue;   // an invalid window handle in the call; nothing to dispatch
        }
        if (!got) {
            break;
        }
        if (!PreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        // Only input and paint messages make the loop idle again, so timers and
        // posted notices do not spin the idle handlers.
        switch (msg.message) {
        case WM_MOUSEMOVE:
        case WM_NCMOUSEMOVE:
        case WM_PAINT:
        case 0x0118:   // the system's caret-blink timer
            break;
        default:
            idle = true;
            idleCount = 0;
            break;
        }
    }
    return static_cast<int>(msg.wParam);
}

CAppModule::CAppModule() : m_instance(nullptr) {
    ::InitializeCriticalSection(&m_lock);
}

HRESULT CAppModule::Init(HINSTANCE instance) {
    m_instance = instance != nullptr ? instance : ::GetModuleHandleA(nullptr);
    return S_OK;
}

void CAppModule::Term() {
    ::EnterCriticalSection(&m_lock);
    m_loops.clear();
    ::LeaveCriticalSection(&m_lock);
    m_instance = nullptr;
}

HINSTANCE CAppModule::GetModuleInstance() const {
    return m_instance != nullptr ? m_instance : ::GetModuleHandleA(nullptr);
}

bool CAppModule::AddMessageLoop(CMessageLoop *loop) {
    if (loop == nullptr) {
        return false;
    }
    const DWORD threadId = ::GetCurrentThreadId();
    ::EnterCriticalSection(&m_lock);
    bool added = true;
    for (const loopEntry_t &entry : m_loops) {
        if (entry.threadId == threadId) {
            added = false;
        }
    }
    if (added) {
        m_loops.push_back({ threadId, loop });
    }
    ::LeaveCriticalSection(&m_lock);
    return added;
}

bool CAppModule::RemoveMessageLoop() {
    const DWORD threadId = ::GetCurrentThreadId();
    ::EnterCriticalSection(&m_lock);
    bool removed = false;
    for (auto it = m_loops.begin(); it != m_loops.end(); ++it) {
        if (it->threadId == threadId) {
            m_loops.erase(it);
            removed = true;
            break;
        }
    }
    ::LeaveCriticalSection(&m_lock);
    return removed;
}

CMessageLoop *CAppModule::GetMessageLoop(DWORD threadId) const {
    CMessageLoop *loop = nullptr;
    ::EnterCriticalSection(&m_lock);
    for (const loopEntry_t &entry : m_loops) {
        if (entry.threadId == threadId) {
            loop = entry.loop;
        }
    }
    ::LeaveCriticalSection(&m_lock);
    return loop;
}

CAppModule &GetAppModule() {
    static CAppModule module;
    return module;
}
