#include "foundation/Log.h"
#include "foundation/LogLineBudget.h"
#include "foundation/StartupObjects.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

const char kSuspendedWarning[] = "WARNING! Maximum lines count was reached. Logging was suspended.\n";

// LogPrintf and LogFormat share program-wide buffers, and the player's music
// threads and the engine's loaders log beside the main thread: one lock keeps
// every write, and every read of a log, apart. It is recursive because a write
// may end a budget whose closing line is a write too. Made on first use and
// never destroyed: the global logs close after every function's statics are gone.
std::recursive_mutex &LogLock() {
    static std::recursive_mutex *lock = new std::recursive_mutex;
    return *lock;
}

typedef std::lock_guard<std::recursive_mutex> LogGuard;

// Formats into `buffer`, keeping at most `maxChars` characters of the result;
// returns the length the whole result has.
size_t FormatCut(char *buffer, int maxChars, const char *format, va_list args) {
    int n = vsnprintf(buffer, size_t(maxChars) + 1, format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return size_t(n);
}

// The one way a text reaches a log from the free functions: admitted by the
// thread's budgets, time-stamped when `stamp`, then written. The caller holds
// the lock.
bool WriteAdmitted(CLog &log, std::string text, size_t wholeLength, bool stamp) {
    if (!CLogLineBudget::Admit(text, wholeLength))
        return false;
    if (!stamp) {
        if (!text.empty())
            log.SetAtLineStart(text.back() == '\n');
        return log.Write(text.c_str());
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "%02u:%02u:%02u:%04u - ", unsigned(now.wHour),
                  unsigned(now.wMinute), unsigned(now.wSecond), unsigned(now.wMilliseconds));

    std::string stamped;
    log.SetAtLineStart(TimeStampText(text, prefix, log.IsAtLineStart(), stamped));
    return log.Write(stamped.c_str());
}

} // namespace

// The first objects of the program, so that anything built later can log. The
// extern log only stores GlobalLog's address, so it may come first.
CExternLog ExternLog STARTUP_OBJECT(STARTUP_LOG)(&GlobalLog);
CLogFile GlobalLog STARTUP_OBJECT(STARTUP_LOG);
namespace {
CStartupMark logMark STARTUP_OBJECT(STARTUP_LOG)("log");
} // namespace

CLog::CLog() : m_atLineStart(true), m_open(false) {}
CLog::~CLog() {}
bool CLog::Close() { return true; }
std::string CLog::GetText() const { return std::string(); }
std::string CLog::GetPath() const { return m_path; }

CLogFile::CLogFile()
    : m_file(nullptr), m_dropped(0)
#ifndef VELORAN_PLAYER
    , m_lineLimit(-1), m_deferredCapacity(10)
#endif
{
}

CLogFile::~CLogFile() { Close(); }

#ifdef VELORAN_PLAYER
bool CLogFile::Open(const char *path) { return Open(path, "w+"); }
#endif

bool CLogFile::Open(const char *path, const char *mode) {
    LogGuard guard(LogLock());
    FILE *file = std::fopen(path, mode);
    if (!file)
        return false;
    if (m_file)
        std::fclose(m_file);
    m_file = file;
    m_open = true;
#ifdef VELORAN_PLAYER
    m_path = path;
#else
    std::vector<char> full(65535);
    DWORD n = GetFullPathNameA(path, DWORD(full.size()), full.data(), nullptr);
    m_path = (n > 0 && n < full.size()) ? std::string(full.data(), n) : std::string(path);
#endif
    return true;
}

void CLogFile::WriteThrough(const char *text, size_t length) {
    // The kept text is what the crash report shows: its last part is enough,
    // and a long run must not hold every line it wrote. Cutting only once the
    // text is twice the bound keeps the cost of a write constant.
    m_text.append(text, length);
    if (m_text.size() > 2 * LOG_KEPT_TEXT) {
        const size_t cut = m_text.size() - LOG_KEPT_TEXT;
        m_text.erase(0, cut);
        m_dropped += cut;
    }
    if (m_file) {
        std::fwrite(text, 1, length, m_file);
        std::fflush(m_file);
    }
}

