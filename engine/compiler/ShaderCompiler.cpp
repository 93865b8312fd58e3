// The compile host (veloran-shader-compiler.exe): compiles the engine's HLSL
// in a process of its own, whose processor time and memory the engine bounds
// and which the engine ends when a compile passes them (ShaderCompileHost.h).
// It reads requests from its standard input and writes one reply for each to
// its standard output (ShaderCompileWire.h), until its input ends; any input
// that is no request ends it.

#include <windows.h>
#include <d3dx9.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Engine/D3DXLibrary.h"
#include "Engine/ShaderCompileWire.h"

namespace {

// Exit codes the engine may see in its line.
const int EXIT_BAD_REQUEST = 2;
const int EXIT_WRITE_FAILED = 3;
const int EXIT_CRASHED = 4;

// A compiler that crashes ends the host at once: no dialog, no debugger.
LONG WINAPI EndOnException(EXCEPTION_POINTERS *) {
    TerminateProcess(GetCurrentProcess(), EXIT_CRASHED);
    return EXCEPTION_EXECUTE_HANDLER;
}

bool WriteAll(HANDLE output, const std::string &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        DWORD written = 0;
        const DWORD piece = DWORD(std::min<size_t>(bytes.size() - at, 1 << 20));
        if (!WriteFile(output, bytes.data() + at, piece, &written, nullptr) || written == 0)
            return false;
        at += written;
    }
    return true;
}

ShaderCompileReply Compile(const ShaderCompileRequest &request) {
    ShaderCompileReply reply;
    if (!IsD3DXAvailable()) {
        reply.result = uint32_t(E_NOTIMPL);
        return reply;
    }
    ID3DXBuffer *codeBuffer = nullptr;
    ID3DXBuffer *errors = nullptr;
    reply.result = uint32_t(D3DXCompileShader(request.source.data(), UINT(request.source.size()), nullptr, nullptr,
                                              request.entry.c_str(), request.profile.c_str(), 0, &codeBuffer, &errors,
                                              nullptr));
    std::vector<DWORD> code;
    CopyD3DXBuffers(codeBuffer, errors, code, reply.messages);
    if (reply.messages.size() > MAX_COMPILE_MESSAGE_BYTES)
        reply.messages.resize(MAX_COMPILE_MESSAGE_BYTES);
    if (code.size() > MAX_COMPILE_CODE_WORDS) {
        char text[160];
        std::snprintf(text, sizeof(text), "its code of %lu words is past the %lu words a compile may give",
                      (unsigned long)code.size(), (unsigned long)MAX_COMPILE_CODE_WORDS);
        reply.result = SHADER_COMPILE_STOPPED_RESULT;
        reply.messages = text;
        return reply;
    }
    reply.code.assign(code.begin(), code.end());
    return reply;
}

} // namespace

int main() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndOnException);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    std::string pending;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        ShaderCompileRequest request;
        size_t used = 0;
        std::string why;
        const WireRead read = ReadCompileRequest(pending.data(), pending.size(), request, used, why);
        if (read == WireRead::REFUSED)
            return EXIT_BAD_REQUEST;
        if (read == WireRead::NEED_MORE) {
            DWORD got = 0;
            if (!ReadFile(input, chunk.data(), DWORD(chunk.size()), &got, nullptr) || got == 0)
                return pending.empty() ? 0 : EXIT_BAD_REQUEST;
            pending.append(chunk.data(), got);
            continue;
        }
        pending.erase(0, used);
        std::string bytes;
        if (!WriteCompileReply(Compile(request), bytes) || !WriteAll(output, bytes))
            return EXIT_WRITE_FAILED;
    }
}
