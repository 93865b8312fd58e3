#pragma once
// Small helpers of the foundation library.

#include <cstdint>
#include <string>
#include <vector>

// Reads a text file found through the main storage and cuts it at every
// carriage return and at every line feed, each a separator of its own (so a
// CR LF pair leaves an empty piece between them, and a final line end a final
// empty piece). The pieces replace the content of `lines`. `lineNumbers`, when
// given, receives the line each piece stands on, counting from 1, a CR LF pair
// ending one line. A file that cannot be opened or is empty is logged and
// leaves both lists untouched.
void LoadStringsFile(const char *name, std::vector<std::string> &lines, std::vector<int> *lineNumbers = nullptr);

// The processor's clock in MHz: time-stamp-counter cycles over a 50 ms busy
// wait on the performance counter, less those of the wait's fixed cost, per
// microsecond. -1 on a processor without a time-stamp counter.
int64_t GetCpuSpeedMHz();

// The processor's clock, measured once when the object is made.
class CpuSpeed {
public:
    CpuSpeed();
    int32_t GetMHz() const { return m_mhz; }

private:
    int32_t m_mhz;
};

// The size of a file of the file system; 0 when it cannot be opened, which
// `opened` (when given) tells apart from an empty file.
int32_t GetFileLength(const char *path, bool *opened = nullptr);

// True when the user's locale writes times with a 24-hour clock.
bool Uses24HourClock();
// False only when the user's location is known to be the United States (244)
// or the Bahamas (24), whose users get the other units.
bool CheckUserGeoId();
// True when the calling thread's user belongs to the built-in Administrators group.
bool IsUserAdministrator();

// The angle in [0, 2 pi).
float WrapAngle(float radians);

// Starts a program. On a machine whose screensaver is secure
// ("ScreenSaverIsSecure" of HKEY_CURRENT_USER "Control Panel\Desktop" is "1")
// the start goes through the system folder's "ExecDLL.dll" (its export
// "eCreateProcess" with the same three arguments, non-zero when it started the
// program), which is loaded by its full path only; when that is not so or fails,
// through ShellExecuteA (`useShell`) or CreateProcessA with the parameters as
// the command line. True when the program was started.
bool LaunchProcess(const char *application, const char *parameters, bool useShell);

// The calling form of "eCreateProcess".
typedef int(__cdecl *ExecCreateProcessFunction)(const char *application, const char *parameters, int useShell);
