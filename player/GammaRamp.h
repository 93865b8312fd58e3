#pragma once
// The gamma ramp from the GammaControl setting: 50 leaves the screen alone, lower
// values darken it along a straight line, higher ones brighten it along a power curve.

#include <windows.h>
#include <d3d9.h>

typedef unsigned (*GammaCurve)(unsigned short value, double gamma);

unsigned GammaCurveLinear(unsigned short value, double gamma);
unsigned GammaCurvePower(unsigned short value, double gamma);

// gamma = value / 100 + 0.5, so 0..100 gives 0.5..1.5.
float GammaFromSetting(int gammaControl);
bool IsGammaChangeNeeded(int gammaControl);
GammaCurve ChooseGammaCurve(float gamma);

// The device's ramp as the first call sees it, each value moved up by 8 bits
// within 16 (drivers that report 8-bit ramps then give full 16-bit ones).
void ShiftSavedRamp(D3DGAMMARAMP &ramp);

// Entries 2 to 255 of each channel run through the curve; 0 and 1 keep the saved values.
void BuildGammaRamp(const D3DGAMMARAMP &saved, GammaCurve curve, double gamma, D3DGAMMARAMP &out);

// Sets the device's ramp, always starting from the ramp read at the first call,
// so repeated calls do not add up. Failures leave the ramp as it was.
void ApplyGammaRamp(IDirect3DDevice9 *device, GammaCurve curve, double gamma);
