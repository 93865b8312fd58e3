#pragma once
// Start with Windows: the user's Run value that starts the wallpaper at log-on.
// It holds the player's wallpaper command line while on, the empty text while off.

#include <windows.h>

#include <string>

extern const char RUN_KEY[];             // "Software\Microsoft\Windows\CurrentVersion\Run"
extern const char RUN_VALUE_NAME[];      // "MerrowgateAnimatedWallpaper"

// "\"<player path>\" /w": also the command line of a restart.
std::string BuildRunCommand(const std::string &playerPath);
// The full path of the running program.
std::string OwnProgramPath();

// The stored text means this very player when it equals the expected command
// line apart from letter case.
bool IsRunCommandOf(const std::string &stored, const std::string &expected);

// True when the Run value under `root`\`key` names this player; a missing or
// empty value is false.
bool ReadRunAtStartupValue(HKEY root, const std::string &key, const std::string &expected);
// Stores the command line (on) or the empty text (off); the value is never deleted.
bool WriteRunAtStartupValue(HKEY root, const std::string &key, const std::string &expected, bool on);
