#include "Engine/ImageSize.h"

#include "Engine/TextureFormats.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t ReadU16Le(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t ReadU16Be(const unsigned char *p) { return uint32_t(p[0]) << 8 | uint32_t(p[1]); }
uint32_t ReadU32Le(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t ReadU32Be(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool StartsWith(const unsigned char *bytes, size_t count, const char *magic, size_t length) {
    return count >= length && std::memcmp(bytes, magic, length) == 0;
}

// The work of decoding, in decoded bytes. Decoding an image whole under Wine
// took, on a machine busy with other work, about 45 ns a decoded byte for a
// PNG (of noise or of black alike, 2048 or 4096 texels a side), 25 ns for a
// JPEG, 10 ns for a TGA; each further scan of a progressive JPEG about 14
// decoded bytes' time a block. A file's bytes are read through once.
const uint64_t JPEG_BLOCK_WORK = 16;

uint64_t SaturatingProduct(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// Formats of the decoders' largest texels.
const uint32_t FORMAT_OF_8_BIT_CHANNELS = TextureFormat::A8R8G8B8;
const uint32_t FORMAT_OF_16_BIT_CHANNELS = TextureFormat::A16B16G16R16;
const uint32_t FORMAT_OF_FLOATS = TextureFormat::A32B32G32R32F;

uint32_t DefaultLoadFormat(ImageFileFormat format) {
    return format == ImageFileFormat::Pfm || format == ImageFileFormat::Hdr ? FORMAT_OF_FLOATS
                                                                              : FORMAT_OF_8_BIT_CHANNELS;
}

bool Found(ImageSize &size, ImageFileFormat format, uint64_t width, uint64_t height, uint64_t depth = 1,
           bool cube = false, uint32_t loadFormat = 0) {
    if (width == 0 || height == 0 || depth == 0)
        return false;
    size.loadFormat = loadFormat ? loadFormat : DefaultLoadFormat(format);
    // A side beyond 32 bits is as refused as any other too large one.
    size.format = format;
    size.width = uint32_t(std::min<uint64_t>(width, UINT32_MAX));
    size.height = uint32_t(std::min<uint64_t>(height, UINT32_MAX));
    size.depth = uint32_t(std::min<uint64_t>(depth, UINT32_MAX));
    size.cube = cube;
    return true;
}

// --- DDS: the 128-byte header ("DDS " and a DDSURFACEDESC2).

const size_t DDS_HEADER_BYTES = 128;
const uint32_t DDSD_DEPTH = 0x800000;
const uint32_t DDSCAPS2_CUBEMAP = 0x200;
const uint32_t DDSCAPS2_VOLUME = 0x200000;
const uint32_t DDPF_FOURCC = 0x4;

// The pixel format's code, or by its bits a format of texels that large; a code
// no texture takes (D3DX refuses the file) counts as the largest.
uint32_t ReadDdsFormat(const unsigned char *bytes) {
    const uint32_t flags = ReadU32Le(bytes + 80);
    if (flags & DDPF_FOURCC) {
        const uint32_t code = ReadU32Le(bytes + 84);
        return GetTexelBits(code) ? code : FORMAT_OF_FLOATS;
    }
    const uint32_t bits = ReadU32Le(bytes + 88);
    static const struct {
        uint32_t bits;
        uint32_t format;
    } bySize[] = {{8, TextureFormat::L8},         {16, TextureFormat::R5G6B5},
                  {24, TextureFormat::R8G8B8},    {32, TextureFormat::A8R8G8B8},
                  {64, FORMAT_OF_16_BIT_CHANNELS}};
    for (const auto &entry : bySize)
        if (bits <= entry.bits)
            return entry.format;
    return FORMAT_OF_FLOATS;
}

bool ReadDds(const unsigned char *bytes, size_t count, ImageSize &size) {
    if (count < DDS_HEADER_BYTES)
        return false;
    const uint32_t flags = ReadU32Le(bytes + 8);
    const uint32_t caps2 = ReadU32Le(bytes + 112);
    const bool volume = (flags & DDSD_DEPTH) != 0 || (caps2 & DDSCAPS2_VOLUME) != 0;
    const uint32_t depth = volume ? std::max<uint32_t>(1, ReadU32Le(bytes + 24)) : 1;
    return Found(size, ImageFileFormat::Dds, ReadU32Le(bytes + 16), ReadU32Le(bytes + 12), depth,
                 (caps2 & DDSCAPS2_CUBEMAP) != 0, ReadDdsFormat(bytes));
}

// --- BMP and DIB: a BITMAPCOREHEADER (12 bytes, 16-bit sides) or one of the longer
// headers (32-bit sides, a negative height for rows stored top down), after the
// 14-byte file header in a BMP and at the start of a DIB.

bool ReadBitmapHeader(const unsigned char *header, size_t count, ImageFileFormat format, ImageSize &size) {
    if (count < 4)
        return false;
    const uint32_t headerSize = ReadU32Le(header);
    if (headerSize == 12) {
        if (count < 8)
            return false;
        return Found(size, format, ReadU16Le(header + 4), ReadU16Le(header + 6));
    }
    if (headerSize < 16 || count < 12)
        return false;
    const int64_t width = int32_t(ReadU32Le(header + 4));
    const int64_t height = int32_t(ReadU32Le(header + 8));
    if (width <= 0)
        return false;
    return Found(size, format, uint64_t(width), uint64_t(height < 0 ? -height : height));
}

// D3DX takes a DIB by its header's size: BITMAPINFOHEADER, BITMAPV4HEADER or
// BITMAPV5HEADER.
bool IsDib(const unsigned char *bytes, size_t count) {
    if (count < 4)
        return false;
    const uint32_t headerSize = ReadU32Le(bytes);
    return headerSize == 40 || headerSize == 108 || headerSize == 124;
}

// --- PNG: the signature, then the IHDR chunk with big-endian sides.

const char PNG_SIGNATURE[] = "\x89PNG\r\n\x1a\n";

bool ReadPng(const unsigned char *bytes, size_t count, ImageSize &size) {
    if (count < 24 || ReadU32Be(bytes + 8) != 13 || std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return false;
    // The bit depth follows the sides; a header cut before it may have any.
    const bool narrow = count > 24 && bytes[24] <= 8;
    return Found(size, ImageFileFormat::Png, ReadU32Be(bytes + 16), ReadU32Be(bytes + 20), 1, false,
                 narrow ? FORMAT_OF_8_BIT_CHANNELS : FORMAT_OF_16_BIT_CHANNELS);
}

// --- JPEG: the first start-of-frame marker's sides. Markers are found as a
// decoder finds them: bytes before an 0xFF are skipped, so are fill bytes, and
// 0xFF 0x00 is no marker.

bool IsStartOfFrame(unsigned char marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool HasNoLength(unsigned char marker) {
    return (marker >= 0xD0 && marker <= 0xD8) || marker == 0x01;   // RSTn, SOI, TEM
}

const unsigned char JPEG_END_OF_IMAGE = 0xD9;
const unsigned char JPEG_START_OF_SCAN = 0xDA;
// The components a decoder takes in one scan.
const uint32_t JPEG_MOST_SCAN_COMPONENTS = 4;

// Counts a scan of `components` components.
void AddJpegScan(ImageSize &size, uint32_t components) {
    const uint64_t blocks = (uint64_t(size.width) + 7) / 8 * ((uint64_t(size.height) + 7) / 8);
    ++size.scans;
    size.scanBlocks += std::max<uint32_t>(1, std::min(components, JPEG_MOST_SCAN_COMPONENTS)) * blocks;
}

// The sides of the first frame, and the scans after it up to the end of the
// image or of the bytes.
bool ReadJpeg(const unsigned char *bytes, size_t count, ImageSize &size) {
    bool framed = false;
    size_t at = 2;
    while (at < count) {
        while (at < count && bytes[at] != 0xFF)
            ++at;
        while (at < count && bytes[at] == 0xFF)
            ++at;
        if (at >= count)
            break;
        const unsigned char marker = bytes[at++];
        if (marker == 0x00 || HasNoLength(marker))
            continue;
        // The image ends, or its data starts before a frame.
        if (marker == JPEG_END_OF_IMAGE || (marker == JPEG_START_OF_SCAN && !framed))
            break;
        if (count - at < 2)
            break;
        const size_t length = ReadU16Be(bytes + at);
        if (length < 2)
            break;
        if (IsStartOfFrame(marker) && !framed) {
            // Length, precision, height, width.
            if (length < 8 || count - at < 7 ||
                !Found(size, ImageFileFormat::Jpeg, ReadU16Be(bytes + at + 5), ReadU16Be(bytes + at + 3)))
                return false;
            framed = true;
        } else if (marker == JPEG_START_OF_SCAN) {
            // Length, then the number of components.
            AddJpegScan(size, count - at > 2 ? bytes[at + 2] : 1);
        }
        if (count - at < length)
            break;
        at += length;
    }
    return framed;
}

// --- PPM and PFM: "P1" to "P6" or "PF" / "Pf", then width and height as decimal
// text, with white space and (PPM) comments from '#' to the line's end between.

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

class TextCursor {
public:
    TextCursor(const unsigned char *bytes, size_t count, size_t at) : m_bytes(bytes), m_count(count), m_at(at) {}

    void SkipSpaceAndComments() {
        while (m_at < m_count) {
            if (IsSpace(m_bytes[m_at])) {
                ++m_at;
            } else if (m_bytes[m_at] == '#') {
                while (m_at < m_count && m_bytes[m_at] != '\n')
                    ++m_at;
            } else {
                break;
            }
        }
    }
    void SkipBlanks() {
        while (m_at < m_count && (m_bytes[m_at] == ' ' || m_bytes[m_at] == '\t'))
            ++m_at;
    }
    // A decimal number, held at UINT32_MAX + 1 once larger; false without a digit.
    bool ReadNumber(uint64_t &value) {
        const size_t start = m_at;
        value = 0;
        while (m_at < m_count && m_bytes[m_at] >= '0' && m_bytes[m_at] <= '9') {
            value = std::min<uint64_t>(value * 10 + uint64_t(m_bytes[m_at] - '0'), uint64_t(UINT32_MAX) + 1);
            ++m_at;
        }
        return m_at > start;
    }
    bool Take(unsigned char c) {
        if (m_at >= m_count || m_bytes[m_at] != c)
            return false;
        ++m_at;
        return true;
    }
    bool AtEnd() const { return m_at >= m_count; }
    unsigned char Peek() const { return m_bytes[m_at]; }
    size_t Position() const { return m_at; }
    void MoveTo(size_t at) { m_at = at; }

private:
    const unsigned char *m_bytes;
    size_t m_count;
    size_t m_at;
};

bool ReadPortableMap(const unsigned char *bytes, size_t count, ImageFileFormat format, ImageSize &size) {
    TextCursor text(bytes, count, 2);
    uint64_t width = 0, height = 0;
    text.SkipSpaceAndComments();
    if (!text.ReadNumber(width))
        return false;
    text.SkipSpaceAndComments();
    if (!text.ReadNumber(height))
        return false;
    return Found(size, format, width, height);
}

// --- Radiance HDR: "#?" and the program's name, header lines up to an empty one,
// then the resolution line, two axes with their lengths ("-Y 512 +X 768").

bool ReadHdr(const unsigned char *bytes, size_t count, ImageSize &size) {
    const unsigned char *end = bytes + count;
    const unsigned char empty[2] = {'\n', '\n'};
    const unsigned char *blank = std::search(bytes, end, empty, empty + 2);
    if (blank == end)
        return false;
    TextCursor text(bytes, count, size_t(blank - bytes) + 2);
    uint64_t lengths[2] = {};
    bool isX[2] = {};
    for (int i = 0; i < 2; ++i) {
        text.SkipBlanks();
        if (!text.Take('-') && !text.Take('+'))
            return false;
        if (text.AtEnd() || (text.Peek() != 'X' && text.Peek() != 'Y'))
            return false;
        isX[i] = text.Peek() == 'X';
        text.MoveTo(text.Position() + 1);
        text.SkipBlanks();
        if (!text.ReadNumber(lengths[i]))
            return false;
    }
    if (isX[0] == isX[1])
        return false;
    return Found(size, ImageFileFormat::Hdr, isX[0] ? lengths[0] : lengths[1], isX[0] ? lengths[1] : lengths[0]);
}

// --- TGA: no magic; an 18-byte header whose colour-map type, image type and pixel
// depth are ones a TGA reader takes.

bool ReadTga(const unsigned char *bytes, size_t count, ImageSize &size) {
    if (count < 18)
        return false;
    const unsigned char colorMapType = bytes[1], imageType = bytes[2], pixelDepth = bytes[16];
    if (colorMapType > 1)
        return false;
    switch (imageType) {
    case 1:
    case 9:   // colour-mapped: needs its map
        if (colorMapType != 1)
            return false;
        break;
    case 2:
    case 3:
    case 10:
    case 11:
        break;
    default:
        return false;
    }
    if (pixelDepth != 8 && pixelDepth != 15 && pixelDepth != 16 && pixelDepth != 24 && pixelDepth != 32)
        return false;
    return Found(size, ImageFileFormat::Tga, ReadU16Le(bytes + 12), ReadU16Le(bytes + 14));
}

} // namespace

uint32_t ImageSize::GetLongestSide() const { return std::max(std::max(width, height), depth); }

uint64_t ImageSize::GetDecodedBytes() const {
    if (GetLongestSide() > LONGEST_COUNTED_SIDE)
        return UINT64_MAX;
    return GetLevelChainBytes(loadFormat, width, height, depth, 1) * (cube ? 6 : 1);
}

uint64_t ImageSize::GetDecodeWork(uint64_t fileBytes) const {
    const uint64_t decoded = GetDecodedBytes();
    if (decoded == UINT64_MAX)
        return UINT64_MAX;
    // What would wrap is as refused as any other too large a sum.
    const uint64_t parts[] = {DECODE_CALL_WORK, decoded, SaturatingProduct(scanBlocks, JPEG_BLOCK_WORK), fileBytes};
    uint64_t work = 0;
    for (uint64_t part : parts)
        work = part > UINT64_MAX - work ? UINT64_MAX : work + part;
    return work;
}

bool ReadImageSize(const unsigned char *bytes, size_t count, ImageSize &size) {
    size = ImageSize();
    if (!bytes)
        return false;
    // In the order D3DX tells the formats apart: DDS and DIB before the others.
    if (StartsWith(bytes, count, "DDS ", 4))
        return ReadDds(bytes, count, size);
    if (IsDib(bytes, count))
        return ReadBitmapHeader(bytes, count, ImageFileFormat::Dib, size);
    if (StartsWith(bytes, count, "BM", 2))
        return ReadBitmapHeader(bytes + 14, count >= 14 ? count - 14 : 0, ImageFileFormat::Bmp, size);
    if (StartsWith(bytes, count, PNG_SIGNATURE, 8))
        return ReadPng(bytes, count, size);
    if (StartsWith(bytes, count, "\xFF\xD8", 2))
        return ReadJpeg(bytes, count, size);
    if (StartsWith(bytes, count, "PF", 2) || StartsWith(bytes, count, "Pf", 2))
        return ReadPortableMap(bytes, count, ImageFileFormat::Pfm, size);
    if (count >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6')
        return ReadPortableMap(bytes, count, ImageFileFormat::Ppm, size);
    if (StartsWith(bytes, count, "#?", 2))
        return ReadHdr(bytes, count, size);
    return ReadTga(bytes, count, size);
}

const char *GetImageFormatName(ImageFileFormat format) {
    switch (format) {
    case ImageFileFormat::Dds:
        return "DDS";
    case ImageFileFormat::Dib:
        return "DIB";
    case ImageFileFormat::Bmp:
        return "BMP";
    case ImageFileFormat::Png:
        return "PNG";
    case ImageFileFormat::Jpeg:
        return "JPEG";
    case ImageFileFormat::Ppm:
        return "PPM";
    case ImageFileFormat::Pfm:
        return "PFM";
    case ImageFileFormat::Hdr:
        return "HDR";
    case ImageFileFormat::Tga:
        return "TGA";
    case ImageFileFormat::Unknown:
        break;
    }
    return "unknown";
}

bool IsImageOfSize(const unsigned char *bytes, size_t count, int64_t width, int64_t height, std::string &found) {
    ImageSize size;
    if (!ReadImageSize(bytes, count, size)) {
        found = "no image the engine reads";
        return false;
    }
    found = std::string("a ") + GetImageFormatName(size.format) + " of " + std::to_string(size.width) + "x" +
            std::to_string(size.height);
    if (size.depth != 1)
        found += "x" + std::to_string(size.depth);
    return size.depth == 1 && int64_t(size.width) == width && int64_t(size.height) == height;
}
