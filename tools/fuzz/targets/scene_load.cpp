// A whole scene file as the scene's loader reads it: through the storage
// file stream into the parse, once whole and once with the file's reads cut
// short, then the walk over the parsed records that the loader makes before it
// builds nodes, and the tables it builds them with. Checks: a read that comes
// up short never yields records; names past the bound are taken out, each
// part with one short line, and every other record stays in its order; the
// item count and the image table agree
// with the records; the environment's colour is opaque and its list counts
// only with a colour; the link plan of the load's nodes accepts each name
// once, makes a tree no deeper than the bound and accounts for every node it
// refuses for its depth; each light excludes exactly the objects its list
// names; every node's keyframe table, all kept at once, holds at most a run
// per frame. The checks take time linear in the file, so a slow input
// (tools/fuzz/limits.sh) is the loader's.
#include "Engine/KeyframeTrack.h"
#include "Engine/SceneFile.h"
#include "foundation/SeededHash.h"
#include "foundation/Storage.h"

#include "MemoryStorageFile.h"

#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "scene_load: %s\n", what);
    std::abort();
}

// The level a test scene's object of a one-letter name lies at: near the
// depth bound, so that some of the load's nodes below it are too deep.
int HeldLevel(const std::string &name) {
    return name.size() == 1 ? SCENE_MAX_TREE_DEPTH - 6 + (static_cast<unsigned char>(name[0]) & 15) : -1;
}

// The load's nodes in the order the loader registers them.
std::vector<std::pair<std::string, std::string>> LoadNodes(const ScenePack::Scene &scene) {
    std::vector<std::pair<std::string, std::string>> nodes;
    for (const ScenePack::Light &light : scene.light())
        nodes.emplace_back(light.object().name(), light.object().parentname());
    for (const ScenePack::GeomObject &object : scene.geomobject())
        nodes.emplace_back(object.object().name(), object.object().parentname());
    for (const ScenePack::Camera &camera : scene.camera())
        nodes.emplace_back(camera.object().name(), camera.object().parentname());
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const std::pair<std::string, std::string> &a, const std::pair<std::string, std::string> &b) {
                         return a.first < b.first;
                     });
    return nodes;
}

// The level of a node that joins the scene or is refused for its depth,
// counted up its chain to the root or the scene's object, at most one past
// the bound (so a loop ends too).
int LevelOf(const std::vector<std::pair<std::string, std::string>> &nodes, const SceneLinkPlan &plan,
            size_t node) {
    int level = 1;
    size_t top = node;
    while (plan.parent[top] >= 0 && level <= SCENE_MAX_TREE_DEPTH) {
        top = size_t(plan.parent[top]);
        ++level;
    }
    if (plan.parent[top] == SceneLinkPlan::SCENE_OBJECT)
        level += HeldLevel(nodes[top].second);
    return std::min(level, SCENE_MAX_TREE_DEPTH + 1);
}

