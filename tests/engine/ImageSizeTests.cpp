// The image header reader (ImageSize.h): against D3DX's own reading of small images
// that D3DX writes, and a table of hand-made headers of every format, valid and
// damaged.

#include "EngineTestHost.h"
#include "LargeImages.h"

#include "Engine/ImageSize.h"
#include "Engine/TextureFormats.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// The characters of a literal, zero bytes inside it too, without its terminating one.
template <size_t N> std::vector<uint8_t> Text(const char (&text)[N]) {
    return std::vector<uint8_t>(text, text + N - 1);
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t count) {
    bytes.resize(count);
    return bytes;
}

// A BITMAPINFOHEADER (or, with coreHeader, a BITMAPCOREHEADER) of a 24-bit bitmap;
// with fileHeader the 14 bytes of a BMP file before it.
std::vector<uint8_t> BitmapHeader(int32_t width, int32_t height, bool fileHeader, uint32_t headerSize = 40) {
    std::vector<uint8_t> bytes;
    if (fileHeader) {
        bytes = {'B', 'M'};
        PutLittleEndian32(bytes, 14 + headerSize);
        PutLittleEndian32(bytes, 0);
        PutLittleEndian32(bytes, 14 + headerSize);
    }
    PutLittleEndian32(bytes, headerSize);
    if (headerSize == 12) {
        PutLittleEndian16(bytes, uint32_t(width));
        PutLittleEndian16(bytes, uint32_t(height));
        PutLittleEndian16(bytes, 1);
        PutLittleEndian16(bytes, 24);
        return bytes;
    }
    PutLittleEndian32(bytes, uint32_t(width));
    PutLittleEndian32(bytes, uint32_t(height));
    PutLittleEndian16(bytes, 1);
    PutLittleEndian16(bytes, 24);
    while (bytes.size() < (fileHeader ? 14u : 0u) + headerSize)
        bytes.push_back(0);
    return bytes;
}

