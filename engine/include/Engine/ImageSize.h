#pragma once
// The size an image file declares, read from its header without decoding it.
//
// D3DX decodes a whole image before it makes a texture of it, whatever size is
// asked, so a small file that claims a large image costs that image's memory and
// time; Wine's D3DXGetImageInfoFromFileInMemory even decodes a whole PNG just to
// tell its size. The engine therefore reads the size itself and refuses what is
// too large before D3DX sees the bytes (RenderStateManager's image wrappers).
//
// Read are the formats D3DX takes: DDS, DIB (a bitmap without its file header),
// BMP, PNG, JPEG, the text headers of PPM, PFM and Radiance HDR, and TGA, which
// has no magic and is recognised last by its header's values. Bytes that are none
// of these (GIF, TIFF and icons among them) are not an image the engine takes.
//
// Pure logic over bytes: no windows.h, so it also builds natively for fuzzing.

#include <cstddef>
#include <cstdint>
#include <string>

enum class ImageFileFormat { Unknown, Dds, Dib, Bmp, Png, Jpeg, Ppm, Pfm, Hdr, Tga };

struct ImageSize {
    ImageFileFormat format = ImageFileFormat::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;    // slices of a volume DDS, else 1
    bool cube = false;     // a DDS with cube faces
    // The Direct3D format code D3DX gives the texture when asked for none: the
    // DDS file's own, else one whose texels are as large as the decoder's may be
    // (A8R8G8B8; A16B16G16R16 for a PNG of 16-bit channels; A32B32G32R32F for
    // the floating-point formats).
    uint32_t loadFormat = 0;
    // A JPEG's scans and the 8 x 8 blocks they walk together, each scan its
    // components' (as full-size ones). A progressive JPEG is decoded scan by
    // scan over the whole image, so its decode takes time in these blocks
    // however few bytes its scans hold.
    uint32_t scans = 0;
    uint64_t scanBlocks = 0;

    // The longest of the three sides.
    uint32_t GetLongestSide() const;
    // What the decoded image holds: its top level, every slice and face, in
    // its load format. D3DX holds that much while it decodes, whatever size of
    // texture it is asked to make. UINT64_MAX for a side longer than
    // LONGEST_COUNTED_SIDE, which no bound takes.
    uint64_t GetDecodedBytes() const;
    static const uint32_t LONGEST_COUNTED_SIDE = 65536;
    // The work of reading the image's data through once from a file of
    // `fileBytes`, counted in decoded bytes: the call's own (DECODE_CALL_WORK),
    // what it decodes to, the blocks a JPEG's scans walk (16 each) and its
    // file's bytes. UINT64_MAX where GetDecodedBytes is, and where the sum
    // would wrap.
    uint64_t GetDecodeWork(uint64_t fileBytes) const;
    // What a decode costs whatever the image's size, in decoded bytes: a load
    // took 4.1 to 5.1 ms for each image of 1 x 1 texels under Wine on a
    // machine busy with other work, 90,000 to 113,000 decoded bytes' time at
    // 45 ns a byte.
    static const uint64_t DECODE_CALL_WORK = 128 << 10;
};

// True with the size when the bytes start with the header of one of the formats
// above and it gives every side as at least one texel; false otherwise. Reads no
// byte at or past `count`.
bool ReadImageSize(const unsigned char *bytes, size_t count, ImageSize &size);

// The format's name for log lines ("PNG").
const char *GetImageFormatName(ImageFileFormat format);

// Whether the bytes read as an image of exactly `width` x `height` texels (one
// slice). `found` says what they read as: "a PNG of 8192x8192", or "no image the
// engine reads".
bool IsImageOfSize(const unsigned char *bytes, size_t count, int64_t width, int64_t height, std::string &found);