// Each check walks at most the depth bound up from a node, so a plan of any
// shape is checked in time linear in its nodes.
void CheckPlan(const std::vector<std::pair<std::string, std::string>> &nodes, const SceneLinkPlan &plan) {
    if (plan.accepted.size() != nodes.size() || plan.parent.size() != nodes.size() ||
        plan.deep.size() != nodes.size())
        Fail("the plan does not cover every node");
    std::vector<bool> branchTop(nodes.size(), false);
    for (const SceneLinkPlan::DeepBranch &branch : plan.tooDeep) {
        if (branch.node >= nodes.size() || !plan.deep[branch.node] || branchTop[branch.node])
            Fail("a refused branch starts at a node that is not refused for its depth, or twice");
        branchTop[branch.node] = true;
    }
    std::set<std::string> names;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const bool first = HeldLevel(nodes[i].first) < 0 && names.insert(nodes[i].first).second;
        if (plan.accepted[i] && plan.deep[i])
            Fail("a node is accepted and refused");
        if (first != (plan.accepted[i] || plan.deep[i]))
            Fail("a node is accepted that is not the first of its name, or the first is refused for it");
        const int parent = plan.parent[i];
        if (parent >= int(nodes.size()) || parent < SceneLinkPlan::SCENE_OBJECT)
            Fail("a parent that is neither a node, the root nor the scene's object");
        if (!first)
            continue;
        if (parent >= 0 && !plan.accepted[size_t(parent)] && !plan.deep[size_t(parent)])
            Fail("a node hangs below a node that does not join the scene");
        if (parent == SceneLinkPlan::SCENE_OBJECT && HeldLevel(nodes[i].second) < 0)
            Fail("a node hangs below an object the scene does not hold");
        if (plan.accepted[i]) {
            if (parent >= 0 && !plan.accepted[size_t(parent)])
                Fail("an accepted node hangs below a refused one");
            if (LevelOf(nodes, plan, i) > SCENE_MAX_TREE_DEPTH)
                Fail("an accepted node lies deeper than the bound, or the links make a loop");
        } else if (branchTop[i]) {
            // One level below the bound: its parent joins the scene at the bound.
            if (parent >= 0 ? !plan.accepted[size_t(parent)] || LevelOf(nodes, plan, size_t(parent)) !=
                                                                     SCENE_MAX_TREE_DEPTH
                            : LevelOf(nodes, plan, i) <= SCENE_MAX_TREE_DEPTH)
                Fail("a refused branch does not start below the bound");
        } else if (parent < 0 || !plan.deep[size_t(parent)]) {
            Fail("a node refused for its depth hangs below none that is");
        }
    }
    // The nodes of each branch, counted at its top.
    size_t deepNodes = 0;
    size_t listed = 0;
    for (size_t i = 0; i < nodes.size(); ++i)
        deepNodes += plan.deep[i] ? 1 : 0;
    for (const SceneLinkPlan::DeepBranch &branch : plan.tooDeep)
        listed += 1 + branch.below;
    if (listed != deepNodes)
        Fail("the refused branches do not count every node refused for its depth");
}

// The lights and geometry objects that join the scene: the first record of a
// name in the order lights, geometry objects, cameras, where the plan accepts
// that name.
void CheckExclusions(const ScenePack::Scene &scene, const std::vector<std::pair<std::string, std::string>> &nodes,
                     const SceneLinkPlan &plan) {
    SeededStringSet acceptedNames, seen;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (plan.accepted[i])
            acceptedNames.insert(nodes[i].first);
    std::vector<std::vector<std::string>> lists;
    for (const ScenePack::Light &light : scene.light()) {
        const std::string &name = light.object().name();
        if (!seen.insert(name).second || !acceptedNames.count(name))
            continue;
        // A light takes at most 65535 names.
        const int count = std::min(light.excludedobject_size(), 65535);
        lists.emplace_back(light.excludedobject().begin(), light.excludedobject().begin() + count);
    }
    std::vector<std::string> geometry;
    for (const ScenePack::GeomObject &object : scene.geomobject()) {
        const std::string &name = object.object().name();
        if (seen.insert(name).second && acceptedNames.count(name))
            geometry.push_back(name);
    }
    std::vector<const std::vector<std::string> *> excluded;
    for (const std::vector<std::string> &list : lists)
        excluded.push_back(&list);
    const std::vector<std::pair<size_t, size_t>> pairs = MatchLightExclusions(excluded, geometry);

    std::unordered_set<uint64_t> matched;
    size_t lastLight = 0;
    for (const auto &pair : pairs) {
        if (pair.first >= lists.size() || pair.second >= geometry.size() || pair.first < lastLight)
            Fail("an exclusion outside the lights or objects, or out of the lights' order");
        lastLight = pair.first;
        if (!matched.insert(uint64_t(pair.first) << 32 | uint64_t(pair.second)).second)
            Fail("an object is excluded twice by one light");
    }
    SeededStringMap<size_t> objectIndex;
    for (size_t g = 0; g < geometry.size(); ++g)
        objectIndex.emplace(geometry[g], g);
    size_t expected = 0;
    for (size_t l = 0; l < lists.size(); ++l) {
        SeededStringSet listed;
        for (const std::string &name : lists[l]) {
            auto found = objectIndex.find(name);
            if (found == objectIndex.end() || !listed.insert(name).second)
                continue;
            ++expected;
            if (!matched.count(uint64_t(l) << 32 | uint64_t(found->second)))
                Fail("a light does not exclude an object its list names");
        }
    }
    if (expected != pairs.size())
        Fail("a light excludes an object its list does not name");
}

