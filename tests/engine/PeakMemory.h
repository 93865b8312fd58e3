#pragma once
// The most memory the test process has held so far, for tests that bound what
// one piece of work costs: the peak before it against the peak after. The
// peak never falls, so such a test wants a process of its own (ctest runs
// each test in one).

#include <windows.h>
#include <psapi.h>

inline SIZE_T PeakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    return counters.PeakWorkingSetSize;
}
