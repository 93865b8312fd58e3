#include "foundation/HttpClient.h"

#include "foundation/AnalyticsSettings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace {

const char kDefaultHeaders[] = "Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8";

char *CopyText(const char *text) {
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    char *copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Every request context that is alive. WinINet hands the callback a context value
// for every handle, the connection's included; only values found here are request
// contexts, and taking one out of the set is what gives the right to close its
// request and free it. The set is never destroyed, because WinINet's threads may
// still call back while the process ends.
struct LiveRequests {
    std::mutex lock;
    std::set<HttpRequestContext *> contexts;
};

LiveRequests &Live() {
    static LiveRequests *live = new LiveRequests;
    return *live;
}

void AdoptRequest(HttpRequestContext *context) {
    LiveRequests &live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.contexts.insert(context);
}

bool TakeRequest(HttpRequestContext *context, HINTERNET request) {
    LiveRequests &live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    auto it = live.contexts.find(context);
    if (it == live.contexts.end() || (*it)->request != request)
        return false;
    live.contexts.erase(it);
    return true;
}

void FreeContext(HttpRequestContext *context) {
    delete[] context->body;
    delete context;
}

// Closes a request and frees its context, once, whoever comes first.
void FinishRequest(HttpRequestContext *context, HINTERNET request, bool completed) {
    if (!TakeRequest(context, request))
        return;
    InternetCloseHandle(request);
    if (completed)
        ConsolePrintf("Status: Request complete: %s\n", context->body ? context->body : "");
    FreeContext(context);
}

void CloseHandleField(HINTERNET &handle) {
    if (handle) {
        InternetCloseHandle(handle);
        handle = nullptr;
    }
}

} // namespace

void ConsolePrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

std::string CookieHistoryText(const HttpCookieHistory &history) {
    std::string text;
    if (history.accepted)
        text += "Cookie Accepted\n";
    if (history.leashed)
        text += "Cookie Leashed\n";
    if (history.downgraded)
        text += "Cookie Downgraded\n";
    if (history.rejected)
        text += "Cookie Rejected\n";
    return text;
}

void CALLBACK HttpStatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information,
                                 DWORD informationLength) {
    switch (status) {
    case INTERNET_STATUS_REQUEST_COMPLETE:
        FinishRequest(reinterpret_cast<HttpRequestContext *>(context), handle, true);
        break;
    case INTERNET_STATUS_COOKIE_HISTORY:
        if (information && informationLength >= sizeof(HttpCookieHistory))
            ConsolePrintf("%s", CookieHistoryText(*static_cast<const HttpCookieHistory *>(information)).c_str());
        break;
    default:
        break;
    }
}

CHttpClient::CHttpClient(const char *agent)
    : m_session(nullptr), m_connection(nullptr), m_request(nullptr), m_lastError(0), m_secure(true), m_port(0),
      m_headers(kDefaultHeaders), m_agent(agent ? agent : "") {
    AnalyticsServer server = GetAnalyticsServer();
    m_host = server.host;
    m_port = server.port;
}

CHttpClient::~CHttpClient() {}

bool CHttpClient::Open(const char *agent) {
    if (!m_session)
        m_session = InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    if (!m_session) {
        m_lastError = ::GetLastError();
        return false;
    }
    InternetSetStatusCallback(m_session, HttpStatusCallback);
    return true;
}

bool CHttpClient::Connect() {
    if (!Open(m_agent.c_str()))
        return false;
    if (!m_connection) {
        const char *host = m_host.empty() ? "localhost" : m_host.c_str();
        m_connection = InternetConnectA(m_session, host, GetPort(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                        reinterpret_cast<DWORD_PTR>(this));
    }
    return CheckResult(m_connection != nullptr);
}

bool CHttpClient::Request(const char *verb, const char *object, const char *body, const char *referrer) {
    if (!Connect())
        return false;

    HttpRequestContext *context = new HttpRequestContext{nullptr, CopyText(body)};
    const char *acceptTypes[] = {nullptr};
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
    if (m_secure)
        flags |= INTERNET_FLAG_SECURE;
    m_request = HttpOpenRequestA(m_connection, verb, object, nullptr, referrer, acceptTypes, flags,
                                 reinterpret_cast<DWORD_PTR>(context));
    if (!CheckResult(m_request != nullptr)) {
        FreeContext(context);
        return false;
    }
    HINTERNET request = m_request;
    context->request = request;
    AdoptRequest(context);

    // From here on the request belongs to its context.
    m_request = nullptr;
    const char *headers = m_headers.empty() ? nullptr : m_headers.c_str();
    DWORD bodyLength = body ? DWORD(std::strlen(body)) : 0;
    if (HttpSendRequestA(request, headers, headers ? DWORD(-1) : 0, context->body, bodyLength)) {
        FinishRequest(context, request, true);
        return true;
    }
    DWORD error = ::GetLastError();
    m_lastError = error;
    if (error == ERROR_IO_PENDING)
        return true;
    FinishRequest(context, request, false);
    return false;
}

bool CHttpClient::Get(const char *object, const char *referrer) { return Request("GET", object, nullptr, referrer); }

bool CHttpClient::Post(const char *object) { return Request("POST", object, "", "Application"); }

bool CHttpClient::Head(const char *object, const char *referrer) {
    return Request("HEAD", object, nullptr, referrer);
}

void CHttpClient::SetHeaders(const char *headers) { m_headers = headers ? headers : ""; }

void CHttpClient::Close() {
    CloseHandleField(m_request);
    CloseHandleField(m_connection);
    CloseHandleField(m_session);
}

void CHttpClient::Disconnect() {
    CloseHandleField(m_request);
    CloseHandleField(m_connection);
}

void CHttpClient::CloseRequest() { CloseHandleField(m_request); }

bool CHttpClient::CheckResult(bool ok) {
    if (!ok)
        m_lastError = ::GetLastError();
    return ok;
}

void CHttpClient::SetServer(const char *host, unsigned short port) {
    m_host = host ? host : "";
    m_port = port;
}

unsigned short CHttpClient::GetPort() const {
    if (m_port)
        return m_port;
    return m_secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
}

size_t CHttpClient::GetPendingRequestCount() {
    LiveRequests &live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    return live.contexts.size();
}

bool CHttpClient::WaitForPendingRequests(DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (GetPendingRequestCount() != 0) {
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(10);
    }
    return true;
}
