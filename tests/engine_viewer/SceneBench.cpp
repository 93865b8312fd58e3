// The scene benchmarks, run by hand (not a test):
//   wine engine_scene_bench.exe --data <Night folder> --data <Effects> --data <Textures>
//        --tuning <Night.tuning> --material-set Night [--objects 2000] [--frames 100]
//        [--rounds 7] [--loads 9] [--scale 10000] [--work FOLDER]
// (tools/view-scene.sh --bench runs it with the demo scene's folders.)
//
// The demo scene "Night" grows by static boulders to --objects objects and is
// written to the work folder (default: a fresh folder in %TEMP%) with its
// images, then
//   frame  the scene is drawn at a 64 x 64 back buffer; one of its frames is
//          recorded through CountingDevice (every state, target and draw call,
//          arguments copied) and its calls are issued again as a plain loop.
//          The engine's frames (camera, tree, octree and occluder marks,
//          lights, sort, materials and draws) and the loop's frames alternate
//          in rounds, both through the same counting wrapper, and both between
//          the same Clear/BeginScene and EndScene/Present. Printed per frame:
//          the wall time of the drawing section and the main thread's CPU time
//          of the whole frame, each the best round; the ratio engine / loop.
//   load   Scene::Load of the file against a plain load: reading the file,
//          protobuf's parse and one managed vertex and index buffer per mesh
//          filled with the file's bytes; alternating, the best of --loads each.
//   scale  Scene::Load of a scene of --scale items and of one of ten times as
//          many, of every kind a load looks up by name or links (objects of
//          one quad in chains of parents, keyframes, lights that exclude
//          objects, objects the environment leaves unlit) in the same
//          proportions; the best of three loads each (0 leaves the row out).
// After the timed loads one more load of each scene is counted rather than
// timed: the heap blocks it asks for by size and those it gives back
// (HeapCounts.h), which compare two builds whatever the machine's load.
// The goals are a frame at most 1.5 times the loop's, a load at most 3 times
// the plain one, and ten times the items loaded in at most 12 times the time.

#include "BenchClock.h"
#include "EngineTestHost.h"
#include "HeapCounts.h"
#include "NightScene.h"
#include "SceneFixtures.h"
#include "ViewerSupport.h"

#include "Engine/EffectManager.h"
#include "Engine/Mesh.h"
#include "Engine/OctreeManager.h"
#include "Engine/Scene.h"
#include "Engine/ScenePack.h"
#include "Engine/TuningControl.h"
#include "MeshFixtures.h"
#include "foundation/Storage.h"

#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const char BENCH_SCENE[] = "NightBench.scn";
const D3DCOLOR NIGHT_SKY = D3DCOLOR_XRGB(6, 9, 22);

struct Options {
    std::vector<std::string> dataFolders;
    std::string tuning;
    std::string materialSet;
    std::string work;
    int objects = 2000;
    int frames = 100;
    int rounds = 7;
    int loads = 9;
    int scale = 10000;
};

bool ParseOptions(int argc, char **argv, Options &options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--data")
            options.dataFolders.push_back(value);
        else if (name == "--tuning")
            options.tuning = value;
        else if (name == "--material-set")
            options.materialSet = value;
        else if (name == "--work")
            options.work = value;
        else if (name == "--objects")
            options.objects = std::atoi(value.c_str());
        else if (name == "--frames")
            options.frames = std::max(1, std::atoi(value.c_str()));
        else if (name == "--rounds")
            options.rounds = std::max(1, std::atoi(value.c_str()));
        else if (name == "--loads")
            options.loads = std::max(1, std::atoi(value.c_str()));
        else if (name == "--scale")
            options.scale = std::max(0, std::atoi(value.c_str()));
        else
            return false;
    }
    return argc % 2 == 1;
}

bool WriteBytes(const std::string &path, const std::string &bytes) {
    FILE *file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file && std::fclose(file) != 0)
        written = false;
    return written;
}

bool ReadBytes(const std::string &path, std::string &bytes) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bytes.clear();
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.append(block, got);
    const bool read = !std::ferror(file);
    std::fclose(file);
    return read;
}

