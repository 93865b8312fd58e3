/*
 * Reports usage events to an analytics service, each as one POST whose data all sits in the query
 * string. The constructor and the setters prepare a base query, user properties and headers;
 * Event, ScreenView and Timing pass through Send, which adds the counters and timing of the hit,
 * and then through Post. Post hands the result to a sink if one was given, otherwise to the HTTP
 * client. Hit number, last hit time and page location carry over from one hit to the next, so the
 * order of calls shapes what is sent.
 */
#include "foundation/Analytics.h"

#include "foundation/AnalyticsSettings.h"
#include "foundation/HttpClient.h"

#include <windows.h>
#include <mmsystem.h>
#include <urlmon.h>

#include <climits>
#include <random>

namespace {

const int kMaxSessionId = 1000000000;

// The default clock, in milliseconds; it wraps to 0 after about 49.7 days, which Send allows for.
uint32_t MultimediaTime() { return timeGetTime(); }

std::string DecimalText(long long value) { return std::to_string(value); }

} // namespace

// Keeps letters, digits and - . _ ~ and writes every other byte as % and two hex digits: a space,
// 0x20, becomes %20. Multi-byte characters are encoded byte by byte.
std::string UrlEncode(const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // A plain char may be negative, and c >> 4 would then index outside the hex table.
        unsigned char c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Decides between the numeric and text prefixes in Send. Signs and decimal points do not count as
// digits, so "-5" and "1.2" go as text, and so does an empty value.
bool IsAllDigits(const std::string &text) {
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

int RandomInRange(int low, int high) {
    // Each thread its own generator: the clients are used on their owner's thread.
    thread_local std::mt19937 engine(std::random_device{}());
    // Worked out in long long because high - low + 1 overflows an int for 0 to INT_MAX. Both ends
    // are included: 5 to 7 gives a span of 3 and remainders 0 to 2. An empty range returns low.
    long long span = (long long)high - low + 1;
    if (span <= 0)
        return low;
    return int(low + (long long)(engine() % (unsigned long long)span));
}

GoogleAnalytics4::GoogleAnalytics4(const std::string &clientId, int sessionCount, bool firstVisit)
    : GoogleAnalytics4(clientId, sessionCount, firstVisit, nullptr, nullptr) {}

GoogleAnalytics4::GoogleAnalytics4(const std::string &clientId, int sessionCount, bool firstVisit, HitSink sink,
                                   Clock clock)
    : m_http(nullptr), m_sink(std::move(sink)), m_clock(clock ? std::move(clock) : Clock(MultimediaTime)),
      m_clientId(clientId), m_lastHitTime(0), m_sessionCount(sessionCount),
      m_sessionId(0), m_hitNumber(0), m_firstVisit(firstVisit) {
    // The agent text is taken before the app name is set: its fallback is then "/".
    m_http = new CHttpClient(GetUserAgent().c_str());
    // Every value in the query is encoded, the stored client id included: it comes
    // from the registry and must not be able to add parameters of its own.
    m_baseQuery = std::string("v=2") + "&tid=" + UrlEncode(ANALYTICS_MEASUREMENT_ID) + "&cid=" + UrlEncode(clientId) +
                  "&seg=1";
    m_appName = "undefined";
    m_sessionId = RandomInRange(0, kMaxSessionId);
    // The first hit therefore reports the time since construction.
    m_lastHitTime = m_clock();
}

// Sends a last hit while the members still exist, so a sink or clock passed in must stay usable
// until the object is destroyed.
GoogleAnalytics4::~GoogleAnalytics4() { Event("end"); }

// Appends to the base query that later hits start from; it does not replace an earlier value, so
// call it once. SetLanguage works the same way.
void GoogleAnalytics4::SetScreenResolution(const std::string &text) {
    m_screenResolution = text;
    m_baseQuery += "&sr=" + UrlEncode(text);
}

void GoogleAnalytics4::SetLanguage(const std::string &text) {
    m_language = text;
    m_baseQuery += "&ul=" + UrlEncode(text);
}

// The version goes out as a user property and can also be part of the fallback agent text, so the
// headers are rebuilt. Headers are built only here and in SetAppName, so call these before the
// first event that should carry them.
void GoogleAnalytics4::SetAppVersion(const std::string &text) {
    m_appVersion = text;
    m_userProperties["app_version"] = text;
    BuildHeaders();
}

void GoogleAnalytics4::SetAppName(const std::string &text) {
    m_appName = text;
    m_userProperties["app_name"] = text;
    BuildHeaders();
}

void GoogleAnalytics4::SetUserProperty(const std::string &name, const std::string &value) {
    m_userProperties[name] = value;
}

// Sends "supportSession" as a page view. No location is passed, so the page remembered from an
// earlier ScreenView stays in force.
void GoogleAnalytics4::Event(const std::string &name) {
    Send(name == "supportSession" ? "page_view" : name, AnalyticsParameters());
}

// The page view goes first because it stores the new location, which the ScreenView hit then also
// carries in dl and dt.
void GoogleAnalytics4::ScreenView(const std::string &screenName) {
    AnalyticsParameters parameters;
    parameters["page_location"] = screenName;
    parameters["page_title"] = screenName;
    Send("page_view", parameters);
    Send("ScreenView", parameters);
}

// The value consists of digits, so 250 is sent as epn.value=250.
void GoogleAnalytics4::Timing(uint32_t milliseconds) {
    AnalyticsParameters parameters;
    parameters["value"] = DecimalText(milliseconds);
    Send("timing", parameters);
}

// Parameters are taken by value, so the entries added here do not reach the caller's map.
void GoogleAnalytics4::Send(const std::string &eventName, AnalyticsParameters parameters) {
    std::string query = m_baseQuery;

    uint32_t now = m_clock();
    parameters["session_id"] = DecimalText(m_sessionId);
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // milliseconds.
    parameters["engagement_time_msec"] = DecimalText(uint32_t(now - m_lastHitTime));
    m_lastHitTime = now;

    // The wire order is the byte order of the keys.
    std::map<std::string, std::string> keys;
    // Cleared after use, so only the first hit of this object carries _fv.
    if (m_firstVisit) {
        keys["_fv"] = "1";
        m_firstVisit = false;
    }
    // Likewise, _ss goes only with the first hit. Hits are counted from 1 in _s.
    if (m_hitNumber == 0) {
        keys["_ss"] = "1";
        m_hitNumber = 1;
    } else {
        ++m_hitNumber;
    }
    keys["sct"] = DecimalText(m_sessionCount);
    keys["_s"] = DecimalText(m_hitNumber);
    keys["_p"] = DecimalText(RandomInRange(0, INT_MAX));
    keys["en"] = eventName;

    if (eventName == "page_view") {
        auto location = parameters.find("page_location");
        // Kept for later hits, which repeat it until another page view brings a new location.
        if (location != parameters.end())
            m_pageLocation = location->second;
    } else {
        for (const auto &parameter : parameters) {
            const std::string &name = parameter.first;
            const std::string &value = parameter.second;
            if (name == "engagement_time_msec")
                keys["_et"] = value;
            else if (name == "session_id")
                keys["sid"] = value;
            else if (name == "debug_mode")
                keys["_dbg"] = "1";
            else
                keys[(IsAllDigits(value) ? "epn." : "ep.") + name] = value;
        }
    }

    if (!m_pageLocation.empty()) {
        keys["dl"] = m_pageLocation;
        keys["dt"] = m_pageLocation;
    }
    for (const auto &property : m_userProperties)
        keys[(IsAllDigits(property.second) ? "upn." : "up.") + property.first] = property.second;

    for (const auto &key : keys)
        query += "&" + key.first + "=" + UrlEncode(key.second);
    Post("/g/collect?" + query);
}

// With a sink, nothing goes over the network: it receives the path with its query and the current
// headers.
void GoogleAnalytics4::Post(const std::string &object) {
    if (m_sink)
        m_sink(object, m_http->GetHeaders());
    else
        m_http->Post(object.c_str());
}

// Asks the system for its browser agent text and falls back to "name/version" if that fails.
std::string GoogleAnalytics4::GetUserAgent() const {
    char agent[1024] = {};
    DWORD size = sizeof(agent);
    if (SUCCEEDED(ObtainUserAgentString(0, agent, &size)))
        return std::string(agent);
    return m_appName + "/" + m_appVersion;
}

// The length is 0 because the hit's data travels in the query and the body stays empty.
void GoogleAnalytics4::BuildHeaders() {
    std::string headers;
    headers += "User-Agent: " + GetUserAgent() + "\n";
    headers += "Content-Length: 0\n";
    headers += "Content-Type: text/plain; charset=utf-8\n";
    headers += std::string("Origin: ") + ANALYTICS_WEB_ORIGIN + "\n";
    headers += "sec-fetch-site: cross-site\n";
    headers += "sec-fetch-mode: no-cors\n";
    headers += "sec-fetch-dest: empty\n";
    headers += "Connection: close\n";
    m_http->SetHeaders(headers.c_str());
}

const std::string &GoogleAnalytics4::GetHeaders() const { return m_http->GetHeaders(); }
