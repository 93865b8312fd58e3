// Writes every scene of the fixture catalogue as "<name>.scene" into the folder
// given on the command line (default: the current folder), and lists them.
// With --seeds it writes them as the scene fuzz target's corpus instead:
// "seed-<name>" for the catalogue and the wire-level edge files.

#include "SceneFixtures.h"
#include "WireBytes.h"

#include <cstdio>
#include <string>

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

} // namespace

int main(int argc, char **argv) {
    bool seeds = false;
    std::string folder = ".";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--seeds")
            seeds = true;
        else
            folder = argv[i];
    }
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '\\';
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
