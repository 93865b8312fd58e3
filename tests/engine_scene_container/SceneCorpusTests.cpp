// The scene fuzz targets' corpora loaded into a real Scene: the native fuzz
// build cannot make one (it needs Direct3D), so here every file of
// tools/fuzz/corpus/scene_load and tools/fuzz/corpus/scene is loaded, drawn
// for one frame and destroyed on a thread of its own, each within a time
// limit, and the process's memory stays within a bound. A quadratic or deep
// input in a corpus is a finding here: it fails its limit, does not end, or
// runs its thread's stack out.

#include "SceneContainerTestSupport.h"
#include "ThreadStack.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// One input's load, frame and destruction; normal inputs take milliseconds,
// the largest of the corpora a few hundred on a busy machine, a chain of
// 40,000 nodes a few seconds while the loader plans links per ancestor.
const double kSecondsPerInput = 10;
// Past this the replay stops with the input's name: it would not end.
const unsigned kGiveUpMs = 60 * 1000;
// Each input runs on a thread of this stack, a Windows thread's default: a
// walk that recursed once per node or value of an input runs it out well
// before the corpus's deepest input ends (a chain of 40,000 nodes).
const size_t kStackBytes = 1024 * 1024;
// The 64-bit viewer's bound for any one file, here for the whole replay.
const SIZE_T kPeakBytes = SIZE_T(1) << 30;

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
        for (const std::string &input : inputs) {
            const auto start = std::chrono::steady_clock::now();
            const bool ended = RunOnSmallStack(
                [&] {
                    std::unique_ptr<Scene> scene(new Scene());
                    scene->Load(input);
                    m_host.RunFrames(1, [&](int) { scene->Render(); });
                },
                kStackBytes, kGiveUpMs);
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
        std::printf("%s: %zu inputs, the slowest %s in %.3f s, peak working set %zu MB\n", corpus.c_str(),
                    inputs.size(), slowest.c_str(), slowestSeconds, size_t(PeakWorkingSet() >> 20));
    }
};

TEST_P(SceneCorpusTest, EveryInputLoadsDrawsAndGoesWithinItsLimits) { Replay(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Corpora, SceneCorpusTest, ::testing::Values("scene_load", "scene"));
