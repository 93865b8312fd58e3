#include "saver/DisplayTable.h"

#include "FakeDirect3D.h"
#include "SaverTestSupport.h"

#include "foundation/ComReference.h"
#include "foundation/SettingsValues.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// Accepts or refuses vertex processing kinds and keeps what it was asked.
class CRecordingFilter : public IDeviceModeFilter {
public:
    HRESULT AcceptDeviceMode(const D3DCAPS9 &, DWORD behavior, D3DFORMAT format) override {
        asked.push_back(std::make_pair(behavior, format));
        if (behavior == D3DCREATE_HARDWARE_VERTEXPROCESSING) {
            return acceptHardware ? S_OK : E_FAIL;
        }
        return acceptSoftware ? S_OK : E_FAIL;
    }
    bool acceptHardware = true;
    bool acceptSoftware = true;
    std::vector<std::pair<DWORD, D3DFORMAT>> asked;
};

typedef std::pair<UINT, UINT> size_t2;

std::vector<size_t2> Sizes(const DisplayDeviceRecord &device) {
    std::vector<size_t2> sizes;
    for (UINT i = 0; i < device.modeCount; i++) {
        sizes.emplace_back(device.modes[i].width, device.modes[i].height);
    }
    return sizes;
}

class DisplayTableTest : public ::testing::Test {
protected:
    HRESULT Build(const std::vector<fakeAdapter_t> &adapters, int curMonitor = 0,
                  D3DDISPLAYMODE stored = Mode(0, 0, D3DFMT_UNKNOWN, 0)) {
        const ComPtr<IDirect3D9> d3d = AdoptReference<IDirect3D9>(new CFakeDirect3D(adapters));
        return table->Build(d3d.Get(), filter, curMonitor, stored);
    }

    // The table is large: keep it off the stack like the dialog does.
    std::unique_ptr<CDisplayTable> table{ new CDisplayTable() };
    CRecordingFilter filter;
};

TEST_F(DisplayTableTest, ModesAreDistinctLargeEnoughAndSortedLargestFirst) {
    fakeAdapter_t adapter;
    adapter.modes32 = { Mode(1280, 720), Mode(800, 600), Mode(1920, 1080, D3DFMT_X8R8G8B8, 60),
                        Mode(1280, 1024, D3DFMT_X8R8G8B8, 60), Mode(1280, 1024, D3DFMT_X8R8G8B8, 75),
                        Mode(1920, 1080, D3DFMT_X8R8G8B8, 50), Mode(640, 400), Mode(600, 480),
                        Mode(640, 480), Mode(1280, 960) };
    ASSERT_EQ(S_OK, Build({ adapter }));
    ASSERT_EQ(1u, table->GetAdapterCount());
    const DisplayAdapterRecord &record = table->GetAdapter(0);
    ASSERT_EQ(1u, record.deviceCount);
    const std::vector<size_t2> expected = { { 1920, 1080 }, { 1280, 1024 }, { 1280, 960 }, { 1280, 720 },
                                            { 800, 600 },   { 640, 480 } };
    EXPECT_EQ(expected, Sizes(record.devices[0]));
    for (UINT i = 0; i < record.devices[0].modeCount; i++) {
        EXPECT_EQ(D3DFMT_X8R8G8B8, record.devices[0].modes[i].format);
    }
    EXPECT_EQ(D3DDEVTYPE_HAL, record.devices[0].deviceType);
    EXPECT_EQ(1280u, record.desktopMode.Width);
}

TEST_F(DisplayTableTest, SixteenBitModesOnlyWithoutThirtyTwoBitOnes) {
    fakeAdapter_t only16;
    only16.modes16 = { Mode(800, 600, D3DFMT_R5G6B5), Mode(1024, 768, D3DFMT_R5G6B5) };
    fakeAdapter_t both;
    both.modes32 = { Mode(800, 600) };
    both.modes16 = { Mode(1024, 768, D3DFMT_R5G6B5) };
    ASSERT_EQ(S_OK, Build({ only16, both }));
    ASSERT_EQ(2u, table->GetAdapterCount());
    const DisplayDeviceRecord &first = table->GetAdapter(0).devices[0];
    EXPECT_EQ((std::vector<size_t2>{ { 1024, 768 }, { 800, 600 } }), Sizes(first));
    EXPECT_EQ(D3DFMT_R5G6B5, first.modes[0].format);
    EXPECT_EQ((std::vector<size_t2>{ { 800, 600 } }), Sizes(table->GetAdapter(1).devices[0]));
}

