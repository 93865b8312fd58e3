#pragma once
// An ordered list of file paths kept as text lines: the form in which a music
// playlist travels between a playlist file, the playlist dialog and the registry.

#include <string>
#include <vector>

bool FileExists(const char *path);

class CFileList {
public:
    bool Load(const std::string &path);
    bool Parse(const std::string &text, const std::string &folder);
    void Save(const std::string &path) const;
    void Add(const std::string &entry);
    void RemoveAt(size_t index);
    size_t GetCount() const { return m_entries.size(); }
    std::string GetAt(size_t index) const;
    void Join(std::string &out) const;

private:
    std::vector<std::string> m_entries;
};
