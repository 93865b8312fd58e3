// Times how long a program takes until a window of a given class is visible:
//   saver_bench_driver ROUNDS NAME "COMMAND" CLASS [NAME "COMMAND" CLASS ...]
// Each round starts every command once, in turn, and ends what it started. The
// driver keeps a window of its own for the whole run, so Wine's desktop process
// stays up and no program pays for starting it. Prints one line per command
// with the median and the single times, in milliseconds.

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct subject_t {
    std::string name;
    std::string command;
    std::string className;
    std::vector<double> times;
};

struct search_t {
    const char *className;
    HWND found;
};

BOOL CALLBACK FindVisible(HWND window, LPARAM context) {
    search_t &search = *reinterpret_cast<search_t *>(context);
    char name[256] = {};
    GetClassNameA(window, name, sizeof(name));
    if (IsWindowVisible(window) && std::string(name) == search.className) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindVisibleWindow(const std::string &className) {
    search_t search = { className.c_str(), nullptr };
    EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
}

void EndProcessById(DWORD processId) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    if (process != nullptr) {
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
}

// Times one start; -1 when the window did not come within a minute.
double TimeOne(const subject_t &subject) {
    std::string command = subject.command;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return -1;
    }
    double elapsed = -1;
    HWND window = nullptr;
    for (;;) {
        window = FindVisibleWindow(subject.className);
        QueryPerformanceCounter(&now);
        const double milliseconds = 1000.0 * (now.QuadPart - start.QuadPart) / frequency.QuadPart;
        if (window != nullptr) {
            elapsed = milliseconds;
            break;
        }
        if (milliseconds > 60000) {
            break;
        }
        Pump();
        Sleep(2);
    }
    if (window != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != process.dwProcessId) {
            EndProcessById(owner);   // the window came from a program the command started
        } else {
            PostMessageA(window, WM_CLOSE, 0, 0);
        }
    }
    if (WaitForSingleObject(process.hProcess, 10000) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, 10000);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    Sleep(300);
    return elapsed;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5 || (argc - 2) % 3 != 0) {
        std::fprintf(stderr, "usage: %s ROUNDS NAME COMMAND CLASS [NAME COMMAND CLASS ...]\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<subject_t> subjects;
    for (int i = 2; i + 2 < argc; i += 3) {
        subjects.push_back({ argv[i], argv[i + 1], argv[i + 2], {} });
    }
    const HWND keeper = CreateWindowExA(0, "STATIC", "bench", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    for (subject_t &subject : subjects) {
        TimeOne(subject);   // warm-up: caches, services and the desktop
    }
    for (int round = 0; round < rounds; round++) {
        for (subject_t &subject : subjects) {
            const double elapsed = TimeOne(subject);
            if (elapsed >= 0) {
                subject.times.push_back(elapsed);
            }
        }
    }
    for (const subject_t &subject : subjects) {
        std::printf("%s median %.0f ms:", subject.name.c_str(), Median(subject.times));
        for (double time : subject.times) {
            std::printf(" %.0f", time);
        }
        std::printf("\n");
    }
    DestroyWindow(keeper);
    return 0;
}