// An 18-byte TGA header and, for a small image, its 24-bit pixels.
std::vector<uint8_t> TgaFile(uint8_t colorMapType, uint8_t imageType, uint16_t width, uint16_t height,
                             uint8_t depth = 24) {
    std::vector<uint8_t> bytes = {0, colorMapType, imageType, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutLittleEndian16(bytes, width);
    PutLittleEndian16(bytes, height);
    bytes.push_back(depth);
    bytes.push_back(0x20);
    if (colorMapType == 0 && imageType == 2 && uint32_t(width) * height <= 4096)
        bytes.resize(bytes.size() + size_t(width) * height * 3, 0x80);
    return bytes;
}

// A JPEG's start, then the given segments (marker, then its payload after the length).
std::vector<uint8_t> Jpeg(std::initializer_list<std::vector<uint8_t>> pieces) {
    std::vector<uint8_t> bytes = {0xFF, 0xD8};
    for (const std::vector<uint8_t> &piece : pieces)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

// A start-of-frame segment of a 3-component image.
std::vector<uint8_t> Frame(uint8_t marker, uint16_t width, uint16_t height) {
    return {0xFF, marker, 0, 17, 8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), 3,
            1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
}

std::vector<uint8_t> PngStart(uint32_t ihdrLength, const char *type) {
    const std::vector<uint8_t> png = MakeFlatPng(13, 7, 0x102030);
    std::vector<uint8_t> bytes(png.begin(), png.begin() + 33);
    bytes[8] = uint8_t(ihdrLength >> 24);
    bytes[9] = uint8_t(ihdrLength >> 16);
    bytes[10] = uint8_t(ihdrLength >> 8);
    bytes[11] = uint8_t(ihdrLength);
    std::memcpy(&bytes[12], type, 4);
    return bytes;
}

struct HeaderCase {
    const char *what;
    std::vector<uint8_t> bytes;
    bool read;
    ImageFileFormat format;
    uint32_t width, height, depth;
    bool cube;
};

const uint32_t HUGE_SIDE = UINT32_MAX;

std::vector<HeaderCase> HeaderCases() {
    const ImageFileFormat NONE = ImageFileFormat::Unknown;
    return {
        {"PNG", MakeFlatPng(13, 7, 0x102030), true, ImageFileFormat::Png, 13, 7, 1, false},
        {"PNG whose first chunk is no IHDR", PngStart(13, "IDAT"), false, NONE, 0, 0, 0, false},
        {"PNG whose IHDR is not 13 bytes", PngStart(12, "IHDR"), false, NONE, 0, 0, 0, false},
        {"BMP", BitmapHeader(13, 7, true), true, ImageFileFormat::Bmp, 13, 7, 1, false},
        {"BMP stored top down", BitmapHeader(13, -7, true), true, ImageFileFormat::Bmp, 13, 7, 1, false},
        {"BMP with the largest negative height", BitmapHeader(13, INT32_MIN, true), true, ImageFileFormat::Bmp, 13,
         uint32_t(1) << 31, 1, false},
        {"BMP with a core header", BitmapHeader(13, 7, true, 12), true, ImageFileFormat::Bmp, 13, 7, 1, false},
        {"BMP with a V5 header", BitmapHeader(13, 7, true, 124), true, ImageFileFormat::Bmp, 13, 7, 1, false},
        {"BMP of negative width", BitmapHeader(-13, 7, true), false, NONE, 0, 0, 0, false},
        {"BMP of no rows", BitmapHeader(13, 0, true), false, NONE, 0, 0, 0, false},
        {"BMP whose header size is no header's", BitmapHeader(13, 7, true, 14), false, NONE, 0, 0, 0, false},
        {"DIB", BitmapHeader(13, 7, false), true, ImageFileFormat::Dib, 13, 7, 1, false},
        {"DIB with a V4 header", BitmapHeader(13, 7, false, 108), true, ImageFileFormat::Dib, 13, 7, 1, false},
        {"DDS", MakeDdsHeader(13, 7), true, ImageFileFormat::Dds, 13, 7, 1, false},
        {"DDS cube", MakeDdsHeader(16, 16, 1, true), true, ImageFileFormat::Dds, 16, 16, 1, true},
        {"DDS volume", MakeDdsHeader(8, 4, 65), true, ImageFileFormat::Dds, 8, 4, 65, false},
        {"DDS header one byte short", Cut(MakeDdsHeader(13, 7), 127), false, NONE, 0, 0, 0, false},
        {"JPEG", Jpeg({{0xFF, 0xE0, 0, 4, 'a', 'b'}, Frame(0xC0, 13, 7)}), true, ImageFileFormat::Jpeg, 13, 7, 1,
         false},
        {"progressive JPEG", Jpeg({Frame(0xC2, 13, 7)}), true, ImageFileFormat::Jpeg, 13, 7, 1, false},
        {"JPEG with junk and fill bytes before its frame",
         Jpeg({{'j', 'u', 'n', 'k', 0xFF, 0x00, 0xFF, 0xFF}, Frame(0xC0, 13, 7)}), true, ImageFileFormat::Jpeg, 13,
         7, 1, false},
        {"JPEG with restart markers before its frame", Jpeg({{0xFF, 0xD0, 0xFF, 0x01}, Frame(0xC1, 13, 7)}), true,
         ImageFileFormat::Jpeg, 13, 7, 1, false},
        {"JPEG whose Huffman table is no frame", Jpeg({{0xFF, 0xC4, 0, 4, 0, 0}, Frame(0xC0, 13, 7)}), true,
         ImageFileFormat::Jpeg, 13, 7, 1, false},
        {"JPEG whose scan comes before a frame", Jpeg({{0xFF, 0xDA, 0, 2}, Frame(0xC0, 13, 7)}), false, NONE, 0, 0, 0,
         false},
        {"JPEG that ends before a frame", Jpeg({{0xFF, 0xD9}, Frame(0xC0, 13, 7)}), false, NONE, 0, 0, 0, false},
        {"JPEG whose height a later DNL marker gives", Jpeg({Frame(0xC0, 13, 0)}), false, NONE, 0, 0, 0, false},
        {"JPEG whose segment reaches past the end", Jpeg({{0xFF, 0xE1, 0x40, 0x00, 1, 2}}), false, NONE, 0, 0, 0,
         false},
        {"JPEG whose segment length is below 2", Jpeg({{0xFF, 0xE1, 0, 1}, Frame(0xC0, 13, 7)}), false, NONE, 0, 0, 0,
         false},
        {"JPEG cut inside its frame", Jpeg({{0xFF, 0xC0, 0, 17, 8, 0}}), false, NONE, 0, 0, 0, false},
        {"PPM with a comment", Text("P6\n# made by hand\n13 7\n255\n"), true, ImageFileFormat::Ppm, 13, 7, 1, false},
        {"text PPM", Text("P3 13 7 255 "), true, ImageFileFormat::Ppm, 13, 7, 1, false},
        {"PPM without a height", Text("P6\n13\n"), false, NONE, 0, 0, 0, false},
        {"PFM", Text("PF\n13 7\n-1.0\n"), true, ImageFileFormat::Pfm, 13, 7, 1, false},
        {"grey PFM", Text("Pf 13 7 -1.0 "), true, ImageFileFormat::Pfm, 13, 7, 1, false},
        {"HDR", Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 7 +X 13\n"), true, ImageFileFormat::Hdr, 13, 7, 1,
         false},
        {"HDR stored by columns", Text("#?RGBE\n\n+X 13 -Y 7\n"), true, ImageFileFormat::Hdr, 13, 7, 1, false},
        {"HDR with a side beyond 32 bits", Text("#?RADIANCE\n\n-Y 99999999999999999999 +X 13\n"), true,
         ImageFileFormat::Hdr, 13, HUGE_SIDE, 1, false},
        {"HDR without the empty line", Text("#?RADIANCE\n-Y 7 +X 13\n"), false, NONE, 0, 0, 0, false},
        {"HDR with two Y axes", Text("#?RADIANCE\n\n-Y 7 +Y 13\n"), false, NONE, 0, 0, 0, false},
        {"TGA", TgaFile(0, 2, 13, 7), true, ImageFileFormat::Tga, 13, 7, 1, false},
        {"run-length grey TGA", TgaFile(0, 11, 13, 7, 8), true, ImageFileFormat::Tga, 13, 7, 1, false},
        {"colour-mapped TGA", TgaFile(1, 1, 13, 7, 8), true, ImageFileFormat::Tga, 13, 7, 1, false},
        {"colour-mapped TGA without its map", TgaFile(0, 1, 13, 7, 8), false, NONE, 0, 0, 0, false},
        {"TGA of an image type no reader takes", TgaFile(0, 4, 13, 7), false, NONE, 0, 0, 0, false},
        {"TGA of 12 bits a pixel", TgaFile(0, 2, 13, 7, 12), false, NONE, 0, 0, 0, false},
        {"TGA of no columns", TgaFile(0, 2, 0, 7), false, NONE, 0, 0, 0, false},
        {"GIF", Text("GIF89a\x0d\x00\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"), false, NONE, 0, 0, 0,
         false},
        {"TIFF", Text("II*\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"), false, NONE, 0, 0,
         0, false},
        {"empty", {}, false, NONE, 0, 0, 0, false},
    };
}

TEST(ImageSizeTest, HeadersOfEveryFormatValidAndDamaged) {
    for (const HeaderCase &c : HeaderCases()) {
        SCOPED_TRACE(c.what);
        ImageSize size;
        size.width = 99;
        const bool read = ReadImageSize(c.bytes.data(), c.bytes.size(), size);
        EXPECT_EQ(read, c.read);
        if (!read) {
            EXPECT_EQ(size.format, ImageFileFormat::Unknown);
            EXPECT_EQ(size.width, 0u);
            continue;
        }
        EXPECT_EQ(size.format, c.format);
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
        EXPECT_EQ(size.depth, c.depth);
        EXPECT_EQ(size.cube, c.cube);
    }
    ImageSize size;
    EXPECT_FALSE(ReadImageSize(nullptr, 100, size));
}

// A header cut anywhere before the fields that give the size is no image.
TEST(ImageSizeTest, HeadersCutBeforeTheirSizeAreNoImage) {
    struct Header {
        const char *what;
        std::vector<uint8_t> bytes;
        size_t needed;
    };
    const Header headers[] = {
        {"PNG", MakeFlatPng(13, 7, 0x102030), 24},
        {"BMP", BitmapHeader(13, 7, true), 26},
        {"DIB", BitmapHeader(13, 7, false), 12},
        {"DDS", MakeDdsHeader(13, 7), 128},
        {"TGA", TgaFile(0, 2, 13, 7), 18},
        {"JPEG", Jpeg({Frame(0xC0, 13, 7)}), 11},
    };
    for (const Header &cut : headers) {
        ImageSize size;
        ASSERT_TRUE(ReadImageSize(cut.bytes.data(), cut.needed, size)) << cut.what;
        for (size_t count = 0; count < cut.needed; ++count) {
            const std::vector<uint8_t> prefix = Cut(cut.bytes, count);
            EXPECT_FALSE(ReadImageSize(prefix.data(), prefix.size(), size)) << cut.what << " cut at " << count;
        }
    }
}

// Images that D3DX writes read as D3DX reads them.
TEST(ImageSizeTest, ReadsWhatD3DXWritesAsD3DXReadsIt) {
    EngineTestHost host(16, 16);
    ASSERT_TRUE(host.IsReady()) << host.Error();
    ComPtr<IDirect3DSurface9> surface;
    ASSERT_EQ(host.RealDevice()->CreateOffscreenPlainSurface(13, 7, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface,
                                                             nullptr),
              D3D_OK);
    struct Written {
        D3DXIMAGE_FILEFORMAT fileFormat;
        ImageFileFormat format;
    };
    const Written written[] = {{D3DXIFF_BMP, ImageFileFormat::Bmp},
                               {D3DXIFF_PNG, ImageFileFormat::Png},
                               {D3DXIFF_JPG, ImageFileFormat::Jpeg},
                               {D3DXIFF_DDS, ImageFileFormat::Dds}};
    for (const Written &w : written) {
        SCOPED_TRACE(GetImageFormatName(w.format));
        ComPtr<ID3DXBuffer> buffer;
        ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&buffer, w.fileFormat, surface.Get(), nullptr, nullptr), D3D_OK);
        const unsigned char *bytes = static_cast<const unsigned char *>(buffer->GetBufferPointer());
        const size_t count = buffer->GetBufferSize();
        D3DXIMAGE_INFO info = {};
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(bytes, UINT(count), &info), D3D_OK);
        ImageSize size;
        ASSERT_TRUE(ReadImageSize(bytes, count, size));
        EXPECT_EQ(size.format, w.format);
        EXPECT_EQ(size.width, info.Width);
        EXPECT_EQ(size.height, info.Height);
        EXPECT_EQ(size.width, 13u);
        EXPECT_EQ(size.height, 7u);
    }
    // And a TGA and a DIB of our own, which D3DX reads but does not write.
    std::vector<uint8_t> dib = BitmapHeader(13, 7, false);
    dib.resize(dib.size() + 40 * 7, 0x40);   // rows of 39 bytes padded to 40
    for (const std::vector<uint8_t> &bytes : {TgaFile(0, 2, 13, 7), dib}) {
        D3DXIMAGE_INFO info = {};
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), &info), D3D_OK);
        ImageSize size;
        ASSERT_TRUE(ReadImageSize(bytes.data(), bytes.size(), size));
        EXPECT_EQ(size.width, info.Width);
        EXPECT_EQ(size.height, info.Height);
    }
}

