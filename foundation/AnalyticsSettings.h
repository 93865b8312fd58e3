#pragma once
// Deployment settings of the analytics service, kept in this one place: the
// collection server's host, the measurement identifier ("tid") and the web origin
// named in the "Origin" header.
//
// A test run moves the collection server to a server of its own through the
// environment variable VELORAN_ANALYTICS_SERVER, "host" or "host:port" (for example
// "localhost:8443"). Only the test set-up sets it; without it, or when its text is
// not a plain host name with an optional port, the shipped host is used.

#include <string>

extern const char ANALYTICS_COLLECTION_HOST[];
extern const char ANALYTICS_MEASUREMENT_ID[];
extern const char ANALYTICS_WEB_ORIGIN[];
extern const char ANALYTICS_SERVER_VARIABLE[];

struct AnalyticsServer {
    std::string host;
    unsigned short port;    // 0: the default port of the scheme (443 or 80)
};

// Parses "host" or "host:port". The host holds only ASCII letters, digits, "-" and
// "."; the port is 1 to 65535. Returns false and leaves `server` alone otherwise.
bool ParseServerAddress(const std::string &text, AnalyticsServer &server);

// The collection server: the shipped host on the default port, unless the
// environment variable above holds a valid address.
AnalyticsServer GetAnalyticsServer();
