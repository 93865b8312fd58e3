#pragma once
// Program-wide log: everything written is kept in memory and, once the log is
// opened, also written through to a file.
//
// Every write into a log and every read of what it kept takes one program-wide
// lock, so the texts of several threads never interleave: CLogFile's own
// operations, LogPrintf and LogWrite all take it.
//
// The player's build (VELORAN_PLAYER) is the older family: `Open` is the first
// virtual operation, the file opens with "w+" and keeps the path as given, the
// buffers are 2,048 bytes, and there is no line limit.

#include <cstdio>
#include <deque>
#include <string>

class CLog {
public:
    CLog();
    virtual ~CLog();

#ifdef VELORAN_PLAYER
    virtual bool Open(const char *path) = 0;
#endif
    virtual bool Write(const char *text) = 0;
    virtual bool Close();
    virtual std::string GetText() const;
    virtual std::string GetPath() const;

    bool IsAtLineStart() const { return m_atLineStart; }
    void SetAtLineStart(bool atLineStart) { m_atLineStart = atLineStart; }
    bool IsOpen() const { return m_open; }

protected:
    std::string m_path;
    bool m_atLineStart;
    bool m_open;
};

class CLogFile : public CLog {
public:
    CLogFile();
    ~CLogFile() override;

#ifdef VELORAN_PLAYER
    bool Open(const char *path) override;
#endif
    bool Open(const char *path, const char *mode);

    bool Write(const char *text) override;
    bool Close() override;
    std::string GetText() const override;
    // How many bytes were written in all, and what was written after the first
    // `written` of them, as far as it is still kept: a reader that remembers
    // the size stays right however much the log has let go of since.
    size_t GetWrittenSize() const;
    std::string GetTextSince(size_t written) const;
#ifndef VELORAN_PLAYER
    virtual void SetLineLimit(int limit);
    int GetLineLimit() const { return m_lineLimit; }
    size_t GetDeferredCount() const { return m_deferred.size(); }
#endif

private:
    CLogFile(const CLogFile &) = delete;
    CLogFile &operator=(const CLogFile &) = delete;

    void WriteThrough(const char *text, size_t length);

    FILE *m_file;
    std::string m_text;
    size_t m_dropped;  // bytes cut from the front of m_text
#ifndef VELORAN_PLAYER
    int m_lineLimit;
    int m_deferredCapacity;
    std::deque<std::string> m_deferred;
#endif
};

// A file log that also knows another log; `Forward` writes into that one.
class CExternLog : public CLogFile {
public:
    explicit CExternLog(CLog *target);
    void Forward(int, int, int, const char *text);

private:
    CLog *m_target;
};

// Buffer sizes of the formatting functions.
#ifdef VELORAN_PLAYER
const int LOG_BUFFER_SIZE = 2048;
#else
const int LOG_BUFFER_SIZE = 15000;
#endif
const int LOG_MAX_TEXT = LOG_BUFFER_SIZE - 3;   // 14,997 (player: 2,045)
const int FORMAT_STRING_MAX = 4090;
const int LOG_RING_SIZE = 10;
// How much of what was written a log keeps in memory (GetText): the last MiB.
const size_t LOG_KEPT_TEXT = size_t(1) << 20;

extern CLogFile GlobalLog;

// printf-style formatting, a time stamp at the start of every line, then a write
// into `log`. Safe to call from several threads. The calling thread's open
// CLogLineBudgets admit the text (cut to LOG_TEXT_BYTES with a note); a text
// they leave out is not written, and the result is false.
bool LogPrintf(CLog &log, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Writes `text` into `log` as it is, without time stamps, admitted by the
// budgets as LogPrintf's texts are; false when they leave it out.
bool LogWrite(CLog &log, const char *text);
// printf-style formatting into the next of ten reusable buffers.
char *LogFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
// printf-style formatting into a text; empty when the result would be longer
// than 4,090 characters or formatting fails.
std::string FormatString(std::string format, ...);

// The time-stamping step of LogPrintf, exposed for tests: prefixes every line
// of `text` with `prefix`; `atLineStart` says whether the text starts a line.
// Returns true when the text ends with a line feed.
bool TimeStampText(const std::string &text, const std::string &prefix, bool atLineStart,
                   std::string &out);