// A DDS header whose pixel format is the FourCC code `code`.
std::vector<uint8_t> DdsOfCode(uint32_t code) {
    std::vector<uint8_t> bytes = MakeDdsHeader(13, 7);
    bytes[80] = 0x4;   // DDPF_FOURCC
    std::memcpy(&bytes[84], &code, 4);
    return bytes;
}

// The format D3DX gives a texture of the image when asked for none: the DDS file's
// own, else one whose texels are as large as the decoder's may be.
TEST(ImageSizeTest, TheFormatD3DXLoadsAnImageIn) {
    std::vector<uint8_t> png16 = MakeFlatPng(13, 7, 0x102030);
    png16[24] = 16;   // the IHDR's bit depth
    std::vector<uint8_t> dds16 = MakeDdsHeader(13, 7);
    dds16[88] = 16;   // the pixel format's bits
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        uint32_t format;
    } cases[] = {
        {"PNG of 8-bit channels", MakeFlatPng(13, 7, 0x102030), D3DFMT_A8R8G8B8},
        {"PNG of 16-bit channels", png16, D3DFMT_A16B16G16R16},
        {"PNG cut before its bit depth", Cut(MakeFlatPng(13, 7, 0x102030), 24), D3DFMT_A16B16G16R16},
        {"DDS of 32-bit texels", MakeDdsHeader(13, 7), D3DFMT_A8R8G8B8},
        {"DDS of 16-bit texels", dds16, D3DFMT_R5G6B5},
        {"DDS of DXT1", DdsOfCode(D3DFMT_DXT1), D3DFMT_DXT1},
        {"DDS of DXT5", DdsOfCode(D3DFMT_DXT5), D3DFMT_DXT5},
        {"DDS of half floats", DdsOfCode(D3DFMT_A16B16G16R16F), D3DFMT_A16B16G16R16F},
        {"DDS of a code no texture takes", DdsOfCode(TextureFormat::FourCC('D', 'X', '1', '0')),
         D3DFMT_A32B32G32R32F},
        {"BMP", BitmapHeader(13, 7, true), D3DFMT_A8R8G8B8},
        {"JPEG", Jpeg({Frame(0xC0, 13, 7)}), D3DFMT_A8R8G8B8},
        {"TGA", TgaFile(0, 2, 13, 7), D3DFMT_A8R8G8B8},
        {"PFM", Text("PF\n13 7\n-1.0\n"), D3DFMT_A32B32G32R32F},
        {"HDR", Text("#?RADIANCE\n\n-Y 7 +X 13\n"), D3DFMT_A32B32G32R32F},
    };
    for (const auto &c : cases) {
        ImageSize size;
        ASSERT_TRUE(ReadImageSize(c.bytes.data(), c.bytes.size(), size)) << c.what;
        EXPECT_EQ(size.loadFormat, c.format) << c.what;
    }
}

