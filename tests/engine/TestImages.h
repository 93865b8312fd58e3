#pragma once
// Small images made in memory for engine tests: a 24-bit BMP or DIB of one colour and a
// 32-bit DDS cube map whose six faces have six colours.

#include <cstdint>
#include <vector>

// Colours as 0xRRGGBB.
std::vector<uint8_t> MakeBmp(int width, int height, uint32_t color);
// The same bitmap without its file header, as D3DX also takes one, with a header of
// `headerBytes` (40, or longer with the further fields 0): a 64-byte header is the
// OS/2 one, whose size the engine's image measurer does not read.
std::vector<uint8_t> MakeDib(int width, int height, uint32_t color, uint32_t headerBytes);
// Face i (PosX, NegX, PosY, NegY, PosZ, NegZ) has colours[i]; one mip level, A8R8G8B8.
std::vector<uint8_t> MakeCubeDds(int edge, const uint32_t colors[6]);
