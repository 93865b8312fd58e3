#pragma once
// Image files for the tests whose size costs the file next to nothing, made at run
// time: DDS headers that claim any size, and PNG files of one colour. The tests of
// the image bounds take the smallest that shows each fault.

#include <cstdint>
#include <vector>

// Little-endian fields of the image files the tests write.
inline void PutLittleEndian16(std::vector<uint8_t> &bytes, uint32_t value) {
    bytes.push_back(uint8_t(value));
    bytes.push_back(uint8_t(value >> 8));
}
inline void PutLittleEndian32(std::vector<uint8_t> &bytes, uint32_t value) {
    PutLittleEndian16(bytes, value & 0xFFFF);
    PutLittleEndian16(bytes, value >> 16);
}

// The 128-byte header of an A8R8G8B8 DDS file of that size, with no pixels: a volume
// when depth is above 1, six cube faces with `cube`. What a file that lies needs.
std::vector<uint8_t> MakeDdsHeader(uint32_t width, uint32_t height, uint32_t depth = 1, bool cube = false);
// An 8-bit RGB PNG of one colour (0xRRGGBB), deflated by zlib: 4097 x 1 takes a few
// dozen bytes, 16384 x 16384 about 800 KB. With `dataRows`, its data holds that
// many rows whatever its header says.
std::vector<uint8_t> MakeFlatPng(int width, int height, uint32_t color, int dataRows = -1);
// The header of an RGBA PNG (its signature and IHDR chunk) of that size and bit
// depth: all that the measurer reads.
std::vector<uint8_t> MakePngHeader(uint32_t width, uint32_t height, uint8_t bitDepth);
// A progressive JPEG of that size, of `components` components of one sampling,
// whose scans carry no data: its DC scan of every component and then `acScans`
// scans of the first component's AC coefficients, each the same. A decoder
// walks every block of a scan's components in each scan.
std::vector<uint8_t> MakeJpegOfScans(uint16_t width, uint16_t height, int acScans, uint8_t components = 1);
