#include "Engine/ClipGeometry.h"

#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace {

const uint32_t FVF_NORMAL = 0x10;
const uint32_t FVF_DIFFUSE = 0x40;
const uint32_t FVF_SPECULAR = 0x80;
const uint32_t POSITION_SIZE = 12;
const uint32_t MAX_INDEX = 0xFFFF;

// Each plane adds at most one vertex per edge of a convex polygon; rounding can
// bend one, so the list leaves room and a clip that still outgrows it is dropped.
const int MAX_POLYGON = 32;

struct Polygon {
    uint16_t index[MAX_POLYGON];
    int count = 0;
};

float ReadFloat(const unsigned char *p) {
    float value;
    memcpy(&value, p, sizeof(value));
    return value;
}

void WriteFloat(unsigned char *p, float value) {
    memcpy(p, &value, sizeof(value));
}

// The floats that a new vertex interpolates: position, normal, texture sets.
struct InterpolatedRanges {
    uint32_t offset[3] = {0, 0, 0};
    uint32_t floats[3] = {0, 0, 0};
};

InterpolatedRanges GetInterpolatedRanges(const FVFVertexLayout &layout, uint32_t vertexSize) {
    InterpolatedRanges ranges;
    ranges.floats[0] = 3;
    if (layout.hasNormal && layout.normalOffset + 12u <= vertexSize) {
        ranges.offset[1] = layout.normalOffset;
        ranges.floats[1] = 3;
    }
    if (layout.texCoordCount && layout.texCoordOffset < vertexSize) {
        ranges.offset[2] = layout.texCoordOffset;
        ranges.floats[2] = (vertexSize - layout.texCoordOffset) / 4;
    }
    return ranges;
}

class TriangleClipper {
public:
    TriangleClipper(const ClipPlane *planes, const InterpolatedRanges &ranges, uint32_t vertexSize,
                    unsigned char *vertices, uint32_t vertexCapacity)
        : m_planes(planes), m_ranges(ranges), m_vertexSize(vertexSize), m_vertices(vertices),
          m_vertexCapacity(vertexCapacity) {}

    float Distance(int plane, uint16_t vertex) const {
        float position[3];
        memcpy(position, m_vertices + size_t(vertex) * m_vertexSize, sizeof(position));
        return PlaneDotCoord(m_planes[plane], position);
    }

    enum Outcome { CLIPPED, NO_ROOM, UNREPRESENTABLE };

    // Sutherland-Hodgman against the six planes. When the new vertices do not fit
    // the output array or 16-bit indices, or the polygon outgrows its list, the
    // vertex count is left as it was.
    Outcome Clip(Polygon &polygon, uint32_t &vertexCount) const {
        const uint32_t firstNew = vertexCount;
        Polygon other;
        Polygon *input = &polygon;
        Polygon *output = &other;
        for (int plane = 0; plane < CLIP_PLANE_COUNT && input->count > 0; ++plane) {
            output->count = 0;
            for (int i = 0; i < input->count; ++i) {
                const uint16_t current = input->index[i];
                const uint16_t next = input->index[(i + 1) % input->count];
                const float dc = Distance(plane, current);
                const float dn = Distance(plane, next);
                const bool currentInside = dc > 0;
                const bool nextInside = dn > 0;
                if (currentInside && !Append(*output, current)) {
                    vertexCount = firstNew;
                    return UNREPRESENTABLE;
                }
                if (currentInside != nextInside) {
                    if (vertexCount > MAX_INDEX || !Append(*output, uint16_t(vertexCount))) {
                        vertexCount = firstNew;
                        return UNREPRESENTABLE;
                    }
                    if (vertexCount >= m_vertexCapacity) {
                        vertexCount = firstNew;
                        return NO_ROOM;
                    }
                    const float t = 1.0f / (std::fabs(dn / dc) + 1.0f);
                    MakeVertex(vertexCount++, current, next, t);
                }
            }
            Polygon *swap = input;
            input = output;
            output = swap;
        }
        if (input != &polygon)
            polygon = *input;
        return CLIPPED;
    }

private:
    static bool Append(Polygon &polygon, uint16_t index) {
        if (polygon.count >= MAX_POLYGON)
            return false;
        polygon.index[polygon.count++] = index;
        return true;
    }

    void MakeVertex(uint32_t target, uint16_t from, uint16_t to, float t) const {
        unsigned char *out = m_vertices + size_t(target) * m_vertexSize;
        const unsigned char *a = m_vertices + size_t(from) * m_vertexSize;
        const unsigned char *b = m_vertices + size_t(to) * m_vertexSize;
        memcpy(out, a, m_vertexSize);
        for (int range = 0; range < 3; ++range) {
            for (uint32_t f = 0; f < m_ranges.floats[range]; ++f) {
                const uint32_t offset = m_ranges.offset[range] + 4 * f;
                const float va = ReadFloat(a + offset);
                WriteFloat(out + offset, va + (ReadFloat(b + offset) - va) * t);
            }
        }
    }

    const ClipPlane *m_planes;
    InterpolatedRanges m_ranges;
    uint32_t m_vertexSize;
    unsigned char *m_vertices;
    uint32_t m_vertexCapacity;
};

} // namespace

