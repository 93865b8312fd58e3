#pragma once
// Mesh records for the scene fixtures: shapes (quad, box, grid) and their
// records in the vertex formats scene files use: position, normal and one
// texture set (0x112), or with skinning data in front of the normal (0x111C).

#include "Engine/ScenePack.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace SceneFixtures {

const uint32_t FVF_POSITION_NORMAL_TEXTURE = 0x112;
const uint32_t FVF_SKINNED_POSITION_NORMAL_TEXTURE = 0x111C;

struct ShapeVertex {
    float position[3];
    float normal[3];
    float uv[2];
};

struct Shape {
    std::vector<ShapeVertex> vertices;
    std::vector<uint16_t> indices;
};

// In the plane z = 0 facing +z, centred on the origin: vertices at the
// corners (-w/2, h/2), (w/2, h/2), (w/2, -h/2), (-w/2, -h/2) with texture
// coordinates (0, 0), (1, 0), (1, 1), (0, 1); triangles 0-1-2 and 0-2-3.
Shape QuadShape(float width, float height);
// A cube of that edge around the origin: 24 vertices (four per face, each face
// the whole texture, laid out as the quad's seen from outside), 12 triangles.
Shape BoxShape(float edge);
// A columns x rows grid of quads in the plane z = 0 facing +z, with the
// texture stretched over the whole grid.
Shape GridShape(int columns, int rows, float width, float height);
// Two quads side by side sharing their middle column (vertices 1 and 4), the
// right one's texture mirrored so that u runs back along +x there: triangles
// 0-1-4, 0-4-3, 1-2-5, 1-5-4.
Shape MirroredSeamShape();
// The shape moved by (x, y, z).
Shape Moved(Shape shape, float x, float y, float z);
// Triangles fanned around one hub vertex (vertex 0, at the origin) whose
// texture directions pile `frames` tangent frames onto it: each frame starts
// with a face that points away from every frame before it, and a few more
// faces turn it, passing the earlier frames by, until the next face can point
// away from it too. Then `walks` faces that agree with the last frame alone.
// A tangent builder that compares a corner with every frame of its vertex
// makes (frames + walks) x frames comparisons. Two vertices a frame, so
// 32,000 frames fit 16-bit indices; the faces must stay in this order.
Shape PiledFramesShape(int frames, int walks);

// Bytes of records, as the scene file holds them.
std::string VertexBytes(const Shape &shape);
std::string IndexBytes(const std::vector<uint16_t> &indices);

// A mesh frame appended to a geometry object.
ScenePack::MeshFrame *AddMeshFrame(ScenePack::GeomObject *object, int32_t timeMs);
// A mesh of the shape in format 0x112.
ScenePack::Mesh *AddShapeMesh(ScenePack::MeshFrame *frame, const std::string &material, const Shape &shape);
// A mesh record with every field as given (counts are not derived from the bytes).
ScenePack::Mesh *AddRawMesh(ScenePack::MeshFrame *frame, const std::string &material, uint32_t fvf,
                            int32_t numVertices, const std::string &vertices, int32_t numIndices,
                            const std::string &indices);

struct SkinVertex {
    float weight[3];
    uint8_t bone[4];
};
// A mesh of the shape in format 0x111C: each vertex with its skinning data,
// and the bone table (name, number).
ScenePack::Mesh *AddSkinnedMesh(ScenePack::MeshFrame *frame, const std::string &material, const Shape &shape,
                                const std::vector<SkinVertex> &skin,
                                const std::vector<std::pair<std::string, int32_t>> &bones);

// Catalogue scenes.
// A box, a two-mesh object with two materials and a quad without a known material.
void BuildMeshes(ScenePack::Scene &scene);
// A strip along x bent by two bones: "Root" and "Tip" (a child of Root).
void BuildSkinnedMesh(ScenePack::Scene &scene);
// A quad with three mesh frames at 0, 1 and 2 s, rising along z.
void BuildVertexAnimation(ScenePack::Scene &scene);

// `objects` geometry objects of one grid mesh each of about
// `trianglesPerMesh` triangles, over a handful of materials.
void BuildManyMeshes(ScenePack::Scene &scene, int objects, int trianglesPerMesh);

} // namespace SceneFixtures
