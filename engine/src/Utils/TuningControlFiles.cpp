// Loading the parameter file from a file, the program's resource or the main
// storage, and saving it with backups.

#include "Engine/TuningControl.h"

#include "TuningFileReplace.h"
#include "TuningLines.h"

#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"

#include <windows.h>

#include <cstdio>

namespace {

const char BAD_LINE_FORMAT[] = "ошибка описания параметра в строке %i '%s'\n";
const char CONTROL_FILE_TYPE[] = "CONTROLFILE";

// The bytes of a "CONTROLFILE" resource of the program's own module.
bool ReadControlFileResource(uint16_t resourceId, std::string &text) {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(resourceId), CONTROL_FILE_TYPE);
    if (!found)
        return false;
    HGLOBAL loaded = LoadResource(module, found);
    const void *data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return false;
    text.assign(static_cast<const char *>(data), SizeofResource(module, found));
    FreeResource(loaded);
    return true;
}

std::vector<int> Counting(size_t count) {
    std::vector<int> numbers(count);
    for (size_t i = 0; i < count; ++i)
        numbers[i] = int(i + 1);
    return numbers;
}

// The pieces of a file as the C stream reads them, with the number of each read.
bool ReadFilePieces(const std::string &path, std::vector<std::string> &pieces, std::vector<int> &numbers) {
    std::string text;
    if (!Tuning::ReadWholeFile(path, text))
        return false;
    pieces = Tuning::CutFilePieces(text);
    numbers = Counting(pieces.size());
    return true;
}

} // namespace

void TuningControl::FinishLoad() {
    m_rootBranch.SetExpanded(true);
    ExpandToPath(m_structLoader->GetCursorPath(), -1);
}

// The first line that fails ends the parsing: the lines after it are read
// and dropped. The line is logged with its number so the user can mend it.
bool TuningControl::ParseUntilFailure(const char *operation, const std::vector<std::string> &lines,
                                      const std::vector<int> &lineNumbers, int mode) {
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (i == 0)
            Tuning::StripByteOrderMark(line);
        if (!m_structLoader->ParseLine(line, mode)) {
            LogPrintf(GlobalLog, BAD_LINE_FORMAT, lineNumbers[i], line.c_str());
            LogPrintf(GlobalLog, "TuningControl::%s: the lines after line %i are not read\n", operation,
                      lineNumbers[i]);
            return false;
        }
    }
    return true;
}

bool TuningControl::Load(const std::string &path, uint16_t resourceId, int mode) {
    std::vector<std::string> lines;
    std::vector<int> numbers;
    bool ok = true;
    if (ReadFilePieces(path, lines, numbers)) {
        ok = ParseUntilFailure("Load", lines, numbers, mode);
    } else {
        std::string text;
        if (ReadControlFileResource(resourceId, text)) {
            lines = Tuning::CutStreamLines(text);
            ok = ParseUntilFailure("Load", lines, Counting(lines.size()), mode);
        }
    }
    FinishLoad();
    return ok;
}

bool TuningControl::LoadFromFile(const std::string &path, int mode) {
    std::vector<std::string> pieces;
    std::vector<int> numbers;
    bool result = true;
    if (!ReadFilePieces(path, pieces, numbers)) {
        LogPrintf(GlobalLog, "ERROR: File '%s' not found\n", path.c_str());
        result = false;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i == 0)
            Tuning::StripByteOrderMark(pieces[i]);
        if (!m_structLoader->ParseLine(pieces[i], mode)) {
            LogPrintf(GlobalLog, BAD_LINE_FORMAT, numbers[i], pieces[i].c_str());
            result = false;
        }
    }
    FinishLoad();
    return result;
}

bool TuningControl::LoadFromResource(uint16_t resourceId, int mode) {
    std::string text;
    bool ok = false;
    if (ReadControlFileResource(resourceId, text)) {
        std::vector<std::string> pieces = Tuning::CutAtLineFeeds(text);
        ok = ParseUntilFailure("LoadFromResource", pieces, Counting(pieces.size()), mode);
    }
    FinishLoad();
    return ok;
}

bool TuningControl::LoadFromStorage(const std::string &path, int mode) {
    std::vector<std::string> lines;
    std::vector<int> numbers;
    LoadStringsFile(path.c_str(), lines, &numbers);
    bool ok = ParseUntilFailure("LoadFromStorage", lines, numbers, mode);
    FinishLoad();
    return ok;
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
