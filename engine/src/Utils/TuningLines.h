#pragma once
// How the loaders of the parameter file cut their sources into lines. The
// sources are read in pieces: a loader holds one buffer and one line, never
// the whole file or all of its lines.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Tuning {

class CStructLoader;

// A read from a file takes at most this many bytes (the line feed included);
// a longer line arrives in several pieces.
const size_t FILE_PIECE_LENGTH = 1023;
// A resource read as a stream holds lines of at most this many characters; a
// longer line ends the reading.
const size_t STREAM_LINE_LENGTH = 1022;
// What one load of a parameter file takes at most: bytes read, and path
// components plus values of the lines it stores (each can add a node or a
// value to the tree). The rest of the file is not read, with one line.
const size_t MAX_PARAMETER_FILE_BYTES = 16u << 20;
const size_t MAX_PARAMETER_FILE_ENTRIES = 262144;

enum LineCut {
    // Bytes up to and including a line feed, at most FILE_PIECE_LENGTH of them
    // each, as a C stream's line reads take a file; numbered by read.
    CUT_FILE_PIECES,
    // Each line ends at a line feed, which is dropped; reading stops at the
    // end of the source and at the first line longer than STREAM_LINE_LENGTH,
    // which is not passed on.
    CUT_STREAM_LINES,
    // Every piece between line feeds (dropped), the empty one after a final
    // line feed included: one more piece than there are line feeds.
    CUT_LINE_FEEDS,
    // Every piece between carriage returns and line feeds (dropped), empty
    // ones included; the number counts a CR LF pair as one line end.
    CUT_LINE_ENDS,
};

// Fills at most `count` bytes of `buffer` from the source and returns how
// many it gave; 0 at the end of the source.
typedef std::function<size_t(char *buffer, size_t count)> ByteSource;

// The lines of a source, one at a time.
class CLineReader {
public:
    CLineReader(const ByteSource &source, LineCut cut);

    // The next line and its number (counted from 1); false when there is none.
    bool Next(std::string &line, int &number);
    // Reads no more than `bytes` of the source: a line that runs past them is
    // not given, and no line after it.
    void SetByteLimit(size_t bytes) { m_byteLimit = bytes; }
    // True once the source was found to hold more than the limit.
    bool IsPastByteLimit() const { return m_pastLimit; }

private:
    // True when a byte is there to read, refilling the buffer when it is used up.
    bool HasByte();
    bool NextFilePiece(std::string &line);
    // Past the byte limit the line read is dropped and the reading ends.
    bool CutAtByteLimit(std::string &line);
    // The text up to the next byte of `breaks` (dropped) or the end; `limit`
    // bytes at most are kept, and `cut` tells whether there were more.
    // Returns the break found, or 0 at the end of the source.
    char ReadUntil(const char *breaks, size_t limit, std::string &line, bool &cut);

    ByteSource m_source;
    LineCut m_cut;
    std::vector<char> m_buffer;
    size_t m_position;
    size_t m_filled;
    bool m_ended;        // the source has given its last byte
    bool m_finished;     // no line follows
    int m_number;        // of the line Next gives next
    bool m_afterReturn;  // the last line ended at a carriage return
    size_t m_byteLimit;
    size_t m_bytesRead;
    bool m_pastLimit;
};

// A source over bytes in memory, which must outlive it.
ByteSource MemorySource(const char *data, size_t size);
// Every line of a text in memory, as CLineReader cuts it.
std::vector<std::string> CutLines(const std::string &text, LineCut cut);
inline std::vector<std::string> CutFilePieces(const std::string &text) { return CutLines(text, CUT_FILE_PIECES); }
inline std::vector<std::string> CutStreamLines(const std::string &text) { return CutLines(text, CUT_STREAM_LINES); }
inline std::vector<std::string> CutAtLineFeeds(const std::string &text) { return CutLines(text, CUT_LINE_FEEDS); }

// Every piece of the text between separators (dropped), empty ones included:
// one more piece than there are separators.
std::vector<std::string> SplitAt(const std::string &text, char separator);
// Removes a UTF-8 byte-order mark from the start of the text.
void StripByteOrderMark(std::string &text);

// Parses the reader's lines into the loader in `mode`, a byte-order mark
// before the first dropped, and logs each that fails with its number; with
// stopAtFailure the first that fails ends the parsing, with one more line
// naming `operation`. The lines one call logs are bounded: past
// LOG_LINES_PER_FILE one line says how many about `what` ("parameter file
// Tuning.txt") were left out. At most MAX_PARAMETER_FILE_BYTES are read and
// MAX_PARAMETER_FILE_ENTRIES stored; past either the rest is not read, with
// one line. False when a line failed or a bound left lines out.
bool ParseParameterLines(CStructLoader &loader, CLineReader &reader, int mode, bool stopAtFailure,
                         const char *operation, const std::string &what);

} // namespace Tuning
