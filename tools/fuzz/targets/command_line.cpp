// The command lines the programs read: the screensaver module's whole command
// line as Windows starts it, and a player process's whole command line as a
// takeover reads it from another process. The input up to its first zero byte
// is the command line.
//   - The module's parent window comes only with the switches that take one.
//   - The player's arguments are what follows the program name: a tail of the
//     text, never starting with a blank or control character, and the same
//     again behind any other program name.
//   - A takeover never takes one process for the instance of both modes, and
//     never for an error report.
#include "player/PlayerCommandLine.h"
#include "saver/CommandLine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "command_line: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));

    const commandLine_t module = ParseCommandLine(text.c_str());
    const bool takesParent = module.mode == ScreensaverMode::Settings || module.mode == ScreensaverMode::Preview ||
                             module.mode == ScreensaverMode::ChangePassword;
    if (module.parentWindow != 0 && !takesParent)
        Fail("a parent window for a switch that takes none");

    const std::string arguments = CommandLineArguments(text);
    if (arguments.size() > text.size() || text.compare(text.size() - arguments.size(), arguments.size(), arguments) != 0)
        Fail("the arguments are not the tail of the command line");
    if (!arguments.empty() && static_cast<unsigned char>(arguments[0]) <= ' ')
        Fail("the arguments begin with a blank or control character");
    if (CommandLineArguments("\"C:\\Program Files\\V\\Veloran Screensaver.exe\" " + arguments) != arguments ||
        CommandLineArguments("player.exe " + arguments) != arguments)
        Fail("the arguments change behind another program name");

    const bool screensaver = IsTakeoverTarget(text, false);
    const bool wallpaper = IsTakeoverTarget(text, true);
    if (screensaver && wallpaper)
        Fail("one process taken for the instance of both modes");
    const PlayerCommandLine player = ParsePlayerCommandLine(arguments.c_str());
    if (player.mode == PLAYER_MODE_ERROR_REPORT && (screensaver || wallpaper))
        Fail("an error report taken for an instance");
    if (player.runAtStartup && player.mode != PLAYER_MODE_WALLPAPER)
        Fail("start with Windows outside wallpaper mode");
    return 0;
}
