// An image file's bytes through the header reader that measures every image before
// D3DX decodes it (ImageSize.h), and through the check that an image has a given size.
//
// Checks: nothing outside the bytes is read (a copy of exactly their size); a size
// read has every side at least 1, a format named and a format D3DX loads it in
// whose texels have a size; a refusal leaves the size empty; a DDS reads as the DDS
// header reader reads it, a PNG as its IHDR fields say (its bit depth choosing the
// load format), a TGA, BMP and DIB as their header fields say; the size check agrees
// with the reader. The reader is linear in the bytes: the target's time limit makes a slower
// one a finding.
#include "Engine/ImageSize.h"
#include "Engine/TextureFormats.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "image: %s\n", what);
    std::abort();
}

uint32_t Le16(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const unsigned char *p) { return Le16(p) | Le16(p + 2) << 16; }
uint32_t Be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The sides the fixed-layout formats keep at fixed places, read here on their own.
void CheckFixedFields(const unsigned char *bytes, size_t count, const ImageSize &size) {
    switch (size.format) {
    case ImageFileFormat::Dds: {
        DdsHeaderInfo header;
        if (!ReadDdsHeader(bytes, count, header))
            Fail("a DDS the DDS header reader does not read");
        if (header.width != size.width || header.height != size.height)
            Fail("a DDS size other than its header's");
        break;
    }
    case ImageFileFormat::Png:
        if (count < 24 || Be32(bytes + 16) != size.width || Be32(bytes + 20) != size.height)
            Fail("a PNG size other than its IHDR's");
        if (size.loadFormat != (count > 24 && bytes[24] <= 8 ? TextureFormat::A8R8G8B8 : TextureFormat::A16B16G16R16))
            Fail("a PNG load format other than its bit depth's");
        break;
    case ImageFileFormat::Tga:
        if (count < 18 || Le16(bytes + 12) != size.width || Le16(bytes + 14) != size.height)
            Fail("a TGA size other than its header's");
        break;
    case ImageFileFormat::Bmp:
    case ImageFileFormat::Dib: {
        const size_t at = size.format == ImageFileFormat::Bmp ? 14 : 0;
        if (count < at + 8)
            Fail("a bitmap size read past its header");
        if (Le32(bytes + at) == 12) {
            if (Le16(bytes + at + 4) != size.width || Le16(bytes + at + 6) != size.height)
                Fail("a core bitmap size other than its header's");
        } else {
            const int64_t height = int32_t(Le32(bytes + at + 8));
            if (int32_t(Le32(bytes + at + 4)) != int64_t(size.width) || (height < 0 ? -height : height) != size.height)
                Fail("a bitmap size other than its header's");
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly the bytes, so that the sanitizer sees any read past them.
    const std::vector<unsigned char> file(data, data + size);
    const unsigned char *bytes = file.empty() ? nullptr : file.data();

    ImageSize image;
    image.width = 7;
    const bool read = ReadImageSize(bytes, file.size(), image);
    if (!read) {
        if (image.format != ImageFileFormat::Unknown || image.width != 0 || image.height != 0)
            Fail("a refusal that left a size behind");
    } else {
        if (image.format == ImageFileFormat::Unknown || image.width == 0 || image.height == 0 || image.depth == 0)
            Fail("a size read with a side of 0 or without a format");
        if (image.GetLongestSide() < image.width || image.GetLongestSide() < image.height ||
            image.GetLongestSide() < image.depth)
            Fail("a longest side shorter than a side");
        if (GetTexelBits(image.loadFormat) == 0)
            Fail("a size read without a format whose texels have a size");
        CheckFixedFields(bytes, file.size(), image);
    }

    std::string found;
    const bool sized = IsImageOfSize(bytes, file.size(), image.width, image.height, found);
    if (found.empty())
        Fail("a size check that says nothing of what it found");
    if (sized != (read && image.depth == 1))
        Fail("the size check disagrees with the reader");
    if (read && IsImageOfSize(bytes, file.size(), int64_t(image.width) + 1, image.height, found))
        Fail("the size check took another width");
    return 0;
}
