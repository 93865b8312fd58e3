// veloran_fakeshell: the desktop shell's windows for the wallpaper's system tests.
//
//   veloran_fakeshell [--windows MAJOR.MINOR.BUILD] [--record FILE]
//
// --windows makes Wine report that Windows version to programs started while the
// shell runs (Wine reads CurrentVersion and CurrentBuildNumber of
// HKLM\Software\Microsoft\Windows NT\CurrentVersion at each process start); the
// old values come back when the shell ends. A build of 26100 or later builds the
// new shell's window tree, anything else the classic one.
// --record appends one line per 0x052C message to FILE.
//
//   veloran_fakeshell --command ID
//
// sends WM_COMMAND ID to the wallpaper's window below the desktop, as the
// notification area's menu would have it done, and ends.
// The shell ends when its "Progman" window gets WM_CLOSE.

#include "FakeDesktopShell.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kVersionKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion";

bool ReadText(HKEY key, const char *name, std::string &text) {
    char buffer[256] = {};
    DWORD size = sizeof(buffer) - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    text.assign(buffer);
    return true;
}

void WriteText(HKEY key, const char *name, const std::string &text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()), DWORD(text.size() + 1));
}

// The reported Windows version, changed for the shell's lifetime.
class CReportedVersion {
public:
    bool Set(const std::string &version) {
        const size_t lastDot = version.rfind('.');
        if (lastDot == std::string::npos || version.find('.') == lastDot)
            return false;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &m_key) !=
            ERROR_SUCCESS)
            return false;
        m_saved = ReadText(m_key, "CurrentVersion", m_oldVersion) && ReadText(m_key, "CurrentBuildNumber", m_oldBuild);
        WriteText(m_key, "CurrentVersion", version.substr(0, lastDot));
        WriteText(m_key, "CurrentBuildNumber", version.substr(lastDot + 1));
        return true;
    }
    ~CReportedVersion() {
        if (!m_key)
            return;
        if (m_saved) {
            WriteText(m_key, "CurrentVersion", m_oldVersion);
            WriteText(m_key, "CurrentBuildNumber", m_oldBuild);
        }
        RegCloseKey(m_key);
    }

private:
    HKEY m_key = nullptr;
    bool m_saved = false;
    std::string m_oldVersion;
    std::string m_oldBuild;
};

BOOL CALLBACK FindPlayerChild(HWND window, LPARAM found) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    if (std::string(name) != "Direct3D Window")
        return TRUE;
    *reinterpret_cast<HWND *>(found) = window;
    return FALSE;
}

BOOL CALLBACK FindPlayerBelow(HWND topLevel, LPARAM found) {
    EnumChildWindows(topLevel, FindPlayerChild, found);
    return *reinterpret_cast<HWND *>(found) == nullptr;
}

int SendCommand(const char *id) {
    HWND player = nullptr;
    EnumWindows(FindPlayerBelow, reinterpret_cast<LPARAM>(&player));
    if (!player) {
        std::fprintf(stderr, "no wallpaper window below the desktop\n");
        return 1;
    }
    SendMessageA(player, WM_COMMAND, WPARAM(std::strtoul(id, nullptr, 0)), 0);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "--command")
        return SendCommand(argv[2]);
    std::string version;
    std::string record;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--windows") {
            version = argv[i + 1];
        } else if (option == "--record") {
            record = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: veloran_fakeshell [--windows MAJOR.MINOR.BUILD] [--record FILE]\n");
            return 2;
        }
    }
    CReportedVersion reported;
    FakeShellLayout layout = FAKE_SHELL_CLASSIC;
    if (!version.empty()) {
        if (!reported.Set(version)) {
            std::fprintf(stderr, "cannot set the reported Windows version to %s\n", version.c_str());
            return 1;
        }
        const unsigned long build = std::strtoul(version.substr(version.rfind('.') + 1).c_str(), nullptr, 10);
        if (build >= 26100)
            layout = FAKE_SHELL_NEW;
    }
    CFakeDesktopShell shell(layout, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    if (!record.empty())
        shell.RecordTo(record);
    MSG message;
    while (IsWindow(shell.Progman()) && GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == shell.Progman() && message.message == WM_CLOSE)
            break;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
