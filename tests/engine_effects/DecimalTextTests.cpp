#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "EffectTestSupport.h"
#include "Engine/DecimalText.h"
#include "Engine/EffectStates.h"
#include "Engine/EffectVariable.h"
#include "Engine/EffectXmlParser.h"

#include <d3d9.h>

namespace {

double Seconds() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

// The fastest of three runs: on a busy machine it shows the cost of the code.
double BestSeconds(const std::function<void()> &work) {
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        const double start = Seconds();
        work();
        const double spent = Seconds() - start;
        best = best < 0 ? spent : std::min(best, spent);
    }
    return best;
}

} // namespace

// Numbers of the lengths effect files hold read as sscanf's "%f" reads them,
// which the effect readers used: the same value, and refused alike.
TEST(DecimalText, ShortNumbersReadAsScanfReadsThem) {
    const char *const texts[] = {"0", "1", "-0.25", "+7.5", " \t12", "3.14159265358979", "1e10", "1E-3", "2.5e+3",
                                 ".5", "5.", "-.75e2", "1e", "1e+", "12abc", "0.1x", "340282346638528859811704183484516925440",
                                 "1e39", "1e-50", "1.17549435e-38", "0.000000000000000000000000000000000000000000001",
                                 "", "x", ".", "-", "+.", "e5", "123456789012345678901234567890"};
    for (const char *text : texts) {
        float scanned = 0, read = 0;
        const bool scannedOne = std::sscanf(text, "%f", &scanned) == 1;
        EXPECT_EQ(scannedOne, ReadDecimalFloat(text, read)) << text;
        if (scannedOne) {
            EXPECT_EQ(FloatBits(scanned), FloatBits(read)) << text;
        }
    }
}

// A numeral longer than the digits handed to the library reads as the float
// it rounds to: its first digits decide, and then whether any digit after
// them is not 0. The library itself reads some of these wrongly (a 1 and
// 20,000 zeros times ten to the -20,000 as 10).
TEST(DecimalText, LongNumeralsReadAsTheirValues) {
    const std::string zeros(2000, '0');
    // 1 + 2^-24, halfway between 1 and the next float.
    const std::string half = "1.000000059604644775390625";
    const struct {
        std::string text;
        float value;
        size_t length;   // of the numeral read
    } cases[] = {
        {half + zeros, 1.0f, 0},
        {half + zeros + "1", 1.00000012f, 0},
        {"1.000000059604644775390624" + std::string(2000, '9'), 1.0f, 0},
        {"1" + std::string(20000, '0') + "e-20000", 1.0f, 0},
        {"0." + zeros + "5e2001", 5.0f, 0},
        {"-" + zeros + "2.5" + zeros, -2.5f, 0},
        {"  " + std::string(1000, '3') + "e-999x", 3.33333325f, 0},
        {std::string(1000, '1') + "e", HUGE_VALF, 1000},
        {"7" + zeros + "e-999999999999", 0.0f, 0},
    };
    for (const auto &c : cases) {
        float read = -1;
        const char *end = nullptr;
        EXPECT_TRUE(ReadDecimalFloat(c.text.c_str(), read, &end)) << c.text.substr(0, 40);
        EXPECT_EQ(FloatBits(c.value), FloatBits(read)) << c.text.substr(0, 40) << ": " << read;
        const size_t numeral = c.length ? c.length : c.text.find_last_of("0123456789") + 1;
        EXPECT_EQ(numeral, size_t(end - c.text.c_str())) << c.text.substr(0, 40);
    }
}

// The C library's reader takes time in the square of a numeral's digits
// (MinGW's: 100,000 digits 0.7 s, a million a minute), inside one call: a
// state's value or a shader constant of an effect file held the reader that
// long for each. Ten times the digits now take about ten times as long.
TEST(DecimalText, LongNumeralsReadInTimeOfTheirLength) {
    const struct {
        const char *reader;
        std::function<void(const std::string &)> read;
    } readers[] = {
        {"state value",
         [](const std::string &digits) {
             std::string expected;
             ParseRenderStateValue("1." + digits, D3DRS_FOGDENSITY, expected);
         }},
        {"shader constant",
         [](const std::string &digits) {
             EffectVariable variable("Literal", "Test");
             ParseFloat4Value(("(1, 0, 0, 1." + digits + ")").c_str(), variable);
         }},
    };
    for (const auto &reader : readers) {
        const double small = BestSeconds([&] { reader.read(std::string(10000, '1')); });
        const double large = BestSeconds([&] { reader.read(std::string(100000, '1')); });
        EXPECT_LT(large, 25 * small + 0.1) << reader.reader << ": 10,000 digits " << small << " s, 100,000 " << large
                                           << " s";
    }
}
