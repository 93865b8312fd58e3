#include <gtest/gtest.h>

#include "../storage/ChildRun.h"
#include "foundation/Log.h"
#include "foundation/SystemLibrary.h"
#include "player/legacy/DesktopRendererManager.h"
#include "player/legacy/DirectDrawHelpers.h"
#include "player/legacy/OverlayRenderer.h"
#include "player/legacy/PixelPacking.h"

#include <windows.h>

#include <ddraw.h>
#include <wrl/client.h>

#include <cstring>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// The log lines written since `from`, without their time stamps.
std::vector<std::string> LogLinesSince(size_t from) {
    std::vector<std::string> lines;
    std::string text = GlobalLog.GetTextSince(from);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t stamp = line.find(" - ");
        lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 3));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// A DirectDraw object of this system, made without the code under test. The
// library is declared first so that it is freed only after the object is released.
class CDirectDraw {
    CSystemLibrary m_library;

public:
    CDirectDraw() : m_library("ddraw.dll") {
        typedef HRESULT(WINAPI * Create)(GUID *, void **, REFIID, IUnknown *);
        auto create = reinterpret_cast<Create>(m_library.Find("DirectDrawCreateEx"));
        if (create && SUCCEEDED(create(nullptr, reinterpret_cast<void **>(object.GetAddressOf()), IID_IDirectDraw7,
                                       nullptr)))
            object->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
    }
    ComPtr<IDirectDraw7> object;
};

const char *TrueFalse(bool flag) { return flag ? "true" : "false"; }

TEST(OverlayRenderer, InitReportsWhatTheDriverLacks) {
    CDirectDraw directDraw;
    ASSERT_TRUE(directDraw.object);
    DDCAPS caps;
    ASSERT_EQ(GetDirectDrawCaps(directDraw.object.Get(), &caps), DD_OK);
    bool overlay = (caps.dwCaps & DDCAPS_OVERLAY) != 0;
    bool stretch = (caps.dwCaps & DDCAPS_OVERLAYSTRETCH) != 0;
    bool destKey = (caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) != 0;

    size_t from = GlobalLog.GetWrittenSize();
    OverlayRenderer renderer;
    HRESULT hr = renderer.Init(320, 240);
    EXPECT_EQ(renderer.HasOverlay(), overlay);
    EXPECT_EQ(renderer.HasOverlayStretch(), stretch);
    EXPECT_EQ(renderer.HasDestinationColorKey(), destKey);
    std::vector<std::string> lines = LogLinesSince(from);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Initializing overlay desktop renderer.");
    EXPECT_EQ(lines[1], "Direct draw initialized correctly.");
    if (!overlay || !stretch || !destKey) {
        // Wine's DirectDraw: the failure path.
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_FALSE(renderer.IsReady());
        std::vector<std::string> expected = {
            "Initializing overlay desktop renderer.", "Direct draw initialized correctly.", "Bad overlay caps.",
            std::string("Overlay.Enabled (") + TrueFalse(overlay) + ").",
            std::string("Overlay.Stretch(") + TrueFalse(stretch) + ").",
            std::string("Overlay.DestCKey(") + TrueFalse(destKey) + ").", "Failed to create overaly."};
        EXPECT_EQ(lines, expected);
    } else if (hr == 0) {
        EXPECT_TRUE(renderer.IsReady());
        EXPECT_EQ(lines[2], "Overlay initialized correctly.");
    } else {
        EXPECT_EQ(lines[2], "Error while creating overlay no overlay formats support.");
        EXPECT_EQ(lines[3], "Failed to create overaly.");
    }
}

TEST(OverlayRenderer, NothingHappensBeforeInit) {
    OverlayRenderer renderer;
    std::vector<uint32_t> frame(64 * 64, 0);
    EXPECT_EQ(renderer.Render(frame.data()), E_FAIL);
    EXPECT_EQ(renderer.UpdateOverlay(0x100010), E_FAIL);
    EXPECT_FALSE(renderer.IsReady());
    renderer.Release();
}

