// Preparing 500 materials that share 20 meta-effect files, run by hand:
//   wine build/win64/tests/engine_materials/engine_materials_bench.exe
// or, for what one more material costs over a large effect file:
//   wine ... engine_materials_bench.exe memory MATERIALS EFFECT_BYTES
// Material k uses effect file k mod 20, and its Lua code reads the material's
// value "Shade", which is 0 or 1: 40 distinct builds. Prints the time of the
// first preparation of all materials and of a second one (every material
// marked for preparation again), the effect files read, the Lua evaluations
// (each chunk reports itself to the log) and the effect XML builds.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestHost.h"
#include "PeakMemory.h"
#include "Engine/EffectManager.h"
#include "Engine/Material.h"
#include "TestEffects.h"
#include "foundation/Log.h"
#include "foundation/Storage.h"

namespace {

const int EFFECTS = 20;
const int MATERIALS = 500;

std::string BenchEffect(int index) {
    const std::string name = "Bench.E" + std::to_string(index);
    return "<Effect>\n<Name>" + name + "</Name>\n<Condition><Texture>Diffuse</Texture></Condition>\n"
           "<lua>\nPrintToLog('evaluated')\nlocal shade = Variable.Shade\n"
           "print('<Technique><Name>" + name + "-' .. shade .. '</Name>')\n"
           "for pass = 1, 3 do\n"
           "  print('<Pass><Stage><Texture Value=\"Variable:Diffuse\"/>'\n"
           "    .. '<TextureStageState State=\"COLOROP\" Value=\"MODULATE\"/>'\n"
           "    .. '<TextureStageState State=\"TEXCOORDINDEX\" Value=\"Variable:DiffuseTexCoordIndex\"/></Stage>'\n"
           "    .. '<RenderState State=\"FOGCOLOR\" Value=\"' .. (shade * 16 + pass) .. '\"/>'\n"
           "    .. '<RenderState State=\"TEXTUREFACTOR\" Value=\"Variable:TextureFactor\"/>'\n"
           "    .. '<VertexShaderConstant Register=\"0\" Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>'\n"
           "    .. '</Pass>')\n"
           "end\n"
           "print('</Technique>')\n</lua>\n</Effect>\n";
}

int CountInLog(size_t from, const std::string &text) {
    const std::string log = GlobalLog.GetTextSince(from);
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The private bytes one more prepared material costs over a meta effect of
// `bytes` bytes (LargeMetaEffect), all materials taking one shared build: the
// first material is made before the count starts, so the effect's own parts
// (its text, the manager's copy, the cached build) are not counted.
int MeasureMemory(int count, size_t bytes) {
    EffectFolder effects("bench-memory");
    effects.Add("large.xml", LargeMetaEffect("Bench.Large", bytes));
    effects.Mount();
    std::vector<std::unique_ptr<Material>> materials;
    const auto prepare = [&materials]() {
        materials.emplace_back(new Material("M" + std::to_string(materials.size())));
        Material &material = *materials.back();
        material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
        material.SetEffectPattern("Bench\\.Large");
        return material.GetPassCount();
    };
    const int passes = prepare();
    const size_t before = PrivateBytes();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        prepare();
    const double seconds = Seconds(start);
    const size_t after = PrivateBytes();
    std::printf("%d materials over a meta effect of %u bytes (%d passes): %.1f KB private bytes per material, "
                "%.1f us each\n",
                count, unsigned(bytes), passes, double(after - before) / 1024.0 / count, seconds * 1e6 / count);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    EngineTestHost host(64, 64);
    if (!host.IsReady()) {
        std::printf("no device: %s\n", host.Error().c_str());
        return 1;
    }
    if (argc == 4 && std::string(argv[1]) == "memory")
        return MeasureMemory(std::atoi(argv[2]), size_t(std::atoll(argv[3])));
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "veloran-material-bench-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    for (int i = 0; i < EFFECTS; ++i) {
        FILE *file = std::fopen((folder + "\\bench" + std::to_string(i) + ".xml").c_str(), "wb");
        const std::string text = BenchEffect(i);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    Storage::CDiskStorage storage;
    storage.SetBasePath(folder.c_str());
    Storage::GetMainStorage()->Mount(&storage, true);

    std::vector<std::unique_ptr<Material>> materials;
    for (int k = 0; k < MATERIALS; ++k) {
        materials.emplace_back(new Material("M" + std::to_string(k)));
        Material &material = *materials.back();
        material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
        material.SetEffectPattern("Bench\\.E" + std::to_string(k % EFFECTS));
        material.SetExtraVariable("Shade", (k / EFFECTS) % 2);
    }

    const size_t logStart = GlobalLog.GetWrittenSize();
    auto start = std::chrono::steady_clock::now();
    int passes = 0;
    for (auto &material : materials)
        passes += material->GetPassCount();
    const double first = Seconds(start);
    const int evaluations = CountInLog(logStart, "- evaluated");

    EffectManager *manager = EffectManager::GetInstance(Storage::GetMainStorage());
    int filesBuilt = 0;
    for (const EffectFileEntry &entry : manager->GetEffectFiles())
        filesBuilt += entry.effect.expired() ? 0 : 1;
    const size_t builds = manager->GetBuiltEffectCount();

    // Every material prepares itself again, as after an effect file changed.
    const size_t secondStart = GlobalLog.GetWrittenSize();
    for (auto &material : materials)
        material->SetEffectPattern(material->GetEffectPattern());
    start = std::chrono::steady_clock::now();
    for (auto &material : materials)
        passes += material->GetPassCount();
    const double second = Seconds(start);
    const int secondEvaluations = CountInLog(secondStart, "- evaluated");

    std::printf("materials %d, effect files %d, distinct builds expected %d\n", MATERIALS, EFFECTS, 2 * EFFECTS);
    std::printf("first preparation:  %.3f s (%.1f us per material)\n", first, first * 1e6 / MATERIALS);
    std::printf("second preparation: %.3f s (%.1f us per material)\n", second, second * 1e6 / MATERIALS);
    std::printf("effect files read and built: %d\n", filesBuilt);
    std::printf("Lua evaluations: %d first, %d second\n",
                evaluations, secondEvaluations);
    std::printf("effect XML builds (cached): %u\n", unsigned(builds));
    std::printf("passes prepared: %d\n", passes);

    materials.clear();
    Storage::GetMainStorage()->Unmount(&storage);
    for (int i = 0; i < EFFECTS; ++i)
        DeleteFileA((folder + "\\bench" + std::to_string(i) + ".xml").c_str());
    RemoveDirectoryA(folder.c_str());
    return 0;
}
