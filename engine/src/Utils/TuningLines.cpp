#include "TuningLines.h"

namespace Tuning {

bool ReadFilePiece(FILE *file, std::string &piece) {
    piece.clear();
    while (piece.size() < FILE_PIECE_LENGTH) {
        int c = std::getc(file);
        if (c == EOF)
            break;
        piece += char(c);
        if (c == '\n')
            break;
    }
    return !piece.empty();
}

std::vector<std::string> CutStreamLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t length = (end == std::string::npos ? text.size() : end) - start;
        if (length > STREAM_LINE_LENGTH)
            break;
        lines.push_back(text.substr(start, length));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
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

std::vector<std::string> CutAtLineFeeds(const std::string &text) { return SplitAt(text, '\n'); }

void StripByteOrderMark(std::string &text) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
}

} // namespace Tuning
