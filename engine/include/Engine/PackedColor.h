#pragma once
// Colours given as four floats (red, green, blue, alpha; 0 to 1) packed into one
// 32-bit ARGB value: 255 at or above 1, 0 at or below 0 (and for NaN), otherwise
// value x 255 + 0.5 truncated.

#include <cstdint>

inline uint32_t ColorComponentToByte(float value) {
    if (value >= 1.0f)
        return 255;
    if (!(value > 0.0f))
        return 0;
    return uint32_t(value * 255.0f + 0.5f);
}

inline uint32_t PackColor(float red, float green, float blue, float alpha) {
    return ColorComponentToByte(alpha) << 24 | ColorComponentToByte(red) << 16 | ColorComponentToByte(green) << 8 |
           ColorComponentToByte(blue);
}
