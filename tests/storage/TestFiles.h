#pragma once
// Temporary folders and files for the storage tests.

#include "foundation/Storage.h"

#include <string>
#include <vector>

// A fresh folder under the temporary folder, deleted with everything in it.
class CTempFolder {
public:
    CTempFolder();
    ~CTempFolder();
    // The folder without a trailing backslash.
    const std::string &Path() const { return m_path; }
    std::string operator/(const std::string &name) const { return m_path + "\\" + name; }

private:
    CTempFolder(const CTempFolder &) = delete;
    CTempFolder &operator=(const CTempFolder &) = delete;
    std::string m_path;
};

void WriteBytes(const std::string &path, const std::string &bytes);
void MakeFolder(const std::string &path);

// Reads the file from its current position to its end.
std::string ReadRest(Storage::IStorageFile &file);

// Opens `name` through `storage`, reads it whole and closes it; "<none>" when
// the storage has no such file.
std::string OpenAndRead(Storage::IStorage &storage, const char *name);
