#include "DriverSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace driver {

std::string ToWindowsPath(const std::string &path) {
    if (path.empty() || path[0] != '/')
        return path;
    std::string result = "Z:" + path;
    for (char &c : result) {
        if (c == '/')
            c = '\\';
    }
    return result;
}

Process::~Process() {
    Kill();
    if (m_process)
        CloseHandle(m_process);
}

bool Process::Start(const std::string &exe, const std::string &args, const std::string &folder,
                    const std::string &desktop) {
    std::string commandLine = "\"" + exe + "\"";
    if (!args.empty())
        commandLine += " " + args;
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    std::vector<char> desktopName(desktop.begin(), desktop.end());
    desktopName.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    if (!desktop.empty())
        startup.lpDesktop = desktopName.data();
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info))
        return false;
    CloseHandle(info.hThread);
    m_process = info.hProcess;
    m_id = info.dwProcessId;
    return true;
}

bool Process::Attach(DWORD id) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, id);
    if (!process)
        return false;
    Kill();
    if (m_process)
        CloseHandle(m_process);
    m_process = process;
    m_id = id;
    return true;
}

bool Process::WaitForExit(DWORD timeoutMs, DWORD &exitCode) {
    if (!m_process || WaitForSingleObject(m_process, timeoutMs) != WAIT_OBJECT_0)
        return false;
    return GetExitCodeProcess(m_process, &exitCode) != FALSE;
}

bool Process::IsRunning() const {
    return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

void Process::Kill() {
    if (IsRunning()) {
        TerminateProcess(m_process, 1);
        WaitForSingleObject(m_process, 10000);
    }
}

namespace {

struct WindowSearch {
    const std::string *className;
    const std::string *title;
    DWORD processId;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
    WindowSearch &search = *reinterpret_cast<WindowSearch *>(param);
    char name[256] = {};
    GetClassNameA(window, name, sizeof(name));
    if (*search.className != name)
        return TRUE;
    if (!search.title->empty()) {
        char text[512] = {};
        GetWindowTextA(window, text, sizeof(text));
        if (*search.title != text)
            return TRUE;
    }
    if (search.processId) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != search.processId)
            return TRUE;
    }
    search.found = window;
    return FALSE;
}

} // namespace

HWND FindTopWindow(const std::string &className, const std::string &title, DWORD processId) {
    WindowSearch search = {&className, &title, processId, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForTopWindow(const std::string &className, DWORD timeoutMs, DWORD processId) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND window = FindTopWindow(className, std::string(), processId))
            return window;
        if (GetTickCount() - start > timeoutMs)
            return nullptr;
        Sleep(100);
    }
}

bool WaitUntilGone(HWND window, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (IsWindow(window)) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(100);
    }
    return true;
}

bool PostKey(HWND window, UINT virtualKey) {
    const UINT scan = MapVirtualKeyA(virtualKey, 0);
    return PostMessageA(window, WM_KEYDOWN, virtualKey, LPARAM(1 | (scan << 16))) != FALSE;
}

bool NamedMutexExists(const std::string &name) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (!mutex)
        return false;
    CloseHandle(mutex);
    return true;
}

bool NamedEventExists(const std::string &name) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
    if (!event)
        return false;
    CloseHandle(event);
    return true;
}

bool SignalNamedEvent(const std::string &name) {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (!event)
        return false;
    const bool ok = SetEvent(event) != FALSE;
    CloseHandle(event);
    return ok;
}

HKEY RootKey(const std::string &name) {
    if (name == "HKCU" || name == "HKEY_CURRENT_USER")
        return HKEY_CURRENT_USER;
    return HKEY_LOCAL_MACHINE;
}

bool ReadRegistryText(HKEY root, const std::string &key, const std::string &value, std::string &text) {
    HKEY handle;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &handle) != ERROR_SUCCESS)
        return false;
    char buffer[4096] = {};
    DWORD size = sizeof(buffer) - 1;
    DWORD type = 0;
    const LONG result = RegQueryValueExA(handle, value.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size);
    RegCloseKey(handle);
    if (result != ERROR_SUCCESS)
        return false;
    text.assign(buffer, strnlen(buffer, size));
    return true;
}

bool WriteRegistryText(HKEY root, const std::string &key, const std::string &value, const std::string &text) {
    HKEY handle;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG result = RegSetValueExA(handle, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                                       DWORD(text.size() + 1));
    RegCloseKey(handle);
    return result == ERROR_SUCCESS;
}

void DeleteRegistryValue(HKEY root, const std::string &key, const std::string &value) {
    HKEY handle;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_WRITE | KEY_WOW64_64KEY, &handle) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(handle, value.c_str());
    RegCloseKey(handle);
}

double ScreenImage::MeanBrightness() const {
    if (pixels.empty())
        return 0.0;
    double sum = 0.0;
    for (uint32_t p : pixels)
        sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    return sum / (3.0 * double(pixels.size()));
}

double ScreenImage::DifferenceTo(const ScreenImage &other) const {
    if (other.width != width || other.height != height || pixels.empty())
        return 1.0;
    size_t differ = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] != other.pixels[i])
            ++differ;
    }
    return double(differ) / double(pixels.size());
}

bool CaptureScreen(ScreenImage &image) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    if (!screen)
        return false;
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        ok = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY) != FALSE;
        SelectObject(memory, old);
        if (ok) {
            image.width = width;
            image.height = height;
            const uint32_t *source = static_cast<const uint32_t *>(bits);
            image.pixels.assign(source, source + size_t(width) * height);
            for (uint32_t &p : image.pixels)
                p &= 0x00FFFFFF;
        }
    }
    if (bitmap)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

bool SaveBitmap(const ScreenImage &image, const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const uint32_t dataSize = uint32_t(image.pixels.size() * 4);
    BITMAPFILEHEADER header = {};
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    header.bfSize = header.bfOffBits + dataSize;
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = image.width;
    info.biHeight = -image.height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    info.biSizeImage = dataSize;
    bool ok = std::fwrite(&header, sizeof(header), 1, file) == 1 && std::fwrite(&info, sizeof(info), 1, file) == 1 &&
              std::fwrite(image.pixels.data(), 1, dataSize, file) == dataSize;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

std::string PlayerLogPath() {
    char folder[2048] = {};
    GetSystemDirectoryA(folder, sizeof(folder));
    return std::string(folder) + "\\Veloran.log";
}

std::string ReadPlayerLog() {
    std::string text = ReadTextFile(PlayerLogPath());
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\0'; }), text.end());
    return text;
}

bool WaitForPlayerLog(const std::string &text, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (ReadPlayerLog().find(text) == std::string::npos) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(100);
    }
    return true;
}

std::string ReadTextFile(const std::string &path) {
    std::string text;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return text;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

bool FileExists(const std::string &path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace driver
