#include "foundation/AnalyticsSettings.h"

#include <windows.h>

#include <vector>

const char ANALYTICS_COLLECTION_HOST[] = "www.google-analytics.com";
const char ANALYTICS_MEASUREMENT_ID[] = "G-7VQ2MRWG45";
const char ANALYTICS_WEB_ORIGIN[] = "https://www.merrowgate.com";
const char ANALYTICS_SERVER_VARIABLE[] = "VELORAN_ANALYTICS_SERVER";

namespace {

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

} // namespace

bool ParseServerAddress(const std::string &text, AnalyticsServer &server) {
    size_t colon = text.find(':');
    std::string host = text.substr(0, colon);
    if (host.empty())
        return false;
    for (char c : host) {
        if (!IsHostChar(c))
            return false;
    }
    unsigned long port = 0;
    if (colon != std::string::npos) {
        std::string digits = text.substr(colon + 1);
        if (digits.empty() || digits.size() > 5)
            return false;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return false;
            port = port * 10 + unsigned(c - '0');
        }
        if (port == 0 || port > 65535)
            return false;
    }
    server.host = host;
    server.port = static_cast<unsigned short>(port);
    return true;
}

AnalyticsServer GetAnalyticsServer() {
    AnalyticsServer server = {ANALYTICS_COLLECTION_HOST, 0};
    DWORD size = GetEnvironmentVariableA(ANALYTICS_SERVER_VARIABLE, nullptr, 0);
    if (size == 0)
        return server;
    std::vector<char> buffer(size);
    DWORD length = GetEnvironmentVariableA(ANALYTICS_SERVER_VARIABLE, buffer.data(), size);
    if (length == 0 || length >= size)
        return server;
    ParseServerAddress(std::string(buffer.data(), length), server);
    return server;
}
