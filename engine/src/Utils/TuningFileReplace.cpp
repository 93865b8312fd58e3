#include "TuningFileReplace.h"

#include "foundation/Log.h"

#include <windows.h>

namespace Tuning {

namespace {

FileResult ResultOfLastError() {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FILE_MISSING : FILE_FAILED;
}

class CSystemFileOperations : public IFileOperations {
public:
    FILE *OpenForWriting(const std::string &path) override { return std::fopen(path.c_str(), "w"); }
    FileResult Delete(const std::string &path) override {
        return DeleteFileA(path.c_str()) ? FILE_DONE : ResultOfLastError();
    }
    FileResult Rename(const std::string &from, const std::string &to) override {
        return MoveFileA(from.c_str(), to.c_str()) ? FILE_DONE : ResultOfLastError();
    }
};

bool WriteComplete(const std::string &tmp, const std::function<void(FILE *)> &write, IFileOperations &files) {
    FILE *file = files.OpenForWriting(tmp);
    if (!file) {
        LogPrintf(GlobalLog, "TuningControl::Save: cannot create \"%s\"\n", tmp.c_str());
        return false;
    }
    write(file);
    bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
    failed = std::fclose(file) != 0 || failed;
    if (failed) {
        LogPrintf(GlobalLog, "TuningControl::Save: writing \"%s\" failed\n", tmp.c_str());
        files.Delete(tmp);
        return false;
    }
    return true;
}

bool GiveUp(const char *what, const std::string &name, const std::string &path, const std::string &tmp,
            IFileOperations &files) {
    LogPrintf(GlobalLog, "TuningControl::Save: cannot %s \"%s\"; \"%s\" stays as it was\n", what, name.c_str(),
              path.c_str());
    files.Delete(tmp);
    return false;
}

} // namespace

IFileOperations &GetSystemFileOperations() {
    static CSystemFileOperations files;
    return files;
}

std::string BackupName(const std::string &path, int number) { return FormatString("%s.bak%i", path.c_str(), number); }

bool SaveWithBackups(const std::string &path, const std::function<void(FILE *)> &write,
                     IFileOperations &files) {
    const std::string tmp = path + ".tmp";
    if (BackupName(path, BACKUP_COUNT).empty()) {
        LogPrintf(GlobalLog, "TuningControl::Save: the path is too long: \"%s\"\n", path.c_str());
        return false;
    }
    if (!WriteComplete(tmp, write, files))
        return false;

    // Each rename moves a file into the name the step before has freed.
    if (files.Delete(BackupName(path, BACKUP_COUNT)) == FILE_FAILED)
        return GiveUp("delete", BackupName(path, BACKUP_COUNT), path, tmp, files);
    for (int n = BACKUP_COUNT; n >= 2; --n) {
        if (files.Rename(BackupName(path, n - 1), BackupName(path, n)) == FILE_FAILED)
            return GiveUp("rename", BackupName(path, n - 1), path, tmp, files);
    }
    const std::string newest = BackupName(path, 1);
    FileResult previous = files.Rename(path, newest);
    if (previous == FILE_FAILED)
        return GiveUp("rename", path, path, tmp, files);
    if (files.Rename(tmp, path) != FILE_DONE) {
        if (previous == FILE_DONE && files.Rename(newest, path) != FILE_DONE) {
            LogPrintf(GlobalLog, "TuningControl::Save: cannot put \"%s\" in place; the previous version is \"%s\"\n",
                      tmp.c_str(), newest.c_str());
            return false;
        }
        return GiveUp("rename", tmp, path, tmp, files);
    }
    return true;
}

} // namespace Tuning
