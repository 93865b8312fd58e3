#include "saver/SettingsAnalytics.h"

#include "foundation/Analytics.h"
#include "foundation/Log.h"
#include "foundation/SettingsValues.h"
#include "saver/DisplayTable.h"

namespace {

const char APP_NAME[] = "Veloran";
const char APP_VERSION[] = "1.2.9";
const char SETTINGS_SCREEN[] = "Settings";

std::shared_ptr<GoogleAnalytics4> MakeClient(const std::string &clientId, int sessionCount, bool firstVisit) {
    return std::make_shared<GoogleAnalytics4>(clientId, sessionCount, firstVisit);
}

} // namespace

std::vector<RECT> GetMonitorRects(const CDisplayTable &displays) {
    std::vector<RECT> rects;
    for (UINT i = 0; i < displays.GetMonitorCount(); ++i) {
        const MonitorRecord &monitor = displays.GetMonitor(int(i));
        RECT rect = {monitor.left, monitor.top, monitor.right, monitor.bottom};
        rects.push_back(rect);
    }
    return rects;
}

CSettingsAnalytics::CSettingsAnalytics() : m_key(GetMakerKey()), m_factory(MakeClient) {}

CSettingsAnalytics::CSettingsAnalytics(const AnalyticsKey &key, ClientFactory factory)
    : m_key(key), m_factory(factory) {}

void CSettingsAnalytics::OnSettingsOpened(const CDisplayTable &displays) {
    if (IsAnalyticsDisabled(m_key))
        return;
    const std::pair<std::string, bool> id = GetClientGuid(m_key);
    if (id.first.empty())
        return;
    m_client = m_factory(id.first, IncrementSessionCount(m_key), id.second);
    if (!m_client)
        return;
    GoogleAnalytics4 &client = *m_client;
    client.SetAppName(APP_NAME);
    client.SetAppVersion(APP_VERSION);
    client.SetScreenResolution(
        FormatString("%ux%u", unsigned(GetSystemMetrics(SM_CXSCREEN)), unsigned(GetSystemMetrics(SM_CYSCREEN))));
    const std::string language = GetUiLanguage();
    client.SetLanguage(language);
    client.SetUserProperty("language", language);
    SetSystemUserProperties(client, GetMonitorRects(displays));
    client.ScreenView(FormatString("%s/%s", APP_NAME, SETTINGS_SCREEN));
}

void CSettingsAnalytics::OnVisitWebSite() {
    if (m_client)
        m_client->Event("VisitWebsiteClicked");
}

CSettingsAnalytics &GetSettingsAnalytics() {
    static CSettingsAnalytics analytics;
    return analytics;
}
