#pragma once
// Tangent space for indexed triangle meshes. MendTangents gives every vertex a
// tangent and a binormal that follow its texture coordinates, splitting a vertex
// where the faces around it want frames that point apart (a mirrored texture
// seam, for example). Pure C++, free of Windows and Direct3D.
//
// What the caller can rely on after a successful MendTangents:
// - the vertex list starts with the input vertices in their order, position,
//   normal and texture coordinates unchanged, followed by the split copies;
// - newToOld has one entry per output vertex: the input vertex it was made from
//   (the identity for the input part);
// - the index list holds the same triangles in the same order, renumbered into
//   the output list; indices after the last whole triangle are left as they are;
// - every vertex has a unit tangent and a unit binormal, both orthogonal to its
//   normal and to each other, and a handedness in binormalW: +1 when the
//   binormal is normal x tangent, -1 when the texture is mirrored there and the
//   binormal is -(normal x tangent).
// A frame is the sum of its faces' tangents and binormals, each the distance a
// point of the face moves per unit of s (of t), so a face counts by its size
// in texture space. The input normals are kept; a normal of (nearly) zero
// length is taken as (0, 0, 1) for the frame only.

#include <cstdint>
#include <vector>

// The record exchanged with MendTangents, 60 bytes of floats. A new record is
// all zero.
struct MeshMenderVertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float s = 0, t = 0;
    float tangent[3] = {0, 0, 0};
    float binormal[3] = {0, 0, 0};
    float binormalW = 0;
};
static_assert(sizeof(MeshMenderVertex) == 60, "MeshMenderVertex is 60 bytes of floats");

struct MendSettings {
    // A face joins the frame of a vertex only while the cosine between its
    // tangent (binormal), projected into the vertex's tangent plane, and the
    // frame's reaches this value; 0 splits frames that point into opposite
    // half-spaces.
    float tangentCreaseCosine = 0.0f;
    float binormalCreaseCosine = 0.0f;
    // The most frames one input vertex is split into. A face that agrees with
    // none of them joins the vertex's last frame, so a corner is compared with
    // at most this many frames and building stays linear in the corners
    // however the faces around one vertex point. Texture seams give a vertex
    // two to four frames; 0 is taken as 1.
    uint32_t maxFramesPerVertex = 32;
};

// Computes tangent space in place. `newToOld` is replaced. False, with nothing
// changed, when an index of a whole triangle is not below the vertex count or
// the output would need more than UINT32_MAX vertices.
bool MendTangents(std::vector<MeshMenderVertex> &vertices, std::vector<uint32_t> &indices,
                  std::vector<uint32_t> &newToOld, const MendSettings &settings = MendSettings());
