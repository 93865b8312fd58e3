#include "Engine/FastSqrt.h"
#include "foundation/StartupObjects.h"

#include <cmath>

uint32_t SqrtMantissaTable[65536];

void FillSqrtMantissaTable() {
    static bool filled = false;
    if (filled)
        return;
    for (uint32_t k = 0; k < 32768; ++k) {
        // v in [1, 2) with the top 15 mantissa bits k; the first half holds the
        // roots of 2v, the second those of v.
        const float v = 1.0f + float(k) / 32768.0f;
        const float roots[2] = {std::sqrt(2.0f * v), std::sqrt(v)};
        for (int half = 0; half < 2; ++half) {
            uint32_t bits;
            std::memcpy(&bits, &roots[half], sizeof bits);
            SqrtMantissaTable[half * 32768 + k] = bits & 0x007FFFFFu;
        }
    }
    filled = true;
}

namespace {
struct SqrtTableFiller {
    SqrtTableFiller() { FillSqrtMantissaTable(); }
} sqrtTableFiller STARTUP_OBJECT(STARTUP_SQRT_TABLE);
CStartupMark sqrtTableMark STARTUP_OBJECT(STARTUP_SQRT_TABLE)("square-root table");
} // namespace
