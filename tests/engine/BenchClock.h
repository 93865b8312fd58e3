#pragma once
// Clocks for the benchmarks run by hand and for tests that time a wait: the wall
// clock and the calling thread's CPU time, both in seconds. Under Wine the thread's CPU time ticks
// coarsely (10 ms), so read it over many frames.

#include <windows.h>

inline double WallSeconds() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

inline double ThreadCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME &time) {
        return double((unsigned long long)time.dwHighDateTime << 32 | time.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}
