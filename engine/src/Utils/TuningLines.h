#pragma once
// How the loaders of the parameter file cut their sources into lines.

#include <cstdio>
#include <string>
#include <vector>

namespace Tuning {

// A read from a file takes at most this many bytes (the line feed included);
// a longer line arrives in several pieces.
const size_t FILE_PIECE_LENGTH = 1023;
// A resource read as a stream holds lines of at most this many characters; a
// longer line ends the reading.
const size_t STREAM_LINE_LENGTH = 1022;

// The pieces in which a C stream's line reads take a file: bytes up to and
// including a line feed, at most FILE_PIECE_LENGTH of them each.
std::vector<std::string> CutFilePieces(const std::string &text);
// The bytes of a file; false when it cannot be opened.
bool ReadWholeFile(const std::string &path, std::string &text);
// The lines of a text read as a stream: each ends at a line feed, which is
// dropped; reading stops at the end of the text and at the first line
// longer than STREAM_LINE_LENGTH, which is not passed on.
std::vector<std::string> CutStreamLines(const std::string &text);
// Every piece of the text between separators (dropped), empty ones included:
// one more piece than there are separators.
std::vector<std::string> SplitAt(const std::string &text, char separator);
// Every piece between line feeds (dropped), the empty one after a final line
// feed included.
std::vector<std::string> CutAtLineFeeds(const std::string &text);
// Removes a UTF-8 byte-order mark from the start of the text.
void StripByteOrderMark(std::string &text);

} // namespace Tuning
