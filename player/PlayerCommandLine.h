#pragma once
// The player's command lines: the mode chosen from its own, and which other
// player process a takeover may end, from that process's whole command line.
// Only text: no system call, so the native fuzz build compiles it too.

#include <string>

enum PlayerMode {
    PLAYER_MODE_SCREENSAVER,
    PLAYER_MODE_WALLPAPER,
    PLAYER_MODE_ERROR_REPORT
};

struct PlayerCommandLine {
    PlayerMode mode;
    bool runAtStartup;   // "/w /a": switch start with Windows on
};

// The command line is the text after the program name, compared whole and
// case-sensitively; anything that is not one of the three switches is the screensaver.
PlayerCommandLine ParsePlayerCommandLine(const char *commandLine);

// The text after the program name in a process's whole command line, as WinMain
// is given it: the name runs to the first blank or control character outside
// double quotes, and the blanks after it are skipped.
std::string CommandLineArguments(const std::string &commandLine);

// Whether a process that runs this player with `commandLine` (program name
// included) is the instance a takeover of the mode may end: one of the same
// mode, never the other mode's instance nor an error report.
bool IsTakeoverTarget(const std::string &commandLine, bool wallpaper);
