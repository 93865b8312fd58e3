#include "foundation/LogLineBudget.h"

#include "foundation/Log.h"

#include <algorithm>
#include <limits>

namespace {

thread_local CLogLineBudget *s_innermost = nullptr;

size_t CountLines(const std::string &text) {
    const size_t lines = size_t(std::count(text.begin(), text.end(), '\n'));
    return lines > 0 ? lines : 1;
}

std::string CutName(const std::string &name) {
    if (name.size() <= LOG_BUDGET_NAME_BYTES)
        return name;
    return name.substr(0, LOG_BUDGET_NAME_BYTES) + "...";
}

} // namespace

CLogLineCount::CLogLineCount(const std::string &name, size_t lineBound, size_t byteBound)
    : what(CutName(name)), maxLines(lineBound), maxBytes(byteBound), lines(0), bytes(0), leftOut(0),
      full(false) {}

// The closing line of `count` is a line of the work around it (`outer` and the
// budgets it was opened inside): when that has no room left either, its own
// closing line counts these lines too.
void CLogLineBudget::Close(CLogLineCount &count, CLogLineBudget *outer) {
    if (count.leftOut == 0)
        return;
    const std::string line = FormatLeftOutLine(count.leftOut, count.what);
    CLogLineCount *refused = nullptr;
    for (CLogLineBudget *budget = outer; budget && !refused; budget = budget->m_outer)
        if (!budget->m_count->HasRoom(1, line.size()))
            refused = budget->m_count;
    if (!refused) {
        LogPrintf(GlobalLog, "%s", line.c_str());
        return;
    }
    refused->full = true;
    refused->leftOut += count.leftOut;
}

CLogLineBudget::CLogLineBudget(const std::string &what, size_t maxLines)
    : CLogLineBudget(what, maxLines, LogBytesForLines(maxLines)) {}

CLogLineBudget::CLogLineBudget(const std::string &what, size_t maxLines, size_t maxBytes)
    : m_ownCount(what, maxLines, maxBytes), m_count(&m_ownCount), m_closes(true), m_again(false),
      m_outer(s_innermost) {
    s_innermost = this;
}

CLogLineBudget::CLogLineBudget(CLogLineAccount &account)
    : m_ownCount(std::string(), 0, 0), m_count(&account.m_count), m_closes(false), m_again(false),
      m_outer(s_innermost) {
    for (const CLogLineBudget *budget = m_outer; budget && !m_again; budget = budget->m_outer)
        m_again = budget->m_count == m_count;
    s_innermost = this;
}

CLogLineBudget::~CLogLineBudget() {
    s_innermost = m_outer;
    if (m_closes)
        Close(*m_count, m_outer);
}

bool CLogLineBudget::Admit(std::string &text, size_t wholeLength) {
    if (!s_innermost)
        return true;
    CutLoggedText(text, wholeLength);
    const size_t lines = CountLines(text);
    CLogLineCount *refused = nullptr;
    for (CLogLineBudget *budget = s_innermost; budget && !refused; budget = budget->m_outer)
        if (!budget->m_again && !budget->m_count->HasRoom(lines, text.size()))
            refused = budget->m_count;
    if (refused) {
        // Everything after the first text left out goes too, so the log shows
        // the beginning of the trouble and then the count, not a random sample.
        refused->full = true;
        s_innermost->m_count->full = true;
        s_innermost->m_count->leftOut += lines;
        return false;
    }
    for (CLogLineBudget *budget = s_innermost; budget; budget = budget->m_outer)
        if (!budget->m_again) {
            budget->m_count->lines += lines;
            budget->m_count->bytes += text.size();
        }
    return true;
}

CLogLineAccount::CLogLineAccount(const std::string &what, size_t maxLines)
    : m_count(what, maxLines, LogBytesForLines(maxLines)) {}

CLogLineAccount::CLogLineAccount(const std::string &what, size_t maxLines, size_t maxBytes)
    : m_count(what, maxLines, maxBytes) {}

CLogLineAccount::~CLogLineAccount() { CLogLineBudget::Close(m_count, s_innermost); }

size_t LogBytesForLines(size_t lines) {
    if (lines > std::numeric_limits<size_t>::max() / LOG_BYTES_PER_FILE)
        return std::numeric_limits<size_t>::max();
    return lines * LOG_BYTES_PER_FILE / LOG_LINES_PER_FILE;
}

std::string FormatLeftOutLine(size_t leftOut, const std::string &what) {
    return std::to_string(leftOut) + " more lines of messages about " + what + " were left out\n";
}

void CutLoggedText(std::string &text, size_t wholeLength) {
    const size_t whole = std::max(wholeLength, text.size());
    if (whole <= LOG_TEXT_BYTES)
        return;
    const size_t kept = std::min(text.size(), LOG_TEXT_BYTES);
    text.resize(kept);
    text += " ... " + std::to_string(whole - kept) + " more bytes of this text were left out\n";
}
