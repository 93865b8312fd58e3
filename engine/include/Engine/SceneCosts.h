#pragma once
// What the engine holds for each part of a scene file, as a load charges it to
// its account (SceneLoadScope) before the part is made: a fair upper estimate
// of the part once it is loaded, bound to its tunables and drawn, measured in
// the 64-bit scene viewer with files of many parts of one kind
// (tests/engine_scene_container/make-largest-scenes.py). The parse's own
// records are not among them: the scene file's bounds hold those.
//
// Pure logic: no windows.h, so the native fuzz build takes it too.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ScenePack {
class Camera;
class Environment;
class GeomObject;
class Light;
class Material;
class Mesh;
class ObjectProperties;
} // namespace ScenePack

// One more copy of a text the engine keeps: nothing beyond its holder for a
// short text, its bytes and the heap's own words for a longer one.
uint64_t SceneTextCost(size_t length);

// A geometry object's node without its meshes, which charge on their own.
uint64_t SceneGeomObjectCost(const ScenePack::GeomObject &record);
uint64_t SceneCameraCost(const ScenePack::Camera &record);
// A light with its exclusion list and the tunables a host binds for it.
uint64_t SceneLightCost(const ScenePack::Light &record);
// The environment's list of objects its colour leaves out, as the load keeps
// it while it runs (none without a colour).
uint64_t SceneEnvironmentCost(const ScenePack::Environment &record);
// A material of the file, with its maps' names and its tunables; the textures
// charge on their own.
uint64_t SceneMaterialCost(const ScenePack::Material &record);
// A material the scene makes for meshes naming `name`, which it lacks.
uint64_t SceneImplicitMaterialCost(const std::string &name);

// What a mesh holds, by the shape of its record.
struct SceneMeshShape {
    uint64_t vertices = 0;
    uint64_t vertexBytes = 0;  // one vertex in the format the mesh keeps
    uint64_t indices = 0;
    uint64_t bones = 0;
    uint64_t boneNameBytes = 0;
    bool smoothed = false;     // keeps a copy of its vertices with smoothed normals
    bool tangents = false;     // its material may draw with tangent space
};
// The shape of a record that passed CheckMeshRecord, its flags left unset.
SceneMeshShape GetSceneMeshShape(const ScenePack::Mesh &record);
uint64_t SceneMeshCost(const SceneMeshShape &shape);
// The part of it that tangent space adds (its flag aside).
uint64_t SceneTangentCost(const SceneMeshShape &shape);
// One frame of a vertex-animated mesh of that many vertices.
uint64_t SceneMeshFrameCost(uint64_t vertices);
