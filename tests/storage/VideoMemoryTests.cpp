/*
 * Tests the video memory queries on two levels. The selection and parsing functions of
 * VideoMemoryMatch get made-up devices, so their rules can be checked without hardware. The
 * queries themselves run on the primary monitor and are compared with answers obtained here
 * separately through the display device list, WMI and DxDiag; a failure there is compared too, so
 * a system that reports no memory still gives a usable test. A last part runs a registered test in
 * a child process with chosen DLLs disabled, where the memory queries must fail and set their
 * output to 0.
 */
#include <gtest/gtest.h>

#include "ChildRun.h"
#include "foundation/SystemLibrary.h"
#include "foundation/VideoMemory.h"
#include "foundation/VideoMemoryMatch.h"

#include <windows.h>

#include <dxdiag.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <string>
#include <vector>

using namespace VideoMemoryMatch;

namespace {

// ---------------------------------------------------------------------------
// The choices, with made-up devices

const uint32_t kAttached = ATTACHED_TO_DESKTOP;

// `expected` is an index into `devices`, or -1 when none qualifies.
struct SelectCase {
    const char *what;
    std::vector<DisplayDevice> devices;
    const char *driver;
    int expected;
};

// GoogleTest finds this function by its parameter type and uses it to show the case by its
// description in messages.
void PrintTo(const SelectCase &c, std::ostream *os) { *os << c.what; }

class DisplayDeviceChoice : public ::testing::TestWithParam<SelectCase> {};

TEST_P(DisplayDeviceChoice, PicksTheAttachedNonMirroringDeviceOfTheDriver) {
    EXPECT_EQ(SelectDisplayDevice(GetParam().devices, GetParam().driver), GetParam().expected);
}

// A device qualifies when its attached bit is set, its mirroring bit is clear and its whole name
// equals the driver's, ignoring letter case; the first one wins. In "mirroring driver skipped"
// both names are equal, index 0 has the mirroring bit, and so the answer is 1.
INSTANTIATE_TEST_SUITE_P(Cases, DisplayDeviceChoice, ::testing::Values(
    SelectCase{"second adapter", {{"\\\\.\\DISPLAY1", "PCI\\A", kAttached | 4}, {"\\\\.\\DISPLAY2", "PCI\\B", kAttached}},
               "\\\\.\\DISPLAY2", 1},
    SelectCase{"letter case ignored", {{"\\\\.\\DISPLAY1", "PCI\\A", kAttached}}, "\\\\.\\display1", 0},
    SelectCase{"mirroring driver skipped",
               {{"\\\\.\\DISPLAY1", "MIRROR", kAttached | MIRRORING_DRIVER}, {"\\\\.\\DISPLAY1", "PCI\\A", kAttached}},
               "\\\\.\\DISPLAY1", 1},
    SelectCase{"detached skipped", {{"\\\\.\\DISPLAY1", "PCI\\A", 0}, {"\\\\.\\DISPLAY1", "PCI\\B", kAttached}},
               "\\\\.\\DISPLAY1", 1},
    SelectCase{"only mirrors and detached", {{"\\\\.\\DISPLAY1", "M", MIRRORING_DRIVER | kAttached}, {"\\\\.\\DISPLAY1", "D", 0}},
               "\\\\.\\DISPLAY1", -1},
    SelectCase{"no such name", {{"\\\\.\\DISPLAY1", "PCI\\A", kAttached}}, "display", -1},
    SelectCase{"prefix is not equal", {{"\\\\.\\DISPLAY10", "PCI\\A", kAttached}}, "\\\\.\\DISPLAY1", -1},
    SelectCase{"first of two", {{"\\\\.\\DISPLAY1", "PCI\\A", kAttached}, {"\\\\.\\DISPLAY1", "PCI\\B", kAttached}},
               "\\\\.\\DISPLAY1", 0},
    SelectCase{"empty list", {}, "\\\\.\\DISPLAY1", -1}));

TEST(VideoControllerChoice, FirstControllerHoldingTheIdWins) {
    std::vector<VideoController> controllers = {
        {L"PCI\\VEN_10DE&DEV_0001\\4&1", true, 111},
        {L"PCI\\VEN_1002&DEV_0002\\4&2", true, 222},
        {L"PCI\\VEN_1002&DEV_0002\\4&3", true, 333}};
    // A value that no controller has, so an unwanted write would show.
    uint32_t bytes = 7;
    // The id only has to occur within a controller's longer id. Two controllers contain this one,
    // and the earlier gives 222, not 333.
    EXPECT_TRUE(FindAdapterRam(controllers, L"PCI\\VEN_1002&DEV_0002", bytes));
    EXPECT_EQ(bytes, 222u);
    EXPECT_TRUE(FindAdapterRam(controllers, L"VEN_10DE", bytes));
    EXPECT_EQ(bytes, 111u);
    // Set again because the successful calls changed it. The check at the end then covers all the
    // failing calls: none of them may touch the output.
    bytes = 7;
    EXPECT_FALSE(FindAdapterRam(controllers, L"PCI\\VEN_8086", bytes));
    EXPECT_FALSE(FindAdapterRam(controllers, L"pci\\ven_10de", bytes)) << "the id is compared exactly";
    EXPECT_FALSE(FindAdapterRam(controllers, L"", bytes)) << "an empty id belongs to no adapter";
    EXPECT_EQ(bytes, 7u);
}

TEST(VideoControllerChoice, OnlyTheFirstTenAreExamined) {
    std::vector<VideoController> controllers(12, VideoController{L"PCI\\OTHER", true, 1});
    // Index 9 is the tenth controller and the last one looked at. Index 10 matches as well but
    // lies beyond the limit.
    controllers[9] = {L"PCI\\TENTH", true, 10};
    controllers[10] = {L"PCI\\ELEVENTH", true, 11};
    uint32_t bytes = 0;
    EXPECT_TRUE(FindAdapterRam(controllers, L"TENTH", bytes));
    EXPECT_EQ(bytes, 10u);
    EXPECT_FALSE(FindAdapterRam(controllers, L"ELEVENTH", bytes));
}

TEST(VideoControllerChoice, ControllerWithoutMemoryIsPassedOver) {
    // Both ids contain "PCI\A". The first controller has no memory value, so the search goes on to
    // the second instead of ending with 0 or a failure.
    std::vector<VideoController> controllers = {{L"PCI\\A", false, 0}, {L"PCI\\A&2", true, 64}};
    uint32_t bytes = 0;
    EXPECT_TRUE(FindAdapterRam(controllers, L"PCI\\A", bytes));
    EXPECT_EQ(bytes, 64u);
}

struct MemoryTextCase {
    const wchar_t *text;
    bool parsed;
    uint32_t bytes;
};

class DisplayMemoryText : public ::testing::TestWithParam<MemoryTextCase> {};

TEST_P(DisplayMemoryText, LeadingMegabytesAsBytes) {
    // Marks the output, so that a text that does not parse can be seen to leave it unchanged.
    uint32_t bytes = 12345;
    EXPECT_EQ(ParseDisplayMemory(GetParam().text, bytes), GetParam().parsed);
    EXPECT_EQ(bytes, GetParam().parsed ? GetParam().bytes : 12345u);
}

// The number counts megabytes and is shifted left by 20: 2048 gives 2147483648. 4096 would give 2
// to the power of 32, one more than 32 bits can hold, so anything from there on becomes
// 0xFFFFFFFF, as does a number too long for any integer. Leading spaces and text after the digits
// are allowed, a sign or a letter before them is not, and "0 MB" is a valid result.
INSTANTIATE_TEST_SUITE_P(Texts, DisplayMemoryText, ::testing::Values(
    MemoryTextCase{L"2048 MB", true, 2147483648u},
    MemoryTextCase{L"512", true, 512u << 20},
    MemoryTextCase{L"  64 MB", true, 64u << 20},
    MemoryTextCase{L"4095 MB", true, 4095u << 20},
    MemoryTextCase{L"4096 MB", true, 0xFFFFFFFFu},
    MemoryTextCase{L"4289.7 MB", true, 0xFFFFFFFFu},
    MemoryTextCase{L"99999999999999999999999 MB", true, 0xFFFFFFFFu},
    MemoryTextCase{L"0 MB", true, 0u},
    MemoryTextCase{L"n/a", false, 0},
    MemoryTextCase{L"", false, 0},
    MemoryTextCase{L"-5 MB", false, 0},
    MemoryTextCase{L"MB 256", false, 0}));

TEST(DiagnosticsChoice, LastMatchingDeviceWins) {
    std::vector<DiagnosticsDevice> devices = {
        {true, L"PCI\\VEN_1&DEV_2", L"256 MB"},
        {true, L"PCI\\VEN_3&DEV_4", L"1024 MB"},
        {true, L"PCI\\VEN_1&DEV_2&SUBSYS", L"2048 MB"},
        {false, L"PCI\\VEN_1&DEV_2", L"4 MB"},
        {true, L"PCI\\VEN_1&DEV_2", L"unknown"}};
    uint32_t bytes = 0;
    // Devices 0, 2 and 4 are usable and contain the id, while device 3 is marked false. The text
    // of device 4 has no number and does not replace an earlier result, so device 2 decides with
    // 2048 MB. Controllers follow the opposite rule, where the first match wins.
    EXPECT_TRUE(FindDiagnosticsMemory(devices, L"PCI\\VEN_1&DEV_2", bytes));
    EXPECT_EQ(bytes, 2147483648u);
    EXPECT_TRUE(FindDiagnosticsMemory(devices, L"VEN_3", bytes));
    EXPECT_EQ(bytes, 1024u << 20);
    bytes = 9;
    EXPECT_FALSE(FindDiagnosticsMemory(devices, L"VEN_9", bytes));
    EXPECT_FALSE(FindDiagnosticsMemory({{true, L"", L"64 MB"}}, L"", bytes));
    EXPECT_EQ(bytes, 9u);
}

// ---------------------------------------------------------------------------
// Against the system (Wine on a virtual display)

HMONITOR PrimaryMonitor() { return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }

// The device id of the monitor's adapter, found another way: the monitor's
// device name from GetMonitorInfo, then the display device of that name.
std::wstring ExpectedDeviceId(HMONITOR monitor) {
    MONITORINFOEXA info;
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitor, &info))
        return std::wstring();
    // Has no upper bound of its own; EnumDisplayDevicesA fails for the first index past the last
    // device, which ends the loop.
    for (DWORD i = 0;; ++i) {
        DISPLAY_DEVICEA device{};
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0))
            return std::wstring();
        // Detached devices are passed over, as SelectDisplayDevice does, so both ways should
        // arrive at the same adapter.
        if (lstrcmpiA(device.DeviceName, info.szDevice) == 0 && (device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) {
            std::string id = device.DeviceID;
            // Widens character by character, which is right for ids in plain ASCII.
            return std::wstring(id.begin(), id.end());
        }
    }
}

