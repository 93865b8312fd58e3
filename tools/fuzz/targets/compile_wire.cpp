// The bytes between the engine and its compile host: the input read as a
// stream of requests (as the host reads its standard input) and as a stream
// of replies (as the engine reads the host's output), whole and in pieces.
// Checks: a message read whole writes back to exactly the bytes it was read
// from; reading in pieces gives the same messages and the same end as reading
// whole; no read holds a part past its bound; a refusal names a length past
// its bound or a zero byte in a name.
#include "Engine/ShaderCompileWire.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "compile_wire: %s\n", what);
    std::abort();
}

bool Write(const ShaderCompileRequest &request, std::string &bytes) { return WriteCompileRequest(request, bytes); }
bool Write(const ShaderCompileReply &reply, std::string &bytes) { return WriteCompileReply(reply, bytes); }
WireRead Read(const char *bytes, size_t size, ShaderCompileRequest &request, size_t &used, std::string &why) {
    return ReadCompileRequest(bytes, size, request, used, why);
}
WireRead Read(const char *bytes, size_t size, ShaderCompileReply &reply, size_t &used, std::string &why) {
    return ReadCompileReply(bytes, size, reply, used, why);
}

bool WithinBounds(const ShaderCompileRequest &request) {
    return request.profile.size() <= MAX_COMPILE_NAME_BYTES && request.entry.size() <= MAX_COMPILE_NAME_BYTES &&
           request.source.size() <= MAX_COMPILE_SOURCE_BYTES;
}
bool WithinBounds(const ShaderCompileReply &reply) {
    return reply.code.size() <= MAX_COMPILE_CODE_WORDS && reply.messages.size() <= MAX_COMPILE_MESSAGE_BYTES;
}

// The messages of a stream read as a reader of a pipe reads it: bytes
// appended `piece` at a time (0: all at once), each message taken from the
// front as soon as it is whole. The end: what the last read gave.
template <class Message>
WireRead ReadStream(const std::string &input, size_t piece, std::vector<std::string> &written) {
    std::string pending;
    size_t at = 0;
    for (;;) {
        Message message;
        size_t used = 0;
        std::string why;
        const WireRead read = Read(pending.data(), pending.size(), message, used, why);
        if (read == WireRead::REFUSED) {
            if (why.empty())
                Fail("a refusal without its reason");
            return read;
        }
        if (read == WireRead::COMPLETE) {
            if (used == 0 || used > pending.size())
                Fail("a message of no bytes, or of more than were read");
            if (!WithinBounds(message))
                Fail("a message holds a part past its bound");
            std::string again;
            if (!Write(message, again) || again != pending.substr(0, used))
                Fail("a message does not write back to the bytes it was read from");
            written.push_back(again);
            pending.erase(0, used);
            continue;
        }
        if (at == input.size())
            return read;
        const size_t take = piece == 0 ? input.size() - at : std::min(piece, input.size() - at);
        pending.append(input, at, take);
        at += take;
    }
}

template <class Message>
void Check(const std::string &input) {
    std::vector<std::string> whole;
    const WireRead end = ReadStream<Message>(input, 0, whole);
    for (size_t piece : {size_t(1), size_t(3), size_t(4096)}) {
        std::vector<std::string> pieces;
        if (ReadStream<Message>(input, piece, pieces) != end || pieces != whole)
            Fail("reading in pieces differs from reading whole");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    Check<ShaderCompileRequest>(input);
    Check<ShaderCompileReply>(input);
    return 0;
}
