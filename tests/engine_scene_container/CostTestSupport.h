#pragma once
// What the tests of costs share: timings that hold on a busy machine (the
// shortest of a few runs, compared as a ratio between two sizes measured in
// the same run), names that sort in the order they are made, and a thread of
// a small stack for walks that must not recurse per level.

#include "BenchClock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

// A cost that grows with n (or n log n) takes about ten times as long for ten
// times the items, one that grows with n squared about a hundred times; the
// bound leaves room for a busy machine on both sides.
const double TEN_TIMES_THE_ITEMS_AT_MOST = 30.0;

// A timing shorter than this says little of how a cost grows: a set that
// fits the processor's caches costs several times less an item than ten
// times as much that does not. The smaller set's timing counts as at least
// this much; a cost growing with the square of the larger set passes it by
// far.
const double SHORTEST_COMPARED_SECONDS = 0.001;

// Runs `measure`, which times a cost at n into seconds[0] and at ten times n
// into seconds[1], again while the larger passes TEN_TIMES_THE_ITEMS_AT_MOST
// times the smaller, three times at most. On a busy machine the larger set
// alone can slow several times over (its items leave the caches the smaller
// fits, its runs outlast a time slice); a cost that grows with the square
// passes the bound on every attempt.
inline void MeasureGrowth(const double (&seconds)[2], const std::function<void()> &measure) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        measure();
        if (::testing::Test::HasFatalFailure() ||
            seconds[1] < TEN_TIMES_THE_ITEMS_AT_MOST * std::max(seconds[0], SHORTEST_COMPARED_SECONDS))
            return;
    }
}

// The shortest of `runs` timings of `work`, in seconds: the run least
// disturbed by the rest of the machine. `prepare` runs untimed before each.
inline double ShortestSeconds(int runs, const std::function<void()> &prepare, const std::function<void()> &work) {
    double shortest = 1e30;
    for (int run = 0; run < runs; ++run) {
        prepare();
        const double start = WallSeconds();
        work();
        shortest = std::min(shortest, WallSeconds() - start);
    }
    return shortest;
}

// Names that sort in the order they are made.
inline std::string Numbered(const char *prefix, int number) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%07d", prefix, number);
    return text;
}

// A thread of a small stack, joined before the object goes. While one runs,
// a stack overflow anywhere ends the test program at once with a line on
// stderr (left to Wine, the program can hang instead of ending).
class SmallStackThread {
public:
    SmallStackThread(size_t stackBytes, const std::function<void()> &work) : m_work(work) {
        m_handler = AddVectoredExceptionHandler(1, &SmallStackThread::EndOnStackOverflow);
        m_thread = CreateThread(nullptr, stackBytes, &SmallStackThread::Run, this, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                nullptr);
    }
    ~SmallStackThread() {
        Join();
        if (m_handler)
            RemoveVectoredExceptionHandler(m_handler);
    }
    SmallStackThread(const SmallStackThread &) = delete;
    SmallStackThread &operator=(const SmallStackThread &) = delete;

    bool Started() const { return m_thread != nullptr; }
    void Join() {
        if (!m_thread)
            return;
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }

private:
    static DWORD WINAPI Run(void *self) {
        static_cast<SmallStackThread *>(self)->m_work();
        return 0;
    }
    static LONG CALLBACK EndOnStackOverflow(EXCEPTION_POINTERS *exception) {
        if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW)
            return EXCEPTION_CONTINUE_SEARCH;
        static const char line[] = "FAILED: a thread of a small stack ran out of it\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(sizeof line - 1), &written, nullptr);
        TerminateProcess(GetCurrentProcess(), 3);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    std::function<void()> m_work;
    HANDLE m_thread;
    void *m_handler;
};
