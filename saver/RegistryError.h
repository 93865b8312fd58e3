#pragma once
// The message box that tells the user a registry write failed.

#include <windows.h>

void ShowRegistryWriteError(HWND owner);
