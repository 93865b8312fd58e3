#pragma once
// Usage hits in the Google Analytics 4 Measurement Protocol: HTTPS POST requests
// with an empty body whose whole content is the query string. One client object
// stands for one session of one installation. Hits are fire-and-forget: nothing is
// queued, retried or confirmed.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class CHttpClient;

// Event parameters and user properties: name to value, in byte order of the names.
typedef std::map<std::string, std::string> AnalyticsParameters;

class GoogleAnalytics4 {
public:
    // Receives each finished hit: the request object ("/g/collect?" + query) and
    // the header block it goes out with. Tests use it in place of the network.
    typedef std::function<void(const std::string &object, const std::string &headers)> HitSink;
    // Milliseconds of a free-running clock; the multimedia clock by default.
    typedef std::function<uint32_t()> Clock;

    GoogleAnalytics4(const std::string &clientId, int sessionCount, bool firstVisit);
    GoogleAnalytics4(const std::string &clientId, int sessionCount, bool firstVisit, HitSink sink, Clock clock);
    // Sends the event "end". The HTTP client is left alive, so the request can
    // still complete.
    virtual ~GoogleAnalytics4();

    // Each call appends its pair to the base query, so a second call adds a second
    // pair.
    void SetScreenResolution(const std::string &text);
    void SetLanguage(const std::string &text);
    void SetAppVersion(const std::string &text);
    void SetAppName(const std::string &text);
    void SetUserProperty(const std::string &name, const std::string &value);

    // "supportSession" goes out as "page_view"; every other name unchanged.
    void Event(const std::string &name);
    // A "page_view" hit and then a "ScreenView" hit for the screen.
    void ScreenView(const std::string &screenName);
    void Timing(uint32_t milliseconds);
    void Send(const std::string &eventName, AnalyticsParameters parameters);
    void Post(const std::string &object);

    std::string GetUserAgent() const;
    void BuildHeaders();

    const std::string &GetClientId() const { return m_clientId; }
    const std::string &GetBaseQuery() const { return m_baseQuery; }
    const std::string &GetPageLocation() const { return m_pageLocation; }
    int GetSessionId() const { return m_sessionId; }
    int GetHitNumber() const { return m_hitNumber; }
    const std::string &GetHeaders() const;

private:
    GoogleAnalytics4(const GoogleAnalytics4 &) = delete;
    GoogleAnalytics4 &operator=(const GoogleAnalytics4 &) = delete;

    CHttpClient *m_http;    // never destroyed: a last request may still be in flight
    HitSink m_sink;
    Clock m_clock;
    std::string m_clientId;
    std::string m_baseQuery;
    std::string m_screenResolution;
    std::string m_language;
    std::string m_appVersion;
    std::string m_appName;
    uint32_t m_lastHitTime;
    std::string m_pageLocation;
    int m_sessionCount;
    int m_sessionId;
    int m_hitNumber;
    bool m_firstVisit;
    AnalyticsParameters m_userProperties;
};

// Letters, digits and "-", ".", "_", "~" pass; every other byte becomes "%" and two
// upper-case hexadecimal digits.
std::string UrlEncode(const std::string &text);
// The text is not empty and holds only the digits "0" to "9".
bool IsAllDigits(const std::string &text);
// A pseudo-random number from low to high inclusive; low when high is below it.
int RandomInRange(int low, int high);