TEST_F(DisplayTableTest, DeviceTypesThatRunModesGetARecordEach) {
    struct deviceCase_t {
        bool halRuns;
        bool refRuns;
        std::vector<D3DDEVTYPE> expected;
    };
    const deviceCase_t cases[] = {
        { true, false, { D3DDEVTYPE_HAL } },
        { true, true, { D3DDEVTYPE_HAL, D3DDEVTYPE_REF } },
        { false, true, { D3DDEVTYPE_REF } },
    };
    for (const deviceCase_t &c : cases) {
        fakeAdapter_t adapter;
        adapter.modes32 = { Mode(800, 600) };
        adapter.halRuns = c.halRuns;
        adapter.refRuns = c.refRuns;
        ASSERT_EQ(S_OK, Build({ adapter }));
        const DisplayAdapterRecord &record = table->GetAdapter(0);
        std::vector<D3DDEVTYPE> types;
        for (UINT d = 0; d < record.deviceCount; d++) {
            types.push_back(record.devices[d].deviceType);
            EXPECT_EQ(1u, record.devices[d].modeCount);
        }
        EXPECT_EQ(c.expected, types) << c.halRuns << c.refRuns;
    }
}

TEST_F(DisplayTableTest, AdaptersWithoutUsableDevicesLeaveTheirSlotToTheNext) {
    fakeAdapter_t usable;
    usable.modes32 = { Mode(1024, 768) };
    usable.description = "first";
    fakeAdapter_t noDevice = usable;
    noDevice.halRuns = false;
    noDevice.description = "no device";
    fakeAdapter_t noDepth = usable;
    noDepth.depthFormats.clear();
    noDepth.description = "no depth buffer";
    fakeAdapter_t tooSmall;
    tooSmall.modes32 = { Mode(640, 400) };
    tooSmall.description = "too small";
    fakeAdapter_t second = usable;
    second.description = "second";
    ASSERT_EQ(S_OK, Build({ usable, noDevice, noDepth, tooSmall, second }));
    ASSERT_EQ(2u, table->GetAdapterCount());
    ASSERT_EQ(2u, table->GetMonitorCount());
    EXPECT_STREQ("first", table->GetMonitor(0).description);
    EXPECT_STREQ("second", table->GetMonitor(1).description);
    EXPECT_STREQ("second", table->GetAdapter(1).identifier.Description);
}

TEST_F(DisplayTableTest, NoQualifyingAdapterFails) {
    fakeAdapter_t tooSmall;
    tooSmall.modes32 = { Mode(320, 200) };
    EXPECT_EQ(E_FAIL, Build({ tooSmall }));
    EXPECT_EQ(0u, table->GetAdapterCount());
    EXPECT_EQ(E_FAIL, Build({}));
    EXPECT_EQ(E_FAIL, table->Build(nullptr, filter, 0, Mode(0, 0)));
}

TEST_F(DisplayTableTest, RefusedFormatsAreLeftOut) {
    fakeAdapter_t adapter;
    adapter.modes32 = { Mode(800, 600) };
    adapter.refusedFormats = { D3DFMT_X8R8G8B8 };
    EXPECT_EQ(E_FAIL, Build({ adapter }));
}

TEST_F(DisplayTableTest, SoftwareVertexProcessingIsAskedWhenHardwareIsRefusedOrMissing) {
    fakeAdapter_t adapter;
    adapter.modes32 = { Mode(800, 600) };

    filter.acceptHardware = false;
    ASSERT_EQ(S_OK, Build({ adapter }));
    ASSERT_GE(filter.asked.size(), 2u);
    EXPECT_EQ(static_cast<DWORD>(D3DCREATE_HARDWARE_VERTEXPROCESSING), filter.asked[0].first);
    EXPECT_EQ(static_cast<DWORD>(D3DCREATE_SOFTWARE_VERTEXPROCESSING), filter.asked[1].first);

    filter.asked.clear();
    filter.acceptSoftware = false;
    EXPECT_EQ(E_FAIL, Build({ adapter }));

    filter.asked.clear();
    filter.acceptHardware = true;
    ASSERT_EQ(S_OK, Build({ adapter }));
    for (const auto &asked : filter.asked) {
        EXPECT_EQ(static_cast<DWORD>(D3DCREATE_HARDWARE_VERTEXPROCESSING), asked.first);
    }

    filter.asked.clear();
    adapter.hardwareTransform = false;
    filter.acceptHardware = false;
    filter.acceptSoftware = true;
    ASSERT_EQ(S_OK, Build({ adapter }));
    for (const auto &asked : filter.asked) {
        EXPECT_EQ(static_cast<DWORD>(D3DCREATE_SOFTWARE_VERTEXPROCESSING), asked.first);
    }
}