// The scaled scene and its images in the work folder; the number of objects.
int WriteBenchScene(const std::string &folder, int objects) {
    ScenePack::Scene base;
    NightScene::BuildNightScene(base);
    const int baseObjects = base.geomobject_size() + base.light_size() + base.camera_size();
    ScenePack::Scene scene;
    NightScene::BuildNightScene(scene, std::max(0, objects - baseObjects));
    const std::string textures = folder + "\\NightBench.textures";
    CreateDirectoryA(textures.c_str(), nullptr);
    bool written = WriteBytes(folder + "\\" + BENCH_SCENE, SceneFixtures::Serialize(scene));
    for (const auto &file : NightScene::NightTextureFiles())
        written = WriteBytes(textures + "\\" + file.first, file.second) && written;
    return written ? scene.geomobject_size() + scene.light_size() + scene.camera_size() : 0;
}

// The scaling scene of about `items` items: per hundred, 98 geometry objects
// of one quad hanging in chains of ten parents, every tenth on keyframes
// and every tenth left out of the environment's ambient colour, one light
// that excludes ten of the objects, and the node the chains hang below.
void BuildScalingScene(ScenePack::Scene &scene, int items) {
    using namespace SceneFixtures;
    AddMaterial(scene, "Plain", 0.6f, 0.6f, 0.6f);
    ScenePack::Environment *environment = scene.mutable_environment();
    SetColor(environment->mutable_ambient(), 0.1f, 0.1f, 0.1f);
    const SceneFixtures::Shape quad = SceneFixtures::QuadShape(0.5f, 0.5f);
    char name[32];
    for (int block = 0; block < items / 100; ++block) {
        std::snprintf(name, sizeof name, "Lamp%07d", block);
        ScenePack::Light *light = AddLight(scene, name, ScenePack::Light::POINT, Translation(0, 0, 5));
        std::snprintf(name, sizeof name, "Group%07d", block);
        const std::string group = name;
        AddNode(scene, group, "", Translation(float(block % 100), float(block / 100), 0));
        std::string parent = group;
        for (int i = 0; i < 98; ++i) {
            std::snprintf(name, sizeof name, "Item%07d_%02d", block, i);
            ScenePack::GeomObject *object = AddNode(scene, name, i % 10 == 0 ? group : parent, Translation(0.1f, 0, 0));
            AddShapeMesh(AddMeshFrame(object, 0), "Plain", quad);
            if (i % 10 == 3) {
                AddMatrixFrame(object->mutable_object(), 1000, Translation(0.1f, 0.1f, 0));
                AddMatrixFrame(object->mutable_object(), 2000, Translation(0.1f, 0, 0));
                object->mutable_object()->set_animtimeend(2000);
            }
            if (i % 10 == 7) {
                environment->add_ambientexcludedobject(name);
                light->add_excludedobject(name);
            }
            parent = name;
        }
    }
}

// Reading, parsing and uploading the file's meshes as a program without the
// engine would.
bool PlainLoad(IDirect3DDevice9 *device, const std::string &path,
               std::vector<Microsoft::WRL::ComPtr<IUnknown>> &buffers, size_t &meshes) {
    std::string bytes;
    ScenePack::Scene scene;
    if (!ReadBytes(path, bytes) || !scene.ParseFromString(bytes))
        return false;
    meshes = 0;
    for (const ScenePack::GeomObject &object : scene.geomobject()) {
        for (const ScenePack::MeshFrame &frame : object.meshframe()) {
            for (const ScenePack::Mesh &mesh : frame.mesh()) {
                ++meshes;
                Microsoft::WRL::ComPtr<IDirect3DVertexBuffer9> vertices;
                void *target = nullptr;
                const std::string &vertexBytes = mesh.vertices();
                if (vertexBytes.empty() ||
                    FAILED(device->CreateVertexBuffer(UINT(vertexBytes.size()), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED,
                                                      &vertices, nullptr)) ||
                    FAILED(vertices->Lock(0, 0, &target, 0)))
                    return false;
                std::copy(vertexBytes.begin(), vertexBytes.end(), static_cast<char *>(target));
                vertices->Unlock();
                buffers.push_back(vertices);
                const std::string &indexBytes = mesh.indices();
                if (indexBytes.empty())
                    continue;
                const bool wide = mesh.numindices() > 0 && indexBytes.size() / size_t(mesh.numindices()) == 4;
                Microsoft::WRL::ComPtr<IDirect3DIndexBuffer9> indices;
                if (FAILED(device->CreateIndexBuffer(UINT(indexBytes.size()), D3DUSAGE_WRITEONLY,
                                                     wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices,
                                                     nullptr)) ||
                    FAILED(indices->Lock(0, 0, &target, 0)))
                    return false;
                std::copy(indexBytes.begin(), indexBytes.end(), static_cast<char *>(target));
                indices->Unlock();
                buffers.push_back(indices);
            }
        }
    }
    return true;
}

