#include "player/ProcessCommandLine.h"

#include <winternl.h>

#include <cstddef>
#include <vector>

namespace {

typedef NTSTATUS(NTAPI *QueryInformationProcessFunction)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// Longer than any command line the system accepts (32,767 characters).
const USHORT kMaxCommandLineBytes = 0xFFFE;

class CProcessHandle {
public:
    explicit CProcessHandle(HANDLE handle) : m_handle(handle) {}
    ~CProcessHandle() {
        if (m_handle)
            CloseHandle(m_handle);
    }
    HANDLE Get() const { return m_handle; }

private:
    CProcessHandle(const CProcessHandle &) = delete;
    CProcessHandle &operator=(const CProcessHandle &) = delete;
    HANDLE m_handle;
};

template <typename T> bool ReadRemote(HANDLE process, const void *address, T &value) {
    SIZE_T read = 0;
    return ReadProcessMemory(process, address, &value, sizeof(value), &read) && read == sizeof(value);
}

bool IsWow64(HANDLE process, BOOL &wow64) {
    wow64 = FALSE;
    typedef BOOL(WINAPI * IsWow64ProcessFunction)(HANDLE, PBOOL);
    const IsWow64ProcessFunction isWow64 = reinterpret_cast<IsWow64ProcessFunction>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process")));
    return !isWow64 || isWow64(process, &wow64);
}

} // namespace

bool ReadProcessCommandLine(DWORD processId, std::string &commandLine) {
    commandLine.clear();
    const QueryInformationProcessFunction query = reinterpret_cast<QueryInformationProcessFunction>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    if (!query)
        return false;
    CProcessHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process.Get())
        return false;
    // The parameters are laid out as in our own bitness only for a process of it.
    BOOL ownWow64 = FALSE;
    BOOL otherWow64 = FALSE;
    if (!IsWow64(GetCurrentProcess(), ownWow64) || !IsWow64(process.Get(), otherWow64) || ownWow64 != otherWow64)
        return false;

    PROCESS_BASIC_INFORMATION basic = {};
    ULONG length = 0;
    if (query(process.Get(), ProcessBasicInformation, &basic, sizeof(basic), &length) < 0 || !basic.PebBaseAddress)
        return false;
    const BYTE *peb = reinterpret_cast<const BYTE *>(basic.PebBaseAddress);
    PRTL_USER_PROCESS_PARAMETERS parameters = nullptr;
    if (!ReadRemote(process.Get(), peb + offsetof(PEB, ProcessParameters), parameters) || !parameters)
        return false;
    UNICODE_STRING text = {};
    if (!ReadRemote(process.Get(), reinterpret_cast<const BYTE *>(parameters) +
                                       offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine), text) ||
        text.Length > kMaxCommandLineBytes || (text.Length % 2) != 0 || (text.Length && !text.Buffer))
        return false;

    std::vector<wchar_t> wide(text.Length / 2 + 1, L'\0');
    SIZE_T read = 0;
    if (text.Length && (!ReadProcessMemory(process.Get(), text.Buffer, wide.data(), text.Length, &read) ||
                        read != text.Length))
        return false;
    const int wideLength = int(text.Length / 2);
    if (wideLength == 0)
        return true;
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    commandLine.resize(size_t(size));
    WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, &commandLine[0], size, nullptr, nullptr);
    return true;
}