TEST_F(DisplayTableTest, DepthStencilFormatsAreTriedInOrder) {
    struct depthCase_t {
        std::vector<D3DFORMAT> accepted;
        bool found;
        D3DFORMAT expected;
    };
    const depthCase_t cases[] = {
        { { D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D32 }, true, D3DFMT_D32 },
        { { D3DFMT_D16, D3DFMT_D24S8 }, true, D3DFMT_D24S8 },
        { { D3DFMT_D16, D3DFMT_D24X4S4 }, true, D3DFMT_D24X4S4 },
        { { D3DFMT_D16 }, true, D3DFMT_D16 },
        { { D3DFMT_D15S1 }, false, D3DFMT_UNKNOWN },
        { {}, false, D3DFMT_UNKNOWN },
    };
    for (const depthCase_t &c : cases) {
        fakeAdapter_t adapter;
        adapter.depthFormats = c.accepted;
        const ComPtr<IDirect3D9> d3d = AdoptReference<IDirect3D9>(new CFakeDirect3D({ adapter }));
        D3DFORMAT found = D3DFMT_UNKNOWN;
        EXPECT_EQ(c.found, FindDepthStencilFormat(d3d.Get(), 0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, found));
        EXPECT_EQ(c.expected, found);
    }
}

TEST_F(DisplayTableTest, TheTableHoldsNineAdaptersAndAHundredModesEach) {
    fakeAdapter_t adapter;
    for (UINT i = 0; i < 120; i++) {
        adapter.modes32.push_back(Mode(640 + i * 8, 480));
    }
    ASSERT_EQ(S_OK, Build(std::vector<fakeAdapter_t>(12, adapter)));
    EXPECT_EQ(9u, table->GetAdapterCount());
    EXPECT_EQ(9u, table->GetMonitorCount());
    const DisplayDeviceRecord &device = table->GetAdapter(0).devices[0];
    ASSERT_EQ(100u, device.modeCount);
    // The first hundred offered are kept, then sorted.
    EXPECT_EQ(640u + 99 * 8, device.modes[0].width);
    EXPECT_EQ(640u, device.modes[99].width);
}

TEST_F(DisplayTableTest, FindModeIndexIgnoresTheRefreshRate) {
    fakeAdapter_t adapter;
    adapter.modes32 = { Mode(1920, 1080), Mode(1280, 1024), Mode(800, 600) };
    ASSERT_EQ(S_OK, Build({ adapter, adapter }));
    struct findCase_t {
        int monitor;
        D3DDISPLAYMODE mode;
        UINT expected;
    };
    const findCase_t cases[] = {
        { 0, Mode(1280, 1024, D3DFMT_X8R8G8B8, 75), 1 },
        { 1, Mode(800, 600, D3DFMT_X8R8G8B8, 0), 2 },
        { 0, Mode(1280, 1024, D3DFMT_R5G6B5), 0 },   // another format
        { 0, Mode(1024, 768), 0 },                   // not offered
        { 2, Mode(800, 600), 0 },                    // no such monitor
        { -1, Mode(800, 600), 0 },
        { 57, Mode(800, 600), 0 },
        { 2147483647, Mode(800, 600), 0 },
    };
    for (const findCase_t &c : cases) {
        EXPECT_EQ(c.expected, table->FindModeIndex(c.monitor, c.mode)) << c.monitor << " " << c.mode.Width;
    }
}

TEST_F(DisplayTableTest, CurrentModeComesFromTheStoredModeOfTheCurrentMonitor) {
    fakeAdapter_t adapter;
    adapter.modes32 = { Mode(1920, 1080), Mode(1280, 1024), Mode(800, 600) };
    ASSERT_EQ(S_OK, Build({ adapter }, 0, Mode(1280, 1024, D3DFMT_X8R8G8B8, 0)));
    EXPECT_EQ(1u, table->GetAdapter(0).devices[0].currentMode);
    ASSERT_EQ(S_OK, Build({ adapter }, 0, Mode(1024, 768, D3DFMT_X8R8G8B8, 0)));
    EXPECT_EQ(0u, table->GetAdapter(0).devices[0].currentMode);
    // A stored monitor far outside the table reads no record.
    ASSERT_EQ(S_OK, Build({ adapter }, 1000, Mode(800, 600, D3DFMT_X8R8G8B8, 0)));
    EXPECT_EQ(0u, table->GetAdapter(0).devices[0].currentMode);
}

