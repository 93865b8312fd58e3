#include <gtest/gtest.h>

#include "player/legacy/DirectDrawHelpers.h"
#include "player/legacy/PixelPacking.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string TempPath(const std::string &name) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + name;
}

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        bytes.push_back(uint8_t(c));
    std::fclose(f);
    return bytes;
}

uint32_t U32At(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A different colour for every pixel, so a shifted row shows.
COLORREF PixelColor(int x, int y) { return RGB(10 + x * 20, 200 - y * 30, (x * 7 + y * 13) & 0xFF); }

// A screen-compatible bitmap (32 bits on this display) painted pixel by pixel.
class CPaintedBitmap {
public:
    CPaintedBitmap(int width, int height) : m_screen(GetDC(nullptr)) {
        dc = CreateCompatibleDC(m_screen);
        bitmap = CreateCompatibleBitmap(m_screen, width, height);
        HGDIOBJ previous = SelectObject(dc, bitmap);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                SetPixel(dc, x, y, PixelColor(x, y));
        SelectObject(dc, previous);
    }
    ~CPaintedBitmap() {
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, m_screen);
    }
    HDC dc;
    HBITMAP bitmap;

private:
    HDC m_screen;
};

class BitmapWrite : public ::testing::TestWithParam<int> {};

TEST_P(BitmapWrite, RowsArePaddedAndPixelsInPlace) {
    const int width = GetParam(), lines = 3;
    CPaintedBitmap painted(width, lines);
    std::string path = TempPath("legacy-bitmap-" + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(width) + ".bmp");
    ASSERT_TRUE(WriteBitmapFromDC(painted.dc, path, painted.bitmap, width, lines));
    std::vector<uint8_t> file = ReadFileBytes(path);
    DeleteFileA(path.c_str());

    const size_t stride = PixelPacking::BitmapRowStride(width);
    ASSERT_EQ(file.size(), 54 + stride * lines);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(U32At(file, 2), file.size());
    EXPECT_EQ(U32At(file, 10), 54u);
    EXPECT_EQ(U32At(file, 18), uint32_t(width));
    EXPECT_EQ(U32At(file, 22), uint32_t(lines));
    EXPECT_EQ(U32At(file, 34), stride * lines);
    for (int y = 0; y < lines; ++y) {
        const uint8_t *row = &file[54 + stride * size_t(lines - 1 - y)];      // bottom-up
        for (int x = 0; x < width; ++x) {
            COLORREF c = PixelColor(x, y);
            EXPECT_EQ(row[x * 3], GetBValue(c)) << x << "," << y;
            EXPECT_EQ(row[x * 3 + 1], GetGValue(c)) << x << "," << y;
            EXPECT_EQ(row[x * 3 + 2], GetRValue(c)) << x << "," << y;
        }
    }
}

// Widths of every row padding: 0, 3, 2 and 1 bytes.
INSTANTIATE_TEST_SUITE_P(Widths, BitmapWrite, ::testing::Values(1, 2, 3, 4, 5, 7, 8, 33));

TEST(BitmapWrite, NothingWrittenWhenTheFileCannotBeMade) {
    CPaintedBitmap painted(4, 2);
    std::string path = TempPath("no-such-folder-legacy\\x.bmp");
    EXPECT_FALSE(WriteBitmapFromDC(painted.dc, path, painted.bitmap, 4, 2));
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(BitmapWrite, NothingWrittenWithoutPixels) {
    CPaintedBitmap painted(4, 2);
    std::string path = TempPath("legacy-bitmap-none-" + std::to_string(GetCurrentProcessId()) + ".bmp");
    EXPECT_FALSE(WriteBitmapFromDC(painted.dc, path, nullptr, 4, 2));
    EXPECT_FALSE(WriteBitmapFromDC(painted.dc, path, painted.bitmap, 0, 2));
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

} // namespace
