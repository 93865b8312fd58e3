#include "platform/meshmender/MeshMender.h"

#include <cmath>
#include <cstddef>

namespace {

struct Vec3 {
    float x, y, z;
};

Vec3 Make(const float *v) { return Vec3{v[0], v[1], v[2]}; }
Vec3 operator+(Vec3 a, Vec3 b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float k) { return Vec3{a.x * k, a.y * k, a.z * k}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }

// Below this a vector has no direction (NaN has none either).
const float kTiny = 1e-12f;

bool HasDirection(Vec3 a) { return Length(a) > kTiny; }

// The unit vector, or zero for a vector without direction.
Vec3 Normalised(Vec3 a) {
    const float length = Length(a);
    return length > kTiny ? a * (1.0f / length) : Vec3{0, 0, 0};
}

// `a` without its component along the unit vector `n`.
Vec3 Projected(Vec3 a, Vec3 n) { return a - n * Dot(a, n); }

Vec3 UnitNormal(const MeshMenderVertex &vertex) {
    const Vec3 normal = Normalised(Make(vertex.normal));
    return HasDirection(normal) ? normal : Vec3{0, 0, 1};
}

// Any unit vector orthogonal to the unit vector n.
Vec3 AnyPerpendicular(Vec3 n) {
    const Vec3 axis = std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    return Normalised(Projected(axis, n));
}

// Whether a face's direction agrees with a frame's accumulated direction; a
// face or frame without direction agrees with anything.
bool Agrees(Vec3 face, Vec3 frame, float creaseCosine) {
    const float faceLength = Length(face), frameLength = Length(frame);
    if (!(faceLength > kTiny) || !(frameLength > kTiny))
        return true;
    return Dot(face, frame) >= creaseCosine * faceLength * frameLength;
}

struct FaceFrame {
    Vec3 tangent;    // along +s, weighted
    Vec3 binormal;   // along +t, weighted
};

FaceFrame ComputeFaceFrame(const MeshMenderVertex &a, const MeshMenderVertex &b, const MeshMenderVertex &c,
                           bool weightByArea) {
    const Vec3 e1 = Make(b.position) - Make(a.position);
    const Vec3 e2 = Make(c.position) - Make(a.position);
    const float ds1 = b.s - a.s, dt1 = b.t - a.t;
    const float ds2 = c.s - a.s, dt2 = c.t - a.t;
    const float determinant = ds1 * dt2 - ds2 * dt1;
    FaceFrame frame{{0, 0, 0}, {0, 0, 0}};
    if (!(std::fabs(determinant) > 1e-20f))
        return frame;
    const float inverse = 1.0f / determinant;
    const float weight = weightByArea ? 0.5f * Length(Cross(e1, e2)) : 1.0f;
    frame.tangent = Normalised((e1 * dt2 - e2 * dt1) * inverse) * weight;
    frame.binormal = Normalised((e2 * ds1 - e1 * ds2) * inverse) * weight;
    return frame;
}

} // namespace

