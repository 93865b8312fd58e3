// The scene viewer on the demo scene with one file replaced by hostile data
// (HostileData.h), run the whole road a host runs: the load, the tunables, the
// static-object tree, the animations, frames, two clicks of the object picker
// (at the signpost and where the most objects stand) and the scene's deletion.
// Whatever the file holds, the viewer ends by itself within five minutes, never
// holds 1 GiB (the 32-bit build's address space is two), writes a log of a few
// megabytes at most (each file's messages are bounded) and still draws the
// rest of the scene: the signpost, lit by a material the hostile file does not
// touch, keeps its colour in the moonlight. Every scene is ready, and
// deleted, within a bound (a tighter one where its hostility is the load's
// cost), and draws its slowest frame within one; one whose
// hostility is a step's cost take each step within its bound, and one whose
// hostility is a frame's or the crowd clicks' cost draw its fastest frame or
// make its clicks within a multiple of the same kind's at a tenth of its
// size, run beside it.

#include "HostileData.h"
#include "NightScene.h"
#include "ViewerRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

const uint64_t MEMORY_BOUND = uint64_t(1) << 30;
const uint64_t LOG_BOUND = 4 << 20;
// The hang check: several times the longest run (81 s for the largest scene
// of long names, beside many other tests).
const unsigned TIME_LIMIT_MS = 300000;

std::string Megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
    return text;
}

std::string Describe(const HostileData::Case &hostile, const ViewerRun &run) {
    std::ostringstream text;
    const char *ending = run.ended ? "ended" : run.endedForMemory ? "ended at the memory bound" : "ended at the time limit";
    text << hostile.what << ": " << ending << " after " << run.seconds << " s (the load " << run.loadSeconds
         << " s, the slowest frame " << run.slowestFrameSeconds << " s, the deletion " << run.deleteSeconds
         << " s, a click over " << run.crowd << " objects " << run.crowdSeconds << " s), exit code " << run.exitCode
         << ", peak " << Megabytes(run.peak) << " (seen from outside " << Megabytes(run.observedPeak) << "), log "
         << Megabytes(run.logBytes) << "\n--- output\n"
         << run.output.substr(0, 4000) << "\n--- log\n"
         << run.logHead.substr(0, 1500);
    return text.str();
}

// The viewer run on the case's files as the test runs it: the screenshot,
// then the clicks, which come after it, so the picked object's outline and
// description do not cover the signpost; the last frame draws them.
void RunOnFiles(const HostileData::Placement &placement, ViewerRun &run) {
    ViewerSetup setup;
    setup.frontFolders.push_back(placement.folder);
    setup.tuning = placement.tuning;
    setup.fonts = placement.fonts;
    setup.timeLimitMs = TIME_LIMIT_MS;
    setup.memoryCeiling = MEMORY_BOUND;
    // Large enough that the picker's description, at the top left, leaves
    // the signpost free.
    setup.width = 640;
    setup.height = 480;
    RunViewer(setup,
              std::string("--frames 4 --step 0.25 --screenshot 2 --probe ") + NightScene::SIGNPOST + " --pick 3:" +
                  NightScene::SIGNPOST + " --pick-crowd 3 " + placement.options,
              run);
}

class HostileDataFile : public ::testing::TestWithParam<HostileData::Case> {};

} // namespace