bool IsLong(const std::string &name) { return name.size() > SCENE_MAX_NAME_BYTES; }

// The names of a list of records, those of long names left out.
template <class Records, class NameOf> std::vector<std::string> ShortNames(const Records &records, NameOf nameOf) {
    std::vector<std::string> names;
    for (const auto &record : records)
        if (!IsLong(nameOf(record)))
            names.push_back(nameOf(record));
    return names;
}

template <class Records, class NameOf> std::vector<std::string> Names(const Records &records, NameOf nameOf) {
    std::vector<std::string> names;
    for (const auto &record : records)
        names.push_back(nameOf(record));
    return names;
}

const auto imageName = [](const ScenePack::TextureImage &image) -> const std::string & { return image.name(); };
const auto materialName = [](const ScenePack::Material &material) -> const std::string & { return material.name(); };
const auto lightName = [](const ScenePack::Light &light) -> const std::string & { return light.object().name(); };
const auto objectName = [](const ScenePack::GeomObject &object) -> const std::string & {
    return object.object().name();
};
const auto cameraName = [](const ScenePack::Camera &camera) -> const std::string & { return camera.object().name(); };

// Takes the long names out as the loader does and checks what is left: the
// records of short names in their order, no long name anywhere the loader
// reads one, and one line per refused part that names the file and stays short.
void LeaveOutLongNames(ScenePack::Scene &scene) {
    const std::vector<std::string> images = ShortNames(scene.textureimage(), imageName);
    const std::vector<std::string> materials = ShortNames(scene.material(), materialName);
    const std::vector<std::string> lights = ShortNames(scene.light(), lightName);
    const std::vector<std::string> objects = ShortNames(scene.geomobject(), objectName);
    const std::vector<std::string> cameras = ShortNames(scene.camera(), cameraName);
    size_t refusals = size_t(scene.textureimage_size() + scene.material_size() + scene.light_size() +
                             scene.geomobject_size() + scene.camera_size()) -
                      (images.size() + materials.size() + lights.size() + objects.size() + cameras.size());
    for (const ScenePack::Material &material : scene.material()) {
        if (IsLong(material.name()))
            continue;
        for (const ScenePack::TextureMap &map : material.texturemap()) {
            if (IsLong(map.typename_())) {
                ++refusals;
                continue;
            }
            for (const std::string &texture : map.texture())
                refusals += IsLong(texture);
        }
    }
    const auto longParent = [](const ScenePack::ObjectProperties &object) {
        return !IsLong(object.name()) && IsLong(object.parentname());
    };
    for (const ScenePack::Light &light : scene.light())
        refusals += longParent(light.object());
    for (const ScenePack::GeomObject &object : scene.geomobject())
        refusals += longParent(object.object());
    for (const ScenePack::Camera &camera : scene.camera())
        refusals += longParent(camera.object());
    for (const ScenePack::GeomObject &object : scene.geomobject())
        if (!IsLong(object.object().name()) && object.meshframe_size() > 0)
            for (const ScenePack::Mesh &mesh : object.meshframe(0).mesh())
                refusals += IsLong(mesh.materialname());

    const std::string file = "Fuzzed.scn";
    const std::vector<std::string> lines = LeaveOutLongSceneNames(scene, file);
    if (lines.size() != refusals)
        Fail("the lines do not count the parts refused for their names");
    for (const std::string &line : lines)
        if (line.compare(0, 7, "ERROR: ") != 0 || line.find(" of scene file " + file + " ") == std::string::npos ||
            line.size() > 400)
            Fail("a refusal line that does not name the scene file or is not short");
    if (Names(scene.textureimage(), imageName) != images || Names(scene.material(), materialName) != materials ||
        Names(scene.light(), lightName) != lights || Names(scene.geomobject(), objectName) != objects ||
        Names(scene.camera(), cameraName) != cameras)
        Fail("the records of short names are not all kept in their order");
    for (const ScenePack::Material &material : scene.material())
        for (const ScenePack::TextureMap &map : material.texturemap()) {
            if (IsLong(map.typename_()))
                Fail("a map of a long type name is kept");
            for (const std::string &texture : map.texture())
                if (IsLong(texture))
                    Fail("a long texture name is kept");
        }
    const auto checkNode = [](const ScenePack::ObjectProperties &object) {
        if (IsLong(object.parentname()))
            Fail("a long parent name is kept");
    };
    for (const ScenePack::Light &light : scene.light()) {
        checkNode(light.object());
        for (const std::string &name : light.excludedobject())
            if (IsLong(name))
                Fail("a light keeps a long name in its list");
    }
    for (const ScenePack::GeomObject &object : scene.geomobject()) {
        checkNode(object.object());
        for (const ScenePack::MeshFrame &frame : object.meshframe())
            for (const ScenePack::Mesh &mesh : frame.mesh())
                if (IsLong(mesh.materialname()))
                    Fail("a mesh keeps a long material name");
    }
    for (const ScenePack::Camera &camera : scene.camera())
        checkNode(camera.object());
    if (scene.has_environment())
        for (const std::string &name : scene.environment().ambientexcludedobject())
            if (IsLong(name))
                Fail("the environment keeps a long name in its list");
}

