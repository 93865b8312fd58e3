#include "Engine/TextureFormats.h"

#include <algorithm>
#include <cstring>

bool PixelChannelLayout::operator==(const PixelChannelLayout &other) const {
    return bitsPerPixel == other.bitsPerPixel && alphaMask == other.alphaMask &&
           redMask == other.redMask && greenMask == other.greenMask && blueMask == other.blueMask;
}

PixelChannelLayout GetPixelChannelLayout(uint32_t format) {
    switch (format) {
    case TextureFormat::A8R8G8B8:
    case TextureFormat::X8R8G8B8:
        return {32, 0xFF000000u, 24, 0xFF0000u, 16, 0xFF00u, 8, 0xFFu, 0};
    case TextureFormat::R5G6B5:
        return {16, 0, 0, 0xF800u, 11, 0x7E0u, 5, 0x1Fu, 0};
    case TextureFormat::X1R5G5B5:
        return {16, 0, 0, 0x7C00u, 10, 0x3E0u, 5, 0x1Fu, 0};
    case TextureFormat::A4R4G4B4:
        return {16, 0xF000u, 12, 0xF00u, 8, 0xF0u, 4, 0xFu, 0};
    case TextureFormat::A8:
        return {8, 0xFFu, 0, 0, 0, 0, 0, 0, 0};
    case TextureFormat::A8R3G3B2:
        return {16, 0xFF00u, 8, 0xE0u, 5, 0x1Cu, 2, 0x3u, 0};
    default:
        return {0, 0, 0, 0, 0, 0, 0, 0, 0};
    }
}

namespace {

uint32_t ReadPixel(const unsigned char *at, uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 32: {
        uint32_t value;
        std::memcpy(&value, at, 4);
        return value;
    }
    case 16: {
        uint16_t value;
        std::memcpy(&value, at, 2);
        return value;
    }
    case 8:
        return *at;
    default:
        return 0;
    }
}

void WritePixel(unsigned char *at, uint32_t bitsPerPixel, uint32_t value) {
    if (bitsPerPixel == 32) {
        std::memcpy(at, &value, 4);
    } else if (bitsPerPixel == 16) {
        uint16_t narrow = uint16_t(value);
        std::memcpy(at, &narrow, 2);
    }
}

uint32_t Channel(uint32_t pixel, uint32_t mask, uint32_t shift) { return (pixel & mask) >> (shift & 31); }

bool IsWritableSize(uint32_t bitsPerPixel) { return bitsPerPixel == 32 || bitsPerPixel == 16; }

} // namespace

void DeriveAlphaInPixels(const PixelRows &rows, const PixelChannelLayout &layout, bool threshold) {
    if (!IsWritableSize(layout.bitsPerPixel) || !rows.bits)
        return;
    const uint32_t bytesPerPixel = layout.bitsPerPixel / 8;
    const uint32_t fullAlpha = layout.alphaMask >> (layout.alphaShift & 31);
    for (uint32_t y = 0; y < rows.height; ++y) {
        unsigned char *row = rows.bits + ptrdiff_t(y) * rows.pitch;
        for (uint32_t x = 0; x < rows.width; ++x) {
            unsigned char *at = row + size_t(x) * bytesPerPixel;
            uint32_t pixel = ReadPixel(at, layout.bitsPerPixel);
            uint32_t grey = (Channel(pixel, layout.blueMask, layout.blueShift) +
                             Channel(pixel, layout.greenMask, layout.greenShift) +
                             Channel(pixel, layout.redMask, layout.redShift)) / 3;
            uint32_t alpha = threshold ? (grey < 5 ? 0 : fullAlpha) : grey;
            pixel = (pixel & ~layout.alphaMask) | ((alpha << (layout.alphaShift & 31)) & layout.alphaMask);
            WritePixel(at, layout.bitsPerPixel, pixel);
        }
    }
}

