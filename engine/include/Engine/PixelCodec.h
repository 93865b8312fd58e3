#pragma once
// Reading and writing the colour of one pixel of an uncompressed Direct3D 9
// format, on the CPU. Formats are given by their D3DFORMAT codes; the formats
// this knows are grouped into classes of one bit layout:
//
//   class     formats                         size  red    green  blue   alpha
//   32-bit    A8R8G8B8 (21), X8R8G8B8 (22)    4     16-23  8-15   0-7    24-31
//   24-bit    R8G8B8 (20)                     3     16-23  8-15   0-7    -
//   565       R5G6B5 (23)                     2     11-15  5-10   0-4    -
//   1555      X1R5G5B5 (24), A1R5G5B5 (25)    2     10-14  5-9    0-4    15
//   4444      A4R4G4B4 (26), X4R4G4B4 (30)    2     8-11   4-7    0-3    12-15
//   332       A8R3G3B2 (29)                   2     5-7    2-4    0-1    8-15
//   V8U8      V8U8 (60)                       2     0-7 U  8-15 V -      -
//   L6V5U5    L6V5U5 (61)                     2     0-4 U  5-9 V  10-15 L -
//
// Bits count from the least significant bit of the little-endian pixel; the X
// bits of the X formats serve as their alpha. A channel reads as field / max, a
// write stores truncate(value x max) in single precision, unclamped: the low bits
// of that integer go into the field (1.0 stores max, 0.999 stores max - 1, 1.004
// into 8 bits wraps to 0) and every other bit of the pixel stays.
//
// Pure logic without windows.h, so it also builds natively.

#include <cstdint>

struct PixelColor {
    float red, green, blue;

    PixelColor() : red(0), green(0), blue(0) {}
    PixelColor(float r, float g, float b) : red(r), green(g), blue(b) {}
};

struct PixelField {
    uint8_t shift = 0;
    uint8_t bits = 0;   // 0: the class does not store this channel
};

struct PixelLayout {
    uint32_t size;      // bytes per pixel
    PixelField red, green, blue, alpha;
};

// The layout of a format's class, or null for a format outside the table.
const PixelLayout *GetPixelLayout(uint32_t format);

// Pixel x of a locked row of the given format. A format outside the table reads
// as black and is not written.
PixelColor ReadPixelColor(const void *row, uint32_t format, unsigned x);
void WritePixelColor(void *row, uint32_t format, unsigned x, const PixelColor &color);

// The same with the layout chosen once by the caller.
PixelColor ReadPixel(const unsigned char *pixel, const PixelLayout &layout);
void WritePixel(unsigned char *pixel, const PixelLayout &layout, const PixelColor &color);
// Stores `value` in the alpha field; nothing for classes without one.
void WritePixelAlpha(unsigned char *pixel, const PixelLayout &layout, float value);
// The alpha that a fill gives a pixel of this colour: the mean of red, green and
// blue, as ((red + green) + blue) x 0.33333334.
float AlphaFromColor(const PixelColor &color);

// truncate(value x max) of an n-bit field, wrapped into its n bits. Values that
// do not fit a 32-bit integer (and NaN) store 0.
uint32_t EncodeChannel(float value, unsigned bits);
float DecodeChannel(uint32_t field, unsigned bits);