TEST(VideoMemoryQuery, DeviceIdOfThePrimaryMonitor) {
    std::wstring expected = ExpectedDeviceId(PrimaryMonitor());
    // Checked first, since without an id there would be nothing to compare.
    ASSERT_FALSE(expected.empty()) << "the display has no device id";
    WCHAR id[DISPLAY_DEVICE_ID_LENGTH];
    ASSERT_EQ(GetDisplayDeviceId(PrimaryMonitor(), id), S_OK);
    EXPECT_EQ(std::wstring(id), expected);
}

TEST(VideoMemoryQuery, UnknownMonitorFails) {
    HMONITOR bogus = reinterpret_cast<HMONITOR>(INT_PTR(0x7654321));
    // Old content in the buffer shows that a failing call clears it; the 99 in `bytes` below does
    // the same for the memory queries.
    WCHAR id[DISPLAY_DEVICE_ID_LENGTH] = L"stale";
    EXPECT_EQ(GetDisplayDeviceId(bogus, id), E_FAIL);
    EXPECT_EQ(std::wstring(id), L"");
    DWORD bytes = 99;
    EXPECT_EQ(GetVideoMemory(bogus, &bytes), E_FAIL);
    EXPECT_EQ(bytes, 0u);
    bytes = 99;
    EXPECT_EQ(GetVideoMemoryDxDiag(bogus, &bytes), E_FAIL);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(GetVideoMemory(PrimaryMonitor(), nullptr), E_FAIL);
}

