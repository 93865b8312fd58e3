#include "player/DesktopAttachment.h"

#include "foundation/Registry.h"
#include "foundation/SystemLibrary.h"

const char DESKTOP_KEY[] = "Control Panel\\Desktop";
const char DESKTOP_WALLPAPER[] = "WallPaper";

namespace {

typedef LONG(WINAPI *RtlGetVersionFunction)(OSVERSIONINFOEXW *);

bool HasChildOfClass(HWND window, const char *className) {
    return FindWindowExA(window, nullptr, className, nullptr) != nullptr;
}

void SendToProgman(HWND progman, LPARAM lParam) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(progman, PROGMAN_SPAWN_WORKER, 13, lParam, SMTO_NORMAL, 1000, &result);
}

} // namespace

bool IsNewShellBuild(unsigned long build) {
    return build >= NEW_SHELL_FIRST_BUILD;
}

unsigned long ReadWindowsBuild() {
    // ntdll is in every process already: no search for a file of that name.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll)
        return 0;
    RtlGetVersionFunction getVersion =
        reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!getVersion)
        return 0;
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (getVersion(&info) != 0)
        return 0;
    return info.dwBuildNumber;
}

bool IsWindows8OrGreater() {
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = 6;
    info.dwMinorVersion = 2;
    info.wServicePackMajor = 0;
    DWORDLONG condition = 0;
    condition = VerSetConditionMask(condition, VER_MAJORVERSION, VER_GREATER_EQUAL);
    condition = VerSetConditionMask(condition, VER_MINORVERSION, VER_GREATER_EQUAL);
    condition = VerSetConditionMask(condition, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, condition) != FALSE;
}

HWND FindProgman() {
    return FindWindowA("Progman", "Program Manager");
}

void NotifyProgman() {
    if (HWND progman = FindProgman())
        SendMessageA(progman, PROGMAN_SPAWN_WORKER, 13, 1);
}

HWND FindWorkerWindow(DWORD timeoutMs, bool &foundIconView) {
    foundIconView = false;
    HWND worker = nullptr;
    const DWORD start = GetTickCount();
    do {
        Sleep(10);
        worker = FindWindowExA(nullptr, worker, "WorkerW", nullptr);
        if (worker && HasChildOfClass(worker, "SHELLDLL_DefView")) {
            foundIconView = true;
            HWND next = FindWindowExA(nullptr, worker, "WorkerW", nullptr);
            if (next)
                return next;
        }
    } while (GetTickCount() - start < timeoutMs);
    return worker;
}

DesktopAttachment AttachToDesktopWindows(unsigned long build, bool windows8OrGreater, DWORD timeoutMs) {
    DesktopAttachment attachment = {nullptr, IsNewShellBuild(build), nullptr};
    HWND progman = FindProgman();
    if (!progman)
        return attachment;
    SendToProgman(progman, 0);
    SendToProgman(progman, 1);
    if (attachment.newShell) {
        attachment.parent = progman;
        return attachment;
    }
    bool foundIconView = false;
    HWND worker = FindWorkerWindow(timeoutMs, foundIconView);
    if (!foundIconView || !worker)
        return attachment;
    if (windows8OrGreater) {
        attachment.parent = worker;
    } else {
        ShowWindow(worker, SW_HIDE);
        attachment.hiddenWorker = worker;
        attachment.parent = progman;
    }
    return attachment;
}

bool SetDwmComposition(bool enable) {
    typedef HRESULT(WINAPI * IsEnabledFunction)(BOOL *);
    typedef HRESULT(WINAPI * EnableFunction)(UINT);
    const CSystemLibrary dwmapi("dwmapi.dll");
    if (!dwmapi.Get())
        return false;
    IsEnabledFunction isEnabled =
        reinterpret_cast<IsEnabledFunction>(reinterpret_cast<void *>(dwmapi.Find("DwmIsCompositionEnabled")));
    EnableFunction enableComposition =
        reinterpret_cast<EnableFunction>(reinterpret_cast<void *>(dwmapi.Find("DwmEnableComposition")));
    bool switched = false;
    BOOL enabled = FALSE;
    if (isEnabled && enableComposition && SUCCEEDED(isEnabled(&enabled)) && (enabled != FALSE) != enable) {
        enableComposition(enable ? 1 : 0);
        switched = true;
    }
    return switched;
}

CRegistryTextWatch::CRegistryTextWatch() : m_root(nullptr), m_event(nullptr), m_key(nullptr) {}

CRegistryTextWatch::~CRegistryTextWatch() {
    Stop();
}

std::string CRegistryTextWatch::ReadText() const {
    std::string text;
    if (FAILED(ReadRegistryString(m_root, m_subKey, m_valueName, text, false)))
        text.clear();
    return text;
}

bool CRegistryTextWatch::Arm() {
    return RegNotifyChangeKeyValue(m_key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_event, TRUE) == ERROR_SUCCESS;
}

bool CRegistryTextWatch::Start(HKEY root, const std::string &subKey, const std::string &valueName) {
    Stop();
    m_root = root;
    m_subKey = subKey;
    m_valueName = valueName;
    m_text = ReadText();
    m_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!m_event || RegOpenKeyExA(root, subKey.c_str(), 0, KEY_NOTIFY, &m_key) != ERROR_SUCCESS) {
        m_key = nullptr;
        return false;
    }
    return Arm();
}

bool CRegistryTextWatch::HasChanged() {
    if (!m_event || !m_key || WaitForSingleObject(m_event, 0) != WAIT_OBJECT_0)
        return false;
    Arm();
    const std::string text = ReadText();
    const bool changed = text != m_text;
    m_text = text;
    return changed;
}

void CRegistryTextWatch::TakeCurrentText() {
    if (m_event && m_key && WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0)
        Arm();
    m_text = ReadText();
}

void CRegistryTextWatch::Stop() {
    // The key first: closing it cancels the pending notification, which could
    // otherwise signal a handle that no longer belongs to the event.
    if (m_key) {
        RegCloseKey(m_key);
        m_key = nullptr;
    }
    if (m_event) {
        CloseHandle(m_event);
        m_event = nullptr;
    }
}
