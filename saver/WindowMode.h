#pragma once
// What the settings and preview modes set up before their first window and take
// down after the last: COM, the common controls and the window framework.

#include <windows.h>

// COM for this thread in a single-threaded apartment: the shell's open-file
// dialog and the extensions it loads need one. Process-wide security as the WMI
// monitor queries need it. The common-control classes the dialogs use.
void StartWindowMode(HINSTANCE instance);
void EndWindowMode();
