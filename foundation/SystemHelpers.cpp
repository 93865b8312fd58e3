#include "foundation/SystemHelpers.h"

#include "foundation/Log.h"
#include "foundation/Storage.h"

void LoadStringsFile(const char *name, std::vector<std::string> &lines, std::vector<int> *lineNumbers) {
    Storage::CMainStorage *storage = Storage::GetMainStorage();
    Storage::IStorageFile *file = storage->Open(name);
    int size = file ? file->GetSize() : 0;
    if (size <= 0) {
        LogPrintf(GlobalLog, "Error: Failed to open strings file name \"%s\".\n", name);
        storage->Close(file);
        return;
    }
    std::string text(size_t(size), '\0');
    file->Read(&text[0], size);
    storage->Close(file);

    std::vector<std::string> pieces;
    std::vector<int> numbers;
    int line = 1;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n')
            continue;
        pieces.push_back(text.substr(start, i - start));
        numbers.push_back(line);
        if (i < text.size() && (text[i] == '\n' || i + 1 == text.size() || text[i + 1] != '\n'))
            ++line;
        start = i + 1;
    }
    lines.swap(pieces);
    if (lineNumbers)
        lineNumbers->swap(numbers);
}
