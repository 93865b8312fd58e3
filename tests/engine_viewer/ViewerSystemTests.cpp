// System tests of the scene viewer on the demo scene: the viewer runs as its
// own process on Wine's Direct3D, and its screenshots are read back. The
// picture moves, a lit object has the colour its material and light give, the
// occluder keeps what it hides from being drawn, a device reset mid-run draws
// the same frame again, a tuning edit made with keys changes the picture, the
// picker describes what it picks, and the controlled camera sees the scene
// from where the scene camera stands, with the billboards turned to it.

#include "NightScene.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string WindowsPath(const std::string &relative) {
    std::string path = std::string("Z:") + VELORAN_SOURCE_DIR + "/" + relative;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string Quote(const std::string &text) { return "\"" + text + "\""; }

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;   // 0x00RRGGBB, rows from the top

    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// A 24- or 32-bit BMP as the viewer writes it.
bool ReadBmp(const std::string &path, Picture &picture) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
        return false;
    const auto read32 = [&](size_t at) {
        uint32_t value;
        std::memcpy(&value, &bytes[at], 4);
        return value;
    };
    const uint32_t offset = read32(10);
    const int32_t width = int32_t(read32(18));
    const int32_t height = int32_t(read32(22));
    const int bits = uint8_t(bytes[28]) | uint8_t(bytes[29]) << 8;
    if (width <= 0 || height == 0 || (bits != 24 && bits != 32))
        return false;
    const int rows = std::abs(height);
    const size_t stride = (size_t(width) * size_t(bits / 8) + 3) & ~size_t(3);
    if (bytes.size() < offset + stride * size_t(rows))
        return false;
    picture.width = width;
    picture.height = rows;
    picture.pixels.assign(size_t(width) * size_t(rows), 0);
    for (int row = 0; row < rows; ++row) {
        const int y = height > 0 ? rows - 1 - row : row;
        const unsigned char *line = reinterpret_cast<const unsigned char *>(&bytes[offset + stride * size_t(row)]);
        for (int x = 0; x < width; ++x) {
            const unsigned char *pixel = line + size_t(x) * size_t(bits / 8);
            picture.pixels[size_t(y) * size_t(width) + size_t(x)] = uint32_t(pixel[2]) << 16 | uint32_t(pixel[1]) << 8 | pixel[0];
        }
    }
    return true;
}

int Channel(uint32_t pixel, int shift) { return int((pixel >> shift) & 0xFF); }

struct Shot {
    std::string path;
    int frame = 0;
    float time = 0;
    int draws = 0;
    std::map<std::string, std::pair<int, int>> probes;
    Picture picture;
};

// A private folder for a test's screenshots.
class ShotFolder {
public:
    ShotFolder() {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        m_path = std::string(temp) + "veloran-viewer-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(s_next++);
        CreateDirectoryA(m_path.c_str(), nullptr);
    }
    ~ShotFolder() {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((m_path + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do
                DeleteFileA((m_path + "\\" + found.cFileName).c_str());
            while (FindNextFileA(search, &found));
            FindClose(search);
        }
        RemoveDirectoryA(m_path.c_str());
    }
    const std::string &Path() const { return m_path; }

private:
    static int s_next;
    std::string m_path;
};
int ShotFolder::s_next = 0;

// Runs the viewer on the Night scene with the options given and reads the
// screenshots it reports. The viewer's printed lines are in `output`.
bool RunViewer(const std::string &options, std::vector<Shot> &shots, std::string &output, int width = 320,
               int height = 240) {
    ShotFolder folder;
    const std::string outputFile = folder.Path() + "\\output.txt";
    const std::string data = WindowsPath("engine/data");
    const std::string commandLine =
        Quote(VELORAN_SCENE_VIEWER) + " --data " + Quote(data + "\\Scenes\\Night") + " --data " +
        Quote(data + "\\Effects") + " --data " + Quote(data + "\\Textures") + " --fonts " + Quote(data + "\\Fonts") +
        " --tuning " + Quote(data + "\\Scenes\\Night\\Night.tuning") + " --material-set " + NightScene::MATERIAL_SET +
        " --scene " + NightScene::SCENE_FILE + " --size " + std::to_string(width) + "x" + std::to_string(height) +
        " --out " + Quote(folder.Path()) + " --log " + Quote(folder.Path() + "\\viewer.log") + " " + options;

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::string writable = commandLine;
    const BOOL started =
        CreateProcessA(nullptr, &writable[0], nullptr, nullptr, TRUE, 0, nullptr, folder.Path().c_str(), &startup,
                       &process);
    CloseHandle(out);
    if (!started)
        return false;
    const bool ended = WaitForSingleObject(process.hProcess, 180000) == WAIT_OBJECT_0;
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    std::ifstream file(outputFile);
    std::stringstream text;
    text << file.rdbuf();
    output = text.str();
    if (!ended || exitCode != 0)
        return false;

    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "screenshot") {
            Shot shot;
            std::string frameWord, timeWord, drawsWord;
            words >> shot.path >> frameWord >> shot.frame >> timeWord >> shot.time >> drawsWord >> shot.draws;
            if (!ReadBmp(shot.path, shot.picture))
                return false;
            shots.push_back(shot);
        } else if (word == "probe" && !shots.empty()) {
            std::string name;
            int x = 0, y = 0;
            words >> name >> x >> y;
            shots.back().probes[name] = std::make_pair(x, y);
        }
    }
    return true;
}

// Pixels whose colours differ by more than a little.
int DifferingPixels(const Picture &a, const Picture &b) {
    int differing = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        for (int shift : {0, 8, 16})
            if (std::abs(Channel(a.pixels[i], shift) - Channel(b.pixels[i], shift)) > 8) {
                ++differing;
                break;
            }
    return differing;
}

int Brightness(uint32_t pixel) { return Channel(pixel, 16) + Channel(pixel, 8) + Channel(pixel, 0); }

// Expected lighting of the signpost, as the fixed-function pipeline computes
// it: the material's ambient times the environment's, plus its diffuse times
// the moonlight's along the board's normal (0, -1, 0).
int ExpectedSignpostChannel(int channel, float moonlight) {
    using namespace NightScene;
    const float facing = -(-MOONLIGHT_DIRECTION[1]);   // N . L with L = -direction, N = (0, -1, 0)
    const float environment = float(uint32_t(AMBIENT[channel] * 255.0f + 0.5f)) / 255.0f;
    const float value = SIGNPOST_AMBIENT[channel] * environment + SIGNPOST_DIFFUSE[channel] * moonlight * facing;
    return int(std::min(1.0f, value) * 255.0f + 0.5f);
}

uint32_t SignpostPixel(const Shot &shot) {
    const auto probe = shot.probes.find(NightScene::SIGNPOST);
    if (probe == shot.probes.end())
        return 0xFFFFFFFF;
    return shot.picture.At(probe->second.first, probe->second.second);
}

} // namespace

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
