#include "Engine/PixelCodec.h"

#include <cstddef>

namespace {

// D3DFORMAT codes.
enum : uint32_t {
    FORMAT_R8G8B8 = 20,
    FORMAT_A8R8G8B8 = 21,
    FORMAT_X8R8G8B8 = 22,
    FORMAT_R5G6B5 = 23,
    FORMAT_X1R5G5B5 = 24,
    FORMAT_A1R5G5B5 = 25,
    FORMAT_A4R4G4B4 = 26,
    FORMAT_A8R3G3B2 = 29,
    FORMAT_X4R4G4B4 = 30,
    FORMAT_V8U8 = 60,
    FORMAT_L6V5U5 = 61,
};

const PixelLayout kLayout32 = {4, {16, 8}, {8, 8}, {0, 8}, {24, 8}};
const PixelLayout kLayout24 = {3, {16, 8}, {8, 8}, {0, 8}, {0, 0}};
const PixelLayout kLayout565 = {2, {11, 5}, {5, 6}, {0, 5}, {0, 0}};
const PixelLayout kLayout1555 = {2, {10, 5}, {5, 5}, {0, 5}, {15, 1}};
const PixelLayout kLayout4444 = {2, {8, 4}, {4, 4}, {0, 4}, {12, 4}};
const PixelLayout kLayout332 = {2, {5, 3}, {2, 3}, {0, 2}, {8, 8}};
const PixelLayout kLayoutV8U8 = {2, {0, 8}, {8, 8}, {0, 0}, {0, 0}};
const PixelLayout kLayoutL6V5U5 = {2, {0, 5}, {5, 5}, {10, 6}, {0, 0}};

uint32_t LoadPixel(const unsigned char *pixel, uint32_t size) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; ++i)
        value |= uint32_t(pixel[i]) << (8 * i);
    return value;
}

void StorePixel(unsigned char *pixel, uint32_t size, uint32_t value) {
    for (uint32_t i = 0; i < size; ++i)
        pixel[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t FieldMask(const PixelField &field) {
    return field.bits >= 32 ? 0xFFFFFFFFu : ((1u << field.bits) - 1) << field.shift;
}

uint32_t ReadField(uint32_t pixel, const PixelField &field) {
    return (pixel & FieldMask(field)) >> field.shift;
}

uint32_t WriteField(uint32_t pixel, const PixelField &field, float value) {
    if (field.bits == 0)
        return pixel;
    const uint32_t mask = FieldMask(field);
    return (pixel & ~mask) | ((EncodeChannel(value, field.bits) << field.shift) & mask);
}

} // namespace

uint32_t EncodeChannel(float value, unsigned bits) {
    const float maximum = float((1u << bits) - 1);
    const float product = value * maximum;
    uint32_t stored = 0;
    if (product > -2147483648.0f && product < 2147483648.0f)
        stored = uint32_t(int32_t(product));
    return stored & ((1u << bits) - 1);
}

float DecodeChannel(uint32_t field, unsigned bits) {
    return float(field) / float((1u << bits) - 1);
}

const PixelLayout *GetPixelLayout(uint32_t format) {
    switch (format) {
    case FORMAT_A8R8G8B8:
    case FORMAT_X8R8G8B8:
        return &kLayout32;
    case FORMAT_R8G8B8:
        return &kLayout24;
    case FORMAT_R5G6B5:
        return &kLayout565;
    case FORMAT_X1R5G5B5:
    case FORMAT_A1R5G5B5:
        return &kLayout1555;
    case FORMAT_A4R4G4B4:
    case FORMAT_X4R4G4B4:
        return &kLayout4444;
    case FORMAT_A8R3G3B2:
        return &kLayout332;
    case FORMAT_V8U8:
        return &kLayoutV8U8;
    case FORMAT_L6V5U5:
        return &kLayoutL6V5U5;
    default:
        return nullptr;
    }
}

PixelColor ReadPixel(const unsigned char *pixel, const PixelLayout &layout) {
    const uint32_t value = LoadPixel(pixel, layout.size);
    PixelColor color;
    if (layout.red.bits)
        color.red = DecodeChannel(ReadField(value, layout.red), layout.red.bits);
    if (layout.green.bits)
        color.green = DecodeChannel(ReadField(value, layout.green), layout.green.bits);
    if (layout.blue.bits)
        color.blue = DecodeChannel(ReadField(value, layout.blue), layout.blue.bits);
    return color;
}

void WritePixel(unsigned char *pixel, const PixelLayout &layout, const PixelColor &color) {
    uint32_t value = LoadPixel(pixel, layout.size);
    value = WriteField(value, layout.red, color.red);
    value = WriteField(value, layout.green, color.green);
    value = WriteField(value, layout.blue, color.blue);
    StorePixel(pixel, layout.size, value);
}

void WritePixelAlpha(unsigned char *pixel, const PixelLayout &layout, float value) {
    if (layout.alpha.bits == 0)
        return;
    StorePixel(pixel, layout.size, WriteField(LoadPixel(pixel, layout.size), layout.alpha, value));
}

float AlphaFromColor(const PixelColor &color) {
    return ((color.red + color.green) + color.blue) * 0.33333334f;
}

PixelColor ReadPixelColor(const void *row, uint32_t format, unsigned x) {
    const PixelLayout *layout = GetPixelLayout(format);
    if (!layout)
        return PixelColor();
    return ReadPixel(static_cast<const unsigned char *>(row) + size_t(x) * layout->size, *layout);
}

void WritePixelColor(void *row, uint32_t format, unsigned x, const PixelColor &color) {
    const PixelLayout *layout = GetPixelLayout(format);
    if (layout)
        WritePixel(static_cast<unsigned char *>(row) + size_t(x) * layout->size, *layout, color);
}
