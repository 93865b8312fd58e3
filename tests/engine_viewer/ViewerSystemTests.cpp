// System tests of the scene viewer on the demo scene: the viewer runs as its
// own process on Wine's Direct3D, and its screenshots are read back. The
// picture moves, a lit object has the colour its material and light give, the
// occluder keeps what it hides from being drawn, a device reset mid-run draws
// the same frame again, a tuning edit made with keys changes the picture, the
// picker describes what it picks, and the controlled camera sees the scene
// from where the scene camera stands, with the billboards turned to it.

#include "NightScene.h"
#include "ViewerRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

TEST(SceneViewer, TheSceneMovesAndIsNeitherBlackNorStill) {
    std::vector<Shot> shots;
    std::string output;
    ASSERT_TRUE(RunViewer("--frames 17 --step 0.25 --screenshot 0 --screenshot 8 --screenshot 16", shots, output))
        << output;
    ASSERT_EQ(shots.size(), 3u) << output;
    for (const Shot &shot : shots) {
        int lit = 0;
        for (uint32_t pixel : shot.picture.pixels)
            lit += Brightness(pixel) > 60;
        EXPECT_GT(lit, int(shot.picture.pixels.size() / 5)) << "frame " << shot.frame << " is nearly black";
        EXPECT_GT(shot.draws, 20) << "frame " << shot.frame;
    }
    EXPECT_FLOAT_EQ(shots[2].time, 4.0f);
    const int size = int(shots[0].picture.pixels.size());
    EXPECT_GT(DifferingPixels(shots[0].picture, shots[1].picture), size / 20) << "two seconds apart";
    EXPECT_GT(DifferingPixels(shots[1].picture, shots[2].picture), size / 20) << "two seconds apart";
}

TEST(SceneViewer, TheSignpostHasTheColourOfItsMaterialInTheMoonlight) {
    std::vector<Shot> shots;
    std::string output;
    ASSERT_TRUE(RunViewer(std::string("--frames 1 --step 0 --screenshot 0 --probe ") + NightScene::SIGNPOST, shots,
                          output))
        << output;
    ASSERT_EQ(shots.size(), 1u) << output;
    const uint32_t pixel = SignpostPixel(shots[0]);
    ASSERT_NE(pixel, 0xFFFFFFFFu) << "no probe: " << output;
    const int shifts[3] = {16, 8, 0};
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(Channel(pixel, shifts[channel]),
                    ExpectedSignpostChannel(channel, NightScene::MOONLIGHT_COLOR[channel]), 6)
            << "channel " << channel << " of " << std::hex << pixel;
}

TEST(SceneViewer, TheOccluderKeepsTheShedBehindTheHillFromBeingDrawn) {
    const std::string common = std::string("--frames 1 --step 0 --screenshot 0 --probe ") + NightScene::OCCLUDED;
    std::vector<Shot> withOccluder, without, hillHidden, hillHiddenWithout;
    std::string output;
    ASSERT_TRUE(RunViewer(common, withOccluder, output)) << output;
    ASSERT_TRUE(RunViewer(common + " --no-occluders", without, output)) << output;
    ASSERT_TRUE(RunViewer(common + " --hide Hill02", hillHidden, output)) << output;
    ASSERT_TRUE(RunViewer(common + " --hide Hill02 --no-occluders", hillHiddenWithout, output)) << output;
    ASSERT_EQ(withOccluder.size(), 1u);
    ASSERT_EQ(without.size(), 1u);
    ASSERT_EQ(hillHidden.size(), 1u);
    ASSERT_EQ(hillHiddenWithout.size(), 1u);

    // Behind the hill the shed is not seen either way, but it is drawn only
    // without the occluder.
    EXPECT_EQ(without[0].draws, withOccluder[0].draws + 1);
    EXPECT_LT(DifferingPixels(withOccluder[0].picture, without[0].picture), 10);

    // With the hill gone the occluder still hides the shed; without it the
    // shed shows where it stands.
    const auto probe = hillHiddenWithout[0].probes.find(NightScene::OCCLUDED);
    ASSERT_NE(probe, hillHiddenWithout[0].probes.end()) << output;
    const uint32_t hidden = hillHidden[0].picture.At(probe->second.first, probe->second.second);
    const uint32_t shown = hillHiddenWithout[0].picture.At(probe->second.first, probe->second.second);
    EXPECT_GT(DifferingPixels(hillHidden[0].picture, hillHiddenWithout[0].picture), 20);
    EXPECT_NE(hidden, shown) << std::hex << hidden << " against " << shown;
}

