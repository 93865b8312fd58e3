#include <gtest/gtest.h>

#include "FakeShell.h"
#include "foundation/Registry.h"
#include "player/legacy/BitBltRenderer.h"
#include "player/legacy/DesktopRendererManager.h"
#include "player/legacy/PixelPacking.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char kDesktopKey[] = "Control Panel\\Desktop";

std::string WallpaperStyle() {
    std::string style = "<absent>";
    ReadRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", style, false);
    return style;
}

void SetWallpaperDirectly(const std::string &path) {
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char *>(path.c_str()), 0);
}

void SetBackgroundDirectly(COLORREF color) {
    INT element = COLOR_BACKGROUND;
    SetSysColors(1, &element, &color);
}

// Puts the desktop back as the test found it, whatever the test did.
class CDesktopState {
public:
    CDesktopState()
        : m_wallpaper(DesktopRendererManager::GetCurrentWallpaper()), m_style(WallpaperStyle()),
          m_color(GetSysColor(COLOR_BACKGROUND)) {}
    ~CDesktopState() {
        SetWallpaperDirectly(m_wallpaper);
        if (m_style == "<absent>")
            DeleteRegistryValue(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", false);
        else
            WriteRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", m_style, false);
        SetBackgroundDirectly(m_color);
    }

private:
    std::string m_wallpaper, m_style;
    COLORREF m_color;
};

// A bottom-up 24-bit frame whose rows (counted from the top) have colours of
// their own, with the padding bytes of each row set to a marker.
std::vector<uint8_t> MakeFrame(int width, int height, COLORREF (*colorOfRow)(int)) {
    size_t stride = PixelPacking::BitmapRowStride(width);
    std::vector<uint8_t> frame(stride * size_t(height), 0xCD);
    for (int top = 0; top < height; ++top) {
        uint8_t *row = frame.data() + stride * size_t(height - 1 - top);
        COLORREF c = colorOfRow(top);
        for (int x = 0; x < width; ++x) {
            row[x * 3] = GetBValue(c);
            row[x * 3 + 1] = GetGValue(c);
            row[x * 3 + 2] = GetRValue(c);
        }
    }
    return frame;
}

COLORREF Blue(int) { return RGB(0, 0, 255); }
COLORREF Bands(int top) { return top < 50 ? RGB(0, 128, 0) : RGB(0, 0, 200); }

// ---------------------------------------------------------------------------

TEST(BitBltRenderer, FailsWithoutTheShellWindows) {
    if (BitBltRenderer::FindDesktopListView())
        GTEST_SKIP() << "another program shows a desktop list view";
    BitBltRenderer renderer;
    EXPECT_EQ(renderer.Init(64, 64), E_FAIL);
    EXPECT_FALSE(renderer.IsReady());
    std::vector<uint8_t> frame = MakeFrame(64, 64, Blue);
    EXPECT_EQ(renderer.Render(frame.data()), E_FAIL);
}

class BitBltOnFakeShell : public ::testing::Test {
protected:
    BitBltOnFakeShell() : shell(320, 240) {}
    CFakeShell shell;
};

TEST_F(BitBltOnFakeShell, FindsTheListViewUnderTheShell) {
    EXPECT_EQ(BitBltRenderer::FindDesktopListView(), shell.ListView());
}

TEST_F(BitBltOnFakeShell, ListViewSmallerThanTheFrameFails) {
    BitBltRenderer renderer;
    EXPECT_EQ(renderer.Init(321, 100), E_FAIL);
    EXPECT_EQ(renderer.Init(100, 241), E_FAIL);
    EXPECT_FALSE(renderer.IsReady());
    EXPECT_EQ(renderer.Init(320, 240), 0);
    EXPECT_TRUE(renderer.IsReady());
}

TEST_F(BitBltOnFakeShell, PictureUnderTheIcons) {
    BitBltRenderer renderer;
    ASSERT_EQ(renderer.Init(200, 100), 0);
    std::vector<uint8_t> frame = MakeFrame(200, 100, Blue);
    ASSERT_EQ(renderer.Render(frame.data()), 0);
    HWND list = shell.ListView();
    EXPECT_EQ(ClientPixel(list, 100, 50), RGB(0, 0, 255)) << "the picture where the list view shows its key";
    EXPECT_EQ(ClientPixel(list, 150, 90), RGB(0, 0, 255));
    EXPECT_EQ(ClientPixel(list, 20, 20), CFakeShell::ICON_COLOR) << "the icons stay on top";
    EXPECT_EQ(ClientPixel(list, 41, 41), CFakeShell::ICON_COLOR);
    EXPECT_EQ(ClientPixel(list, 43, 43), RGB(0, 0, 255));
}

TEST_F(BitBltOnFakeShell, RowsOfOddWidthsStayAligned) {
    // 201 pixels of 3 bytes need one byte of padding per row: a renderer that
    // ignored it would shear the picture and read past the frame.
    BitBltRenderer renderer;
    ASSERT_EQ(renderer.Init(201, 100), 0);
    std::vector<uint8_t> frame = MakeFrame(201, 100, Bands);
    ASSERT_EQ(renderer.Render(frame.data()), 0);
    HWND list = shell.ListView();
    for (int x : {50, 120, 200}) {
        EXPECT_EQ(ClientPixel(list, x, 45), RGB(0, 128, 0)) << x;
        EXPECT_EQ(ClientPixel(list, x, 55), RGB(0, 0, 200)) << x;
        EXPECT_EQ(ClientPixel(list, x, 99), RGB(0, 0, 200)) << x;
    }
}

// ---------------------------------------------------------------------------
// The manager

TEST(DesktopRendererManager, BackgroundPictureIsInTheProgramsFolder) {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string expected = path;
    expected = expected.substr(0, expected.rfind('\\') + 1) + "Background.bmp";
    DesktopRendererManager manager;
    EXPECT_EQ(manager.GetBackgroundPicturePath(), expected);
    EXPECT_FALSE(manager.IsReady());
}

TEST(DesktopRendererManager, UnknownKindAndNoRendererFail) {
    DesktopRendererManager manager;
    EXPECT_EQ(manager.CreateDesktopRenderer(2, 64, 64, false), E_FAIL);
    EXPECT_EQ(manager.CreateDesktopRenderer(-1, 64, 64, false), E_FAIL);
    EXPECT_FALSE(manager.IsReady());
    EXPECT_EQ(manager.GetActiveRenderer(), nullptr);
    std::vector<uint8_t> frame = MakeFrame(64, 64, Blue);
    EXPECT_EQ(manager.Render(frame.data()), E_FAIL);
    EXPECT_EQ(manager.SetKeyColor(RGB(1, 2, 3)), E_FAIL);
    manager.SetStretch(true);       // no renderer: nothing to pass it to
}

class ManagerDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        picture = manager.GetBackgroundPicturePath();
        // A small real bitmap, so the system can show it.
        uint8_t header[PixelPacking::BITMAP_HEADER_SIZE];
        PixelPacking::BuildBitmapHeader(1, 1, header);
        FILE *f = std::fopen(picture.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(header, 1, sizeof header, f);
        std::fwrite("\x10\x20\x30\x00", 1, 4, f);
        std::fclose(f);
        WriteRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", "0", false);
        SetWallpaperDirectly("");
    }
    void TearDown() override { DeleteFileA(picture.c_str()); }

