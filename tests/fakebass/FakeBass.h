#pragma once
// Test-side view of our fake bass.dll: the control functions it exports beside
// the BASS entry points. Tests look them up with GetProcAddress on the module
// the binding loaded.
//
// Configuration text: "key=value;key=value", keys:
//   init=0           BASS_Init fails
//   version=HEX      what BASS_GetVersion returns (default 2040f00)
//   error=N          the error code BASS_ErrorGetCode reports after a failure (default 2)
//   noplay=1         channels never become active (noplay=TEXT: those of files
//                    whose name contains TEXT)
//   seconds=F        a played channel ends by itself after F seconds unless it loops
//   reject=TEXT      opening a file whose name contains TEXT fails
//   memoryfail=1     opening from memory fails
//   pluginfail=NAME  loading the plug-in NAME (or "all") fails
//   gvol=N           the starting global stream volume (default 10000)
//
// Every call is recorded as one line, e.g. "BASS_SetConfig(5,1400)"; the lines
// also go to the file named by VELORAN_FAKEBASS_TRACE, and VELORAN_FAKEBASS_CONFIG
// holds the configuration a process starts with.

#include <windows.h>

#include <cstdint>

typedef void(WINAPI *FakeBassResetFunction)(const char *config);
typedef const char *(WINAPI *FakeBassTraceFunction)();
typedef void(WINAPI *FakeBassSetActiveFunction)(DWORD handle, DWORD active);
typedef void(WINAPI *FakeBassSetPositionFunction)(DWORD handle, uint64_t bytes);
