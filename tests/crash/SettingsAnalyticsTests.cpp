// The settings dialog's analytics: one client per opening, the machine's
// properties, the "Veloran/Settings" view and the "Visit..." event; the session
// values live in a test key under HKEY_CURRENT_USER.

#include "saver/SettingsAnalytics.h"

#include "HitQuery.h"
#include "foundation/Analytics.h"
#include "foundation/Registry.h"
#include "foundation/SettingsValues.h"
#include "saver/DisplayTable.h"

#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <string>
#include <vector>

namespace {

// ctest runs the cases side by side: each has a key of its own.
std::string TestKey() {
    // The running test's info exists only while a test runs, so this must be called from SetUp or
    // later. Parameterised names contain forward slashes, which the registry does not treat as
    // separators, so each case still gets a single key.
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("Software\\Veloran Tests\\SettingsAnalytics\\") + info->test_suite_name() + "." + info->name();
}

// The arguments of one call to the client factory, kept so that tests can check what the session
// logic decided.
struct ClientMade {
    std::string clientId;
    int sessionCount;
    bool firstVisit;
};

// Gives the class under test a factory that records each request in m_made and returns a real
// client whose hits land in m_hits, tagged with the client's number. The tests can then tell which
// opening sent what.
class SettingsAnalytics : public testing::Test {
protected:
    void SetUp() override {
        m_key = TestKey();
        // Clears what an aborted run may have left, so that each test starts without a client id
        // or count. The result is ignored because the key is usually absent.
        RegDeleteKeyA(HKEY_CURRENT_USER, m_key.c_str());
        m_displays.reset(new CDisplayTable());
        m_displays->EnumerateMonitors();
        m_analytics.reset(new CSettingsAnalytics(
            AnalyticsKey{HKEY_CURRENT_USER, m_key, true},
            [this](const std::string &id, int count, bool firstVisit) {
                m_made.push_back(ClientMade{id, count, firstVisit});
                // Numbers start at 1, as the size is taken after the push. The sink captures the
                // number by value, so a closing hit sent after a later opening still counts for
                // its own client.
                const size_t client = m_made.size();
                return std::make_shared<GoogleAnalytics4>(
                    id, count, firstVisit,
                    [this, client](const std::string &object, const std::string &) {
                        m_hits.push_back(std::make_pair(client, ParseHit(object)));
                    },
                    [] { return uint32_t(5000); });
            }));
    }
    void TearDown() override {
        // Must happen while m_hits is alive: ending a client sends a last hit, and members are
        // destroyed in reverse order, which would remove m_hits before m_analytics. It also
        // precedes the removal of the key.
        m_analytics.reset();
        RegDeleteKeyA(HKEY_CURRENT_USER, m_key.c_str());
    }

    std::string Stored(const char *name) {
        // A marker for a value that cannot be read, so that a missing value differs from one
        // stored as empty text.
        std::string text = "(none)";
        std::string value;
        if (SUCCEEDED(ReadRegistryString(HKEY_CURRENT_USER, m_key, name, value, true)))
            text = value;
        return text;
    }

    std::vector<std::string> EventsOf(size_t client) const {
        std::vector<std::string> events;
        for (const auto &hit : m_hits)
            if (hit.first == client)
                events.push_back(hit.second.Get("en"));
        return events;
    }