FVFVertexLayout &GetFVFVertexLayout(FVFVertexLayout &layout, uint32_t fvf) {
    const bool normal = (fvf & FVF_NORMAL) != 0;
    const uint8_t afterNormal = normal ? 24 : 12;
    layout.hasNormal = normal ? 1 : 0;
    layout.normalOffset = 12;
    layout.texCoordCount = uint8_t((fvf >> 8) & 0xF);
    layout.hasDiffuse = (fvf & FVF_DIFFUSE) && layout.texCoordCount ? 1 : 0;
    layout.diffuseOffset = afterNormal;
    layout.texCoordOffset = afterNormal;
    if (layout.texCoordCount) {
        if (fvf & FVF_DIFFUSE)
            layout.texCoordOffset += 4;
        if (fvf & FVF_SPECULAR)
            layout.texCoordOffset += 4;
    }
    return layout;
}

void ExtractFrustumPlanes(ClipPlane planes[CLIP_PLANE_COUNT], const float m[4][4]) {
    for (int row = 0; row < 4; ++row) {
        float *left = &planes[CLIP_LEFT].a + row;
        float *right = &planes[CLIP_RIGHT].a + row;
        float *top = &planes[CLIP_TOP].a + row;
        float *bottom = &planes[CLIP_BOTTOM].a + row;
        float *nearPlane = &planes[CLIP_NEAR].a + row;
        float *farPlane = &planes[CLIP_FAR].a + row;
        *left = m[row][3] + m[row][0];
        *right = m[row][3] - m[row][0];
        *top = m[row][3] - m[row][1];
        *bottom = m[row][3] + m[row][1];
        *nearPlane = m[row][2];
        *farPlane = m[row][3] - m[row][2];
    }
}

float PlaneDotCoord(const ClipPlane &plane, const float point[3]) {
    return (plane.a * point[0] + plane.b * point[1]) + (plane.c * point[2] + plane.d);
}

void NormalizePlane(ClipPlane &plane) {
    const float length = std::sqrt(plane.a * plane.a + plane.b * plane.b + plane.c * plane.c);
    if (!(length > 0))
        return;
    const float estimate = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(length)));
    const float r = 2 * estimate - estimate * estimate * length;
    plane.a *= r;
    plane.b *= r;
    plane.c *= r;
    plane.d *= r;
}

TriangleClipResult ClipTriangleList(const ClipPlane planes[CLIP_PLANE_COUNT], const FVFVertexLayout &layout,
                                    uint32_t vertexSize, unsigned char *vertices, uint32_t sourceVertexCount,
                                    uint32_t vertexCapacity, const uint16_t *indices, uint32_t indexCount,
                                    uint16_t *outIndices, uint32_t indexCapacity) {
    TriangleClipResult result;
    result.vertexCount = sourceVertexCount;
    if (vertexSize < POSITION_SIZE || sourceVertexCount > vertexCapacity)
        return result;

    const TriangleClipper clipper(planes, GetInterpolatedRanges(layout, vertexSize), vertexSize, vertices,
                                  vertexCapacity);
    for (uint32_t i = 0; i + 2 < indexCount; i += 3) {
        const uint16_t corner[3] = {indices[i], indices[i + 1], indices[i + 2]};
        if (corner[0] >= sourceVertexCount || corner[1] >= sourceVertexCount || corner[2] >= sourceVertexCount) {
            ++result.droppedTriangles;
            continue;
        }
        bool inside = true;
        for (int plane = 0; plane < CLIP_PLANE_COUNT && inside; ++plane)
            for (int k = 0; k < 3 && inside; ++k)
                inside = !(clipper.Distance(plane, corner[k]) < 0);
        if (inside) {
            if (result.indexCount + 3 > indexCapacity) {
                ++result.droppedTriangles;
                result.outOfRoom = true;
                continue;
            }
            for (int k = 0; k < 3; ++k)
                outIndices[result.indexCount++] = corner[k];
            continue;
        }

        Polygon polygon;
        polygon.count = 3;
        for (int k = 0; k < 3; ++k)
            polygon.index[k] = corner[k];
        const uint32_t verticesBefore = result.vertexCount;
        const TriangleClipper::Outcome outcome = clipper.Clip(polygon, result.vertexCount);
        if (outcome != TriangleClipper::CLIPPED) {
            ++result.droppedTriangles;
            if (outcome == TriangleClipper::NO_ROOM)
                result.outOfRoom = true;
            continue;
        }
        if (polygon.count < 3)
            continue;
        const uint32_t fanIndices = 3u * uint32_t(polygon.count - 2);
        if (result.indexCount + fanIndices > indexCapacity) {
            result.vertexCount = verticesBefore;
            ++result.droppedTriangles;
            result.outOfRoom = true;
            continue;
        }
        for (int k = 1; k + 1 < polygon.count; ++k) {
            outIndices[result.indexCount++] = polygon.index[0];
            outIndices[result.indexCount++] = polygon.index[k];
            outIndices[result.indexCount++] = polygon.index[k + 1];
        }
    }
    return result;
}
