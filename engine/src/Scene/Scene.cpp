#include "Engine/Scene.h"

#include "Engine/Camera.h"
#include "Engine/Light.h"
#include "Engine/Material.h"
#include "foundation/Log.h"

#include <d3d9.h>

#include <iterator>
#include <regex>
#include <set>

namespace {

// Compiles a name pattern (ECMAScript grammar, matched against whole names).
// A pattern that does not compile matches nothing.
bool CompilePattern(const std::string &pattern, std::regex &compiled) {
    try {
        compiled.assign(pattern, std::regex::ECMAScript);
        return true;
    } catch (const std::regex_error &) {
        LogPrintf(GlobalLog, "FAILED to compile name pattern: %s\n", pattern.c_str());
        return false;
    }
}

template <class Table>
std::vector<typename Table::mapped_type> MatchingEntries(const Table &table,
                                                         const std::string &pattern) {
    std::vector<typename Table::mapped_type> matches;
    std::regex compiled;
    if (!CompilePattern(pattern, compiled))
        return matches;
    for (const auto &entry : table)
        if (std::regex_match(entry.first, compiled))
            matches.push_back(entry.second);
    return matches;
}

} // namespace

Scene::Scene() {}

Scene::~Scene() {
    for (auto &entry : m_objects)
        delete entry.second;
    // A material may sit in the table and among the displaced ones.
    std::set<Material *> materials(m_displacedMaterials.begin(), m_displacedMaterials.end());
    for (auto &entry : m_materials)
        materials.insert(entry.second);
    for (Material *material : materials)
        delete material;
    // Every registration handed over one reference.
    for (auto &entry : m_textures)
        if (entry.second)
            entry.second->Release();
    for (IDirect3DBaseTexture9 *texture : m_displacedTextures)
        if (texture)
            texture->Release();
}

// ---------------------------------------------------------------------------
// Objects

void Scene::AddObject(Object *object) {
    if (!object)
        return;
    const std::string &name = object->GetName();
    if (m_objects.count(name)) {
        LogPrintf(GlobalLog, "ERROR: object \"%s\" already exists in the scene!\n", name.c_str());
        return;
    }
    m_objects[name] = object;
    if (name.compare(0, 3, "bb_") == 0) {
        object->SetBillboard(true);
    } else if (name.compare(0, 4, "bb2_") == 0) {
        object->SetBillboard(true);
        object->MakeFreeBillboard();
    }
}

Object *Scene::FindObject(const std::string &name, int kind) const {
    auto found = m_objects.find(name);
    if (found == m_objects.end())
        return nullptr;
    Object *object = found->second;
    if (kind != OBJECT_TYPE_PLAIN && (!object || object->GetType() != kind))
        return nullptr;
    return object;
}

Object *Scene::FindGeomObject(const std::string &name) const {
    return FindObject(name, OBJECT_TYPE_GEOMETRY);
}

Camera *Scene::FindCamera(const std::string &name) const {
    return static_cast<Camera *>(FindObject(name, OBJECT_TYPE_CAMERA));
}

Light *Scene::FindLight(const std::string &name) const {
    return static_cast<Light *>(FindObject(name, OBJECT_TYPE_LIGHT));
}

void Scene::ForEachObject(const std::string &pattern,
                          const std::function<void(Object *)> &function) {
    if (!function)
        throw std::bad_function_call();
    for (Object *object : MatchingEntries(m_objects, pattern))
        function(object);
}

void Scene::ForEachObject(const std::string &pattern,
                          const std::function<void(Object *, int)> &function, int value) {
    if (!function)
        throw std::bad_function_call();
    for (Object *object : MatchingEntries(m_objects, pattern))
        function(object, value);
}

// ---------------------------------------------------------------------------
// Materials

Material *Scene::FindMaterial(const std::string &name) const {
    auto found = m_materials.find(name);
    return found == m_materials.end() ? nullptr : found->second;
}

void Scene::SetMaterial(const std::string &name, Material *material) {
    Material *&entry = m_materials[name];
    if (entry && entry != material)
        m_displacedMaterials.push_back(entry);
    entry = material;
}

Material *Scene::GetMaterialByIndex(size_t index) const {
    if (index >= m_materials.size())
        return nullptr;
    return std::next(m_materials.begin(), std::ptrdiff_t(index))->second;
}

void Scene::ForEachMaterial(const std::string &pattern, void (*function)(Material *, void *),
                            void *userValue) {
    if (!function)
        return;
    for (Material *material : MatchingEntries(m_materials, pattern))
        function(material, userValue);
}

void Scene::ForEachMaterial(const std::string &pattern, void (*function)(Material *)) {
    if (!function)
        return;
    for (Material *material : MatchingEntries(m_materials, pattern))
        function(material);
}

// ---------------------------------------------------------------------------
// Textures

void Scene::RegisterTexture(const std::string &name, int32_t typeId,
                            IDirect3DBaseTexture9 *texture) {
    IDirect3DBaseTexture9 *&entry = m_textures[TextureKey(name, typeId)];
    if (entry)
        m_displacedTextures.push_back(entry);
    entry = texture;
}

IDirect3DBaseTexture9 *Scene::GetTexture(const std::string &name, int32_t typeId) const {
    auto found = m_textures.find(TextureKey(name, typeId));
    return found == m_textures.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------------------
// Name patterns

void Scene::AddNamePattern(const std::string &pattern) { m_namePatterns.push_back(pattern); }

bool Scene::MatchesNamePattern(std::string name) const {
    for (const std::string &pattern : m_namePatterns) {
        std::regex compiled;
        if (CompilePattern(pattern, compiled) && std::regex_match(name, compiled))
            return true;
    }
    return false;
}