struct FrameTimes {
    double section = 0;      // wall time of the drawing section, per frame
    double sectionCpu = 0;   // main thread CPU of the drawing section, per frame
    double cpu = 0;          // main thread CPU of the whole frame, per frame
};

FrameTimes RunFrames(EngineTestHost &host, int frames, const std::function<void()> &draw) {
    // The thread's CPU clock ticks coarsely (10 ms under Wine): the section's
    // share is the sum of many readings, right on average over the frames.
    double section = 0, sectionCpu = 0;
    const double cpuStart = ThreadCpuSeconds();
    for (int frame = 0; frame < frames; ++frame) {
        host.BeginFrame(NIGHT_SKY);
        const double cpu = ThreadCpuSeconds();
        const double start = WallSeconds();
        draw();
        section += WallSeconds() - start;
        sectionCpu += ThreadCpuSeconds() - cpu;
        host.EndFrame();
    }
    FrameTimes times;
    times.section = section / frames;
    times.sectionCpu = sectionCpu / frames;
    times.cpu = (ThreadCpuSeconds() - cpuStart) / frames;
    return times;
}

int DifferingPixels(const std::vector<D3DCOLOR> &a, const std::vector<D3DCOLOR> &b) {
    if (a.size() != b.size())
        return int(std::max(a.size(), b.size()));
    int differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (!PixelNear(a[i], b[i]))
            ++differing;
    return differing;
}