    CDesktopState state;
    DesktopRendererManager manager;
    std::string picture;
};

TEST_F(ManagerDesktop, RestoreWithoutSaveFailsAndChangesNothing) {
    SetWallpaperDirectly(picture);
    WriteRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", "2", false);
    EXPECT_EQ(manager.RestoreDesktop(), E_FAIL);
    EXPECT_EQ(DesktopRendererManager::GetCurrentWallpaper(), picture);
    EXPECT_EQ(WallpaperStyle(), "2");
}

TEST_F(ManagerDesktop, BackgroundImageAndBack) {
    EXPECT_TRUE(manager.IsWallpaperReplaced());
    ASSERT_EQ(manager.SaveDesktop(), 0);
    EXPECT_EQ(manager.SetBackgroundImage(), S_OK);
    EXPECT_EQ(DesktopRendererManager::GetCurrentWallpaper(), picture);
    EXPECT_EQ(WallpaperStyle(), "2");
    EXPECT_FALSE(manager.IsWallpaperReplaced());

    EXPECT_EQ(manager.RestoreDesktop(), 0);
    EXPECT_EQ(DesktopRendererManager::GetCurrentWallpaper(), "");
    EXPECT_EQ(WallpaperStyle(), "0");
    EXPECT_TRUE(manager.IsWallpaperReplaced());
}

