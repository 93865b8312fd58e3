// Loading the parameter file from a file, the program's resource or the main
// storage, and saving it with backups.

#include "Engine/TuningControl.h"

#include "TuningFileReplace.h"
#include "TuningLines.h"

#include "foundation/Log.h"
#include "foundation/Storage.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

const char CONTROL_FILE_TYPE[] = "CONTROLFILE";

// The bytes of a "CONTROLFILE" resource of the program's own module, which
// stay mapped for the life of the module.
bool FindControlFileResource(uint16_t resourceId, const char *&data, size_t &size) {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(resourceId), CONTROL_FILE_TYPE);
    if (!found)
        return false;
    HGLOBAL loaded = LoadResource(module, found);
    data = loaded ? static_cast<const char *>(LockResource(loaded)) : nullptr;
    size = SizeofResource(module, found);
    return data != nullptr;
}

Tuning::ByteSource FileSource(FILE *file) {
    return [file](char *buffer, size_t count) { return std::fread(buffer, 1, count, file); };
}

Tuning::ByteSource StorageSource(Storage::IStorageFile *file) {
    return [file](char *buffer, size_t count) -> size_t {
        int remaining = file->GetSize() - file->Tell();
        int n = int(std::min<size_t>(count, size_t(std::max(remaining, 0))));
        if (n > 0)
            file->Read(buffer, n);
        return size_t(n);
    };
}

// Runs one step of a load. Whatever the step cannot hold in memory ends the
// load as a failed one.
bool Guarded(const char *operation, const std::function<bool()> &step) {
    try {
        return step();
    } catch (const std::exception &error) {
        LogPrintf(GlobalLog, "TuningControl::%s: the load stopped: %s\n", operation, error.what());
        return false;
    }
}

} // namespace

bool TuningControl::RunLoad(const char *operation, const std::function<bool()> &read) {
    bool ok = Guarded(operation, read);
    bool finished = Guarded(operation, [this]() {
        m_rootBranch.SetExpanded(true);
        ExpandToPath(m_structLoader->GetCursorPath(), -1);
        return true;
    });
    return ok && finished;
}

bool TuningControl::Load(const std::string &path, uint16_t resourceId, int mode) {
    return RunLoad("Load", [&]() {
        if (FILE *file = std::fopen(path.c_str(), "rb")) {
            std::unique_ptr<FILE, int (*)(FILE *)> closer(file, std::fclose);
            Tuning::CLineReader reader(FileSource(file), Tuning::CUT_FILE_PIECES);
            return Tuning::ParseParameterLines(*m_structLoader, reader, mode, true, "Load", "parameter file " + path);
        }
        const char *data;
        size_t size;
        if (!FindControlFileResource(resourceId, data, size))
            return true;
        Tuning::CLineReader reader(Tuning::MemorySource(data, size), Tuning::CUT_STREAM_LINES);
        return Tuning::ParseParameterLines(*m_structLoader, reader, mode, true, "Load",
                                           "parameter resource " + std::to_string(resourceId));
    });
}

bool TuningControl::LoadFromFile(const std::string &path, int mode) {
    return RunLoad("LoadFromFile", [&]() {
        FILE *file = std::fopen(path.c_str(), "rb");
        if (!file) {
            LogPrintf(GlobalLog, "ERROR: File '%s' not found\n", path.c_str());
            return false;
        }
        std::unique_ptr<FILE, int (*)(FILE *)> closer(file, std::fclose);
        Tuning::CLineReader reader(FileSource(file), Tuning::CUT_FILE_PIECES);
        return Tuning::ParseParameterLines(*m_structLoader, reader, mode, false, "LoadFromFile",
                                           "parameter file " + path);
    });
}

bool TuningControl::LoadFromResource(uint16_t resourceId, int mode) {
    return RunLoad("LoadFromResource", [&]() {
        const char *data;
        size_t size;
        if (!FindControlFileResource(resourceId, data, size))
            return false;
        Tuning::CLineReader reader(Tuning::MemorySource(data, size), Tuning::CUT_LINE_FEEDS);
        return Tuning::ParseParameterLines(*m_structLoader, reader, mode, true, "LoadFromResource",
                                           "parameter resource " + std::to_string(resourceId));
    });
}

// The lines of a file of the main storage, cut at every CR and LF, read in
// pieces. A file that cannot be found or is empty gives no line.
bool TuningControl::LoadFromStorage(const std::string &path, int mode) {
    return RunLoad("LoadFromStorage", [&]() {
        Storage::CMainStorage *storage = Storage::GetMainStorage();
        std::unique_ptr<Storage::IStorageFile, std::function<void(Storage::IStorageFile *)>> file(
            storage->Open(path.c_str()), [storage](Storage::IStorageFile *opened) { storage->Close(opened); });
        if (!file || file->GetSize() <= 0) {
            LogPrintf(GlobalLog, "Error: Failed to open strings file name \"%s\".\n", path.c_str());
            return true;
        }
        Tuning::CLineReader reader(StorageSource(file.get()), Tuning::CUT_LINE_ENDS);
        return Tuning::ParseParameterLines(*m_structLoader, reader, mode, true, "LoadFromStorage",
                                           "parameter file " + path);
    });
}

void TuningControl::WriteTo(FILE *file) const { Tuning::WriteParameterFile(m_rootBranch, m_cursor.path, file); }

std::string TuningControl::WriteToText() const {
    std::string text;
    FILE *file = std::tmpfile();
    if (!file)
        return text;
    WriteTo(file);
    std::rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

bool TuningControl::Save(const std::string &path) const {
    return Tuning::SaveWithBackups(path, [this](FILE *file) { WriteTo(file); }, Tuning::GetSystemFileOperations());
}
