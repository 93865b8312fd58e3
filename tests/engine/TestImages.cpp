#include "TestImages.h"

#include "LargeImages.h"

namespace {

// The bitmap header of `headerBytes` (40 or longer: the fields past the first 40
// are 0) and the rows of 24-bit pixels, bottom up.
void PutBitmap(std::vector<uint8_t> &bytes, int width, int height, uint32_t color, uint32_t headerBytes) {
    const uint32_t rowBytes = (uint32_t(width) * 3 + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * uint32_t(height);
    PutLittleEndian32(bytes, headerBytes);
    PutLittleEndian32(bytes, uint32_t(width));
    PutLittleEndian32(bytes, uint32_t(height));
    PutLittleEndian16(bytes, 1);
    PutLittleEndian16(bytes, 24);
    PutLittleEndian32(bytes, 0);
    PutLittleEndian32(bytes, imageBytes);
    PutLittleEndian32(bytes, 2835);
    PutLittleEndian32(bytes, 2835);
    PutLittleEndian32(bytes, 0);
    PutLittleEndian32(bytes, 0);
    bytes.insert(bytes.end(), headerBytes - 40, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bytes.push_back(uint8_t(color));
            bytes.push_back(uint8_t(color >> 8));
            bytes.push_back(uint8_t(color >> 16));
        }
        for (uint32_t pad = uint32_t(width) * 3; pad < rowBytes; ++pad)
            bytes.push_back(0);
    }
}

} // namespace

std::vector<uint8_t> MakeBmp(int width, int height, uint32_t color) {
    const uint32_t imageBytes = ((uint32_t(width) * 3 + 3) & ~3u) * uint32_t(height);
    std::vector<uint8_t> bytes;
    PutLittleEndian16(bytes, 0x4D42);   // "BM"
    PutLittleEndian32(bytes, 54 + imageBytes);
    PutLittleEndian32(bytes, 0);
    PutLittleEndian32(bytes, 54);
    PutBitmap(bytes, width, height, color, 40);
    return bytes;
}

std::vector<uint8_t> MakeDib(int width, int height, uint32_t color, uint32_t headerBytes) {
    std::vector<uint8_t> bytes;
    PutBitmap(bytes, width, height, color, headerBytes);
    return bytes;
}

std::vector<uint8_t> MakeCubeDds(int edge, const uint32_t colors[6]) {
    std::vector<uint8_t> bytes = MakeDdsHeader(uint32_t(edge), uint32_t(edge), 1, true);
    for (int face = 0; face < 6; ++face) {
        for (int i = 0; i < edge * edge; ++i)
            PutLittleEndian32(bytes, 0xFF000000 | colors[face]);
    }
    return bytes;
}
