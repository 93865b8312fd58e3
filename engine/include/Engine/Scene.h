#pragma once
// The container of one loaded 3D scene. It owns every object, material and
// registered texture of the scene and keeps them in name-keyed tables that the
// nodes, meshes and materials consult while the scene is built and drawn.
// Render thread only.

#include "Engine/Object.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct IDirect3DBaseTexture9;
class Camera;
class Light;
class Material;

class Scene {
public:
    typedef std::map<std::string, Object *> ObjectTable;
    typedef std::map<std::string, Material *> MaterialTable;
    // Keyed by (texture name with its map's prefix, map type id).
    typedef std::pair<std::string, int32_t> TextureKey;
    typedef std::map<TextureKey, IDirect3DBaseTexture9 *> TextureTable;

    Scene();
    virtual ~Scene();
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    // Objects
    // Registers an object built elsewhere; null is ignored, a name already in
    // the table is refused with a log line.
    void AddObject(Object *object);
    // The object of exactly that name when its ObjectType is `kind`, or of
    // any kind when `kind` is OBJECT_TYPE_PLAIN; else null.
    Object *FindObject(const std::string &name, int kind) const;
    Object *FindGeomObject(const std::string &name) const;
    Camera *FindCamera(const std::string &name) const;
    Light *FindLight(const std::string &name) const;
    // Every object whose whole name matches the pattern (ECMAScript), in name
    // order. An empty callable throws std::bad_function_call.
    void ForEachObject(const std::string &pattern, const std::function<void(Object *)> &function);
    void ForEachObject(const std::string &pattern, const std::function<void(Object *, int)> &function,
                       int value);
    const ObjectTable &GetObjects() const { return m_objects; }

    // Materials
    Material *FindMaterial(const std::string &name) const;
    // Puts the material under that name. A displaced material stays alive
    // until the scene is destroyed, since meshes may still draw with it.
    void SetMaterial(const std::string &name, Material *material);
    // The caller keeps `index` below GetMaterialCount.
    Material *GetMaterialByIndex(size_t index) const;
    size_t GetMaterialCount() const { return m_materials.size(); }
    MaterialTable::const_iterator MaterialsBegin() const { return m_materials.begin(); }
    MaterialTable::const_iterator MaterialsEnd() const { return m_materials.end(); }
    void ForEachMaterial(const std::string &pattern, void (*function)(Material *, void *),
                         void *userValue);
    void ForEachMaterial(const std::string &pattern, void (*function)(Material *));

    // Textures
    // Stores the texture under (name, type id), taking over the caller's
    // reference. A displaced texture is kept until the scene is destroyed, as
    // maps may still hold it; the scene releases every reference it was given.
    void RegisterTexture(const std::string &name, int32_t typeId, IDirect3DBaseTexture9 *texture);
    // No reference is added.
    IDirect3DBaseTexture9 *GetTexture(const std::string &name, int32_t typeId) const;

    // Name patterns that choose smoothed normals for meshes.
    void AddNamePattern(const std::string &pattern);
    bool MatchesNamePattern(std::string name) const;

protected:
    ObjectTable m_objects;
    MaterialTable m_materials;
    TextureTable m_textures;
    std::vector<std::string> m_namePatterns;

private:
    std::vector<Material *> m_displacedMaterials;
    std::vector<IDirect3DBaseTexture9 *> m_displacedTextures;
};