TEST_P(HostileDataFile, LeavesTheViewerDrawingWithinItsBounds) {
    const HostileData::Case &hostile = GetParam();
    TestFolder folder;
    HostileData::Placement placement;
    placement.folder = folder.Path();
    ASSERT_TRUE(hostile.write(placement)) << "cannot write " << hostile.what;
    ViewerRun run;
    RunOnFiles(placement, run);
    const std::string description = Describe(hostile, run);
    std::printf("%s: %.1f s, load %.1f s, slowest frame %.2f s, deletion %.1f s, peak %s, log %s\n", hostile.name,
                run.seconds, run.loadSeconds, run.slowestFrameSeconds, run.deleteSeconds, Megabytes(run.peak).c_str(),
                Megabytes(run.logBytes).c_str());

    ASSERT_TRUE(run.started) << description;
    EXPECT_FALSE(run.endedForMemory) << description;
    ASSERT_TRUE(run.ended) << description;
    ASSERT_EQ(run.exitCode, 0u) << description;
    EXPECT_GT(run.peak, 0u) << "no peak reported: " << description;
    EXPECT_LT(run.peak, MEMORY_BOUND) << description;
    EXPECT_LT(run.logBytes, LOG_BOUND) << description;
    EXPECT_GE(run.picks, 2) << "the clicks of the object picker were not made: " << description;
    const double loadLimit =
        hostile.loadLimitSeconds > 0 ? hostile.loadLimitSeconds : HostileData::ANY_LOAD_LIMIT_SECONDS;
    EXPECT_GE(run.loadSeconds, 0) << "no load time reported: " << description;
    EXPECT_LT(run.loadSeconds, loadLimit) << description;
    EXPECT_GE(run.deleteSeconds, 0) << "no deletion time reported: " << description;
    EXPECT_LT(run.deleteSeconds, loadLimit) << description;
    EXPECT_GE(run.slowestFrameSeconds, 0) << "no frame time reported: " << description;
    EXPECT_LT(run.slowestFrameSeconds, HostileData::FRAME_LIMIT_SECONDS) << description;
    if (hostile.stepLimitSeconds > 0) {
        const char *const steps[3] = {"binding the tunables", "building the static-object tree",
                                      "starting the animations"};
        for (int step = 0; step < 3; ++step) {
            EXPECT_GE(run.stepSeconds[step], 0) << "no time reported for " << steps[step] << ": " << description;
            EXPECT_LT(run.stepSeconds[step], hostile.stepLimitSeconds) << steps[step] << ": " << description;
        }
    }
    if (hostile.writeTenth) {
        TestFolder tenthFolder;
        HostileData::Placement tenth;
        tenth.folder = tenthFolder.Path();
        ASSERT_TRUE(hostile.writeTenth(tenth)) << "cannot write a tenth of " << hostile.what;
        ViewerRun tenthRun;
        RunOnFiles(tenth, tenthRun);
        ASSERT_TRUE(tenthRun.EndedWell()) << "a tenth of " << Describe(hostile, tenthRun);
        const bool frames = hostile.growth == HostileData::Growth::FRAME;
        const char *const measure = frames ? "the fastest frame" : "the clicks where the most objects stand";
        const double wholeSeconds = frames ? run.fastestFrameSeconds : run.crowdSeconds;
        const double tenthSeconds = frames ? tenthRun.fastestFrameSeconds : tenthRun.crowdSeconds;
        std::printf("%s: %s %.3f s, at a tenth %.3f s (%d and %d objects there)\n", hostile.name, measure, wholeSeconds, tenthSeconds,
                    run.crowd, tenthRun.crowd);
        EXPECT_GE(wholeSeconds, 0) << "no time reported for " << measure << ": " << description;
        EXPECT_GE(tenthSeconds, 0) << "no time reported for " << measure << " at a tenth";
        if (!frames)
            EXPECT_GT(run.crowd, 5 * tenthRun.crowd) << "the load's budget left out most of the crowd: " << description;
        EXPECT_LT(wholeSeconds, HostileData::GROWTH_RATIO * std::max(tenthSeconds, HostileData::GROWTH_FLOOR_SECONDS))
            << measure << " against a tenth's, " << tenthSeconds << " s: " << description;
    }
    if (hostile.expectedOutput) {
        EXPECT_NE(run.output.find(hostile.expectedOutput), std::string::npos) << description;
    }
    if (hostile.expectedLog) {
        EXPECT_NE(run.logText.find(hostile.expectedLog), std::string::npos) << description;
    }

    ASSERT_TRUE(run.shotsRead) << description;
    ASSERT_EQ(run.shots.size(), 1u) << description;
    const Shot &shot = run.shots.back();
    const uint32_t signpost = SignpostPixel(shot);
    ASSERT_NE(signpost, 0xFFFFFFFFu) << "the signpost is not on the screen: " << description;
    const int shifts[3] = {16, 8, 0};
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(Channel(signpost, shifts[channel]),
                    ExpectedSignpostChannel(channel, NightScene::MOONLIGHT_COLOR[channel]), 6)
            << "channel " << channel << " of " << std::hex << signpost << std::dec << ": " << description;
    int lit = 0;
    for (uint32_t pixel : shot.picture.pixels)
        lit += Brightness(pixel) > 60;
    EXPECT_GT(lit, int(shot.picture.pixels.size() / 5)) << "nearly black: " << description;
    EXPECT_GT(shot.draws, 20) << description;
}

INSTANTIATE_TEST_SUITE_P(Night, HostileDataFile, ::testing::ValuesIn(HostileData::Cases()),
                         [](const ::testing::TestParamInfo<HostileData::Case> &info) { return info.param.name; });
