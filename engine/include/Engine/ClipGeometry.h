#pragma once
// The CPU side of frustum clipping: vertex layouts of FVF codes, frustum planes
// of a matrix, and Sutherland-Hodgman clipping of an indexed triangle list
// against six planes into bounded output arrays. `FrustumClipping` runs it on
// pooled buffers; this part needs no device and builds natively.

#include <cstddef>
#include <cstdint>
#include <string>

struct FVFVertexLayout {
    uint8_t hasNormal = 0;
    uint8_t normalOffset = 0;
    uint8_t hasDiffuse = 0;      // a diffuse colour and at least one texture set
    uint8_t diffuseOffset = 0;
    uint8_t texCoordCount = 0;
    uint8_t texCoordOffset = 0;
};

// Fills `layout` from an FVF code. The position is taken as three floats at
// offset 0 whatever the code's position bits say.
FVFVertexLayout &GetFVFVertexLayout(FVFVertexLayout &layout, uint32_t fvf);

// A plane a x + b y + c z + d = 0.
struct ClipPlane {
    float a = 0, b = 0, c = 0, d = 0;
};

enum ClipPlaneIndex { CLIP_LEFT, CLIP_RIGHT, CLIP_TOP, CLIP_BOTTOM, CLIP_NEAR, CLIP_FAR,
                         CLIP_PLANE_COUNT };

// The six planes of a row-major view x projection matrix, not normalised:
// left = column 4 + column 1, right = column 4 - column 1, top = column 4 -
// column 2, bottom = column 4 + column 2, near = column 3, far = column 4 -
// column 3. A point is inside where every distance is at least 0.
void ExtractFrustumPlanes(ClipPlane planes[CLIP_PLANE_COUNT], const float matrix[4][4]);
// (a x + b y) + (c z + d).
float PlaneDotCoord(const ClipPlane &plane, const float point[3]);
// Scales the plane so that (a, b, c) has length 1 (a reciprocal estimate with
// one Newton-Raphson step); a plane with a zero normal stays as it is.
void NormalizePlane(ClipPlane &plane);

// Clips an indexed triangle list in place of the output arrays.
//   vertices      output vertex array of `vertexCapacity` vertices of
//                 `vertexSize` bytes; its first `sourceVertexCount` vertices
//                 hold the source vertices, new vertices follow them.
//   indices       the source triangle list (`indexCount`, a multiple of 3).
//   outIndices    output triangle list of `indexCapacity` entries.
// Triangles inside every plane keep their indices; crossing triangles are
// replaced by the fan of their clipped polygon, whose new vertices interpolate
// position, normal and texture coordinates (other bytes come from the edge's
// first vertex). A triangle whose clip does not fit the output arrays or 16-bit
// indices, or that uses a vertex beyond the source, is dropped and counted.
struct TriangleClipResult {
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    uint32_t droppedTriangles = 0;
    bool outOfRoom = false;   // larger output arrays would have kept a dropped triangle
};

TriangleClipResult ClipTriangleList(const ClipPlane planes[CLIP_PLANE_COUNT], const FVFVertexLayout &layout,
                                    uint32_t vertexSize, unsigned char *vertices, uint32_t sourceVertexCount,
                                    uint32_t vertexCapacity, const uint16_t *indices, uint32_t indexCount,
                                    uint16_t *outIndices, uint32_t indexCapacity);