// What D3DX writes, of surfaces in several formats, is read in a format whose texels
// are no smaller than those of the texture D3DX makes of it when asked for none; a
// DDS file in one of exactly that size.
TEST(ImageSizeTest, TheLoadFormatHoldsWhatD3DXMakes) {
    EngineTestHost host(16, 16);
    ASSERT_TRUE(host.IsReady()) << host.Error();
    const D3DFORMAT surfaces[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A16B16G16R16F,
                                  D3DFMT_A32B32G32R32F};
    const D3DXIMAGE_FILEFORMAT files[] = {D3DXIFF_BMP, D3DXIFF_PNG, D3DXIFF_JPG, D3DXIFF_DDS};
    for (D3DFORMAT surfaceFormat : surfaces) {
        ComPtr<IDirect3DSurface9> surface;
        ASSERT_EQ(host.RealDevice()->CreateOffscreenPlainSurface(13, 7, surfaceFormat, D3DPOOL_SCRATCH, &surface,
                                                                 nullptr),
                  D3D_OK);
        for (D3DXIMAGE_FILEFORMAT file : files) {
            SCOPED_TRACE("surface format " + std::to_string(surfaceFormat) + ", file format " +
                         std::to_string(file));
            ComPtr<ID3DXBuffer> buffer;
            if (FAILED(D3DXSaveSurfaceToFileInMemory(&buffer, file, surface.Get(), nullptr, nullptr)))
                continue;   // a pair D3DX does not write
            const unsigned char *bytes = static_cast<const unsigned char *>(buffer->GetBufferPointer());
            const size_t count = buffer->GetBufferSize();
            ComPtr<IDirect3DTexture9> texture;
            ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(host.RealDevice(), bytes, UINT(count), D3DX_DEFAULT_NONPOW2,
                                                          D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_SCRATCH,
                                                          D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
                      D3D_OK);
            D3DSURFACE_DESC made = {};
            texture->GetLevelDesc(0, &made);
            ImageSize size;
            ASSERT_TRUE(ReadImageSize(bytes, count, size));
            if (file == D3DXIFF_DDS)
                EXPECT_EQ(GetTexelBits(size.loadFormat), GetTexelBits(made.Format)) << "made " << made.Format;
            else
                EXPECT_GE(GetTexelBits(size.loadFormat), GetTexelBits(made.Format)) << "made " << made.Format;
        }
    }
}

} // namespace