// What WMI reports for the adapter, read here without the code under test:
// the AdapterRAM of the first of at most ten controllers whose PNPDeviceID
// holds the id; 0 when none does.
HRESULT ExpectedWmiMemory(const std::wstring &id, DWORD &bytes) {
    bytes = 0;
    HRESULT result = E_FAIL;
    // CoUninitialize may only balance a successful call. On a thread already in the multithreaded
    // apartment CoInitialize is refused, but COM is usable there and the work goes on.
    bool initialized = SUCCEEDED(CoInitialize(nullptr));
    {
        IWbemLocator *locator = nullptr;
        IWbemServices *services = nullptr;
        IEnumWbemClassObject *objects = nullptr;
        BSTR space = SysAllocString(L"root\\cimv2");
        BSTR className = SysAllocString(L"Win32_VideoController");
        // Each step needs the pointer from the one before, and the chain stops at the first
        // failure. The pointers not reached stay null, which the releases further down rely on.
        if (SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                       reinterpret_cast<void **>(&locator))) &&
            SUCCEEDED(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)) &&
            SUCCEEDED(services->CreateInstanceEnum(className, 0, nullptr, &objects))) {
            IWbemClassObject *found[10] = {};
            ULONG count = 0;
            // Waits up to 5 seconds for at most 10 objects. Fewer may arrive, so `count` and not
            // the array size limits the loop.
            objects->Next(5000, 10, found, &count);
            for (ULONG i = 0; i < count; ++i) {
                VARIANT pnp, ram;
                VariantInit(&pnp);
                VariantInit(&ram);
                found[i]->Get(L"PNPDeviceID", 0, &pnp, nullptr, nullptr);
                found[i]->Get(L"AdapterRAM", 0, &ram, nullptr, nullptr);
                // The test of `result` keeps the first match. The loop still runs to its end
                // because each object has to be released.
                if (result != S_OK && pnp.vt == VT_BSTR && !id.empty() && wcsstr(pnp.bstrVal, id.c_str()) &&
                    (ram.vt == VT_I4 || ram.vt == VT_UI4)) {
                    // WMI delivers an unsigned 32-bit property as VT_I4. Reading the same bits
                    // through ulVal keeps sizes of 2 GB and more from turning negative.
                    bytes = ram.ulVal;
                    result = S_OK;
                }
                VariantClear(&pnp);
                VariantClear(&ram);
                found[i]->Release();
            }
        }
        SysFreeString(space);
        SysFreeString(className);
        // The interfaces are released before CoUninitialize, after which they could no longer be
        // used.
        if (objects)
            objects->Release();
        if (services)
            services->Release();
        if (locator)
            locator->Release();
    }
    if (initialized)
        CoUninitialize();
    return result;
}

