#pragma once
// The container of one loaded 3D scene. It owns every object, material and
// registered texture of the scene, the root node "SceneRoot", the light list,
// the occluder set and the static-object manager, and keeps the render queue
// that its frame sorts and draws. A host creates a scene, optionally adds load
// hooks and name patterns, loads one or more scene files, optionally binds its
// tunables and builds the static-object tree, and then renders it once per
// frame between BeginScene and EndScene. Render thread only.
//
// Lifetimes: the host deletes the scene before the tuning control it bound the
// scene to and before a light list it gave with UseLightList, since the
// destructor takes its bindings and lights back from both. When a scene goes,
// nothing engine-wide keeps pointing into it (the current light list, the
// published and applied cameras, the picked object), so the next scene can be
// loaded and drawn under the same render-state manager.

#include "Engine/EffectUpdateObserver.h"
#include "Engine/Object.h"
#include "Engine/SceneLoadScope.h"
#include "foundation/LogLineBudget.h"
#include "foundation/SeededHash.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The most tunable bindings the materials of one scene make together.
const size_t SCENE_TUNABLE_BINDINGS = 64 * 1024;
// What the engine holds for one of them, charged to the material share of the
// account the scene keeps of its loads: the binding, its entries in the tuning
// control's tables and its tunable parameter, names of a few dozen bytes each.
const uint64_t SCENE_TUNABLE_BINDING_BYTES = 512;

struct IDirect3DBaseTexture9;
class ParsedSceneFile;
namespace ScenePack {
class Scene;
}
class COctreeManager;
class CControlledCamera;
class EffectBuildAccount;
class Camera;
class GeomObject;
class Light;
class Material;
class OccluderSet;
class RenderQueueObjectPart;
class SceneLightList;
class TuningControl;

class SceneLoadProgress {
public:
    virtual ~SceneLoadProgress() {}
    // `done` items of `total` are built.
    virtual void OnProgress(int32_t done, int32_t total) = 0;
};

// Draw order of the render queue: ascending group key, then ascending distance.
bool RenderQueueLess(const RenderQueueObjectPart *first, const RenderQueueObjectPart *second);

// A scene name part of a tunable: blanks and dots become underscores.
std::string MakeTunableName(const std::string &name);

class Scene : public EffectUpdateObserver {
public:
    typedef std::map<std::string, Object *> ObjectTable;
    typedef std::map<std::string, Material *> MaterialTable;
    // Keyed by (texture name with its map's prefix, map type id).
    typedef std::pair<std::string, int32_t> TextureKey;
    typedef std::map<TextureKey, IDirect3DBaseTexture9 *> TextureTable;

    typedef std::function<void(bool before)> LoadHook;
    typedef std::vector<RenderQueueObjectPart *> RenderQueue;

