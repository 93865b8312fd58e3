#include "foundation/FileList.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

bool FileExists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

namespace {

// Reads the lines of a file in text mode (CR LF reads as LF), each followed by
// a line feed, up to the first line longer than FILE_LIST_MAX_LINE.
std::string ReadLines(const std::string &path) {
    std::string text;
    FILE *file = std::fopen(path.c_str(), "r");
    if (!file)
        return text;
    char line[FILE_LIST_MAX_LINE + 2];   // the line, its line feed and the end
    while (std::fgets(line, sizeof(line), file)) {
        size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n')
            --length;
        else if (!std::feof(file))
            break;
        text.append(line, length);
        text += '\n';
    }
    std::fclose(file);
    return text;
}

std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

bool CFileList::Load(const std::string &path) { return Parse(ReadLines(path), FolderOf(path)); }

bool CFileList::Parse(const std::string &text, const std::string &folder) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece[0] == '#')
            continue;
        std::string inFolder = folder + piece;
        if (FileExists(inFolder.c_str()))
            m_entries.push_back(inFolder);
        else if (FileExists(piece.c_str()))
            m_entries.push_back(piece);
    }
    return !m_entries.empty();
}

void CFileList::Save(const std::string &path) const {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    for (const std::string &entry : m_entries) {
        std::fwrite(entry.data(), 1, entry.size(), file);
        std::fputc('\n', file);
        std::fflush(file);
    }
    std::fclose(file);
}

void CFileList::RemoveAt(size_t index) {
    if (index < m_entries.size())
        m_entries.erase(m_entries.begin() + index);
}

std::string CFileList::GetAt(size_t index) const {
    return index < m_entries.size() ? m_entries[index] : std::string();
}

void CFileList::Join(std::string &out) const {
    for (const std::string &entry : m_entries) {
        out += entry;
        out += '\n';
    }
}
