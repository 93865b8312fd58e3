// The player's analytics: what a run describes, its start-up hits and the
// frame loop's keep-alive rule, driven by a clock of the test's own.

#include "player/PlayerAnalytics.h"

#include "HitQuery.h"
#include "foundation/Analytics.h"
#include "foundation/AnalyticsSession.h"

#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <regex>
#include <vector>

namespace {

// Runs a real client against a sink and a clock that belong to the fixture. Both callbacks capture
// the fixture, so a client must be destroyed before it; the tests hold theirs in local variables.
class PlayerAnalyticsHits : public testing::Test {
protected:
    std::unique_ptr<GoogleAnalytics4> MakeClient() {
        return std::unique_ptr<GoogleAnalytics4>(new GoogleAnalytics4(
            "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 7, false,
            [this](const std::string &object, const std::string &) { m_hits.push_back(ParseHit(object)); },
            [this] { return m_milliseconds; }));
    }

    // Event names in the order the sink received them; a hit without a name shows up as
    // "(missing)" instead of being dropped, so the lists compared below also reveal nameless hits.
    std::vector<std::string> Events() const {
        std::vector<std::string> events;
        for (const Hit &hit : m_hits)
            events.push_back(hit.Get("en"));
        return events;
    }

    std::vector<Hit> m_hits;
    // The client's clock stands still at this value in these tests. Keep-alive times are passed in
    // as separate arguments.
    uint32_t m_milliseconds = 1000;
};

PlayerRunFacts TwoMonitorFacts(bool wallpaper) {
    PlayerRunFacts facts;
    facts.wallpaper = wallpaper;
    facts.backBufferWidth = 1920;
    facts.backBufferHeight = 1080;
    facts.languageCode = "de";
    // The second monitor is offset to the right and down, so its size has to come from
    // differences: 3200 - 1920 by 1080 - 56 gives the "1280x1024" expected below.
    facts.monitors = {RECT{0, 0, 1920, 1080}, RECT{1920, 56, 3200, 1080}};
    return facts;
}

struct ModeCase {
    bool wallpaper;
    const char *page;
    const char *isWallpaper;
};

// GoogleTest finds this by argument lookup and shows the page name for a failing case instead of
// raw bytes.
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.page; }

class PlayerAnalyticsStart : public PlayerAnalyticsHits, public testing::WithParamInterface<ModeCase> {};

