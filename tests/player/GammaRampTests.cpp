#include "player/GammaRamp.h"

#include <gtest/gtest.h>

#include <cmath>

struct CurveCase {
    const char *name;
    GammaCurve curve;
    unsigned short value;
    double gamma;
    unsigned expected;
};

// Parameters print as short, stable test-name parts.
inline void PrintTo(const CurveCase &c, std::ostream *os) { *os << c.name; }

class Curves : public testing::TestWithParam<CurveCase> {};

TEST_P(Curves, GiveTheTruncatedCurveValue) {
    EXPECT_EQ(GetParam().expected, GetParam().curve(GetParam().value, GetParam().gamma));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Curves,
    testing::Values(CurveCase{"LinearHalf", GammaCurveLinear, 51200, 0.5, 25600},
                    CurveCase{"LinearHalfOdd", GammaCurveLinear, 257, 0.5, 128},
                    CurveCase{"LinearOne", GammaCurveLinear, 65535, 1.0, 65535},
                    CurveCase{"LinearZero", GammaCurveLinear, 0, 0.75, 0},
                    CurveCase{"PowerTop", GammaCurvePower, 65535, 1.5, 65535},
                    CurveCase{"PowerBottom", GammaCurvePower, 0, 1.5, 0},
                    // (32768 / 65535) ^ (1 / 1.5) * 65535 = 41284.9...
                    CurveCase{"PowerMiddle", GammaCurvePower, 32768, 1.5, 41284},
                    CurveCase{"PowerOne", GammaCurvePower, 12800, 1.0, 12800}),
    [](const testing::TestParamInfo<CurveCase> &info) { return std::string(info.param.name); });

struct SettingCase {
    int gammaControl;
    bool changes;
    float gamma;
    GammaCurve curve;
};

inline void PrintTo(const SettingCase &c, std::ostream *os) { *os << "GammaControl" << c.gammaControl; }

class GammaSetting : public testing::TestWithParam<SettingCase> {};

TEST_P(GammaSetting, MapsTheSettingToGammaAndCurve) {
    const SettingCase &c = GetParam();
    EXPECT_EQ(c.changes, IsGammaChangeNeeded(c.gammaControl));
    EXPECT_FLOAT_EQ(c.gamma, GammaFromSetting(c.gammaControl));
    EXPECT_EQ(c.curve, ChooseGammaCurve(GammaFromSetting(c.gammaControl)));
}

INSTANTIATE_TEST_SUITE_P(Cases, GammaSetting,
                         testing::Values(SettingCase{0, true, 0.5f, GammaCurveLinear},
                                         SettingCase{25, true, 0.75f, GammaCurveLinear},
                                         SettingCase{50, false, 1.0f, GammaCurveLinear},
                                         SettingCase{51, true, 1.01f, GammaCurvePower},
                                         SettingCase{100, true, 1.5f, GammaCurvePower}));

namespace {

D3DGAMMARAMP IdentityRamp() {
    D3DGAMMARAMP ramp;
    for (int i = 0; i < 256; ++i)
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = WORD(i * 257);
    return ramp;
}

} // namespace

TEST(GammaRamp, ShiftOfAnIdentityRampGivesEntriesTimes256) {
    D3DGAMMARAMP ramp = IdentityRamp();
    ShiftSavedRamp(ramp);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(i * 256, ramp.red[i]);
        EXPECT_EQ(i * 256, ramp.green[i]);
        EXPECT_EQ(i * 256, ramp.blue[i]);
    }
}

TEST(GammaRamp, FirstTwoEntriesKeepTheSavedValues) {
    D3DGAMMARAMP saved = IdentityRamp();
    ShiftSavedRamp(saved);
    saved.red[1] = 7777;
    D3DGAMMARAMP out;
    BuildGammaRamp(saved, GammaCurveLinear, 0.5, out);
    EXPECT_EQ(0, out.red[0]);
    EXPECT_EQ(7777, out.red[1]);
    EXPECT_EQ(256, out.green[1]);
    for (int i = 2; i < 256; ++i) {
        EXPECT_EQ(i * 128, out.red[i]) << i;
        EXPECT_EQ(i * 128, out.green[i]) << i;
        EXPECT_EQ(i * 128, out.blue[i]) << i;
    }
}

TEST(GammaRamp, PowerCurveBrightensEveryMiddleEntry) {
    D3DGAMMARAMP saved = IdentityRamp();
    ShiftSavedRamp(saved);
    D3DGAMMARAMP out;
    BuildGammaRamp(saved, GammaCurvePower, 1.5, out);
    for (int i = 2; i < 256; ++i) {
        const unsigned expected = unsigned(std::pow(i * 256 / 65535.0, 1.0 / 1.5) * 65535.0);
        EXPECT_EQ(WORD(expected), out.blue[i]) << i;
        EXPECT_GT(out.blue[i], saved.blue[i]) << i;
    }
}

TEST(GammaRamp, LinearCurveAboveOneIsCutTo16Bits) {
    D3DGAMMARAMP saved = IdentityRamp();
    D3DGAMMARAMP out;
    BuildGammaRamp(saved, GammaCurveLinear, 1.5, out);
    EXPECT_EQ(WORD(unsigned(65535 * 1.5)), out.red[255]);
}
