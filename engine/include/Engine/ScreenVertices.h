#pragma once
// Pre-transformed vertices of screen drawing: positions in pixels, z 0, rhw 1.

#include <d3d9.h>

// FVF D3DFVF_XYZRHW | D3DFVF_DIFFUSE, 20 bytes: solid rectangles and screen lines.
struct ScreenColorVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    static constexpr DWORD FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
};

// FVF D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 28 bytes: text and textured rectangles.
struct ScreenTexturedVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
    static constexpr DWORD FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
};
