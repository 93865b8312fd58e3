#pragma once
// The screensaver switches Windows starts the module with.

enum class ScreensaverMode {
    Settings,         // show the settings dialog
    Preview,          // paint the preview into a given window
    RunPlayer,        // start the player and wait for it
    Nothing,          // end at once
    ChangePassword    // hand the password change to the system
};

struct commandLine_t {
    ScreensaverMode mode;
    int parentWindow;   // 0 when the command line names none
};

// Reads the whole command line of the process, program name included. Any text
// gives a mode.
commandLine_t ParseCommandLine(const char *commandLine);
