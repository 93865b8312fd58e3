// Writes the demo scene "Night" into a folder (default: the current one): the
// scene file Night.scn and its folder Night.textures with the images the
// file names. Run by hand under Wine when the scene changes:
//   wine make_night_scene.exe Z:\...\engine\data\Scenes\Night
// The effects, their Lua library and the parameter file beside them are
// written by hand.

#include "NightScene.h"
#include "SceneFixtures.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool WriteFile(const std::string &path, const std::string &bytes) {
    FILE *file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file && std::fclose(file) != 0)
        written = false;
    std::printf("%s %s (%u bytes)\n", written ? "wrote" : "FAILED to write", path.c_str(), unsigned(bytes.size()));
    return written;
}

} // namespace

int main(int argc, char **argv) {
    std::string folder = argc > 1 ? argv[1] : ".";
    if (folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    ScenePack::Scene scene;
    NightScene::BuildNightScene(scene);
    bool written = WriteFile(folder + NightScene::SCENE_FILE, SceneFixtures::Serialize(scene));
    const std::string textures = folder + "Night.textures\\";
    CreateDirectoryA(textures.c_str(), nullptr);
    for (const auto &file : NightScene::NightTextureFiles())
        written = WriteFile(textures + file.first, file.second) && written;
    return written ? 0 : 1;
}
