// Loading scene files into a Scene: the parse through the main storage, the
// folder of texture files mounted for the load, and the nodes built from the
// records and linked into the tree.

#include "Engine/Scene.h"

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/Material.h"
#include "Engine/SceneCosts.h"
#include "Engine/SceneFile.h"
#include "Engine/SceneLoadScope.h"
#include "foundation/Log.h"
#include "foundation/Storage.h"

#include <windows.h>

#include <algorithm>
#include <exception>

namespace {

bool IsDirectory(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The scene's folder of texture files, mounted at the end of the main storage
// for as long as the load runs, on every way out of it. The folder is looked
// for as named (beside a scene file named by its path), then beside the scene
// file in each mounted folder.
class TextureFolderMount {
public:
    explicit TextureFolderMount(const std::string &sceneFileName) : m_mounted(false) {
        const std::string folder = GetSceneTextureFolder(sceneFileName);
        std::string path;
        if (IsDirectory(folder)) {
            path = folder;
        } else if (Storage::CDiskStorage::IsNameInsideFolder(folder.c_str())) {
            for (Storage::IStorage *storage : Storage::GetMainStorage()->GetStorages()) {
                const Storage::CDiskStorage *disk = dynamic_cast<const Storage::CDiskStorage *>(storage);
                if (disk && IsDirectory(disk->GetBasePath() + folder)) {
                    path = disk->GetBasePath() + folder;
                    break;
                }
            }
        }
        if (path.empty())
            return;
        m_storage.SetBasePath(path.c_str());
        Storage::GetMainStorage()->Mount(&m_storage, false);
        m_mounted = true;
    }

    ~TextureFolderMount() {
        if (m_mounted)
            Storage::GetMainStorage()->Unmount(&m_storage);
    }

private:
    TextureFolderMount(const TextureFolderMount &) = delete;
    TextureFolderMount &operator=(const TextureFolderMount &) = delete;

    Storage::CDiskStorage m_storage;
    bool m_mounted;
};

// Counts the built items for the host's progress display.
class ProgressCounter {
public:
    ProgressCounter(SceneLoadProgress *progress, int32_t total) : m_progress(progress), m_done(0), m_total(total) {}
    void Step() {
        ++m_done;
        if (m_progress)
            m_progress->OnProgress(m_done, m_total);
    }

private:
    SceneLoadProgress *m_progress;
    int32_t m_done;
    int32_t m_total;
};

// How a refusal line names a part: its kind and the start of its name.
std::string DescribePart(const char *kind, const std::string &name) {
    return std::string(kind) + " \"" + name.substr(0, 64) + (name.size() > 64 ? "...\"" : "\"");
}

} // namespace

// The nodes of one load until they are linked into the scene; whatever is
// still here when the load ends (a refused duplicate, an interrupted load) is
// deleted with it.
struct Scene::LoadState {
    // A node of one kind and its slot among all the load's nodes.
    template <class Node> struct Kept {
        Node *node;
        size_t slot;
    };

    // Every node in the order it was made; a node handed over to the scene
    // leaves its slot empty.
    std::vector<std::unique_ptr<Object>> owned;
    std::vector<Kept<Light>> lights;
    std::vector<Kept<GeomObject>> geometry;
    std::vector<Kept<Camera>> cameras;

