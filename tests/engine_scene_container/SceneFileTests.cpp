// Reading scene files without a device: the stream over a storage file, the
// parse with its limits, and what the loader takes from the records before it
// builds nodes.

#include "Engine/SceneFile.h"
#include "foundation/Storage.h"

#include "SceneFixtures.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace SceneFixtures;

namespace {

// The bytes of a file in memory. `readableBytes` cuts the file short: reads
// past it copy what there is up to it and report a short read, as a file that
// shrank or a failing disk would.
class TestFile : public Storage::IStorageFile {
public:
    explicit TestFile(const std::string &bytes, int readableBytes = -1, int reportedSize = -1)
        : m_bytes(bytes), m_readable(readableBytes < 0 ? int(bytes.size()) : readableBytes),
          m_size(reportedSize < 0 ? int(bytes.size()) : reportedSize), m_position(0), m_reads(0) {}

    int GetSize() override { return m_size; }
    int Read(void *buffer, int count) override {
        ++m_reads;
        const int available = std::max(0, std::min(count, m_readable - m_position));
        std::memcpy(buffer, m_bytes.data() + m_position, size_t(available));
        m_position += available;
        return available == count ? 1 : 0;
    }
    int Tell() override { return m_position; }
    void Seek(int position) override { m_position = std::max(0, std::min(position, m_size)); }
    const void *GetData(int) override { return nullptr; }
    void ReleaseData() override {}

    int Reads() const { return m_reads; }

private:
    std::string m_bytes;
    int m_readable;
    int m_size;
    int m_position;
    int m_reads;
};

ScenePack::Scene TwoLights() {
    ScenePack::Scene scene;
    AddLight(scene, "Sun", ScenePack::Light::DIRECTIONAL, Identity());
    AddLight(scene, "Lamp", ScenePack::Light::POINT, Translation(0, 0, 3));
    return scene;
}

} // namespace

TEST(StorageFileInputStream, HandsOutTheFileAndMovesBackAndOn) {
    const std::string bytes = "0123456789";
    TestFile file(bytes);
    StorageFileInputStream stream(&file);
    const void *data = nullptr;
    int size = 0;
    ASSERT_TRUE(stream.Next(&data, &size));
    EXPECT_EQ(std::string(static_cast<const char *>(data), size_t(size)), bytes);
    EXPECT_EQ(stream.ByteCount(), 10);
    EXPECT_FALSE(stream.Next(&data, &size)) << "nothing remains";

    stream.BackUp(4);
    EXPECT_EQ(stream.ByteCount(), 6);
    EXPECT_EQ(file.Tell(), 6);
    // Skipping all that remains is refused and moves nothing; less is taken.
    EXPECT_FALSE(stream.Skip(4));
    EXPECT_EQ(file.Tell(), 6);
    EXPECT_EQ(stream.ByteCount(), 6);
    EXPECT_TRUE(stream.Skip(1));
    EXPECT_EQ(file.Tell(), 7);
    ASSERT_TRUE(stream.Next(&data, &size));
    EXPECT_EQ(std::string(static_cast<const char *>(data), size_t(size)), "789");
    EXPECT_FALSE(stream.HasReadFailed());
}

TEST(StorageFileInputStream, AShortReadEndsTheStreamAndHandsOutNothing) {
    TestFile file(std::string(100, 'x'), 60);
    StorageFileInputStream stream(&file);
    const void *data = nullptr;
    int size = 0;
    EXPECT_FALSE(stream.Next(&data, &size));
    EXPECT_TRUE(stream.HasReadFailed());
    EXPECT_EQ(stream.ByteCount(), 0);
    EXPECT_FALSE(stream.Next(&data, &size)) << "a failed stream stays ended";
}

