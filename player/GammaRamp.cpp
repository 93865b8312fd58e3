#include "player/GammaRamp.h"

#include <cmath>

namespace {

D3DGAMMARAMP savedRamp;
bool firstGammaCall = true;

void BuildChannel(const WORD *saved, GammaCurve curve, double gamma, WORD *out) {
    for (int i = 2; i < 256; ++i)
        out[i] = WORD(curve(saved[i], gamma));
}

} // namespace

unsigned GammaCurveLinear(unsigned short value, double gamma) {
    return unsigned(value / 65535.0 * 65535.0 * gamma);
}

unsigned GammaCurvePower(unsigned short value, double gamma) {
    return unsigned(std::pow(value / 65535.0, 1.0 / gamma) * 65535.0);
}

float GammaFromSetting(int gammaControl) {
    return float(gammaControl) / 100.0f + 0.5f;
}

bool IsGammaChangeNeeded(int gammaControl) {
    return gammaControl != 50;
}

GammaCurve ChooseGammaCurve(float gamma) {
    return gamma <= 1.0f ? GammaCurveLinear : GammaCurvePower;
}

void ShiftSavedRamp(D3DGAMMARAMP &ramp) {
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = WORD(ramp.red[i] << 8);
        ramp.green[i] = WORD(ramp.green[i] << 8);
        ramp.blue[i] = WORD(ramp.blue[i] << 8);
    }
}

void BuildGammaRamp(const D3DGAMMARAMP &saved, GammaCurve curve, double gamma, D3DGAMMARAMP &out) {
    out = saved;
    BuildChannel(saved.red, curve, gamma, out.red);
    BuildChannel(saved.green, curve, gamma, out.green);
    BuildChannel(saved.blue, curve, gamma, out.blue);
}

void ApplyGammaRamp(IDirect3DDevice9 *device, GammaCurve curve, double gamma) {
    if (!device)
        return;
    if (firstGammaCall) {
        device->GetGammaRamp(0, &savedRamp);
        firstGammaCall = false;
        ShiftSavedRamp(savedRamp);
    }
    D3DGAMMARAMP ramp;
    BuildGammaRamp(savedRamp, curve, gamma, ramp);
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}