bool CLogFile::Write(const char *text) {
    LogGuard guard(LogLock());
#ifndef VELORAN_PLAYER
    if (m_lineLimit == 0) {
        if (m_deferred.size() >= size_t(m_deferredCapacity))
            m_deferred.pop_front();
        m_deferred.push_back(text);
        return true;
    }
#endif
    WriteThrough(text, std::strlen(text));
#ifndef VELORAN_PLAYER
    if (m_lineLimit > 0 && --m_lineLimit == 0)
        WriteThrough(kSuspendedWarning, sizeof(kSuspendedWarning) - 1);
#endif
    return true;
}

#ifndef VELORAN_PLAYER
void CLogFile::SetLineLimit(int limit) {
    LogGuard guard(LogLock());
    m_lineLimit = limit;
    if (limit != -1)
        return;
    while (!m_deferred.empty()) {
        const std::string &text = m_deferred.front();
        WriteThrough(text.data(), text.size());
        m_deferred.pop_front();
    }
}
#endif

bool CLogFile::Close() {
    LogGuard guard(LogLock());
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_open = false;
    return true;
}

std::string CLogFile::GetText() const {
    LogGuard guard(LogLock());
    if (m_text.size() <= LOG_KEPT_TEXT)
        return m_text;
    // The last LOG_KEPT_TEXT bytes, from the first whole line among them.
    size_t start = m_text.size() - LOG_KEPT_TEXT;
    const size_t lineFeed = m_text.find('\n', start);
    if (lineFeed != std::string::npos && lineFeed + 1 < m_text.size())
        start = lineFeed + 1;
    return m_text.substr(start);
}

size_t CLogFile::GetWrittenSize() const {
    LogGuard guard(LogLock());
    return m_dropped + m_text.size();
}

std::string CLogFile::GetTextSince(size_t written) const {
    LogGuard guard(LogLock());
    const size_t kept = std::min(LOG_KEPT_TEXT, m_text.size());
    const size_t first = GetWrittenSize() - kept;
    return m_text.substr(m_text.size() - kept + (written > first ? std::min(written - first, kept) : 0));
}

CExternLog::CExternLog(CLog *target) : m_target(target) {}

void CExternLog::Forward(int, int, int, const char *text) {
    if (m_target)
        LogPrintf(*m_target, "%s", text);
}

bool TimeStampText(const std::string &text, const std::string &prefix, bool atLineStart,
                   std::string &out) {
    out.clear();
    if (atLineStart)
        out = prefix;
    bool endsWithLineFeed = false;
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos)
            break;
        if (lf == text.size() - 1) {
            endsWithLineFeed = true;
            break;
        }
        out.append(text, start, lf - start);
        out += '\n';
        out += prefix;
        start = lf + 1;
    }
    out.append(text, start, std::string::npos);
    return endsWithLineFeed;
}

bool LogPrintf(CLog &log, const char *format, ...) {
    LogGuard guard(LogLock());
    static char buffer[LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    const size_t wholeLength = FormatCut(buffer, LOG_MAX_TEXT, format, args);
    va_end(args);
    return WriteAdmitted(log, buffer, wholeLength, true);
}

bool LogWrite(CLog &log, const char *text) {
    LogGuard guard(LogLock());
    std::string whole(text);
    const size_t wholeLength = whole.size();
    return WriteAdmitted(log, std::move(whole), wholeLength, false);
}

char *LogFormat(const char *format, ...) {
    LogGuard guard(LogLock());
    // Allocated once on first use and kept for the life of the program.
    static std::vector<std::unique_ptr<char[]>> *ring = [] {
        auto *buffers = new std::vector<std::unique_ptr<char[]>>();
        for (int i = 0; i < LOG_RING_SIZE; ++i)
            buffers->emplace_back(new char[LOG_BUFFER_SIZE]);
        return buffers;
    }();
    static int next = 0;
    char *buffer = (*ring)[next].get();
    next = (next + 1) % LOG_RING_SIZE;
    va_list args;
    va_start(args, format);
    FormatCut(buffer, LOG_MAX_TEXT, format, args);
    va_end(args);
    return buffer;
}

std::string FormatString(std::string format, ...) {
    char buffer[4096];
    std::memset(buffer, 0, sizeof(buffer));
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format.c_str(), args);
    va_end(args);
    if (n < 0 || n > FORMAT_STRING_MAX)
        return std::string();
    return std::string(buffer, size_t(n));
}
