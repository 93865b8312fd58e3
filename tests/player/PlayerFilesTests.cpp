#include "player/PlayerFiles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <set>
#include <vector>

namespace {

std::string NameWithTaken(int taken, const std::string &folder = "C:\\Pics\\",
                          const std::string &title = "Veloran Screensaver") {
    std::set<std::string> existing;
    for (int n = 1; n <= taken; ++n) {
        char number[16];
        std::snprintf(number, sizeof(number), "%02i", n);
        existing.insert(folder + title + " Screenshot " + number + ".bmp");
    }
    return FindScreenshotFileName(folder, title,
                                  [&](const std::string &name) { return existing.count(name) != 0; });
}

} // namespace

struct ScreenshotCase {
    int taken;
    const char *expected;
};

// Parameters print as short, stable test-name parts.
inline void PrintTo(const ScreenshotCase &c, std::ostream *os) { *os << c.taken << "taken"; }

class ScreenshotNames : public testing::TestWithParam<ScreenshotCase> {};

TEST_P(ScreenshotNames, TakeTheFirstFreeNumber) {
    EXPECT_EQ(GetParam().expected, NameWithTaken(GetParam().taken));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenshotNames,
    testing::Values(ScreenshotCase{0, "C:\\Pics\\Veloran Screensaver Screenshot 01.bmp"},
                    ScreenshotCase{9, "C:\\Pics\\Veloran Screensaver Screenshot 10.bmp"},
                    ScreenshotCase{99, "C:\\Pics\\Veloran Screensaver Screenshot 100.bmp"},
                    ScreenshotCase{998, "C:\\Pics\\Veloran Screensaver Screenshot 999.bmp"},
                    // With every number taken, 999 is written again.
                    ScreenshotCase{999, "C:\\Pics\\Veloran Screensaver Screenshot 999.bmp"}));

TEST(ScreenshotNames, GapsAreFilledFirst) {
    const std::set<std::string> existing = {"C:\\Veloran Screensaver Screenshot 01.bmp",
                                            "C:\\Veloran Screensaver Screenshot 03.bmp"};
    EXPECT_EQ("C:\\Veloran Screensaver Screenshot 02.bmp",
              FindScreenshotFileName("C:\\", "Veloran Screensaver",
                                     [&](const std::string &name) { return existing.count(name) != 0; }));
}

TEST(ScreenshotNames, FolderAndTitleAreTakenAsTheyAre) {
    EXPECT_EQ("C:\\100%s\\%d %s Screenshot 01.bmp", NameWithTaken(0, "C:\\100%s\\", "%d %s"));
    EXPECT_EQ("C:\\100%s\\%d %s Screenshot 03.bmp", NameWithTaken(2, "C:\\100%s\\", "%d %s"));
}

namespace {

std::vector<unsigned char> ReadFile(const std::string &path) {
    std::vector<unsigned char> bytes;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    int c;
    while ((c = std::fgetc(file)) != EOF)
        bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(file);
    return bytes;
}

unsigned ReadLE(const std::vector<unsigned char> &b, size_t at, int bytes) {
    unsigned value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | b[at + i];
    return value;
}

} // namespace

class BitmapWidths : public testing::TestWithParam<unsigned> {};

TEST_P(BitmapWidths, WritesAValidBitmapWithPaddedRows) {
    const unsigned width = GetParam(), height = 3;
    std::vector<unsigned char> pixels(width * height * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 7 + 1);
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    // ctest runs each case in its own process at the same time: one file each.
    const std::string path = std::string(folder) + "veloran_bitmap_" + std::to_string(GetCurrentProcessId()) + ".bmp";
    ASSERT_TRUE(WriteBitmapFile(pixels.data(), path.c_str(), width, height));
    const std::vector<unsigned char> file = ReadFile(path);
    DeleteFileA(path.c_str());

    const unsigned stride = (width * 3 + 3) / 4 * 4;
    ASSERT_EQ(54 + stride * height, file.size());
    EXPECT_EQ('B', file[0]);
    EXPECT_EQ('M', file[1]);
    EXPECT_EQ(file.size(), ReadLE(file, 2, 4));
    EXPECT_EQ(54u, ReadLE(file, 10, 4));
    EXPECT_EQ(40u, ReadLE(file, 14, 4));
    EXPECT_EQ(width, ReadLE(file, 18, 4));
    EXPECT_EQ(height, ReadLE(file, 22, 4));
    EXPECT_EQ(1u, ReadLE(file, 26, 2));
    EXPECT_EQ(24u, ReadLE(file, 28, 2));
    EXPECT_EQ(0u, ReadLE(file, 30, 4));
    EXPECT_EQ(stride * height, ReadLE(file, 34, 4));
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width * 3; ++x)
            ASSERT_EQ(pixels[y * width * 3 + x], file[54 + y * stride + x]) << x << "," << y;
        for (unsigned x = width * 3; x < stride; ++x)
            ASSERT_EQ(0, file[54 + y * stride + x]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BitmapWidths, testing::Values(1u, 2u, 3u, 4u, 5u, 17u));

TEST(Bitmap, UnwritablePathIsReported) {
    const unsigned char pixel[3] = {1, 2, 3};
    EXPECT_FALSE(WriteBitmapFile(pixel, "Z:\\no such folder\\at all\\x.bmp", 1, 1));
}
