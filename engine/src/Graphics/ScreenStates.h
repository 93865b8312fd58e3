#pragma once
// State groups that several screen-drawing functions set through the
// render-state manager's cached setters.

#include <d3d9.h>

class RenderStateManager;

// Colour and alpha of stages first to last disabled.
void DisableTextureStages(RenderStateManager *rsm, DWORD first, DWORD last);
// Source alpha over inverse source alpha, no alpha test, no culling, no depth
// test or depth writes, no fog.
void SetBlendedScreenStates(RenderStateManager *rsm);
