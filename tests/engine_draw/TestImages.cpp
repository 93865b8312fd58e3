#include "TestImages.h"

#include <cstdio>

namespace {

void PutLe32(std::vector<unsigned char> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutBe32(std::vector<unsigned char> &out, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t Crc32(const unsigned char *data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

uint32_t Adler32(const std::vector<unsigned char> &data) {
    uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void PutChunk(std::vector<unsigned char> &out, const char *type, const std::vector<unsigned char> &data) {
    PutBe32(out, uint32_t(data.size()));
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBe32(out, Crc32(body.data(), body.size()));
}

// DDS header of A8R8G8B8 pixels.
void PutDdsHeader(std::vector<unsigned char> &out, int width, int height, int levels, bool cube) {
    const uint32_t DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8,
                   DDSD_PIXELFORMAT = 0x1000, DDSD_MIPMAPCOUNT = 0x20000;
    const uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
    const uint32_t DDSCAPS2_CUBEMAP_ALL = 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000;
    out.insert(out.end(), {'D', 'D', 'S', ' '});
    PutLe32(out, 124);
    PutLe32(out, DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT |
                     (levels > 1 ? DDSD_MIPMAPCOUNT : 0));
    PutLe32(out, uint32_t(height));
    PutLe32(out, uint32_t(width));
    PutLe32(out, uint32_t(width * 4));
    PutLe32(out, 0);                          // depth
    PutLe32(out, uint32_t(levels));
    for (int i = 0; i < 11; ++i)
        PutLe32(out, 0);                      // reserved
    PutLe32(out, 32);                         // pixel format size
    PutLe32(out, 0x41);                       // DDPF_RGB | DDPF_ALPHAPIXELS
    PutLe32(out, 0);                          // FourCC
    PutLe32(out, 32);
    PutLe32(out, 0x00FF0000);
    PutLe32(out, 0x0000FF00);
    PutLe32(out, 0x000000FF);
    PutLe32(out, 0xFF000000);
    PutLe32(out, DDSCAPS_TEXTURE | (levels > 1 || cube ? DDSCAPS_COMPLEX : 0) | (levels > 1 ? DDSCAPS_MIPMAP : 0));
    PutLe32(out, cube ? DDSCAPS2_CUBEMAP_ALL : 0);
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 0);
}

void PutPixels(std::vector<unsigned char> &out, const TestImage &image) {
    for (uint32_t p : image.pixels)
        PutLe32(out, p);
}

} // namespace

void TestImage::FillRect(int x0, int y0, int x1, int y1, uint32_t color) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            At(x, y) = color;
}

std::vector<unsigned char> MakeTga(const TestImage &image) {
    std::vector<unsigned char> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    out.push_back(uint8_t(image.width));
    out.push_back(uint8_t(image.width >> 8));
    out.push_back(uint8_t(image.height));
    out.push_back(uint8_t(image.height >> 8));
    out.push_back(32);
    out.push_back(0x28);   // 8 alpha bits, first row at the top
    PutPixels(out, image);
    return out;
}

std::vector<unsigned char> MakePng(const TestImage &image) {
    std::vector<unsigned char> raw;
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < image.width; ++x) {
            const uint32_t p = image.At(x, y);
            raw.insert(raw.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
        }
    }
    std::vector<unsigned char> zlib = {0x78, 0x01};
    for (size_t offset = 0; offset < raw.size() || offset == 0;) {
        const size_t length = raw.size() - offset < 65535 ? raw.size() - offset : 65535;
        const bool last = offset + length == raw.size();
        zlib.push_back(last ? 1 : 0);
        zlib.insert(zlib.end(), {uint8_t(length), uint8_t(length >> 8), uint8_t(~length), uint8_t(~length >> 8)});
        zlib.insert(zlib.end(), raw.begin() + long(offset), raw.begin() + long(offset + length));
        offset += length;
        if (last)
            break;
    }
    PutBe32(zlib, Adler32(raw));

    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    PutBe32(header, uint32_t(image.width));
    PutBe32(header, uint32_t(image.height));
    header.insert(header.end(), {8, 6, 0, 0, 0});   // 8 bits, RGBA
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", zlib);
    PutChunk(out, "IEND", {});
    return out;
}

std::vector<unsigned char> MakeDds(const std::vector<TestImage> &levels) {
    std::vector<unsigned char> out;
    PutDdsHeader(out, levels[0].width, levels[0].height, int(levels.size()), false);
    for (const TestImage &level : levels)
        PutPixels(out, level);
    return out;
}

std::vector<unsigned char> MakeCubeDds(const std::vector<TestImage> &faces) {
    std::vector<unsigned char> out;
    PutDdsHeader(out, faces[0].width, faces[0].height, 1, true);
    for (const TestImage &face : faces)
        PutPixels(out, face);
    return out;
}

bool WriteFileBytes(const std::string &path, const std::vector<unsigned char> &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}
