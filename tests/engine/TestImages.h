#pragma once
// Small images made in memory for engine tests: a 24-bit BMP of one colour and a
// 32-bit DDS cube map whose six faces have six colours.

#include <cstdint>
#include <vector>

// Colours as 0xRRGGBB.
std::vector<uint8_t> MakeBmp(int width, int height, uint32_t color);
// Face i (PosX, NegX, PosY, NegY, PosZ, NegZ) has colours[i]; one mip level, A8R8G8B8.
std::vector<uint8_t> MakeCubeDds(int edge, const uint32_t colors[6]);
