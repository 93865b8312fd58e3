#include "player/PlayerModes.h"

#include "foundation/Log.h"

#include <windows.h>

#include <cstdio>

const char SCREENSAVER_MUTEX_NAME[] = "Merrowgate Screensaver mutex";
const char WALLPAPER_PAUSE_EVENT_NAME[] = "Merrowgate Animated Wallpaper pause event";

namespace {

const unsigned long kErrorAlreadyExists = 183;   // ERROR_ALREADY_EXISTS

char FoldCase(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

} // namespace

PlayerModeNames GetPlayerModeNames(bool wallpaper) {
    PlayerModeNames names;
    if (wallpaper) {
        names.title = "Veloran Animated Wallpaper";
        names.mutexName = "Merrowgate Animated Wallpaper mutex";
        names.quitEventName = "Merrowgate Animated Wallpaper event";
    } else {
        names.title = "Veloran Screensaver";
        names.mutexName = SCREENSAVER_MUTEX_NAME;
        names.quitEventName = "Merrowgate Screensaver event";
    }
    return names;
}

MutexAttempt ClassifyMutexAttempt(bool gotHandle, unsigned long lastError) {
    if (!gotHandle)
        return MUTEX_FAILED;
    return lastError == kErrorAlreadyExists ? MUTEX_EXISTS : MUTEX_OWNED;
}

std::string FileNamePart(const std::string &path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsSamePlayerExecutable(const std::string &processExeFile, const std::string &ownExePath) {
    std::string a = FileNamePart(processExeFile);
    std::string b = FileNamePart(ownExePath);
    if (a.empty() || a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    }
    return true;
}

bool IsModeRunning(const std::string &mutexName) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, mutexName.c_str());
    if (!mutex)
        return false;
    CloseHandle(mutex);
    return true;
}

bool OpenPlayerLog(CLogFile &log, const std::string &path, bool otherModeRunning) {
    if (!otherModeRunning) {
        if (FILE *file = std::fopen(path.c_str(), "w"))
            std::fclose(file);
    }
    return log.Open(path.c_str(), "a+");
}