TEST_F(ManagerDesktop, WallpaperTheUserChoseMeanwhileIsKept) {
    ASSERT_EQ(manager.SaveDesktop(), 0);
    ASSERT_EQ(manager.SetBackgroundImage(), S_OK);
    SetWallpaperDirectly(picture + ".user.bmp");
    EXPECT_TRUE(manager.IsWallpaperReplaced());
    EXPECT_EQ(manager.RestoreDesktop(), 0);
    EXPECT_EQ(DesktopRendererManager::GetCurrentWallpaper(), picture + ".user.bmp");
    EXPECT_EQ(WallpaperStyle(), "0") << "the stretched style goes back";
}

// The key colour needs a ready renderer: the BitBlt one on the fake shell.
class ManagerColors : public ManagerDesktop {
protected:
    ManagerColors() : shell(320, 240) {}
    CFakeShell shell;
};

TEST_F(ManagerColors, KeyColorBecomesTheBackgroundAndGoesBack) {
    const COLORREF original = RGB(1, 2, 3), key = RGB(16, 0, 16);
    SetBackgroundDirectly(original);
    ASSERT_EQ(manager.CreateDesktopRenderer(DesktopRendererManager::RENDERER_BITBLT, 200, 100, true), 0);
    EXPECT_TRUE(manager.IsReady());
    ASSERT_NE(manager.GetActiveRenderer(), nullptr);
    ASSERT_EQ(manager.SaveDesktop(), 0);
    EXPECT_TRUE(manager.IsBackgroundColorChanged());
    EXPECT_EQ(manager.SetKeyColor(key), 0);
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), key);
    EXPECT_FALSE(manager.IsBackgroundColorChanged());
    std::vector<uint8_t> frame = MakeFrame(200, 100, Blue);
    EXPECT_EQ(manager.Render(frame.data()), 0);
    EXPECT_EQ(manager.RestoreDesktop(), 0);
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), original);
}

TEST_F(ManagerColors, ColorTheUserChoseMeanwhileIsKept) {
    const COLORREF original = RGB(1, 2, 3), key = RGB(16, 0, 16), chosen = RGB(40, 50, 60);
    SetBackgroundDirectly(original);
    ASSERT_EQ(manager.CreateDesktopRenderer(DesktopRendererManager::RENDERER_BITBLT, 200, 100, true), 0);
    ASSERT_EQ(manager.SaveDesktop(), 0);
    ASSERT_EQ(manager.SetKeyColor(key), 0);
    SetBackgroundDirectly(chosen);
    EXPECT_TRUE(manager.IsBackgroundColorChanged());
    EXPECT_EQ(manager.RestoreDesktop(), 0);
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), chosen);
}

TEST_F(ManagerColors, WithoutTheChangeFlagTheColorStays) {
    const COLORREF original = RGB(1, 2, 3);
    SetBackgroundDirectly(original);
    ASSERT_EQ(manager.CreateDesktopRenderer(DesktopRendererManager::RENDERER_BITBLT, 200, 100, false), 0);
    ASSERT_EQ(manager.SaveDesktop(), 0);
    EXPECT_EQ(manager.SetKeyColor(RGB(16, 0, 16)), 0);
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), original);
}

TEST_F(ManagerColors, ReleaseLeavesNothingToRender) {
    ASSERT_EQ(manager.CreateDesktopRenderer(DesktopRendererManager::RENDERER_BITBLT, 200, 100, false), 0);
    manager.ReleaseRenderers();
    EXPECT_FALSE(manager.IsReady());
    EXPECT_EQ(manager.GetActiveRenderer(), nullptr);
    std::vector<uint8_t> frame = MakeFrame(200, 100, Blue);
    EXPECT_EQ(manager.Render(frame.data()), E_FAIL);
    EXPECT_EQ(manager.SetKeyColor(RGB(16, 0, 16)), E_FAIL);
}

} // namespace