TEST(OverlayRenderer, ManagerKeepsNoRendererWhenTheOverlayFails) {
    CDirectDraw directDraw;
    ASSERT_TRUE(directDraw.object);
    OverlayRenderer probe;
    if (SUCCEEDED(probe.Init(64, 64)))
        GTEST_SKIP() << "this driver has overlays";
    DesktopRendererManager manager;
    EXPECT_EQ(manager.CreateDesktopRenderer(DesktopRendererManager::RENDERER_OVERLAY, 64, 64, true), E_FAIL);
    EXPECT_FALSE(manager.IsReady());
    EXPECT_EQ(manager.GetActiveRenderer(), nullptr);
    std::vector<uint32_t> frame(64 * 64, 0);
    EXPECT_EQ(manager.Render(frame.data()), E_FAIL);
    EXPECT_EQ(manager.SetKeyColor(0x100010), E_FAIL);
}

[[maybe_unused]] const bool withoutDirectDraw = RegisterChildTest("OverlayChild", "WithoutDirectDraw", [] {
    size_t from = GlobalLog.GetWrittenSize();
    OverlayRenderer renderer;
    EXPECT_EQ(renderer.Init(64, 64), E_FAIL);
    EXPECT_FALSE(renderer.IsReady());
    EXPECT_EQ(LogLinesSince(from), (std::vector<std::string>{"Initializing overlay desktop renderer.",
                                                             "Error at COverlay::InitDirectDraw failed to load DDRAW.DLL"}));
});

TEST(OverlayRenderer, MissingDirectDrawIsLogged) {
    ChildResult child = RunTestWithoutDlls("overlay_no_ddraw.exe", {"ddraw"}, "OverlayChild.WithoutDirectDraw");
    ASSERT_TRUE(child.started);
    EXPECT_TRUE(ChildPassed(child)) << child.output;
}

// ---------------------------------------------------------------------------
// Helpers, on Wine's DirectDraw where it can make the surfaces

TEST(DirectDrawHelpers, OverlaySurfaceTakesTheFrameUpsideDown) {
    CDirectDraw directDraw;
    ASSERT_TRUE(directDraw.object);
    ComPtr<IDirectDrawSurface7> surface;
    DDPIXELFORMAT format;
    int index = CreateOverlaySurface(directDraw.object.Get(), 8, 4, surface.GetAddressOf(), &format);
    if (index < 0)
        GTEST_SKIP() << "this driver makes no YUV overlays";
    EXPECT_EQ(format.dwFourCC, OVERLAY_FOURCC[index]);
    EXPECT_EQ(format.dwFlags, DWORD(DDPF_FOURCC));

    std::vector<uint32_t> frame(8 * 4);
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 8; ++x)
            frame[size_t(row * 8 + x)] = uint32_t(row * 60) << 16 | uint32_t(x * 30) << 8 | uint32_t(255 - row * 50);
    ASSERT_EQ(ConvertFrameToUYVYFloat(surface.Get(), frame.data(), 8, 4), S_OK);

    LONG pitch = 0;
    uint8_t *memory = static_cast<uint8_t *>(GetSurfacePitch(surface.Get(), &pitch));
    ASSERT_NE(memory, nullptr);
    EXPECT_GE(pitch, 16);
    for (int row = 0; row < 4; ++row) {
        uint8_t expected[16];
        PixelPacking::PackRowFloat(&frame[size_t(row * 8)], 8, expected);
        EXPECT_EQ(std::memcmp(memory + size_t(3 - row) * size_t(pitch), expected, 16), 0) << "frame row " << row;
    }
    surface->Unlock(nullptr);

    EXPECT_EQ(ConvertFrameToUYVYFloat(nullptr, frame.data(), 8, 4), E_FAIL);
    EXPECT_EQ(ConvertFrameToUYVYFloat(surface.Get(), nullptr, 8, 4), E_FAIL);
}

