/*
 * Runs the analytics client against a fake sender and a fake clock and compares the query strings
 * it builds, key by key. The fixture's Make passes two callbacks: one appends each outgoing hit to
 * `hits`, the other reads `now`, so a test advances time by changing a member and reads results
 * without a network. Values that differ between runs are masked before comparison. The client also
 * sends a hit from its destructor, so tests that count hits do so while it is alive. The rest
 * covers the helpers for encoding, digit checks and random numbers.
 */
#include <gtest/gtest.h>

#include "foundation/Analytics.h"
#include "foundation/AnalyticsSettings.h"

#include <climits>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Hit {
    std::string object;
    std::string headers;
};

// What a client sends until an app name or version is set. It has no newline at its end, unlike
// the block that GetHeaders builds.
const char kDefaultHeaders[] = "Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8";

// The measurement id goes in unencoded, which works only while encoding would leave it unchanged;
// ShippedValuesAreUsable checks that. "CID" matches the default client id of Make.
std::string Base(const std::string &tail = "") {
    return std::string("/g/collect?v=2&tid=") + ANALYTICS_MEASUREMENT_ID + "&cid=CID&seg=1" + tail;
}

// A client whose hits land in `hits` and whose clock is `now`.
class AnalyticsHits : public ::testing::Test {
protected:
    // Both lambdas hold the fixture's `this`, so the client has to be destroyed before the
    // fixture: its destructor still reads `now` and appends to `hits`.
    std::unique_ptr<GoogleAnalytics4> Make(const std::string &clientId = "CID", int sessionCount = 7,
                                           bool firstVisit = false) {
        return std::unique_ptr<GoogleAnalytics4>(new GoogleAnalytics4(
            clientId, sessionCount, firstVisit,
            [this](const std::string &object, const std::string &headers) { hits.push_back({object, headers}); },
            [this] { return now; }));
    }

    // The hit with the random "_p" replaced by P and the client's session id by S.
    std::string Masked(size_t i, const GoogleAnalytics4 &client) const {
        static const std::regex random("&_p=[0-9]+");
        std::string text = std::regex_replace(hits.at(i).object, random, "&_p=P");
        // The lookahead demands the end of the value without consuming the "&". With session id
        // 12, "&sid=123" stays unmasked and the comparison fails as it should.
        std::regex sid("&sid=" + std::to_string(client.GetSessionId()) + "(?=&|$)");
        text = std::regex_replace(text, sid, "&sid=S");
        return text;
    }

    std::vector<Hit> hits;
    // Hits carry differences of this clock, not its value: from 1000, adding 250 before the first
    // hit gives "_et=250".
    uint32_t now = 1000;
};

// One scenario and the masked hits it must produce, in order.
struct HitCase {
    const char *name;
    bool firstVisit;
    // Receives the fixture's own clock by reference, so a step can let time pass between two hits.
    std::function<void(GoogleAnalytics4 &, uint32_t &now)> run;
    // Leaves out the "end" hit, which is sent only after the comparison, when the client is
    // destroyed.
    std::vector<std::string> expected;
};

// GoogleTest finds this overload by argument type and uses it in failure messages; without it the
// parameter would be shown as raw bytes.
void PrintTo(const HitCase &c, std::ostream *os) { *os << c.name; }

class HitQueries : public AnalyticsHits, public ::testing::WithParamInterface<HitCase> {};

TEST_P(HitQueries, ExactQueryInKeyOrder) {
    const HitCase &c = GetParam();
    auto client = Make("CID", 7, c.firstVisit);
    c.run(*client, now);
    // Stops the test on a mismatch, because the loop below indexes `expected` by the number of
    // hits.
    ASSERT_EQ(hits.size(), c.expected.size());
    for (size_t i = 0; i < hits.size(); ++i)
        EXPECT_EQ(Masked(i, *client), c.expected[i]) << "hit " << i;
}

