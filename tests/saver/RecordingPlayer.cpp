// A stand-in for the player in the screensaver module's tests: writes its command
// line and current folder to the file VELORAN_PLAYER_RECORD names, then waits
// until the event VELORAN_PLAYER_QUIT_EVENT is set (at most a minute).

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Variable(const char *name) {
    char value[MAX_PATH * 2] = {};
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof(value));
    return length > 0 && length < sizeof(value) ? std::string(value) : std::string();
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const std::string record = Variable("VELORAN_PLAYER_RECORD");
    if (!record.empty()) {
        char folder[MAX_PATH * 2] = {};
        GetCurrentDirectoryA(sizeof(folder), folder);
        const std::string text = std::string(GetCommandLineA()) + "\n" + folder + "\n";
        // Written under another name and renamed, so a reader never sees half a file.
        const std::string partial = record + ".partial";
        FILE *file = std::fopen(partial.c_str(), "wb");
        if (file != nullptr) {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
            MoveFileExA(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    }
    const std::string eventName = Variable("VELORAN_PLAYER_QUIT_EVENT");
    if (!eventName.empty()) {
        const HANDLE quit = OpenEventA(SYNCHRONIZE, FALSE, eventName.c_str());
        if (quit != nullptr) {
            WaitForSingleObject(quit, 60000);
            CloseHandle(quit);
        }
    }
    return 0;
}
