#include "Engine/SceneCosts.h"

#include "Engine/MeshRecord.h"
#include "Engine/ScenePack.h"
#include "Engine/TangentCache.h"

#include <algorithm>

namespace {

// Measured in the 64-bit scene viewer, per part, with what the part makes
// around it (its place in the scene's tables, the load's own lists).
const uint64_t GEOM_OBJECT_BYTES = 2048;
const uint64_t CAMERA_BYTES = 2048;
// A light is a small node; its tunables (nine parameters in the tuning tree
// and the bindings that reach it) take most of it.
const uint64_t LIGHT_BYTES = 9216;
// The light's name is in each of the tunables' keys and paths, after "Scene."
// and before the longest parameter's name.
const uint64_t LIGHT_TUNABLE_TEXTS = 36;
const uint64_t LIGHT_TUNABLE_EXTRA = 28;
// A material object is large (its effect binding holds every map slot); once
// drawn it holds a copy of its effect, and its parameters are bound as tunables.
const uint64_t MATERIAL_BYTES = 20480;
const uint64_t MATERIAL_NAME_COPIES = 8;
const uint64_t MAP_BYTES = 512;
const uint64_t MAP_TEXTURE_BYTES = 64;
const uint64_t IMPLICIT_MATERIAL_BYTES = 16384;
const uint64_t MESH_BYTES = 2048;
// Vertices and indices are held by the mesh, by its buffer's copy and by the
// device buffer, which Wine and its driver keep more than once: meshes of
// 65,534 vertices held 5.1 times their records' bytes.
const uint64_t DATA_COPIES = 6;
// A matrix frame: the matrix, its time and its run of ticks.
const uint64_t MATRIX_FRAME_BYTES = 96;
// A node's name: the node's own, the scene's table and the load's two lists.
const uint64_t NAME_COPIES = 4;
const uint64_t PARENT_NAME_COPIES = 2;
// Tangent space: the rebuilt vertices and the tangent stream in as many
// copies, the map back to the old vertices, the wide and the rebuilt indices.
// Splitting at seams may give each index a vertex of its own.
const uint64_t TANGENT_STRIDE_BYTES = 32;
const uint64_t TANGENT_MAP_BYTES = 4;
const uint64_t TANGENT_INDEX_BYTES = 4 + 2 * DATA_COPIES;
// Skinning: the blend weights, the bone stream (buffer and device), and per
// bone its name, offset matrix, object and palette rows.
const uint64_t SKIN_VERTEX_BYTES = 16 + 16 * 3;
const uint64_t BONE_BYTES = 40 + 64 + 8 + 48;
// A frame of a vertex-animated mesh: a position and a normal per vertex.
const uint64_t MESH_FRAME_BYTES = 64;
const uint64_t MESH_FRAME_VERTEX_BYTES = 24;

uint64_t NodeCost(const ScenePack::ObjectProperties &properties) {
    return NAME_COPIES * SceneTextCost(properties.name().size()) +
           PARENT_NAME_COPIES * SceneTextCost(properties.parentname().size()) +
           uint64_t(properties.matrixframe_size()) * MATRIX_FRAME_BYTES;
}

} // namespace

uint64_t SceneTextCost(size_t length) {
    // std::string keeps 15 characters in place; the heap rounds to 16 bytes
    // and adds its own header.
    return length <= 15 ? 0 : (uint64_t(length) + 16) / 16 * 16 + 16;
}

uint64_t SceneGeomObjectCost(const ScenePack::GeomObject &record) {
    return GEOM_OBJECT_BYTES + NodeCost(record.object());
}

uint64_t SceneCameraCost(const ScenePack::Camera &record) { return CAMERA_BYTES + NodeCost(record.object()); }

uint64_t SceneLightCost(const ScenePack::Light &record) {
    uint64_t cost = LIGHT_BYTES + NodeCost(record.object()) +
                    LIGHT_TUNABLE_TEXTS * SceneTextCost(record.object().name().size() + LIGHT_TUNABLE_EXTRA);
    // The light takes at most 65,535 names of its list; each may match one
    // object, which then keeps a pointer to the light, and the load lists the
    // match (two words) on the way; both lists may hold twice their items.
    const int excluded = std::min(record.excludedobject_size(), 65535);
    for (int i = 0; i < excluded; ++i)
        cost += sizeof(std::string) + 6 * sizeof(void *) + SceneTextCost(record.excludedobject(i).size());
    return cost;
}

uint64_t SceneEnvironmentCost(const ScenePack::Environment &record) {
    if (!record.has_ambient())
        return 0;
    // A name of the list in a hashed set: the node (the text's holder, the
    // link and the hash), the heap's words and the bucket.
    const uint64_t nameBytes = sizeof(std::string) + 5 * sizeof(void *);
    const int listed = std::min(record.ambientexcludedobject_size(), 65535);
    uint64_t cost = 0;
    for (int i = 0; i < listed; ++i)
        cost += nameBytes + SceneTextCost(record.ambientexcludedobject(i).size());
    return cost;
}

uint64_t SceneMaterialCost(const ScenePack::Material &record) {
    uint64_t cost = MATERIAL_BYTES + MATERIAL_NAME_COPIES * SceneTextCost(record.name().size());
    for (const ScenePack::TextureMap &map : record.texturemap()) {
        cost += MAP_BYTES + SceneTextCost(map.typename_().size());
        for (const std::string &texture : map.texture())
            cost += MAP_TEXTURE_BYTES + 2 * SceneTextCost(texture.size());
    }
    return cost;
}

uint64_t SceneImplicitMaterialCost(const std::string &name) {
    return IMPLICIT_MATERIAL_BYTES + 2 * SceneTextCost(name.size());
}

SceneMeshShape GetSceneMeshShape(const ScenePack::Mesh &record) {
    SceneMeshShape shape;
    FvfLayout kept;
    GetFvfLayout(GetKeptVertexFormat(uint32_t(record.vertexformat())), kept);
    shape.vertices = uint32_t(record.numvertices());
    shape.vertexBytes = kept.vertexSize;
    shape.indices = uint32_t(record.numindices());
    if ((uint32_t(record.vertexformat()) & Fvf::SKIN_MASK) == Fvf::SKIN) {
        shape.bones = uint64_t(record.bone_size());
        for (const ScenePack::Bone &bone : record.bone())
            shape.boneNameBytes += SceneTextCost(bone.name().size());
    }
    return shape;
}

uint64_t SceneMeshCost(const SceneMeshShape &shape) {
    uint64_t cost = MESH_BYTES + DATA_COPIES * (shape.vertices * shape.vertexBytes + 2 * shape.indices);
    if (shape.smoothed)
        cost += shape.vertices * shape.vertexBytes;
    if (shape.tangents)
        cost += SceneTangentCost(shape);
    if (shape.bones > 0)
        cost += shape.vertices * SKIN_VERTEX_BYTES + shape.bones * BONE_BYTES + shape.boneNameBytes;
    return cost;
}

uint64_t SceneTangentCost(const SceneMeshShape &shape) {
    const uint64_t split = std::min<uint64_t>(std::max(shape.vertices, shape.indices), MAX_TANGENT_VERTICES);
    return split * (DATA_COPIES * (shape.vertexBytes + TANGENT_STRIDE_BYTES) + TANGENT_MAP_BYTES) +
           shape.indices * TANGENT_INDEX_BYTES;
}

uint64_t SceneMeshFrameCost(uint64_t vertices) { return MESH_FRAME_BYTES + vertices * MESH_FRAME_VERTEX_BYTES; }
