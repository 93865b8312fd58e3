#pragma once
// The table-driven square root of the scene code: the exponent is halved with
// integer arithmetic and the mantissa comes from a 65,536-entry table indexed by
// the exponent's lowest bit and the top 15 mantissa bits.

#include <cstdint>
#include <cstring>

// Entries 0 to 32,767: mantissas of the square roots of [2, 4); entries 32,768
// to 65,535: of [1, 2). Filled once at start-up by FillSqrtMantissaTable.
extern uint32_t SqrtMantissaTable[65536];

// Fills the table; later calls do nothing. Start-up calls it before anything can
// take a square root, so callers never need to.
void FillSqrtMantissaTable();

// Negative inputs are not supported.
inline float FastSqrt(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if (bits == 0)
        return 0.0f;
    uint32_t result = ((((bits - 0x3F800000u) >> 1) + 0x3F800000u) & 0x7F800000u) |
                      SqrtMantissaTable[(bits >> 8) & 0xFFFFu];
    float root;
    std::memcpy(&root, &result, sizeof root);
    return root;
}
