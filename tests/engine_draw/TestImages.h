#pragma once
// Image files made by the tests themselves: uncompressed TGA and PNG (stored
// deflate blocks) of 32-bit pixels, and DDS files of A8R8G8B8 pixels with mip
// levels or six cube faces. Pixels are 0xAARRGGBB, rows top to bottom.

#include <cstdint>
#include <string>
#include <vector>

struct TestImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    TestImage() {}
    TestImage(int w, int h, uint32_t fill = 0) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    uint32_t &At(int x, int y) { return pixels[size_t(y) * width + x]; }
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
    // Fills the rectangle [x0, x1) x [y0, y1).
    void FillRect(int x0, int y0, int x1, int y1, uint32_t color);
};

std::vector<unsigned char> MakeTga(const TestImage &image);
std::vector<unsigned char> MakePng(const TestImage &image);
// One image per level, level 0 first.
std::vector<unsigned char> MakeDds(const std::vector<TestImage> &levels);
// Six faces (+x, -x, +y, -y, +z, -z), one level each.
std::vector<unsigned char> MakeCubeDds(const std::vector<TestImage> &faces);

bool WriteFileBytes(const std::string &path, const std::vector<unsigned char> &bytes);
