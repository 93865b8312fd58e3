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

    // The longest of the three sides.
    uint32_t GetLongestSide() const;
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
