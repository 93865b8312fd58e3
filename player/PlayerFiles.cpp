#include "player/PlayerFiles.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void PutLittleEndian(std::vector<unsigned char> &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

} // namespace

std::string FindScreenshotFileName(const std::string &folder, const std::string &title,
                                   const std::function<bool(const std::string &)> &fileExists) {
    std::string name;
    for (int n = 1; n <= MAX_SCREENSHOT_NUMBER; ++n) {
        char number[32];
        std::snprintf(number, sizeof(number), " Screenshot %02i.bmp", n);
        name = folder + title + number;
        if (!fileExists(name))
            break;
    }
    return name;
}

bool WriteBitmapFile(const unsigned char *pixels, const char *path, unsigned width, unsigned height) {
    const uint32_t rowBytes = width * 3;
    const uint32_t paddedRow = (rowBytes + 3) & ~3u;
    const uint32_t imageSize = paddedRow * height;
    const uint32_t headerSize = 14 + 40;

    std::vector<unsigned char> header;
    header.push_back('B');
    header.push_back('M');
    PutLittleEndian(header, headerSize + imageSize, 4);
    PutLittleEndian(header, 0, 4);
    PutLittleEndian(header, headerSize, 4);
    PutLittleEndian(header, 40, 4);
    PutLittleEndian(header, width, 4);
    PutLittleEndian(header, height, 4);
    PutLittleEndian(header, 1, 2);    // planes
    PutLittleEndian(header, 24, 2);   // bits per pixel
    PutLittleEndian(header, 0, 4);    // no compression
    PutLittleEndian(header, imageSize, 4);
    PutLittleEndian(header, 0, 4);
    PutLittleEndian(header, 0, 4);
    PutLittleEndian(header, 0, 4);
    PutLittleEndian(header, 0, 4);

    FILE *file = std::fopen(path, "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    const unsigned char padding[3] = {0, 0, 0};
    for (unsigned y = 0; ok && y < height; ++y) {
        ok = std::fwrite(pixels + size_t(y) * rowBytes, 1, rowBytes, file) == rowBytes &&
             std::fwrite(padding, 1, paddedRow - rowBytes, file) == paddedRow - rowBytes;
    }
    ok = std::fclose(file) == 0 && ok;
    return ok;
}
