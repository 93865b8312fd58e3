// A whole scene file as the scene's loader reads it: through the storage
// file stream into the parse, once whole and once with the file's reads cut
// short, then the walk over the parsed records that the loader makes before it
// builds nodes. Checks: a read that comes up short never yields records; the
// item count and the image table agree with the records; the environment's
// colour is opaque and its list counts only with a colour; the link plan of
// the load's nodes accepts each name once and makes a tree.
#include "Engine/SceneFile.h"
#include "foundation/Storage.h"

#include "MemoryStorageFile.h"

#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "scene_load: %s\n", what);
    std::abort();
}

void CheckPlan(const ScenePack::Scene &scene) {
    // The load's nodes in the order the loader registers them.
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
    // Names of a few letters stand for objects an earlier load left.
    const auto held = [](const std::string &name) { return name.size() == 1; };
    const SceneLinkPlan plan = PlanSceneLinks(nodes, held);
    if (plan.accepted.size() != nodes.size() || plan.parent.size() != nodes.size())
        Fail("the plan does not cover every node");
    std::set<std::string> names;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const bool first = !held(nodes[i].first) && names.insert(nodes[i].first).second;
        if (plan.accepted[i] != first)
            Fail("a node is accepted that is not the first of its name, or refused that is");
        const int parent = plan.parent[i];
        if (parent >= int(nodes.size()) || (parent >= 0 && !plan.accepted[size_t(parent)]))
            Fail("a node hangs below a node that does not join the scene");
        // Up the chain in at most as many steps as there are nodes.
        size_t steps = 0;
        for (int at = parent; at >= 0; at = plan.parent[size_t(at)])
            if (++steps > nodes.size() || at == int(i))
                Fail("the links make a loop");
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
    for (const auto &entry : images) {
        // The table holds the last image of each name.
        const ScenePack::TextureImage *last = nullptr;
        for (const ScenePack::TextureImage &image : scene.textureimage())
            if (image.name() == entry.first)
                last = &image;
        if (entry.second != last)
            Fail("the table does not hold the last image of a name");
    }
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
    CheckPlan(scene);
    return 0;
}
