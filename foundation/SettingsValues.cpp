#include "foundation/SettingsValues.h"

#include "foundation/Node.h"
#include "foundation/Registry.h"

const char *const MAKER_KEY = "Software\\Merrowgate";
const char *const PRODUCT_KEY = "Software\\Merrowgate\\Veloran Screensaver";
const char *const SETTINGS_TITLE = "Veloran Screensaver";

const char *const SETTING_ENABLE_MULTI_MONITOR_MODE = "EnableMultiMonitorMode";
const char *const SETTING_SHOW_BLACK_SCREENS = "ShowBlackScreens";
const char *const SETTING_SHOW_FPS = "ShowFPS";
const char *const SETTING_GAMMA_CONTROL = "GammaControl";
const char *const SETTING_DISABLE_ON_MOUSE_ACTIVATE = "DisableOnMouseActivate";
const char *const SETTING_SOUNDS_VOLUME_PERCENTAGE = "SoundsVolumePercentage";
const char *const SETTING_MUSIC_VOLUME_PERCENTAGE = "MusicVolumePercentage";
const char *const SETTING_DISABLE_SOUND = "DisableSound";
const char *const SETTING_DISABLE_MUSIC = "DisableMusic";
const char *const SETTING_MONITOR_ASPECT_RATIO = "MonitorAspectRatio";
const char *const SETTING_WIDESCREEN_MODE = "WidescreenMode";
const char *const SETTING_USE_DESKTOP_RES = "UseDesktopRes";
const char *const SETTING_MODE_WIDTH = "ModeWidth";
const char *const SETTING_MODE_HEIGHT = "ModeHeight";
const char *const SETTING_MODE_FORMAT = "ModeFormat";
const char *const SETTING_CUR_MONITOR = "CurMonitor";
const char *const SETTING_GRAPHICS_QUALITY = "GraphicsQuality";
const char *const SETTING_USE_PLAYLIST = "UsePlaylist";
const char *const SETTING_LANGUAGE = "Language";
const char *const SETTING_STOPPED = "Stopped";

const char *const SETTING_PLAY_LIST = "PlayList";
const char *const SETTING_APP_PATH = "AppPath";

namespace {

const int NO_DEFAULT = 0;

//  name                                type               default?  default  min  max    per monitor  player
const settingInfo_t settingInfos[] = {
    { SETTING_ENABLE_MULTI_MONITOR_MODE, SETTING_TYPE_INT,  true,  1,          0, 1,     false, false },
    { SETTING_SHOW_BLACK_SCREENS,        SETTING_TYPE_INT,  true,  1,          0, 1,     false, true },
    { SETTING_SHOW_FPS,                  SETTING_TYPE_INT,  true,  0,          0, 1,     false, true },
    { SETTING_GAMMA_CONTROL,             SETTING_TYPE_INT,  true,  50,         0, 100,   false, true },
    { SETTING_DISABLE_ON_MOUSE_ACTIVATE, SETTING_TYPE_INT,  true,  1,          0, 1,     false, true },
    { SETTING_SOUNDS_VOLUME_PERCENTAGE,  SETTING_TYPE_INT,  true,  100,        0, 100,   false, true },
    { SETTING_MUSIC_VOLUME_PERCENTAGE,   SETTING_TYPE_INT,  true,  50,         0, 100,   false, true },
    { SETTING_DISABLE_SOUND,             SETTING_TYPE_INT,  true,  0,          0, 1,     false, true },
    { SETTING_DISABLE_MUSIC,             SETTING_TYPE_INT,  true,  0,          0, 1,     false, true },
    { SETTING_MONITOR_ASPECT_RATIO,      SETTING_TYPE_INT,  true,  MONITOR_ASPECT_DETECT,
                                                                               0, 4,     false, true },
    { SETTING_WIDESCREEN_MODE,           SETTING_TYPE_INT,  true,  0,          0, 1,     false, true },
    { SETTING_USE_DESKTOP_RES,           SETTING_TYPE_INT,  true,  1,          0, 1,     true,  true },
    { SETTING_MODE_WIDTH,                SETTING_TYPE_INT,  false, NO_DEFAULT, 0, 0,     true,  false },
    { SETTING_MODE_HEIGHT,               SETTING_TYPE_INT,  false, NO_DEFAULT, 0, 0,     true,  false },
    { SETTING_MODE_FORMAT,               SETTING_TYPE_INT,  false, NO_DEFAULT, 0, 0,     true,  false },
    { SETTING_CUR_MONITOR,               SETTING_TYPE_INT,  false, NO_DEFAULT, 0, MAX_SETTINGS_MONITORS - 1,
                                                                                         false, false },
    { SETTING_GRAPHICS_QUALITY,          SETTING_TYPE_INT,  false, NO_DEFAULT, 0, GRAPHICS_QUALITY_LEVELS - 1,
                                                                                         false, false },
    { SETTING_USE_PLAYLIST,              SETTING_TYPE_INT,  false, NO_DEFAULT, 0, 1,     false, false },
    { SETTING_LANGUAGE,                  SETTING_TYPE_TEXT, false, NO_DEFAULT, 0, 0,     false, false },
    { SETTING_STOPPED,                   SETTING_TYPE_INT,  false, NO_DEFAULT, 0, 1,     false, false },
};

const int settingInfoCount = sizeof(settingInfos) / sizeof(settingInfos[0]);

} // namespace

const settingInfo_t *GetSettingInfos(int &count) {
    count = settingInfoCount;
    return settingInfos;
}

const settingInfo_t *FindSettingInfo(const std::string &name) {
    for (int i = 0; i < settingInfoCount; i++) {
        if (name == settingInfos[i].name) {
            return &settingInfos[i];
        }
    }
    return nullptr;
}

void AssignSettingDefaults(Node &settings, settingsProgram_t program) {
    for (int i = 0; i < settingInfoCount; i++) {
        const settingInfo_t &info = settingInfos[i];
        if (!info.hasDefault) {
            continue;
        }
        if (program == SETTINGS_FOR_PLAYER && !info.playerDefault) {
            continue;
        }
        settings.Get(info.name) = Node::Value(info.defaultValue);
    }
}

std::string MonitorSettingName(const std::string &name, int monitor) {
    if (monitor <= 0) {
        return name;
    }
    return name + std::to_string(monitor);
}

int ReadMonitorSetting(Node &settings, const std::string &name, int monitor) {
    return settings.GetOrFallback(name + std::to_string(monitor), name).GetInt();
}

int ClampSetting(int value, int minValue, int maxValue) {
    if (value < minValue) {
        return minValue;
    }
    if (value > maxValue) {
        return maxValue;
    }
    return value;
}

std::string UiLanguageFromStored(const std::string &stored) {
    static const char *const tags[] = { "de", "fr", "ru" };
    for (const char *tag : tags) {
        if (stored == std::string("3: ") + tag) {
            return tag;
        }
    }
    return "en";
}

std::string GetUiLanguage() {
    std::string stored;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, SETTING_LANGUAGE, stored, true))) {
        return "en";
    }
    return UiLanguageFromStored(stored);
}
