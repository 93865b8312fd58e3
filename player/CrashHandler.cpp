#include "player/CrashHandler.h"

#include "foundation/Log.h"
#include "foundation/SettingsValues.h"
#include "player/ErrorReport.h"

CrashCallback g_crashCallback = nullptr;

namespace {

// Everything the crash path needs, made before any crash can happen.
HANDLE s_crashLog = INVALID_HANDLE_VALUE;
char s_crashText[16384];
char s_commandLine[MAX_PATH + 64];
char s_playerPath[MAX_PATH];

// Appends to a fixed buffer and silently cuts at its end.
class CFixedText {
public:
    CFixedText(char *buffer, size_t size) : m_buffer(buffer), m_size(size), m_length(0) {
        if (m_size)
            m_buffer[0] = '\0';
    }

    void Append(const char *text) {
        while (*text && m_length + 1 < m_size)
            m_buffer[m_length++] = *text++;
        if (m_size)
            m_buffer[m_length] = '\0';
    }

    // Lower-case hexadecimal, at least `digits` digits.
    void AppendHex(uint64_t value, int digits) {
        char reversed[17];
        int count = 0;
        do {
            reversed[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0 && count < 16);
        while (count < digits && count < 16)
            reversed[count++] = '0';
        char text[18];
        for (int i = 0; i < count; ++i)
            text[i] = reversed[count - 1 - i];
        text[count] = '\0';
        Append(text);
    }

    void AppendDecimal(unsigned value, int digits) {
        char text[12];
        int count = 0;
        char reversed[12];
        do {
            reversed[count++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0 && count < 10);
        while (count < digits && count < 10)
            reversed[count++] = '0';
        for (int i = 0; i < count; ++i)
            text[i] = reversed[count - 1 - i];
        text[count] = '\0';
        Append(text);
    }

    size_t Length() const { return m_length; }

private:
    char *m_buffer;
    size_t m_size;
    size_t m_length;
};

void AppendRegister(CFixedText &text, const char *name, uint64_t value) {
    text.Append(name);
    text.Append(": 0x");
    text.AppendHex(value, 1);
}

struct NamedRegister {
    const char *name;
    uint64_t value;
};

// One line of the report: the prefix, then the registers apart by tabs.
void AppendRegisterLine(CFixedText &text, const char *prefix, const NamedRegister *registers, size_t count) {
    text.Append(prefix);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text.Append("\t");
        AppendRegister(text, registers[i].name, registers[i].value);
    }
    text.Append("\n");
}

[[noreturn]] void EndCrashedProcess() {
    TerminateProcess(GetCurrentProcess(), 1);
    // TerminateProcess of the own process does not return; should it ever, the
    // runtime's exit is the last resort.
    ExitProcess(1);
}

void WriteCrashLog(const char *text, size_t length) {
    if (s_crashLog == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(s_crashLog, text, DWORD(length), &written, nullptr);
}

CrashState CaptureCrashState(const EXCEPTION_POINTERS *pointers) {
    CrashState state = {};
    if (pointers && pointers->ExceptionRecord)
        state.address = uint64_t(uintptr_t(pointers->ExceptionRecord->ExceptionAddress));
    const CONTEXT *context = pointers ? pointers->ContextRecord : nullptr;
    if (!context)
        return state;
#ifdef _WIN64
    state.eax = context->Rax;
    state.ebx = context->Rbx;
    state.ecx = context->Rcx;
    state.edx = context->Rdx;
    state.edi = context->Rdi;
    state.esi = context->Rsi;
    state.ebp = context->Rbp;
    state.eip = context->Rip;
    state.esp = context->Rsp;
#else
    state.eax = context->Eax;
    state.ebx = context->Ebx;
    state.ecx = context->Ecx;
    state.edx = context->Edx;
    state.edi = context->Edi;
    state.esi = context->Esi;
    state.ebp = context->Ebp;
    state.eip = context->Eip;
    state.esp = context->Esp;
#endif
    state.segCs = context->SegCs;
    state.segDs = context->SegDs;
    state.flags = context->EFlags;

    // The filter runs on the thread that crashed. The committed pages from the
    // stack pointer's page up end at the top of that thread's stack, so the
    // region holding the stack pointer bounds what may be read.
    const uintptr_t sp = uintptr_t(state.esp);
    MEMORY_BASIC_INFORMATION region = {};
    if ((sp & 3) == 0 && VirtualQuery(reinterpret_cast<const void *>(sp), &region, sizeof(region)) == sizeof(region) &&
        region.State == MEM_COMMIT && (region.Protect & (PAGE_READWRITE | PAGE_READONLY)) != 0 &&
        (region.Protect & PAGE_GUARD) == 0) {
        const uintptr_t top = uintptr_t(region.BaseAddress) + region.RegionSize;
        state.stack = reinterpret_cast<const uint32_t *>(sp);
        state.stackWords = (top - sp) / sizeof(uint32_t);
    }
    return state;
}

} // namespace

void FormatLogPrefix(char *buffer, size_t size, const SYSTEMTIME &time) {
    CFixedText text(buffer, size);
    text.AppendDecimal(time.wHour, 2);
    text.Append(":");
    text.AppendDecimal(time.wMinute, 2);
    text.Append(":");
    text.AppendDecimal(time.wSecond, 2);
    text.Append(":");
    text.AppendDecimal(time.wMilliseconds, 4);
    text.Append(" - ");
}

size_t FormatCrashBlock(char *buffer, size_t size, const CrashState &state, const char *prefix,
                        bool logAtLineStart) {
    CFixedText text(buffer, size);
    if (!logAtLineStart)
        text.Append("\n");

    text.Append(prefix);
    text.Append("Exception Address: <0x");
    text.AppendHex(state.address, 1);
    text.Append(">\n");

    text.Append(prefix);
    text.Append("Stack:\n");
    const size_t words = state.stack ? state.stackWords : 0;
    size_t word = 0;
    for (int line = 0; line < CRASH_STACK_LINES && word < words; ++line) {
        text.Append(prefix);
        for (int i = 0; i < CRASH_STACK_WORDS_PER_LINE && word < words; ++i, ++word) {
            text.Append("0x");
            text.AppendHex(state.stack[word], 8);
            text.Append(" ");
        }
        text.Append("\n");
    }

    text.Append(prefix);
    text.Append("\n");
    text.Append(prefix);
    text.Append("Registers: \n");

    const NamedRegister general[] = {
        {"EAX", state.eax}, {"EBX", state.ebx}, {"ECX", state.ecx}, {"EDX", state.edx}};
    const NamedRegister pointers[] = {
        {"EDI", state.edi}, {"ESI", state.esi}, {"EBP", state.ebp}, {"EIP", state.eip}, {"ESP", state.esp}};
    const NamedRegister segments[] = {{"SegCS", state.segCs}, {"SegDS", state.segDs}, {"Flags", state.flags}};
    AppendRegisterLine(text, prefix, general, sizeof(general) / sizeof(general[0]));
    AppendRegisterLine(text, prefix, pointers, sizeof(pointers) / sizeof(pointers[0]));
    AppendRegisterLine(text, prefix, segments, sizeof(segments) / sizeof(segments[0]));
    return text.Length();
}

bool IsSameReportDay(const char *stored, const char *today) {
    if (today[0] == '\0')
        return false;
    size_t i = 0;
    while (stored[i] != '\0' && stored[i] == today[i])
        ++i;
    return stored[i] == today[i];
}

bool BuildShowExceptionCommand(const char *playerPath, char *buffer, size_t size) {
    CFixedText text(buffer, size);
    text.Append("\"");
    text.Append(playerPath);
    text.Append("\" ");
    text.Append(SHOW_EXCEPTION_SWITCH);
    return text.Length() == size_t(lstrlenA(playerPath)) + 3 + sizeof(SHOW_EXCEPTION_SWITCH) - 1;
}

void InstallCrashHandler(const char *logPath) {
    // Appending keeps the crash block at the end of what the log already wrote,
    // whatever position the log's own stream holds.
    s_crashLog = CreateFileA(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(CrashExceptionFilter);
    g_crashCallback = ReportCrashAndRestart;
}

LONG WINAPI CrashExceptionFilter(EXCEPTION_POINTERS *pointers) {
    const CrashState state = CaptureCrashState(pointers);
    SYSTEMTIME now;
    GetLocalTime(&now);
    char prefix[32];
    FormatLogPrefix(prefix, sizeof(prefix), now);
    const size_t length = FormatCrashBlock(s_crashText, sizeof(s_crashText), state, prefix, GlobalLog.IsAtLineStart());
    WriteCrashLog(s_crashText, length);
    if (g_crashCallback)
        g_crashCallback();
    return EXCEPTION_EXECUTE_HANDLER;
}

void ReportCrashAndRestart() {
    char stored[256] = "";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PRODUCT_KEY, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
        DWORD type = 0;
        DWORD size = sizeof(stored) - 1;
        if (RegQueryValueExA(key, LAST_ERROR_REPORT_TIME_VALUE, nullptr, &type, reinterpret_cast<BYTE *>(stored),
                             &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            size = 0;
        stored[size] = '\0';
        RegCloseKey(key);
    }
    char today[256] = "";
    if (!GetDateFormatA(LOCALE_USER_DEFAULT, 0, nullptr, ERROR_REPORT_DATE_PICTURE, today, sizeof(today)))
        today[0] = '\0';
    if (IsSameReportDay(stored, today))
        EndCrashedProcess();

    const DWORD pathLength = GetModuleFileNameA(nullptr, s_playerPath, sizeof(s_playerPath));
    if (pathLength == 0 || pathLength >= sizeof(s_playerPath))
        EndCrashedProcess();
    if (!BuildShowExceptionCommand(s_playerPath, s_commandLine, sizeof(s_commandLine)))
        EndCrashedProcess();

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(nullptr, s_commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EndCrashedProcess();
    }

    // No second process: the report has to come from this one. This is the
    // only place the crashed process uses the heap, as a last resort.
    std::string text = GlobalLog.GetText();
    text.append(s_crashText);
    ShowErrorReportDialog(text);
}

std::string GetErrorReportDate() {
    char today[256] = "";
    if (!GetDateFormatA(LOCALE_USER_DEFAULT, 0, nullptr, ERROR_REPORT_DATE_PICTURE, today, sizeof(today)))
        return std::string();
    return today;
}

bool WriteLastErrorReportTime() {
    const std::string today = GetErrorReportDate();
    if (today.empty())
        return false;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, PRODUCT_KEY, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG result = RegSetValueExA(key, LAST_ERROR_REPORT_TIME_VALUE, 0, REG_SZ,
                                       reinterpret_cast<const BYTE *>(today.c_str()), DWORD(today.size() + 1));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}