    template <class Node> Kept<Node> Keep(Node *node) {
        owned.push_back(std::unique_ptr<Object>(node));
        return Kept<Node>{node, owned.size() - 1};
    }
    // The slots of the nodes by name, ascending; nodes of one name in the
    // order they were made.
    std::vector<size_t> SlotsByName() const {
        std::vector<size_t> slots(owned.size());
        for (size_t i = 0; i < slots.size(); ++i)
            slots[i] = i;
        std::stable_sort(slots.begin(), slots.end(),
                         [this](size_t a, size_t b) { return owned[a]->GetName() < owned[b]->GetName(); });
        return slots;
    }
    // Hands the node of `slot` over to the scene.
    void Release(size_t slot) { owned[slot].release(); }
};

void Scene::Load(const std::string &fileName, SceneLoadProgress *progress) {
    SceneLoadScope loading(fileName, m_loadBudget);
    loading.SetEffectBuilds(m_effectBuilds);
    for (const auto &share : m_loadShares)
        loading.SetShare(share.first, share.second);
    m_lastFile = fileName;
    if (m_name.empty())
        m_name = fileName;
    TextureFolderMount textureFolder(fileName);
    try {
        auto cached = m_parseCache.find(fileName);
        if (cached == m_parseCache.end()) {
            ParseFile(fileName);
            cached = m_parseCache.find(fileName);
        }
        if (cached == m_parseCache.end() || !cached->second) {
            LogPrintf(GlobalLog, "FAILED to load scene file: %s\n", fileName.c_str());
        } else {
            const std::unique_ptr<ParsedSceneFile> parsed = std::move(cached->second);
            m_parseCache.erase(cached);
            ScenePack::Scene &records = parsed->GetRecords();
            for (const std::string &line : LeaveOutLongSceneNames(records, fileName))
                LogPrintf(GlobalLog, "%s\n", line.c_str());
            for (const std::string &line : CutLongTextureLists(records, fileName))
                LogPrintf(GlobalLog, "%s\n", line.c_str());
            BuildFromRecords(records, progress);
            m_root->UpdateTree();
        }
    } catch (const std::exception &failure) {
        LogPrintf(GlobalLog, "FAILED to load scene file: %s (%s)\n", fileName.c_str(), failure.what());
    } catch (...) {
        LogPrintf(GlobalLog, "FAILED to load scene file: %s\n", fileName.c_str());
    }
    // What the scene's host builds later on the load's behalf charges this account.
    m_account.Add(loading.GetAccount());
}

int32_t Scene::ParseFile(const std::string &fileName) {
    m_parseCount = 0;
    Storage::CMainStorage *storage = Storage::GetMainStorage();
    Storage::IStorageFile *file = storage->Open(fileName.c_str());
    if (!file)
        return 0;
    std::unique_ptr<ParsedSceneFile> parsed(new ParsedSceneFile());
    ScenePack::Scene &records = parsed->GetRecords();
    std::string problem;
    const SceneFileResult result = ParseSceneFile(*file, records, &problem);
    storage->Close(file);
    // A file past a bound loads as an empty scene: its one line says why.
    if (result == SCENE_FILE_TOO_LARGE)
        LogPrintf(GlobalLog, "FAILED to parse scene file: %s (%s)\n", fileName.c_str(), problem.c_str());
    else if (result != SCENE_FILE_PARSED)
        LogPrintf(GlobalLog, "FAILED to parse scene file: %s\n", fileName.c_str());
    if (result == SCENE_FILE_UNREADABLE)
        return 0;
    m_parseCount = CountSceneItems(records);
    m_parseCache[fileName] = std::move(parsed);
    return m_parseCount;
}

void Scene::BuildFromRecords(const ScenePack::Scene &records, SceneLoadProgress *progress) {
    ProgressCounter counter(progress, CountSceneItems(records));

    const SceneImageTable images = BuildSceneImageTable(records);
    for (int i = 0; i < records.textureimage_size(); ++i)
        counter.Step();

    // Each part charges the load before it is made; a part past its kind's
    // share is left out (the account's line names it), and the rest loads.
    SceneLoadScope *account = SceneLoadScope::GetCurrent();
    const auto charge = [account](SceneCost kind, uint64_t bytes, const char *what, const std::string &name) {
        return !account || account->ChargeDescribed(kind, bytes, [&] { return DescribePart(what, name); });
    };

    for (const ScenePack::Material &record : records.material()) {
        if (charge(SCENE_COST_MATERIAL, SceneMaterialCost(record), "material", record.name())) {
            if (account)
                account->TakeMaterial();
            RunObjectHooks(record.name(), true);
            SetMaterial(record.name(), new Material(record, images, *this));
            RunObjectHooks(record.name(), false);
        }
        counter.Step();
    }

    LoadState load;
    for (const ScenePack::Light &record : records.light()) {
        if (charge(SCENE_COST_LIGHT, SceneLightCost(record), "light", record.object().name())) {
            RunObjectHooks(record.object().name(), true);
            load.lights.push_back(load.Keep(new Light(record)));
            RunObjectHooks(record.object().name(), false);
        }
        counter.Step();
    }

    // The environment reaches the geometry objects, and is charged as the
    // last of the lights' parts.
    std::unique_ptr<SceneEnvironment> environment;
    if (records.has_environment()) {
        // Past the lights' share the colour reaches every object.
        const bool exclusions =
            !account || account->Charge(SCENE_COST_LIGHT, SceneEnvironmentCost(records.environment()),
                                        "the environment's exclusion list");
        environment.reset(new SceneEnvironment(records.environment(), exclusions));
        // An environment without a colour of its own leaves the scene's as it is.
        if (environment->hasAmbient)
            m_ambientColor = environment->GetAmbientColor();
    }

    for (const ScenePack::GeomObject &record : records.geomobject()) {
        // The node; its meshes charge as they are built.
        if (!charge(SCENE_COST_OBJECT, SceneGeomObjectCost(record), "object", record.object().name())) {
            counter.Step();
            continue;
        }
        RunObjectHooks(record.object().name(), true);
        const LoadState::Kept<GeomObject> geometry = load.Keep(new GeomObject(record, this));
        RunObjectHooks(record.object().name(), false);
        if (environment && environment->hasAmbient && !environment->IsExcluded(geometry.node->GetName()))
            geometry.node->SetAmbient(environment->GetAmbientColor());
        load.geometry.push_back(geometry);
        counter.Step();
    }

    for (const ScenePack::Camera &record : records.camera()) {
        if (charge(SCENE_COST_CAMERA, SceneCameraCost(record), "camera", record.object().name())) {
            RunObjectHooks(record.object().name(), true);
            load.cameras.push_back(load.Keep(new Camera(record)));
            RunObjectHooks(record.object().name(), false);
        }
        counter.Step();
    }

    LinkLoadedObjects(load);
}

namespace {

// The level of a node in the tree (the root's children: 1), counted up to one
// past the deepest level a load may fill.
int LevelInTree(const Object *object) {
    int level = 0;
    for (const Object *above = object->GetParent(); above && level <= SCENE_MAX_TREE_DEPTH; above = above->GetParent())
        ++level;
    return level;
}

} // namespace

void Scene::LinkLoadedObjects(LoadState &load) {
    const std::vector<size_t> slots = load.SlotsByName();
    std::vector<std::pair<std::string, std::string>> names;
    std::vector<Object *> nodes;
    names.reserve(slots.size());
    nodes.reserve(slots.size());
    for (size_t slot : slots) {
        Object *node = load.owned[slot].get();
        names.push_back(std::make_pair(node->GetName(), node->GetParentName()));
        nodes.push_back(node);
    }
    const SceneLinkPlan plan = PlanSceneLinks(names, [this](const std::string &name) {
        const Object *object = FindObject(name, OBJECT_TYPE_PLAIN);
        return object ? LevelInTree(object) : -1;
    });
    std::vector<bool> accepted(slots.size(), false);
    for (const SceneLinkPlan::DeepBranch &branch : plan.tooDeep) {
        LogPrintf(GlobalLog,
                  "ERROR: object \"%s\" of scene file %s lies deeper than %d levels; it is left out with the %u "
                  "objects below it\n",
                  names[branch.node].first.c_str(), m_lastFile.c_str(), SCENE_MAX_TREE_DEPTH, unsigned(branch.below));
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (plan.accepted[i])
            accepted[slots[i]] = true;
        else if (!plan.deep[i])
            LogPrintf(GlobalLog, "ERROR: object \"%s\" already exists in the scene!%s\n", names[i].first.c_str(),
                      SceneLoadScope::DescribeCurrent().c_str());
    }
    for (size_t i : plan.loops)
        LogPrintf(GlobalLog, "ERROR: object \"%s\" would be its own ancestor through \"%s\"%s\n",
                  names[i].first.c_str(), names[i].second.c_str(), SceneLoadScope::DescribeCurrent().c_str());

    // Lights of this load that exclude a geometry object of this load.
    std::vector<Light *> lights;
    std::vector<const std::vector<std::string> *> excluded;
    bool anyExcluded = false;
    for (const LoadState::Kept<Light> &light : load.lights) {
        if (accepted[light.slot]) {
            lights.push_back(light.node);
            excluded.push_back(&light.node->GetExcludedObjects());
            anyExcluded = anyExcluded || !light.node->GetExcludedObjects().empty();
        }
    }
    if (anyExcluded) {
        std::vector<GeomObject *> geometry;
        std::vector<std::string> geometryNames;
        geometry.reserve(load.geometry.size());
        geometryNames.reserve(load.geometry.size());
        for (const LoadState::Kept<GeomObject> &object : load.geometry) {
            if (accepted[object.slot]) {
                geometry.push_back(object.node);
                geometryNames.push_back(object.node->GetName());
            }
        }
        for (const auto &match : MatchLightExclusions(excluded, geometryNames))
            geometry[match.second]->ExcludeLight(lights[match.first]);
    }

    {
        // The lights are numbered once, after the last of them.
        SceneLightList::AddBatch lightBatch(*m_lightList);
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (!plan.accepted[i])
                continue;
            Object *parent = m_root.get();
            if (plan.parent[i] >= 0)
                parent = nodes[size_t(plan.parent[i])];
            else if (plan.parent[i] == SceneLinkPlan::SCENE_OBJECT)
                parent = FindObject(names[i].second, OBJECT_TYPE_PLAIN);
            parent->AddChild(nodes[i]);
            AddObject(nodes[i]);
            load.Release(slots[i]);
        }
    }

