#pragma once
// The bytes between the engine and its compile host (ShaderCompileHost.h):
// a request names the profile, the entry point and the HLSL source; the reply
// gives the compiler's result, its code words and its messages. Every number
// is a 32-bit little-endian word, every text its length and then its bytes:
//
//   request: profile length, profile, entry length, entry, source length, source
//   reply:   result, code word count, code words, message length, messages
//
// Each side reads the other's bytes as they come, strictly: a length past its
// bound is refused as soon as it is read, before any byte it announces, so
// neither side ever holds more than a bounded message.
//
// Pure logic: no windows.h, so the native fuzz build takes it too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A profile ("vs_2_0") or an entry point name; no zero byte in either.
const size_t MAX_COMPILE_NAME_BYTES = 256;
// Above the reader's bound on the text of one compile (HLSL_COMPILE_TEXT_LIMIT).
const size_t MAX_COMPILE_SOURCE_BYTES = 64 * 1024;
// Far above the longest shader a model allows with its constant table; the
// host refuses to send more (SHADER_COMPILE_STOPPED_RESULT).
const size_t MAX_COMPILE_CODE_WORDS = 256 * 1024;
// The host cuts longer messages.
const size_t MAX_COMPILE_MESSAGE_BYTES = 64 * 1024;

// The result of a compile the host or the engine stopped at a bound; the
// messages name the bound (EffectShaderFactory.h gives it as an HRESULT).
const uint32_t SHADER_COMPILE_STOPPED_RESULT = 0x80045C01u;

struct ShaderCompileRequest {
    std::string profile;
    std::string entry;
    std::string source;
};

struct ShaderCompileReply {
    uint32_t result = 0;
    std::vector<uint32_t> code;
    std::string messages;
};

enum class WireRead {
    COMPLETE,  // one message read; `used` bytes of the front were it
    NEED_MORE, // the bytes so far are a good beginning
    REFUSED,   // no message starts so; `why` says what is wrong
};

// Appends the request's bytes; false, and nothing appended, when a part is
// past its bound or a name holds a zero byte.
bool WriteCompileRequest(const ShaderCompileRequest &request, std::string &bytes);
// Appends the reply's bytes; false, and nothing appended, when a part is past
// its bound.
bool WriteCompileReply(const ShaderCompileReply &reply, std::string &bytes);

WireRead ReadCompileRequest(const char *bytes, size_t size, ShaderCompileRequest &request, size_t &used,
                            std::string &why);
WireRead ReadCompileReply(const char *bytes, size_t size, ShaderCompileReply &reply, size_t &used,
                          std::string &why);
