#pragma once
// How the player starts: its mode from the command line, the names of the kernel
// objects that keep one instance per mode, and which processes a takeover may end.

#include "player/PlayerCommandLine.h"

#include <string>

class CLogFile;

struct PlayerModeNames {
    std::string title;          // heads the log file
    std::string mutexName;      // held by the running instance of the mode
    std::string quitEventName;  // signalled by a new instance to end the running one
};

PlayerModeNames GetPlayerModeNames(bool wallpaper);

extern const char SCREENSAVER_MUTEX_NAME[];
extern const char WALLPAPER_PAUSE_EVENT_NAME[];

// One CreateMutexA attempt, judged by its handle and its last error.
enum MutexAttempt {
    MUTEX_OWNED,      // a new mutex: this instance runs
    MUTEX_EXISTS,     // another instance holds it
    MUTEX_FAILED      // no handle at all (a name taken by another object type, no access)
};

MutexAttempt ClassifyMutexAttempt(bool gotHandle, unsigned long lastError);

// The file-name part of a path ("C:\a\b.exe" -> "b.exe").
std::string FileNamePart(const std::string &path);

// A takeover ends only processes that run this very player: their executable file
// name equals ours (case-insensitive, as the file system compares names). Another
// vendor's "... Screensaver.exe" is never touched.
bool IsSamePlayerExecutable(const std::string &processExeFile, const std::string &ownExePath);

// Whether the instance of a mode runs: its mutex exists.
bool IsModeRunning(const std::string &mutexName);

// Both modes write the one log file. A run starts it afresh only while the other
// mode is not running, and both write at its end, so a screensaver that starts
// beside a running wallpaper never overwrites the wallpaper's lines.
bool OpenPlayerLog(CLogFile &log, const std::string &path, bool otherModeRunning);
