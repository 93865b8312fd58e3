#pragma once
// What the settings dialog reports to the analytics service. The dialog calls it
// only when it has one; without it nothing is sent.

#include "foundation/AnalyticsSession.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDisplayTable;
class GoogleAnalytics4;

class ISettingsAnalytics {
public:
    virtual ~ISettingsAnalytics() {}
    // The dialog opened and found at least one display.
    virtual void OnSettingsOpened(const CDisplayTable &displays) = 0;
    // "Visit..." was pressed; the page opens after this returns.
    virtual void OnVisitWebSite() = 0;
};

// The module's analytics: each opening of the dialog counts a session and builds
// a new client, which then lives until the module ends (or `Release`), when it
// sends its closing hit.
class CSettingsAnalytics : public ISettingsAnalytics {
public:
    typedef std::function<std::shared_ptr<GoogleAnalytics4>(const std::string &clientId, int sessionCount,
                                                            bool firstVisit)>
        ClientFactory;

    // The maker key and clients that post to the collection server.
    CSettingsAnalytics();
    // Session values in `key`, clients from `factory` (tests catch the hits).
    CSettingsAnalytics(const AnalyticsKey &key, ClientFactory factory);

    void OnSettingsOpened(const CDisplayTable &displays) override;
    void OnVisitWebSite() override;

    // Releases the client, which sends its closing hit.
    void Release() { m_client.reset(); }
    GoogleAnalytics4 *GetClient() const { return m_client.get(); }

private:
    AnalyticsKey m_key;
    ClientFactory m_factory;
    std::shared_ptr<GoogleAnalytics4> m_client;
};

// The monitor rectangles of the display table, in table order.
std::vector<RECT> GetMonitorRects(const CDisplayTable &displays);
// The module's one analytics object.
CSettingsAnalytics &GetSettingsAnalytics();
