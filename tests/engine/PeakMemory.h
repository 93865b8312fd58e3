#pragma once
// The memory the test process holds: the most it has held so far, for tests
// that bound what one piece of work costs (the peak before it against the
// peak after; the peak never falls, so such a test wants a process of its
// own, and ctest runs each test in one), and its private bytes now.

#include <windows.h>
#include <psapi.h>

// The process's memory counters now (all zero when they cannot be read).
inline PROCESS_MEMORY_COUNTERS ProcessMemory() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return PROCESS_MEMORY_COUNTERS();
    return counters;
}

inline SIZE_T PeakWorkingSet() { return ProcessMemory().PeakWorkingSetSize; }

// The private bytes the process holds now (they fall as well as grow).
inline SIZE_T PrivateBytes() { return ProcessMemory().PagefileUsage; }
