#pragma once
// Helpers shared by the screensaver module's tests: the product key, temporary
// folders, Windows paths of build outputs, and finding windows of a process.

#include <windows.h>

#include <map>
#include <string>
#include <vector>

// The registry values of a key as name -> REG_SZ text; an absent key gives none.
std::map<std::string, std::string> ReadStringValues(HKEY root, const std::string &subKey);
bool KeyExists(HKEY root, const std::string &subKey);
void DeleteKeyTree(HKEY root, const std::string &subKey);
void WriteString(HKEY root, const std::string &subKey, const std::string &name, const std::string &value);
// The REG_SZ text of one value, or `missing` when it is absent.
std::string ReadString(HKEY root, const std::string &subKey, const std::string &name,
                       const std::string &missing = "<missing>");

// Puts the product key, the uninstall entries and the start-with-Windows value
// in a known state (absent) and restores that state when it goes.
class CCleanRegistry {
public:
    CCleanRegistry();
    ~CCleanRegistry();
    static void Clean();
};

// A new empty folder under the temporary folder, removed with its files when
// the object goes. The path has no trailing backslash.
class CTempFolder {
public:
    CTempFolder();
    ~CTempFolder();
    const std::string &GetPath() const { return m_path; }
    std::string File(const std::string &name) const { return m_path + "\\" + name; }

private:
    std::string m_path;
};

void WriteFile(const std::string &path, const std::string &text);
std::string ReadWholeFile(const std::string &path);
bool CopyFileTo(const std::string &from, const std::string &to);

// A build output's path as Wine's Windows side sees it.
std::string ToWindowsPath(const std::string &path);

// The top-level windows of a process with the given class ("" for any).
std::vector<HWND> FindProcessWindows(DWORD processId, const std::string &className);
// Waits up to `milliseconds` for a visible top-level window of the process.
HWND WaitForProcessWindow(DWORD processId, const std::string &className, DWORD milliseconds);
std::string GetText(HWND window);
// The texts of a window's direct children.
std::vector<std::string> GetChildTexts(HWND window);
// The message of a message box (its longest child text) and its OK button.
std::string GetMessageBoxText(HWND box);
void CloseMessageBox(HWND box);

// The colour of a screen pixel as the display shows it.
COLORREF ScreenPixel(int x, int y);

// Dispatches this thread's messages for a while.
void PumpMessages(DWORD milliseconds);
// Removes a quit message a modeless dialog left in this thread's queue.
void DropQuitMessages();

// A started process with its handles.
class CChildProcess {
public:
    CChildProcess() : m_info() {}
    ~CChildProcess();
    bool Start(const std::string &commandLine, const std::string &folder = std::string());
    // True when it ended within `milliseconds`; `exitCode` then holds its code.
    bool WaitForEnd(DWORD milliseconds, DWORD *exitCode = nullptr);
    DWORD GetId() const { return m_info.dwProcessId; }
    HANDLE GetHandle() const { return m_info.hProcess; }

private:
    PROCESS_INFORMATION m_info;
};

// Makes a key refuse every access until the object goes; the key is created
// when missing. Writes through the registry functions then fail as they do
// for a user without rights to HKEY_LOCAL_MACHINE.
class CDeniedKey {
public:
    CDeniedKey(HKEY root, const std::string &subKey);
    ~CDeniedKey();

private:
    HKEY m_root;
    std::string m_subKey;
};
