#include "saver/PreviewWnd.h"

#include "platform/wtl/AppModule.h"

#include "SaverTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// The preview picture's plain areas: a night-blue sky above, a golden disc in
// the middle, green hills along the bottom (tools/make-saver-images.sh).
struct colourProbe_t {
    double x;   // relative to the client area
    double y;
    int red;
    int green;
    int blue;
};

const colourProbe_t probes[] = {
    { 0.05, 0.08, 0x0b, 0x1d, 0x4a },   // sky, top left
    { 0.95, 0.35, 0x1a, 0x21, 0x5a },   // sky, right
    { 0.50, 0.45, 0xf2, 0xc1, 0x4e },   // disc
    { 0.50, 0.95, 0x1f, 0x7a, 0x4a },   // hills
    { 0.05, 0.97, 0x1f, 0x7a, 0x4a },
};

bool Near(COLORREF colour, const colourProbe_t &probe) {
    const int tolerance = 40;
    return std::abs(GetRValue(colour) - probe.red) <= tolerance &&
           std::abs(GetGValue(colour) - probe.green) <= tolerance &&
           std::abs(GetBValue(colour) - probe.blue) <= tolerance;
}

// Paints a window into a bitmap of its own and reads the probes' colours.
std::vector<COLORREF> PaintAndProbe(HWND window, int width, int height) {
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    // The window paints itself through WM_PAINT into a private DC of ours.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const HDC windowDc = GetDC(window);
    BitBlt(memory, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);
    ReleaseDC(window, windowDc);
    std::vector<COLORREF> colours;
    for (const colourProbe_t &probe : probes) {
        colours.push_back(GetPixel(memory, static_cast<int>(probe.x * width), static_cast<int>(probe.y * height)));
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return colours;
}

HWND MakeParent(int width, int height) {
    const HWND parent = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 30, 40, width, height, nullptr,
                                        nullptr, GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(nullptr, parent);
    return parent;
}

TEST(Preview, ThePictureLoadsFromTheModule) {
    CPreviewWnd preview;
    EXPECT_TRUE(preview.LoadPicture(GetModuleHandleA(nullptr)));
    EXPECT_TRUE(preview.HasPicture());
    CPreviewWnd withoutPicture;
    // A module without the resource: the window shows its background only.
    EXPECT_FALSE(withoutPicture.LoadPicture(GetModuleHandleA("kernel32.dll")));
    EXPECT_FALSE(withoutPicture.HasPicture());
}

struct previewSize_t {
    int width;
    int height;
};

class PreviewSizeTest : public ::testing::TestWithParam<previewSize_t> {};

TEST_P(PreviewSizeTest, ThePictureIsStretchedOverTheWholeClientArea) {
    const previewSize_t size = GetParam();
    const HWND parent = MakeParent(size.width, size.height);
    CPreviewWnd preview;
    RECT client = {};
    GetClientRect(parent, &client);
    ASSERT_NE(nullptr, preview.Create(parent, client, "", WS_CHILD | WS_VISIBLE));
    ASSERT_TRUE(preview.LoadPicture(GetModuleHandleA(nullptr)));
    RECT rect = {};
    GetClientRect(preview.m_hWnd, &rect);
    EXPECT_EQ(size.width, rect.right);
    EXPECT_EQ(size.height, rect.bottom);
    const std::vector<COLORREF> colours = PaintAndProbe(preview.m_hWnd, size.width, size.height);
    for (size_t i = 0; i < colours.size(); i++) {
        EXPECT_TRUE(Near(colours[i], probes[i])) << "probe " << i << " colour " << std::hex << colours[i];
    }
    DestroyWindow(parent);
    DropQuitMessages();
}

INSTANTIATE_TEST_SUITE_P(Sizes, PreviewSizeTest,
                         ::testing::Values(previewSize_t{ 152, 112 }, previewSize_t{ 400, 150 },
                                           previewSize_t{ 120, 300 }, previewSize_t{ 640, 480 }));

TEST(Preview, WithoutAPictureThePaintStillEnds) {
    const HWND parent = MakeParent(100, 80);
    CPreviewWnd preview;
    const RECT rect = { 0, 0, 100, 80 };
    ASSERT_NE(nullptr, preview.Create(parent, rect));
    InvalidateRect(preview.m_hWnd, nullptr, TRUE);
    UpdateWindow(preview.m_hWnd);
    // A begun and ended paint leaves nothing to update.
    EXPECT_FALSE(GetUpdateRect(preview.m_hWnd, nullptr, FALSE));
    DestroyWindow(parent);
    DropQuitMessages();
}

HWND previewParent = nullptr;
RECT childRect = {};
bool childSeen = false;
std::vector<COLORREF> screenColours;
int screenChecks = 0;

bool ScreenShowsThePicture() {
    RECT client = {};
    GetClientRect(previewParent, &client);
    POINT origin = { 0, 0 };
    ClientToScreen(previewParent, &origin);
    screenColours.clear();
    bool shown = true;
    for (const colourProbe_t &probe : probes) {
        const COLORREF colour = ScreenPixel(origin.x + static_cast<int>(probe.x * client.right),
                                            origin.y + static_cast<int>(probe.y * client.bottom));
        screenColours.push_back(colour);
        shown = shown && Near(colour, probe);
    }
    return shown;
}

// While the preview's loop runs: look at the screen until the picture shows
// (or give up), then take the parent away as the control panel does.
void CALLBACK WatchAndCloseParent(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND child = GetWindow(previewParent, GW_CHILD);
    if (child != nullptr && !ScreenShowsThePicture() && ++screenChecks < 100) {
        return;
    }
    KillTimer(nullptr, timer);
    childSeen = child != nullptr;
    if (child != nullptr) {
        GetWindowRect(child, &childRect);
    }
    DestroyWindow(previewParent);
}

TEST(Preview, TheModeShowsThePictureUntilTheParentDestroysTheChild) {
    previewParent = MakeParent(360, 180);
    SetWindowPos(previewParent, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetTimer(nullptr, 0, 100, WatchAndCloseParent);
    RunPreview(previewParent);   // returns when the child is gone
    EXPECT_TRUE(childSeen);
    EXPECT_EQ(360, childRect.right - childRect.left);
    EXPECT_EQ(180, childRect.bottom - childRect.top);
    ASSERT_EQ(sizeof(probes) / sizeof(probes[0]), screenColours.size());
    for (size_t i = 0; i < screenColours.size(); i++) {
        EXPECT_TRUE(Near(screenColours[i], probes[i])) << "probe " << i << " colour " << std::hex << screenColours[i];
    }
    EXPECT_FALSE(IsWindow(previewParent));
    EXPECT_EQ(nullptr, GetAppModule().GetMessageLoop());
}

TEST(Preview, WithoutAParentTheModeEndsAtOnce) {
    const DWORD start = GetTickCount();
    RunPreview(nullptr);
    RunPreview(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x123456)));
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(nullptr, GetAppModule().GetMessageLoop());
}

} // namespace