TEST(SceneViewer, ADeviceResetMidRunDrawsTheSameFrameAgain) {
    std::vector<Shot> shots;
    std::string output;
    ASSERT_TRUE(RunViewer("--frames 4 --step 0 --start 3 --screenshot 1 --reset 2 --screenshot 2 --screenshot 3", shots,
                          output))
        << output;
    ASSERT_EQ(shots.size(), 3u) << output;
    EXPECT_NE(output.find("reset before frame 2"), std::string::npos) << output;
    EXPECT_EQ(DifferingPixels(shots[0].picture, shots[1].picture), 0);
    EXPECT_EQ(DifferingPixels(shots[0].picture, shots[2].picture), 0);
    EXPECT_EQ(shots[0].draws, shots[1].draws);
}

TEST(SceneViewer, ATuningEditMadeWithKeysChangesThePicture) {
    // The editor's cursor on the moonlight's red; X shows the editor, 3 and
    // Enter set the value, X hides the editor again.
    std::vector<Shot> shots;
    std::string output;
    ASSERT_TRUE(RunViewer(std::string("--frames 6 --step 0 --start 1 --cursor Scene.Moonlight.Color.r "
                                      "--keys 3:X,3,#13,X --screenshot 2 --screenshot 5 --probe ") +
                              NightScene::SIGNPOST,
                          shots, output))
        << output;
    ASSERT_EQ(shots.size(), 2u) << output;
    const uint32_t before = SignpostPixel(shots[0]), after = SignpostPixel(shots[1]);
    EXPECT_NEAR(Channel(before, 16), ExpectedSignpostChannel(0, NightScene::MOONLIGHT_COLOR[0]), 6);
    EXPECT_NEAR(Channel(after, 16), ExpectedSignpostChannel(0, 3.0f), 6) << std::hex << after;
    EXPECT_NEAR(Channel(after, 8), Channel(before, 8), 3) << "green stays";
    EXPECT_GT(DifferingPixels(shots[0].picture, shots[1].picture), int(shots[0].picture.pixels.size() / 50));
}

namespace {

// Pixels of the top-left corner, where the picked object's description is
// written, that differ between two pictures.
int DifferingInCorner(const Picture &a, const Picture &b, int width, int height) {
    int differing = 0;
    for (int y = 0; y < height && y < a.height && y < b.height; ++y)
        for (int x = 0; x < width && x < a.width && x < b.width; ++x)
            differing += Brightness(a.At(x, y)) != Brightness(b.At(x, y));
    return differing;
}

} // namespace

TEST(SceneViewer, ThePickerStepsBehindThePickedObjectAndDescribesIt) {
    const std::string common = "--frames 3 --step 0 --screenshot 2";
    std::vector<Shot> plain, picked;
    std::string plainOutput, output;
    ASSERT_TRUE(RunViewer(common, plain, plainOutput)) << plainOutput;
    // Two clicks at the signpost: the signpost, then the lake behind it.
    ASSERT_TRUE(RunViewer(common + " --pick 1:Signpost --pick 1:Signpost --pick 2:Signpost", picked, output)) << output;
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(picked.size(), 1u);
    const size_t first = output.find("picked Signpost\n");
    const size_t second = output.find("picked Lake\n");
    ASSERT_NE(first, std::string::npos) << output;
    EXPECT_NE(second, std::string::npos) << output;
    EXPECT_LT(first, second) << output;
    // A third click there goes on to the ground; the picture shows its
    // description at the top left.
    EXPECT_NE(output.find("picked Ground\n"), std::string::npos) << output;
    EXPECT_GT(DifferingInCorner(plain[0].picture, picked[0].picture, 160, 40), 400);
    EXPECT_EQ(plainOutput.find("picked"), std::string::npos) << plainOutput;
}

namespace {

// The viewer run twice with the same options, through the scene camera and
// through the controlled camera, each writing one screenshot.
::testing::AssertionResult RunThroughBothCameras(const std::string &options, int width, int height,
                                                 std::vector<Shot> &scene, std::vector<Shot> &controlled,
                                                 std::string &output) {
    if (!RunViewer(options, scene, output, width, height) || scene.size() != 1)
        return ::testing::AssertionFailure() << "through the scene camera: " << output;
    if (!RunViewer(options + " --controlled-camera", controlled, output, width, height) || controlled.size() != 1)
        return ::testing::AssertionFailure() << "through the controlled camera: " << output;
    return ::testing::AssertionSuccess();
}

} // namespace

