#pragma once
// Plane helpers of the geometry objects' spatial queries, and the corner record
// of the screen-rectangle query (GeomObject::GetScreenRect).

#include <d3dx9math.h>

#include <cstdint>

// One corner of a box with the corners it shares an edge with; listing each
// edge at one of its two corners covers the twelve edges once.
struct ScreenRectCorner {
    ScreenRectCorner(const D3DXVECTOR3 &position, int32_t first = -1, int32_t second = -1, int32_t third = -1);

    D3DXVECTOR3 position;
    bool inside;
    int32_t neighbours[3];   // -1 for none
    int32_t neighbourCount;  // the leading entries that are not -1
};

// The point where the segment from a to b meets the plane (nx, ny, nz, d);
// false for a segment that does not reach it or runs parallel to it (also
// one lying in it).
bool IntersectSegmentPlane(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXPLANE &plane, D3DXVECTOR3 *out);
// -1, 0 or 1 by the sign of a x + b y + c z + d.
int ClassifyPointToPlane(const D3DXPLANE &plane, const D3DXVECTOR3 &point);
