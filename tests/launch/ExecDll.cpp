// A stand-in for the system folder's "ExecDLL.dll": its export "eCreateProcess"
// appends "application|parameters|flag" to the file that VELORAN_EXECDLL_RECORD
// names and returns the number in VELORAN_EXECDLL_RESULT (1 when unset). It
// starts nothing.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

extern "C" __declspec(dllexport) int __cdecl eCreateProcess(const char *application, const char *parameters,
                                                             int useShell) {
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("VELORAN_EXECDLL_RECORD", path, sizeof path);
    if (length > 0 && length < sizeof path) {
        if (FILE *file = std::fopen(path, "ab")) {
            std::fprintf(file, "%s|%s|%d\n", application ? application : "(null)", parameters ? parameters : "(null)",
                         useShell);
            std::fclose(file);
        }
    }
    char result[16];
    const DWORD resultLength = GetEnvironmentVariableA("VELORAN_EXECDLL_RESULT", result, sizeof result);
    return resultLength > 0 && resultLength < sizeof result ? std::atoi(result) : 1;
}
