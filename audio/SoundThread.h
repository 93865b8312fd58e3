#pragma once
// One worker thread per object. The thread is created suspended together with
// its object and runs the object's own `Run`; it starts at the first `Resume`.
//
// A worker never has its thread killed or suspended from outside: it parks
// itself in `WaitForWake` and ends when `StopThread` signals it. The wake-up is
// an auto-reset event, so a `Resume` that comes before the worker parks is kept
// and the worker goes straight on. `StopThread` waits until the thread has
// ended; an owner calls it before tearing down what `Run` uses, and never while
// holding a lock that `Run` takes.

#include <windows.h>

#include <atomic>

template <int t_bManaged> class CThreadT {
public:
    CThreadT() : m_hThread(nullptr), m_dwThreadId(0) {}
    ~CThreadT() {
        if (m_hThread)
            CloseHandle(m_hThread);
    }
    CThreadT(const CThreadT &) = delete;
    CThreadT &operator=(const CThreadT &) = delete;

    virtual HANDLE GetHandle() const { return m_hThread; }

protected:
    HANDLE m_hThread;
    DWORD m_dwThreadId;
};

template <class T, class TBase = CThreadT<1>> class CThreadImpl : public TBase {
public:
    CThreadImpl() : m_started(false), m_stopped(false) {
        m_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        this->m_hThread = CreateThread(nullptr, 0, &CThreadImpl::ThreadProc, this,
                                       CREATE_SUSPENDED, &this->m_dwThreadId);
    }

    ~CThreadImpl() {
        StopThread();
        if (m_wakeEvent)
            CloseHandle(m_wakeEvent);
        if (m_stopEvent)
            CloseHandle(m_stopEvent);
    }

    // Starts the thread the first time; afterwards wakes it from WaitForWake.
    void Resume() {
        if (m_wakeEvent)
            SetEvent(m_wakeEvent);
        Start();
    }

    // Asks the thread to end and waits until it has. A thread that never
    // started ends without running `Run`. Safe to call more than once.
    void StopThread() {
        if (m_stopped.exchange(true))
            return;
        if (m_stopEvent)
            SetEvent(m_stopEvent);
        Start();
        if (this->m_hThread)
            WaitForSingleObject(this->m_hThread, INFINITE);
    }

    bool HasThreadEnded() const {
        return !this->m_hThread || WaitForSingleObject(this->m_hThread, 0) == WAIT_OBJECT_0;
    }

protected:
    // Called on the worker: parks until the next Resume. False once a stop
    // was asked for.
    bool WaitForWake() {
        HANDLE handles[2] = { m_stopEvent, m_wakeEvent };
        return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
    }

    // Called on the worker: sleeps, but returns false at once when a stop is asked.
    bool SleepUnlessStopped(DWORD milliseconds) {
        return WaitForSingleObject(m_stopEvent, milliseconds) == WAIT_TIMEOUT;
    }

    bool IsStopRequested() const { return WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0; }

private:
    void Start() {
        if (this->m_hThread && !m_started.exchange(true))
            ResumeThread(this->m_hThread);
    }

    static DWORD WINAPI ThreadProc(LPVOID parameter) {
        CThreadImpl *self = static_cast<CThreadImpl *>(parameter);
        if (self->IsStopRequested())
            return 0;
        return static_cast<T *>(self)->Run();
    }

    HANDLE m_stopEvent;
    HANDLE m_wakeEvent;
    std::atomic<bool> m_started;
    std::atomic<bool> m_stopped;
};
