#pragma once
// A small fire-and-forget HTTP client for one host over WinINet in its
// asynchronous mode. A request is started and never waited for: the caller learns
// nothing about the answer, and WinINet's status callback closes the request and
// frees its context when the request completes.
//
// Ownership of a request: the client holds a request handle only while it sets the
// request up. Once the send is under way the request belongs to its context, and
// exactly one party closes it and frees the context: the completion callback, or
// the client when the send completed at once or failed. So no handle is closed
// twice, and the callback frees only contexts that this client made.

#include <windows.h>
#include <wininet.h>

#include <string>

// One per request, handed to WinINet as the request's context value.
struct HttpRequestContext {
    HINTERNET request;
    char *body;     // copy of the body text; null when the request has none
};

class CHttpClient {
public:
    explicit CHttpClient(const char *agent);
    ~CHttpClient();     // closes no handle

    // Opens the asynchronous session when none is open and (again) installs the
    // status callback on it. Returns whether a session exists.
    bool Open(const char *agent);
    // Opens the session and the connection to the host. Returns whether a
    // connection exists.
    bool Connect();

    // Starts a request. Returns true when the request is under way or done, false
    // when it could not be started; GetLastErrorCode then says why. A request
    // still in flight leaves ERROR_IO_PENDING as the last error.
    bool Request(const char *verb, const char *object, const char *body, const char *referrer);
    bool Get(const char *object, const char *referrer);
    bool Post(const char *object);      // empty body, referrer "Application"
    bool Head(const char *object, const char *referrer);

    // The extra request headers, lines separated by "\n"; null leaves none.
    void SetHeaders(const char *headers);
    const std::string &GetHeaders() const { return m_headers; }

    void Close();
    void Disconnect();
    void CloseRequest();

    bool CheckResult(bool ok);

    // The server: a null or empty host connects to "localhost"; port 0 is 443
    // when secure, else 80.
    void SetServer(const char *host, unsigned short port);
    const std::string &GetHost() const { return m_host; }
    unsigned short GetPort() const;
    void SetSecure(bool secure) { m_secure = secure; }
    bool IsSecure() const { return m_secure; }

    DWORD GetLastErrorCode() const { return m_lastError; }
    HINTERNET GetSession() const { return m_session; }
    HINTERNET GetConnection() const { return m_connection; }
    HINTERNET GetRequest() const { return m_request; }

    // Requests whose context is still alive, in the whole process.
    static size_t GetPendingRequestCount();
    // Waits until every request has finished or the time is up; returns whether
    // none is left. Lets a program that ends right after its last request give
    // that request a bounded chance to reach the server.
    static bool WaitForPendingRequests(DWORD timeoutMs);

private:
    CHttpClient(const CHttpClient &) = delete;
    CHttpClient &operator=(const CHttpClient &) = delete;

    HINTERNET m_session;
    HINTERNET m_connection;
    HINTERNET m_request;
    DWORD m_lastError;
    bool m_secure;
    std::string m_host;
    unsigned short m_port;
    std::string m_headers;
    std::string m_agent;
};

// WinINet's cookie-history notification record.
struct HttpCookieHistory {
    BOOL accepted;
    BOOL leashed;
    BOOL downgraded;
    BOOL rejected;
};

// The lines printed for a cookie-history notification, in the order accepted,
// leashed, downgraded, rejected.
std::string CookieHistoryText(const HttpCookieHistory &history);

// The status callback of every handle the client makes. Request completion closes
// the request and frees its context; cookie history prints its lines.
void CALLBACK HttpStatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information,
                                 DWORD informationLength);

// printf-style output to the process's standard output.
void ConsolePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
