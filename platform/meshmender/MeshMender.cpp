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
const float kTinySquared = kTiny * kTiny;

bool HasDirection(Vec3 a) { return Dot(a, a) > kTinySquared; }

// The unit vector, or zero for a vector without direction.
Vec3 Normalised(Vec3 a) {
    const float length = Length(a);
    return length > kTiny ? a * (1.0f / length) : Vec3{0, 0, 0};
}

// `a` without its component along the unit vector `n`.
Vec3 Projected(Vec3 a, Vec3 n) { return a - n * Dot(a, n); }

Vec3 UnitNormal(const MeshMenderVertex &vertex) {
    const Vec3 normal = Make(vertex.normal);
    const float squared = Dot(normal, normal);
    if (std::fabs(squared - 1) < 1e-6f)
        return normal;
    return squared > kTinySquared ? normal * (1.0f / std::sqrt(squared)) : Vec3{0, 0, 1};
}

// Any unit vector orthogonal to the unit vector n.
Vec3 AnyPerpendicular(Vec3 n) {
    const Vec3 axis = std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    return Normalised(Projected(axis, n));
}

// Whether a face's direction agrees with a frame's accumulated direction:
// cos(angle) >= creaseCosine, compared without square roots. A face or frame
// without direction agrees with anything.
inline bool Agrees(Vec3 face, float faceSquared, Vec3 frame, float creaseCosine) {
    if (creaseCosine == 0) {
        // Opposite half-spaces; a zero vector's dot is 0, NaN agrees too.
        return !(Dot(face, frame) < 0);
    }
    const float frameSquared = Dot(frame, frame);
    if (!(faceSquared > kTinySquared) || !(frameSquared > kTinySquared))
        return true;
    const float dot = Dot(face, frame);
    const float bound = creaseCosine * creaseCosine * faceSquared * frameSquared;
    if (creaseCosine >= 0)
        return dot >= 0 && dot * dot >= bound;
    return dot >= 0 || dot * dot <= bound;
}

struct FaceFrame {
    Vec3 tangent;    // along +s
    Vec3 binormal;   // along +t
    float tangentSquared, binormalSquared;
};

// A face's tangent and binormal: how far a point moves per unit of s and of t.
// Summed over the faces of a frame, a face counts by its size in texture space.
FaceFrame ComputeFaceFrame(const MeshMenderVertex &a, const MeshMenderVertex &b, const MeshMenderVertex &c) {
    const Vec3 e1 = Make(b.position) - Make(a.position);
    const Vec3 e2 = Make(c.position) - Make(a.position);
    const float ds1 = b.s - a.s, dt1 = b.t - a.t;
    const float ds2 = c.s - a.s, dt2 = c.t - a.t;
    const float determinant = ds1 * dt2 - ds2 * dt1;
    FaceFrame frame{{0, 0, 0}, {0, 0, 0}, 0, 0};
    if (!(std::fabs(determinant) > 1e-20f))
        return frame;
    const float inverse = 1.0f / determinant;
    frame.tangent = (e1 * dt2 - e2 * dt1) * inverse;
    frame.binormal = (e2 * ds1 - e1 * ds2) * inverse;
    frame.tangentSquared = Dot(frame.tangent, frame.tangent);
    frame.binormalSquared = Dot(frame.binormal, frame.binormal);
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

    // Frames of each vertex in the order the triangles reach them: the first
    // keeps the vertex, every further one becomes a copy at the end, chained
    // from the one before it, up to the settings' number of frames a vertex.
    // Directions are compared as the faces give them and made orthogonal to
    // the normal once summed, which gives the same sums as projecting each.
    const uint32_t none = UINT32_MAX;
    std::vector<Vec3> sumTangent(vertexCount, Vec3{0, 0, 0});
    std::vector<Vec3> sumBinormal(vertexCount, Vec3{0, 0, 0});
    // Per frame: the next frame of its vertex, `none`, or `unstarted` while no
    // face has reached a vertex's first frame.
    const uint32_t unstarted = UINT32_MAX - 1;
    std::vector<uint32_t> nextFrame(vertexCount, unstarted);
    // Frames each input vertex has so far.
    const uint32_t maxFrames = settings.maxFramesPerVertex > 0 ? settings.maxFramesPerVertex : 1;
    std::vector<uint32_t> frameCount(vertexCount, 1);
    std::vector<uint32_t> outputNewToOld(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v)
        outputNewToOld[v] = uint32_t(v);
    // The triangles are renumbered in place: nothing can fail from here on.
    std::vector<uint32_t> &outputIndices = indices;

    for (size_t first = 0; first < cornerCount; first += 3) {
        const FaceFrame face =
            ComputeFaceFrame(vertices[indices[first]], vertices[indices[first + 1]], vertices[indices[first + 2]]);
        for (size_t corner = first; corner < first + 3; ++corner) {
            const uint32_t v = indices[corner];
            uint32_t target = v;
            if (nextFrame[v] == unstarted) {
                nextFrame[v] = none;
            } else {
                while (!(Agrees(face.tangent, face.tangentSquared, sumTangent[target], settings.tangentCreaseCosine) &&
                         Agrees(face.binormal, face.binormalSquared, sumBinormal[target],
                                settings.binormalCreaseCosine))) {
                    if (nextFrame[target] != none) {
                        target = nextFrame[target];
                        continue;
                    }
                    // At its last frame: a vertex that has all its frames
                    // takes the face there.
                    if (frameCount[v] >= maxFrames)
                        break;
                    ++frameCount[v];
                    const uint32_t added = uint32_t(sumTangent.size());
                    nextFrame[target] = added;
                    sumTangent.push_back(Vec3{0, 0, 0});
                    sumBinormal.push_back(Vec3{0, 0, 0});
                    nextFrame.push_back(none);
                    outputNewToOld.push_back(v);
                    target = added;
                    break;
                }
            }
            sumTangent[target] = sumTangent[target] + face.tangent;
            sumBinormal[target] = sumBinormal[target] + face.binormal;
            outputIndices[corner] = target;
        }
    }

    vertices.resize(outputNewToOld.size());
    for (size_t out = vertexCount; out < outputNewToOld.size(); ++out) {
        const MeshMenderVertex &source = vertices[outputNewToOld[out]];
        MeshMenderVertex &copy = vertices[out];
        for (int i = 0; i < 3; ++i) {
            copy.position[i] = source.position[i];
            copy.normal[i] = source.normal[i];
        }
        copy.s = source.s;
        copy.t = source.t;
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
        // Both are unit vectors at right angles: their cross product is one too.
        const Vec3 crossed = Cross(normal, tangent);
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

    newToOld.swap(outputNewToOld);
    return true;
}
