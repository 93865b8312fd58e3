#include <gtest/gtest.h>

#include "foundation/Analytics.h"
#include "foundation/AnalyticsSession.h"

#include <windows.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

// The session values in a key of this test's own under HKEY_CURRENT_USER, so the
// tests touch neither the maker key nor each other.
class SessionKey : public ::testing::Test {
protected:
    SessionKey() {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name) {
            if (c == '/')
                c = '_';
        }
        key = {HKEY_CURRENT_USER, "Software\\Veloran Tests\\Analytics\\" + name, true};
        RegDeleteTreeA(HKEY_CURRENT_USER, key.subKey.c_str());
    }
    ~SessionKey() override { RegDeleteTreeA(HKEY_CURRENT_USER, key.subKey.c_str()); }

    void SetString(const char *name, const std::string &value) {
        ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key.subKey.c_str(), name, REG_SZ, value.data(),
                                  DWORD(value.size())),
                  ERROR_SUCCESS);
    }
    void SetDword(const char *name, DWORD value) {
        ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key.subKey.c_str(), name, REG_DWORD, &value, sizeof(value)),
                  ERROR_SUCCESS);
    }
    // The stored REG_SZ text, or "<missing>" / "<type N>".
    std::string Stored(const char *name) {
        char data[512] = {};
        DWORD size = sizeof(data) - 1;
        DWORD type = 0;
        LONG result = RegGetValueA(HKEY_CURRENT_USER, key.subKey.c_str(), name, RRF_RT_ANY, &type, data, &size);
        if (result != ERROR_SUCCESS)
            return "<missing>";
        if (type != REG_SZ)
            return "<type " + std::to_string(type) + ">";
        return std::string(data);
    }

    AnalyticsKey key;
};

