// Appends the command line it was started with, and a line end, to the file
// that VELORAN_LAUNCH_RECORD names.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("VELORAN_LAUNCH_RECORD", path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return 1;
    if (FILE *file = std::fopen(path, "ab")) {
        std::fprintf(file, "%s\n", GetCommandLineA());
        std::fclose(file);
    }
    return 0;
}