// Keys stand in byte order: "_" sorts before the lower-case letters, and "ep." before "epn."
// because "." sorts before "n". "_ss" appears on the first hit only, "_fv" only when that hit is
// also a first visit. "page_view" hits show neither "_et" nor "sid". They still restart the
// engagement clock: after now += 5, ScreenView's own hit reports "_et=0" because the page_view
// just before it used up the 5.
INSTANTIATE_TEST_SUITE_P(Kinds, HitQueries, ::testing::Values(
    HitCase{"TimingOfFirstVisit", true,
            [](GoogleAnalytics4 &a, uint32_t &now) { now += 250; a.Timing(1234); },
            {Base("&_et=250&_fv=1&_p=P&_s=1&_ss=1&en=timing&epn.value=1234&sct=7&sid=S")}},
    HitCase{"SecondHitHasNoFirstFlags", true,
            [](GoogleAnalytics4 &a, uint32_t &now) { a.Event("one"); now += 40; a.Event("two"); },
            {Base("&_et=0&_fv=1&_p=P&_s=1&_ss=1&en=one&sct=7&sid=S"),
             Base("&_et=40&_p=P&_s=2&en=two&sct=7&sid=S")}},
    HitCase{"ScreenViewSendsPageViewThenScreenView", false,
            [](GoogleAnalytics4 &a, uint32_t &now) { now += 5; a.ScreenView("Veloran/Settings"); },
            {Base("&_p=P&_s=1&_ss=1&dl=Veloran%2FSettings&dt=Veloran%2FSettings&en=page_view&sct=7"),
             Base("&_et=0&_p=P&_s=2&dl=Veloran%2FSettings&dt=Veloran%2FSettings&en=ScreenView"
                  "&ep.page_location=Veloran%2FSettings&ep.page_title=Veloran%2FSettings&sct=7&sid=S")}},
    HitCase{"DigitScreenNameGoesUnderEpn", false,
            [](GoogleAnalytics4 &a, uint32_t &) { a.ScreenView("0042"); },
            {Base("&_p=P&_s=1&_ss=1&dl=0042&dt=0042&en=page_view&sct=7"),
             Base("&_et=0&_p=P&_s=2&dl=0042&dt=0042&en=ScreenView&epn.page_location=0042&epn.page_title=0042"
                  "&sct=7&sid=S")}},
    HitCase{"SupportSessionIsPageViewWithoutPage", false,
            [](GoogleAnalytics4 &a, uint32_t &) { a.Event("supportSession"); },
            {Base("&_p=P&_s=1&_ss=1&en=page_view&sct=7")}},
    HitCase{"SupportSessionCarriesLastScreen", false,
            [](GoogleAnalytics4 &a, uint32_t &now) {
                // Produces two hits, so the supportSession hit further down is number 3.
                a.ScreenView("Veloran/Screensaver");
                // The long wait leaves no trace in the expected text, since supportSession goes
                // out as a page_view, which has no "_et".
                now += 300000;
                a.Event("supportSession");
            },
            {Base("&_p=P&_s=1&_ss=1&dl=Veloran%2FScreensaver&dt=Veloran%2FScreensaver&en=page_view&sct=7"),
             Base("&_et=0&_p=P&_s=2&dl=Veloran%2FScreensaver&dt=Veloran%2FScreensaver&en=ScreenView"
                  "&ep.page_location=Veloran%2FScreensaver&ep.page_title=Veloran%2FScreensaver&sct=7&sid=S"),
             Base("&_p=P&_s=3&dl=Veloran%2FScreensaver&dt=Veloran%2FScreensaver&en=page_view&sct=7")}},
    HitCase{"ParametersByKind", false,
            [](GoogleAnalytics4 &a, uint32_t &now) {
                now += 9;
                // A value made of digits goes under "epn." with its zeros kept ("007"); "-5" and
                // the empty value go under "ep.". Giving debug_mode yields "_dbg=1" even for "0".
                // The session_id and engagement_time_msec passed here do not win: the hit shows
                // the client's own session id and the 9 from the clock.
                a.Send("custom", {{"debug_mode", "0"}, {"count", "007"}, {"neg", "-5"}, {"blank", ""},
                                  {"text", "a b&c=d"}, {"session_id", "999"}, {"engagement_time_msec", "5"}});
            },
            {Base("&_dbg=1&_et=9&_p=P&_s=1&_ss=1&en=custom&ep.blank=&ep.neg=-5&ep.text=a%20b%26c%3Dd"
                  "&epn.count=007&sct=7&sid=S")}},
    HitCase{"UserPropertiesAfterEventKeys", false,
            [](GoogleAnalytics4 &a, uint32_t &) {
                a.SetAppName("Veloran");
                a.SetAppVersion("1.2.9");
                a.SetUserProperty("screen_count", "2");
                a.SetUserProperty("language", "en");
                // An empty value still sends its key, as "up.empty=".
                a.SetUserProperty("empty", "");
                // Setting a property again replaces it, so only "de" is sent.
                a.SetUserProperty("language", "de");
                a.Event("VisitWebsiteClicked");
            },
            {Base("&_et=0&_p=P&_s=1&_ss=1&en=VisitWebsiteClicked&sct=7&sid=S&up.app_name=Veloran"
                  "&up.app_version=1.2.9&up.empty=&up.language=de&upn.screen_count=2")}},
    HitCase{"ResolutionAndLanguagePairsInCallOrder", false,
            [](GoogleAnalytics4 &a, uint32_t &) {
                a.SetScreenResolution("1920x1080");
                a.SetLanguage("en");
                // Unlike a user property, a second language is appended: both "ul=en" and "ul=de"
                // go out, ahead of the sorted keys.
                a.SetLanguage("de");
                a.Event("x");
            },
            {Base("&sr=1920x1080&ul=en&ul=de&_et=0&_p=P&_s=1&_ss=1&en=x&sct=7&sid=S")}},
    HitCase{"BaseValuesAreEncoded", false,
            [](GoogleAnalytics4 &a, uint32_t &) {
                // Pairs placed before the sorted keys are encoded too: the space becomes %20 and
                // the "&" %26, so the value cannot start a new parameter.
                a.SetScreenResolution("1 x&2");
                a.SetLanguage("e=n");
                a.Event("x");
            },
            {Base("&sr=1%20x%262&ul=e%3Dn&_et=0&_p=P&_s=1&_ss=1&en=x&sct=7&sid=S")}}));

