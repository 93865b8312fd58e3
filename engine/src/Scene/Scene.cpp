#include "Engine/Scene.h"

#include "Engine/Camera.h"
#include "Engine/ControlledCamera.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/Material.h"
#include "Engine/MetaEffectWork.h"
#include "Engine/NamePatterns.h"
#include "Engine/OccluderSet.h"
#include "Engine/OctreeManager.h"
#include "Engine/SceneFile.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/ScenePack.h"
#include "Engine/TuningControl.h"
#include "foundation/Log.h"

#include <d3d9.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_set>

namespace {

// Compiles a name pattern (NamePatterns.h). A pattern that does not compile
// matches nothing.
bool CompilePattern(const std::string &pattern, std::regex &compiled) {
    try {
        compiled = MakeNamePattern(pattern);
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
        if (MatchesWholeName(entry.first, compiled))
            matches.push_back(entry.second);
    return matches;
}

} // namespace

Scene::Scene()
    : m_root(new GeomObject("SceneRoot")), m_currentCamera(nullptr), m_lightList(new SceneLightList()),
      m_ownsLightList(true), m_ambientColor(0), m_occluders(new OccluderSet()), m_octree(new COctreeManager(this)),
      m_parseCount(0), m_tuning(nullptr) {
    m_effectBuilds = std::make_shared<EffectBuildAccount>(
        [this](uint64_t bytes, const std::string &what) { return ChargeEffectBuild(bytes, what); });
}

Scene::~Scene() {
    // A material that outlives the scene charges it nothing more.
    m_effectBuilds->Close();
    // A tuning control that outlives the scene must not reach its lights.
    if (m_tuning)
        for (Light *light : m_lights)
            m_tuning->RemoveBindingsOf(light);
    // A host's list lives on, and may stay the render-state manager's current
    // one: it must not keep the lights that go now.
    if (!m_ownsLightList)
        m_lightList->Remove(m_lights);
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
    if (m_ownsLightList)
        delete m_lightList;
    m_root.reset();
    m_occluders.reset();
    m_octree.reset();
}

// ---------------------------------------------------------------------------
// Objects

bool Scene::AddObject(Object *object) {
    if (!object)
        return false;
    const std::string &name = object->GetName();
    if (m_objects.count(name)) {
        LogPrintf(GlobalLog, "ERROR: object \"%s\" already exists in the scene!%s\n", name.c_str(),
                  SceneLoadScope::DescribeCurrent().c_str());
        return false;
    }
    m_objects[name] = object;
    if (name.compare(0, 3, "bb_") == 0) {
        object->SetBillboard(true);
    } else if (name.compare(0, 4, "bb2_") == 0) {
        object->SetBillboard(true);
        object->MakeFreeBillboard();
    }
    if (!object->GetParent())
        m_root->AddChild(object);

    if (object->GetType() == OBJECT_TYPE_GEOMETRY) {
        GeomObject *geometry = static_cast<GeomObject *>(object);
        if (geometry->GetMeshCount() > 0) {
            for (unsigned i = 0; i < geometry->GetPartCount(); ++i)
                m_renderQueue.push_back(geometry->GetPart(i));
            for (unsigned i = 0; i < geometry->GetMeshCount(); ++i)
                geometry->GetMesh(i)->SetOccluderSet(m_occluders.get());
            // Occluders hide what is behind them and are never drawn themselves.
            if (name.size() >= 8 && name.find("Occluder") != std::string::npos) {
                m_occluders->AddOccluder(geometry);
                geometry->ClearOccludable();
                geometry->SetVisible(false, false);
            }
        }
    } else if (object->GetType() == OBJECT_TYPE_LIGHT) {
        Light *light = static_cast<Light *>(object);
        light->Enable();
        m_lightList->Add(light, true);
        m_lights.push_back(light);
    }
    return true;
}

void Scene::RemoveObject(Object *object) {
    if (!object)
        return;
    auto named = m_objects.find(object->GetName());
    if (named != m_objects.end() && named->second == object) {
        m_objects.erase(named);
    } else {
        // Renamed since it was registered.
        for (auto entry = m_objects.begin(); entry != m_objects.end(); ++entry) {
            if (entry->second == object) {
                m_objects.erase(entry);
                break;
            }
        }
    }
    if (object->GetType() == OBJECT_TYPE_GEOMETRY) {
        // One pass over the queue for all the object's parts.
        GeomObject *geometry = static_cast<GeomObject *>(object);
        std::unordered_set<const RenderQueueObjectPart *> parts;
        for (unsigned i = 0; i < geometry->GetPartCount(); ++i)
            parts.insert(geometry->GetPart(i));
        m_renderQueue.erase(std::remove_if(m_renderQueue.begin(), m_renderQueue.end(),
                                           [&parts](const RenderQueueObjectPart *part) { return parts.count(part) != 0; }),
                            m_renderQueue.end());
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
        if (CompilePattern(pattern, compiled) && MatchesWholeName(name, compiled))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Lights and cameras

void Scene::EnableAllLights() {
    for (Light *light : m_lights)
        light->Enable();
    m_lightList->Renumber();
}

void Scene::DisableAllLights() {
    for (Light *light : m_lights)
        light->Disable();
    m_lightList->Renumber();
}

void Scene::UseLightList(SceneLightList *list) {
    if (!list || list == m_lightList)
        return;
    // The list left behind is the host's, which outlives the scene: it must
    // not keep lights that go with the scene.
    if (m_ownsLightList)
        delete m_lightList;
    else
        m_lightList->Remove(m_lights);
    m_lightList = list;
    m_ownsLightList = false;
    for (Light *light : m_lights)
        m_lightList->Add(light, false);
    m_lightList->Renumber();
}

CControlledCamera *Scene::UseControlledCamera() {
    CControlledCamera *camera = CControlledCamera::GetInstance(m_currentCamera);
    m_currentCamera = camera;
    return camera;
}

// ---------------------------------------------------------------------------
// Static objects and occluders

void Scene::BuildStaticOctree(int kind, int depth) {
    // Built while a load runs, the tree charges that load; built after the
    // scene's loads, it charges their account, resumed.
    if (SceneLoadScope::GetCurrent() || !m_account.IsOpen()) {
        m_octree->Rebuild(kind, depth);
        return;
    }
    const SceneLoadScope resumed(m_account);
    m_octree->Rebuild(kind, depth);
    m_account = resumed.GetAccount();
}

bool Scene::ChargeEffectBuild(uint64_t bytes, const std::string &what) {
    // The builds have a share of their own, as large as the materials' of a
    // load: a file whose materials fill that share leaves the effects of the
    // scene's other materials their room.
    const auto set = m_loadShares.find(SCENE_COST_MATERIAL);
    const uint64_t share = set != m_loadShares.end() ? set->second : SceneCostShare(SCENE_COST_MATERIAL, m_loadBudget);
    if (bytes <= share - std::min(m_effectBuildBytes, share)) {
        m_effectBuildBytes += bytes;
        return true;
    }
    if (!m_effectBuildsRefused)
        LogPrintf(GlobalLog,
                  "ERROR: %s of scene file %s is left out: its %llu bytes would take the scene's effect builds past "
                  "their %llu bytes\n",
                  what.c_str(), m_lastFile.c_str(), (unsigned long long)bytes, (unsigned long long)share);
    m_effectBuildsRefused = true;
    return false;
}

bool Scene::ChargeAfterLoads(SceneCost kind, uint64_t bytes, const std::function<std::string()> &describe) {
    if (SceneLoadScope::GetCurrent() || !m_account.IsOpen() || kind < 0 || kind >= SCENE_COST_KINDS)
        return true;
    if (m_refusedAfterLoads) {
        // One line told the scene's account is spent; later parts are left out without one.
        const uint64_t charged = std::min(m_account.charged[kind], m_account.share[kind]);
        if (bytes > m_account.share[kind] - charged)
            return false;
        m_account.charged[kind] = charged + bytes;
        return true;
    }
    SceneLoadScope resumed(m_account);
    const bool charged = resumed.ChargeDescribed(kind, bytes, describe);
    m_account = resumed.GetAccount();
    m_refusedAfterLoads = !charged;
    return charged;
}

void Scene::RemoveStaticObject(Object *object) {
    if (object && object->GetType() == OBJECT_TYPE_GEOMETRY)
        m_octree->RemoveStaticObject(static_cast<GeomObject *>(object));
}

void Scene::AddExcludedStaticObject(GeomObject *object) { m_octree->AddExcludedObject(object); }

void Scene::AddExcludedStaticObject(const std::string &name) { m_octree->AddExcludedStaticObject(name); }

void Scene::SetOcclusionEnabled(bool enabled) { m_octree->SetEnabled(enabled); }

void Scene::UpdateOcclusion() { m_octree->UpdateMarks(); }

int Scene::CountOccluded() const { return m_octree->CountOccluded(); }

void Scene::PrintStaticObjects() const { m_octree->PrintStaticObjects(); }

void Scene::DrawOctreeDebug() const { m_octree->DrawDebug(); }

void Scene::SetOccludersEnabled(bool enabled) { m_occluders->SetEnabled(enabled); }

// ---------------------------------------------------------------------------
// Load hooks

void Scene::AddLoadHook(const std::string &pattern, const LoadHook &hook) { m_loadHooks[pattern] = hook; }

void Scene::RunObjectHooks(const std::string &name, bool before) {
    // A hook may add hooks; this pass runs the ones there were.
    const std::map<std::string, LoadHook> hooks = m_loadHooks;
    for (const auto &entry : hooks) {
        std::regex compiled;
        if (entry.second && CompilePattern(entry.first, compiled) && MatchesWholeName(name, compiled))
            entry.second(before);
    }
}