void CopyColorChannelsInPixels(const PixelRows &destination, const PixelChannelLayout &destinationLayout,
                               const PixelRows &source, const PixelChannelLayout &sourceLayout) {
    if (!IsWritableSize(destinationLayout.bitsPerPixel) || !destination.bits || !source.bits)
        return;
    const uint32_t sourceBits = sourceLayout.bitsPerPixel;
    if (sourceBits != 8 && sourceBits != 16 && sourceBits != 32)
        return;
    const uint32_t width = std::min(destination.width, source.width);
    const uint32_t height = std::min(destination.height, source.height);
    const uint32_t colourMask = destinationLayout.redMask | destinationLayout.greenMask | destinationLayout.blueMask;
    const bool sameLayout = destinationLayout == sourceLayout;

    struct Rescale {
        uint32_t sourceMask, sourceShift, destinationMask, destinationShift;
        uint32_t Apply(uint32_t pixel) const {
            uint32_t sourceMax = sourceMask >> (sourceShift & 31);
            uint32_t destinationMax = destinationMask >> (destinationShift & 31);
            if (sourceMax == 0)
                return 0;
            uint32_t value = Channel(pixel, sourceMask, sourceShift);
            uint32_t scaled = uint32_t(double(value) / double(sourceMax) * double(destinationMax));
            return (scaled << (destinationShift & 31)) & destinationMask;
        }
    };
    const Rescale red{sourceLayout.redMask, sourceLayout.redShift, destinationLayout.redMask, destinationLayout.redShift};
    const Rescale green{sourceLayout.greenMask, sourceLayout.greenShift, destinationLayout.greenMask,
                        destinationLayout.greenShift};
    const Rescale blue{sourceLayout.blueMask, sourceLayout.blueShift, destinationLayout.blueMask,
                       destinationLayout.blueShift};

    for (uint32_t y = 0; y < height; ++y) {
        unsigned char *destinationRow = destination.bits + ptrdiff_t(y) * destination.pitch;
        const unsigned char *sourceRow = source.bits + ptrdiff_t(y) * source.pitch;
        for (uint32_t x = 0; x < width; ++x) {
            unsigned char *to = destinationRow + size_t(x) * (destinationLayout.bitsPerPixel / 8);
            uint32_t from = ReadPixel(sourceRow + size_t(x) * (sourceBits / 8), sourceBits);
            uint32_t pixel = ReadPixel(to, destinationLayout.bitsPerPixel);
            uint32_t colour = sameLayout ? (from & colourMask) : (red.Apply(from) | green.Apply(from) | blue.Apply(from));
            WritePixel(to, destinationLayout.bitsPerPixel, (pixel & ~colourMask) | colour);
        }
    }
}

namespace {

struct FormatCandidate {
    uint32_t format;
    bool refresh;
};

const FormatCandidate ALPHA_16[] = {{TextureFormat::A4R4G4B4, false}, {TextureFormat::A8R3G3B2, false},
                                    {TextureFormat::A8R8G8B8, false}};
const FormatCandidate ALPHA_OTHER[] = {{TextureFormat::A8R8G8B8, false}, {TextureFormat::A8R3G3B2, false},
                                       {TextureFormat::A4R4G4B4, false}};
const FormatCandidate COMBINED_16[] = {{TextureFormat::A4R4G4B4, false}, {TextureFormat::A8R3G3B2, false}};
const FormatCandidate COMBINED_OTHER[] = {{TextureFormat::A8R8G8B8, false}, {TextureFormat::A4R4G4B4, false},
                                          {TextureFormat::A8R3G3B2, false}};
const FormatCandidate OPAQUE_16[] = {{TextureFormat::X8R8G8B8, true}, {TextureFormat::R5G6B5, false},
                                     {TextureFormat::X1R5G5B5, false}, {TextureFormat::R3G3B2, false}};
const FormatCandidate OPAQUE_OTHER[] = {{TextureFormat::X8R8G8B8, false}, {TextureFormat::R8G8B8, false},
                                        {TextureFormat::R5G6B5, false}, {TextureFormat::X1R5G5B5, false},
                                        {TextureFormat::R3G3B2, false}};
const FormatCandidate LIGHT_16[] = {{TextureFormat::A8R8G8B8, true}, {TextureFormat::A4R4G4B4, false},
                                    {TextureFormat::R5G6B5, false}, {TextureFormat::X1R5G5B5, false},
                                    {TextureFormat::R3G3B2, false}};
const FormatCandidate LIGHT_OTHER[] = {{TextureFormat::A8R8G8B8, false}, {TextureFormat::X8R8G8B8, false}};

template <size_t N>
uint32_t FirstSupported(const FormatCandidate (&list)[N], const TextureFormatQuery &isSupported) {
    for (const FormatCandidate &candidate : list) {
        if (isSupported && isSupported(candidate.format, candidate.refresh))
            return candidate.format;
    }
    return TextureFormat::Unknown;
}

} // namespace

uint32_t ChooseTextureFormat(TextureFormatKind kind, uint32_t displayFormat, const TextureFormatQuery &isSupported) {
    const bool display16 = displayFormat == TextureFormat::R5G6B5;
    switch (kind) {
    case TextureFormatKind::Alpha:
        return display16 ? FirstSupported(ALPHA_16, isSupported) : FirstSupported(ALPHA_OTHER, isSupported);
    case TextureFormatKind::CombinedAlpha:
        return display16 ? FirstSupported(COMBINED_16, isSupported) : FirstSupported(COMBINED_OTHER, isSupported);
    case TextureFormatKind::Opaque:
        return display16 ? FirstSupported(OPAQUE_16, isSupported) : FirstSupported(OPAQUE_OTHER, isSupported);
    case TextureFormatKind::LightMap:
        return display16 ? FirstSupported(LIGHT_16, isSupported) : FirstSupported(LIGHT_OTHER, isSupported);
    case TextureFormatKind::FileOwn:
    default:
        return TextureFormat::Unknown;
    }
}

