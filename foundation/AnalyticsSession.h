#pragma once
// The values an analytics session needs that outlive a process and are shared by
// every program of the product on the machine: the installation's client id, the
// session counter and the opt-out switch, all REG_SZ values of the maker key
// (HKEY_LOCAL_MACHINE "Software\Merrowgate", 64-bit view). Also the user
// properties that describe the machine, which both programs send alike.

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class GoogleAnalytics4;

// A registry key that holds the session values.
struct AnalyticsKey {
    HKEY root;
    std::string subKey;
    bool use64;
};

const AnalyticsKey &GetMakerKey();

// A new GUID in the client-id form: 36 upper-case hexadecimal characters in groups
// of 8-4-4-4-12, no braces.
std::string GuidToText();
std::string FormatGuid(const GUID &guid);
// The text has the client-id form (hexadecimal digits of either case).
bool IsGuidText(const std::string &text);

// The client id and whether it was created now. A stored id is returned as it is
// when it is a GUID or empty (an empty id means no analytics); any other stored
// text, or none, is replaced by a new GUID. When the new id cannot be stored the
// id is empty.
std::pair<std::string, bool> GetClientGuid();
std::pair<std::string, bool> GetClientGuid(const AnalyticsKey &key);

// Counts one session and returns the new count. A stored count that is not plain
// decimal digits, or has reached the largest count, starts again at 1.
int IncrementSessionCount();
int IncrementSessionCount(const AnalyticsKey &key);
// The stored text as a count: plain decimal digits up to 2147483647.
bool ParseSessionCount(const std::string &text, int &count);

// True when the value DisableAnalytics exists as REG_SZ, whatever its text.
bool IsAnalyticsDisabled();
bool IsAnalyticsDisabled(const AnalyticsKey &key);

// The Windows version from ntdll's RtlGetVersion: major, minor, build, platform
// and the service-pack text; the other fields are zero. The size field is 156.
bool GetOsVersion(OSVERSIONINFOEXA &version);

// User properties of the machine, each empty when the system cannot tell.
std::string GetOsVersionText();                     // "10.0.19045"
std::string GetCountryCode();                       // ISO 3166 two letters
std::string GetOsLanguageCode(LANGID uiLanguage);   // ISO 639, none for 0x1400
std::string ScreenSizePropertyName(size_t monitor); // "screen_size", "screen_size2", ...

// Sets "os_version", "screen_count", "screen_size" (and "screen_size%i" for the
// further monitors), "country" and "os_language"; a value the system cannot give
// leaves its property out.
void SetSystemUserProperties(GoogleAnalytics4 &client, const std::vector<RECT> &monitors);