// Each map keeps the first of its texture names up to the bound, in their
// order, and each map cut has one short line naming the scene file.
void CutTextureLists(ScenePack::Scene &scene) {
    std::vector<std::vector<std::string>> before;
    size_t cut = 0;
    for (const ScenePack::Material &material : scene.material())
        for (const ScenePack::TextureMap &map : material.texturemap()) {
            before.emplace_back(map.texture().begin(), map.texture().end());
            cut += map.texture_size() > SCENE_MAP_MAX_TEXTURES;
        }
    const std::string file = "Fuzzed.scn";
    const std::vector<std::string> lines = CutLongTextureLists(scene, file);
    if (lines.size() != cut)
        Fail("the lines do not count the maps cut");
    for (const std::string &line : lines)
        if (line.compare(0, 7, "ERROR: ") != 0 || line.find(" of scene file " + file + " ") == std::string::npos ||
            line.size() > 400)
            Fail("a cut map's line that does not name the scene file or is not short");
    size_t m = 0;
    for (const ScenePack::Material &material : scene.material())
        for (const ScenePack::TextureMap &map : material.texturemap()) {
            const std::vector<std::string> &listed = before[m++];
            const size_t kept = std::min(listed.size(), size_t(SCENE_MAP_MAX_TEXTURES));
            if (size_t(map.texture_size()) != kept || !std::equal(map.texture().begin(), map.texture().end(),
                                                                  listed.begin()))
                Fail("a map does not keep the first of its texture names");
        }
}

