#include "TuningLines.h"

#include "Engine/TuningControlLoader.h"
#include "foundation/Log.h"
#include "foundation/LogLineBudget.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Tuning {

namespace {

const size_t READ_BUFFER_SIZE = 65536;
const size_t UNLIMITED = std::numeric_limits<size_t>::max();
const char BAD_LINE_FORMAT[] = "ошибка описания параметра в строке %i '%s'\n";

} // namespace

CLineReader::CLineReader(const ByteSource &source, LineCut cut)
    : m_source(source), m_cut(cut), m_buffer(READ_BUFFER_SIZE), m_position(0), m_filled(0), m_ended(false),
      m_finished(false), m_number(1), m_afterReturn(false), m_byteLimit(UNLIMITED), m_bytesRead(0),
      m_pastLimit(false) {}

bool CLineReader::HasByte() {
    if (m_position < m_filled)
        return true;
    if (m_ended)
        return false;
    m_position = 0;
    // At the limit one byte more is asked for: a source that gives it holds
    // more than the limit.
    const bool atLimit = m_bytesRead >= m_byteLimit;
    m_filled = m_source(m_buffer.data(), atLimit ? 1 : std::min(m_buffer.size(), m_byteLimit - m_bytesRead));
    if (atLimit && m_filled != 0) {
        m_pastLimit = true;
        m_filled = 0;
    }
    m_bytesRead += m_filled;
    if (m_filled == 0)
        m_ended = true;
    return m_filled != 0;
}

bool CLineReader::NextFilePiece(std::string &line) {
    size_t room = FILE_PIECE_LENGTH;
    while (room > 0 && HasByte()) {
        const char *begin = m_buffer.data() + m_position;
        size_t available = std::min(m_filled - m_position, room);
        const void *feed = std::memchr(begin, '\n', available);
        size_t count = feed ? size_t(static_cast<const char *>(feed) - begin) + 1 : available;
        line.append(begin, count);
        m_position += count;
        room -= count;
        if (feed)
            break;
    }
    return !line.empty();
}

char CLineReader::ReadUntil(const char *breaks, size_t limit, std::string &line, bool &cut) {
    cut = false;
    const char *breaksEnd = breaks + std::strlen(breaks);
    while (HasByte()) {
        const char *begin = m_buffer.data() + m_position;
        const char *end = m_buffer.data() + m_filled;
        const char *found = std::find_first_of(begin, end, breaks, breaksEnd);
        size_t count = size_t(found - begin);
        if (count > limit - line.size()) {
            cut = true;
            return 0;
        }
        line.append(begin, count);
        m_position += count;
        if (found != end) {
            ++m_position;
            return *found;
        }
    }
    return 0;
}

bool CLineReader::CutAtByteLimit(std::string &line) {
    if (!m_pastLimit)
        return false;
    line.clear();
    m_finished = true;
    return true;
}

bool CLineReader::Next(std::string &line, int &number) {
    line.clear();
    if (m_finished)
        return false;
    if (m_afterReturn) {
        m_afterReturn = false;
        if (!HasByte() || m_buffer[m_position] != '\n')
            ++m_number;
    }
    bool cut = false;
    switch (m_cut) {
    case CUT_FILE_PIECES:
        m_finished = !NextFilePiece(line);
        break;
    case CUT_STREAM_LINES:
        if (!HasByte()) {
            m_finished = true;
            break;
        }
        if (ReadUntil("\n", STREAM_LINE_LENGTH, line, cut) == 0)
            m_finished = true;
        if (cut)
            line.clear();
        break;
    case CUT_LINE_FEEDS:
        if (ReadUntil("\n", UNLIMITED, line, cut) == 0)
            m_finished = true;
        number = m_number++;
        return !CutAtByteLimit(line);
    case CUT_LINE_ENDS: {
        number = m_number;
        char end = ReadUntil("\r\n", UNLIMITED, line, cut);
        if (end == '\n')
            ++m_number;
        else if (end == '\r')
            m_afterReturn = true;
        else
            m_finished = true;
        return !CutAtByteLimit(line);
    }
    }
    if (CutAtByteLimit(line))
        return false;
    if (cut || (m_finished && line.empty())) {
        m_finished = true;
        return false;
    }
    number = m_number++;
    return true;
}

ByteSource MemorySource(const char *data, size_t size) {
    size_t offset = 0;
    return [data, size, offset](char *buffer, size_t count) mutable {
        size_t n = std::min(count, size - offset);
        std::memcpy(buffer, data + offset, n);
        offset += n;
        return n;
    };
}

std::vector<std::string> CutLines(const std::string &text, LineCut cut) {
    CLineReader reader(MemorySource(text.data(), text.size()), cut);
    std::vector<std::string> lines;
    std::string line;
    int number;
    while (reader.Next(line, number))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> SplitAt(const std::string &text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

void StripByteOrderMark(std::string &text) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
}

bool ParseParameterLines(CStructLoader &loader, CLineReader &reader, int mode, bool stopAtFailure,
                         const char *operation, const std::string &what) {
    // A line can make the loader complain once per value, and a file has no
    // limit on its lines: 4 MB of lines of 510 surplus values each wrote
    // 313 MB of log.
    CLogLineBudget budget(what);
    reader.SetByteLimit(MAX_PARAMETER_FILE_BYTES);
    loader.SetEntryLimit(loader.GetStoredEntries() + MAX_PARAMETER_FILE_ENTRIES);
    bool result = true;
    std::string line;
    int number = 0;
    for (bool first = true; reader.Next(line, number); first = false) {
        if (first)
            StripByteOrderMark(line);
        const bool parsed = loader.ParseLine(line, mode);
        if (loader.IsPastEntryLimit()) {
            LogPrintf(GlobalLog,
                      "TuningControl::%s: line %i and the lines after it are not read: %s stores at most %u path "
                      "components and values\n",
                      operation, number, what.c_str(), unsigned(MAX_PARAMETER_FILE_ENTRIES));
            result = false;
            break;
        }
        if (parsed)
            continue;
        LogPrintf(GlobalLog, BAD_LINE_FORMAT, number, line.c_str());
        result = false;
        if (stopAtFailure) {
            LogPrintf(GlobalLog, "TuningControl::%s: the lines after line %i are not read\n", operation, number);
            break;
        }
    }
    loader.SetEntryLimit(SIZE_MAX);
    if (reader.IsPastByteLimit()) {
        LogPrintf(GlobalLog, "TuningControl::%s: the lines after line %i are not read: %s is longer than %u bytes\n",
                  operation, number, what.c_str(), unsigned(MAX_PARAMETER_FILE_BYTES));
        result = false;
    }
    return result;
}

} // namespace Tuning
