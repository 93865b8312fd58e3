#pragma once
// D3DX (d3dx9_43.dll) comes with the DirectX 9 end-user runtime, not with Windows,
// so the module binds it lazily: every D3DX function is a delay-load import, and the
// DLL is loaded on the first D3DX call, by its full path in the system folder, never
// through the search path. A program that never reaches the engine never needs it.
//
// A D3DX call without the DLL ends the process with the delay-load exception, so a
// host asks IsD3DXAvailable() before it starts the engine.

// Loads d3dx9_43.dll from the system folder on the first call; false (logged once)
// when it is missing.
bool IsD3DXAvailable();

#include <windows.h>

#include <string>
#include <vector>

struct ID3DXBuffer;

// Copies what a D3DX compile or assembly gave and releases both buffers (either
// may be null): the code words, and the messages up to their first zero.
void CopyD3DXBuffers(ID3DXBuffer *code, ID3DXBuffer *errors, std::vector<DWORD> &codeOut, std::string &messages);
