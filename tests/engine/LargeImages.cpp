#include "LargeImages.h"

#include <zlib.h>

namespace {

void PutBigEndian32(std::vector<uint8_t> &bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(uint8_t(value >> shift));
}

void PutPngChunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &data) {
    PutBigEndian32(png, uint32_t(data.size()));
    const size_t typeAt = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBigEndian32(png, uint32_t(crc32(0, png.data() + typeAt, uInt(png.size() - typeAt))));
}

} // namespace

std::vector<uint8_t> MakeDdsHeader(uint32_t width, uint32_t height, uint32_t depth, bool cube) {
    const bool volume = depth > 1;
    std::vector<uint8_t> bytes;
    PutLittleEndian32(bytes, 0x20534444);   // "DDS "
    PutLittleEndian32(bytes, 124);
    // Caps, height, width, pitch, pixel format, and depth for a volume.
    PutLittleEndian32(bytes, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | (volume ? 0x800000 : 0));
    PutLittleEndian32(bytes, height);
    PutLittleEndian32(bytes, width);
    PutLittleEndian32(bytes, width * 4);
    PutLittleEndian32(bytes, volume ? depth : 0);
    PutLittleEndian32(bytes, 1);   // mip levels
    for (int i = 0; i < 11; ++i)
        PutLittleEndian32(bytes, 0);
    PutLittleEndian32(bytes, 32);            // pixel format size
    PutLittleEndian32(bytes, 0x40 | 0x1);    // RGB with alpha
    PutLittleEndian32(bytes, 0);
    PutLittleEndian32(bytes, 32);
    PutLittleEndian32(bytes, 0x00FF0000);
    PutLittleEndian32(bytes, 0x0000FF00);
    PutLittleEndian32(bytes, 0x000000FF);
    PutLittleEndian32(bytes, 0xFF000000);
    PutLittleEndian32(bytes, 0x8 | 0x1000);   // complex texture
    // Cube map with all six faces, or volume.
    PutLittleEndian32(bytes, cube ? 0x200 | 0xFC00 : volume ? 0x200000 : 0);
    PutLittleEndian32(bytes, 0);
    PutLittleEndian32(bytes, 0);
    PutLittleEndian32(bytes, 0);
    return bytes;
}

std::vector<uint8_t> MakeFlatPng(int width, int height, uint32_t color, int dataRows) {
    std::vector<uint8_t> header;
    PutBigEndian32(header, uint32_t(width));
    PutBigEndian32(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});   // 8-bit RGB, deflate, no filter, no interlace

    // Each row: filter byte 0, then the pixels.
    std::vector<uint8_t> row(1 + size_t(width) * 3);
    for (int x = 0; x < width; ++x) {
        row[1 + size_t(x) * 3] = uint8_t(color >> 16);
        row[2 + size_t(x) * 3] = uint8_t(color >> 8);
        row[3 + size_t(x) * 3] = uint8_t(color);
    }
    z_stream stream = {};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    std::vector<uint8_t> compressed;
    uint8_t out[65536];
    const int rows = dataRows < 0 ? height : dataRows;
    for (int y = 0; y <= rows; ++y) {
        const bool last = y == rows;
        stream.next_in = last ? nullptr : row.data();
        stream.avail_in = last ? 0 : uInt(row.size());
        do {
            stream.next_out = out;
            stream.avail_out = sizeof(out);
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.insert(compressed.end(), out, out + (sizeof(out) - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutPngChunk(png, "IHDR", header);
    PutPngChunk(png, "IDAT", compressed);
    PutPngChunk(png, "IEND", {});
    return png;
}

std::vector<uint8_t> MakePngHeader(uint32_t width, uint32_t height, uint8_t bitDepth) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t side : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(uint8_t(side >> shift));
    png.insert(png.end(), {bitDepth, 6, 0, 0, 0, 0, 0, 0, 0});
    return png;
}

std::vector<uint8_t> MakeJpegOfScans(uint16_t width, uint16_t height, int acScans, uint8_t components) {
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    jpeg.insert(jpeg.end(), 64, 1);
    // Components of 8 bits, sampled 1 x 1, with quantisation table 0.
    jpeg.insert(jpeg.end(), {0xFF, 0xC2, 0, uint8_t(8 + 3 * components), 8, uint8_t(height >> 8), uint8_t(height),
                             uint8_t(width >> 8), uint8_t(width), components});
    for (uint8_t component = 1; component <= components; ++component)
        jpeg.insert(jpeg.end(), {component, 0x11, 0});
    // Huffman tables 0 of DC and AC, each of one code of one bit for the symbol 0.
    for (uint8_t tableClass : {0x00, 0x10}) {
        jpeg.insert(jpeg.end(), {0xFF, 0xC4, 0, 20, tableClass, 1});
        jpeg.insert(jpeg.end(), 15, 0);
        jpeg.push_back(0);
    }
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0, uint8_t(6 + 2 * components), components});
    for (uint8_t component = 1; component <= components; ++component)
        jpeg.insert(jpeg.end(), {component, 0x00});
    jpeg.insert(jpeg.end(), {0, 0, 0});
    for (int scan = 0; scan < acScans; ++scan)
        jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 1, 63, 0});
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}
