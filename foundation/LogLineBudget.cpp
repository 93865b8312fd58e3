#include "foundation/LogLineBudget.h"

#include "foundation/Log.h"

#include <cstring>

namespace {

thread_local CLogLineBudget *s_innermost = nullptr;

size_t CountLines(const char *text) {
    size_t lines = 0;
    for (const char *at = std::strchr(text, '\n'); at; at = std::strchr(at + 1, '\n'))
        ++lines;
    return lines > 0 ? lines : 1;
}

} // namespace

CLogLineBudget::CLogLineBudget(const std::string &what, size_t maxLines)
    : m_what(what), m_max(maxLines), m_written(0), m_leftOut(0), m_full(false), m_outer(s_innermost) {
    s_innermost = this;
}

CLogLineBudget::~CLogLineBudget() {
    s_innermost = m_outer;
    if (m_leftOut == 0)
        return;
    // The closing line is a line of the work around this one: when that has no
    // room left either, its own closing line counts these too.
    bool room = true;
    for (const CLogLineBudget *budget = m_outer; budget; budget = budget->m_outer)
        room = room && budget->HasRoom(1);
    if (room) {
        LogPrintf(GlobalLog, "%s", FormatLeftOutLine(m_leftOut, m_what).c_str());
        return;
    }
    for (CLogLineBudget *budget = m_outer; budget; budget = budget->m_outer)
        if (!budget->HasRoom(1)) {
            budget->m_full = true;
            budget->m_leftOut += m_leftOut;
            break;
        }
}

bool CLogLineBudget::HasRoom(size_t lines) const { return !m_full && lines <= m_max - m_written; }

bool CLogLineBudget::Admit(const char *text) {
    if (!s_innermost)
        return true;
    const size_t lines = CountLines(text);
    CLogLineBudget *refused = nullptr;
    for (CLogLineBudget *budget = s_innermost; budget && !refused; budget = budget->m_outer)
        if (!budget->HasRoom(lines))
            refused = budget;
    if (refused) {
        // Everything after the first line left out goes too, so the log shows
        // the beginning of the trouble and then the count, not a random sample.
        refused->m_full = true;
        s_innermost->m_full = true;
        s_innermost->m_leftOut += lines;
        return false;
    }
    for (CLogLineBudget *budget = s_innermost; budget; budget = budget->m_outer)
        budget->m_written += lines;
    return true;
}

std::string FormatLeftOutLine(size_t leftOut, const std::string &what) {
    return std::to_string(leftOut) + " more lines of messages about " + what + " were left out\n";
}
