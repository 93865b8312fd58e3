#include "player/PlayerAnalytics.h"

#include "foundation/Analytics.h"
#include "foundation/AnalyticsSession.h"
#include "foundation/Registry.h"
#include "player/PlayerText.h"

#include <algorithm>

namespace {

const char WINDOWS_VERSION_KEY[] = "Software\\Microsoft\\Windows NT\\CurrentVersion";

// CurrentMajorVersionNumber, which must be a REG_DWORD, read with the key
// closing cleanly.
bool ReadMajorVersion(DWORD &major) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, WINDOWS_VERSION_KEY, 0, RegistryAccess(KEY_READ, true), &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = sizeof(major);
    bool ok = RegQueryValueExA(key, "CurrentMajorVersionNumber", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              type == REG_DWORD;
    size = sizeof(major);
    ok = ok && RegQueryValueExA(key, "CurrentMajorVersionNumber", nullptr, &type, reinterpret_cast<BYTE *>(&major),
                                &size) == ERROR_SUCCESS;
    return RegCloseKey(key) == ERROR_SUCCESS && ok;
}

} // namespace

std::string MakeAnalyticsAppName(const std::string &productName) {
    std::string name = productName;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

std::string MakePlayerPageName(const std::string &appName, bool wallpaper) {
    return FormatText("%s/%s", appName.c_str(), wallpaper ? "Wallpaper" : "Screensaver");
}

std::shared_ptr<GoogleAnalytics4> CreatePlayerAnalytics() {
    const std::pair<std::string, bool> id = GetClientGuid();
    if (id.first.empty())
        return nullptr;
    return std::make_shared<GoogleAnalytics4>(id.first, IncrementSessionCount(), id.second);
}

void DescribePlayerRun(GoogleAnalytics4 &client, const PlayerRunFacts &facts) {
    client.SetAppName(MakeAnalyticsAppName(GetProductName()));
    client.SetAppVersion(GetVersionText());
    client.SetScreenResolution(FormatText("%ux%u", facts.backBufferWidth, facts.backBufferHeight));
    client.SetLanguage(facts.languageCode);
    client.SetUserProperty("language", facts.languageCode);
    client.SetUserProperty("is_wallpaper", facts.wallpaper ? "True" : "False");
    SetSystemUserProperties(client, facts.monitors);
}

std::string SendPlayerStartHits(GoogleAnalytics4 &client, const PlayerRunFacts &facts, float seconds) {
    const std::string pageName = MakePlayerPageName(MakeAnalyticsAppName(GetProductName()), facts.wallpaper);
    client.Timing(uint32_t(seconds * 1000.0f));
    client.ScreenView(pageName);
    return pageName;
}

KeepAliveHit ChooseKeepAliveHit(float now, float lastHit) {
    const float gap = now - lastHit;
    if (!(gap > ANALYTICS_KEEP_ALIVE_SECONDS))
        return KEEP_ALIVE_NONE;
    return gap > ANALYTICS_NEW_VIEW_SECONDS ? KEEP_ALIVE_SCREEN_VIEW : KEEP_ALIVE_EVENT;
}

bool SendKeepAliveHit(GoogleAnalytics4 &client, const std::string &pageName, float now, float &lastHit) {
    switch (ChooseKeepAliveHit(now, lastHit)) {
    case KEEP_ALIVE_NONE:
        return false;
    case KEEP_ALIVE_SCREEN_VIEW:
        client.ScreenView(pageName);
        break;
    case KEEP_ALIVE_EVENT:
        client.Event("supportSession");
        break;
    }
    lastHit = now;
    return true;
}

std::string ReadWindowsVersionKey() {
    DWORD major = 0;
    DWORD minor = 0;
    if (ReadMajorVersion(major) &&
        SUCCEEDED(ReadRegistryDword(HKEY_LOCAL_MACHINE, WINDOWS_VERSION_KEY, "CurrentMinorVersionNumber", minor, true)))
        return FormatText("%u.%u", unsigned(major), unsigned(minor));
    std::string version;
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, WINDOWS_VERSION_KEY, "CurrentVersion", version, true)))
        return version;
    return "Unknown";
}