TEST_F(AnalyticsHits, ClientIdIsEncodedSoItCannotAddParameters) {
    auto client = Make("x&tid=G-OTHER", 1, false);
    client->Event("x");
    ASSERT_EQ(hits.size(), 1u);
    // Comparing the position with the length of "/g/collect" proves that the text follows the path
    // directly and is not merely somewhere in the hit.
    EXPECT_EQ(hits[0].object.find(std::string("?v=2&tid=") + ANALYTICS_MEASUREMENT_ID + "&cid=x%26tid%3DG-OTHER&seg=1&"),
              std::string("/g/collect").size());
    EXPECT_EQ(hits[0].object.find("&tid=G-OTHER"), std::string::npos);
}

TEST_F(AnalyticsHits, EngagementTimeIsUnsignedAcrossClockWrap) {
    // Must be set before Make, as the client takes its starting time when it is constructed.
    // 0xFFFFFF00 is 256 below the wrap and 0x100 is 256 above it, so unsigned 32-bit subtraction
    // gives 512.
    now = 0xFFFFFF00u;
    auto client = Make();
    now = 0x100;
    client->Event("x");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NE(hits[0].object.find("&_et=512&"), std::string::npos) << hits[0].object;
}

TEST_F(AnalyticsHits, EndIsSentAtDestruction) {
    auto client = Make();
    client->Timing(1);
    // Read before reset() destroys the client. Masked needs a living client too, which is why the
    // id is written into the expected text here.
    int sessionId = client->GetSessionId();
    now += 70;
    client.reset();
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(std::regex_replace(hits[1].object, std::regex("&_p=[0-9]+"), "&_p=P"),
              Base("&_et=70&_p=P&_s=2&en=end&sct=7&sid=" + std::to_string(sessionId)));
}