    Scene();
    ~Scene() override;
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    // Loading
    // Builds everything the file holds and adds it to the scene. The file is
    // found through the main storage; while it loads, the folder beside it
    // named like it with ".textures" in place of its extension is mounted for
    // texture files. Failures are logged; bad content loses only its part.
    void Load(const std::string &fileName, SceneLoadProgress *progress = nullptr);
    // Reads and parses the file into the parse cache; returns the number of
    // items it holds, 0 when it cannot be opened or read.
    int32_t ParseFile(const std::string &fileName);
    bool IsParsed(const std::string &fileName) const { return m_parseCache.count(fileName) != 0; }
    // What each later load may make the engine hold (SceneLoadScope):
    // SCENE_LOAD_BUDGET_BYTES unless the host chooses otherwise.
    void SetLoadBudget(uint64_t bytes) { m_loadBudget = bytes; }
    uint64_t GetLoadBudget() const { return m_loadBudget; }
    // Gives one kind a share of its own in each later load, whatever the
    // budget (SceneLoadScope::SetShare).
    void SetLoadShare(SceneCost kind, uint64_t bytes) { m_loadShares[kind] = bytes; }
    const std::string &GetLastFile() const { return m_lastFile; }
    // What the scene's loads, and what was built later on their behalf, charged.
    const SceneLoadScope::Account &GetLoadAccount() const { return m_account; }
    // Charges a part the engine builds after the scene's loads on their behalf
    // (a mesh's tangent space on its first draw) to their account, resumed, as
    // SceneLoadScope::Charge does: false, with one line naming the part and the
    // scene file for the first such refusal, when its kind's share has no room.
    // True when a load runs (the caller charges that) or none made the scene.
    bool ChargeAfterLoads(SceneCost kind, uint64_t bytes, const std::function<std::string()> &describe);
    // Charges `bytes` of the build of an effect file a material of the scene
    // chose (`what` names it) against the scene's effect builds, whose share
    // is as large as the materials' share of a load: false, with one line
    // naming the part and the scene file for the first such refusal, when it
    // has no room.
    bool ChargeEffectBuild(uint64_t bytes, const std::string &what);
    uint64_t GetEffectBuildBytes() const { return m_effectBuildBytes; }
    void SetName(const std::string &name) { m_name = name; }
    const std::string &GetName() const { return m_name; }

    // Hooks run before (true) and after (false) each record whose name the
    // pattern (ECMAScript, whole name) matches is built; a second hook of the
    // same pattern text replaces the first.
    void AddLoadHook(const std::string &pattern, const LoadHook &hook);
    void RunObjectHooks(const std::string &name, bool before);

    // Objects
    // Registers an object built elsewhere; null is ignored, a name already in
    // the table is refused with a log line (and the object is left to the caller).
    // Returns whether it was registered.
    bool AddObject(Object *object);
    // Takes the object out of the name table and its parts out of the render
    // queue; it stays in the tree, the light list and the occluder set, and
    // belongs to the caller, who must not delete it while they refer to it.
    void RemoveObject(Object *object);
    GeomObject *GetRoot() const { return m_root.get(); }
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
    // The material a mesh draws with when it names `name` and the scene holds
    // no material of that name: made once per name, and kept with the scene and
    // its meshes, outside the table. While a load runs each counts as one of
    // the file's materials and charges the load; past the materials' bound or
    // share (one line says so), and for meshes that name none, the name gets
    // the scene's default material, which every such mesh shares.
    std::shared_ptr<Material> GetImplicitMaterial(const std::string &name);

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

    // Lights and cameras
    void EnableAllLights();
    void DisableAllLights();
    // From now on the lights go to `list`, which the caller keeps and which
    // must outlive the scene; the scene's own list is deleted. The scene takes
    // its lights out of `list` when it is destroyed.
    void UseLightList(SceneLightList *list);
    SceneLightList *GetLightList() const { return m_lightList; }
    const std::vector<Light *> &GetLights() const { return m_lights; }
    Camera *GetCurrentCamera() const { return m_currentCamera; }
    // The camera the frame applies; null draws with the device's transforms.
    void SetCurrentCamera(Camera *camera) { m_currentCamera = camera; }
    // Makes the controlled camera (created from the current camera on first
    // use) the current camera and returns it.
    CControlledCamera *UseControlledCamera();
    // A8R8G8B8 ambient colour of the last environment with one; 0 before.
    uint32_t GetAmbientColor() const { return m_ambientColor; }

    // The frame
    // Publishes the current camera, updates the tree, applies the camera, marks
    // hidden static objects, updates the occluders and the lights, then sorts
    // and draws the render queue.
    void Render();
    // The same without sorting and drawing.
    void Update();
    const RenderQueue &GetRenderQueue() const { return m_renderQueue; }

