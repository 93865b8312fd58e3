#pragma once
// Pixel arithmetic of the legacy desktop renderers, without any device: packing
// 32-bit frame pixels (blue in the low byte, then green, then red) into the
// 4-byte pairs of a YUV overlay, bit masks, and the headers of 24-bit bitmaps.

#include <cstddef>
#include <cstdint>

namespace PixelPacking {

// One pair of pixels as U, Y1, V, Y2 (BT.601 in 7-bit integer steps).
void PackUYVY(uint32_t p1, uint32_t p2, uint8_t out[4]);
// The "stretch" packing: (B1 + B2) / 2, R1, (G1 + G2) / 2, R2.
void PackStretch(uint32_t p1, uint32_t p2, uint8_t out[4]);
// U, Y1, V, Y2 in single-precision arithmetic, each truncated to a byte.
void PackUYVYFloat(uint32_t p1, uint32_t p2, uint8_t out[4]);

// Packs the width / 2 pairs of one row (an odd last pixel is left out) into
// `out`, which holds at least (width / 2) * 4 bytes.
void PackRow(const uint32_t *pixels, int width, bool stretch, uint8_t *out);
void PackRowFloat(const uint32_t *pixels, int width, uint8_t *out);

// The position of the lowest set bit (-1 for no bits) and the number of set
// bits of a channel mask.
int LowestSetBit(uint32_t mask);
int CountSetBits(uint32_t mask);

// A negative value becomes 0, one above `maximum` becomes `maximum`.
int ClampInt(int value, int maximum);

// Bytes per row of a 24-bit bitmap: width * 3 rounded up to a multiple of 4.
size_t BitmapRowStride(int width);

const size_t BITMAP_HEADER_SIZE = 54;
// The 14-byte file header and 40-byte information header of a bottom-up 24-bit
// bitmap with padded rows; false when the size does not fit the format.
bool BuildBitmapHeader(int width, int lines, uint8_t header[BITMAP_HEADER_SIZE]);

} // namespace PixelPacking