    if (!m_currentCamera) {
        for (const LoadState::Kept<Camera> &camera : load.cameras) {
            if (accepted[camera.slot]) {
                m_currentCamera = camera.node;
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Materials made for meshes

std::shared_ptr<Material> Scene::GetImplicitMaterial(const std::string &name) {
    auto found = m_implicitMaterials.find(name);
    if (found != m_implicitMaterials.end())
        return found->second;
    std::shared_ptr<Material> &made = m_implicitMaterials[name];
    SceneLoadScope *account = SceneLoadScope::GetCurrent();
    if (!name.empty()) {
        const std::string what = DescribePart("material", name) + " that meshes name";
        if (account && !account->TakeMaterial()) {
            LogPrintf(GlobalLog,
                      "ERROR: %s is not made: scene file %s already has %d materials; its meshes draw with the "
                      "default material\n",
                      what.c_str(), account->GetFileName().c_str(), SCENE_FILE_MAX_MATERIALS);
        } else if (!account || account->Charge(SCENE_COST_MATERIAL, SceneImplicitMaterialCost(name), what)) {
            made = std::make_shared<Material>(name);
            return made;
        }
    }
    // The default material: one per scene, made at its first use and kept
    // with the scene like its root node, outside any load's account.
    std::shared_ptr<Material> &fallback = m_implicitMaterials[std::string()];
    if (!fallback)
        fallback = std::make_shared<Material>(std::string());
    made = fallback;
    return made;
}
