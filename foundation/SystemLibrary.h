#pragma once
// Loads a system DLL by its full path in the Windows system folder, so that a
// file of the same name in the program's folder, the current folder or on the
// search path is never picked up in its place.

#include <windows.h>

#include <string>

// The full path of `fileName` in the system folder; empty when the folder is
// unknown or there is no name.
std::string GetSystemLibraryPath(const char *fileName);

// Null when the library is missing (GetLastError tells why). The libraries it
// needs in turn are looked for in the system folder first.
HMODULE LoadSystemLibrary(const char *fileName);

// Frees a library at the end of a scope.
class CSystemLibrary {
public:
    explicit CSystemLibrary(const char *fileName) : m_module(LoadSystemLibrary(fileName)) {}
    ~CSystemLibrary() {
        if (m_module)
            FreeLibrary(m_module);
    }
    HMODULE Get() const { return m_module; }
    FARPROC Find(const char *name) const { return m_module ? GetProcAddress(m_module, name) : nullptr; }

private:
    CSystemLibrary(const CSystemLibrary &) = delete;
    CSystemLibrary &operator=(const CSystemLibrary &) = delete;

    HMODULE m_module;
};
