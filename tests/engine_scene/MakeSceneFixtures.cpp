// Writes every scene of the fixture catalogue as "<name>.scene" into the folder
// given on the command line (default: the current folder), and lists them.
// With --seeds it writes them as the scene fuzz target's corpus instead:
// "seed-<name>" for the catalogue and the wire-level edge files. With
// --hostile it writes the smallest hostile files of the corpus instead
// ("hostile-<name>"), which the scene container's tests load into a Scene.

#include "SceneFixtures.h"
#include "WireBytes.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool WriteBytes(const std::string &path, const std::string &bytes, const char *description) {
    FILE *file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file && std::fclose(file) != 0)
        written = false;
    if (written)
        std::printf("%s: %s\n", path.c_str(), description);
    else
        std::fprintf(stderr, "FAILED to write %s\n", path.c_str());
    return written;
}

struct HostileFile {
    const char *name;
    const char *description;
    std::string bytes;
};

// A node of only a name and a parent name (no frame: the files stay small).
ScenePack::ObjectProperties *AddBareNode(ScenePack::Scene &scene, const std::string &name,
                                         const std::string &parent = "") {
    ScenePack::ObjectProperties *object = scene.add_geomobject()->mutable_object();
    object->set_name(name);
    if (!parent.empty())
        object->set_parentname(parent);
    return object;
}

// `levels` arrays inside one another.
std::string NestedArrays(int levels) { return std::string(size_t(levels), '[') + std::string(size_t(levels), ']'); }

std::vector<HostileFile> HostileFiles() {
    using namespace SceneFixtures;
    std::vector<HostileFile> files;
    {
        // Each node the parent of the next: a tree update that recursed per
        // level ran a thread's stack of 1 MB out well before this depth.
        ScenePack::Scene scene;
        AddBareNode(scene, "L0");
        for (int i = 1; i < 40000; ++i)
            AddBareNode(scene, "L" + std::to_string(i), "L" + std::to_string(i - 1));
        files.push_back({"deep-chain", "a chain of 40,000 nodes", Serialize(scene)});
    }
    {
        ScenePack::Scene scene;
        AddMaterial(scene, "Deep", 1, 1, 1)->set_metadata(NestedArrays(65));
        AddBareNode(scene, "Deep")->set_metadata(NestedArrays(100000));
        AddBareNode(scene, "Shallow")->set_metadata("{\"kept\": [1, 2]}");
        files.push_back({"deep-metadata", "metadata nested 100,000 levels, and 65", Serialize(scene)});
    }
    {
        std::string wide = "[{}";
        for (int i = 1; i < 80000; ++i)
            wide += ",{}";
        ScenePack::Scene scene;
        AddBareNode(scene, "Wide")->set_metadata(wide + "]");
        files.push_back({"wide-metadata", "metadata of 80,000 empty objects", Serialize(scene)});
    }
    {
        ScenePack::Scene scene;
        for (int i = 0; i < 1500; ++i)
            AddBareNode(scene, "Noise" + std::to_string(i))->set_metadata("{");
        files.push_back({"noisy", "1,500 nodes with a log line each", Serialize(scene)});
    }
    // Empty records of two bytes each, one more than a file may hold.
    files.push_back({"many-materials", "16,385 empty materials", std::string(2 * 16385, '\0')});
    for (size_t i = 0; i < files.back().bytes.size(); i += 2)
        files.back().bytes[i] = '\x12';
    files.push_back({"many-objects", "262,145 empty geometry objects", std::string(2 * 262145, '\0')});
    for (size_t i = 0; i < files.back().bytes.size(); i += 2)
        files.back().bytes[i] = '\x1a';
    return files;
}

} // namespace

int main(int argc, char **argv) {
    bool seeds = false, hostile = false;
    std::string folder = ".";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--seeds")
            seeds = true;
        else if (std::string(argv[i]) == "--hostile")
            hostile = true;
        else
            folder = argv[i];
    }
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '\\';
    if (hostile) {
        int failures = 0;
        for (const HostileFile &file : HostileFiles())
            if (!WriteBytes(folder + "hostile-" + file.name, file.bytes, file.description))
                ++failures;
        return failures == 0 ? 0 : 1;
    }
    const std::string prefix = seeds ? "seed-" : "";
    const std::string suffix = seeds ? "" : ".scene";
    int failures = 0;
    for (const SceneFixtures::Fixture &fixture : SceneFixtures::Catalogue()) {
        ScenePack::Scene scene;
        fixture.build(scene);
        if (!WriteBytes(folder + prefix + fixture.name + suffix, SceneFixtures::Serialize(scene),
                        fixture.description))
            ++failures;
    }
    if (seeds) {
        for (const WireBytes::EdgeFile &edge : WireBytes::EdgeFiles())
            if (!WriteBytes(folder + prefix + edge.name, edge.bytes, "wire-level edge case"))
                ++failures;
    }
    return failures == 0 ? 0 : 1;
}