int Run(const Options &options) {
    std::string work = options.work;
    if (work.empty()) {
        char temp[MAX_PATH] = "";
        GetTempPathA(MAX_PATH, temp);
        work = std::string(temp) + "veloran-scene-bench-" + std::to_string(GetCurrentProcessId());
    }
    CreateDirectoryA(work.c_str(), nullptr);
    const int objects = WriteBenchScene(work, options.objects);
    if (!objects) {
        std::fprintf(stderr, "engine_scene_bench: cannot write the scene into %s\n", work.c_str());
        return 2;
    }

    EngineTestHost host(64, 64, EngineTestHost::COUNTING);
    if (!host.IsReady()) {
        std::fprintf(stderr, "engine_scene_bench: no device: %s\n", host.Error().c_str());
        return 2;
    }
    std::vector<std::string> folders = options.dataFolders;
    folders.insert(folders.begin(), work);
    DataMounts mounts(folders);
    if (!options.materialSet.empty())
        EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName(options.materialSet);
    TuningControl tuning;
    if (!options.tuning.empty() && !tuning.LoadFromFile(options.tuning, 1))
        std::fprintf(stderr, "engine_scene_bench: the parameter file %s did not load whole\n", options.tuning.c_str());

    // Loading. The first load builds what stays cached beyond a scene (effects).
    const std::string path = work + "\\" + BENCH_SCENE;
    std::unique_ptr<Scene> scene(new Scene());
    scene->Load(BENCH_SCENE);
    if (int(scene->GetObjects().size()) < objects) {
        std::fprintf(stderr, "engine_scene_bench: the scene holds %u of its %d objects\n",
                     unsigned(scene->GetObjects().size()), objects);
        return 3;
    }
    // The load asks the device for its capabilities per buffer; the same
    // number of plain queries is timed beside each load.
    CountingDevice &counting = *host.Counting();
    int capsCalls = 0;
    double engineLoad = 1e9, plainLoad = 1e9, capsLoad = 1e9;
    size_t meshes = 0;
    for (int round = 0; round < options.loads; ++round) {
        scene.reset(new Scene());
        counting.ResetCounts();
        double start = WallSeconds();
        scene->Load(BENCH_SCENE);
        engineLoad = std::min(engineLoad, WallSeconds() - start);
        capsCalls = counting.Calls(DeviceMethod::GetDeviceCaps);
        start = WallSeconds();
        for (int i = 0; i < capsCalls; ++i) {
            D3DCAPS9 caps;
            host.RealDevice()->GetDeviceCaps(&caps);
        }
        capsLoad = std::min(capsLoad, WallSeconds() - start);

        std::vector<Microsoft::WRL::ComPtr<IUnknown>> buffers;
        start = WallSeconds();
        if (!PlainLoad(host.Device(), path, buffers, meshes)) {
            std::fprintf(stderr, "engine_scene_bench: the plain load of %s failed\n", path.c_str());
            return 3;
        }
        plainLoad = std::min(plainLoad, WallSeconds() - start);
    }
    // One more load, its heap blocks counted rather than timed.
    scene.reset(new Scene());
    StartHeapCounting();
    scene->Load(BENCH_SCENE);
    const HeapCounts loadHeap = StopHeapCounting();

    // Scaling: the scene of --scale items and of ten times as many.
    double scaled[2] = {0, 0};
    size_t scaledObjects[2] = {0, 0};
    HeapCounts scaledHeap[2];
    for (int size = 0; options.scale > 0 && size < 2; ++size) {
        const int items = size == 0 ? options.scale : 10 * options.scale;
        ScenePack::Scene records;
        BuildScalingScene(records, items);
        const std::string name = "Scaling" + std::to_string(items) + ".scn";
        if (!WriteBytes(work + "\\" + name, SceneFixtures::Serialize(records))) {
            std::fprintf(stderr, "engine_scene_bench: cannot write %s into %s\n", name.c_str(), work.c_str());
            return 2;
        }
        scaled[size] = 1e9;
        for (int round = 0; round < 3; ++round) {
            std::unique_ptr<Scene> loaded(new Scene());
            // Every item loads, past what a load's budget admits by default.
            loaded->SetLoadBudget(uint64_t(1) << 40);
            const double start = WallSeconds();
            loaded->Load(name);
            scaled[size] = std::min(scaled[size], WallSeconds() - start);
            scaledObjects[size] = loaded->GetObjects().size();
        }
        {
            std::unique_ptr<Scene> loaded(new Scene());
            loaded->SetLoadBudget(uint64_t(1) << 40);
            StartHeapCounting();
            loaded->Load(name);
            scaledHeap[size] = StopHeapCounting();
        }
        DeleteFileA((work + "\\" + name).c_str());
    }

    // Drawing.
    scene->BindTunables(&tuning, "Scene.");
    scene->BuildStaticOctree(OCTREE_OCTREE, 3);
    PlayAnimations(*scene);
    const std::function<void()> engineFrame = [&] { scene->Render(); };
    RunFrames(host, 30, engineFrame);

    std::vector<CountingDevice::RecordedCall> calls;
    host.BeginFrame(NIGHT_SKY);
    counting.ResetCounts();
    counting.SetRecording(&calls);
    Mesh::ResetDrawCallCount();
    scene->Render();
    counting.SetRecording(nullptr);
    const int engineCalls = counting.TotalCalls();
    const int draws = counting.Calls(DeviceMethod::DrawIndexedPrimitive) + counting.Calls(DeviceMethod::DrawPrimitive) +
                      counting.Calls(DeviceMethod::DrawPrimitiveUP) +
                      counting.Calls(DeviceMethod::DrawIndexedPrimitiveUP);
    host.EndFrame();
    std::vector<D3DCOLOR> enginePicture, loopPicture;
    host.ReadBackBuffer(enginePicture);

    IDirect3DDevice9 *device = host.Device();
    const std::function<void()> loopFrame = [&] {
        for (const CountingDevice::RecordedCall &call : calls)
            call(device);
    };
    RunFrames(host, 1, loopFrame);
    host.ReadBackBuffer(loopPicture);

    FrameTimes bestEngine{1e9, 1e9, 1e9}, bestLoop{1e9, 1e9, 1e9};
    for (int round = 0; round < options.rounds; ++round) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool engine = (pass == 0) == (round % 2 == 0);
            const FrameTimes times = RunFrames(host, options.frames, engine ? engineFrame : loopFrame);
            FrameTimes &best = engine ? bestEngine : bestLoop;
            best.section = std::min(best.section, times.section);
            best.sectionCpu = std::min(best.sectionCpu, times.sectionCpu);
            best.cpu = std::min(best.cpu, times.cpu);
        }
    }

    // The scene's own share of a frame: camera, tree, octree and occluder
    // marks and lights, without the sort and the draws.
    double update = 1e9;
    for (int round = 0; round < options.rounds; ++round) {
        const double start = WallSeconds();
        for (int frame = 0; frame < options.frames; ++frame)
            scene->Update();
        update = std::min(update, (WallSeconds() - start) / options.frames);
    }

    std::printf("scene: %s, %d objects (%u registered), %u meshes\n", BENCH_SCENE, objects,
                unsigned(scene->GetObjects().size()), unsigned(meshes));
    std::printf("frame: 64 x 64, %d draws and %d device calls a frame, %u recorded for the loop; "
                "the loop's picture differs from the engine's in %d of %u pixels\n",
                draws, engineCalls, unsigned(calls.size()), DifferingPixels(enginePicture, loopPicture),
                unsigned(enginePicture.size()));
    std::printf("frame: best of %d rounds of %d frames each\n", options.rounds, options.frames);
    std::printf("  drawing section  engine %8.1f us  loop %8.1f us  ratio %.2f (goal <= 1.5)\n",
                bestEngine.section * 1e6, bestLoop.section * 1e6, bestEngine.section / bestLoop.section);
    std::printf("  section CPU      engine %8.1f us  loop %8.1f us  ratio %.2f\n", bestEngine.sectionCpu * 1e6,
                bestLoop.sectionCpu * 1e6, bestEngine.sectionCpu / bestLoop.sectionCpu);
    std::printf("  whole frame CPU  engine %8.1f us  loop %8.1f us  ratio %.2f\n", bestEngine.cpu * 1e6,
                bestLoop.cpu * 1e6, bestEngine.cpu / bestLoop.cpu);
    std::printf("  Scene::Update alone (camera, tree, marks, lights) %.1f us\n", update * 1e6);
    std::printf("load: best of %d\n", options.loads);
    std::printf("  Scene::Load %8.2f ms  parse + upload %8.2f ms  ratio %.2f (goal <= 3)\n", engineLoad * 1e3,
                plainLoad * 1e3, engineLoad / plainLoad);
    std::printf("  Scene::Load asks GetDeviceCaps %d times; as many plain queries take %.2f ms\n", capsCalls,
                capsLoad * 1e3);
    PrintHeapCounts("heap blocks of one Scene::Load", loadHeap);
    if (options.scale > 0) {
        std::printf("scale: best of 3\n");
        std::printf("  Scene::Load %u objects %8.2f ms  %u objects %8.2f ms  ratio %.2f (goal <= 12)\n",
                    unsigned(scaledObjects[0]), scaled[0] * 1e3, unsigned(scaledObjects[1]), scaled[1] * 1e3,
                    scaled[1] / scaled[0]);
        PrintHeapCounts("heap blocks, the smaller scene", scaledHeap[0]);
        PrintHeapCounts("heap blocks, the larger scene", scaledHeap[1]);
    }
    std::fflush(stdout);
    scene.reset();
    if (options.work.empty()) {
        for (const auto &file : NightScene::NightTextureFiles())
            DeleteFileA((work + "\\NightBench.textures\\" + file.first).c_str());
        RemoveDirectoryA((work + "\\NightBench.textures").c_str());
        DeleteFileA(path.c_str());
        RemoveDirectoryA(work.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "engine_scene_bench: see the options at the top of SceneBench.cpp\n");
        return 1;
    }
    return Run(options);
}
