#include "foundation/SystemLibrary.h"

std::string GetSystemLibraryPath(const char *fileName) {
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    if (!fileName || !*fileName || length == 0 || length >= MAX_PATH)
        return std::string();
    std::string path(folder, length);
    if (path.back() != '\\')
        path += '\\';
    return path + fileName;
}

HMODULE LoadSystemLibrary(const char *fileName) {
    const std::string path = GetSystemLibraryPath(fileName);
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
