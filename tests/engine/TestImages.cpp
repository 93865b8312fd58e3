#include "TestImages.h"

namespace {

void Put16(std::vector<uint8_t> &bytes, uint32_t value) {
    bytes.push_back(uint8_t(value));
    bytes.push_back(uint8_t(value >> 8));
}

void Put32(std::vector<uint8_t> &bytes, uint32_t value) {
    Put16(bytes, value & 0xFFFF);
    Put16(bytes, value >> 16);
}

} // namespace

std::vector<uint8_t> MakeBmp(int width, int height, uint32_t color) {
    const uint32_t rowBytes = (uint32_t(width) * 3 + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * uint32_t(height);
    std::vector<uint8_t> bytes;
    Put16(bytes, 0x4D42);   // "BM"
    Put32(bytes, 54 + imageBytes);
    Put32(bytes, 0);
    Put32(bytes, 54);
    Put32(bytes, 40);
    Put32(bytes, uint32_t(width));
    Put32(bytes, uint32_t(height));
    Put16(bytes, 1);
    Put16(bytes, 24);
    Put32(bytes, 0);
    Put32(bytes, imageBytes);
    Put32(bytes, 2835);
    Put32(bytes, 2835);
    Put32(bytes, 0);
    Put32(bytes, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bytes.push_back(uint8_t(color));
            bytes.push_back(uint8_t(color >> 8));
            bytes.push_back(uint8_t(color >> 16));
        }
        for (uint32_t pad = uint32_t(width) * 3; pad < rowBytes; ++pad)
            bytes.push_back(0);
    }
    return bytes;
}

std::vector<uint8_t> MakeCubeDds(int edge, const uint32_t colors[6]) {
    std::vector<uint8_t> bytes;
    Put32(bytes, 0x20534444);   // "DDS "
    Put32(bytes, 124);
    Put32(bytes, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);   // caps, height, width, pitch, pixel format
    Put32(bytes, uint32_t(edge));
    Put32(bytes, uint32_t(edge));
    Put32(bytes, uint32_t(edge) * 4);
    Put32(bytes, 0);   // depth
    Put32(bytes, 1);   // mip levels
    for (int i = 0; i < 11; ++i)
        Put32(bytes, 0);
    Put32(bytes, 32);            // pixel format size
    Put32(bytes, 0x40 | 0x1);    // RGB with alpha
    Put32(bytes, 0);
    Put32(bytes, 32);
    Put32(bytes, 0x00FF0000);
    Put32(bytes, 0x0000FF00);
    Put32(bytes, 0x000000FF);
    Put32(bytes, 0xFF000000);
    Put32(bytes, 0x8 | 0x1000);     // complex texture
    Put32(bytes, 0x200 | 0xFC00);   // cube map with all six faces
    Put32(bytes, 0);
    Put32(bytes, 0);
    Put32(bytes, 0);
    for (int face = 0; face < 6; ++face) {
        for (int i = 0; i < edge * edge; ++i)
            Put32(bytes, 0xFF000000 | colors[face]);
    }
    return bytes;
}
