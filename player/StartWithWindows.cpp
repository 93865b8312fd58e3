#include "player/StartWithWindows.h"

#include "foundation/Registry.h"

#include <cctype>

const char RUN_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char RUN_VALUE_NAME[] = "MerrowgateAnimatedWallpaper";

namespace {

std::string Lower(const std::string &text) {
    std::string lower = text;
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

} // namespace

std::string BuildRunCommand(const std::string &playerPath) {
    return "\"" + playerPath + "\" /w";
}

std::string OwnProgramPath() {
    char path[1024] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, 1023);
    return length > 0 && length < 1023 ? std::string(path, length) : std::string();
}

bool IsRunCommandOf(const std::string &stored, const std::string &expected) {
    return !stored.empty() && Lower(stored) == Lower(expected);
}

bool ReadRunAtStartupValue(HKEY root, const std::string &key, const std::string &expected) {
    std::string stored;
    if (FAILED(ReadRegistryString(root, key, RUN_VALUE_NAME, stored, true)))
        return false;
    return IsRunCommandOf(stored, expected);
}

bool WriteRunAtStartupValue(HKEY root, const std::string &key, const std::string &expected, bool on) {
    HKEY runKey = nullptr;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, RegistryAccess(KEY_SET_VALUE, true), nullptr, &runKey,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const std::string data = on ? expected : std::string();
    const bool written = RegSetValueExA(runKey, RUN_VALUE_NAME, 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                                        DWORD(data.size())) == ERROR_SUCCESS;
    RegFlushKey(runKey);
    RegCloseKey(runKey);
    return written;
}