TEST_P(PlayerAnalyticsStart, SendsTheTimingAndTheFirstViewWithTheRunsProperties) {
    const ModeCase c = GetParam();
    {
        // The inner block ends the client's life before the hits are examined; its closing "end"
        // hit is thereby already in the list.
        std::unique_ptr<GoogleAnalytics4> client = MakeClient();
        const PlayerRunFacts facts = TwoMonitorFacts(c.wallpaper);
        DescribePlayerRun(*client, facts);
        // The start-up time is given in seconds and arrives in milliseconds: 2.5 becomes "2500" in
        // the timing hit.
        EXPECT_EQ(c.page, SendPlayerStartHits(*client, facts, 2.5f));
    }
    // Stops the test on a wrong list, because the lines below index hits 0 to 3 directly.
    ASSERT_EQ((std::vector<std::string>{"timing", "page_view", "ScreenView", "end"}), Events());
    EXPECT_EQ("2500", m_hits[0].Get("epn.value"));
    EXPECT_EQ(c.page, m_hits[1].Get("dl"));
    EXPECT_EQ(c.page, m_hits[2].Get("ep.page_title"));
    EXPECT_EQ(c.page, m_hits[3].Get("dl")) << "the closing hit stays on the page";

    for (const Hit &hit : m_hits) {
        // Counted in the pair list, since the map keeps one value per key and would hide a
        // parameter sent twice.
        EXPECT_EQ(1u, hit.Count("sr")) << hit.object;
        EXPECT_EQ(1u, hit.Count("ul")) << hit.object;
        EXPECT_EQ("1920x1080", hit.Get("sr"));
        EXPECT_EQ("de", hit.Get("ul"));
        std::map<std::string, std::string> properties = UserProperties(hit);
        EXPECT_EQ("Veloran", properties["app_name"]);
        EXPECT_EQ("1.2.9", properties["app_version"]);
        EXPECT_EQ("de", properties["language"]);
        EXPECT_EQ(c.isWallpaper, properties["is_wallpaper"]);
        // Read with its full key to prove that the count travels as a numeric "upn." property;
        // UserProperties strips the prefix and would accept either form.
        EXPECT_EQ("2", hit.Get("upn.screen_count"));
        EXPECT_EQ("1920x1080", properties["screen_size"]);
        EXPECT_EQ("1280x1024", properties["screen_size2"]);
        EXPECT_TRUE(std::regex_match(properties["os_version"], std::regex("\\d+\\.\\d+\\.\\d+")))
            << properties["os_version"];
        // Rejects any property outside the list. The lookups above insert missing names into this
        // local map, but those names are all in the pattern. The country and os_language names are
        // permitted here without being required.
        for (const auto &property : properties) {
            static const std::regex known("app_name|app_version|language|is_wallpaper|screen_count|screen_size2?|"
                                          "os_version|country|os_language");
            EXPECT_TRUE(std::regex_match(property.first, known)) << property.first;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PlayerAnalyticsStart,
                         testing::Values(ModeCase{false, "Veloran/Screensaver", "False"},
                                         ModeCase{true, "Veloran/Wallpaper", "True"}));

TEST(PlayerAnalyticsNames, AppNameTurnsBlanksIntoUnderscores) {
    EXPECT_EQ("Veloran", MakeAnalyticsAppName("Veloran"));
    EXPECT_EQ("Veloran_Screensaver_", MakeAnalyticsAppName("Veloran Screensaver "));
    EXPECT_EQ("A/Wallpaper", MakePlayerPageName("A", true));
    EXPECT_EQ("A/Screensaver", MakePlayerPageName("A", false));
}

// Both limits are exclusive: a gap of exactly 300 seconds owes nothing and one of exactly 1800
// still owes an event, while 1800.5 owes a screen view. The gap counts, not the absolute time, as
// 1000 after 699 shows. A last hit that lies in the future, 10 after 500, gives a negative gap and
// owes nothing.
TEST(KeepAliveRule, OwesAHitOnlyAfterMoreThanFiveMinutes) {
    struct Case {
        float now, lastHit;
        KeepAliveHit expected;
    } cases[] = {
        {0.0f, 0.0f, KEEP_ALIVE_NONE},          {300.0f, 0.0f, KEEP_ALIVE_NONE},
        {300.5f, 0.0f, KEEP_ALIVE_EVENT},       {1000.0f, 700.0f, KEEP_ALIVE_NONE},
        {1000.0f, 699.0f, KEEP_ALIVE_EVENT},    {1800.0f, 0.0f, KEEP_ALIVE_EVENT},
        {1800.5f, 0.0f, KEEP_ALIVE_SCREEN_VIEW}, {9000.0f, 100.0f, KEEP_ALIVE_SCREEN_VIEW},
        {10.0f, 500.0f, KEEP_ALIVE_NONE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, ChooseKeepAliveHit(c.now, c.lastHit)) << c.now << " after " << c.lastHit;
}

TEST_F(PlayerAnalyticsHits, AnHourOfFramesSendsAPageViewAboutEveryFiveMinutes) {
    std::unique_ptr<GoogleAnalytics4> client = MakeClient();
    client->ScreenView("Veloran/Screensaver");
    // Drops the hits of the opening view so that the counts below cover the keep-alive hits alone.
    m_hits.clear();

    // 25 frames a second for an hour; the timer starts at 0 with the first view.
    float lastHit = 0.0f;
    std::vector<float> hitTimes;
    for (int frame = 1; frame <= 25 * 3600; ++frame) {
        // Computed afresh from the frame number; adding 0.04 repeatedly would pile up rounding
        // errors over 90000 frames.
        const float now = float(frame) / 25.0f;
        if (SendKeepAliveHit(*client, "Veloran/Screensaver", now, lastHit)) {
            hitTimes.push_back(now);
            // The call itself moves the timer to the time of the hit, which is what starts the
            // next five minutes.
            EXPECT_EQ(now, lastHit);
        }
    }
    // At 25 frames a second the first frame past 300 seconds is at 300.04. Eleven such steps end
    // near 3300.44, and a twelfth would fall at 3600.48, after the hour. The tolerance below grows
    // with the index because each hit is timed from the one before, so deviations add up.
    ASSERT_EQ(11u, hitTimes.size());
    for (size_t i = 0; i < hitTimes.size(); ++i)
        EXPECT_NEAR(300.04f * float(i + 1), hitTimes[i], 0.05f * float(i + 1)) << "hit " << i;
    // One recorded hit for each call that returned true.
    ASSERT_EQ(11u, m_hits.size());
    for (const Hit &hit : m_hits) {
        EXPECT_EQ("page_view", hit.Get("en"));
        EXPECT_EQ("Veloran/Screensaver", hit.Get("dl"));
        EXPECT_FALSE(hit.Has("sid"));
    }
}

// Walks one timer through three gaps: 2400 seconds brings a full screen view, which is two hits,
// then 0.04 seconds brings nothing, and 301 seconds brings a single page view.
TEST_F(PlayerAnalyticsHits, ALongGapStartsANewScreenView) {
    std::unique_ptr<GoogleAnalytics4> client = MakeClient();
    float lastHit = 100.0f;
    // The machine slept: the next frame comes 40 minutes later.
    EXPECT_TRUE(SendKeepAliveHit(*client, "Veloran/Wallpaper", 2500.0f, lastHit));
    EXPECT_EQ(2500.0f, lastHit);
    EXPECT_FALSE(SendKeepAliveHit(*client, "Veloran/Wallpaper", 2500.04f, lastHit));
    EXPECT_TRUE(SendKeepAliveHit(*client, "Veloran/Wallpaper", 2801.0f, lastHit));
    ASSERT_EQ((std::vector<std::string>{"page_view", "ScreenView", "page_view"}), Events());
    EXPECT_EQ("Veloran/Wallpaper", m_hits[1].Get("ep.page_location"));
    EXPECT_EQ("Veloran/Wallpaper", m_hits[2].Get("dl"));
}

TEST(WindowsVersionKey, AgreesWithTheVersionTheSystemReports) {
    // The registry and RtlGetVersion are two sources of the same version.
    OSVERSIONINFOEXA os = {};
    ASSERT_TRUE(GetOsVersion(os));
    // Compares major and minor only, joined by a dot; the build number is left out.
    EXPECT_EQ(std::to_string(os.dwMajorVersion) + "." + std::to_string(os.dwMinorVersion), ReadWindowsVersionKey());
}

} // namespace
