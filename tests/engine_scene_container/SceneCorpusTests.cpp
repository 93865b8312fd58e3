// The scene fuzz targets' corpora loaded into a real Scene: the native fuzz
// build cannot make one (it needs Direct3D), so here every file of
// tools/fuzz/corpus/scene_load and tools/fuzz/corpus/scene runs the whole road
// a host runs, on a thread of its own: the load, the tunables, the
// static-object tree, the animations, three frames with two clicks of the
// object picker (at an object and where the most objects stand) and the
// scene's deletion, each input within a time limit, and the process's memory
// stays within a bound. A quadratic or deep input in a corpus is a finding
// here: it fails its limit, does not end, or runs its thread's stack out.

#include "SceneContainerTestSupport.h"
#include "ThreadStack.h"
#include "ViewerSupport.h"

#include "Engine/Camera.h"
#include "Engine/ObjectInformation.h"
#include "Engine/OctreeManager.h"
#include "Engine/TuningControl.h"
#include "foundation/Timer.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// One input's load, frames and destruction. Most inputs take milliseconds, the
// largest of the corpora a second or two; the slowest decode the images their
// load's account admits by design (32 materials of their own 4096 x 4096
// images: 5.5 s alone on a quiet machine, 11 s beside other tests, 14.5 s
// under a whole suite's parallel jobs). The bound stands far above all of
// them, so a slow or busy machine passes; an input whose cost grows with the
// square of its records takes minutes at the corpora's sizes, and fails it.
const double kSecondsPerInput = 60;
// Past this the replay stops with the input's name: it would not end.
const unsigned kGiveUpMs = 180 * 1000;
// Each input runs on a thread of this stack, a Windows thread's default: a
// walk that recursed once per node or value of an input runs it out well
// before the corpus's deepest input ends (a chain of 40,000 nodes).
const size_t kStackBytes = 1024 * 1024;
// The 64-bit viewer's bound for any one file, here for the whole replay.
const SIZE_T kPeakBytes = SIZE_T(1) << 30;

// The tree a host builds by default, and the step of the clock per frame.
const int kOctreeDepth = 3;
const float kFrameStep = 0.25f;

SIZE_T PeakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters = {};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakWorkingSetSize;
}

std::vector<std::string> FilesIn(const std::string &folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Clicks the object picker where the first geometry object with meshes shows
// through the scene's camera, then where the most of them do; without a
// camera, at the middle of the back buffer, through the picker's last view.
void ClickPicker(Scene &scene, int width, int height) {
    CObjectInformationManager *picker = CObjectInformationManager::GetInstance();
    Camera *camera = scene.GetCurrentCamera();
    picker->SetCamera(camera);
    if (!camera) {
        picker->PickObjects(0, width / 2, height / 2);
        return;
    }
    for (const auto &entry : scene.GetObjects()) {
        const Object *object = entry.second;
        int x = 0, y = 0;
        if (object->GetType() == OBJECT_TYPE_GEOMETRY && static_cast<const GeomObject *>(object)->GetMeshCount() > 0 &&
            ProjectToScreen(*camera, *object->GetPosition(), width, height, x, y) && x >= 0 && x < width && y >= 0 &&
            y < height) {
            picker->PickObjects(0, x, y);
            break;
        }
    }
    int x = 0, y = 0;
    if (FindCrowdedPixel(scene, *camera, width, height, x, y) > 0)
        picker->PickObjects(0, x, y);
}

// The road of one input; the tuning control outlives the scene bound to it.
void RunTheRoad(EngineTestHost &host, const std::string &input) {
    TuningControl tuning;
    std::unique_ptr<Scene> scene(new Scene());
    scene->Load(input);
    scene->BindTunables(&tuning, "Scene.");
    scene->BuildStaticOctree(OCTREE_OCTREE, kOctreeDepth);
    PlayAnimations(*scene);
    host.RunFrames(3, [&](int frame) {
        GetGlobalTimer()->Update();
        if (frame == 1)
            ClickPicker(*scene, host.Width(), host.Height());
        scene->Render();
    });
    CObjectInformationManager::GetInstance()->SetPickedObject(nullptr);
    scene.reset();
}

} // namespace

class SceneCorpusTest : public SceneDeviceTest, public ::testing::WithParamInterface<const char *> {
protected:
    void Replay(const std::string &corpus) {
        const std::string folder = SourcePath("tools/fuzz/corpus/" + corpus);
        MountedFolder mounted(folder);
        const std::vector<std::string> inputs = FilesIn(folder);
        ASSERT_FALSE(inputs.empty()) << folder;
        std::string slowest;
        double slowestSeconds = 0;
        SetGlobalTimerMode(TIMER_MODE_DEBUG);
        GetGlobalTimer()->SetSpeed(kFrameStep);
        for (const std::string &input : inputs) {
            const auto start = std::chrono::steady_clock::now();
            const bool ended = RunOnSmallStack([&] { RunTheRoad(m_host, input); }, kStackBytes, kGiveUpMs);
            ASSERT_TRUE(ended) << corpus << "/" << input << " did not end within " << kGiveUpMs / 1000
                               << " s, or ran its thread's stack out";
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LT(seconds, kSecondsPerInput) << corpus << "/" << input;
            EXPECT_LT(PeakWorkingSet(), kPeakBytes) << "after " << corpus << "/" << input;
            if (seconds > slowestSeconds) {
                slowestSeconds = seconds;
                slowest = input;
            }
        }
        SetGlobalTimerMode(TIMER_MODE_REAL);
        std::printf("%s: %zu inputs, the slowest %s in %.3f s, peak working set %zu MB\n", corpus.c_str(),
                    inputs.size(), slowest.c_str(), slowestSeconds, size_t(PeakWorkingSet() >> 20));
    }
};

TEST_P(SceneCorpusTest, EveryInputLoadsDrawsAndGoesWithinItsLimits) { Replay(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Corpora, SceneCorpusTest, ::testing::Values("scene_load", "scene"));