// Compares a query for the primary monitor with the answer read directly.
void ExpectSystemAnswer(HRESULT (*query)(HMONITOR, DWORD *), HRESULT (*expect)(const std::wstring &, DWORD &)) {
    WCHAR id[DISPLAY_DEVICE_ID_LENGTH];
    // A failing ASSERT leaves only this function, and the calling test then goes on.
    ASSERT_EQ(GetDisplayDeviceId(PrimaryMonitor(), id), S_OK);
    DWORD expected;
    HRESULT expectedResult = expect(id, expected);
    DWORD bytes = 99;
    // Result and value are both compared. If the direct reading finds nothing, it gives E_FAIL and
    // 0, and the query has to fail the same way and replace the 99 with 0.
    EXPECT_EQ(query(PrimaryMonitor(), &bytes), expectedResult);
    EXPECT_EQ(bytes, expected);
}

TEST(VideoMemoryQuery, WmiAnswerIsWhatTheSystemReports) { ExpectSystemAnswer(GetVideoMemory, ExpectedWmiMemory); }

// DxDiag's answer read here without the code under test.
HRESULT ExpectedDxDiagMemory(const std::wstring &id, DWORD &bytes) {
    static const CLSID provider = {0xA65B8071, 0x3BFE, 0x4213, {0x9A, 0x5B, 0x49, 0x1D, 0xA4, 0x46, 0x1C, 0xA7}};
    static const IID providerInterface = {0x9C6B4CB0, 0x23F8, 0x49CC, {0xA3, 0xED, 0x45, 0xA5, 0x50, 0x00, 0xA6, 0xD2}};
    bytes = 0;
    HRESULT result = E_FAIL;
    bool initialized = SUCCEEDED(CoInitialize(nullptr));
    IDxDiagProvider *diag = nullptr;
    IDxDiagContainer *root = nullptr, *displays = nullptr;
    // The structure has to state its own size and the header version. FALSE turns off the check of
    // driver signatures. Initialize must succeed before the root container can be fetched.
    DXDIAG_INIT_PARAMS params = {sizeof params, DXDIAG_DX9_SDK_VERSION, FALSE, nullptr};
    DWORD count = 0;
    if (SUCCEEDED(CoCreateInstance(provider, nullptr, CLSCTX_INPROC_SERVER, providerInterface,
                                   reinterpret_cast<void **>(&diag))) &&
        SUCCEEDED(diag->Initialize(&params)) && SUCCEEDED(diag->GetRootContainer(&root)) &&
        SUCCEEDED(root->GetChildContainer(L"DxDiag_DisplayDevices", &displays)) &&
        SUCCEEDED(displays->GetNumberOfChildContainers(&count))) {
        for (DWORD i = 0; i < count; ++i) {
            WCHAR name[256];
            IDxDiagContainer *display = nullptr;
            // After a failure here `display` is still null and no VARIANT has been set up, so
            // there is nothing to free.
            if (FAILED(displays->EnumChildContainerNames(i, name, 256)) ||
                FAILED(displays->GetChildContainer(name, &display)))
                continue;
            VARIANT key, memory;
            VariantInit(&key);
            VariantInit(&memory);
            display->GetProp(L"szKeyDeviceID", &key);
            display->GetProp(L"szDisplayMemoryEnglish", &memory);
            // A match does not end the loop: a later one overwrites the result, so the last wins,
            // as in FindDiagnosticsMemory. A text that does not begin with a digit leaves the
            // earlier result in place.
            if (key.vt == VT_BSTR && !id.empty() && wcsstr(key.bstrVal, id.c_str()) && memory.vt == VT_BSTR &&
                iswdigit(memory.bstrVal[0])) {
                unsigned long long mb = wcstoull(memory.bstrVal, nullptr, 10);
                // 4095 MB gives 4293918720 and still fits. From 4096 on the shifted value would
                // lose its upper bits, so the largest 32-bit number is used.
                bytes = mb >= 4096 ? 0xFFFFFFFFu : DWORD(mb << 20);
                result = S_OK;
            }
            VariantClear(&key);
            VariantClear(&memory);
            display->Release();
        }
    }
    if (displays)
        displays->Release();
    if (root)
        root->Release();
    if (diag)
        diag->Release();
    if (initialized)
        CoUninitialize();
    return result;
}

