#include "saver/SystemLibrary.h"

std::string GetSystemLibraryPath(const char *name) {
    char folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::string();
    }
    return std::string(folder) + "\\" + name;
}

HMODULE LoadSystemLibrary(const char *name) {
    const std::string path = GetSystemLibraryPath(name);
    if (path.empty()) {
        return nullptr;
    }
    return ::LoadLibraryA(path.c_str());
}
