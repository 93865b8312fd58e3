#include "saver/SettingsDlg.h"

#include "foundation/ComReference.h"
#include "foundation/Language.h"
#include "foundation/SettingsValues.h"
#include "saver/SettingsAnalytics.h"

#include "FakeDirect3D.h"
#include "SaverTestSupport.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// The dialog over adapters of the test's choosing, with the outside effects
// (web page, playlist dialog, error box) recorded instead of shown.
class CTestSettingsDlg : public CSettingsDlg {
public:
    std::vector<fakeAdapter_t> adapters;
    bool noDirect3D = false;
    std::vector<std::string> openedPages;
    int playlistEdits = 0;
    int writeFailures = 0;
    int direct3DCreations = 0;

    // The dialog's own Direct3D object, as it makes it without the test's adapters.
    ComPtr<IDirect3D9> SystemDirect3D() { return CSettingsDlg::CreateDirect3D(); }

protected:
    ComPtr<IDirect3D9> CreateDirect3D() override {
        direct3DCreations++;
        ComPtr<IDirect3D9> d3d;
        if (!noDirect3D) {
            AdoptReference(d3d, new CFakeDirect3D(adapters));
        }
        return d3d;
    }
    void OpenWebPage(const std::string &address) override { openedPages.push_back(address); }
    void EditPlaylist() override { playlistEdits++; }
    void ReportWriteFailure() override { writeFailures++; }
};

class CRecordingAnalytics : public ISettingsAnalytics {
public:
    void OnSettingsOpened(const CDisplayTable &displays) override { opened.push_back(displays.GetMonitorCount()); }
    void OnVisitWebSite() override { visits++; }
    std::vector<UINT> opened;
    int visits = 0;
};

fakeAdapter_t MakeAdapter(const char *description, UINT width, UINT height) {
    fakeAdapter_t adapter;
    adapter.description = description;
    adapter.desktop = Mode(width, height);
    adapter.modes32 = { Mode(1920, 1080), Mode(1280, 1024), Mode(1024, 768), Mode(800, 600) };
    return adapter;
}

class SettingsDlgTest : public ::testing::Test {
protected:
    SettingsDlgTest() : dialog(new CTestSettingsDlg()) {
        dialog->adapters = { MakeAdapter("First", 1280, 1024), MakeAdapter("Second", 1920, 1080) };
        dialog->adapters[1].modes32 = { Mode(1920, 1080), Mode(1600, 900), Mode(1280, 720) };
    }
    ~SettingsDlgTest() override {
        if (dialog->m_hWnd != nullptr) {
            DestroyWindow(dialog->m_hWnd);
        }
        DropQuitMessages();
    }