std::string GetTextureExtension(const std::string &name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

namespace {

// Alpha maps test the last four characters against ".dds" in any letter case,
// while the colour-derivation test below compares extensions exactly.
bool EndsWithDdsAnyCase(const std::string &name) {
    if (name.size() < 4)
        return false;
    const char *tail = name.c_str() + name.size() - 4;
    static const char dds[] = ".dds";
    for (int i = 0; i < 4; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != dds[i])
            return false;
    }
    return true;
}

bool HasOwnAlphaExtension(const std::string &extension) {
    return extension == ".png" || extension == ".tga" || extension == ".dds";
}

} // namespace

TextureLoadPlan PlanTextureLoad(MapLoadRule rule, const std::string &name) {
    const std::string extension = GetTextureExtension(name);
    switch (rule) {
    case MapLoadRule::Diffuse:
        if (extension == ".dds")
            return {TextureFormatKind::FileOwn, false};
        if (extension == ".png" || extension == ".tga")
            return {TextureFormatKind::Alpha, false};
        return {TextureFormatKind::Opaque, false};
    case MapLoadRule::Alpha:
        return {EndsWithDdsAnyCase(name) ? TextureFormatKind::FileOwn : TextureFormatKind::Alpha,
                !HasOwnAlphaExtension(extension)};
    case MapLoadRule::DiffuseAlpha:
        return {EndsWithDdsAnyCase(name) ? TextureFormatKind::FileOwn : TextureFormatKind::CombinedAlpha,
                !HasOwnAlphaExtension(extension)};
    case MapLoadRule::LightMap:
    default:
        return {extension == ".dds" ? TextureFormatKind::FileOwn : TextureFormatKind::LightMap, false};
    }
}

uint32_t ComputeLevelsToSkip(uint32_t messageWidth, uint32_t width) {
    if (width == 0)
        return 0;
    uint32_t quotient = messageWidth / width;
    uint32_t levels = 0;
    while (quotient > 1) {
        quotient >>= 1;
        ++levels;
    }
    return levels;
}

namespace {

uint32_t ReadU32(const unsigned char *at) {
    return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) | (uint32_t(at[3]) << 24);
}

void WriteU32(unsigned char *at, uint32_t value) {
    at[0] = (unsigned char)(value);
    at[1] = (unsigned char)(value >> 8);
    at[2] = (unsigned char)(value >> 16);
    at[3] = (unsigned char)(value >> 24);
}

const size_t DDS_HEIGHT_OFFSET = 12;
const size_t DDS_WIDTH_OFFSET = 16;
const size_t DDS_MIPMAP_COUNT_OFFSET = 28;
const size_t DDS_FOURCC_OFFSET = 84;

} // namespace

bool ReadDdsHeader(const unsigned char *bytes, size_t count, DdsHeaderInfo &header) {
    if (!bytes || count < DDS_HEADER_SIZE || std::memcmp(bytes, "DDS ", 4) != 0)
        return false;
    header.height = ReadU32(bytes + DDS_HEIGHT_OFFSET);
    header.width = ReadU32(bytes + DDS_WIDTH_OFFSET);
    header.mipMapCount = ReadU32(bytes + DDS_MIPMAP_COUNT_OFFSET);
    std::memcpy(header.fourCC, bytes + DDS_FOURCC_OFFSET, 4);
    return true;
}

uint64_t GetDxtLevelSize(uint32_t width, uint32_t height, bool dxt1) {
    uint64_t blocksWide = std::max<uint64_t>(1, (uint64_t(width) + 3) / 4);
    uint64_t blocksHigh = std::max<uint64_t>(1, (uint64_t(height) + 3) / 4);
    return blocksWide * blocksHigh * (dxt1 ? 8 : 16);
}

DdsTrimResult SkipDdsTopLevels(const unsigned char *bytes, size_t count, uint32_t levels,
                               std::vector<unsigned char> &trimmed) {
    DdsHeaderInfo header;
    if (!ReadDdsHeader(bytes, count, header) || !header.IsDxt())
        return DdsTrimResult::Unchanged;

    uint32_t height = header.height;
    uint32_t width = header.width;
    uint32_t mipMapCount = header.mipMapCount;
    const uint64_t available = count - DDS_HEADER_SIZE;
    uint64_t sum = 0;
    for (uint32_t skipped = 0; skipped < levels && mipMapCount > 1; ++skipped) {
        sum += GetDxtLevelSize(width, height, header.IsDxt1());
        if (sum > available)
            return DdsTrimResult::Refused;
        height = std::max<uint32_t>(1, height / 2);
        width = std::max<uint32_t>(1, width / 2);
        --mipMapCount;
    }
    if (sum == 0 || sum == available)
        return DdsTrimResult::Unchanged;

    trimmed.assign(bytes, bytes + DDS_HEADER_SIZE);
    WriteU32(&trimmed[DDS_HEIGHT_OFFSET], height);
    WriteU32(&trimmed[DDS_WIDTH_OFFSET], width);
    WriteU32(&trimmed[DDS_MIPMAP_COUNT_OFFSET], mipMapCount);
    trimmed.insert(trimmed.end(), bytes + DDS_HEADER_SIZE + sum, bytes + count);
    return DdsTrimResult::Trimmed;
}

