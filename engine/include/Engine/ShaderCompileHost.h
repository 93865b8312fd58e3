#pragma once
// HLSL compiles run in the compile host, a program of their own
// ("veloran-shader-compiler.exe"), started on the first compile and kept for
// the next, so that a load pays one process start and not one per shader.
//
// The compiler's cost is not in its text: one numeral makes an array of
// 65,536 elements that a compile of 90 bytes takes 41 s over under Wine, a
// cast one of 30,000 matrices that takes 1.5 GB. The compiler is a black box,
// so the engine bounds what it does instead of what it is handed: while a
// compile runs, the engine watches the host's processor time (against what
// the effect reader allows the compile, at most its budget), its memory (a
// job object limits it where the system enforces that, and the engine reads
// it too, since Wine does not), and the wall clock (an answer far later than
// the budget means a host that hangs). Past a bound the host is ended, the
// compile fails with SHADER_COMPILE_STOPPED and a text naming the bound, and
// the next compile starts a fresh host. A host that cannot be started fails
// every compile with SHADER_COMPILER_MISSING; nothing else of the engine
// needs it.
//
// The engine's host program may name the compile host's file
// (SetShaderCompilerPath); by default it is the file of that name beside the
// module that holds the engine. It is started by that full path only.
//
// One thread uses a host at a time (the engine loads effects on one).

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/EffectShaderFactory.h"

// The compile host's file name beside the engine's module.
extern const wchar_t SHADER_COMPILER_FILE_NAME[];

struct ShaderCompileBounds {
    // The processor time one compile may take (the reader may allow less).
    int64_t processorMicroseconds;
    // The memory the host may hold.
    uint64_t memoryBytes;
    // A compile that gives no answer within this has hung.
    int64_t wallMicroseconds;
    // Charged to the compile that starts a host, besides the processor time
    // of the host's own start, for the work the system does to start it.
    int64_t startMicroseconds;
};

// Under Wine the host holds 22 MB after the longest honest shader of the
// reader's 16 KB (0.02 s); a compile may take many times either. A host past
// its memory bound is ended within a poll of it (every 10 ms).
const ShaderCompileBounds DEFAULT_SHADER_COMPILE_BOUNDS = {HLSL_COMPILE_MICROSECONDS, uint64_t(384) << 20, 60000000,
                                                           100000};

// What the wait over a compile reads of the host and of the clock; the
// system's unless a test gives its own.
class IShaderCompileMeter {
public:
    virtual ~IShaderCompileMeter() {}
    // The processor time the host's compiling thread has taken since it
    // started.
    virtual int64_t GetProcessorMicroseconds(HANDLE process, HANDLE thread) = 0;
    // The memory the host holds.
    virtual uint64_t GetMemoryBytes(HANDLE process) = 0;
    virtual int64_t GetWallMicroseconds() = 0;
};

IShaderCompileMeter &GetSystemShaderCompileMeter();

class ShaderCompileHost {
public:
    ShaderCompileHost();
    // Ends the host.
    ~ShaderCompileHost();

    // Compiles in the host (started first when none runs): the compiler's
    // result with its code and messages; SHADER_COMPILE_STOPPED when a bound
    // ended it, SHADER_COMPILER_MISSING when no host could be started, with
    // a text in `messages` saying which. `time` gets the processor time to
    // charge, the host's start included.
    HRESULT Compile(const std::string &source, const char *entry, const char *profile, ShaderCompileTime &time,
                    std::vector<DWORD> &code, std::string &messages);

    void SetBounds(const ShaderCompileBounds &bounds) { m_bounds = bounds; }
    const ShaderCompileBounds &GetBounds() const { return m_bounds; }
    // Null gives the system's meter back.
    void SetMeter(IShaderCompileMeter *meter);
    // The file started from now on; empty: GetShaderCompilerPath().
    void SetPath(const std::wstring &path) { m_path = path; }

    // The running host's process; null when none runs.
    HANDLE GetProcess() const { return m_process; }
    // The hosts started so far.
    size_t GetStarts() const { return m_starts; }
    // Ends the running host, if any.
    void Stop();

private:
    ShaderCompileHost(const ShaderCompileHost &) = delete;
    ShaderCompileHost &operator=(const ShaderCompileHost &) = delete;

    bool Start(std::string &why);
    bool BeginRead();
    HRESULT Stopped(std::string &messages, const std::string &why);

    ShaderCompileBounds m_bounds;
    IShaderCompileMeter *m_meter;
    std::wstring m_path;
    size_t m_starts;

    HANDLE m_job;
    HANDLE m_process;
    HANDLE m_thread;
    HANDLE m_requestWrite;
    HANDLE m_replyRead;
    HANDLE m_readEvent;
    OVERLAPPED m_overlapped;
    bool m_reading;
    bool m_fresh;
    std::vector<char> m_readBuffer;
};

// The compile host's file for hosts started from now on; an empty path
// gives back the default, beside the module that holds the engine.
void SetShaderCompilerPath(const std::wstring &path);
std::wstring GetShaderCompilerPath();

// The host the device factory compiles in.
ShaderCompileHost &GetShaderCompileHost();
