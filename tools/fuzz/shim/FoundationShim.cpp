// What the foundation code in the fuzz targets needs of the rest of the
// program: the WOW64 question (never true natively) and a log that formats
// every line, as the real one does, but keeps nothing, so millions of runs do
// not pile up text.
#include "foundation/Log.h"
#include "foundation/LogLineBudget.h"
#include "foundation/Registry.h"

#include <cstdarg>

bool IsWow64() { return false; }

CLog::CLog() : m_atLineStart(true), m_open(false) {}
CLog::~CLog() {}
bool CLog::Close() { return true; }
std::string CLog::GetText() const { return std::string(); }
std::string CLog::GetPath() const { return m_path; }

CLogFile::CLogFile() : m_file(nullptr), m_dropped(0), m_lineLimit(-1), m_deferredCapacity(10) {}
CLogFile::~CLogFile() {}
bool CLogFile::Write(const char *) { return true; }
bool CLogFile::Close() { return true; }
std::string CLogFile::GetText() const { return std::string(); }
size_t CLogFile::GetWrittenSize() const { return 0; }
std::string CLogFile::GetTextSince(size_t) const { return std::string(); }
void CLogFile::SetLineLimit(int limit) { m_lineLimit = limit; }

CLogFile GlobalLog;

bool LogPrintf(CLog &log, const char *format, ...)
{
    char buffer[LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    std::string text(buffer);
    if (!CLogLineBudget::Admit(text, length > 0 ? size_t(length) : 0))
        return false;
    return log.Write(text.c_str());
}

bool LogWrite(CLog &log, const char *text)
{
    std::string admitted(text);
    if (!CLogLineBudget::Admit(admitted))
        return false;
    return log.Write(admitted.c_str());
}
