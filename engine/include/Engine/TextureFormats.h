#pragma once
// What a texture map's frame is loaded as: the pixel format chosen for its kind
// and the display, the pixel layouts that alpha is derived in and colours are
// copied between, how many of a DXT file's largest levels a smaller request
// skips, and the trimming of those levels.
//
// Pure logic over bytes: no Direct3D header is needed, so this also builds
// natively (for fuzzing). Format codes are Direct3D 9's D3DFORMAT values.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TextureFormat {
const uint32_t Unknown = 0;
const uint32_t R8G8B8 = 20;
const uint32_t A8R8G8B8 = 21;
const uint32_t X8R8G8B8 = 22;
const uint32_t R5G6B5 = 23;
const uint32_t X1R5G5B5 = 24;
const uint32_t A4R4G4B4 = 26;
const uint32_t R3G3B2 = 27;
const uint32_t A8 = 28;
const uint32_t A8R3G3B2 = 29;
const uint32_t A16B16G16R16 = 36;
const uint32_t L8 = 50;
const uint32_t A32B32G32R32F = 116;
// Formats named by four characters, as Direct3D's MAKEFOURCC makes their codes.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
const uint32_t DXT1 = FourCC('D', 'X', 'T', '1');
const uint32_t DXT2 = FourCC('D', 'X', 'T', '2');
const uint32_t DXT3 = FourCC('D', 'X', 'T', '3');
const uint32_t DXT4 = FourCC('D', 'X', 'T', '4');
const uint32_t DXT5 = FourCC('D', 'X', 'T', '5');
} // namespace TextureFormat

// What a texture of a format holds, as the account of a scene load charges it.
//
// Bits of one texel of the format; a format stored in 4 x 4 blocks gives its
// average (DXT1 4, DXT2 to DXT5 8). 0 for a code that names no format a texture
// takes.
uint32_t GetTexelBits(uint32_t format);
// Bytes of one level of width x height texels: formats stored in blocks count
// whole 4 x 4 blocks; a code GetTexelBits does not know counts 16 bytes a texel,
// the most any format holds.
uint64_t GetLevelBytes(uint32_t format, uint32_t width, uint32_t height);
// The levels of a full mip chain: from the longest side down to 1.
uint32_t GetFullChainLevels(uint32_t width, uint32_t height, uint32_t depth);
// Bytes of `levels` levels from width x height x depth down, each side halved
// and kept at least 1; 0 levels, or more than the chain has, is the full chain.
uint64_t GetLevelChainBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t depth, uint32_t levels);

// Bits per pixel, then mask and shift of each channel. Two layouts are equal
// when the bits per pixel and the four masks are.
struct PixelChannelLayout {
    uint32_t bitsPerPixel;
    uint32_t alphaMask, alphaShift;
    uint32_t redMask, redShift;
    uint32_t greenMask, greenShift;
    uint32_t blueMask, blueShift;

    bool operator==(const PixelChannelLayout &other) const;
    bool operator!=(const PixelChannelLayout &other) const { return !(*this == other); }
};

// The layout of an uncompressed format; all zero for any format not in the table.
PixelChannelLayout GetPixelChannelLayout(uint32_t format);

// One locked level of pixels: `pitch` bytes from row to row.
struct PixelRows {
    unsigned char *bits;
    int pitch;
    uint32_t width;
    uint32_t height;
};

// Alpha from colour over 16- and 32-bit pixels: grey = (red + green + blue) / 3
// of the unscaled channel values; with `threshold`, alpha is 0 below grey 5 and
// full otherwise, else alpha is the grey. Other pixel sizes are left as they are.
void DeriveAlphaInPixels(const PixelRows &rows, const PixelChannelLayout &layout, bool threshold);

// Copies the colour channels of `source` into `destination` (both `width` x
// `height`, the smaller of the two sizes used) and keeps the destination's alpha.
// Equal layouts copy the colour bits; otherwise each channel is rescaled to the
// destination's range. Only 16- and 32-bit destinations are written.
void CopyColorChannelsInPixels(const PixelRows &destination, const PixelChannelLayout &destinationLayout,
                               const PixelRows &source, const PixelChannelLayout &sourceLayout);

// The format lists a map kind tries, in order, for the display's format.
enum class TextureFormatKind {
    FileOwn,        // the file's own format (D3DFMT_UNKNOWN to D3DX)
    Alpha,
    CombinedAlpha,
    Opaque,
    LightMap
};

// Whether the adapter takes a texture format; `refresh` asks it to read the
// display mode again first.
typedef std::function<bool(uint32_t format, bool refresh)> TextureFormatQuery;

// The first supported format of the kind's list for that display format, else
// Unknown. A 16-bit display is R5G6B5; every other display takes the second list.
uint32_t ChooseTextureFormat(TextureFormatKind kind, uint32_t displayFormat,
                             const TextureFormatQuery &isSupported);

// How each map class loads a frame, decided by the texture name.
enum class MapLoadRule {
    Diffuse,        // DiffuseMap, ProjectionMap
    Alpha,          // AlphaMap
    DiffuseAlpha,   // DiffuseAlphaMap
    LightMap
};

struct TextureLoadPlan {
    TextureFormatKind format;
    bool deriveAlpha;   // alpha is made from colour after loading
};

TextureLoadPlan PlanTextureLoad(MapLoadRule rule, const std::string &name);

// The name from its last "." on; empty when there is none.
std::string GetTextureExtension(const std::string &name);

// How many of the largest levels a request for `width` pixels skips of a frame
// that the scene asks `messageWidth` pixels of: floor(log2(messageWidth / width)),
// the quotient an integer division; 0 when either width is 0 or the quotient is.
uint32_t ComputeLevelsToSkip(uint32_t messageWidth, uint32_t width);

// The fields of a DDS file's 128-byte header that level skipping reads.
struct DdsHeaderInfo {
    uint32_t height;
    uint32_t width;
    uint32_t mipMapCount;
    char fourCC[4];

    bool IsDxt() const { return fourCC[0] == 'D' && fourCC[1] == 'X' && fourCC[2] == 'T'; }
    bool IsDxt1() const { return IsDxt() && fourCC[3] == '1'; }
};

const size_t DDS_HEADER_SIZE = 128;

// False unless the bytes start with "DDS " and hold the whole header.
bool ReadDdsHeader(const unsigned char *bytes, size_t count, DdsHeaderInfo &header);

enum class DdsTrimResult {
    Unchanged,  // use the bytes as they are
    Trimmed,    // use `trimmed`
    Refused     // the levels to skip reach past the end of the file
};

// Drops up to `levels` of the largest levels of a DXT-compressed DDS file: the
// trimmed copy holds the header with the new height, width and level count,
// followed by the remaining levels. Files that are not DDS, not DXT, that keep
// no level data after the skip, or when nothing is skipped, stay unchanged.
DdsTrimResult SkipDdsTopLevels(const unsigned char *bytes, size_t count, uint32_t levels,
                               std::vector<unsigned char> &trimmed);

// Bytes of one level of a DXT file: 4 x 4 blocks of 8 (DXT1) or 16 bytes.
uint64_t GetDxtLevelSize(uint32_t width, uint32_t height, bool dxt1);