TEST_F(DisplayTableTest, MonitorRecordsDescribeTheAdaptersMonitor) {
    fakeAdapter_t adapter;
    adapter.description = "Adapter with a long description";
    adapter.modes32 = { Mode(800, 600) };
    ASSERT_EQ(S_OK, Build({ adapter }));
    const MonitorRecord &monitor = table->GetMonitor(0);
    EXPECT_STREQ("Adapter with a long description", monitor.description);
    EXPECT_EQ(-1, monitor.adapterIndex);

    const POINT origin = { 0, 0 };
    const HMONITOR primary = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
    EXPECT_EQ(primary, monitor.monitor);
    MONITORINFOEXA info = {};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoA(primary, &info));
    EXPECT_EQ(info.rcMonitor.left, monitor.left);
    EXPECT_EQ(info.rcMonitor.right, monitor.right);
    EXPECT_EQ(info.rcMonitor.bottom, monitor.bottom);
    // The name of the active monitor attached to the display device.
    DISPLAY_DEVICEA attached = {};
    attached.cb = sizeof(attached);
    ASSERT_TRUE(EnumDisplayDevicesA(info.szDevice, 0, &attached, 0));
    EXPECT_STREQ(attached.DeviceString, monitor.name);
}

TEST_F(DisplayTableTest, AMonitorThatCannotBeAskedKeepsNoName) {
    fakeAdapter_t adapter;
    adapter.modes32 = { Mode(800, 600) };
    adapter.monitor = reinterpret_cast<HMONITOR>(static_cast<INT_PTR>(0x7654321));
    ASSERT_EQ(S_OK, Build({ adapter }));
    EXPECT_STREQ("", table->GetMonitor(0).name);
    EXPECT_EQ(0, table->GetMonitor(0).right);
}

TEST_F(DisplayTableTest, FindMonitorByNameComparesTheDeviceNameExactly) {
    fakeAdapter_t first;
    first.modes32 = { Mode(800, 600) };
    fakeAdapter_t second = first;
    second.deviceName = "\\\\.\\DISPLAY2";
    ASSERT_EQ(S_OK, Build({ first, second }));
    EXPECT_EQ(0, table->FindMonitorByName("\\\\.\\DISPLAY1"));
    EXPECT_EQ(1, table->FindMonitorByName("\\\\.\\DISPLAY2"));
    EXPECT_EQ(-1, table->FindMonitorByName("\\\\.\\display2"));
    EXPECT_EQ(-1, table->FindMonitorByName(""));
}

TEST(DisplayHelpers, DeviceIdPartIsTheSecondComponent) {
    const wchar_t *const cases[][2] = {
        { L"MONITOR\\DEL4058\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001", L"DEL4058" },
        { L"DISPLAY\\DEL4058\\5&2c0b5b3d&0&UID4353_0", L"DEL4058" },
        { L"MONITOR\\Default_Monitor", L"Default_Monitor" },
        { L"MONITOR", L"" },
        { L"", L"" },
        { L"\\x\\y", L"x" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(std::wstring(c[1]), GetDeviceIdPart(c[0]));
    }
}

TEST(DisplayHelpers, FriendlyNameTakesLowBytesUpToZeroAndSixtyFourCharacters) {
    const int dell[] = { 'D', 'E', 'L', 'L', ' ', 'U', '2', '4', 0, 'x' };
    EXPECT_EQ("DELL U24", DecodeFriendlyName(dell, 10, 10));
    EXPECT_EQ("DEL", DecodeFriendlyName(dell, 10, 3));
    EXPECT_EQ("", DecodeFriendlyName(dell, 10, 0));
    const int wide[] = { 0x141, 0x242, 0x343 };   // only the low byte counts
    EXPECT_EQ("ABC", DecodeFriendlyName(wide, 3, 3));
    EXPECT_EQ("ABC", DecodeFriendlyName(wide, 3, 50));   // never past the array
    std::vector<int> longName(100, 'a');
    EXPECT_EQ(std::string(64, 'a'), DecodeFriendlyName(longName.data(), 100, 100));
}

TEST(DisplayHelpers, FormatBits) {
    const std::pair<D3DFORMAT, int> cases[] = {
        { D3DFMT_A8R8G8B8, 32 }, { D3DFMT_X8R8G8B8, 32 }, { D3DFMT_R5G6B5, 16 },
        { D3DFMT_X1R5G5B5, 16 }, { D3DFMT_A1R5G5B5, 0 },  { D3DFMT_UNKNOWN, 0 },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.second, GetFormatBits(c.first)) << c.first;
    }
}