TEST_F(AnalyticsHits, SessionIdIsFixedAndRandomPartVaries) {
    auto client = Make();
    for (int i = 0; i < 20; ++i)
        client->Event("x");
    std::set<std::string> randoms;
    // The "$" also requires "sid" to be the last key, which holds because these events set no user
    // properties.
    std::regex pattern("&_p=([0-9]+)&.*&sid=([0-9]+)$");
    for (const Hit &hit : hits) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(hit.object, m, pattern)) << hit.object;
        // Parsed as long long so that a number above INT_MAX reaches the range check below instead
        // of throwing, as std::stoi would.
        long long p = std::stoll(m[1].str());
        EXPECT_GE(p, 0);
        EXPECT_LE(p, INT_MAX);
        randoms.insert(m[1].str());
        EXPECT_EQ(m[2].str(), std::to_string(client->GetSessionId()));
    }
    EXPECT_GE(client->GetSessionId(), 0);
    EXPECT_LE(client->GetSessionId(), 1000000000);
    // Leaves room for a few chance repeats among the 20 numbers, while a constant or barely
    // changing one fails.
    EXPECT_GT(randoms.size(), 15u);
}

TEST_F(AnalyticsHits, PageLocationOnlyChangesThroughPageView) {
    auto client = Make();
    // For an event other than page_view the location is an ordinary "ep." parameter and is not
    // remembered.
    client->Send("other", {{"page_location", "Elsewhere"}});
    EXPECT_EQ(client->GetPageLocation(), "");
    client->Send("page_view", {{"page_location", "Here"}});
    EXPECT_EQ(client->GetPageLocation(), "Here");
    // With no location given, the remembered "Here" is sent again, as the title as well.
    client->Send("page_view", {});
    EXPECT_EQ(client->GetPageLocation(), "Here");
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_NE(hits[0].object.find("&ep.page_location=Elsewhere&"), std::string::npos);
    EXPECT_EQ(hits[0].object.find("&dl="), std::string::npos);
    EXPECT_NE(hits[2].object.find("&dl=Here&dt=Here&"), std::string::npos);
}

TEST_F(AnalyticsHits, DefaultHeadersUntilNameOrVersionIsSet) {
    auto client = Make();
    client->Event("before");
    // Affects later hits only; the one already sent keeps the default headers and has no app name.
    client->SetAppName("Veloran");
    client->Event("after");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].headers, kDefaultHeaders);
    EXPECT_EQ(hits[0].object.find("up.app_name"), std::string::npos);
    EXPECT_NE(hits[1].headers, kDefaultHeaders);
    EXPECT_NE(hits[1].object.find("&up.app_name=Veloran"), std::string::npos);
}

TEST_F(AnalyticsHits, BuiltHeaderBlock) {
    auto client = Make();
    client->SetAppVersion("1.2.9");
    // The agent text is taken from the client and checked only for being non-empty; the remaining
    // lines are compared literally, including the newline after the last one.
    std::string agent = client->GetUserAgent();
    ASSERT_FALSE(agent.empty());
    EXPECT_EQ(client->GetHeaders(), "User-Agent: " + agent +
                                        "\n"
                                        "Content-Length: 0\n"
                                        "Content-Type: text/plain; charset=utf-8\n"
                                        "Origin: " +
                                        std::string(ANALYTICS_WEB_ORIGIN) +
                                        "\n"
                                        "sec-fetch-site: cross-site\n"
                                        "sec-fetch-mode: no-cors\n"
                                        "sec-fetch-dest: empty\n"
                                        "Connection: close\n");
}

TEST(AnalyticsSettings, ShippedValuesAreUsable) {
    EXPECT_STRNE(ANALYTICS_COLLECTION_HOST, "");
    EXPECT_EQ(UrlEncode(ANALYTICS_MEASUREMENT_ID), ANALYTICS_MEASUREMENT_ID);
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(std::string(ANALYTICS_WEB_ORIGIN).rfind("https://", 0), 0u);
}

struct EncodeCase {
    // A std::string rather than a char pointer, so that the case with a zero byte inside keeps its
    // three characters.
    std::string text;
    std::string expected;
};

void PrintTo(const EncodeCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

// The instantiation names this suite "Cases/Encode", so the plain TEST(Encode, ...) below belongs
// to a separate suite and needs no fixture.
class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, Text) { EXPECT_EQ(UrlEncode(GetParam().text), GetParam().expected); }

