#include "Engine/D3DXLibrary.h"

#include "foundation/Log.h"
#include "foundation/SystemLibrary.h"

#include <windows.h>
#include <d3dx9.h>
#include <delayimp.h>

namespace {

const char D3DX_DLL[] = "d3dx9_43.dll";

// The delay-load helper would load the DLL by its bare name; load it from the system
// folder instead. Any other delay-loaded DLL is left to the helper.
FARPROC WINAPI LoadDelayedLibrary(unsigned notification, PDelayLoadInfo info) {
    if (notification == dliNotePreLoadLibrary && info && info->szDll && lstrcmpiA(info->szDll, D3DX_DLL) == 0)
        return reinterpret_cast<FARPROC>(LoadSystemLibrary(D3DX_DLL));
    return nullptr;
}

FARPROC WINAPI ReportDelayLoadFailure(unsigned notification, PDelayLoadInfo info) {
    if (notification == dliFailLoadLib && info && info->szDll)
        LogPrintf(GlobalLog, "FAILED to load %s\n", info->szDll);
    else if (notification == dliFailGetProc && info && info->szDll && info->dlp.fImportByName)
        LogPrintf(GlobalLog, "FAILED to find %s in %s\n", info->dlp.szProcName, info->szDll);
    return nullptr;
}

} // namespace

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = LoadDelayedLibrary;
PfnDliHook __pfnDliFailureHook2 = ReportDelayLoadFailure;
}

bool IsD3DXAvailable() {
    static HMODULE module = [] {
        HMODULE loaded = LoadSystemLibrary(D3DX_DLL);
        if (!loaded)
            LogPrintf(GlobalLog, "FAILED to load %s\n", D3DX_DLL);
        return loaded;
    }();
    return module != nullptr;
}

void CopyD3DXBuffers(ID3DXBuffer *code, ID3DXBuffer *errors, std::vector<DWORD> &codeOut, std::string &messages) {
    codeOut.clear();
    if (code) {
        const DWORD *words = static_cast<const DWORD *>(code->GetBufferPointer());
        codeOut.assign(words, words + code->GetBufferSize() / sizeof(DWORD));
        code->Release();
    }
    messages.clear();
    if (errors) {
        const char *text = static_cast<const char *>(errors->GetBufferPointer());
        const DWORD size = errors->GetBufferSize();
        // The text usually ends with its zero; keep nothing after one.
        messages.assign(text, size);
        messages.resize(std::char_traits<char>::length(messages.c_str()));
        errors->Release();
    }
}
