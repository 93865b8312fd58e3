#pragma once
// The command line another process was started with, as the system keeps it in
// that process's parameters.

#include <windows.h>

#include <string>

// False when it cannot be read: no access, a process of another bitness than
// ours, or one that ends meanwhile.
bool ReadProcessCommandLine(DWORD processId, std::string &commandLine);
