#include "foundation/SystemHelpers.h"

#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/Storage.h"
#include "foundation/SystemLibrary.h"

#include <windows.h>
#include <shellapi.h>

#include <cpuid.h>
#include <x86intrin.h>

#include <cmath>
#include <cstdio>

void LoadStringsFile(const char *name, std::vector<std::string> &lines, std::vector<int> *lineNumbers) {
    Storage::CMainStorage *storage = Storage::GetMainStorage();
    Storage::IStorageFile *file = storage->Open(name);
    int size = file ? file->GetSize() : 0;
    if (size <= 0) {
        LogPrintf(GlobalLog, "Error: Failed to open strings file name \"%s\".\n", name);
        storage->Close(file);
        return;
    }
    std::string text(size_t(size), '\0');
    file->Read(&text[0], size);
    storage->Close(file);

    std::vector<std::string> pieces;
    std::vector<int> numbers;
    int line = 1;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n')
            continue;
        pieces.push_back(text.substr(start, i - start));
        numbers.push_back(line);
        if (i < text.size() && (text[i] == '\n' || i + 1 == text.size() || text[i + 1] != '\n'))
            ++line;
        start = i + 1;
    }
    lines.swap(pieces);
    if (lineNumbers)
        lineNumbers->swap(numbers);
}

// ---------------------------------------------------------------------------
// Processor clock

namespace {

const int CPU_WAIT_MS = 50;
const unsigned int CPUID_TIME_STAMP_COUNTER = 1u << 4;   // leaf 1, EDX

bool HasTimeStampCounter() {
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (edx & CPUID_TIME_STAMP_COUNTER) != 0;
}

// Spins on the performance counter for `milliseconds`; returns at once when the
// counter has no frequency. The baseline makes the same calls without the wait
// (it reads the counter again only while exactly the wait's length has passed),
// which gives their fixed cost.
void SpinOnPerformanceCounter(int milliseconds, bool baseline) {
    LARGE_INTEGER frequency, start, now;
    if (!QueryPerformanceFrequency(&frequency))
        return;
    const LONGLONG length = frequency.QuadPart / 1000 * milliseconds;
    QueryPerformanceCounter(&start);
    do {
        QueryPerformanceCounter(&now);
    } while (baseline ? now.QuadPart - start.QuadPart == length : now.QuadPart - start.QuadPart < length);
}

int64_t MeasureCycles(bool baseline) {
    if (!HasTimeStampCounter())
        return -1;
    const uint64_t before = __rdtsc();
    SpinOnPerformanceCounter(CPU_WAIT_MS, baseline);
    return int64_t(__rdtsc() - before);
}

} // namespace

int64_t GetCpuSpeedMHz() {
    const int64_t busy = MeasureCycles(false);
    const int64_t baseline = MeasureCycles(true);
    if (busy < 0 || baseline < 0)
        return -1;
    return (busy - baseline) / (int64_t(CPU_WAIT_MS) * 1000);
}

CpuSpeed::CpuSpeed() : m_mhz(-1) { m_mhz = int32_t(GetCpuSpeedMHz()); }

// ---------------------------------------------------------------------------
// Files, locale, rights, angles

int32_t GetFileLength(const char *path, bool *opened) {
    FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        if (opened)
            *opened = false;
        return 0;
    }
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    std::fclose(file);
    if (opened)
        *opened = true;
    return int32_t(length);
}

bool Uses24HourClock() {
    char text[2];
    if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, text, sizeof text))
        return false;
    return text[0] == '1';
}

bool CheckUserGeoId() {
    DWORD geoId = 0;
    if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_RETURN_NUMBER | LOCALE_IGEOID, reinterpret_cast<LPSTR>(&geoId),
                        sizeof geoId))
        return true;
    return geoId != 24 && geoId != 244;
}

bool IsUserAdministrator() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                  0, 0, 0, &administrators))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &member))
        member = FALSE;
    FreeSid(administrators);
    return member != FALSE;
}

float WrapAngle(float radians) {
    const float fullTurn = 6.2831855f;
    float angle = std::fmod(radians, fullTurn);
    if (angle < 0)
        angle += fullTurn;
    return angle;
}

// ---------------------------------------------------------------------------
// Starting programs

namespace {

bool IsScreenSaverSecure() {
    std::string secure;
    return SUCCEEDED(ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaverIsSecure", secure,
                                        true)) &&
           secure == "1";
}

bool LaunchThroughExecDll(const char *application, const char *parameters, bool useShell) {
    CSystemLibrary library("ExecDLL.dll");
    const ExecCreateProcessFunction create =
        reinterpret_cast<ExecCreateProcessFunction>(reinterpret_cast<void *>(library.Find("eCreateProcess")));
    return create && create(application, parameters, useShell ? 1 : 0) != 0;
}

bool IsEmpty(const char *text) { return !text || !*text; }

} // namespace

bool LaunchProcess(const char *application, const char *parameters, bool useShell) {
    if (IsScreenSaverSecure() && LaunchThroughExecDll(application, parameters, useShell))
        return true;

    if (useShell) {
        const HINSTANCE result = ShellExecuteA(nullptr, nullptr, IsEmpty(application) ? "" : application,
                                               IsEmpty(parameters) ? nullptr : parameters, nullptr, SW_SHOWNORMAL);
        return reinterpret_cast<INT_PTR>(result) > 32;
    }

    // Nothing to start; the call itself would fault on some systems.
    if (IsEmpty(application) && IsEmpty(parameters))
        return false;
    std::string commandLine = IsEmpty(parameters) ? std::string() : std::string(parameters);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(IsEmpty(application) ? nullptr : application,
                        commandLine.empty() ? nullptr : &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
