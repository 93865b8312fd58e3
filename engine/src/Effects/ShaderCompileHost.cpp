/*
 * Compiles shaders in a separate process, so that a compile that hangs, crashes or grows too large
 * can be ended without the engine. Compile starts the host when none runs, writes a request to its
 * input pipe, then reads the reply in pieces while a meter checks processor time, memory and
 * elapsed time. A host that answers within its bounds is kept for the next compile; one that
 * breaks a rule is ended, and the next compile starts another. There is one pair of pipes and one
 * read buffer, so compiles must run one after another.
 */
#include "Engine/ShaderCompileHost.h"

#include <psapi.h>

#include <algorithm>

#include "foundation/Log.h"

const wchar_t SHADER_COMPILER_FILE_NAME[] = L"veloran-shader-compiler.exe";

namespace {

// How often the wait looks at the host while no reply bytes come.
const DWORD POLL_MILLISECONDS = 10;
const size_t READ_CHUNK_BYTES = 64 * 1024;

std::string Narrow(const std::wstring &text) {
    if (text.empty())
        return std::string();
    // The first call measures and the second fills. If the text cannot be measured, the result is
    // empty.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(size_t(std::max(size, 0)), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &narrow[0], size, nullptr, nullptr);
    return narrow;
}

int64_t FileTimeMicroseconds(const FILETIME &time) {
    // File times count units of 100 ns, so 25000 units give 2500 microseconds.
    return int64_t((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 10;
}

// Accepts both forms of an unopened handle and leaves null behind, so Stop can run on a
// half-started host and more than once.
void CloseOwned(HANDLE &handle) {
    if (handle && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}

// "C:\..." or "\\server\...": a path that names its file without any search.
bool IsFullPath(const std::wstring &path) {
    return (path.size() > 2 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
           (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\');
}

class SystemShaderCompileMeter : public IShaderCompileMeter {
public:
    // The compiler works on the host's one thread. Its thread's times are
    // read rather than the process's: Wine answers GetProcessTimes for
    // another process with the caller's own times.
    int64_t GetProcessorMicroseconds(HANDLE, HANDLE thread) override {
        FILETIME created, exited, kernel, user;
        // A failed reading counts as 0, which Compile takes as no time used.
        if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
            return 0;
        return FileTimeMicroseconds(kernel) + FileTimeMicroseconds(user);
    }

    // The larger of its private bytes and its working set: Wine counts only
    // some private pages in the first.
    uint64_t GetMemoryBytes(HANDLE process) override {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof(counters);
        if (!GetProcessMemoryInfo(process, &counters, sizeof(counters)))
            return 0;
        return std::max<uint64_t>(counters.PagefileUsage, counters.WorkingSetSize);
    }

    int64_t GetWallMicroseconds() override {
        LARGE_INTEGER now, frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        // The product is formed in double because a 64-bit integer would overflow: with a 10 MHz
        // counter, after about ten days of uptime.
        return int64_t(double(now.QuadPart) * 1e6 / double(frequency.QuadPart));
    }
};

std::wstring &ConfiguredPath() {
    static std::wstring path;
    return path;
}

} // namespace

IShaderCompileMeter &GetSystemShaderCompileMeter() {
    static SystemShaderCompileMeter meter;
    return meter;
}

void SetShaderCompilerPath(const std::wstring &path) { ConfiguredPath() = path; }

// Gives the configured path if there is one; otherwise the compiler is expected in the directory
// of the module that holds this function, which may be a DLL rather than the program. An empty
// result means no path was found, and Start refuses it.
std::wstring GetShaderCompilerPath() {
    if (!ConfiguredPath().empty())
        return ConfiguredPath();
    HMODULE module = nullptr;
    // The address of this function identifies the module. The reference count is left unchanged,
    // so the handle must not be freed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&GetShaderCompilerPath), &module))
        return std::wstring();
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(module, buffer.data(), DWORD(buffer.size()));
    // A path that does not fit comes back cut off with the full buffer length, so that length
    // counts as a failure too.
    if (length == 0 || length >= buffer.size())
        return std::wstring();
    std::wstring path(buffer.data(), length);
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return std::wstring();
    // The separator is kept: "C:\game\engine.dll" gives "C:\game\" followed by the compiler's
    // name.
    return path.substr(0, slash + 1) + SHADER_COMPILER_FILE_NAME;
}

ShaderCompileHost &GetShaderCompileHost() {
    static ShaderCompileHost host;
    return host;
}

// No process is started here; that waits for the first Compile.
ShaderCompileHost::ShaderCompileHost()
    : m_bounds(DEFAULT_SHADER_COMPILE_BOUNDS), m_meter(&GetSystemShaderCompileMeter()), m_starts(0), m_job(nullptr),
      m_process(nullptr), m_thread(nullptr), m_requestWrite(nullptr), m_replyRead(nullptr), m_readEvent(nullptr),
      m_overlapped(), m_reading(false), m_fresh(false), m_readBuffer(READ_CHUNK_BYTES) {}

ShaderCompileHost::~ShaderCompileHost() { Stop(); }

// Null brings back the system meter. A meter that is passed in is not deleted here and has to
// outlive its use by the host.
void ShaderCompileHost::SetMeter(IShaderCompileMeter *meter) {
    m_meter = meter ? meter : &GetSystemShaderCompileMeter();
}

// Order matters: the process is ended first, then the pending read is finished, and only then are
// the handles closed. The waits are limited to five seconds so that a stuck system call cannot
// hold the engine for good.
void ShaderCompileHost::Stop() {
    if (m_process)
        TerminateProcess(m_process, 1);
    if (m_reading) {
        // The ended host broke the pipe; the read ends before its buffer may go.
        CancelIo(m_replyRead);
        WaitForSingleObject(m_readEvent, 5000);
        m_reading = false;
    }
    // TerminateProcess only begins the ending, so this waits until the process is gone.
    if (m_process)
        WaitForSingleObject(m_process, 5000);
    CloseOwned(m_requestWrite);
    CloseOwned(m_replyRead);
    CloseOwned(m_readEvent);
    CloseOwned(m_thread);
    CloseOwned(m_process);
    CloseOwned(m_job);
}

// Either leaves a running host with its pipes open, or releases what was opened and gives the
// reason in why.
bool ShaderCompileHost::Start(std::string &why) {
    const std::wstring path = m_path.empty() ? GetShaderCompilerPath() : m_path;
    if (!IsFullPath(path)) {
        why = "the compile host has no full path (\"" + Narrow(path) + "\")";
        return false;
    }

    // The host's ends of its pipes are the only handles it inherits (the
    // engine starts no other process while it does this).
    SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
    HANDLE requestRead = nullptr;
    HANDLE replyWrite = nullptr;
    HANDLE errors = nullptr;
    // The process id separates engines running side by side, and the counter separates the
    // successive hosts of one engine.
    static LONG pipes = 0;
    const std::wstring pipeName = L"\\\\.\\pipe\\veloran-shader-compiler-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(InterlockedIncrement(&pipes));
    // The buffer is asked to hold a largest source plus its names, so writing a request need not
    // wait for the host to read. The engine's write end is taken out of inheritance; otherwise the
    // host would hold its own input open and never see it end.
    bool made = CreatePipe(&requestRead, &m_requestWrite, &inherited, DWORD(MAX_COMPILE_SOURCE_BYTES + 4096)) &&
                SetHandleInformation(m_requestWrite, HANDLE_FLAG_INHERIT, 0);
    if (made) {
        // The reply pipe is a named one because anonymous pipes cannot be read with overlapped
        // calls, which the polling in Compile needs. The first-instance flag makes creation fail
        // if the name already exists.
        m_replyRead = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                                             FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, DWORD(READ_CHUNK_BYTES),
                                       DWORD(READ_CHUNK_BYTES), 0, nullptr);
        made = m_replyRead != INVALID_HANDLE_VALUE;
        // This call reports failure as INVALID_HANDLE_VALUE, while the members use null for "not
        // open".
        if (!made)
            m_replyRead = nullptr;
    }
    if (made) {
        replyWrite = CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
        errors = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                             nullptr);
        // A manual-reset event stays signalled until BeginRead resets it, so a finished read is
        // not lost between two waits.
        m_readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        made = replyWrite != INVALID_HANDLE_VALUE && errors != INVALID_HANDLE_VALUE && m_readEvent;
    }
    if (made) {
        // The client end is open, so the pipe is connected already.
        OVERLAPPED connect = {};
        connect.hEvent = m_readEvent;
        // With the client already connected, the call returns false with ERROR_PIPE_CONNECTED,
        // which is the expected result. Otherwise the request is cancelled and waited for, because
        // connect lives on this stack frame.
        if (!ConnectNamedPipe(m_replyRead, &connect) && GetLastError() != ERROR_PIPE_CONNECTED) {
            CancelIo(m_replyRead);
            WaitForSingleObject(m_readEvent, 5000);
            made = false;
        }
    }
    PROCESS_INFORMATION process = {};
    DWORD error = 0;
    if (made) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = requestRead;
        startup.hStdOutput = replyWrite;
        startup.hStdError = errors;
        // CreateProcessW may write into its command line, so it needs a buffer of its own. The
        // quotes keep a path with spaces as one argument.
        std::wstring commandLine = L"\"" + path + L"\"";
        // No console: the pipes are all it talks through.
        made = CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED | DETACHED_PROCESS,
                              nullptr, nullptr, &startup, &process);
        // Taken before the handles are closed, since those calls can change the last error.
        error = made ? 0 : GetLastError();
    } else {
        error = GetLastError();
    }
    // The engine's copies of the host's ends must go. If it kept the write end of the reply pipe,
    // the pipe would not break when the host ends.
    CloseOwned(requestRead);
    CloseOwned(replyWrite);
    CloseOwned(errors);
    if (!made) {
        Stop();
        why = "the compile host " + Narrow(path) +
              FormatString(" could not be started (error %lu)", (unsigned long)error);
        return false;
    }
    m_process = process.hProcess;
    m_thread = process.hThread;

    // Where the system enforces them, the job's limits end the host before
    // the engine's own checks would see it pass them; the job's last handle
    // ends it with the engine.
    m_job = CreateJobObjectW(nullptr, nullptr);
    if (m_job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_PROCESS_MEMORY |
                                                  JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        // In a 32-bit engine a bound above SIZE_MAX would lose its upper bits in the cast, so it
        // is cut to SIZE_MAX first.
        limits.ProcessMemoryLimit = SIZE_T(std::min<uint64_t>(m_bounds.memoryBytes, SIZE_MAX));
        // The job is an extra: if it cannot be set up, the host runs without it and the checks in
        // Compile remain.
        if (!SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ||
            !AssignProcessToJobObject(m_job, m_process))
            CloseOwned(m_job);
    }
    // The host was created suspended, so where the job applies, it does so from the first
    // instruction.
    ResumeThread(m_thread);
    m_fresh = true;
    ++m_starts;
    return true;
}

// Starts one read that goes on after this returns, which is why the buffer and the OVERLAPPED are
// members. ERROR_IO_PENDING is the usual answer; a read that finishes at once signals the same
// event, so Compile handles both alike.
bool ShaderCompileHost::BeginRead() {
    ResetEvent(m_readEvent);
    m_overlapped = OVERLAPPED();
    m_overlapped.hEvent = m_readEvent;
    if (!ReadFile(m_replyRead, m_readBuffer.data(), DWORD(m_readBuffer.size()), nullptr, &m_overlapped) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    m_reading = true;
    return true;
}

// Ends the host along with the compile, because a late reply from it could otherwise be taken for
// the answer to the next request.
HRESULT ShaderCompileHost::Stopped(std::string &messages, const std::string &why) {
    Stop();
    messages = why;
    return SHADER_COMPILE_STOPPED;
}

// The return value tells the cases apart: E_INVALIDARG for names too long to send,
// SHADER_COMPILER_MISSING if no host could be started, SHADER_COMPILE_STOPPED if the host was
// ended, and otherwise the compiler's own result, which may be a failure with its messages. Code
// stays empty in the first three.
HRESULT ShaderCompileHost::Compile(const std::string &source, const char *entry, const char *profile,
                                   ShaderCompileTime &time, std::vector<DWORD> &code, std::string &messages) {
    code.clear();
    messages.clear();
    time.usedMicroseconds = 0;
    // The caller's remaining allowance and the bound for one compile both apply; the smaller one
    // counts.
    const int64_t allowed = std::min(time.allowedMicroseconds, m_bounds.processorMicroseconds);
    ShaderCompileRequest request;
    request.profile = profile ? profile : "";
    request.entry = entry ? entry : "";
    request.source = source;
    std::string bytes;
    // The request is formed before the host is touched, so bad names do not cost a start or a
    // running host.
    if (!WriteCompileRequest(request, bytes)) {
        messages =
            FormatString("a profile or entry point name is longer than %u bytes", unsigned(MAX_COMPILE_NAME_BYTES));
        return E_INVALIDARG;
    }
    if (allowed <= 0)
        return Stopped(messages, "it had no processor time left");

    int64_t charged = 0;
    if (!m_process) {
        std::string why;
        if (!Start(why)) {
            messages = why;
            return SHADER_COMPILER_MISSING;
        }
        // A start is charged at a fixed rate on top of the measured time. The charge goes into
        // usedMicroseconds but is not compared with the allowance below.
        charged = m_bounds.startMicroseconds;
    }
    // A fresh host's own start counts with its first compile.
    const int64_t processorStart = m_fresh ? 0 : m_meter->GetProcessorMicroseconds(m_process, m_thread);
    m_fresh = false;
    time.usedMicroseconds = charged;
    DWORD written = 0;
    if (!WriteFile(m_requestWrite, bytes.data(), DWORD(bytes.size()), &written, nullptr) || written != bytes.size() ||
        (!m_reading && !BeginRead()))
        return Stopped(messages, "its compile host ended before it took the compile");

    const int64_t wallStart = m_meter->GetWallMicroseconds();
    std::string pending;
    ShaderCompileReply reply;
    for (;;) {
        // When both handles are signalled, the wait reports the lower index, so bytes that arrived
        // are taken before the end of the process is noticed.
        HANDLE handles[2] = {m_readEvent, m_process};
        const DWORD waited = WaitForMultipleObjects(2, handles, FALSE, POLL_MILLISECONDS);
        // A timeout is just another turn of the checks. Anything else besides the read event,
        // including a failed wait, counts as the host's end.
        bool ended = waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT;
        bool complete = false;
        if (waited == WAIT_OBJECT_0) {
            DWORD got = 0;
            // The read is over whatever its result, so Stop must not wait for it.
            m_reading = false;
            if (!GetOverlappedResult(m_replyRead, &m_overlapped, &got, FALSE)) {
                ended = true;
            } else {
                // A reply may come in several pieces: one of 150 KB needs at least three reads of
                // 64 KB. The whole text so far is parsed again each time until it is complete.
                pending.append(m_readBuffer.data(), got);
                size_t used = 0;
                std::string why;
                const WireRead read = ReadCompileReply(pending.data(), pending.size(), reply, used, why);
                if (read == WireRead::REFUSED)
                    return Stopped(messages, "its compile host gave no reply: " + why);
                // One request gets one reply. Bytes behind it would put the next compile out of
                // step, so the host is ended.
                if (read == WireRead::COMPLETE && used != pending.size())
                    return Stopped(messages, "its compile host gave more than one reply");
                complete = read == WireRead::COMPLETE;
                if (!complete && !BeginRead())
                    ended = true;
            }
        }
        const int64_t processor = m_meter->GetProcessorMicroseconds(m_process, m_thread) - processorStart;
        // The start charge is included even if the meter reads nothing. With a charge of 50000 and
        // 20000 measured, 70000 is reported.
        time.usedMicroseconds = charged + std::max<int64_t>(processor, 0);
        // The limits are checked before the reply is accepted, so a compile that passed one is
        // stopped even if its answer has just arrived.
        if (processor > allowed)
            return Stopped(messages,
                           FormatString("it used more than %lld ms of processor time", (long long)(allowed / 1000)));
        if (m_meter->GetMemoryBytes(m_process) > m_bounds.memoryBytes)
            return Stopped(messages,
                           FormatString("it held more than %llu MB of memory",
                                        (unsigned long long)(m_bounds.memoryBytes >> 20)));
        if (m_meter->GetWallMicroseconds() - wallStart > m_bounds.wallMicroseconds)
            return Stopped(messages, FormatString("it gave no answer within %lld s",
                                                  (long long)(m_bounds.wallMicroseconds / 1000000)));
        // A complete reply is accepted before ended is looked at.
        if (complete)
            break;
        if (ended) {
            DWORD exitCode = 0;
            GetExitCodeProcess(m_process, &exitCode);
            return Stopped(messages,
                           FormatString("its compile host ended (exit code 0x%08lX)", (unsigned long)exitCode));
        }
    }
    // The host stays running for the next compile, also when the compiler reported errors.
    code.assign(reply.code.begin(), reply.code.end());
    messages = reply.messages;
    return HRESULT(reply.result);
}