    void Open() {
        ASSERT_NE(nullptr, dialog->Create(nullptr));
    }
    HWND Item(int id) const { return GetDlgItem(dialog->m_hWnd, id); }
    bool Checked(int id) const { return SendMessageA(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
    void Click(int id) { SendMessageA(Item(id), BM_CLICK, 0, 0); }
    void Command(int id, WORD code) {
        SendMessageA(dialog->m_hWnd, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(Item(id)));
    }
    void Select(int id, int item) {
        SendMessageA(Item(id), CB_SETCURSEL, static_cast<WPARAM>(item), 0);
        Command(id, CBN_SELENDOK);
    }
    void Slide(int id, int position, WORD code = TB_THUMBTRACK) {
        SendMessageA(Item(id), TBM_SETPOS, TRUE, position);
        SendMessageA(dialog->m_hWnd, WM_HSCROLL, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(Item(id)));
    }
    int SliderPosition(int id) const { return static_cast<int>(SendMessageA(Item(id), TBM_GETPOS, 0, 0)); }
    std::vector<std::string> ComboItems(int id) const {
        std::vector<std::string> items;
        const int count = static_cast<int>(SendMessageA(Item(id), CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; i++) {
            char text[256] = {};
            SendMessageA(Item(id), CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            items.push_back(text);
        }
        return items;
    }
    int ComboSelection(int id) const { return static_cast<int>(SendMessageA(Item(id), CB_GETCURSEL, 0, 0)); }
    int Setting(const char *name) { return dialog->GetSettings().Get(name).GetInt(); }
    int SettingType(const char *name) { return dialog->GetSettings().Get(name).GetType(); }
    std::string Stored(const char *name) { return ReadString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, name); }
    void Store(const char *name, const std::string &value) { WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, name, value); }

    CCleanRegistry registry;
    std::unique_ptr<CTestSettingsDlg> dialog;
};

// The Direct3D object the dialog makes has one reference, its holder's, so it is
// destroyed with the holder.
TEST_F(SettingsDlgTest, ItsDirect3DObjectHasOnlyTheHoldersReference) {
    ComPtr<IDirect3D9> d3d = dialog->SystemDirect3D();
    ASSERT_NE(nullptr, d3d.Get());
    IDirect3D9 *object = d3d.Get();
    object->AddRef();
    d3d.Reset();
    EXPECT_EQ(0u, object->Release());
}

TEST_F(SettingsDlgTest, WithoutStoredValuesTheControlsShowTheDefaults) {
    Open();
    EXPECT_EQ("Veloran Screensaver 1.2 Configuration", GetText(dialog->m_hWnd));
    EXPECT_FALSE(Checked(IDC_EXIT_ON_MOUSE));        // DisableOnMouseActivate 1
    EXPECT_TRUE(Checked(IDC_ENABLE_MUSIC));          // DisableMusic 0
    EXPECT_FALSE(Checked(IDC_PLAY_MY_MUSIC));
    EXPECT_FALSE(Enabled(IDC_EDIT_PLAYLIST));
    EXPECT_FALSE(Checked(IDC_WIDESCREEN));
    EXPECT_TRUE(Checked(IDC_BLANK_SCREENS));
    EXPECT_TRUE(Checked(IDC_USE_DESKTOP));
    EXPECT_FALSE(Enabled(IDC_MODE_COMBO));
    EXPECT_FALSE(Checked(IDC_RUN_AT_STARTUP));
    EXPECT_EQ(50, SliderPosition(IDC_MUSIC_SLIDER));
    EXPECT_EQ("Music volume: 50%", GetText(Item(IDC_MUSIC_TEXT)));
    EXPECT_EQ(50, SliderPosition(IDC_GAMMA_SLIDER));
    EXPECT_EQ("Gamma control: 1.00", GetText(Item(IDC_GAMMA_TEXT)));
    EXPECT_TRUE(Enabled(IDC_GAMMA_SLIDER));
    EXPECT_TRUE(Enabled(IDC_MUSIC_SLIDER));
    // CurMonitor was never chosen: it reads 0 and stays unset.
    EXPECT_EQ(Node::Value::TYPE_UNSET, SettingType("CurMonitor"));
}

TEST_F(SettingsDlgTest, StoredValuesReplaceTheDefaults) {
    Store("MusicVolumePercentage", "2: 30");
    Store("GammaControl", "2: 100");
    Store("DisableOnMouseActivate", "2: 0");
    Store("UsePlaylist", "2: 1");
    Store("WidescreenMode", "2: 1");
    Store("ShowBlackScreens", "2: 0");
    Open();
    EXPECT_EQ(30, SliderPosition(IDC_MUSIC_SLIDER));
    EXPECT_EQ("Music volume: 30%", GetText(Item(IDC_MUSIC_TEXT)));
    EXPECT_EQ(100, SliderPosition(IDC_GAMMA_SLIDER));
    EXPECT_EQ("Gamma control: 1.50", GetText(Item(IDC_GAMMA_TEXT)));
    EXPECT_TRUE(Checked(IDC_EXIT_ON_MOUSE));
    EXPECT_TRUE(Checked(IDC_PLAY_MY_MUSIC));
    EXPECT_TRUE(Enabled(IDC_EDIT_PLAYLIST));
    EXPECT_TRUE(Checked(IDC_WIDESCREEN));
    EXPECT_FALSE(Checked(IDC_BLANK_SCREENS));
}

TEST_F(SettingsDlgTest, AKeyWithoutMusicVolumeShowsFifty) {
    Store("GammaControl", "2: 40");
    Open();
    EXPECT_EQ(50, SliderPosition(IDC_MUSIC_SLIDER));
    EXPECT_EQ(40, SliderPosition(IDC_GAMMA_SLIDER));
}

TEST_F(SettingsDlgTest, DisabledMusicDisablesItsControls) {
    Store("DisableMusic", "2: 1");
    Store("UsePlaylist", "2: 1");
    Open();
    EXPECT_FALSE(Checked(IDC_ENABLE_MUSIC));
    for (int id : { IDC_MUSIC_SLIDER, IDC_MUSIC_TEXT, IDC_PLAY_MY_MUSIC, IDC_EDIT_PLAYLIST }) {
        EXPECT_FALSE(Enabled(id)) << id;
    }
    Click(IDC_ENABLE_MUSIC);
    EXPECT_EQ(0, Setting("DisableMusic"));
    for (int id : { IDC_MUSIC_SLIDER, IDC_MUSIC_TEXT, IDC_PLAY_MY_MUSIC, IDC_EDIT_PLAYLIST }) {
        EXPECT_TRUE(Enabled(id)) << id;
    }
}

TEST_F(SettingsDlgTest, MusicCheckBoxEnablesThePlaylistButtonOnlyWithPlayMyMusic) {
    Open();
    Click(IDC_ENABLE_MUSIC);   // off
    EXPECT_EQ(1, Setting("DisableMusic"));
    for (int id : { IDC_MUSIC_SLIDER, IDC_MUSIC_TEXT, IDC_PLAY_MY_MUSIC, IDC_EDIT_PLAYLIST }) {
        EXPECT_FALSE(Enabled(id)) << id;
    }
    Click(IDC_ENABLE_MUSIC);   // on again, "Play my music" still unchecked
    EXPECT_TRUE(Enabled(IDC_PLAY_MY_MUSIC));
    EXPECT_FALSE(Enabled(IDC_EDIT_PLAYLIST));
    Click(IDC_PLAY_MY_MUSIC);
    EXPECT_EQ(1, Setting("UsePlaylist"));
    EXPECT_TRUE(Enabled(IDC_EDIT_PLAYLIST));
    Click(IDC_PLAY_MY_MUSIC);
    EXPECT_EQ(0, Setting("UsePlaylist"));
    EXPECT_FALSE(Enabled(IDC_EDIT_PLAYLIST));
}

struct checkBoxCase_t {
    int id;
    const char *name;
    int whenChecked;
    int whenUnchecked;
};

class SettingsCheckBoxTest : public SettingsDlgTest, public ::testing::WithParamInterface<checkBoxCase_t> {};

TEST_P(SettingsCheckBoxTest, ClickingWritesTheValueOfTheNewState) {
    const checkBoxCase_t &c = GetParam();
    Open();
    const bool initially = Checked(c.id);
    EXPECT_EQ(initially ? c.whenChecked : c.whenUnchecked, Setting(c.name));
    Click(c.id);
    EXPECT_EQ(!initially, Checked(c.id));
    EXPECT_EQ(initially ? c.whenUnchecked : c.whenChecked, Setting(c.name));
    Click(c.id);
    EXPECT_EQ(initially ? c.whenChecked : c.whenUnchecked, Setting(c.name));
}

const checkBoxCase_t checkBoxCases[] = {
    { IDC_BLANK_SCREENS, "ShowBlackScreens", 1, 0 },
    { IDC_EXIT_ON_MOUSE, "DisableOnMouseActivate", 0, 1 },
    { IDC_WIDESCREEN, "WidescreenMode", 1, 0 },
    { IDC_ENABLE_MUSIC, "DisableMusic", 0, 1 },
    { IDC_PLAY_MY_MUSIC, "UsePlaylist", 1, 0 },
    { IDC_USE_DESKTOP, "UseDesktopRes", 1, 0 },
};

INSTANTIATE_TEST_SUITE_P(Controls, SettingsCheckBoxTest, ::testing::ValuesIn(checkBoxCases));

struct sliderCase_t {
    int slider;
    int text;
    const char *name;
    int position;
    const char *caption;
};

class SettingsSliderTest : public SettingsDlgTest, public ::testing::WithParamInterface<sliderCase_t> {};

TEST_P(SettingsSliderTest, EveryScrollNotificationUpdatesValueAndCaption) {
    const sliderCase_t &c = GetParam();
    Open();
    for (WORD code : { WORD(TB_THUMBTRACK), WORD(TB_ENDTRACK), WORD(TB_LINEDOWN) }) {
        Slide(c.slider, 77, code);
        EXPECT_EQ(77, Setting(c.name));
        Slide(c.slider, c.position, code);
        EXPECT_EQ(c.position, Setting(c.name));
        EXPECT_EQ(c.caption, GetText(Item(c.text)));
    }
}

const sliderCase_t sliderCases[] = {
    { IDC_GAMMA_SLIDER, IDC_GAMMA_TEXT, "GammaControl", 100, "Gamma control: 1.50" },
    { IDC_GAMMA_SLIDER, IDC_GAMMA_TEXT, "GammaControl", 0, "Gamma control: 0.50" },
    { IDC_GAMMA_SLIDER, IDC_GAMMA_TEXT, "GammaControl", 63, "Gamma control: 1.13" },
    { IDC_MUSIC_SLIDER, IDC_MUSIC_TEXT, "MusicVolumePercentage", 0, "Music volume: 0%" },
    { IDC_MUSIC_SLIDER, IDC_MUSIC_TEXT, "MusicVolumePercentage", 100, "Music volume: 100%" },
};

INSTANTIATE_TEST_SUITE_P(Controls, SettingsSliderTest, ::testing::ValuesIn(sliderCases));

TEST_F(SettingsDlgTest, ScrollMessagesWithoutATrackbarChangeNothing) {
    Open();
    SendMessageA(dialog->m_hWnd, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 5), 0);
    SendMessageA(dialog->m_hWnd, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 5),
                 reinterpret_cast<LPARAM>(Item(IDC_MUSIC_TEXT)));
    EXPECT_EQ(100, Setting("SoundsVolumePercentage"));
    EXPECT_EQ(0, Setting("GraphicsQuality"));
    EXPECT_EQ(50, Setting("MusicVolumePercentage"));
    EXPECT_EQ(50, Setting("GammaControl"));
}

