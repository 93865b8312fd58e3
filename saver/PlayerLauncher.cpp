#include "saver/PlayerLauncher.h"

#include "foundation/Language.h"
#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/SettingsValues.h"
#include "foundation/SystemLibrary.h"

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

// What the system's loader ends a process with when it cannot start it.
const unsigned long LOADER_FAILURES[] = {
    0xC0000135,   // STATUS_DLL_NOT_FOUND
    0xC0000138,   // STATUS_ORDINAL_NOT_FOUND
    0xC0000139,   // STATUS_ENTRYPOINT_NOT_FOUND
    0xC000007B,   // STATUS_INVALID_IMAGE_FORMAT
    0xC0000142,   // STATUS_DLL_INIT_FAILED
};
const unsigned long DLL_NOT_FOUND = 0xC0000135;

const char *const DIRECTX_MISSING_TEXT =
    "The screensaver needs the DirectX 9 runtime, which is not installed on this computer (d3dx9_43.dll is "
    "missing). Please install the DirectX End-User Runtime from Microsoft and try again.";
const char *const CANT_START_TEXT =
    "Can't start the screensaver! Error code: %u. Please try to restart your computer.";

bool D3DXLoads() {
    const HMODULE d3dx = LoadSystemLibrary("d3dx9_43.dll");
    if (d3dx == nullptr) {
        return false;
    }
    ::FreeLibrary(d3dx);
    return true;
}

} // namespace

PlayerStart ClassifyPlayerExit(unsigned long exitCode, bool d3dxLoads) {
    for (const unsigned long failure : LOADER_FAILURES) {
        if (exitCode == failure) {
            return exitCode == DLL_NOT_FOUND && !d3dxLoads ? PlayerStart::DirectXMissing : PlayerStart::LoaderFailed;
        }
    }
    return PlayerStart::Ran;
}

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
    // The player inherits the error mode: when the loader cannot start it, the
    // system shows no box of its own, and the one below says why.
    const UINT errorMode = ::SetErrorMode(SEM_FAILCRITICALERRORS);
    ::SetErrorMode(errorMode | SEM_FAILCRITICALERRORS);
    const BOOL started = ::CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                          folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    const DWORD error = ::GetLastError();
    ::SetErrorMode(errorMode);
    if (!started) {
        ShowError(FormatString(language.Translate(CANT_START_TEXT), static_cast<unsigned>(error)));
        return;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    switch (ClassifyPlayerExit(exitCode, exitCode == DLL_NOT_FOUND && D3DXLoads())) {
    case PlayerStart::DirectXMissing:
        ShowError(language.Translate(DIRECTX_MISSING_TEXT));
        break;
    case PlayerStart::LoaderFailed:
        ShowError(FormatString(language.Translate(CANT_START_TEXT), static_cast<unsigned>(exitCode)));
        break;
    case PlayerStart::Ran:
        break;
    }
}