// The work of reading an image through: the call's own, what it decodes to,
// every block a JPEG's scans walk, and its file's bytes. Sums that would wrap
// are the most.
TEST(ImageSizeTest, TheWorkOfADecodeCountsTexelsBlocksAndTheFilesBytes) {
    const auto sized = [](ImageFileFormat format, uint32_t side, uint64_t scanBlocks = 0) {
        ImageSize image;
        image.format = format;
        image.width = image.height = side;
        image.loadFormat = D3DFMT_A8R8G8B8;
        image.scanBlocks = scanBlocks;
        return image;
    };
    const uint64_t MOST = UINT64_MAX;
    // A decode's own cost, measured under Wine: D3DX takes milliseconds for an
    // image of one texel.
    const uint64_t CALL = ImageSize::DECODE_CALL_WORK;
    EXPECT_GE(CALL, uint64_t(90000));
    const struct {
        const char *what;
        ImageSize image;
        uint64_t fileBytes;
        uint64_t work;
    } cases[] = {
        {"a DDS file", sized(ImageFileFormat::Dds, 64), 16512, CALL + 64 * 64 * 4 + 16512},
        {"a PNG file", sized(ImageFileFormat::Png, 64), 1000, CALL + 64 * 64 * 4 + 1000},
        {"a JPEG file of 24 blocks walked", sized(ImageFileFormat::Jpeg, 64, 24), 1000,
         CALL + 64 * 64 * 4 + 16 * 24 + 1000},
        {"no file bytes", sized(ImageFileFormat::Png, 1), 0, CALL + 4},
        {"an image of one texel, which costs a call like any other", sized(ImageFileFormat::Png, 1), 18, CALL + 4 + 18},
        {"a side past the counted ones", sized(ImageFileFormat::Png, ImageSize::LONGEST_COUNTED_SIDE + 1), 1, MOST},
        {"blocks that would wrap", sized(ImageFileFormat::Jpeg, 8, MOST / 8), 1, MOST},
        {"file bytes that would wrap", sized(ImageFileFormat::Jpeg, 8), MOST - 100, MOST},
        {"a sum that would wrap", sized(ImageFileFormat::Jpeg, 8, MOST / 16 - 1), 100, MOST},
        {"a call's work that takes the sum past the most", sized(ImageFileFormat::Jpeg, 8), MOST - 8 * 8 * 4 - CALL + 1,
         MOST},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.image.GetDecodeWork(c.fileBytes), c.work) << c.what;
}
