#pragma once
// Watching and steering Windows programs from outside, for system tests and the
// test driver: processes and their full exit codes, windows by class and title,
// posted input, named kernel objects, the registry, the screen and the player's log.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace driver {

// "/work/x" -> "Z:\work\x"; Windows paths come back unchanged.
std::string ToWindowsPath(const std::string &path);

// A started program; one that still runs when its Process goes is ended then, so
// a test that stops early leaves nothing running behind it.
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Starts `exe` with the command line "\"exe\" args" in `folder` (empty: ours),
    // on the named desktop (empty: ours).
    bool Start(const std::string &exe, const std::string &args, const std::string &folder,
               const std::string &desktop = std::string());
    // Takes on a process that something else started (one that this object ran
    // before is ended first).
    bool Attach(DWORD id);
    // The full 32-bit exit code, or false when the process still runs after `timeoutMs`.
    bool WaitForExit(DWORD timeoutMs, DWORD &exitCode);
    bool IsRunning() const;
    void Kill();
    DWORD Id() const { return m_id; }
    HANDLE Handle() const { return m_process; }

private:
    HANDLE m_process = nullptr;
    DWORD m_id = 0;
};

// The first visible or hidden top-level window of that class (and title when not
// empty) that belongs to `processId` (0: any process).
HWND FindTopWindow(const std::string &className, const std::string &title = std::string(),
                   DWORD processId = 0);
HWND WaitForTopWindow(const std::string &className, DWORD timeoutMs, DWORD processId = 0);
bool WaitUntilGone(HWND window, DWORD timeoutMs);

bool PostKey(HWND window, UINT virtualKey);

bool NamedMutexExists(const std::string &name);
bool NamedEventExists(const std::string &name);
bool SignalNamedEvent(const std::string &name);

// HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER by "HKLM"/"HKCU"; values are REG_SZ.
HKEY RootKey(const std::string &name);
bool ReadRegistryText(HKEY root, const std::string &key, const std::string &value, std::string &text);
bool WriteRegistryText(HKEY root, const std::string &key, const std::string &value, const std::string &text);
void DeleteRegistryValue(HKEY root, const std::string &key, const std::string &value);

// The whole screen as 0x00RRGGBB pixels, top row first.
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
    double MeanBrightness() const;                      // 0..255
    double DifferenceTo(const ScreenImage &other) const; // share of pixels that differ
};
bool CaptureScreen(ScreenImage &image);
bool SaveBitmap(const ScreenImage &image, const std::string &path);

std::string PlayerLogPath();
// The player's log as written, its line ends as "\n".
std::string ReadPlayerLog();
// Waits up to `timeoutMs` for `text` to stand in the player's log.
bool WaitForPlayerLog(const std::string &text, DWORD timeoutMs);
std::string ReadTextFile(const std::string &path);
bool FileExists(const std::string &path);

} // namespace driver
