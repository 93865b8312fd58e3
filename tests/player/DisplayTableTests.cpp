#include "FakeDirect3D.h"

#include "foundation/Log.h"
#include "foundation/Node.h"
#include "player/DisplayTable.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::pair<UINT, UINT>> ModeSizes(const CDisplayTable &table, size_t adapter) {
    std::vector<std::pair<UINT, UINT>> sizes;
    for (const D3DModeInfo &mode : table.Adapters()[adapter].devices[0].modes)
        sizes.push_back({mode.width, mode.height});
    return sizes;
}

MonitorInfo MakeMonitor(int adapterIndex, RECT desktop, bool attached = true) {
    MonitorInfo monitor = {};
    monitor.adapterIndex = adapterIndex;
    monitor.desktopRect = desktop;
    monitor.monitorRect = desktop;
    monitor.monitor = attached ? reinterpret_cast<HMONITOR>(INT_PTR(0x1000 + adapterIndex)) : nullptr;
    return monitor;
}

bool LogContains(const std::string &text) {
    return GlobalLog.GetText().find(text) != std::string::npos;
}

} // namespace

TEST(DisplayTable, CollectsEachSizeOnceSortedAndAtLeast640x480) {
    FakeDirect3D d3d;
    FakeAdapter adapter = MakeFakeAdapter("\\\\.\\DISPLAY1", 1280, 1024);
    adapter.modes = {{1024, 768, D3DFMT_X8R8G8B8, 60}, {640, 480, D3DFMT_X8R8G8B8, 60},
                     {800, 600, D3DFMT_X8R8G8B8, 60},  {800, 600, D3DFMT_X8R8G8B8, 75},
                     {320, 200, D3DFMT_X8R8G8B8, 60},  {640, 400, D3DFMT_X8R8G8B8, 60},
                     {600, 800, D3DFMT_X8R8G8B8, 60},  {1280, 1024, D3DFMT_X8R8G8B8, 85},
                     {1024, 600, D3DFMT_X8R8G8B8, 60}, {1024, 768, D3DFMT_X8R8G8B8, 75}};
    d3d.adapters = {adapter};
    CDisplayTable table;
    ASSERT_EQ(S_OK, table.EnumAdapters(&d3d));
    const std::vector<std::pair<UINT, UINT>> expected = {
        {640, 480}, {800, 600}, {1024, 600}, {1024, 768}, {1280, 1024}};
    EXPECT_EQ(expected, ModeSizes(table, 0));
    EXPECT_EQ(4u, table.Adapters()[0].devices[0].currentMode);   // the desktop's 1280 x 1024
}

TEST(DisplayTable, KeepsAtMostAHundredCollectedModes) {
    FakeDirect3D d3d;
    FakeAdapter adapter = MakeFakeAdapter("\\\\.\\DISPLAY1", 800, 600);
    adapter.modes.clear();
    for (UINT i = 0; i < 130; ++i)
        adapter.modes.push_back({640 + i, 480, D3DFMT_X8R8G8B8, 60});
    d3d.adapters = {adapter};
    CDisplayTable table;
    ASSERT_EQ(S_OK, table.EnumAdapters(&d3d));
    const std::vector<D3DModeInfo> &modes = table.Adapters()[0].devices[0].modes;
    ASSERT_EQ(100u, modes.size());
    EXPECT_EQ(739u, modes.back().width);
}

struct CompareCase {
    D3DDISPLAYMODE a;
    D3DDISPLAYMODE b;
    bool aFirst;
};

// Parameters print as short, stable test-name parts.
inline void PrintTo(const CompareCase &c, std::ostream *os) { *os << c.a.Width << "x" << c.a.Height << "_" << int(c.a.Format) << "@" << c.a.RefreshRate << "-" << c.b.Width << "x" << c.b.Height << "_" << int(c.b.Format) << "@" << c.b.RefreshRate; }

