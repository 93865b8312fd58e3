#pragma once
// An ordered list of file paths kept as text lines: the form in which a music
// playlist travels between a playlist file, the playlist dialog and the registry.

#include <string>
#include <vector>

// True when the path names an existing file or folder.
bool FileExists(const char *path);

class CFileList {
public:
    // Appends the existing files that the list file names; an entry is tried
    // first relative to the list file's folder, then as it stands. Empty lines
    // and lines starting with "#" are skipped. True when the list is not empty.
    bool Load(const std::string &path);
    // The same for a text already in memory; `folder` ends with a backslash or
    // is empty.
    bool Parse(const std::string &text, const std::string &folder);
    // Writes the entries, each ended by a line feed.
    void Save(const std::string &path) const;
    void Add(const std::string &entry) { m_entries.push_back(entry); }
    // An index past the end removes nothing.
    void RemoveAt(size_t index);
    size_t GetCount() const { return m_entries.size(); }
    // An index past the end gives an empty text.
    std::string GetAt(size_t index) const;
    // Appends every entry followed by a line feed.
    void Join(std::string &out) const;

private:
    std::vector<std::string> m_entries;
};

// The longest line a list file may hold; a longer one ends the reading.
const size_t FILE_LIST_MAX_LINE = 2022;