// The controlled camera takes the scene camera's place and projection and
// looks level along +y (its turns start from there): the signpost shows where
// that view puts it, in the colour the scene camera sees it in.
TEST(SceneViewer, TheControlledCameraStartsWhereTheSceneCameraStands) {
    using namespace NightScene;
    const int width = 320, height = 240;
    const std::string common = std::string("--frames 2 --step 0 --screenshot 1 --probe ") + SIGNPOST;
    std::vector<Shot> scene, controlled;
    std::string output;
    ASSERT_TRUE(RunThroughBothCameras(common, width, height, scene, controlled, output));
    const auto probe = controlled[0].probes.find(SIGNPOST);
    ASSERT_NE(probe, controlled[0].probes.end()) << output;

    const float ahead = SIGNPOST_CENTRE[1] - CAMERA_POSITION[1];
    const float halfHeight = std::tan(CAMERA_FIELD_OF_VIEW / 2);
    const float x = (SIGNPOST_CENTRE[0] - CAMERA_POSITION[0]) / ahead / (halfHeight * CAMERA_ASPECT);
    const float y = (SIGNPOST_CENTRE[2] - CAMERA_POSITION[2]) / ahead / halfHeight;
    EXPECT_NEAR(probe->second.first, (x + 1) * 0.5f * float(width), 2) << output;
    EXPECT_NEAR(probe->second.second, (1 - y) * 0.5f * float(height), 2) << output;

    const uint32_t seen = SignpostPixel(scene[0]), seenControlled = SignpostPixel(controlled[0]);
    for (int shift : {16, 8, 0})
        EXPECT_NEAR(Channel(seen, shift), Channel(seenControlled, shift), 6)
            << std::hex << seen << " against " << seenControlled;
    // The scene camera looks down a little: the controlled camera's view is
    // another picture.
    EXPECT_GT(DifferingPixels(scene[0].picture, controlled[0].picture), int(scene[0].picture.pixels.size() / 20));
}

// The moon, a free billboard, turns to the controlled camera as it turns to
// the scene camera: from the place both stand at it shows upright (the top of
// its quad straight above its middle) with the same face, although the two
// cameras look in different directions.
TEST(SceneViewer, TheMoonFacesTheControlledCameraAsItFacesTheSceneCamera) {
    using namespace NightScene;
    const int width = 640, height = 480;
    const std::string top = std::string(MOON) + "@0,0,5";
    const std::string common =
        std::string("--frames 2 --step 0 --screenshot 1 --probe ") + MOON + " --probe " + top;
    std::vector<Shot> scene, controlled;
    std::string output;
    ASSERT_TRUE(RunThroughBothCameras(common, width, height, scene, controlled, output));

    std::pair<int, int> middles[2], tops[2];
    const Shot *shots[2] = {&scene[0], &controlled[0]};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "scene camera" : "controlled camera");
        const auto middle = shots[i]->probes.find(MOON), above = shots[i]->probes.find(top);
        ASSERT_NE(middle, shots[i]->probes.end()) << output;
        ASSERT_NE(above, shots[i]->probes.end()) << output;
        middles[i] = middle->second;
        tops[i] = above->second;
        EXPECT_NEAR(tops[i].first, middles[i].first, 1) << "the moon is rolled";
        EXPECT_GT(middles[i].second - tops[i].second, 10) << "the moon's top is not above its middle";
    }
    EXPECT_NE(middles[0], middles[1]) << "the two cameras look the same way";

    // The disc within two thirds of its radius (0.45 of the quad, whose half
    // is the distance from the middle to the top), pixel by pixel.
    const int radius = (middles[0].second - tops[0].second) * 2 / 3 * 45 / 50;
    for (const std::pair<int, int> &middle : middles)
        ASSERT_TRUE(middle.first >= radius && middle.first + radius < width && middle.second >= radius &&
                    middle.second + radius < height)
            << "the moon is not on the screen: " << output;
    int pixels = 0, differing = 0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            if (dx * dx + dy * dy > radius * radius)
                continue;
            ++pixels;
            const uint32_t seen = scene[0].picture.At(middles[0].first + dx, middles[0].second + dy);
            const uint32_t seenControlled =
                controlled[0].picture.At(middles[1].first + dx, middles[1].second + dy);
            differing += std::abs(Brightness(seen) - Brightness(seenControlled)) > 80;
        }
    EXPECT_GT(pixels, 100);
    EXPECT_LT(differing, pixels / 8) << "of " << pixels << " pixels of the moon's face";
}