TEST(DirectDrawHelpers, CreateSurfaceMakesWhatItsFlagsDescribe) {
    CDirectDraw directDraw;
    ASSERT_TRUE(directDraw.object);
    ComPtr<IDirectDrawSurface7> plain;
    ASSERT_EQ(CreateSurface(directDraw.object.Get(), 16, 8, SURFACE_SYSTEM_MEMORY | SURFACE_FILL_BLACK, 0, nullptr,
                            plain.GetAddressOf()),
              DD_OK);
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    ASSERT_EQ(plain->GetSurfaceDesc(&desc), DD_OK);
    EXPECT_EQ(desc.dwWidth, 16u);
    EXPECT_EQ(desc.dwHeight, 8u);
    EXPECT_TRUE(desc.ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
    EXPECT_EQ(CreateSurface(nullptr, 16, 8, 0, 0, nullptr, plain.GetAddressOf()), E_FAIL);
}

struct SurfaceCase {
    const char *what;
    int width, height;
    DWORD flags, backBuffers;
    bool withFormat;
    DWORD descFlags, caps, mipLevels;
};

void PrintTo(const SurfaceCase &c, std::ostream *os) { *os << c.what; }

class SurfaceDescription : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfaceDescription, FromFlags) {
    const SurfaceCase &c = GetParam();
    DDPIXELFORMAT format;
    std::memset(&format, 0, sizeof format);
    format.dwSize = sizeof format;
    format.dwFlags = DDPF_FOURCC;
    format.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
    DDSURFACEDESC2 d = BuildSurfaceDesc(c.width, c.height, c.flags, c.backBuffers, c.withFormat ? &format : nullptr);
    EXPECT_EQ(d.dwSize, sizeof d);
    EXPECT_EQ(d.dwFlags, c.descFlags);
    EXPECT_EQ(d.ddsCaps.dwCaps, c.caps);
    if (c.descFlags & DDSD_WIDTH) {
        EXPECT_EQ(d.dwWidth, DWORD(c.width));
        EXPECT_EQ(d.dwHeight, DWORD(c.height));
    }
    if (c.descFlags & DDSD_BACKBUFFERCOUNT) {
        EXPECT_EQ(d.dwBackBufferCount, c.backBuffers);
    }
    if (c.descFlags & DDSD_MIPMAPCOUNT) {
        EXPECT_EQ(d.dwMipMapCount, c.mipLevels);
    }
    if (c.withFormat && (c.descFlags & DDSD_PIXELFORMAT)) {
        EXPECT_EQ(d.ddpfPixelFormat.dwFourCC, format.dwFourCC);
    }
    if (!c.withFormat && (c.descFlags & DDSD_PIXELFORMAT)) {
        EXPECT_EQ(d.ddpfPixelFormat.dwFlags, DWORD(DDPF_RGB | DDPF_PALETTEINDEXED8));
        EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, 8u);
    }
}

const DWORD kSized = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;

