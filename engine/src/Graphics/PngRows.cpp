#include "Engine/PngRows.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

uint32_t ReadU32Be(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

const size_t SIGNATURE_BYTES = 8;
const size_t CHUNK_HEAD_BYTES = 8;   // length and type
const size_t CHUNK_CRC_BYTES = 4;

// Channels of each colour type; 0 for a type the format does not have.
unsigned ChannelsOf(unsigned colourType) {
    switch (colourType) {
    case 0:
    case 3:
        return 1;
    case 4:
        return 2;
    case 2:
        return 3;
    case 6:
        return 4;
    default:
        return 0;
    }
}

uint64_t RowsBytes(uint64_t width, uint64_t height, unsigned bitsPerPixel) {
    if (width == 0 || height == 0)
        return 0;
    return height * (1 + (width * bitsPerPixel + 7) / 8);
}

// The seven passes of Adam7: first column and row, and steps.
const unsigned ADAM7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

uint64_t PassSide(uint64_t side, unsigned first, unsigned step) {
    return side > first ? (side - first + step - 1) / step : 0;
}

} // namespace

uint64_t GetPngRowBytes(const unsigned char *bytes, size_t count) {
    if (!bytes || count < SIGNATURE_BYTES + CHUNK_HEAD_BYTES + 13 ||
        std::memcmp(bytes, "\x89PNG\r\n\x1a\n", SIGNATURE_BYTES) != 0 ||
        std::memcmp(bytes + SIGNATURE_BYTES + 4, "IHDR", 4) != 0)
        return 0;
    const unsigned char *header = bytes + SIGNATURE_BYTES + CHUNK_HEAD_BYTES;
    const uint64_t width = ReadU32Be(header), height = ReadU32Be(header + 4);
    const unsigned depth = header[8], channels = ChannelsOf(header[9]);
    if (channels == 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16))
        return 0;
    const unsigned bitsPerPixel = depth * channels;
    if (header[12] == 0)
        return RowsBytes(width, height, bitsPerPixel);
    uint64_t rows = 0;
    for (const unsigned *pass : ADAM7)
        rows += RowsBytes(PassSide(width, pass[0], pass[2]), PassSide(height, pass[1], pass[3]), bitsPerPixel);
    return rows;
}

bool InflatesPastRows(const unsigned char *bytes, size_t count, uint64_t rowBytes) {
    if (!bytes || count < SIGNATURE_BYTES)
        return false;
    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK)
        return false;
    unsigned char scratch[16384];
    uint64_t inflated = 0;
    bool past = false, ended = false;
    size_t at = SIGNATURE_BYTES;
    while (!past && !ended && count - at >= CHUNK_HEAD_BYTES) {
        const uint64_t length = ReadU32Be(bytes + at);
        const bool data = std::memcmp(bytes + at + 4, "IDAT", 4) == 0;
        // The decoder reads nothing past the image's end.
        if (std::memcmp(bytes + at + 4, "IEND", 4) == 0)
            break;
        at += CHUNK_HEAD_BYTES;
        const size_t held = size_t(std::min<uint64_t>(length, count - at));
        if (data) {
            stream.next_in = const_cast<Bytef *>(bytes + at);
            stream.avail_in = uInt(held);
            while (stream.avail_in > 0 && !past && !ended) {
                stream.next_out = scratch;
                stream.avail_out = uInt(std::min<uint64_t>(sizeof(scratch), rowBytes + 1 - inflated));
                const int result = inflate(&stream, Z_NO_FLUSH);
                inflated += stream.next_out - scratch;
                past = inflated > rowBytes;
                ended = result != Z_OK;
            }
        }
        if (held < length || count - (at + held) < CHUNK_CRC_BYTES)
            break;
        at += held + CHUNK_CRC_BYTES;
    }
    inflateEnd(&stream);
    return past;
}
