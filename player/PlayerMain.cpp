// The player's entry: the mode from the command line, one instance per mode, the
// log, and then the application's run.

#include "player/PlayerApp.h"

#include "foundation/HttpClient.h"
#include "foundation/Log.h"
#include "player/CrashHandler.h"
#include "player/ErrorReport.h"
#include "player/PlayerGraphics.h"
#include "player/PlayerModes.h"
#include "player/PlayerText.h"
#include "player/ProcessCommandLine.h"

#include <tlhelp32.h>

#include <cstdio>

namespace {

std::string LogFilePath() {
    char folder[2048] = {};
    GetSystemDirectoryA(folder, sizeof(folder));
    return std::string(folder) + "\\" + GetProductName() + ".log";
}

std::string OwnExecutablePath() {
    char path[MAX_PATH * 4] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
    return std::string(path, n < sizeof(path) ? n : 0);
}

MutexAttempt TryCreateMutex(const std::string &name, HANDLE &mutex) {
    mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    return ClassifyMutexAttempt(mutex != nullptr, GetLastError());
}

void CloseIfOpen(HANDLE &handle) {
    if (handle) {
        CloseHandle(handle);
        handle = nullptr;
    }
}

// Ends the other processes that run this player in our mode. The other mode's
// instance and an error report run the same executable and are left alone, as
// is a process whose command line cannot be read (the mutex then stays taken).
void KillOtherPlayerProcesses(bool wallpaper) {
    const std::string ownPath = OwnExecutablePath();
    const DWORD ownId = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == ownId || !IsSamePlayerExecutable(entry.szExeFile, ownPath))
            continue;
        std::string commandLine;
        if (!ReadProcessCommandLine(entry.th32ProcessID, commandLine) || !IsTakeoverTarget(commandLine, wallpaper))
            continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        if (process) {
            TerminateProcess(process, 9);
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
}

// The instance mutex of the mode, taken over from a running instance when
// needed; null when it stays with another process or cannot be created at all.
HANDLE TakeInstanceMutex(const PlayerModeNames &names, bool wallpaper) {
    HANDLE mutex = nullptr;
    if (TryCreateMutex(names.mutexName, mutex) == MUTEX_OWNED)
        return mutex;

    HANDLE quitEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, names.quitEventName.c_str());
    if (quitEvent) {
        SetEvent(quitEvent);
        CloseHandle(quitEvent);
    }
    if (mutex)
        WaitForSingleObject(mutex, 1000);
    else
        Sleep(1000);
    CloseIfOpen(mutex);

    if (TryCreateMutex(names.mutexName, mutex) == MUTEX_OWNED)
        return mutex;
    CloseIfOpen(mutex);
    KillOtherPlayerProcesses(wallpaper);

    for (int attempt = 0; attempt < 10; ++attempt) {
        if (TryCreateMutex(names.mutexName, mutex) == MUTEX_OWNED)
            return mutex;
        CloseIfOpen(mutex);
        Sleep(500);
    }
    return nullptr;
}

int ShowLastErrorReport() {
    FILE *file = std::fopen(LogFilePath().c_str(), "r");
    if (!file)
        return int(E_FAIL);
    std::string text;
    char line[1023];
    while (std::fgets(line, sizeof(line), file))
        text += line;
    std::fclose(file);
    ShowErrorReportDialog(text);
}

void WriteLogHeader(const std::string &title) {
    LogPrintf(GlobalLog, "%s %s.%s.%s (%s %s)\n", title.c_str(), "1", "2", "9", __DATE__, __TIME__);
    std::string buildHash;
    if (FindBuildHash(buildHash))
        LogPrintf(GlobalLog, "Build Hash: %s\n", buildHash.c_str());
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    g_instance = instance;
    const PlayerCommandLine command = ParsePlayerCommandLine(commandLine);
    if (command.mode == PLAYER_MODE_ERROR_REPORT)
        return ShowLastErrorReport();

    SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
    const bool wallpaper = command.mode == PLAYER_MODE_WALLPAPER;
    const PlayerModeNames names = GetPlayerModeNames(wallpaper);

    // Held until the run is over; released before the last wait below.
    HANDLE instanceMutex = TakeInstanceMutex(names, wallpaper);
    if (!instanceMutex)
        return int(E_FAIL);

    HANDLE quitEvent = CreateEventA(nullptr, FALSE, FALSE, names.quitEventName.c_str());
    HANDLE pauseEvent = nullptr;
    if (wallpaper) {
        pauseEvent = CreateEventA(nullptr, FALSE, FALSE, WALLPAPER_PAUSE_EVENT_NAME);
    } else if (HANDLE wallpaperPause = OpenEventA(EVENT_MODIFY_STATE, FALSE, WALLPAPER_PAUSE_EVENT_NAME)) {
        SetEvent(wallpaperPause);
        CloseHandle(wallpaperPause);
    }

    OpenPlayerLog(GlobalLog, LogFilePath(), IsModeRunning(GetPlayerModeNames(!wallpaper).mutexName));
    WriteLogHeader(names.title);

    InstallCrashHandler(LogFilePath().c_str());

    {
        CPlayerApp app(wallpaper);
        if (command.runAtStartup) {
            app.SetRunAtStartupChecked(true);
            app.MarkRunAtStartupDirty();
        }
        app.SetQuitEvent(quitEvent);
        app.SetInstanceMutex(instanceMutex);
        app.SetPauseEvent(pauseEvent);
        app.Run();
        instanceMutex = app.GetInstanceMutex();
    }
    // The run is over: a new instance of the mode may take over now, without
    // waiting for the analytics below or having to end this process. A restart
    // has let the mutex go already.
    if (instanceMutex) {
        ReleaseMutex(instanceMutex);
        CloseHandle(instanceMutex);
    }
    CloseHandle(quitEvent);
    if (pauseEvent)
        CloseHandle(pauseEvent);
    // The application's analytics client sent its last hit as it went; give that
    // request a bounded chance to reach the server before the process ends.
    CHttpClient::WaitForPendingRequests(2000);
    return 0;
}
