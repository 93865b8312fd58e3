#pragma once
// A bound on the log lines that one piece of work writes: loading one file,
// evaluating one effect. While a budget lives, every line this thread writes
// through LogPrintf counts against it (and against the budgets it was opened
// inside); once a line does not fit, that line and every later one are left
// out, and when the budget ends one line says how many were. A file that makes
// the engine complain on every line so costs at most about a thousand lines.
//
// Pure logic: no windows.h, so the native fuzz build links it as it is.

#include <cstddef>
#include <string>

class CLog;

const size_t LOG_LINES_PER_FILE = 1000;

class CLogLineBudget {
public:
    // `what` names the work in the closing line ("effect file Basic.xml").
    explicit CLogLineBudget(const std::string &what, size_t maxLines = LOG_LINES_PER_FILE);
    ~CLogLineBudget();

    size_t GetWritten() const { return m_written; }
    size_t GetLeftOut() const { return m_leftOut; }

    // Asked by LogPrintf before it writes `text`: true when every budget open on
    // this thread has room for its lines (each line feed is one, and a text is at
    // least one), which are then counted; false when it is to be left out.
    static bool Admit(const char *text);

private:
    CLogLineBudget(const CLogLineBudget &) = delete;
    CLogLineBudget &operator=(const CLogLineBudget &) = delete;

    bool HasRoom(size_t lines) const;

    std::string m_what;
    size_t m_max;
    size_t m_written;
    size_t m_leftOut;
    bool m_full;
    CLogLineBudget *m_outer;
};

// The closing line of a budget that left lines out.
std::string FormatLeftOutLine(size_t leftOut, const std::string &what);