    // Tunables
    // Binds every light and material under `prefix` (replacing the scene's
    // earlier bindings) and moves the scene behind every material among the
    // effect observers, so it re-binds after they chose new techniques.
    // The bindings go with the scene, which reaches the tuning control from its
    // destructor to take them back: the tuning control must outlive the scene
    // (a host deletes its scene before the tuning control it bound it to).
    void BindTunables(TuningControl *tuning, const std::string &prefix);
    void BindLightTunables(const std::string &prefix, TuningControl *tuning);
    // Binds the materials' parameters, SCENE_TUNABLE_BINDINGS in all; the
    // materials past them bind none, with one line naming the scene file.
    void BindMaterialTunables(const std::string &prefix, TuningControl *tuning);
    void OnEffectUpdate(const std::shared_ptr<Effect> &effect) override;
    TuningControl *GetTuningControl() const { return m_tuning; }

    // Static objects and occluders
    // Built after the scene's loads, the tree charges their account (its
    // octree share); the objects past it stay dynamic, after one line naming
    // the last scene file. Built while a load runs, it charges that load.
    void BuildStaticOctree(int kind, int depth);
    // Objects that are not geometry objects are ignored.
    void RemoveStaticObject(Object *object);
    void AddExcludedStaticObject(GeomObject *object);
    void AddExcludedStaticObject(const std::string &name);
    void SetOcclusionEnabled(bool enabled);
    void UpdateOcclusion();
    int CountOccluded() const;
    void PrintStaticObjects() const;
    void DrawOctreeDebug() const;
    void SetOccludersEnabled(bool enabled);
    COctreeManager &GetOctreeManager() { return *m_octree; }
    OccluderSet &GetOccluderSet() { return *m_occluders; }

protected:
    ObjectTable m_objects;
    MaterialTable m_materials;
    TextureTable m_textures;
    std::vector<std::string> m_namePatterns;

private:
    struct LoadState;

    // The steps of one load from its parsed records.
    void BuildFromRecords(const ScenePack::Scene &records, SceneLoadProgress *progress);
    void LinkLoadedObjects(LoadState &load);
    // Writes the camera into the slots that other parts of the engine read
    // during the frame (billboards, texture-map transforms).
    static void PublishCurrentCamera(Camera *camera);
    void SortAndDrawRenderQueue();
    // What the work on the scene after its load writes into the log, its frames
    // for hours included, in all: made at its first use, it ends with the scene.
    CLogLineAccount &GetWorkLog();

    std::string m_lastFile;
    std::unique_ptr<GeomObject> m_root;
    std::vector<Light *> m_lights;
    Camera *m_currentCamera;
    SceneLightList *m_lightList;
    bool m_ownsLightList;
    uint32_t m_ambientColor;
    std::map<std::string, LoadHook> m_loadHooks;
    std::unique_ptr<OccluderSet> m_occluders;
    std::unique_ptr<COctreeManager> m_octree;
    RenderQueue m_renderQueue;
    SeededStringMap<std::unique_ptr<ParsedSceneFile>> m_parseCache;
    int32_t m_parseCount;
    TuningControl *m_tuning;
    std::string m_name;
    std::vector<Material *> m_displacedMaterials;
    std::map<std::string, std::shared_ptr<Material>> m_implicitMaterials;
    uint64_t m_loadBudget = SCENE_LOAD_BUDGET_BYTES;
    std::map<SceneCost, uint64_t> m_loadShares;
    // What the scene's loads charged, for what is built later on their behalf.
    SceneLoadScope::Account m_account;
    // A part past the account was refused after the loads: its line is written.
    bool m_refusedAfterLoads = false;
    // What the materials' tunable bindings charge that account now.
    uint64_t m_tunableBindingBytes = 0;
    std::vector<IDirect3DBaseTexture9 *> m_displacedTextures;
    std::unique_ptr<CLogLineAccount> m_workLog;
    // The builds of the effect files the materials of the scene's loads
    // chose: held while the scene lives, and charged (ChargeEffectBuild).
    std::shared_ptr<EffectBuildAccount> m_effectBuilds;
    uint64_t m_effectBuildBytes = 0;
    bool m_effectBuildsRefused = false;
};
