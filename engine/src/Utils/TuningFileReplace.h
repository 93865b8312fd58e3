#pragma once
// Replacing the parameter file without ever losing it: the new text goes to
// P.tmp first, and only a complete P.tmp replaces P, after the backups
// P.bak1 (newest) to P.bak5 (oldest) have moved one place on and P has become
// P.bak1. Any failure leaves P in place, logs one line and gives false.

#include <cstdio>
#include <functional>
#include <string>

namespace Tuning {

enum FileResult {
    FILE_DONE,
    FILE_MISSING,   // the source did not exist: nothing to do
    FILE_FAILED,
};

// The file operations of a save; the system's own, or a test's.
class IFileOperations {
public:
    virtual ~IFileOperations() {}
    // A new file in text mode, or null.
    virtual FILE *OpenForWriting(const std::string &path) = 0;
    virtual FileResult Delete(const std::string &path) = 0;
    // Never replaces an existing file.
    virtual FileResult Rename(const std::string &from, const std::string &to) = 0;
};

IFileOperations &GetSystemFileOperations();

const int BACKUP_COUNT = 5;
// "%s.bak%i"
std::string BackupName(const std::string &path, int number);

bool SaveWithBackups(const std::string &path, const std::function<void(FILE *)> &write,
                     IFileOperations &files);

} // namespace Tuning
