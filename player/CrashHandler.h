#pragma once
// The player's own crash handling. The system's fault box is turned off; instead
// the unhandled-exception filter appends the state of the crash to the log file,
// and the crash callback starts a second copy of the player with "/SHOWEXCEPTION",
// which offers to mail the log, and ends the crashed process.
//
// A crashed process may have a broken heap, a held lock or a damaged runtime, so
// the filter and the callback format into buffers that exist before the crash,
// write with WriteFile to a handle opened at start-up, take no lock, and end the
// process with TerminateProcess, so no destructor and no runtime exit code runs.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

typedef void (*CrashCallback)();

// Called by the filter after logging; null means no call.
extern CrashCallback g_crashCallback;

const int CRASH_STACK_LINES = 40;
const int CRASH_STACK_WORDS_PER_LINE = 10;
const char SHOW_EXCEPTION_SWITCH[] = "/SHOWEXCEPTION";
const char LAST_ERROR_REPORT_TIME_VALUE[] = "LastErrorReportTime";
const char ERROR_REPORT_DATE_PICTURE[] = "ddMMyy";

// What the crash block shows. The registers keep their 32-bit names; a 64-bit
// build shows the whole 64-bit register under each name.
struct CrashState {
    uint64_t address;
    const uint32_t *stack;   // the words from the stack pointer up
    size_t stackWords;       // how many of them lie below the top of the stack
    uint64_t eax, ebx, ecx, edx;
    uint64_t edi, esi, ebp, eip, esp;
    uint32_t segCs, segDs, flags;
};

// Writes the crash block into `buffer`, every line starting with `prefix` (the
// log's time stamp); a line feed comes first when the log is in mid-line. Takes
// no heap memory. Returns the length written; the block is cut at `size` - 1.
size_t FormatCrashBlock(char *buffer, size_t size, const CrashState &state, const char *prefix,
                        bool logAtLineStart);

// The log's line prefix for a time of day: "HH:MM:SS:mmmm - ".
void FormatLogPrefix(char *buffer, size_t size, const SYSTEMTIME &time);

// Whether a report was already made today: the stored date equals today's.
// Today's text is empty when the date cannot be formatted; that never counts as
// the same day, so a failing date never silences every report.
bool IsSameReportDay(const char *stored, const char *today);

// "\"<path>\" /SHOWEXCEPTION" into `buffer`; false when it does not fit.
bool BuildShowExceptionCommand(const char *playerPath, char *buffer, size_t size);

// Turns off the fault box and installs the filter and `ReportCrashAndRestart` as
// its callback. `logPath` is the log file the filter appends to (it may be missing).
void InstallCrashHandler(const char *logPath);

LONG WINAPI CrashExceptionFilter(EXCEPTION_POINTERS *pointers);

// Starts "/SHOWEXCEPTION" unless a report was made today, and ends the process
// with exit code 1. Never returns.
[[noreturn]] void ReportCrashAndRestart();

// Today's date as "ddMMyy"; empty when it cannot be formatted.
std::string GetErrorReportDate();
// Writes today's date as LastErrorReportTime (REG_SZ with its terminating zero)
// under the product key, creating the key when missing.
bool WriteLastErrorReportTime();