bool MendTangents(std::vector<MeshMenderVertex> &vertices, std::vector<uint32_t> &indices,
                  std::vector<uint32_t> &newToOld, const MendSettings &settings) {
    const size_t vertexCount = vertices.size();
    const size_t cornerCount = indices.size() / 3 * 3;
    if (vertexCount > UINT32_MAX || vertexCount + cornerCount > UINT32_MAX)
        return false;
    for (size_t corner = 0; corner < cornerCount; ++corner)
        if (indices[corner] >= vertexCount)
            return false;

    std::vector<FaceFrame> faces(cornerCount / 3);
    for (size_t face = 0; face < faces.size(); ++face)
        faces[face] = ComputeFaceFrame(vertices[indices[3 * face]], vertices[indices[3 * face + 1]],
                                       vertices[indices[3 * face + 2]], settings.weightByArea);

    // The corners of every vertex, in triangle order.
    std::vector<uint32_t> firstCorner(vertexCount + 1, 0);
    for (size_t corner = 0; corner < cornerCount; ++corner)
        ++firstCorner[indices[corner] + 1];
    for (size_t v = 0; v < vertexCount; ++v)
        firstCorner[v + 1] += firstCorner[v];
    std::vector<uint32_t> corners(cornerCount);
    {
        std::vector<uint32_t> next(firstCorner.begin(), firstCorner.end() - 1);
        for (size_t corner = 0; corner < cornerCount; ++corner)
            corners[next[indices[corner]]++] = uint32_t(corner);
    }

    // Group each vertex's faces into frames; the first frame keeps the vertex,
    // every further one becomes a copy at the end.
    std::vector<Vec3> sumTangent(vertexCount, Vec3{0, 0, 0});
    std::vector<Vec3> sumBinormal(vertexCount, Vec3{0, 0, 0});
    std::vector<uint32_t> outputNewToOld(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v)
        outputNewToOld[v] = uint32_t(v);
    std::vector<uint32_t> outputIndices(indices);
    std::vector<uint32_t> frames;
    for (size_t v = 0; v < vertexCount; ++v) {
        const Vec3 normal = UnitNormal(vertices[v]);
        frames.clear();
        for (uint32_t k = firstCorner[v]; k < firstCorner[v + 1]; ++k) {
            const uint32_t corner = corners[k];
            const FaceFrame &face = faces[corner / 3];
            const Vec3 tangent = Projected(face.tangent, normal);
            const Vec3 binormal = Projected(face.binormal, normal);
            uint32_t target = UINT32_MAX;
            for (uint32_t frame : frames)
                if (Agrees(tangent, sumTangent[frame], settings.tangentCreaseCosine) &&
                    Agrees(binormal, sumBinormal[frame], settings.binormalCreaseCosine)) {
                    target = frame;
                    break;
                }
            if (target == UINT32_MAX) {
                if (frames.empty()) {
                    target = uint32_t(v);
                } else {
                    target = uint32_t(sumTangent.size());
                    sumTangent.push_back(Vec3{0, 0, 0});
                    sumBinormal.push_back(Vec3{0, 0, 0});
                    outputNewToOld.push_back(uint32_t(v));
                }
                frames.push_back(target);
            }
            sumTangent[target] = sumTangent[target] + tangent;
            sumBinormal[target] = sumBinormal[target] + binormal;
            outputIndices[corner] = target;
        }
    }

    vertices.reserve(outputNewToOld.size());
    for (size_t out = vertexCount; out < outputNewToOld.size(); ++out) {
        const MeshMenderVertex &source = vertices[outputNewToOld[out]];
        MeshMenderVertex copy;
        for (int i = 0; i < 3; ++i) {
            copy.position[i] = source.position[i];
            copy.normal[i] = source.normal[i];
        }
        copy.s = source.s;
        copy.t = source.t;
        vertices.push_back(copy);
    }

    for (size_t out = 0; out < vertices.size(); ++out) {
        MeshMenderVertex &vertex = vertices[out];
        const Vec3 normal = UnitNormal(vertex);
        Vec3 tangent = Normalised(Projected(sumTangent[out], normal));
        if (!HasDirection(tangent)) {
            // Only a binormal to go by: the tangent that makes it right-handed.
            tangent = Normalised(Cross(Projected(sumBinormal[out], normal), normal));
            if (!HasDirection(tangent))
                tangent = AnyPerpendicular(normal);
        }
        const Vec3 crossed = Normalised(Cross(normal, tangent));
        const float handedness = Dot(crossed, sumBinormal[out]) < 0 ? -1.0f : 1.0f;
        const Vec3 binormal = crossed * handedness;
        vertex.tangent[0] = tangent.x;
        vertex.tangent[1] = tangent.y;
        vertex.tangent[2] = tangent.z;
        vertex.binormal[0] = binormal.x;
        vertex.binormal[1] = binormal.y;
        vertex.binormal[2] = binormal.z;
        vertex.binormalW = handedness;
    }

    indices.swap(outputIndices);
    newToOld.swap(outputNewToOld);
    return true;
}
