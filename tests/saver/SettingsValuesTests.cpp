#include "foundation/Node.h"
#include "foundation/SettingsValues.h"

#include "SaverTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct defaultCase_t {
    const char *name;
    int value;   // as the dialog and the player must see it without a stored value
};

// The defaults the product promises; the table must give exactly these.
const defaultCase_t defaultCases[] = {
    { "EnableMultiMonitorMode", 1 }, { "ShowBlackScreens", 1 }, { "ShowFPS", 0 },
    { "GammaControl", 50 },          { "DisableOnMouseActivate", 1 }, { "SoundsVolumePercentage", 100 },
    { "MusicVolumePercentage", 50 }, { "DisableSound", 0 },     { "DisableMusic", 0 },
    { "MonitorAspectRatio", 4 },     { "WidescreenMode", 0 },   { "UseDesktopRes", 1 },
};

TEST(SettingsValues, DialogDefaultsAreTheProductDefaults) {
    Node settings;
    AssignSettingDefaults(settings, SETTINGS_FOR_DIALOG);
    for (const defaultCase_t &c : defaultCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Node::Value::TYPE_INT, settings.Get(c.name).GetType());
        EXPECT_EQ(c.value, settings.Get(c.name).GetInt());
    }
    // Exactly these: every other value stays unset until something assigns it.
    EXPECT_EQ(sizeof(defaultCases) / sizeof(defaultCases[0]), settings.GetEntries().size());
}

TEST(SettingsValues, PlayerDefaultsLeaveOutTheMultiMonitorSwitch) {
    Node settings;
    AssignSettingDefaults(settings, SETTINGS_FOR_PLAYER);
    EXPECT_FALSE(settings.GetEntries().count("EnableMultiMonitorMode"));
    for (const defaultCase_t &c : defaultCases) {
        if (std::string(c.name) == "EnableMultiMonitorMode") {
            continue;
        }
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, settings.Get(c.name).GetInt());
    }
}

TEST(SettingsValues, DefaultsReplaceWhatTheTreeHoldsAndLeaveTheRest) {
    Node settings;
    settings.Get("MusicVolumePercentage") = Node::Value(7);
    settings.Get("GammaControl") = Node::Value("text");
    settings.Get("CurMonitor") = Node::Value(3);
    AssignSettingDefaults(settings, SETTINGS_FOR_DIALOG);
    EXPECT_EQ(50, settings.Get("MusicVolumePercentage").GetInt());
    EXPECT_EQ(Node::Value::TYPE_INT, settings.Get("GammaControl").GetType());
    EXPECT_EQ(50, settings.Get("GammaControl").GetInt());
    EXPECT_EQ(3, settings.Get("CurMonitor").GetInt());
}

TEST(SettingsValues, ValuesWithoutDefaultStayUnsetAndReadZero) {
    const char *const unset[] = { "ModeWidth", "ModeHeight", "ModeFormat", "CurMonitor",
                                  "GraphicsQuality", "UsePlaylist", "Language", "Stopped" };
    Node settings;
    AssignSettingDefaults(settings, SETTINGS_FOR_DIALOG);
    for (const char *name : unset) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Node::Value::TYPE_UNSET, settings.Get(name).GetType());
        EXPECT_EQ(0, settings.Get(name).GetInt());
        ASSERT_NE(nullptr, FindSettingInfo(name));
        EXPECT_FALSE(FindSettingInfo(name)->hasDefault);
    }
}

