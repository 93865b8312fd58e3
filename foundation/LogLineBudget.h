#pragma once
// A bound on the log that one piece of work writes: loading one file,
// evaluating one effect. While a budget is open, every text this thread writes
// through LogPrintf or LogWrite counts against it (and against the budgets it
// was opened inside), by its lines and by its bytes; once a text does not fit,
// that text and every later one are left out, and when the budget ends one
// line says how many lines were. A text longer than LOG_TEXT_BYTES is cut with
// a note of what was left out. A file that makes the engine complain on every
// line, with every complaint as long as a log line holds, so costs at most
// about a thousand lines and a quarter of a MiB.
//
// Work that comes back again and again (a scene's frames) keeps one account
// for all of its runs (CLogLineAccount) and opens it for each run: what all
// runs together write is bounded, and the account's last line counts the rest.
//
// Pure logic: no windows.h, so the native fuzz build links it as it is.

#include <cstddef>
#include <string>

class CLog;

const size_t LOG_LINES_PER_FILE = 1000;
const size_t LOG_BYTES_PER_FILE = size_t(256) << 10;
// The most of one text that is written while a budget is open.
const size_t LOG_TEXT_BYTES = 4096;
// The most of a budget's name that its closing line gives.
const size_t LOG_BUDGET_NAME_BYTES = 256;

// The bounds and counts of one budget or account.
struct CLogLineCount {
    CLogLineCount(const std::string &what, size_t maxLines, size_t maxBytes);

    bool HasRoom(size_t moreLines, size_t moreBytes) const {
        return !full && moreLines <= maxLines - lines && moreBytes <= maxBytes - bytes;
    }

    std::string what;  // at most LOG_BUDGET_NAME_BYTES of the name given
    size_t maxLines;
    size_t maxBytes;
    size_t lines;      // written
    size_t bytes;      // written
    size_t leftOut;    // lines
    bool full;         // a text was left out: so is every later one
};

class CLogLineAccount;

class CLogLineBudget {
public:
    // `what` names the work in the closing line ("effect file Basic.xml"). A
    // budget given only its lines has the same share of the bytes: half the
    // lines, half the bytes.
    explicit CLogLineBudget(const std::string &what, size_t maxLines = LOG_LINES_PER_FILE);
    CLogLineBudget(const std::string &what, size_t maxLines, size_t maxBytes);
    // Opens `account` on this thread until this budget ends; the account
    // writes the closing line when it ends itself. An account open on this
    // thread already counts each text once.
    explicit CLogLineBudget(CLogLineAccount &account);
    ~CLogLineBudget();

    size_t GetWritten() const { return m_count->lines; }
    size_t GetWrittenBytes() const { return m_count->bytes; }
    size_t GetLeftOut() const { return m_count->leftOut; }

    // Asked before `text` is written, under the log's lock. With no budget open
    // on this thread the text is written as it is. Otherwise a text longer than
    // LOG_TEXT_BYTES is cut to that many bytes and a note of how many more there
    // were (`wholeLength` is the length the text had before any earlier cut);
    // then true when every open budget has room for its lines (each line feed
    // is one, and a text is at least one) and bytes, which are then counted,
    // and false when it is to be left out.
    static bool Admit(std::string &text, size_t wholeLength);
    static bool Admit(std::string &text) { return Admit(text, text.size()); }

private:
    CLogLineBudget(const CLogLineBudget &) = delete;
    CLogLineBudget &operator=(const CLogLineBudget &) = delete;

    // Writes the closing line of `count` when it left lines out, as a line of
    // `outer` and the budgets around it.
    static void Close(CLogLineCount &count, CLogLineBudget *outer);

    CLogLineCount m_ownCount;
    CLogLineCount *m_count;
    bool m_closes;  // writes the closing line of m_count when it ends
    bool m_again;   // m_count is open further out on this thread: not counted here
    CLogLineBudget *m_outer;

    friend class CLogLineAccount;
};

// The budget of work that runs many times over a long life: each run opens it
// with a CLogLineBudget, and what all runs write counts against one bound.
class CLogLineAccount {
public:
    explicit CLogLineAccount(const std::string &what, size_t maxLines = LOG_LINES_PER_FILE);
    CLogLineAccount(const std::string &what, size_t maxLines, size_t maxBytes);
    ~CLogLineAccount();

    size_t GetWritten() const { return m_count.lines; }
    size_t GetWrittenBytes() const { return m_count.bytes; }
    size_t GetLeftOut() const { return m_count.leftOut; }

private:
    CLogLineAccount(const CLogLineAccount &) = delete;
    CLogLineAccount &operator=(const CLogLineAccount &) = delete;

    CLogLineCount m_count;

    friend class CLogLineBudget;
};

// The bytes that go with `lines` lines: LOG_BYTES_PER_FILE for
// LOG_LINES_PER_FILE, and no bound for lines that have none.
size_t LogBytesForLines(size_t lines);
// The closing line of a budget that left lines out.
std::string FormatLeftOutLine(size_t leftOut, const std::string &what);
// Cuts `text` to LOG_TEXT_BYTES and ends it with the note of what was left out
// of the `wholeLength` bytes it had; a shorter text stays as it is.
void CutLoggedText(std::string &text, size_t wholeLength);
