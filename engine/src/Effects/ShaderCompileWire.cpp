/*
 * Turns shader compile requests and replies into flat bytes and back, for messages that may arrive
 * in pieces. Numbers travel as 32-bit words and a text follows its own byte count. The writers
 * check their limits first and append nothing when a message breaks them. The readers walk one
 * cursor over the fields in the order the writers put them, so a Write function and its Read
 * function must change together.
 */
#include "Engine/ShaderCompileWire.h"

namespace {

// Lowest byte first on every machine: 0x01020304 goes out as 04 03 02 01, which WireCursor::Word
// puts together again.
void PutWord(uint32_t word, std::string &bytes) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes += char((word >> shift) & 0xFF);
}

void PutText(const std::string &text, std::string &bytes) {
    PutWord(uint32_t(text.size()), bytes);
    bytes += text;
}

bool IsName(const std::string &name) {
    return name.size() <= MAX_COMPILE_NAME_BYTES && name.find('\0') == std::string::npos;
}

// Reads words and texts from the front of a message that may not be whole
// yet. The first short read ends the reading (NEED_MORE), the first bad length
// refuses it; either way later reads do nothing.
class WireCursor {
public:
    WireCursor(const char *bytes, size_t size) : m_bytes(bytes), m_size(size), m_at(0), m_state(WireRead::COMPLETE) {}

    bool Word(uint32_t &word) {
        if (m_state != WireRead::COMPLETE)
            return false;
        // The subtraction can't wrap: m_at moves only after a check like this one, so it never
        // passes m_size.
        if (m_size - m_at < 4) {
            m_state = WireRead::NEED_MORE;
            return false;
        }
        word = 0;
        // Without the cast, a byte of 0x80 or more could be sign-extended and set all the higher
        // bits of the word.
        for (int i = 0; i < 4; ++i)
            word |= uint32_t(static_cast<unsigned char>(m_bytes[m_at + size_t(i)])) << (8 * i);
        m_at += 4;
        return true;
    }

    // A length no larger than `bound`; `what` names it in the refusal.
    bool Length(size_t bound, const char *what, size_t &length) {
        uint32_t word = 0;
        if (!Word(word))
            return false;
        // The bound is tested before the bytes behind the length are asked for, so an oversized
        // length is refused at once instead of waiting for data.
        if (word > bound)
            return Refuse(std::string(what) + " of " + std::to_string(word) + " is past its bound of " +
                          std::to_string(bound));
        length = word;
        return true;
    }

    bool Text(size_t bound, const char *what, std::string &text) {
        size_t length = 0;
        if (!Length(bound, what, length))
            return false;
        // The length word is already taken here, but End reports 0 bytes used, so the caller must
        // offer the message again from its first byte.
        if (m_size - m_at < length) {
            m_state = WireRead::NEED_MORE;
            return false;
        }
        text.assign(m_bytes + m_at, length);
        m_at += length;
        return true;
    }

    bool Words(size_t count, std::vector<uint32_t> &words) {
        if (m_state != WireRead::COMPLETE)
            return false;
        // Dividing what is left keeps a large count from overflowing, and testing before the
        // resize allocates no more than has arrived. With 11 bytes left there are 2 whole words,
        // so a count of 3 waits.
        if ((m_size - m_at) / 4 < count) {
            m_state = WireRead::NEED_MORE;
            return false;
        }
        words.resize(count);
        for (size_t i = 0; i < count; ++i)
            Word(words[i]);
        return true;
    }

    bool Refuse(const std::string &why) {
        m_state = WireRead::REFUSED;
        m_why = why;
        return false;
    }

    // `used` is the message's length only when it was read whole; otherwise it is 0 and nothing
    // should be taken off the front of the stream.
    WireRead End(size_t &used, std::string &why) {
        used = m_state == WireRead::COMPLETE ? m_at : 0;
        why = m_why;
        return m_state;
    }

private:
    const char *m_bytes;
    size_t m_size;
    size_t m_at;
    WireRead m_state;
    std::string m_why;
};

} // namespace

bool WriteCompileRequest(const ShaderCompileRequest &request, std::string &bytes) {
    if (!IsName(request.profile) || !IsName(request.entry) || request.source.size() > MAX_COMPILE_SOURCE_BYTES)
        return false;
    PutText(request.profile, bytes);
    PutText(request.entry, bytes);
    PutText(request.source, bytes);
    return true;
}

bool WriteCompileReply(const ShaderCompileReply &reply, std::string &bytes) {
    if (reply.code.size() > MAX_COMPILE_CODE_WORDS || reply.messages.size() > MAX_COMPILE_MESSAGE_BYTES)
        return false;
    PutWord(reply.result, bytes);
    PutWord(uint32_t(reply.code.size()), bytes);
    for (uint32_t word : reply.code)
        PutWord(word, bytes);
    PutText(reply.messages, bytes);
    return true;
}

WireRead ReadCompileRequest(const char *bytes, size_t size, ShaderCompileRequest &request, size_t &used,
                            std::string &why) {
    WireCursor cursor(bytes, size);
    if (cursor.Text(MAX_COMPILE_NAME_BYTES, "a profile", request.profile) &&
        cursor.Text(MAX_COMPILE_NAME_BYTES, "an entry point", request.entry) &&
        cursor.Text(MAX_COMPILE_SOURCE_BYTES, "a source", request.source)) {
        // Text checks only the length, so the zero byte is looked for once all three texts are in.
        // The request's fields may already be filled when the result is a refusal or NEED_MORE.
        if (!IsName(request.profile) || !IsName(request.entry))
            cursor.Refuse("a name holds a zero byte");
    }
    return cursor.End(used, why);
}

WireRead ReadCompileReply(const char *bytes, size_t size, ShaderCompileReply &reply, size_t &used,
                          std::string &why) {
    WireCursor cursor(bytes, size);
    size_t words = 0;
    // A code of 0 words is valid: Words empties the vector and the messages follow directly.
    if (cursor.Word(reply.result) && cursor.Length(MAX_COMPILE_CODE_WORDS, "a code", words))
        cursor.Words(words, reply.code) && cursor.Text(MAX_COMPILE_MESSAGE_BYTES, "a message", reply.messages);
    return cursor.End(used, why);
}