bool IsUpperGuid(const std::string &text) {
    return std::regex_match(text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
}

TEST(MakerKey, IsMachineMakerKeyIn64BitView) {
    const AnalyticsKey &key = GetMakerKey();
    EXPECT_EQ(key.root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(key.subKey, "Software\\Merrowgate");
    EXPECT_TRUE(key.use64);
}

TEST(Guid, FormatOfKnownValue) {
    GUID guid = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    EXPECT_EQ(FormatGuid(guid), "0123ABCD-4567-89EF-0123-456789ABCDEF");
    GUID small = {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 0x0A}};
    EXPECT_EQ(FormatGuid(small), "00000001-0002-0003-0000-00000000000A");
}

TEST(Guid, NewTextsAreUpperCaseAndDistinct) {
    std::string first = GuidToText();
    std::string second = GuidToText();
    EXPECT_TRUE(IsUpperGuid(first)) << first;
    EXPECT_TRUE(IsUpperGuid(second)) << second;
    EXPECT_NE(first, second);
}

struct GuidTextCase {
    const char *text;
    bool expected;
};

void PrintTo(const GuidTextCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class GuidText : public ::testing::TestWithParam<GuidTextCase> {};

TEST_P(GuidText, Form) { EXPECT_EQ(IsGuidText(GetParam().text), GetParam().expected) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(Cases, GuidText, ::testing::Values(
    GuidTextCase{"0123ABCD-4567-89EF-0123-456789ABCDEF", true},
    GuidTextCase{"0123abcd-4567-89ef-0123-456789abcdef", true},
    GuidTextCase{"", false},
    GuidTextCase{"{0123ABCD-4567-89EF-0123-456789ABCDEF}", false},
    GuidTextCase{"0123ABCD-4567-89EF-0123-456789ABCDE", false},
    GuidTextCase{"0123ABCD-4567-89EF-0123-456789ABCDEF0", false},
    GuidTextCase{"0123ABCD-4567-89EF-0123-456789ABCDEG", false},
    GuidTextCase{"0123ABCD-4567-89EF-0123+456789ABCDEF", false},
    GuidTextCase{"0123ABCD44567-89EF-0123-456789ABCDEF", false},
    GuidTextCase{"0123ABCD-4567-89EF-0123-45678&tid=XX", false}));

TEST_F(SessionKey, FirstRunCreatesIdThenKeepsIt) {
    auto first = GetClientGuid(key);
    EXPECT_TRUE(first.second);
    EXPECT_TRUE(IsUpperGuid(first.first)) << first.first;
    EXPECT_EQ(Stored("ClientGuid"), first.first);
    auto second = GetClientGuid(key);
    EXPECT_FALSE(second.second);
    EXPECT_EQ(second.first, first.first);
}

TEST_F(SessionKey, StoredGuidOfEitherCaseIsKept) {
    SetString("ClientGuid", "0123abcd-4567-89ef-0123-456789abcdef");
    auto id = GetClientGuid(key);
    EXPECT_EQ(id.first, "0123abcd-4567-89ef-0123-456789abcdef");
    EXPECT_FALSE(id.second);
}

TEST_F(SessionKey, EmptyIdMeansNoAnalyticsAndIsKept) {
    SetString("ClientGuid", "");
    auto id = GetClientGuid(key);
    EXPECT_EQ(id.first, "");
    EXPECT_FALSE(id.second);
    EXPECT_EQ(Stored("ClientGuid"), "");
}

class ForeignClientId : public SessionKey, public ::testing::WithParamInterface<const char *> {};

TEST_P(ForeignClientId, IsReplacedByNewGuid) {
    SetString("ClientGuid", GetParam());
    auto id = GetClientGuid(key);
    EXPECT_TRUE(id.second);
    EXPECT_TRUE(IsUpperGuid(id.first)) << id.first;
    EXPECT_EQ(Stored("ClientGuid"), id.first);
}

INSTANTIATE_TEST_SUITE_P(Texts, ForeignClientId, ::testing::Values(
    "x&tid=G-OTHER", "{0123ABCD-4567-89EF-0123-456789ABCDEF}", "0123ABCD-4567-89EF-0123-456789ABCDEF ",
    "not a guid", "12345"));

TEST_F(SessionKey, ClientIdOfOtherTypeIsReplaced) {
    SetDword("ClientGuid", 5);
    auto id = GetClientGuid(key);
    EXPECT_TRUE(id.second);
    EXPECT_EQ(Stored("ClientGuid"), id.first);
}

TEST(SessionValues, UnwritableKeyGivesNoIdAndCountOne) {
    AnalyticsKey broken = {reinterpret_cast<HKEY>(uintptr_t(0x5A5A)), "Software\\Nowhere", true};
    auto id = GetClientGuid(broken);
    EXPECT_EQ(id.first, "");
    EXPECT_FALSE(id.second);
    EXPECT_EQ(IncrementSessionCount(broken), 1);
    EXPECT_EQ(IncrementSessionCount(broken), 1);
    EXPECT_FALSE(IsAnalyticsDisabled(broken));
}

struct CountCase {
    const char *stored;     // null: no value
    int expected;
};

void PrintTo(const CountCase &c, std::ostream *os) { *os << (c.stored ? c.stored : "<none>"); }

class SessionCount : public SessionKey, public ::testing::WithParamInterface<CountCase> {};

TEST_P(SessionCount, CountsAndStores) {
    const CountCase &c = GetParam();
    if (c.stored)
        SetString("SessionCount", c.stored);
    EXPECT_EQ(IncrementSessionCount(key), c.expected);
    EXPECT_EQ(Stored("SessionCount"), std::to_string(c.expected));
    EXPECT_EQ(IncrementSessionCount(key), c.expected + 1);
    EXPECT_EQ(Stored("SessionCount"), std::to_string(c.expected + 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionCount, ::testing::Values(
    CountCase{nullptr, 1}, CountCase{"41", 42}, CountCase{"0", 1}, CountCase{"007", 8}, CountCase{"", 1},
    CountCase{"+5", 1}, CountCase{"-5", 1}, CountCase{" 5", 1}, CountCase{"5 ", 1}, CountCase{"5a", 1},
    CountCase{"2147483645", 2147483646}, CountCase{"99999999999", 1},
    CountCase{"00000000000000000009", 10}));

TEST_F(SessionKey, LargestCountStartsAgain) {
    SetString("SessionCount", "2147483647");
    EXPECT_EQ(IncrementSessionCount(key), 1);
    EXPECT_EQ(Stored("SessionCount"), "1");
    SetString("SessionCount", "2147483646");
    EXPECT_EQ(IncrementSessionCount(key), 2147483647);
    EXPECT_EQ(Stored("SessionCount"), "2147483647");
}

TEST_F(SessionKey, CountOfOtherTypeStartsAtOne) {
    SetDword("SessionCount", 41);
    EXPECT_EQ(IncrementSessionCount(key), 1);
    EXPECT_EQ(Stored("SessionCount"), "1");
}

struct DisableCase {
    const char *name;
    int kind;   // 0: absent, 1: REG_SZ text, 2: REG_DWORD
    const char *text;
    bool disabled;
};

void PrintTo(const DisableCase &c, std::ostream *os) { *os << c.name; }

class DisableSwitch : public SessionKey, public ::testing::WithParamInterface<DisableCase> {};

TEST_P(DisableSwitch, OnlyStringValueSwitchesOff) {
    const DisableCase &c = GetParam();
    SetString("Other", "x");
    if (c.kind == 1)
        SetString("DisableAnalytics", c.text);
    if (c.kind == 2)
        SetDword("DisableAnalytics", 1);
    EXPECT_EQ(IsAnalyticsDisabled(key), c.disabled);
}

INSTANTIATE_TEST_SUITE_P(Cases, DisableSwitch, ::testing::Values(
    DisableCase{"Absent", 0, "", false}, DisableCase{"EmptyText", 1, "", true},
    DisableCase{"ZeroText", 1, "0", true}, DisableCase{"AnyText", 1, "no", true},
    DisableCase{"Dword", 2, "", false}));

// The version the system states in its registry, read apart from RtlGetVersion:
// Windows 10 and later keep the numbers as DWORDs, older versions as "6.1" text.
std::string RegistryVersionText() {
    const char *key = "Software\\Microsoft\\Windows NT\\CurrentVersion";
    DWORD flags = RRF_RT_REG_DWORD;
    DWORD major = 0, minor = 0, size = sizeof(DWORD);
    std::string numbers;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key, "CurrentMajorVersionNumber", flags, nullptr, &major, &size) ==
        ERROR_SUCCESS) {
        size = sizeof(DWORD);
        RegGetValueA(HKEY_LOCAL_MACHINE, key, "CurrentMinorVersionNumber", flags, nullptr, &minor, &size);
        numbers = std::to_string(major) + "." + std::to_string(minor);
    } else {
        char text[64] = {};
        size = sizeof(text);
        RegGetValueA(HKEY_LOCAL_MACHINE, key, "CurrentVersion", RRF_RT_REG_SZ, nullptr, text, &size);
        numbers = text;
    }
    char build[64] = {};
    size = sizeof(build);
    RegGetValueA(HKEY_LOCAL_MACHINE, key, "CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, build, &size);
    return numbers + "." + build;
}

TEST(OsVersion, MatchesTheSystemsStatedVersion) {
    OSVERSIONINFOEXA version;
    std::memset(&version, 0xCC, sizeof(version));
    ASSERT_TRUE(GetOsVersion(version));
    EXPECT_EQ(version.dwOSVersionInfoSize, 156u);
    EXPECT_EQ(version.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
    EXPECT_LT(std::strlen(version.szCSDVersion), sizeof(version.szCSDVersion));
    EXPECT_EQ(version.wSuiteMask, 0);
    EXPECT_EQ(version.wProductType, 0);
    std::string text = std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "." +
                       std::to_string(version.dwBuildNumber);
    EXPECT_EQ(text, RegistryVersionText());
    EXPECT_EQ(GetOsVersionText(), text);
}

struct LanguageCase {
    LANGID language;
    const char *code;
};

void PrintTo(const LanguageCase &c, std::ostream *os) { *os << std::hex << c.language; }

class OsLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(OsLanguage, Code) { EXPECT_EQ(GetOsLanguageCode(GetParam().language), GetParam().code); }

INSTANTIATE_TEST_SUITE_P(Cases, OsLanguage, ::testing::Values(
    LanguageCase{0x0409, "en"}, LanguageCase{0x0809, "en"}, LanguageCase{0x0407, "de"},
    LanguageCase{0x040C, "fr"}, LanguageCase{0x0419, "ru"}, LanguageCase{0x1400, ""}));

TEST(Country, IsTwoLettersOrNothing) {
    std::string country = GetCountryCode();
    EXPECT_TRUE(country.empty() || std::regex_match(country, std::regex("[A-Z]{2}"))) << country;
}

TEST(ScreenSizeName, FirstMonitorPlainThenNumberedFromTwo) {
    EXPECT_EQ(ScreenSizePropertyName(0), "screen_size");
    EXPECT_EQ(ScreenSizePropertyName(1), "screen_size2");
    EXPECT_EQ(ScreenSizePropertyName(2), "screen_size3");
    EXPECT_EQ(ScreenSizePropertyName(9), "screen_size10");
}

TEST(SystemProperties, TwoMonitors) {
    std::vector<std::string> objects;
    {
        GoogleAnalytics4 client(
            "CID", 1, false, [&](const std::string &object, const std::string &) { objects.push_back(object); },
            [] { return 0u; });
        std::vector<RECT> monitors = {{0, 0, 1920, 1080}, {-1280, 56, 0, 1080}};
        SetSystemUserProperties(client, monitors);
        client.Event("x");
    }
    ASSERT_EQ(objects.size(), 2u);
    const std::string &hit = objects[0];
    EXPECT_NE(hit.find("&up.screen_size=1920x1080&up.screen_size2=1280x1024&"), std::string::npos) << hit;
    EXPECT_NE(hit.find("&upn.screen_count=2"), std::string::npos) << hit;
    EXPECT_EQ(hit.find("screen_size1"), std::string::npos) << hit;
    EXPECT_NE(hit.find("&up.os_version=" + GetOsVersionText() + "&"), std::string::npos) << hit;
    std::string language = GetOsLanguageCode(GetUserDefaultUILanguage());
    if (!language.empty())
        EXPECT_NE(hit.find("&up.os_language=" + language), std::string::npos) << hit;
    else
        EXPECT_EQ(hit.find("os_language"), std::string::npos) << hit;
}

TEST(SystemProperties, NoMonitorsStillCounts) {
    std::vector<std::string> objects;
    {
        GoogleAnalytics4 client(
            "CID", 1, false, [&](const std::string &object, const std::string &) { objects.push_back(object); },
            [] { return 0u; });
        SetSystemUserProperties(client, {});
        client.Event("x");
    }
    ASSERT_FALSE(objects.empty());
    EXPECT_NE(objects[0].find("&upn.screen_count=0"), std::string::npos) << objects[0];
    EXPECT_EQ(objects[0].find("screen_size"), std::string::npos) << objects[0];
}

} // namespace