// Every node's keyframe track, all kept as the scene keeps them: each table
// holds at most a run per frame and one more, however many ticks it spans.
void CheckTracks(const ScenePack::Scene &scene) {
    std::vector<const ScenePack::ObjectProperties *> records;
    for (const ScenePack::Light &light : scene.light())
        records.push_back(&light.object());
    for (const ScenePack::GeomObject &object : scene.geomobject())
        records.push_back(&object.object());
    for (const ScenePack::Camera &camera : scene.camera())
        records.push_back(&camera.object());
    std::vector<KeyframeTrack> tracks;
    tracks.reserve(records.size());
    for (const ScenePack::ObjectProperties *record : records) {
        tracks.push_back(BuildKeyframeTrack(*record));
        const KeyframeTrack &track = tracks.back();
        const FrameIndexTable &table = track.frameIndexTable;
        const std::vector<FrameIndexTable::Run> &runs = table.GetRuns();
        if (runs.size() > track.matrices.size() + 1 || table.size() > KeyframeTrack::kMaxTicks)
            Fail("a frame-index table larger than its frames allow");
        if (runs.empty() || runs.front().start != 0)
            Fail("a frame-index table that does not start at tick 0");
        for (size_t r = 0; r < runs.size(); ++r) {
            if (runs[r].frame < 0 || (size_t(runs[r].frame) >= track.matrices.size() && runs[r].frame != 0))
                Fail("a frame-index table names a frame that does not exist");
            if (r > 0 && (runs[r].start <= runs[r - 1].start || runs[r].frame == runs[r - 1].frame))
                Fail("runs of a frame-index table out of order or not merged");
            if (runs[r].start >= table.size() || table[runs[r].start] != runs[r].frame ||
                (r > 0 && table[runs[r].start - 1] != runs[r - 1].frame))
                Fail("a tick's entry is not its run's frame");
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > size_t(SCENE_FILE_MAX_BYTES))
        return 0;
    if (size > 0) {
        MemoryStorageFile cut(data, size, size / 2);
        ScenePack::Scene scene;
        // Or the count that reads first passes a bound before the cut.
        const SceneFileResult result = ParseSceneFile(cut, scene);
        if ((result != SCENE_FILE_UNREADABLE && result != SCENE_FILE_TOO_LARGE) || scene.ByteSizeLong() != 0)
            Fail("a file whose reads come up short gave records");
    }

    MemoryStorageFile file(data, size, size);
    ScenePack::Scene scene;
    const SceneFileResult result = ParseSceneFile(file, scene);
    if (result == SCENE_FILE_UNREADABLE)
        Fail("a whole file in memory is unreadable");
    LeaveOutLongNames(scene);
    CutTextureLists(scene);

    const int items = CountSceneItems(scene);
    if (items != scene.textureimage_size() + scene.material_size() + scene.geomobject_size() + scene.camera_size() +
                     scene.light_size())
        Fail("the item count is off");
    const SceneImageTable images = BuildSceneImageTable(scene);
    for (const ScenePack::TextureImage &image : scene.textureimage()) {
        auto found = images.find(image.name());
        if (found == images.end())
            Fail("an image is missing from the table");
    }
    // The table holds the last image of each name.
    SeededStringMap<const ScenePack::TextureImage *> lastImages;
    for (const ScenePack::TextureImage &image : scene.textureimage())
        lastImages[image.name()] = &image;
    for (const auto &entry : images)
        if (entry.second != lastImages[entry.first])
            Fail("the table does not hold the last image of a name");
    if (scene.has_environment()) {
        const SceneEnvironment environment(scene.environment());
        if ((environment.GetAmbientColor() >> 24) != 0xFF)
            Fail("the ambient colour is not opaque");
        for (const std::string &name : scene.environment().ambientexcludedobject())
            if (environment.IsExcluded(name) != environment.hasAmbient)
                Fail("the exclusion list counts without a colour");
    }
    for (const ScenePack::GeomObject &object : scene.geomobject()) {
        const std::string folder = GetSceneTextureFolder(object.object().name());
        if (folder.size() < 9 || folder.compare(folder.size() - 9, 9, ".textures") != 0)
            Fail("a texture folder without its ending");
    }
    const std::vector<std::pair<std::string, std::string>> nodes = LoadNodes(scene);
    const SceneLinkPlan plan = PlanSceneLinks(nodes, HeldLevel);
    CheckPlan(nodes, plan);
    CheckExclusions(scene, nodes, plan);
    CheckTracks(scene);
    return 0;
}