class CompareModesTest : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareModesTest, OrdersByWidthThenHeightThenFormatDescending) {
    const CompareCase &c = GetParam();
    EXPECT_EQ(c.aFirst, CompareModes(c.a, c.b));
    if (c.aFirst) {
        EXPECT_FALSE(CompareModes(c.b, c.a));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareModesTest,
    testing::Values(CompareCase{{640, 480, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8}, true},
                    CompareCase{{800, 480, 60, D3DFMT_X8R8G8B8}, {640, 600, 60, D3DFMT_X8R8G8B8}, false},
                    CompareCase{{800, 480, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8}, true},
                    // D3DFMT_R5G6B5 (23) sorts before D3DFMT_X8R8G8B8 (22).
                    CompareCase{{800, 600, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_R5G6B5}, false},
                    CompareCase{{800, 600, 60, D3DFMT_R5G6B5}, {800, 600, 60, D3DFMT_X8R8G8B8}, true},
                    CompareCase{{800, 600, 60, D3DFMT_X8R8G8B8}, {800, 600, 85, D3DFMT_X8R8G8B8}, false}));

struct DepthStencilCase {
    int minDepth;
    UINT minStencil;
    std::set<D3DFORMAT> supported;
    std::vector<D3DFORMAT> asked;   // formats tried, in order, until one passes
    D3DFORMAT found;                // D3DFMT_UNKNOWN: none
};

inline void PrintTo(const DepthStencilCase &c, std::ostream *os) { *os << "depth" << c.minDepth << "_stencil" << c.minStencil << "_" << D3DFormatName(c.found); }

class DepthStencilSearch : public testing::TestWithParam<DepthStencilCase> {};

TEST_P(DepthStencilSearch, TriesOnlyFormatsThatFitInOrder) {
    const DepthStencilCase &c = GetParam();
    FakeDirect3D d3d;
    FakeAdapter adapter = MakeFakeAdapter("\\\\.\\DISPLAY1", 800, 600);
    adapter.depthFormats = c.supported;
    adapter.depthMatches = c.supported;
    d3d.adapters = {adapter};
    CDisplayTable table;
    table.m_minDepthBits = c.minDepth;
    table.m_minStencilBits = c.minStencil;
    D3DFORMAT found = D3DFMT_UNKNOWN;
    const bool ok = table.FindDepthStencilFormat(&d3d, 0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, &found);
    EXPECT_EQ(c.found != D3DFMT_UNKNOWN, ok);
    EXPECT_EQ(c.found, found);
    EXPECT_EQ(c.asked, d3d.depthFormatsAsked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DepthStencilSearch,
    testing::Values(
        DepthStencilCase{8, 1, {D3DFMT_D24S8, D3DFMT_D15S1}, {D3DFMT_D24S8}, D3DFMT_D24S8},
        DepthStencilCase{8, 1, {D3DFMT_D24X4S4, D3DFMT_D15S1}, {D3DFMT_D24S8, D3DFMT_D24X4S4}, D3DFMT_D24X4S4},
        DepthStencilCase{8, 1, {D3DFMT_D15S1}, {D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D15S1}, D3DFMT_D15S1},
        // Formats without stencil are never tried when a stencil bit is asked for.
        DepthStencilCase{8, 1, {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16},
                         {D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D15S1}, D3DFMT_UNKNOWN},
        DepthStencilCase{16, 0, {D3DFMT_D16},
                         {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D16}, D3DFMT_D16},
        DepthStencilCase{24, 8, {D3DFMT_D24X4S4}, {D3DFMT_D24S8}, D3DFMT_UNKNOWN}));

TEST(DisplayTable, DepthFormatMustAlsoMatchTheRenderTarget) {
    FakeDirect3D d3d;
    FakeAdapter adapter = MakeFakeAdapter("\\\\.\\DISPLAY1", 800, 600);
    adapter.depthFormats = {D3DFMT_D24S8, D3DFMT_D15S1};
    adapter.depthMatches = {D3DFMT_D15S1};
    d3d.adapters = {adapter};
    CDisplayTable table;
    D3DFORMAT found = D3DFMT_UNKNOWN;
    ASSERT_TRUE(table.FindDepthStencilFormat(&d3d, 0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, &found));
    EXPECT_EQ(D3DFMT_D15S1, found);
}

TEST(DisplayTable, FormatWithoutDepthStencilIsNotUsable) {
    FakeDirect3D d3d;
    FakeAdapter adapter = MakeFakeAdapter("\\\\.\\DISPLAY1", 800, 600);
    adapter.depthFormats.clear();
    d3d.adapters = {adapter};
    CDisplayTable table;
    EXPECT_EQ(NO_USABLE_ADAPTER, table.EnumAdapters(&d3d));
    EXPECT_TRUE(table.Adapters().empty());
    EXPECT_EQ(nullptr, table.GetCurrentMode(0));

    table.m_useDepthBuffer = false;
    EXPECT_EQ(S_OK, table.EnumAdapters(&d3d));
    ASSERT_EQ(1u, table.Adapters().size());
    EXPECT_EQ(1u, table.Adapters()[0].devices[0].windowedCapable);
}

TEST(DisplayTable, NoAdapterQualifiesWhenDeviceTypeFails) {
    FakeDirect3D d3d;
    FakeAdapter adapter = MakeFakeAdapter("\\\\.\\DISPLAY1", 800, 600);
    adapter.deviceTypes.clear();
    d3d.adapters = {adapter, adapter};
    CDisplayTable table;
    EXPECT_EQ(NO_USABLE_ADAPTER, table.EnumAdapters(&d3d));
}

struct VertexProcessingCase {
    DWORD devCaps;
    DWORD vertexShaderVersion;
    bool requireVertexShaders;
    DWORD expected;
};

inline void PrintTo(const VertexProcessingCase &c, std::ostream *os) { *os << "caps" << c.devCaps << "_vs" << std::hex << c.vertexShaderVersion << std::dec << (c.requireVertexShaders ? "_required" : ""); }

class VertexProcessing : public testing::TestWithParam<VertexProcessingCase> {};

TEST_P(VertexProcessing, HardwareOnlyWithTransformAndLightingAndShadersWhenAsked) {
    const VertexProcessingCase &c = GetParam();
    FakeDirect3D d3d;
    FakeAdapter adapter = MakeFakeAdapter("\\\\.\\DISPLAY1", 800, 600);
    adapter.devCaps = c.devCaps;
    adapter.vertexShaderVersion = c.vertexShaderVersion;
    d3d.adapters = {adapter};
    CDisplayTable table;
    table.m_requireVertexShaders = c.requireVertexShaders;
    ASSERT_EQ(S_OK, table.EnumAdapters(&d3d));
    for (const D3DModeInfo &mode : table.Adapters()[0].devices[0].modes) {
        EXPECT_EQ(c.expected, mode.behaviorFlags);
        EXPECT_EQ(D3DFMT_D24S8, mode.depthStencilFormat);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VertexProcessing,
    testing::Values(
        VertexProcessingCase{D3DDEVCAPS_HWTRANSFORMANDLIGHT, D3DVS_VERSION(2, 0), false,
                             D3DCREATE_HARDWARE_VERTEXPROCESSING},
        VertexProcessingCase{0, D3DVS_VERSION(2, 0), false, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        VertexProcessingCase{D3DDEVCAPS_HWTRANSFORMANDLIGHT, D3DVS_VERSION(0, 0), true,
                             D3DCREATE_SOFTWARE_VERTEXPROCESSING},
        VertexProcessingCase{D3DDEVCAPS_HWTRANSFORMANDLIGHT, D3DVS_VERSION(1, 1), true,
                             D3DCREATE_HARDWARE_VERTEXPROCESSING}));

TEST(DisplayTable, AdapterWithoutModesIsReplacedByTheNextOne) {
    FakeDirect3D d3d;
    FakeAdapter broken = MakeFakeAdapter("\\\\.\\DISPLAY1", 800, 600);
    broken.modes = {{320, 240, D3DFMT_X8R8G8B8, 60}};
    FakeAdapter good = MakeFakeAdapter("\\\\.\\DISPLAY2", 1024, 768);
    d3d.adapters = {broken, good};
    CDisplayTable table;
    ASSERT_EQ(S_OK, table.EnumAdapters(&d3d));
    ASSERT_EQ(1u, table.Adapters().size());
    EXPECT_EQ(1u, table.Adapters()[0].ordinal);
    EXPECT_EQ(0, table.FindAdapterByDeviceName("\\\\.\\DISPLAY2"));
    EXPECT_EQ(-1, table.FindAdapterByDeviceName("\\\\.\\DISPLAY1"));
}

TEST(DisplayTable, KeepsAtMostTenAdapters) {
    FakeDirect3D d3d;
    for (int i = 0; i < 12; ++i)
        d3d.adapters.push_back(MakeFakeAdapter(("\\\\.\\DISPLAY" + std::to_string(i + 1)).c_str(), 800, 600));
    CDisplayTable table;
    ASSERT_EQ(S_OK, table.EnumAdapters(&d3d));
    EXPECT_EQ(10u, table.Adapters().size());
    EXPECT_EQ(-1, table.FindAdapterByDeviceName("\\\\.\\DISPLAY11"));
}

TEST(DisplayTable, FindModeIndexGivesZeroForUnknownModes) {
    FakeDirect3D d3d;
    d3d.adapters = {MakeFakeAdapter("\\\\.\\DISPLAY1", 1024, 768)};
    CDisplayTable table;
    ASSERT_EQ(S_OK, table.EnumAdapters(&d3d));
    EXPECT_EQ(1u, table.FindModeIndex(0, {1024, 768, 0, D3DFMT_X8R8G8B8}));
    EXPECT_EQ(0u, table.FindModeIndex(0, {1024, 768, 0, D3DFMT_R5G6B5}));
    EXPECT_EQ(0u, table.FindModeIndex(0, {999, 768, 0, D3DFMT_X8R8G8B8}));
    EXPECT_EQ(0u, table.FindModeIndex(5, {1024, 768, 0, D3DFMT_X8R8G8B8}));
}

struct ModeChoiceCase {
    const char *name;
    std::vector<std::pair<std::string, int>> settings;
    size_t adapter;
    bool wallpaper;
    UINT width;          // of the chosen mode entry
    UINT height;
    const char *logLine;
};

inline void PrintTo(const ModeChoiceCase &c, std::ostream *os) { *os << c.name; }

class ModeChoice : public testing::TestWithParam<ModeChoiceCase> {};

TEST_P(ModeChoice, ChoosesTheModeTheSettingsAskFor) {
    const ModeChoiceCase &c = GetParam();
    FakeDirect3D d3d;
    FakeAdapter first = MakeFakeAdapter("\\\\.\\DISPLAY1", 1680, 1050);
    first.modes = {{640, 480, D3DFMT_X8R8G8B8, 60}, {800, 600, D3DFMT_X8R8G8B8, 60},
                   {1024, 768, D3DFMT_X8R8G8B8, 60}, {1680, 1050, D3DFMT_X8R8G8B8, 60}};
    FakeAdapter second = MakeFakeAdapter("\\\\.\\DISPLAY2", 1280, 1024);
    second.modes = {{800, 600, D3DFMT_X8R8G8B8, 60}, {1280, 1024, D3DFMT_X8R8G8B8, 60}};
    d3d.adapters = {first, second};
    CDisplayTable table;
    ASSERT_EQ(S_OK, table.EnumAdapters(&d3d));
    table.AddMonitor(MakeMonitor(0, {0, 0, 1680, 1050}));
    table.AddMonitor(MakeMonitor(1, {1680, 0, 2960, 1024}));

    Node settings;
    for (const auto &setting : c.settings)
        settings.Get(setting.first) = Node::Value(setting.second);
    table.ApplyDisplayModes(&d3d, c.adapter, settings, c.wallpaper);
    const D3DModeInfo *mode = table.GetCurrentMode(c.adapter);
    ASSERT_NE(nullptr, mode);
    EXPECT_EQ(c.width, mode->width);
    EXPECT_EQ(c.height, mode->height);
    EXPECT_TRUE(LogContains(c.logLine)) << GlobalLog.GetText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeChoice,
    testing::Values(
        ModeChoiceCase{"Desktop", {{"UseDesktopRes", 1}}, 0, false, 1680, 1050,
                       "Setting desktop resolution: 1680x1050xD3DFMT_X8R8G8B8\n"},
        ModeChoiceCase{"Chosen", {{"UseDesktopRes", 0}, {"ModeWidth", 800}, {"ModeHeight", 600}, {"ModeFormat", 22}},
                       0, false, 800, 600, "Setting video mode: 800x600xD3DFMT_X8R8G8B8\n"},
        ModeChoiceCase{"NotListedGivesSmallest",
                       {{"UseDesktopRes", 0}, {"ModeWidth", 1111}, {"ModeHeight", 777}, {"ModeFormat", 22}},
                       0, false, 640, 480, "Setting video mode: 1111x777xD3DFMT_X8R8G8B8\n"},
        ModeChoiceCase{"WallpaperAlwaysDesktop",
                       {{"UseDesktopRes", 0}, {"ModeWidth", 800}, {"ModeHeight", 600}, {"ModeFormat", 22}},
                       0, true, 1680, 1050, "Setting video mode: 1680x1050xD3DFMT_X8R8G8B8\n"},
        ModeChoiceCase{"PerMonitorNamesWin",
                       {{"UseDesktopRes", 1}, {"UseDesktopRes1", 0}, {"ModeWidth1", 800}, {"ModeHeight1", 600},
                        {"ModeFormat1", 22}},
                       1, false, 800, 600, "Setting video mode: 800x600xD3DFMT_X8R8G8B8\n"},
        ModeChoiceCase{"PlainNamesServeOtherMonitors", {{"UseDesktopRes", 1}}, 1, false, 1280, 1024,
                       "Setting desktop resolution: 1280x1024xD3DFMT_X8R8G8B8\n"},
        ModeChoiceCase{"MissingFormatCountsAsZero", {{"UseDesktopRes", 0}, {"ModeWidth", 800}, {"ModeHeight", 600}},
                       0, false, 640, 480, "Setting video mode: 800x600xD3DFMT_UNKNOWN\n"}),
    [](const testing::TestParamInfo<ModeChoiceCase> &info) { return std::string(info.param.name); });

TEST(DisplayTable, ApplyDisplayModesNamesTheMonitorAndSurvivesAMissingAdapter) {
    FakeDirect3D d3d;
    d3d.adapters = {MakeFakeAdapter("\\\\.\\DISPLAY1", 1024, 768)};
    CDisplayTable table;
    ASSERT_EQ(S_OK, table.EnumAdapters(&d3d));
    MonitorInfo monitor = MakeMonitor(0, {0, 0, 1024, 768});
    lstrcpynA(monitor.monitorDescription, "Test Panel 17", sizeof(monitor.monitorDescription));
    table.AddMonitor(monitor);
    Node settings;
    settings.Get("UseDesktopRes") = Node::Value(1);
    table.ApplyDisplayModes(&d3d, 0, settings, false);
    EXPECT_TRUE(LogContains("Monitor Test Panel 17:\n"));
    table.ApplyDisplayModes(&d3d, 7, settings, false);
    EXPECT_EQ(nullptr, table.GetCurrentMode(7));
}

struct ClampCase {
    size_t monitors;
    size_t adapters;
    UINT stored;
    UINT expected;
};

inline void PrintTo(const ClampCase &c, std::ostream *os) { *os << c.monitors << "monitors_" << c.adapters << "adapters_stored" << c.stored; }

class ClampCurrentMonitor : public testing::TestWithParam<ClampCase> {};

TEST_P(ClampCurrentMonitor, StoredIndexOutsideEitherTableBecomesZero) {
    const ClampCase &c = GetParam();
    FakeDirect3D d3d;
    for (size_t i = 0; i < c.adapters; ++i)
        d3d.adapters.push_back(MakeFakeAdapter(("\\\\.\\DISPLAY" + std::to_string(i + 1)).c_str(), 800, 600));
    CDisplayTable table;
    table.EnumAdapters(&d3d);
    for (size_t i = 0; i < c.monitors; ++i)
        table.AddMonitor(MakeMonitor(int(i), {LONG(i * 800), 0, LONG(i * 800 + 800), 600}));
    EXPECT_EQ(c.expected, table.ClampCurrentMonitor(c.stored));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClampCurrentMonitor,
                         testing::Values(ClampCase{2, 2, 0, 0}, ClampCase{2, 2, 1, 1}, ClampCase{2, 2, 2, 0},
                                         ClampCase{2, 2, 3, 0}, ClampCase{2, 2, 0xFFFFFFFFu, 0},
                                         ClampCase{2, 1, 1, 0}, ClampCase{1, 2, 1, 0}, ClampCase{0, 0, 0, 0}));

TEST(DisplayTable, VirtualDesktopOriginIsTheSmallestCornerOfAttachedMonitors) {
    CDisplayTable table;
    EXPECT_EQ(0, table.GetVirtualDesktopOrigin().x);
    table.AddMonitor(MakeMonitor(0, {0, 0, 1920, 1080}));
    table.AddMonitor(MakeMonitor(1, {-1280, 100, 0, 1124}));
    table.AddMonitor(MakeMonitor(2, {1920, -300, 3200, 724}));
    table.AddMonitor(MakeMonitor(3, {-5000, -5000, -3000, -3000}, false));   // not attached
    const POINT origin = table.GetVirtualDesktopOrigin();
    EXPECT_EQ(-1280, origin.x);
    EXPECT_EQ(-300, origin.y);
}

TEST(DisplayTable, OriginNeverRightOfOrBelowZero) {
    CDisplayTable table;
    table.AddMonitor(MakeMonitor(0, {100, 200, 900, 800}));
    const POINT origin = table.GetVirtualDesktopOrigin();
    EXPECT_EQ(0, origin.x);
    EXPECT_EQ(0, origin.y);
}

TEST(DisplayTable, MovieWindowsCoverEveryMonitorOfTheAdapter) {
    CDisplayTable table;
    table.AddMonitor(MakeMonitor(0, {0, 0, 1920, 1080}));
    table.AddMonitor(MakeMonitor(1, {-1280, 0, 0, 1024}));
    table.AddMonitor(MakeMonitor(0, {1920, 0, 3200, 1024}));
    const RECT direct3D = {5, 5, 6, 6};
    for (const bool wallpaper : {false, true}) {
        const std::vector<MovieWindowPlace> places = table.GetMovieWindowPlaces(0, direct3D, wallpaper);
        ASSERT_EQ(2u, places.size());
        EXPECT_EQ(0, places[0].monitor);
        EXPECT_EQ(2, places[1].monitor);
        // The wallpaper's parent spans the virtual desktop from its left edge at -1280.
        const LONG shift = wallpaper ? 1280 : 0;
        EXPECT_EQ(0 + shift, places[0].rect.left);
        EXPECT_EQ(1920 + shift, places[1].rect.left);
        EXPECT_EQ(3200 + shift, places[1].rect.right);
        EXPECT_EQ(1024, places[1].rect.bottom);
    }
}

// No display device carries the adapter's name: the movie still gets its one
// window, on the monitor Direct3D reports for the adapter, in both modes.
TEST(DisplayTable, WithoutAMonitorOfTheAdapterTheMovieGoesWhereDirect3DShowsIt) {
    CDisplayTable table;
    table.AddMonitor(MakeMonitor(-1, {-1280, 0, 0, 1024}));
    table.AddMonitor(MakeMonitor(-1, {0, 0, 1920, 1080}));
    const RECT direct3D = {0, 0, 1920, 1080};
    const std::vector<MovieWindowPlace> screensaver = table.GetMovieWindowPlaces(0, direct3D, false);
    ASSERT_EQ(1u, screensaver.size());
    EXPECT_EQ(-1, screensaver[0].monitor);
    EXPECT_TRUE(EqualRect(&direct3D, &screensaver[0].rect));
    const std::vector<MovieWindowPlace> wallpaper = table.GetMovieWindowPlaces(0, direct3D, true);
    ASSERT_EQ(1u, wallpaper.size());
    EXPECT_EQ(-1, wallpaper[0].monitor);
    EXPECT_EQ(1280, wallpaper[0].rect.left);
    EXPECT_EQ(3200, wallpaper[0].rect.right);
    EXPECT_EQ(1080, wallpaper[0].rect.bottom);
    // A monitor that is not attached carries nothing either.
    CDisplayTable detached;
    detached.AddMonitor(MakeMonitor(0, {0, 0, 800, 600}, false));
    EXPECT_EQ(-1, detached.GetMovieWindowPlaces(0, direct3D, true)[0].monitor);
}

TEST(DisplayTable, FindsTheFirstMonitorOfAnAdapter) {
    CDisplayTable table;
    table.AddMonitor(MakeMonitor(1, {0, 0, 800, 600}));
    table.AddMonitor(MakeMonitor(0, {800, 0, 1600, 600}));
    table.AddMonitor(MakeMonitor(0, {1600, 0, 2400, 600}));
    EXPECT_EQ(1, table.FindMonitorByAdapter(0));
    EXPECT_EQ(0, table.FindMonitorByAdapter(1));
    EXPECT_EQ(-1, table.FindMonitorByAdapter(2));
}

TEST(DisplayTable, DisplayModeChangeLooksAtSizeOnly) {
    FakeDirect3D d3d;
    d3d.adapters = {MakeFakeAdapter("\\\\.\\DISPLAY1", 1024, 768)};
    CDisplayTable table;
    ASSERT_EQ(S_OK, table.EnumAdapters(&d3d));
    EXPECT_FALSE(table.HasDisplayModeChanged(&d3d, 0));
    d3d.adapters[0].current.refreshRate = 85;
    d3d.adapters[0].current.format = D3DFMT_R5G6B5;
    EXPECT_FALSE(table.HasDisplayModeChanged(&d3d, 0));
    d3d.adapters[0].current.height = 600;
    EXPECT_TRUE(table.HasDisplayModeChanged(&d3d, 0));
    EXPECT_FALSE(table.HasDisplayModeChanged(&d3d, 3));
}

struct FormatNameCase {
    D3DFORMAT format;
    const char *name;
};

inline void PrintTo(const FormatNameCase &c, std::ostream *os) { *os << "format" << int(c.format); }

class FormatNames : public testing::TestWithParam<FormatNameCase> {};

TEST_P(FormatNames, NamesKnownFormats) {
    EXPECT_STREQ(GetParam().name, D3DFormatName(GetParam().format));
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatNames,
                         testing::Values(FormatNameCase{D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8"},
                                         FormatNameCase{D3DFMT_UNKNOWN, "D3DFMT_UNKNOWN"},
                                         FormatNameCase{D3DFMT_D24S8, "D3DFMT_D24S8"},
                                         FormatNameCase{D3DFMT_DXT5, "D3DFMT_DXT5"},
                                         FormatNameCase{D3DFMT_CxV8U8, "D3DFMT_CxV8U8"},
                                         FormatNameCase{D3DFMT_A2R10G10B10, "UNKNOWN FORMAT"},
                                         FormatNameCase{D3DFORMAT(12345), "UNKNOWN FORMAT"}));