TEST(VideoMemoryQuery, DxDiagAnswerIsWhatTheSystemReports) {
    ExpectSystemAnswer(GetVideoMemoryDxDiag, ExpectedDxDiagMemory);
}

TEST(VideoMemoryQuery, QueryInsideAMultithreadedApartment) {
    // The settings dialog runs in the multithreaded apartment, where the
    // query's own CoInitialize is refused; it must still answer and leave COM
    // as it was.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ExpectSystemAnswer(GetVideoMemory, ExpectedWmiMemory);
    // S_FALSE means that this thread already has COM initialized in the same mode. One
    // CoUninitialize too many inside the query would have closed the apartment, and this call
    // would give S_OK.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "the apartment is still there";
    // The check above succeeded as well and counts as an initialization, so there are two to undo.
    CoUninitialize();
    CoUninitialize();
}

// Run only as children, with system DLLs switched off.
[[maybe_unused]] const bool nothingFromTheSystem = RegisterChildTest("VideoMemoryChild", "NothingFromTheSystem", [] {
    WCHAR id[DISPLAY_DEVICE_ID_LENGTH] = L"stale";
    HRESULT idResult = GetDisplayDeviceId(PrimaryMonitor(), id);
    DWORD bytes = 99, diagBytes = 99;
    HRESULT wmi = GetVideoMemory(PrimaryMonitor(), &bytes);
    HRESULT diag = GetVideoMemoryDxDiag(PrimaryMonitor(), &diagBytes);
    // Tells which set of DLLs is off in this child. With ddraw available the device id may be
    // found and is not checked; without it the id must fail and the buffer must be cleared.
    HMODULE ddraw = LoadSystemLibrary("ddraw.dll");
    if (ddraw)
        FreeLibrary(ddraw);
    else {
        EXPECT_EQ(idResult, E_FAIL);
        EXPECT_EQ(std::wstring(id), L"");
    }
    // Holds for both sets: either the device id cannot be found, or the sources of the memory size
    // are not there.
    EXPECT_EQ(wmi, E_FAIL);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(diag, E_FAIL);
    EXPECT_EQ(diagBytes, 0u);
});

struct DisabledCase {
    const char *copyName;
    std::vector<std::string> dlls;
};

void PrintTo(const DisabledCase &c, std::ostream *os) { *os << c.copyName; }

class VideoMemoryWithout : public ::testing::TestWithParam<DisabledCase> {};

TEST_P(VideoMemoryWithout, FailsCleanly) {
    // The checks run in the child, as its DLLs are disabled there and not in this process. Its
    // output is attached when it fails, because the failed expectation is reported only there.
    ChildResult child = RunTestWithoutDlls(GetParam().copyName, GetParam().dlls,
                                           "VideoMemoryChild.NothingFromTheSystem");
    ASSERT_TRUE(child.started);
    EXPECT_TRUE(ChildPassed(child)) << child.output;
}

// The first row takes away the DLL used for the device id, the second the ones behind WMI and
// DxDiag, so the queries are stopped at different stages.
INSTANTIATE_TEST_SUITE_P(Dlls, VideoMemoryWithout, ::testing::Values(
    DisabledCase{"vm_no_ddraw.exe", {"ddraw"}},
    DisabledCase{"vm_no_wmi_dxdiag.exe", {"wbemprox", "dxdiagn"}}));

} // namespace