TEST(SettingsValues, TableKnowsRangesAndTypes) {
    struct rangeCase_t {
        const char *name;
        int minValue;
        int maxValue;
        settingType_t type;
        bool perMonitor;
    };
    const rangeCase_t cases[] = {
        { "GammaControl", 0, 100, SETTING_TYPE_INT, false },
        { "CurMonitor", 0, 8, SETTING_TYPE_INT, false },
        { "GraphicsQuality", 0, 4, SETTING_TYPE_INT, false },
        { "MonitorAspectRatio", 0, 4, SETTING_TYPE_INT, false },
        { "UseDesktopRes", 0, 1, SETTING_TYPE_INT, true },
        { "ModeWidth", 0, 0, SETTING_TYPE_INT, true },
        { "Language", 0, 0, SETTING_TYPE_TEXT, false },
    };
    for (const rangeCase_t &c : cases) {
        SCOPED_TRACE(c.name);
        const settingInfo_t *info = FindSettingInfo(c.name);
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(c.minValue, info->minValue);
        EXPECT_EQ(c.maxValue, info->maxValue);
        EXPECT_EQ(c.type, info->type);
        EXPECT_EQ(c.perMonitor, info->perMonitor);
    }
    EXPECT_EQ(nullptr, FindSettingInfo("PlayList"));
    EXPECT_EQ(nullptr, FindSettingInfo("musicvolumepercentage"));
}

struct monitorNameCase_t {
    const char *name;
    int monitor;
    const char *written;
};

TEST(SettingsValues, PerMonitorNamesAppendTheIndexFromOne) {
    const monitorNameCase_t cases[] = {
        { "UseDesktopRes", 0, "UseDesktopRes" }, { "ModeWidth", 2, "ModeWidth2" },
        { "ModeHeight", 1, "ModeHeight1" },      { "ModeFormat", 8, "ModeFormat8" },
        { "ModeWidth", -1, "ModeWidth" },        { "ModeWidth", 12, "ModeWidth12" },
    };
    for (const monitorNameCase_t &c : cases) {
        EXPECT_EQ(c.written, MonitorSettingName(c.name, c.monitor)) << c.name << " " << c.monitor;
    }
}

TEST(SettingsValues, PerMonitorReadsFallBackToThePlainName) {
    Node settings;
    settings.Get("ModeWidth") = Node::Value(1024);
    settings.Get("ModeWidth2") = Node::Value(1920);
    settings.Get("ModeWidth0") = Node::Value(1);   // never written by the programs; monitor 0 reads it first
    EXPECT_EQ(1920, ReadMonitorSetting(settings, "ModeWidth", 2));
    EXPECT_EQ(1024, ReadMonitorSetting(settings, "ModeWidth", 3));
    EXPECT_EQ(1, ReadMonitorSetting(settings, "ModeWidth", 0));
    EXPECT_EQ(0, ReadMonitorSetting(settings, "ModeHeight", 3));   // neither stored: no mode
}

TEST(SettingsValues, ClampKeepsValuesInsideTheirRange) {
    const int cases[][4] = {   // value, min, max, expected
        { 5, 0, 8, 5 }, { -1, 0, 8, 0 }, { 9, 0, 8, 8 }, { 0, 0, 4, 0 }, { 4, 0, 4, 4 }, { 2147483647, 0, 4, 4 },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c[3], ClampSetting(c[0], c[1], c[2])) << c[0];
    }
}

TEST(SettingsValues, UiLanguageComparesTheWholeStoredText) {
    const char *const cases[][2] = {
        { "3: de", "de" }, { "3: fr", "fr" }, { "3: ru", "ru" }, { "3: en", "en" },
        { "3: DE", "en" }, { "de", "en" },    { "3: de ", "en" }, { "3:de", "en" },
        { "2: de", "en" }, { "", "en" },      { "3: it", "en" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c[1], UiLanguageFromStored(c[0])) << "[" << c[0] << "]";
    }
}

TEST(SettingsValues, UiLanguageReadsTheProductKey) {
    CCleanRegistry registry;
    EXPECT_EQ("en", GetUiLanguage());   // no value at all
    WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "Language", "3: ru");
    EXPECT_EQ("ru", GetUiLanguage());
    WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "Language", "3: Fr");
    EXPECT_EQ("en", GetUiLanguage());
}

} // namespace
