#include "SaverTestSupport.h"

#include "foundation/SettingsValues.h"
#include "saver/PlayerLauncher.h"
#include "saver/SettingsDlg.h"

#include <cstdio>
#include <fstream>
#include <sstream>

std::map<std::string, std::string> ReadStringValues(HKEY root, const std::string &subKey) {
    std::map<std::string, std::string> values;
    HKEY key;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return values;
    }
    for (DWORD i = 0;; i++) {
        char name[2048];
        DWORD nameLength = sizeof(name);
        std::vector<BYTE> data(65536);
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data.data(), &dataLength) != ERROR_SUCCESS) {
            break;
        }
        std::string text(reinterpret_cast<const char *>(data.data()), dataLength);
        if (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        values[name] = text;
    }
    RegCloseKey(key);
    return values;
}

bool KeyExists(HKEY root, const std::string &subKey) {
    HKEY key;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

void DeleteKeyTree(HKEY root, const std::string &subKey) {
    RegDeleteTreeA(root, subKey.c_str());
    RegDeleteKeyA(root, subKey.c_str());
}

void WriteString(HKEY root, const std::string &subKey, const std::string &name, const std::string &value) {
    HKEY key;
    if (RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>(value.size()));
    RegCloseKey(key);
}

std::string ReadString(HKEY root, const std::string &subKey, const std::string &name, const std::string &missing) {
    const std::map<std::string, std::string> values = ReadStringValues(root, subKey);
    const auto found = values.find(name);
    return found == values.end() ? missing : found->second;
}

void CCleanRegistry::Clean() {
    DeleteKeyTree(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, UNINSTALL_ENTRY_KEY);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, COMBINED_UNINSTALL_ENTRY_KEY);
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, RUN_VALUE);
        RegCloseKey(key);
    }
}

CCleanRegistry::CCleanRegistry() {
    Clean();
}

CCleanRegistry::~CCleanRegistry() {
    Clean();
}

CTempFolder::CTempFolder() {
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    static unsigned counter = 0;
    for (;;) {
        char name[MAX_PATH];
        std::snprintf(name, sizeof(name), "%sveloran-saver-%lu-%u", base, GetCurrentProcessId(), counter++);
        if (CreateDirectoryA(name, nullptr)) {
            m_path = name;
            break;
        }
    }
}

namespace {

void RemoveFolder(const std::string &path) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string child = path + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveFolder(child);
            } else {
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

} // namespace

CTempFolder::~CTempFolder() {
    RemoveFolder(m_path);
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
}

std::string ReadWholeFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool CopyFileTo(const std::string &from, const std::string &to) {
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

std::string ToWindowsPath(const std::string &path) {
    if (path.empty() || path[0] != '/') {
        return path;
    }
    std::string windows = "Z:" + path;
    for (char &c : windows) {
        if (c == '/') {
            c = '\\';
        }
    }
    return windows;
}

namespace {

struct windowSearch_t {
    DWORD processId;
    std::string className;
    bool visibleOnly;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
    windowSearch_t &search = *reinterpret_cast<windowSearch_t *>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId) {
        return TRUE;
    }
    if (search.visibleOnly && !IsWindowVisible(window)) {
        return TRUE;
    }
    char name[256] = {};
    GetClassNameA(window, name, sizeof(name));
    if (search.className.empty() || search.className == name) {
        search.found.push_back(window);
    }
    return TRUE;
}

} // namespace

std::vector<HWND> FindProcessWindows(DWORD processId, const std::string &className) {
    windowSearch_t search = { processId, className, false, {} };
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForProcessWindow(DWORD processId, const std::string &className, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    do {
        windowSearch_t search = { processId, className, true, {} };
        EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
        if (!search.found.empty()) {
            return search.found.front();
        }
        PumpMessages(50);
    } while (GetTickCount() - start < milliseconds);
    return nullptr;
}

std::string GetText(HWND window) {
    char text[1024] = {};
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                        nullptr);
    return text;
}

std::vector<std::string> GetChildTexts(HWND window) {
    std::vector<std::string> texts;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        texts.push_back(GetText(child));
    }
    return texts;
}

std::string GetMessageBoxText(HWND box) {
    std::string message;
    for (const std::string &text : GetChildTexts(box)) {
        if (text.size() > message.size()) {
            message = text;
        }
    }
    return message;
}

void CloseMessageBox(HWND box) {
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

COLORREF ScreenPixel(int x, int y) {
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, 1, 1);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, 1, 1, screen, x, y, SRCCOPY);
    const COLORREF colour = GetPixel(memory, 0, 0);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return colour;
}

void PumpMessages(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < milliseconds);
}

void DropQuitMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

CChildProcess::~CChildProcess() {
    if (m_info.hProcess != nullptr) {
        if (WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_info.hProcess, 1);
        }
        CloseHandle(m_info.hThread);
        CloseHandle(m_info.hProcess);
    }
}

bool CChildProcess::Start(const std::string &commandLine, const std::string &folder) {
    std::string line = commandLine;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    return CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &m_info) != 0;
}

bool CChildProcess::WaitForEnd(DWORD milliseconds, DWORD *exitCode) {
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjects(1, &m_info.hProcess, FALSE, 50, QS_ALLINPUT);
        if (result == WAIT_OBJECT_0) {
            if (exitCode != nullptr) {
                GetExitCodeProcess(m_info.hProcess, exitCode);
            }
            return true;
        }
        PumpMessages(0);
        if (GetTickCount() - start >= milliseconds) {
            return false;
        }
    }
}

namespace {

bool SetKeyDacl(HKEY root, const std::string &subKey, PACL dacl) {
    HKEY key;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
    const LONG result = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

} // namespace

CDeniedKey::CDeniedKey(HKEY root, const std::string &subKey) : m_root(root), m_subKey(subKey) {
    HKEY key;
    if (RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        RegCloseKey(key);
    }
    static ACL empty;
    InitializeAcl(&empty, sizeof(empty), ACL_REVISION);
    SetKeyDacl(root, subKey, &empty);
}

CDeniedKey::~CDeniedKey() {
    SetKeyDacl(m_root, m_subKey, nullptr);   // a null DACL grants everything again
}
