// Names in the tuning control that files choose: a parameter file may hold a
// name of any length and a scene a name of up to 256 bytes, which go into the
// paths that code binds. A redirect never runs its pattern one call deep per
// character of such a path, and a path longer than the matched bound is never
// redirected; names built to collide under the C++ runtime's hash cost the
// tree what ordinary names cost.

#include <gtest/gtest.h>

#include "Engine/NamePatterns.h"
#include "TuningTestSupport.h"

#include "ThreadStack.h"
#include "tests/engine_scene_container/CostTestSupport.h"
#include "tests/foundation/HashCollisions.h"

#include "foundation/Storage.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace {

const char BUMP_PATTERN[] = ".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)";
const char BUMP_FORMAT[] = "BumpMaterials.\\1.\\2";

// A bump material's parameter path of `length` bytes.
std::string BumpPath(size_t length) {
    const std::string start = "Scene.Materials.Bump_Rock_";
    const std::string end = ".Specular";
    return start + std::string(length - start.size() - end.size(), 'w') + end;
}

} // namespace

// A parameter file declares parameters of long names, and code binds the
// paths the file declares, adds the scene's redirect and removes bindings by a
// pattern of groups: on a thread of 1 MB of stack, as the 32-bit build's main
// thread has. Run one call deep per character, the redirect takes 420 bytes of
// stack a character and the pattern of groups 1.8 KB.
TEST(TuningNames, PatternsOverPathsOfLongNamesFromAFileRunOnAOneMegabyteStack) {
    const size_t lengths[] = {64, MAX_MATCHED_NAME_BYTES, MAX_MATCHED_NAME_BYTES + 1, 200000};
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string folder = std::string(temp) + "veloran-tuning-names-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string plain = "Scene." + std::string(MAX_MATCHED_NAME_BYTES - 12, 'p') + ".Range";
    {
        std::ofstream file(folder + "\\long.txt", std::ios::binary);
        for (size_t i = 0; i < sizeof(lengths) / sizeof(lengths[0]); ++i)
            file << BumpPath(lengths[i]) << " " << i + 1 << "\n";
        file << plain << " 9\n";
    }
    Storage::CDiskStorage storage;
    storage.SetBasePath(folder.c_str());
    Storage::GetMainStorage()->Mount(&storage, false);

    TuningControl tuning;
    std::vector<float> received(sizeof(lengths) / sizeof(lengths[0]), 0.0f);
    std::vector<float> bound;
    const bool ended = RunOnSmallStack(
        [&] {
            tuning.LoadFromStorage("long.txt", 2);
            for (size_t i = 0; i < received.size(); ++i)
                tuning.BindParameter(BumpPath(lengths[i]), [&received, i](float value) { received[i] = value; });
            float plainValue = 0;
            tuning.BindParameter(plain, [&plainValue](float value) { plainValue = value; });
            bound = received;
            bound.push_back(plainValue);
            tuning.AddRedirect(BUMP_PATTERN, BUMP_FORMAT);
            tuning.RemoveBindings("((((.))))*");
        },
        size_t(1) << 20, 60000);
    Storage::GetMainStorage()->Unmount(&storage);
    DeleteFileA((folder + "\\long.txt").c_str());
    RemoveDirectoryA(folder.c_str());
    ASSERT_TRUE(ended) << "the patterns ran the stack out";
    ASSERT_EQ(received.size() + 1, bound.size());
    EXPECT_EQ(9.0f, bound.back());

    for (size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(std::to_string(lengths[i]) + " bytes");
        const bool matched = lengths[i] <= MAX_MATCHED_NAME_BYTES;
        EXPECT_EQ(matched ? "BumpMaterials.Rock.Specular" : "", tuning.ApplyRedirect(BumpPath(lengths[i])));
        // The file's value reached the binding when it was made; the redirect
        // gave the moved ones the shared parameter's.
        EXPECT_EQ(float(i + 1), bound[i]);
        EXPECT_EQ(matched ? 0.0f : float(i + 1), received[i]);
    }
    // The pattern of groups took the redirected bindings and the plain one;
    // the longer ones stand under their own paths, where no pattern reaches.
    EXPECT_EQ(2u, tuning.GetBindingCount());
}

// Light names of a scene are branches below "Scene" in the tree, each found
// by its name in its parent's index.
TEST(TuningNames, NamesBuiltToCollideCostTheTreeLessThanTenTimesAsManyOrdinaryNames) {
    const size_t count = 8192;
    const std::vector<std::string> colliding = HashCollisions::MakeStdHashCollisions(count);
    const std::vector<std::string> ordinary = HashCollisions::MakeOrdinaryNames(10 * count, colliding[0].size());
    const auto addAll = [](const std::vector<std::string> &names) {
        TuningControl tuning;
        for (const std::string &name : names)
            tuning.GetFloat("Scene." + name + ".Range", 1.0f);
        ASSERT_EQ(names.size(), tuning.GetRoot().FindBranch("Scene")->GetBranches().size());
    };
    const double collidingSeconds = ShortestSeconds(3, [] {}, [&] { addAll(colliding); });
    const double ordinarySeconds = ShortestSeconds(3, [] {}, [&] { addAll(ordinary); });
    EXPECT_LT(collidingSeconds, ordinarySeconds)
        << count << " colliding names " << collidingSeconds << " s, " << 10 * count << " ordinary names "
        << ordinarySeconds << " s";
}