// Encoding works byte by byte: the three UTF-8 bytes of one character become three escapes, and
// bytes that are not valid UTF-8, such as FF 80, are escaped the same way.
INSTANTIATE_TEST_SUITE_P(Cases, Encode, ::testing::Values(
    EncodeCase{"", ""},
    EncodeCase{"AZaz09-._~", "AZaz09-._~"},
    EncodeCase{"a b", "a%20b"},
    EncodeCase{"&=?/+%#", "%26%3D%3F%2F%2B%25%23"},
    EncodeCase{"\xE2\x82\xAC", "%E2%82%AC"},
    EncodeCase{"\xFF\x80\x7F", "%FF%80%7F"},
    EncodeCase{std::string("a\0b", 3), "a%00b"},
    EncodeCase{"\n\t", "%0A%09"},
    EncodeCase{"@[]{}", "%40%5B%5D%7B%7D"}));

TEST(Encode, EveryByteRoundTrips) {
    // An int counter, since an 8-bit one would wrap before reaching 256 and never end the loop.
    for (int b = 0; b < 256; ++b) {
        std::string out = UrlEncode(std::string(1, char(b)));
        bool plain = isalnum(b) || b == '-' || b == '.' || b == '_' || b == '~';
        if (plain) {
            EXPECT_EQ(out, std::string(1, char(b)));
        } else {
            ASSERT_EQ(out.size(), 3u) << b;
            EXPECT_EQ(out[0], '%');
            EXPECT_EQ(std::stoi(out.substr(1), nullptr, 16), b);
            // Lower-case hex digits turn into "?", so "2f" would be compared with "2?" and fail,
            // while "2F" stays equal.
            EXPECT_EQ(out.substr(1), std::regex_replace(out.substr(1), std::regex("[a-f]"), "?")) << "upper case";
        }
    }
}

struct DigitsCase {
    const char *text;
    bool expected;
};

void PrintTo(const DigitsCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class Digits : public ::testing::TestWithParam<DigitsCase> {};

TEST_P(Digits, Text) { EXPECT_EQ(IsAllDigits(GetParam().text), GetParam().expected) << GetParam().text; }

// Signs, spaces and points disqualify a text, and so does an empty one. The last case is a digit
// outside ASCII, written as two UTF-8 bytes, which must not count.
INSTANTIATE_TEST_SUITE_P(Cases, Digits, ::testing::Values(
    DigitsCase{"", false}, DigitsCase{"0", true}, DigitsCase{"007", true}, DigitsCase{"1234567890", true},
    DigitsCase{"-5", false}, DigitsCase{"+5", false}, DigitsCase{" 5", false}, DigitsCase{"5 ", false},
    DigitsCase{"1.5", false}, DigitsCase{"12a", false}, DigitsCase{"\xD9\xA3", false}));

TEST(Random, StaysInRangeAndCoversIt) {
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        int r = RandomInRange(3, 7);
        ASSERT_GE(r, 3);
        ASSERT_LE(r, 7);
        seen.insert(r);
    }
    // Both ends are included: 3 to 7 makes five values, and 2000 draws leave practically no chance
    // of missing one.
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(RandomInRange(9, 9), 9);
    // When the upper bound lies below the lower one, the lower one is returned.
    EXPECT_EQ(RandomInRange(5, 4), 5);
    EXPECT_EQ(RandomInRange(INT_MAX, INT_MAX), INT_MAX);
    for (int i = 0; i < 200; ++i) {
        // This range holds 2^31 values, one more than an int can count, so a width computed in int
        // would overflow.
        int r = RandomInRange(0, INT_MAX);
        ASSERT_GE(r, 0);
    }
}

TEST(Random, WholeRangeReachesHighValues) {
    // A generator limited to 15 bits would never get above 32767.
    int highest = 0;
    for (int i = 0; i < 100; ++i)
        highest = std::max(highest, RandomInRange(0, INT_MAX));
    // 2^24 is 1/128 of the range, so 100 even draws all staying below it is practically
    // impossible.
    EXPECT_GT(highest, 1 << 24);
}

} // namespace
