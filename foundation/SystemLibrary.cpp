#include "foundation/SystemLibrary.h"

#include <string>

HMODULE LoadSystemLibrary(const char *fileName) {
    char folder[MAX_PATH];
    UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    if (!fileName || length == 0 || length >= MAX_PATH) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    std::string path(folder, length);
    if (path.back() != '\\')
        path += '\\';
    path += fileName;
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
