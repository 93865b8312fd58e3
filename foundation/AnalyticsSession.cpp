#include "foundation/AnalyticsSession.h"

#include "foundation/Analytics.h"
#include "foundation/Registry.h"

#include <objbase.h>

#include <climits>
#include <cstdio>

namespace {

const char kClientGuid[] = "ClientGuid";
const char kSessionCount[] = "SessionCount";
const char kDisableAnalytics[] = "DisableAnalytics";
const LANGID kCustomUiDefault = 0x1400;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

typedef LONG(WINAPI *RtlGetVersionProc)(OSVERSIONINFOEXW *);
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "the wide record RtlGetVersion fills");
static_assert(sizeof(OSVERSIONINFOEXA) == 156, "the record GetOsVersion fills");

} // namespace

const AnalyticsKey &GetMakerKey() {
    static const AnalyticsKey key = {HKEY_LOCAL_MACHINE, "Software\\Merrowgate", true};
    return key;
}

std::string FormatGuid(const GUID &guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", (unsigned long)guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string GuidToText() {
    GUID guid = {};
    CoCreateGuid(&guid);
    return FormatGuid(guid);
}

bool IsGuidText(const std::string &text) {
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !IsHexDigit(text[i]))
            return false;
    }
    return true;
}

std::pair<std::string, bool> GetClientGuid() { return GetClientGuid(GetMakerKey()); }

std::pair<std::string, bool> GetClientGuid(const AnalyticsKey &key) {
    std::string id;
    if (SUCCEEDED(ReadRegistryString(key.root, key.subKey, kClientGuid, id, key.use64)) &&
        (id.empty() || IsGuidText(id)))
        return std::make_pair(id, false);
    id = GuidToText();
    if (FAILED(WriteRegistryString(key.root, key.subKey, kClientGuid, id, key.use64)))
        return std::make_pair(std::string(), false);
    return std::make_pair(id, true);
}

bool ParseSessionCount(const std::string &text, int &count) {
    if (!IsAllDigits(text))
        return false;
    long long value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return false;
    }
    count = int(value);
    return true;
}

int IncrementSessionCount() { return IncrementSessionCount(GetMakerKey()); }

int IncrementSessionCount(const AnalyticsKey &key) {
    std::string text;
    int stored = 0;
    int count = 1;
    if (SUCCEEDED(ReadRegistryString(key.root, key.subKey, kSessionCount, text, key.use64)) &&
        ParseSessionCount(text, stored) && stored < INT_MAX)
        count = stored + 1;
    WriteRegistryString(key.root, key.subKey, kSessionCount, std::to_string(count), key.use64);
    return count;
}

bool IsAnalyticsDisabled() { return IsAnalyticsDisabled(GetMakerKey()); }

bool IsAnalyticsDisabled(const AnalyticsKey &key) {
    std::string text;
    return SUCCEEDED(ReadRegistryString(key.root, key.subKey, kDisableAnalytics, text, key.use64));
}

bool GetOsVersion(OSVERSIONINFOEXA &version) {
    // ntdll comes from the system folder by its full path.
    char folder[MAX_PATH];
    UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    std::string path = std::string(folder) + "\\ntdll.dll";
    HMODULE ntdll = LoadLibraryA(path.c_str());
    if (!ntdll)
        return false;
    RtlGetVersionProc rtlGetVersion = reinterpret_cast<RtlGetVersionProc>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!rtlGetVersion) {
        FreeLibrary(ntdll);
        return false;
    }
    OSVERSIONINFOEXW wide = {};
    wide.dwOSVersionInfoSize = sizeof(wide);
    rtlGetVersion(&wide);
    version = OSVERSIONINFOEXA();
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    version.dwMajorVersion = wide.dwMajorVersion;
    version.dwMinorVersion = wide.dwMinorVersion;
    version.dwBuildNumber = wide.dwBuildNumber;
    version.dwPlatformId = wide.dwPlatformId;
    size_t i = 0;
    for (; i + 1 < sizeof(version.szCSDVersion) && wide.szCSDVersion[i]; ++i)
        version.szCSDVersion[i] = char(wide.szCSDVersion[i] & 0xFF);
    version.szCSDVersion[i] = '\0';
    FreeLibrary(ntdll);
    return true;
}

std::string GetOsVersionText() {
    OSVERSIONINFOEXA version = {};
    if (!GetOsVersion(version))
        return std::string();
    char text[48];
    std::snprintf(text, sizeof(text), "%i.%i.%i", int(version.dwMajorVersion), int(version.dwMinorVersion),
                  int(version.dwBuildNumber));
    return text;
}

std::string GetCountryCode() {
    GEOID geo = GetUserGeoID(GEOCLASS_NATION);
    int length = GetGeoInfoA(geo, GEO_ISO2, nullptr, 0, 0);
    if (length <= 0)
        return std::string();
    std::vector<char> buffer(length);
    if (GetGeoInfoA(geo, GEO_ISO2, buffer.data(), length, 0) <= 0)
        return std::string();
    return std::string(buffer.data());
}

std::string GetOsLanguageCode(LANGID uiLanguage) {
    if (uiLanguage == kCustomUiDefault)
        return std::string();
    LCID locale = MAKELCID(uiLanguage, SORT_DEFAULT);
    int length = GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, nullptr, 0);
    if (length <= 0)
        return std::string();
    std::vector<char> buffer(length);
    if (GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, buffer.data(), length) <= 0)
        return std::string();
    return std::string(buffer.data());
}

std::string ScreenSizePropertyName(size_t monitor) {
    return monitor == 0 ? std::string("screen_size") : "screen_size" + std::to_string(monitor + 1);
}

void SetSystemUserProperties(GoogleAnalytics4 &client, const std::vector<RECT> &monitors) {
    std::string osVersion = GetOsVersionText();
    if (!osVersion.empty())
        client.SetUserProperty("os_version", osVersion);
    client.SetUserProperty("screen_count", std::to_string(monitors.size()));
    for (size_t i = 0; i < monitors.size(); ++i) {
        const RECT &r = monitors[i];
        client.SetUserProperty(ScreenSizePropertyName(i),
                               std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
    }
    std::string country = GetCountryCode();
    if (!country.empty())
        client.SetUserProperty("country", country);
    std::string language = GetOsLanguageCode(GetUserDefaultUILanguage());
    if (!language.empty())
        client.SetUserProperty("os_language", language);
}
