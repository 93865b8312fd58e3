// The pixel-format reader of texture loading: alpha derived from colour and
// colours copied between pixel layouts, over locked rows of any format. Input:
// destination format, source format, width, height, flags, then the pixels
// (destination rows first, padded with zeros to the rows' size).
//
// Checks: no pixel outside the rows is touched; deriving alpha changes only
// alpha bits; a copy keeps the destination's alpha bits, and between equal
// layouts gives the source's colour bits.
#include "Engine/TextureFormats.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint32_t FORMATS[] = {0, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 0x31545844};

void Fail(const char *what) {
    std::fprintf(stderr, "pixels: %s\n", what);
    std::abort();
}

uint32_t Pixel(const std::vector<unsigned char> &rows, size_t at, uint32_t bits) {
    uint32_t value = 0;
    std::memcpy(&value, &rows[at], bits / 8);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5)
        return 0;
    const uint32_t destinationFormat = FORMATS[data[0] % (sizeof FORMATS / sizeof FORMATS[0])];
    const uint32_t sourceFormat = FORMATS[data[1] % (sizeof FORMATS / sizeof FORMATS[0])];
    const uint32_t width = data[2] % 33, height = data[3] % 33;
    const bool threshold = data[4] & 1;
    const int padding = (data[4] >> 1) & 7;
    const PixelChannelLayout destinationLayout = GetPixelChannelLayout(destinationFormat);
    const PixelChannelLayout sourceLayout = GetPixelChannelLayout(sourceFormat);
    const uint32_t destinationBytes = destinationLayout.bitsPerPixel / 8;
    const uint32_t sourceBytes = sourceLayout.bitsPerPixel / 8;

    // Rows of exactly pitch x height bytes (the pitch a little wider than the
    // pixels), so that the sanitizer sees any access past them.
    const int destinationPitch = int(width * destinationBytes) + padding;
    const int sourcePitch = int(width * sourceBytes) + padding;
    std::vector<unsigned char> destination(size_t(destinationPitch) * height + 1);
    std::vector<unsigned char> source(size_t(sourcePitch) * height + 1);
    size_t at = 5;
    for (unsigned char &byte : destination)
        byte = at < size ? data[at++] : 0;
    for (unsigned char &byte : source)
        byte = at < size ? data[at++] : 0;
    destination.pop_back();
    source.pop_back();
    const std::vector<unsigned char> before = destination;

    PixelRows destinationRows{destination.empty() ? nullptr : destination.data(), destinationPitch, width, height};
    PixelRows sourceRows{source.empty() ? nullptr : source.data(), sourcePitch, width, height};

    DeriveAlphaInPixels(destinationRows, destinationLayout, threshold);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width && destinationBytes; ++x) {
            const size_t offset = size_t(y) * destinationPitch + size_t(x) * destinationBytes;
            if ((Pixel(destination, offset, destinationLayout.bitsPerPixel) ^
                 Pixel(before, offset, destinationLayout.bitsPerPixel)) & ~destinationLayout.alphaMask)
                Fail("deriving alpha changed colour bits");
        }
    }

    const std::vector<unsigned char> derived = destination;
    CopyColorChannelsInPixels(destinationRows, destinationLayout, sourceRows, sourceLayout);
    const bool written = destinationLayout.bitsPerPixel == 16 || destinationLayout.bitsPerPixel == 32;
    const uint32_t colourMask = destinationLayout.redMask | destinationLayout.greenMask | destinationLayout.blueMask;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width && written && sourceBytes; ++x) {
            const size_t offset = size_t(y) * destinationPitch + size_t(x) * destinationBytes;
            const uint32_t now = Pixel(destination, offset, destinationLayout.bitsPerPixel);
            const uint32_t was = Pixel(derived, offset, destinationLayout.bitsPerPixel);
            if ((now ^ was) & ~colourMask)
                Fail("a copy changed bits that are not colour");
            const uint32_t from = Pixel(source, size_t(y) * sourcePitch + size_t(x) * sourceBytes,
                                        sourceLayout.bitsPerPixel);
            if (destinationLayout == sourceLayout && (now & colourMask) != (from & colourMask))
                Fail("a copy between equal layouts did not give the source's colour");
        }
    }
    // Bytes between the pixels and the pitch are never written.
    for (uint32_t y = 0; y < height; ++y) {
        for (int i = int(width * destinationBytes); i < destinationPitch; ++i) {
            if (destination[size_t(y) * destinationPitch + i] != before[size_t(y) * destinationPitch + i])
                Fail("a byte past a row's pixels was written");
        }
    }
    return 0;
}
