#include "player/legacy/PixelPacking.h"

#include <cstring>

namespace PixelPacking {

namespace {

struct Rgb {
    int r, g, b;
};

Rgb Channels(uint32_t pixel) { return Rgb{int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)}; }

void PutU16(uint8_t *at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

void PutU32(uint8_t *at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(v >> (8 * i));
}

} // namespace

void PackUYVY(uint32_t p1, uint32_t p2, uint8_t out[4]) {
    Rgb a = Channels(p1), b = Channels(p2);
    int u = ((b.b * 56 >> 7) + (a.b * 56 >> 7) - (b.r * 19 >> 7) - (b.g * 37 >> 7) - (a.r * 19 >> 7) -
             (a.g * 37 >> 7) + 256) >> 1;
    int y1 = (a.g * 65 >> 7) + (a.b * 13 >> 7) + (a.r >> 2) + 16;
    int v = ((b.r * 56 >> 7) + (a.r * 56 >> 7) - (b.g * 47 >> 7) - (b.b * 9 >> 7) - (a.g * 47 >> 7) -
             (a.b * 9 >> 7) + 256) >> 1;
    int y2 = (b.g * 65 >> 7) + (b.b * 13 >> 7) + (b.r >> 2) + 16;
    out[0] = uint8_t(u);
    out[1] = uint8_t(y1);
    out[2] = uint8_t(v);
    out[3] = uint8_t(y2);
}

void PackStretch(uint32_t p1, uint32_t p2, uint8_t out[4]) {
    Rgb a = Channels(p1), b = Channels(p2);
    out[0] = uint8_t((a.b + b.b) >> 1);
    out[1] = uint8_t(a.r);
    out[2] = uint8_t((a.g + b.g) >> 1);
    out[3] = uint8_t(b.r);
}

void PackUYVYFloat(uint32_t p1, uint32_t p2, uint8_t out[4]) {
    Rgb a = Channels(p1), b = Channels(p2);
    float u = ((-0.148f * a.r - 0.291f * a.g + 0.439f * a.b + 128.0f) +
               (-0.148f * b.r - 0.291f * b.g + 0.439f * b.b + 128.0f)) * 0.5f;
    float y1 = 0.257f * a.r + 0.504f * a.g + 0.098f * a.b + 16.0f;
    float v = ((0.439f * a.r - 0.368f * a.g - 0.071f * a.b + 128.0f) +
               (0.439f * b.r - 0.368f * b.g - 0.071f * b.b + 128.0f)) * 0.5f;
    float y2 = 0.257f * b.r + 0.504f * b.g + 0.098f * b.b + 16.0f;
    out[0] = uint8_t(int(u));
    out[1] = uint8_t(int(y1));
    out[2] = uint8_t(int(v));
    out[3] = uint8_t(int(y2));
}

void PackRow(const uint32_t *pixels, int width, bool stretch, uint8_t *out) {
    for (int x = 0; x + 1 < width; x += 2, out += 4) {
        if (stretch)
            PackStretch(pixels[x], pixels[x + 1], out);
        else
            PackUYVY(pixels[x], pixels[x + 1], out);
    }
}

void PackRowFloat(const uint32_t *pixels, int width, uint8_t *out) {
    for (int x = 0; x + 1 < width; x += 2, out += 4)
        PackUYVYFloat(pixels[x], pixels[x + 1], out);
}

int LowestSetBit(uint32_t mask) {
    if (!mask)
        return -1;
    int bit = 0;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++bit;
    }
    return bit;
}

int CountSetBits(uint32_t mask) {
    int count = 0;
    for (; mask; mask &= mask - 1)
        ++count;
    return count;
}

int ClampInt(int value, int maximum) {
    if (value < 0)
        return 0;
    return value > maximum ? maximum : value;
}

size_t BitmapRowStride(int width) { return width <= 0 ? 0 : (size_t(width) * 3 + 3) & ~size_t(3); }

bool BuildBitmapHeader(int width, int lines, uint8_t header[BITMAP_HEADER_SIZE]) {
    if (width <= 0 || lines <= 0)
        return false;
    unsigned long long image = (unsigned long long)BitmapRowStride(width) * unsigned(lines);
    if (image > 0xFFFFFFFFull - BITMAP_HEADER_SIZE)
        return false;
    std::memset(header, 0, BITMAP_HEADER_SIZE);
    header[0] = 'B';
    header[1] = 'M';
    PutU32(header + 2, uint32_t(image + BITMAP_HEADER_SIZE));   // file size
    PutU32(header + 10, uint32_t(BITMAP_HEADER_SIZE));          // offset of the pixels
    uint8_t *info = header + 14;
    PutU32(info, 40);
    PutU32(info + 4, uint32_t(width));
    PutU32(info + 8, uint32_t(lines));                          // positive: bottom-up
    PutU16(info + 12, 1);                                       // planes
    PutU16(info + 14, 24);                                      // bits per pixel
    PutU32(info + 16, 0);                                       // BI_RGB
    PutU32(info + 20, uint32_t(image));
    return true;
}

} // namespace PixelPacking
