#pragma once
// Libraries the module loads at run time come from the Windows system folder by
// full path, never through the search path, where a planted copy could wait.

#include <windows.h>

#include <string>

// The full path of `name` in the system folder; empty when the folder is unknown.
std::string GetSystemLibraryPath(const char *name);

// Loads `name` from the system folder; null when it is not there.
HMODULE LoadSystemLibrary(const char *name);
