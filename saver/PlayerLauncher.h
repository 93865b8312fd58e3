#pragma once
// Run mode: find the player, start it with the install folder as its current
// folder, and wait until it ends.

#include <string>
#include <vector>

extern const char *const PLAYER_FILE_NAME;   // "Veloran Screensaver.exe"

// The installer's uninstall entries under HKEY_LOCAL_MACHINE.
extern const char *const UNINSTALL_ENTRY_KEY;            // "...\Uninstall\Veloran Screensaver_is1"
extern const char *const COMBINED_UNINSTALL_ENTRY_KEY;   // "...\Uninstall\Veloran Screensaver and Animated Wallpaper_is1"

// The folders an installation can have put the player in; empty ones are skipped.
struct playerPlaces_t {
    std::string moduleFolder;               // the screensaver module's folder, with its last backslash
    std::string appPath;                    // AppPath of the product key (64-bit view)
    std::string installLocation;            // InstallLocation of the installer's entry (default view)
    std::string combinedInstallLocation;    // the same of the combined product's entry
    std::string programFiles;               // the Program Files folder
};

// The candidate paths in the order they are tried. The current folder is never
// one of them: a program planted there must not run as the screensaver. An
// empty place gives no candidate, the module's own folder included.
std::vector<std::string> BuildProgramCandidates(const playerPlaces_t &places, const std::string &name);

// The places of this system.
playerPlaces_t GetPlayerPlaces();

// The first candidate that exists as a file or folder, or an empty text.
std::string FindProgramFile(const std::string &name);

// The path up to and including its last backslash; empty without one.
std::string GetFolderOfPath(const std::string &path);

// The player's current folder: AppPath, else the installer's InstallLocation
// (64-bit view), else the player's own folder.
std::string ChoosePlayerFolder(const std::string &appPath, const std::string &installLocation64,
                               const std::string &playerPath);

// What the player's exit code says about its start.
enum class PlayerStart {
    Ran,                  // it started (whatever it ended with)
    DirectXMissing,       // the system's loader found no d3dx9_43.dll for it
    LoaderFailed          // the loader could not start it for another reason
};

// The exit code of a player process the loader could not start is the loader's
// status; `d3dxLoads` tells whether d3dx9_43.dll loads from the system folder.
PlayerStart ClassifyPlayerExit(unsigned long exitCode, bool d3dxLoads);

// The whole run mode; returns when the player has ended or could not start.
void RunPlayer();