TEST_F(SettingsDlgTest, OkWithoutChangesWritesTheWholeTreeAndCancelWritesNothing) {
    Open();
    Click(IDCANCEL);
    EXPECT_EQ(nullptr, dialog->m_hWnd);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, PRODUCT_KEY));

    Open();
    Click(IDOK);
    EXPECT_EQ(nullptr, dialog->m_hWnd);
    const std::map<std::string, std::string> expected = {
        { "EnableMultiMonitorMode", "2: 1" }, { "ShowBlackScreens", "2: 1" }, { "ShowFPS", "2: 0" },
        { "GammaControl", "2: 50" },          { "DisableOnMouseActivate", "2: 1" },
        { "SoundsVolumePercentage", "2: 100" }, { "MusicVolumePercentage", "2: 50" },
        { "DisableSound", "2: 0" },           { "DisableMusic", "2: 0" },  { "MonitorAspectRatio", "2: 4" },
        { "WidescreenMode", "2: 0" },         { "UseDesktopRes", "2: 1" },
    };
    EXPECT_EQ(expected, ReadStringValues(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
    EXPECT_EQ(0, dialog->writeFailures);
}

TEST_F(SettingsDlgTest, ChangesReachTheRegistryOnlyOnOk) {
    Store("Stopped", "2: 1");
    Store("Unknown", "2: 7");
    Store("PlayList", "C:\\a.mp3\n");
    Store("AppPath", "C:\\Veloran");
    Open();
    Click(IDC_EXIT_ON_MOUSE);
    Slide(IDC_MUSIC_SLIDER, 35);
    Click(IDC_ENABLE_MUSIC);
    EXPECT_EQ("<missing>", Stored("MusicVolumePercentage"));
    Click(IDOK);
    EXPECT_EQ("2: 0", Stored("DisableOnMouseActivate"));
    EXPECT_EQ("2: 35", Stored("MusicVolumePercentage"));
    EXPECT_EQ("2: 1", Stored("DisableMusic"));
    EXPECT_EQ("2: 1", Stored("Stopped"));
    EXPECT_EQ("2: 7", Stored("Unknown"));
    EXPECT_EQ("C:\\a.mp3\n", Stored("PlayList"));
    EXPECT_EQ("C:\\Veloran", Stored("AppPath"));
}

TEST_F(SettingsDlgTest, CancelAndCloseLeaveStoredValuesAlone) {
    Store("MusicVolumePercentage", "2: 20");
    for (int way = 0; way < 2; way++) {
        Open();
        Slide(IDC_MUSIC_SLIDER, 90);
        Click(IDC_EXIT_ON_MOUSE);
        if (way == 0) {
            Click(IDCANCEL);
        } else {
            SendMessageA(dialog->m_hWnd, WM_CLOSE, 0, 0);
        }
        EXPECT_EQ(nullptr, dialog->m_hWnd);
        const std::map<std::string, std::string> expected = { { "MusicVolumePercentage", "2: 20" } };
        EXPECT_EQ(expected, ReadStringValues(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
    }
}

TEST_F(SettingsDlgTest, StoppedWrittenByThePlayerMeanwhileIsKept) {
    Store("Stopped", "2: 0");
    Open();
    Store("Stopped", "2: 1");   // the wallpaper's tray menu, while the dialog is open
    Click(IDOK);
    EXPECT_EQ("2: 1", Stored("Stopped"));
}

TEST_F(SettingsDlgTest, AFailedSaveIsReportedAndTheDialogStillCloses) {
    {
        CDeniedKey denied(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
        Open();
        Slide(IDC_MUSIC_SLIDER, 10);
        Click(IDOK);
        EXPECT_EQ(nullptr, dialog->m_hWnd);
        EXPECT_EQ(1, dialog->writeFailures);
    }
    EXPECT_EQ("<missing>", Stored("MusicVolumePercentage"));
    // With the rights back the same tree saves without a report.
    EXPECT_TRUE(dialog->SaveSettings());
    EXPECT_EQ(1, dialog->writeFailures);
    EXPECT_EQ("2: 10", Stored("MusicVolumePercentage"));
}

TEST_F(SettingsDlgTest, MonitorChoiceWritesTheMonitorAndListsItsModes) {
    Open();
    EXPECT_EQ((std::vector<std::string>{ "1920 x 1080", "1280 x 1024", "1024 x 768", "800 x 600" }),
              ComboItems(IDC_MODE_COMBO));
    ASSERT_EQ(2u, ComboItems(IDC_MONITOR_COMBO).size());
    EXPECT_EQ(0, ComboSelection(IDC_MONITOR_COMBO));
    EXPECT_TRUE(Enabled(IDC_MONITOR_COMBO));
    EXPECT_TRUE(Enabled(IDC_BLANK_SCREENS));

    Select(IDC_MONITOR_COMBO, 1);
    EXPECT_EQ(0, Setting("EnableMultiMonitorMode"));
    EXPECT_EQ(1, Setting("CurMonitor"));
    EXPECT_EQ((std::vector<std::string>{ "1920 x 1080", "1600 x 900", "1280 x 720" }), ComboItems(IDC_MODE_COMBO));
    // Monitor 1 has no values of its own: it reads monitor 0's, desktop mode included.
    EXPECT_TRUE(Checked(IDC_USE_DESKTOP));
    EXPECT_EQ(0, ComboSelection(IDC_MODE_COMBO));

    Click(IDOK);
    EXPECT_EQ("2: 1", Stored("CurMonitor"));
    EXPECT_EQ("2: 0", Stored("EnableMultiMonitorMode"));
}

TEST_F(SettingsDlgTest, SelectionChangeWithoutEndOkDoesNothing) {
    Open();
    SendMessageA(Item(IDC_MONITOR_COMBO), CB_SETCURSEL, 1, 0);
    Command(IDC_MONITOR_COMBO, CBN_SELCHANGE);
    EXPECT_EQ(Node::Value::TYPE_UNSET, SettingType("CurMonitor"));
    Click(IDC_USE_DESKTOP);   // mode combo enabled
    SendMessageA(Item(IDC_MODE_COMBO), CB_SETCURSEL, 2, 0);
    Command(IDC_MODE_COMBO, CBN_SELCHANGE);
    EXPECT_EQ(Node::Value::TYPE_UNSET, SettingType("ModeWidth"));
}

struct modeCase_t {
    int monitor;
    int item;
    const char *widthName;
    const char *heightName;
    const char *formatName;
    int width;
    int height;
};

class SettingsModeTest : public SettingsDlgTest, public ::testing::WithParamInterface<modeCase_t> {};

TEST_P(SettingsModeTest, ChoosingAModeWritesTheMonitorsNames) {
    const modeCase_t &c = GetParam();
    Open();
    Select(IDC_MONITOR_COMBO, c.monitor);
    Click(IDC_USE_DESKTOP);
    EXPECT_EQ(0, Setting(MonitorSettingName("UseDesktopRes", c.monitor).c_str()));
    EXPECT_TRUE(Enabled(IDC_MODE_COMBO));
    Select(IDC_MODE_COMBO, c.item);
    EXPECT_EQ(c.width, Setting(c.widthName));
    EXPECT_EQ(c.height, Setting(c.heightName));
    EXPECT_EQ(22, Setting(c.formatName));
    Click(IDOK);
    EXPECT_EQ("2: " + std::to_string(c.width), Stored(c.widthName));
    EXPECT_EQ("2: 22", Stored(c.formatName));
    EXPECT_EQ("2: 0", Stored(MonitorSettingName("UseDesktopRes", c.monitor).c_str()));
}

const modeCase_t modeCases[] = {
    { 0, 1, "ModeWidth", "ModeHeight", "ModeFormat", 1280, 1024 },
    { 1, 2, "ModeWidth1", "ModeHeight1", "ModeFormat1", 1280, 720 },
};

INSTANTIATE_TEST_SUITE_P(Monitors, SettingsModeTest, ::testing::ValuesIn(modeCases));

TEST_F(SettingsDlgTest, UseDesktopSettingsSelectsTheDesktopModeOrTheChosenOne) {
    Store("UseDesktopRes", "2: 0");
    Store("ModeWidth", "2: 1024");
    Store("ModeHeight", "2: 768");
    Store("ModeFormat", "2: 22");
    Open();
    EXPECT_FALSE(Checked(IDC_USE_DESKTOP));
    EXPECT_EQ(2, ComboSelection(IDC_MODE_COMBO));   // the stored mode
    Click(IDC_USE_DESKTOP);
    EXPECT_EQ(1, ComboSelection(IDC_MODE_COMBO));   // 1280 x 1024, the desktop's
    EXPECT_FALSE(Enabled(IDC_MODE_COMBO));
    Click(IDC_USE_DESKTOP);
    EXPECT_EQ(2, ComboSelection(IDC_MODE_COMBO));   // back to the current mode
    EXPECT_EQ(1024, Setting("ModeWidth"));          // selecting wrote no mode
}

TEST_F(SettingsDlgTest, AStoredModeTheMonitorLacksSelectsTheLargest) {
    Store("UseDesktopRes", "2: 0");
    Store("ModeWidth", "2: 1366");
    Store("ModeHeight", "2: 768");
    Store("ModeFormat", "2: 22");
    Open();
    EXPECT_EQ(0, ComboSelection(IDC_MODE_COMBO));
}

TEST_F(SettingsDlgTest, TheDesktopModeIsTheMonitorsOwnAfterASkippedAdapter) {
    // Direct3D adapter 0 has no usable mode, so table entry 0 is adapter 1: its
    // desktop mode, 1024 x 768, must be preselected, not adapter 0's 1920 x 1080.
    fakeAdapter_t unusable = MakeAdapter("Without modes", 1920, 1080);
    unusable.modes32.clear();
    fakeAdapter_t usable = MakeAdapter("With modes", 1024, 768);
    dialog->adapters = { unusable, usable };
    Store("UseDesktopRes", "2: 1");
    Open();
    ASSERT_EQ(1u, ComboItems(IDC_MONITOR_COMBO).size());
    const std::vector<std::string> modes = ComboItems(IDC_MODE_COMBO);
    ASSERT_EQ(4u, modes.size());
    ASSERT_GE(ComboSelection(IDC_MODE_COMBO), 0);
    EXPECT_EQ("1024 x 768", modes[static_cast<size_t>(ComboSelection(IDC_MODE_COMBO))]);
    EXPECT_TRUE(Checked(IDC_USE_DESKTOP));
}

TEST_F(SettingsDlgTest, UseDesktopForMonitorTwoWritesItsOwnName) {
    dialog->adapters.push_back(MakeAdapter("Third", 1024, 768));
    Open();
    Select(IDC_MONITOR_COMBO, 2);
    Click(IDC_USE_DESKTOP);
    EXPECT_EQ(0, Setting("UseDesktopRes2"));
    EXPECT_EQ(1, Setting("UseDesktopRes"));
    Select(IDC_MONITOR_COMBO, 0);
    EXPECT_TRUE(Checked(IDC_USE_DESKTOP));
    Click(IDC_USE_DESKTOP);
    EXPECT_EQ(0, Setting("UseDesktopRes"));
}

TEST_F(SettingsDlgTest, AStoredMonitorBeyondTheTableBecomesZero) {
    for (const char *stored : { "2: 5", "2: -1", "2: 2147483647" }) {
        CCleanRegistry::Clean();
        Store("CurMonitor", stored);
        Open();
        EXPECT_EQ(0, Setting("CurMonitor")) << stored;
        EXPECT_EQ(0, ComboSelection(IDC_MONITOR_COMBO));
        EXPECT_EQ(4u, ComboItems(IDC_MODE_COMBO).size());
        Click(IDOK);
        EXPECT_EQ("2: 0", Stored("CurMonitor"));
    }
}

TEST_F(SettingsDlgTest, TheOpeningAsksOneDirect3DObject) {
    Open();
    EXPECT_EQ(1, dialog->direct3DCreations);
    // The desktop mode of another monitor comes from its record in the table.
    Select(IDC_MONITOR_COMBO, 1);
    EXPECT_EQ(1, dialog->direct3DCreations);
    EXPECT_EQ(0, ComboSelection(IDC_MODE_COMBO));   // 1920 x 1080, monitor 1's desktop
}

TEST_F(SettingsDlgTest, OneMonitorDisablesTheMonitorControls) {
    dialog->adapters.resize(1);
    Open();
    EXPECT_FALSE(Enabled(IDC_MONITOR_COMBO));
    EXPECT_FALSE(Enabled(IDC_BLANK_SCREENS));
    EXPECT_EQ(1u, ComboItems(IDC_MONITOR_COMBO).size());
}

TEST_F(SettingsDlgTest, WithoutDirect3DTheRestOfTheDialogWorks) {
    dialog->noDirect3D = true;
    Store("CurMonitor", "2: 5");
    Open();
    EXPECT_TRUE(ComboItems(IDC_MONITOR_COMBO).empty());
    EXPECT_TRUE(ComboItems(IDC_MODE_COMBO).empty());
    EXPECT_FALSE(Enabled(IDC_GAMMA_SLIDER));
    EXPECT_FALSE(Enabled(IDC_GAMMA_TEXT));
    EXPECT_EQ(5, Setting("CurMonitor"));   // left as stored
    // The handlers that look into the table find nothing to index.
    Click(IDC_USE_DESKTOP);
    EXPECT_EQ(0, Setting("UseDesktopRes5"));
    Select(IDC_MODE_COMBO, 0);
    EXPECT_EQ(Node::Value::TYPE_UNSET, SettingType("ModeWidth5"));
    Click(IDC_EXIT_ON_MOUSE);
    Click(IDOK);
    EXPECT_EQ("2: 0", Stored("DisableOnMouseActivate"));
    EXPECT_EQ("2: 5", Stored("CurMonitor"));
}

TEST_F(SettingsDlgTest, GammaNeedsFullScreenGammaOfAdapterZero) {
    dialog->adapters[0].fullScreenGamma = false;
    Open();
    EXPECT_FALSE(Enabled(IDC_GAMMA_SLIDER));
    EXPECT_FALSE(Enabled(IDC_GAMMA_TEXT));
    EXPECT_EQ(50, SliderPosition(IDC_GAMMA_SLIDER));
}

struct widescreenCase_t {
    int aspect;
    UINT width;
    UINT height;
    bool enabled;
};

TEST(SettingsRules, WidescreenEmulationByMonitorShape) {
    const widescreenCase_t cases[] = {
        { 0, 1920, 1080, true },  { 1, 1920, 1080, true },  { 2, 1280, 1024, false }, { 3, 1280, 1024, false },
        { 4, 1280, 1024, true },  { 4, 1024, 768, true },   { 4, 1920, 1080, false }, { 4, 1680, 1050, false },
        { 4, 1590, 1000, false }, { 4, 1589, 1000, true },  { 4, 0, 0, false },       { 5, 800, 600, false },
        { -1, 800, 600, false },
    };
    for (const widescreenCase_t &c : cases) {
        EXPECT_EQ(c.enabled, IsWidescreenEmulationAvailable(c.aspect, c.width, c.height))
            << c.aspect << " " << c.width << "x" << c.height;
    }
}

TEST_F(SettingsDlgTest, WidescreenCheckBoxFollowsTheDesktopShapeOfTheMonitor) {
    Open();
    EXPECT_TRUE(Enabled(IDC_WIDESCREEN));   // autodetect on 1280 x 1024
    Click(IDCANCEL);
    Store("CurMonitor", "2: 1");
    Open();
    EXPECT_FALSE(Enabled(IDC_WIDESCREEN));  // 1920 x 1080
    Click(IDCANCEL);
    Store("MonitorAspectRatio", "2: 1");
    Open();
    EXPECT_TRUE(Enabled(IDC_WIDESCREEN));
}

TEST(SettingsRules, CaptionsOfTheTrackbars) {
    CLanguage &language = GetLanguage();
    language.SelectLanguage("en");
    language.SelectTextBlock(SETTINGS_TEXT_BLOCK);
    EXPECT_EQ("Gamma control: 1.00", FormatGammaCaption(language, 50));
    EXPECT_EQ("Gamma control: 0.75", FormatGammaCaption(language, 25));
    EXPECT_EQ("Music volume: 7%", FormatMusicCaption(language, 7));
    EXPECT_EQ("Sounds volume: 100%", FormatSoundsCaption(language, 100));
    const char *const levels[] = { "Minimal", "Low", "Middle", "High", "Maximal" };
    for (int level = 0; level < 5; level++) {
        EXPECT_EQ(std::string("Graphics quality: ") + levels[level], FormatQualityCaption(language, level));
    }
    EXPECT_EQ("Graphics quality: Maximal", FormatQualityCaption(language, 9));
    EXPECT_EQ("Graphics quality: Minimal", FormatQualityCaption(language, -3));
}

TEST_F(SettingsDlgTest, StoredQualityOutsideItsRangeIsHarmless) {
    Store("GraphicsQuality", "2: 9");
    Open();
    Click(IDOK);
    EXPECT_EQ("2: 9", Stored("GraphicsQuality"));
}

TEST(SettingsRules, RunCommandQuotesThePlayerPath) {
    EXPECT_EQ("\"C:\\Program Files\\Veloran\\Veloran Screensaver.exe\" /w",
              ExpectedRunCommand("C:\\Program Files\\Veloran"));
    EXPECT_EQ("\"C:\\Veloran\\\\Veloran Screensaver.exe\" /w", ExpectedRunCommand("C:\\Veloran\\"));
    EXPECT_EQ("", ExpectedRunCommand(""));
}

TEST_F(SettingsDlgTest, RunAtStartupIsWrittenAtOnceAndSurvivesCancel) {
    Store("AppPath", "C:\\Veloran");
    Open();
    EXPECT_FALSE(Checked(IDC_RUN_AT_STARTUP));
    Click(IDC_RUN_AT_STARTUP);
    EXPECT_EQ("\"C:\\Veloran\\Veloran Screensaver.exe\" /w", ReadString(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE));
    Click(IDCANCEL);
    EXPECT_EQ("\"C:\\Veloran\\Veloran Screensaver.exe\" /w", ReadString(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE));

    Open();
    EXPECT_TRUE(Checked(IDC_RUN_AT_STARTUP));
    Click(IDC_RUN_AT_STARTUP);
    EXPECT_EQ("", ReadString(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE));   // written empty, not deleted
}

TEST_F(SettingsDlgTest, RunAtStartupComparesTheCommandExactly) {
    struct runCase_t {
        const char *appPath;
        const char *installLocation;
        const char *registered;
        bool checked;
    };
    const runCase_t cases[] = {
        { "C:\\Veloran", nullptr, "\"C:\\Veloran\\Veloran Screensaver.exe\" /w", true },
        { "C:\\Veloran", nullptr, "\"c:\\veloran\\veloran screensaver.exe\" /w", false },
        { "C:\\Veloran", nullptr, "\"C:\\Veloran\\Veloran Screensaver.exe\" /w ", false },
        { nullptr, "D:\\Inst", "\"D:\\Inst\\Veloran Screensaver.exe\" /w", true },
        { nullptr, nullptr, "", false },
        { "C:\\Veloran\\", nullptr, "\"C:\\Veloran\\\\Veloran Screensaver.exe\" /w", true },
    };
    for (const runCase_t &c : cases) {
        CCleanRegistry::Clean();
        if (c.appPath != nullptr) {
            Store("AppPath", c.appPath);
        }
        if (c.installLocation != nullptr) {
            WriteString(HKEY_LOCAL_MACHINE,
                        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Veloran Screensaver_is1",
                        "InstallLocation", c.installLocation);
        }
        WriteString(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE, c.registered);
        Open();
        EXPECT_EQ(c.checked, Checked(IDC_RUN_AT_STARTUP)) << c.registered;
        Click(IDCANCEL);
    }
}

TEST_F(SettingsDlgTest, RunAtStartupWithoutInstallFolderWritesAnEmptyText) {
    WriteString(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE, "something else");
    Open();
    Click(IDC_RUN_AT_STARTUP);
    EXPECT_TRUE(Checked(IDC_RUN_AT_STARTUP));
    EXPECT_EQ("", ReadString(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE));
}

TEST_F(SettingsDlgTest, VisitOpensThePageOfTheInterfaceLanguage) {
    struct pageCase_t {
        const char *stored;
        const char *fragment;
    };
    const pageCase_t cases[] = { { nullptr, "/screensavers/" }, { "3: fr", "/fr/" }, { "3: de", "/de/" },
                                 { "3: ru", "/ru/" },           { "3: FR", "/screensavers/" } };
    CRecordingAnalytics analytics;
    dialog->SetAnalytics(&analytics);
    for (const pageCase_t &c : cases) {
        CCleanRegistry::Clean();
        if (c.stored != nullptr) {
            Store("Language", c.stored);
        }
        dialog->openedPages.clear();
        Open();
        Click(IDC_VISIT);
        ASSERT_EQ(1u, dialog->openedPages.size());
        const std::string &page = dialog->openedPages[0];
        EXPECT_NE(std::string::npos, page.find(c.fragment)) << page;
        const std::string query = "?source=veloran&url=settings_more";
        ASSERT_GT(page.size(), query.size());
        EXPECT_EQ(query, page.substr(page.size() - query.size()));
        Click(IDCANCEL);
    }
    EXPECT_EQ(5, analytics.visits);
    EXPECT_EQ((std::vector<UINT>{ 2, 2, 2, 2, 2 }), analytics.opened);
}

TEST_F(SettingsDlgTest, AnalyticsHearNothingWithoutDisplays) {
    CRecordingAnalytics analytics;
    dialog->SetAnalytics(&analytics);
    dialog->noDirect3D = true;
    Open();
    EXPECT_TRUE(analytics.opened.empty());
}

TEST_F(SettingsDlgTest, EditPlaylistOpensThePlaylistDialog) {
    Store("UsePlaylist", "2: 1");
    Open();
    Click(IDC_EDIT_PLAYLIST);
    EXPECT_EQ(1, dialog->playlistEdits);
}

TEST_F(SettingsDlgTest, TheInterfaceLanguageTranslatesTheControls) {
    Store("Language", "3: de");
    Open();
    EXPECT_EQ("Musik aktivieren", GetText(Item(IDC_ENABLE_MUSIC)));
    EXPECT_EQ("Abbrechen", GetText(Item(IDCANCEL)));
    Click(IDCANCEL);
    CCleanRegistry::Clean();
    Open();
    EXPECT_EQ("Enable music", GetText(Item(IDC_ENABLE_MUSIC)));
}

} // namespace