INSTANTIATE_TEST_SUITE_P(Flags, SurfaceDescription, ::testing::Values(
    SurfaceCase{"primary", 0, 0, SURFACE_PRIMARY, 0, false, DDSD_CAPS, DDSCAPS_PRIMARYSURFACE, 0},
    SurfaceCase{"primary chain", 0, 0, SURFACE_PRIMARY | SURFACE_FLIP_CHAIN, 2, false, DDSD_CAPS | DDSD_BACKBUFFERCOUNT,
                DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX, 0},
    SurfaceCase{"primary chain without buffers", 0, 0, SURFACE_PRIMARY | SURFACE_FLIP_CHAIN, 0, false, DDSD_CAPS,
                DDSCAPS_PRIMARYSURFACE, 0},
    SurfaceCase{"overlay", 64, 32, SURFACE_OVERLAY, 1, true, kSized | DDSD_BACKBUFFERCOUNT | DDSD_PIXELFORMAT,
                DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY, 0},
    SurfaceCase{"plain", 64, 32, 0, 0, false, kSized, DDSCAPS_OFFSCREENPLAIN, 0},
    SurfaceCase{"palette", 64, 32, SURFACE_PALETTE8, 0, false, kSized | DDSD_PIXELFORMAT, DDSCAPS_OFFSCREENPLAIN, 0},
    SurfaceCase{"format wins over palette", 64, 32, SURFACE_PALETTE8, 0, true, kSized | DDSD_PIXELFORMAT,
                DDSCAPS_OFFSCREENPLAIN, 0},
    SurfaceCase{"texture", 64, 32, SURFACE_TEXTURE, 0, false, kSized, DDSCAPS_TEXTURE, 0},
    SurfaceCase{"mipmapped texture", 256, 64, SURFACE_TEXTURE | SURFACE_MIPMAPS, 0, false, kSized | DDSD_MIPMAPCOUNT,
                DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX, 6},
    SurfaceCase{"mipmaps need a texture", 256, 64, SURFACE_MIPMAPS, 0, false, kSized, DDSCAPS_OFFSCREENPLAIN, 0},
    SurfaceCase{"3d system memory", 64, 32, SURFACE_3D_DEVICE | SURFACE_SYSTEM_MEMORY, 0, false, kSized,
                DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY, 0}));

TEST(SurfaceDescription, MipLevelsHalveTheSmallerSideDownToTwo) {
    const int cases[][3] = {{256, 256, 8}, {256, 64, 6}, {64, 256, 6}, {2, 2, 1}, {1, 1, 1}, {3, 100, 2}, {5, 5, 2}};
    for (const auto &c : cases)
        EXPECT_EQ(MipLevelCount(c[0], c[1]), DWORD(c[2])) << c[0] << "x" << c[1];
}

TEST(OverlayCaps, SingleBitsAndStretchFactors) {
    DDCAPS caps;
    std::memset(&caps, 0, sizeof caps);
    OverlayCaps none = OverlayCapsFromDDCaps(caps);
    EXPECT_FALSE(none.overlay || none.overlayStretch || none.alignBoundarySource || none.alignBoundaryDestination ||
                 none.alignSizeSource || none.alignSizeDestination || none.destinationColorKey || none.sourceColorKey);
    caps.dwCaps = DDCAPS_OVERLAY | DDCAPS_ALIGNSIZEDEST;
    caps.dwCKeyCaps = DDCKEYCAPS_DESTOVERLAY;
    caps.dwMinOverlayStretch = 500;
    caps.dwMaxOverlayStretch = 20000;
    OverlayCaps some = OverlayCapsFromDDCaps(caps);
    EXPECT_TRUE(some.overlay);
    EXPECT_FALSE(some.overlayStretch);
    EXPECT_TRUE(some.alignSizeDestination);
    EXPECT_FALSE(some.alignSizeSource);
    EXPECT_TRUE(some.destinationColorKey);
    EXPECT_FALSE(some.sourceColorKey);
    EXPECT_FLOAT_EQ(some.minimumStretch, 0.5f);
    EXPECT_FLOAT_EQ(some.maximumStretch, 20.0f);
}

struct ColorStepCase {
    int property, step;
    LONG brightness, contrast, hue, saturation, sharpness, gamma;
};

class ColorControlStep : public ::testing::TestWithParam<ColorStepCase> {};

TEST_P(ColorControlStep, ChangesOneValueWithinItsRange) {
    DDCOLORCONTROL c;
    std::memset(&c, 0, sizeof c);
    c.lBrightness = 750;
    c.lContrast = 10000;
    c.lHue = 0;
    c.lSaturation = 10000;
    c.lSharpness = 5;
    c.lGamma = 100;
    ApplyColorControlStep(c, GetParam().property, GetParam().step);
    EXPECT_EQ(c.lBrightness, GetParam().brightness);
    EXPECT_EQ(c.lContrast, GetParam().contrast);
    EXPECT_EQ(c.lHue, GetParam().hue);
    EXPECT_EQ(c.lSaturation, GetParam().saturation);
    EXPECT_EQ(c.lSharpness, GetParam().sharpness);
    EXPECT_EQ(c.lGamma, GetParam().gamma);
}