TEST(ParseSceneFile, ReadsWholeFilesAndTellsDamagedFromUnreadable) {
    ScenePack::Scene lights = TwoLights();
    const std::string whole = Serialize(lights);
    lights.mutable_light()->RemoveLast();
    const int firstLightEnds = int(Serialize(lights).size());
    // A light whose type is not one of the three makes the light lack its type.
    const std::string badLight =
        WireBytes::Bytes(4, WireBytes::Bytes(1, WireBytes::Bytes(1, "Odd")) + WireBytes::Int(2, 3) +
                                WireBytes::Bytes(3, WireBytes::Color(1, 1, 1, 1)) +
                                WireBytes::Bytes(4, WireBytes::Color(1, 1, 1, 1)) +
                                WireBytes::Bytes(5, WireBytes::Color(0, 0, 0, 1)));
    const struct Case {
        const char *what;
        std::string bytes;
        int readable;
        SceneFileResult result;
        int lights;
    } cases[] = {
        {"an empty file is an empty scene", "", -1, SCENE_FILE_PARSED, 0},
        {"a whole file", whole, -1, SCENE_FILE_PARSED, 2},
        {"a zero byte ends the file's message", whole + std::string(1, '\0') + "junk", -1, SCENE_FILE_PARSED, 2},
        // What was read of the second light stays, incomplete.
        {"cut inside the second light", whole.substr(0, whole.size() - 5), -1, SCENE_FILE_DAMAGED, 2},
        {"a light of type 3", whole + badLight, -1, SCENE_FILE_DAMAGED, 3},
        // The first light ends where the read stops: the bytes read parse as a
        // whole scene, which must not count.
        {"a read that comes up short", whole, firstLightEnds, SCENE_FILE_UNREADABLE, 0},
        {"a read that gives nothing", whole, 0, SCENE_FILE_UNREADABLE, 0},
    };
    for (const Case &c : cases) {
        TestFile file(c.bytes, c.readable);
        ScenePack::Scene scene;
        scene.set_metadata("left from before");
        EXPECT_EQ(ParseSceneFile(file, scene), c.result) << c.what;
        EXPECT_EQ(scene.light_size(), c.lights) << c.what;
        EXPECT_FALSE(scene.has_metadata()) << c.what << ": the scene is parsed afresh";
    }
}

TEST(ParseSceneFile, AFileLargerThanTheLimitIsRefusedBeforeItIsRead) {
    TestFile file(Serialize(TwoLights()), -1, SCENE_FILE_MAX_BYTES + 1);
    ScenePack::Scene scene;
    EXPECT_EQ(ParseSceneFile(file, scene), SCENE_FILE_UNREADABLE);
    EXPECT_EQ(file.Reads(), 0);
    EXPECT_EQ(scene.light_size(), 0);
}

TEST(ParseSceneFile, ReadsFilesOfManyBlocks) {
    // An embedded image larger than one block of the stream.
    ScenePack::Scene big;
    ScenePack::TextureImage *image = big.add_textureimage();
    image->set_name("Big");
    std::string data(size_t(SCENE_FILE_BLOCK_BYTES) + 12345, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 1000);
    image->set_data(data);
    AddLight(big, "After", ScenePack::Light::SPOT, Identity());
    TestFile file(Serialize(big));
    ScenePack::Scene scene;
    ASSERT_EQ(ParseSceneFile(file, scene), SCENE_FILE_PARSED);
    ASSERT_EQ(scene.textureimage_size(), 1);
    EXPECT_TRUE(scene.textureimage(0).data() == data);
    ASSERT_EQ(scene.light_size(), 1);
    EXPECT_EQ(scene.light(0).object().name(), "After");
}

TEST(SceneRecords, CountImagesAndTheLaterImageOfANameWins) {
    ScenePack::Scene scene = TwoLights();
    for (const char *name : {"A", "B", "A"}) {
        ScenePack::TextureImage *image = scene.add_textureimage();
        image->set_name(name);
        image->set_data(std::string(name) + std::to_string(scene.textureimage_size()));
    }
    AddMaterial(scene, "M", 1, 1, 1);
    AddNode(scene, "N");
    AddPerspectiveCamera(scene, "C", Identity(), 1, 1, 1, 10);
    EXPECT_EQ(CountSceneItems(scene), 3 + 1 + 1 + 1 + 2);
    const SceneImageTable images = BuildSceneImageTable(scene);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images.at("A")->data(), "A3");
    EXPECT_EQ(images.at("B")->data(), "B2");
}