namespace {

// Formats kept in blocks of 4 x 4 texels, and their bytes a block.
uint32_t GetBlockBytes(uint32_t format) {
    using TextureFormat::FourCC;
    switch (format) {
    case TextureFormat::DXT1:
    case FourCC('A', 'T', 'I', '1'):
        return 8;
    case TextureFormat::DXT2:
    case TextureFormat::DXT3:
    case TextureFormat::DXT4:
    case TextureFormat::DXT5:
    case FourCC('A', 'T', 'I', '2'):
        return 16;
    default:
        return 0;
    }
}

} // namespace

uint32_t GetTexelBits(uint32_t format) {
    using TextureFormat::FourCC;
    if (const uint32_t block = GetBlockBytes(format))
        return block * 8 / 16;
    switch (format) {
    case 118:   // A1
        return 1;
    case 27:    // R3G3B2
    case 28:    // A8
    case 41:    // P8
    case 50:    // L8
    case 52:    // A4L4
    case 85:    // S8_LOCKABLE
        return 8;
    case 23:    // R5G6B5
    case 24:    // X1R5G5B5
    case 25:    // A1R5G5B5
    case 26:    // A4R4G4B4
    case 29:    // A8R3G3B2
    case 30:    // X4R4G4B4
    case 40:    // A8P8
    case 51:    // A8L8
    case 60:    // V8U8
    case 61:    // L6V5U5
    case 70:    // D16_LOCKABLE
    case 73:    // D15S1
    case 80:    // D16
    case 81:    // L16
    case 111:   // R16F
    case 117:   // CxV8U8
    case FourCC('U', 'Y', 'V', 'Y'):
    case FourCC('Y', 'U', 'Y', '2'):
    case FourCC('R', 'G', 'B', 'G'):
    case FourCC('G', 'R', 'G', 'B'):
        return 16;
    case 20:    // R8G8B8
        return 24;
    case 21:    // A8R8G8B8
    case 22:    // X8R8G8B8
    case 31:    // A2B10G10R10
    case 32:    // A8B8G8R8
    case 33:    // X8B8G8R8
    case 34:    // G16R16
    case 35:    // A2R10G10B10
    case 62:    // X8L8V8U8
    case 63:    // Q8W8V8U8
    case 64:    // V16U16
    case 67:    // A2W10V10U10
    case 71:    // D32
    case 75:    // D24S8
    case 77:    // D24X8
    case 79:    // D24X4S4
    case 82:    // D32F_LOCKABLE
    case 83:    // D24FS8
    case 84:    // D32_LOCKABLE
    case 112:   // G16R16F
    case 114:   // R32F
    case 119:   // A2B10G10R10_XR_BIAS
        return 32;
    case 36:    // A16B16G16R16
    case 110:   // Q16W16V16U16
    case 113:   // A16B16G16R16F
    case 115:   // G32R32F
        return 64;
    case 116:   // A32B32G32R32F
        return 128;
    default:
        return 0;
    }
}

uint64_t GetLevelBytes(uint32_t format, uint32_t width, uint32_t height) {
    if (const uint32_t block = GetBlockBytes(format))
        return GetDxtLevelSize(width, height, block == 8);
    const uint32_t bits = GetTexelBits(format);
    const uint64_t texels = uint64_t(width) * height;
    return bits ? (texels * bits + 7) / 8 : texels * 16;
}

uint32_t GetFullChainLevels(uint32_t width, uint32_t height, uint32_t depth) {
    uint32_t side = std::max(std::max(width, height), depth);
    uint32_t levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return levels;
}

uint64_t GetLevelChainBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t depth, uint32_t levels) {
    const uint32_t full = GetFullChainLevels(width, height, depth);
    if (levels == 0 || levels > full)
        levels = full;
    uint64_t bytes = 0;
    for (uint32_t level = 0; level < levels; ++level) {
        bytes += GetLevelBytes(format, width, height) * std::max<uint32_t>(depth, 1);
        width = std::max<uint32_t>(1, width / 2);
        height = std::max<uint32_t>(1, height / 2);
        depth = std::max<uint32_t>(1, depth / 2);
    }
    return bytes;
}