INSTANTIATE_TEST_SUITE_P(Steps, ColorControlStep, ::testing::Values(
    ColorStepCase{COLOR_BRIGHTNESS, 2, 950, 10000, 0, 10000, 5, 100},
    ColorStepCase{COLOR_BRIGHTNESS, -10, 0, 10000, 0, 10000, 5, 100},
    ColorStepCase{COLOR_BRIGHTNESS, 200, 10000, 10000, 0, 10000, 5, 100},
    ColorStepCase{COLOR_CONTRAST, 3, 750, 10600, 0, 10000, 5, 100},
    ColorStepCase{COLOR_CONTRAST, 100, 750, 20000, 0, 10000, 5, 100},
    ColorStepCase{COLOR_HUE, 5, 750, 10000, 9, 10000, 5, 100},
    ColorStepCase{COLOR_HUE, -3, 750, 10000, -5, 10000, 5, 100},
    ColorStepCase{COLOR_SATURATION, -60, 750, 10000, 0, 0, 5, 100},
    ColorStepCase{COLOR_SHARPNESS, 25, 750, 10000, 0, 10000, 7, 100},
    ColorStepCase{COLOR_SHARPNESS, 100, 750, 10000, 0, 10000, 10, 100},
    ColorStepCase{COLOR_GAMMA, 3, 750, 10000, 0, 10000, 5, 115},
    ColorStepCase{COLOR_GAMMA, 100, 750, 10000, 0, 10000, 5, 500},
    ColorStepCase{3, 5, 750, 10000, 0, 10000, 5, 100}));

// A colour control that keeps its values and counts the writes.
class CFakeColorControl : public IDirectDrawColorControl {
public:
    DDCOLORCONTROL values;
    int writes = 0;
    bool failRead = false;

    CFakeColorControl() {
        std::memset(&values, 0, sizeof values);
        values.dwSize = sizeof values;
        values.dwFlags = DDCOLOR_BRIGHTNESS | DDCOLOR_GAMMA;
        values.lBrightness = 500;
        values.lGamma = 100;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetColorControls(DDCOLORCONTROL *c) override {
        if (failRead)
            return DDERR_GENERIC;
        *c = values;
        return DD_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColorControls(DDCOLORCONTROL *c) override {
        values = *c;
        ++writes;
        return DD_OK;
    }
};

TEST(ColorControl, AdjustReadsChangesAndWritesBack) {
    CFakeColorControl control;
    EXPECT_EQ(AdjustColorControl(&control, COLOR_BRIGHTNESS, 1), DWORD(DDCOLOR_BRIGHTNESS | DDCOLOR_GAMMA));
    EXPECT_EQ(control.values.lBrightness, 600);
    EXPECT_EQ(control.writes, 1);
    EXPECT_EQ(AdjustColorControl(&control, 0, 5), DWORD(DDCOLOR_BRIGHTNESS | DDCOLOR_GAMMA));
    EXPECT_EQ(AdjustColorControl(&control, COLOR_GAMMA, 0), DWORD(DDCOLOR_BRIGHTNESS | DDCOLOR_GAMMA));
    EXPECT_EQ(control.writes, 1) << "a zero property or step only reads";
    control.failRead = true;
    EXPECT_EQ(AdjustColorControl(&control, COLOR_GAMMA, 1), 0u);
    EXPECT_EQ(control.writes, 1);
    EXPECT_EQ(AdjustColorControl(nullptr, COLOR_GAMMA, 1), 0u);
}

} // namespace
