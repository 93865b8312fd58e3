#include "player/PlayerCommandLine.h"

#include <cstring>

PlayerCommandLine ParsePlayerCommandLine(const char *commandLine) {
    const char *text = commandLine ? commandLine : "";
    PlayerCommandLine result = {PLAYER_MODE_SCREENSAVER, false};
    if (std::strcmp(text, "/SHOWEXCEPTION") == 0) {
        result.mode = PLAYER_MODE_ERROR_REPORT;
    } else if (std::strcmp(text, "/w") == 0) {
        result.mode = PLAYER_MODE_WALLPAPER;
    } else if (std::strcmp(text, "/w /a") == 0) {
        result.mode = PLAYER_MODE_WALLPAPER;
        result.runAtStartup = true;
    }
    return result;
}

std::string CommandLineArguments(const std::string &commandLine) {
    size_t at = 0;
    bool quoted = false;
    while (at < commandLine.size() && (static_cast<unsigned char>(commandLine[at]) > ' ' || quoted)) {
        if (commandLine[at] == '"')
            quoted = !quoted;
        ++at;
    }
    while (at < commandLine.size() && static_cast<unsigned char>(commandLine[at]) <= ' ')
        ++at;
    return commandLine.substr(at);
}

bool IsTakeoverTarget(const std::string &commandLine, bool wallpaper) {
    const PlayerMode mode = ParsePlayerCommandLine(CommandLineArguments(commandLine).c_str()).mode;
    return mode == (wallpaper ? PLAYER_MODE_WALLPAPER : PLAYER_MODE_SCREENSAVER);
}