TEST(DisplayHelpers, StoredMonitorIndexIsTheNumberAfterTheTypePrefix) {
    const std::pair<const char *, int> cases[] = {
        { "2: 1", 1 }, { "2: 8", 8 }, { "2: 0", 0 }, { "", 0 }, { "2:", 0 }, { "2: x", 0 }, { "2: -3", -3 },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.second, ParseStoredMonitorIndex(c.first)) << c.first;
    }
}

// Wine's own Direct3D 9 on the virtual display.
HRESULT BuildFromWine(CDisplayTable &table) {
    const ComPtr<IDirect3D9> d3d = AdoptReference(Direct3DCreate9(D3D_SDK_VERSION));
    if (d3d == nullptr) {
        return E_FAIL;
    }
    CRecordingFilter filter;
    return table.Build(d3d.Get(), filter, 0, Mode(0, 0));
}

TEST(DisplayTableOnWine, RealDirect3DListsTheVirtualDisplay) {
    std::unique_ptr<CDisplayTable> table(new CDisplayTable());
    ASSERT_EQ(S_OK, BuildFromWine(*table));
    ASSERT_GE(table->GetAdapterCount(), 1u);
    EXPECT_EQ(table->GetAdapterCount(), table->GetMonitorCount());

    const DisplayAdapterRecord &adapter = table->GetAdapter(0);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_EQ(static_cast<UINT>(screenWidth), adapter.desktopMode.Width);
    EXPECT_EQ(static_cast<UINT>(screenHeight), adapter.desktopMode.Height);
    ASSERT_GE(adapter.deviceCount, 1u);
    const DisplayDeviceRecord &device = adapter.devices[0];
    EXPECT_EQ(D3DDEVTYPE_HAL, device.deviceType);
    ASSERT_GE(device.modeCount, 1u);
    for (UINT i = 0; i < device.modeCount; i++) {
        EXPECT_GE(device.modes[i].width, 640u);
        EXPECT_GE(device.modes[i].height, 480u);
        if (i > 0) {
            EXPECT_TRUE(device.modes[i - 1].width > device.modes[i].width ||
                        (device.modes[i - 1].width == device.modes[i].width &&
                         device.modes[i - 1].height >= device.modes[i].height));
        }
    }
    // The desktop's own mode is one of the choices.
    D3DDISPLAYMODE desktop = adapter.desktopMode;
    const UINT index = table->FindModeIndex(0, desktop);
    EXPECT_EQ(desktop.Width, device.modes[index].width);
    EXPECT_EQ(desktop.Height, device.modes[index].height);

    const MonitorRecord &monitor = table->GetMonitor(0);
    EXPECT_EQ(screenWidth, monitor.right - monitor.left);
    EXPECT_EQ(screenHeight, monitor.bottom - monitor.top);
    EXPECT_STRNE("", monitor.name);
    EXPECT_STRNE("", monitor.description);
}

TEST(DisplayTableOnWine, VideoMemoryOfTheStoredMonitorsAdapter) {
    CCleanRegistry registry;
    std::unique_ptr<CDisplayTable> table(new CDisplayTable());
    ASSERT_EQ(S_OK, BuildFromWine(*table));
    const DWORD first = table->GetCurrentMonitorVideoMemory();
    EXPECT_GT(first, 0u);
    // A stored monitor beyond the adapters asks adapter 0.
    WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "CurMonitor", "2: 7");
    EXPECT_EQ(first, table->GetCurrentMonitorVideoMemory());
    // Without a table there is no monitor to ask: what DirectDraw reports is left.
    std::unique_ptr<CDisplayTable> empty(new CDisplayTable());
    EXPECT_GT(empty->GetCurrentMonitorVideoMemory(), 0u);
}

TEST(DisplayTableOnWine, DisplayDevicesGiveMonitorRecordsToo) {
    std::unique_ptr<CDisplayTable> table(new CDisplayTable());
    table->EnumerateMonitors();
    ASSERT_GE(table->GetMonitorCount(), 1u);
    const MonitorRecord &monitor = table->GetMonitor(0);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), monitor.right - monitor.left);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), monitor.bottom - monitor.top);
    EXPECT_NE(nullptr, monitor.monitor);
    EXPECT_EQ(-1, monitor.adapterIndex);   // no Direct3D table was built
}

} // namespace
