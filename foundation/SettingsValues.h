#pragma once
// The settings values of both programs: one table of names, types, defaults and
// ranges. The settings dialog writes them to the product key and the player reads
// them from there, so both take the names and defaults from here.

#include <string>

class Node;

// HKEY_LOCAL_MACHINE keys. The product key's last component is the settings title.
extern const char *const MAKER_KEY;        // "Software\Merrowgate"
extern const char *const PRODUCT_KEY;      // "Software\Merrowgate\Veloran Screensaver"
extern const char *const SETTINGS_TITLE;   // "Veloran Screensaver"

// Tree values (stored in the settings tree's registry form).
extern const char *const SETTING_ENABLE_MULTI_MONITOR_MODE;  // "EnableMultiMonitorMode"
extern const char *const SETTING_SHOW_BLACK_SCREENS;         // "ShowBlackScreens"
extern const char *const SETTING_SHOW_FPS;                   // "ShowFPS"
extern const char *const SETTING_GAMMA_CONTROL;              // "GammaControl"
extern const char *const SETTING_DISABLE_ON_MOUSE_ACTIVATE;  // "DisableOnMouseActivate"
extern const char *const SETTING_SOUNDS_VOLUME_PERCENTAGE;   // "SoundsVolumePercentage"
extern const char *const SETTING_MUSIC_VOLUME_PERCENTAGE;    // "MusicVolumePercentage"
extern const char *const SETTING_DISABLE_SOUND;              // "DisableSound"
extern const char *const SETTING_DISABLE_MUSIC;              // "DisableMusic"
extern const char *const SETTING_MONITOR_ASPECT_RATIO;       // "MonitorAspectRatio"
extern const char *const SETTING_WIDESCREEN_MODE;            // "WidescreenMode"
extern const char *const SETTING_USE_DESKTOP_RES;            // "UseDesktopRes" (per monitor)
extern const char *const SETTING_MODE_WIDTH;                 // "ModeWidth" (per monitor)
extern const char *const SETTING_MODE_HEIGHT;                // "ModeHeight" (per monitor)
extern const char *const SETTING_MODE_FORMAT;                // "ModeFormat" (per monitor)
extern const char *const SETTING_CUR_MONITOR;                // "CurMonitor"
extern const char *const SETTING_GRAPHICS_QUALITY;           // "GraphicsQuality"
extern const char *const SETTING_USE_PLAYLIST;               // "UsePlaylist"
extern const char *const SETTING_LANGUAGE;                   // "Language" (text)
extern const char *const SETTING_STOPPED;                    // "Stopped"

// Plain REG_SZ values beside the tree under the product key.
extern const char *const SETTING_PLAY_LIST;                  // "PlayList"
extern const char *const SETTING_APP_PATH;                   // "AppPath"

// The Direct3D format numbers a stored ModeFormat may hold.
const int MODE_FORMAT_X8R8G8B8 = 22;
const int MODE_FORMAT_R5G6B5 = 23;

// The monitor shapes of MonitorAspectRatio.
enum monitorAspect_t {
    MONITOR_ASPECT_5_4 = 0,
    MONITOR_ASPECT_4_3 = 1,
    MONITOR_ASPECT_16_9 = 2,
    MONITOR_ASPECT_16_10 = 3,
    MONITOR_ASPECT_DETECT = 4
};

const int GRAPHICS_QUALITY_LEVELS = 5;   // "Minimal" .. "Maximal"
const int MAX_SETTINGS_MONITORS = 9;     // CurMonitor is 0 to 8

enum settingType_t {
    SETTING_TYPE_INT = 2,   // the tree's type numbers
    SETTING_TYPE_TEXT = 3
};

struct settingInfo_t {
    const char *name;
    settingType_t type;
    bool hasDefault;      // false: the value stays unset (reads 0) until assigned
    int defaultValue;
    int minValue;         // inclusive range; both 0 where the value is not a number
    int maxValue;         // with a fixed range (pixels, format numbers, texts)
    bool perMonitor;      // the name takes the monitor index, see MonitorSettingName
    bool playerDefault;   // the player assigns the default too
};

// The table, in the order the defaults are assigned.
const settingInfo_t *GetSettingInfos(int &count);
// The row of `name`, or null for a name the table does not hold.
const settingInfo_t *FindSettingInfo(const std::string &name);

enum settingsProgram_t {
    SETTINGS_FOR_DIALOG,
    SETTINGS_FOR_PLAYER
};

// Assigns every default of the table as an int value, replacing what the tree
// holds under that name; values without a default are left alone. The player
// does not keep the dialog-only multi-monitor switch.
void AssignSettingDefaults(Node &settings, settingsProgram_t program);

// The name a per-monitor value is written under: the plain name for monitor 0
// (or less), the plain name followed by the index in decimal for 1 and up.
std::string MonitorSettingName(const std::string &name, int monitor);

// Reads a per-monitor value: the name with the index appended for every monitor,
// monitor 0 included, falling back to the plain name when that value is unset.
// Monitor 0 therefore always reads the plain name (the digit 0 is never written),
// and a monitor without values of its own reads monitor 0's.
int ReadMonitorSetting(Node &settings, const std::string &name, int monitor);

// `value` limited to [minValue, maxValue]; a stored index outside its table must
// never reach an array.
int ClampSetting(int value, int minValue, int maxValue);

// The interface language tag for a stored Language text: the whole text is
// compared exactly, case included ("3: de" gives "de"); anything else gives "en".
std::string UiLanguageFromStored(const std::string &stored);

// Reads Language under the product key (64-bit view) and maps it as above; a
// missing value gives "en".
std::string GetUiLanguage();