TEST(SceneRecords, TheTextureFolderReplacesTheLastFourCharacters) {
    const struct {
        const char *file;
        const char *folder;
    } cases[] = {{"Night.scn", "Night.textures"},
                 {"Scenes\\Night.scn", "Scenes\\Night.textures"},
                 {"abcd", ".textures"},
                 {"ab", "ab.textures"},
                 {"", ".textures"}};
    for (const auto &c : cases)
        EXPECT_EQ(GetSceneTextureFolder(c.file), c.folder) << c.file;
}

TEST(SceneRecords, EnvironmentColourAndExclusions) {
    ScenePack::Environment record;
    SetColor(record.mutable_ambient(), 0.5f, 2.0f, -1.0f, 0.0f);
    record.add_ambientexcludedobject("Cave");
    const SceneEnvironment lit(record);
    EXPECT_TRUE(lit.hasAmbient);
    EXPECT_EQ(lit.GetAmbientColor(), 0xFF80FF00u) << "alpha is always 1";
    EXPECT_TRUE(lit.IsExcluded("Cave"));
    EXPECT_FALSE(lit.IsExcluded("cave"));

    // Without a colour the list does not count, and the colour is still defined.
    ScenePack::Environment listOnly;
    listOnly.add_ambientexcludedobject("Cave");
    const SceneEnvironment unlit(listOnly);
    EXPECT_FALSE(unlit.hasAmbient);
    EXPECT_FALSE(unlit.IsExcluded("Cave"));
    EXPECT_EQ(unlit.GetAmbientColor(), 0xFF000000u);
}

TEST(PlanSceneLinks, TakesTheFirstOfANameAndKeepsTheTreeATree) {
    typedef std::vector<std::pair<std::string, std::string>> Nodes;
    // The scene holds these two, below its root.
    const auto held = [](const std::string &name) { return name == "Held" || name == "Base" ? 1 : -1; };
    const struct Case {
        const char *what;
        Nodes nodes;
        std::vector<bool> accepted;
        std::vector<int> parent;
        std::vector<size_t> loops;
    } cases[] = {
        {"an empty parent name or an unknown one is the root", {{"A", ""}, {"B", "Nobody"}}, {true, true},
         {SceneLinkPlan::ROOT, SceneLinkPlan::ROOT}, {}},
        {"a node of the load comes before the scene's object", {{"Base", ""}, {"Top", "Base"}}, {false, true},
         {SceneLinkPlan::ROOT, SceneLinkPlan::SCENE_OBJECT}, {}},
        {"the first of a name is taken", {{"A", ""}, {"A", "X"}, {"Child", "A"}}, {true, false, true},
         {SceneLinkPlan::ROOT, SceneLinkPlan::ROOT, 0}, {}},
        {"a name the scene holds is refused", {{"Held", ""}}, {false}, {SceneLinkPlan::ROOT}, {}},
        {"a node that is its own parent", {{"Self", "Self"}}, {true}, {SceneLinkPlan::ROOT}, {0}},
        {"two that name each other", {{"A", "B"}, {"B", "A"}}, {true, true}, {1, SceneLinkPlan::ROOT}, {1}},
        {"a ring of three", {{"A", "C"}, {"B", "A"}, {"C", "B"}}, {true, true, true}, {2, 0, SceneLinkPlan::ROOT},
         {2}},
    };
    for (const Case &c : cases) {
        const SceneLinkPlan plan = PlanSceneLinks(c.nodes, held);
        EXPECT_EQ(plan.accepted, c.accepted) << c.what;
        EXPECT_EQ(plan.parent, c.parent) << c.what;
        EXPECT_EQ(plan.loops, c.loops) << c.what;
    }
}