    std::string m_key;
    std::unique_ptr<CDisplayTable> m_displays;
    std::unique_ptr<CSettingsAnalytics> m_analytics;
    std::vector<ClientMade> m_made;
    std::vector<std::pair<size_t, Hit>> m_hits;
};

TEST_F(SettingsAnalytics, FirstOpeningMakesTheIdCountsASessionAndSendsTheSettingsView) {
    // Guards the access to monitor 0 further down, which needs at least one entry in the table.
    ASSERT_GE(m_displays->GetMonitorCount(), 1u);
    m_analytics->OnSettingsOpened(*m_displays);

    ASSERT_EQ(1u, m_made.size());
    // The id given to the client must be the one written to the registry; otherwise the next
    // opening would appear as a new visitor.
    EXPECT_EQ(Stored("ClientGuid"), m_made[0].clientId);
    EXPECT_TRUE(IsGuidText(m_made[0].clientId)) << m_made[0].clientId;
    EXPECT_EQ(1, m_made[0].sessionCount);
    EXPECT_TRUE(m_made[0].firstVisit);
    EXPECT_EQ("1", Stored("SessionCount"));

    // One opening makes two hits, and the checks below rely on this order: the page view at index
    // 0 and the screen view at index 1.
    ASSERT_EQ((std::vector<std::string>{"page_view", "ScreenView"}), EventsOf(1));
    const Hit &view = m_hits[1].second;
    EXPECT_EQ("Veloran/Settings", m_hits[0].second.Get("dl"));
    EXPECT_EQ("Veloran/Settings", view.Get("ep.page_location"));
    EXPECT_EQ("Veloran/Settings", view.Get("ep.page_title"));
    EXPECT_EQ("1", m_hits[0].second.Get("_fv"));

    // The "sr" parameter is compared with the system's primary screen size, whereas the
    // screen_size property is compared with the first record of the display table.
    const std::string screen =
        std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" + std::to_string(GetSystemMetrics(SM_CYSCREEN));
    const std::string language = GetUiLanguage();
    const MonitorRecord &monitor = m_displays->GetMonitor(0);
    for (const auto &entry : m_hits) {
        const Hit &hit = entry.second;
        EXPECT_EQ(screen, hit.Get("sr"));
        EXPECT_EQ(language, hit.Get("ul"));
        EXPECT_EQ(1u, hit.Count("sr"));
        EXPECT_EQ(1u, hit.Count("ul"));
        std::map<std::string, std::string> properties = UserProperties(hit);
        EXPECT_EQ("Veloran", properties["app_name"]);
        EXPECT_EQ("1.2.9", properties["app_version"]);
        EXPECT_EQ(language, properties["language"]);
        EXPECT_EQ(std::to_string(m_displays->GetMonitorCount()), hit.Get("upn.screen_count"));
        EXPECT_EQ(std::to_string(monitor.right - monitor.left) + "x" + std::to_string(monitor.bottom - monitor.top),
                  properties["screen_size"]);
        // Uses count because operator[] would create the entry it is looking for.
        EXPECT_FALSE(properties.count("is_wallpaper")) << "the dialog is not a run of the player";
    }
}

// Follows the registry values across two openings: the id stays, the session count goes from 1 to
// 2, and the first-visit flag is dropped. Each client's hits are then checked separately.
TEST_F(SettingsAnalytics, EachOpeningReplacesTheClientAndTheVisitGoesThroughTheNewOne) {
    m_analytics->OnSettingsOpened(*m_displays);
    m_analytics->OnSettingsOpened(*m_displays);
    ASSERT_EQ(2u, m_made.size());
    EXPECT_EQ(m_made[0].clientId, m_made[1].clientId);
    EXPECT_EQ(2, m_made[1].sessionCount);
    EXPECT_FALSE(m_made[1].firstVisit);
    EXPECT_EQ("2", Stored("SessionCount"));
    // The first client ended when the second took its place.
    EXPECT_EQ((std::vector<std::string>{"page_view", "ScreenView", "end"}), EventsOf(1));

    m_analytics->OnVisitWebSite();
    EXPECT_EQ((std::vector<std::string>{"page_view", "ScreenView", "VisitWebsiteClicked"}), EventsOf(2));
    // Release ends the current client at once, so its "end" hit is recorded before TearDown runs
    // and no client remains to be fetched.
    m_analytics->Release();
    EXPECT_EQ((std::vector<std::string>{"page_view", "ScreenView", "VisitWebsiteClicked", "end"}), EventsOf(2));
    EXPECT_EQ(nullptr, m_analytics->GetClient());
}

// One registry state that must keep analytics silent. The name labels the case, and countAfter is
// the session count expected once the dialog has opened.
struct QuietCase {
    const char *name;
    const char *value;      // stored in the test key before the opening
    const char *text;
    const char *countAfter;
};

void PrintTo(const QuietCase &c, std::ostream *os) { *os << c.name; }

class SettingsAnalyticsQuiet : public SettingsAnalytics, public testing::WithParamInterface<QuietCase> {};

TEST_P(SettingsAnalyticsQuiet, NoClientNoHitsNoCount) {
    const QuietCase c = GetParam();
    ASSERT_TRUE(SUCCEEDED(WriteRegistryString(HKEY_CURRENT_USER, m_key, c.value, c.text, true)));
    // A count that is already present makes an unwanted session visible: it would read 42 instead
    // of 41.
    ASSERT_TRUE(SUCCEEDED(WriteRegistryString(HKEY_CURRENT_USER, m_key, "SessionCount", "41", true)));
    m_analytics->OnSettingsOpened(*m_displays);
    // The visit event must stay silent too, since the opening left no client to send it.
    m_analytics->OnVisitWebSite();
    EXPECT_TRUE(m_made.empty());
    EXPECT_TRUE(m_hits.empty());
    EXPECT_EQ(c.countAfter, Stored("SessionCount"));
    EXPECT_EQ(nullptr, m_analytics->GetClient());
}

// The presence of DisableAnalytics decides, not its text: empty and "yes" both silence the client.
// An empty ClientGuid does the same, unlike a missing one, for which the first test expects a new
// id. The last argument supplies the case names, which GoogleTest requires to be unique and free
// of blanks.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsAnalyticsQuiet,
                         testing::Values(QuietCase{"Disabled", "DisableAnalytics", "", "41"},
                                         QuietCase{"DisabledWithText", "DisableAnalytics", "yes", "41"},
                                         QuietCase{"EmptyClientId", "ClientGuid", "", "41"}),
                         [](const testing::TestParamInfo<QuietCase> &info) { return info.param.name; });

// Without an opening there is no client, and the visit must not create one on its own.
TEST_F(SettingsAnalytics, VisitWithoutAnOpeningSendsNothing) {
    m_analytics->OnVisitWebSite();
    EXPECT_TRUE(m_hits.empty());
    EXPECT_TRUE(m_made.empty());
}

TEST(SettingsAnalyticsMonitors, RectanglesFollowTheTableOrder) {
    std::unique_ptr<CDisplayTable> displays(new CDisplayTable());
    displays->EnumerateMonitors();
    const std::vector<RECT> rects = GetMonitorRects(*displays);
    // Equal sizes are required first, because the loop uses one index for both sequences.
    ASSERT_EQ(displays->GetMonitorCount(), rects.size());
    for (size_t i = 0; i < rects.size(); ++i) {
        const MonitorRecord &monitor = displays->GetMonitor(int(i));
        // RECT has no equality operator, so the edges are compared one by one.
        EXPECT_EQ(monitor.left, rects[i].left);
        EXPECT_EQ(monitor.top, rects[i].top);
        EXPECT_EQ(monitor.right, rects[i].right);
        EXPECT_EQ(monitor.bottom, rects[i].bottom);
    }
}

} // namespace
