#include "saver/PlayerLauncher.h"

#include "foundation/Language.h"
#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/SettingsValues.h"

#include <windows.h>
#include <shlobj.h>

const char *const PLAYER_FILE_NAME = "Veloran Screensaver.exe";
const char *const UNINSTALL_ENTRY_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Veloran Screensaver_is1";
const char *const COMBINED_UNINSTALL_ENTRY_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Veloran Screensaver and Animated Wallpaper_is1";

namespace {

const char *const INSTALL_LOCATION = "InstallLocation";
const char *const PROGRAM_FILES_FOLDER = "Veloran Screensaver";

// A value that is missing, unreadable or of another type counts as empty.
std::string ReadMachineString(const char *subKey, const char *name, bool use64) {
    std::string value;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, subKey, name, value, use64))) {
        return std::string();
    }
    return value;
}

bool PathExists(const std::string &path) {
    return !path.empty() && ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void ShowError(const std::string &text) {
    const CLanguage &language = GetLanguage();
    ::MessageBoxA(nullptr, text.c_str(), language.Translate("Error!").c_str(), MB_OK | MB_ICONERROR);
}

} // namespace

std::vector<std::string> BuildProgramCandidates(const playerPlaces_t &places, const std::string &name) {
    std::vector<std::string> candidates;
    // Without the module's own folder the bare name would be looked up in the
    // current folder, where no player may ever be started from.
    if (!places.moduleFolder.empty()) {
        candidates.push_back(places.moduleFolder + name);
    }
    const std::string *const folders[] = { &places.appPath, &places.installLocation,
                                           &places.combinedInstallLocation };
    for (const std::string *folder : folders) {
        if (!folder->empty()) {
            candidates.push_back(*folder + "\\" + name);
        }
    }
    if (!places.programFiles.empty()) {
        candidates.push_back(places.programFiles + "\\" + PROGRAM_FILES_FOLDER + "\\" + name);
    }
    return candidates;
}

playerPlaces_t GetPlayerPlaces() {
    playerPlaces_t places;
    char buffer[MAX_PATH * 4] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
    if (length > 0 && length < sizeof(buffer)) {
        places.moduleFolder = GetFolderOfPath(buffer);
    }
    places.appPath = ReadMachineString(PRODUCT_KEY, SETTING_APP_PATH, true);
    places.installLocation = ReadMachineString(UNINSTALL_ENTRY_KEY, INSTALL_LOCATION, false);
    places.combinedInstallLocation = ReadMachineString(COMBINED_UNINSTALL_ENTRY_KEY, INSTALL_LOCATION, false);
    char programFiles[MAX_PATH] = {};
    if (::SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE)) {
        places.programFiles = programFiles;
    }
    return places;
}

std::string FindProgramFile(const std::string &name) {
    for (const std::string &candidate : BuildProgramCandidates(GetPlayerPlaces(), name)) {
        if (PathExists(candidate)) {
            return candidate;
        }
    }
    return std::string();
}

std::string GetFolderOfPath(const std::string &path) {
    const size_t slash = path.rfind('\\');
    if (slash == std::string::npos) {
        return std::string();
    }
    return path.substr(0, slash + 1);
}

std::string ChoosePlayerFolder(const std::string &appPath, const std::string &installLocation64,
                               const std::string &playerPath) {
    if (!appPath.empty()) {
        return appPath;
    }
    if (!installLocation64.empty()) {
        return installLocation64;
    }
    return GetFolderOfPath(playerPath);
}

void RunPlayer() {
    const CLanguage &language = GetLanguage();
    const std::string path = FindProgramFile(PLAYER_FILE_NAME);
    if (!PathExists(path)) {
        ShowError(language.Translate("Can't find the main file! Please reinstall screensaver."));
        return;
    }

    const std::string folder = ChoosePlayerFolder(ReadMachineString(PRODUCT_KEY, SETTING_APP_PATH, true),
                                                  ReadMachineString(UNINSTALL_ENTRY_KEY, INSTALL_LOCATION, true),
                                                  path);
    std::string commandLine = "\"" + path + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        const DWORD error = ::GetLastError();
        ShowError(FormatString(
            language.Translate("Can't start the screensaver! Error code: %u. Please try to restart your computer."),
            static_cast<unsigned>(error)));
        return;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}
