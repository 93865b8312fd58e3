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

// Four values are enough for the count: it takes no record per value, whether they come packed in
// one field or as a field each, so both encodings of this array must give the same result.
const float kValues[4] = {1, 2, 3, 4};

// The bytes of a file in memory. `readableBytes` cuts the file short: reads
// past it copy what there is up to it and report a short read, as a file that
// shrank or a failing disk would.
class TestFile : public Storage::IStorageFile {
public:
    // A negative argument stands for the true length of the bytes. The reported size is kept apart
    // from the readable length, so a file can claim 67,108,865 bytes while holding two lights. The
    // readable length must not exceed the bytes given, because Read bounds its copy by that length
    // alone.
    explicit TestFile(const std::string &bytes, int readableBytes = -1, int reportedSize = -1)
        : m_bytes(bytes), m_readable(readableBytes < 0 ? int(bytes.size()) : readableBytes),
          m_size(reportedSize < 0 ? int(bytes.size()) : reportedSize), m_position(0), m_reads(0) {}

    int GetSize() override { return m_size; }
    // Success is reported only when the whole count was copied, yet the position moves by whatever
    // was. Of 100 bytes with 60 readable, a read of 100 copies 60, leaves the position at 60 and
    // returns 0.
    int Read(void *buffer, int count) override {
        ++m_reads;
        // The position can stand past the readable end, since Seek is bounded by the reported
        // size. The outer max then makes the copy empty instead of negative.
        const int available = std::max(0, std::min(count, m_readable - m_position));
        std::memcpy(buffer, m_bytes.data() + m_position, size_t(available));
        m_position += available;
        return available == count ? 1 : 0;
    }
    int Tell() override { return m_position; }
    // Clamped to the reported size, not to the readable length, so a seek into the part that
    // cannot be read succeeds and only the next Read shows the failure.
    void Seek(int position) override { m_position = std::max(0, std::min(position, m_size)); }
    // No view of the file in memory is offered: the bytes come out through Read, where short reads
    // are made and calls are counted.
    const void *GetData(int) override { return nullptr; }
    void ReleaseData() override {}

    // Counts calls, failed ones included, so zero proves that nobody tried to read.
    int Reads() const { return m_reads; }

private:
    std::string m_bytes;
    int m_readable;
    int m_size;
    int m_position;
    int m_reads;
};

// The order matters: the record holds nothing but these lights, so its bytes are Sun's record
// followed by Lamp's. Removing the last light leaves Sun, and cutting bytes off the end damages
// Lamp.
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
    // One call hands out all ten bytes, so the byte count stands at 10 and the file at its end.
    ASSERT_TRUE(stream.Next(&data, &size));
    EXPECT_EQ(std::string(static_cast<const char *>(data), size_t(size)), bytes);
    EXPECT_EQ(stream.ByteCount(), 10);
    EXPECT_FALSE(stream.Next(&data, &size)) << "nothing remains";

    // Giving back 4 of 10 bytes must move the file as well as the count, because the next read
    // starts where the file stands. It also revives a stream that had just reported its end.
    stream.BackUp(4);
    EXPECT_EQ(stream.ByteCount(), 6);
    EXPECT_EQ(file.Tell(), 6);
    // Skipping all that remains is refused and moves nothing; less is taken.
    EXPECT_FALSE(stream.Skip(4));
    EXPECT_EQ(file.Tell(), 6);
    EXPECT_EQ(stream.ByteCount(), 6);
    EXPECT_TRUE(stream.Skip(1));
    EXPECT_EQ(file.Tell(), 7);
    // Six bytes kept and one skipped leave the position at 7, so the last three digits come out.
    ASSERT_TRUE(stream.Next(&data, &size));
    EXPECT_EQ(std::string(static_cast<const char *>(data), size_t(size)), "789");
    // Reaching the end and being refused a skip are ordinary events; only a short read counts as a
    // failure.
    EXPECT_FALSE(stream.HasReadFailed());
}

TEST(StorageFileInputStream, AShortReadEndsTheStreamAndHandsOutNothing) {
    // The file claims 100 bytes and yields 60.
    TestFile file(std::string(100, 'x'), 60);
    StorageFileInputStream stream(&file);
    const void *data = nullptr;
    int size = 0;
    EXPECT_FALSE(stream.Next(&data, &size));
    EXPECT_TRUE(stream.HasReadFailed());
    // The 60 bytes that did arrive are not counted either, so a caller cannot take them for the
    // file's contents.
    EXPECT_EQ(stream.ByteCount(), 0);
    EXPECT_FALSE(stream.Next(&data, &size)) << "a failed stream stays ended";
}

TEST(ParseSceneFile, ReadsWholeFilesAndTellsDamagedFromUnreadable) {
    ScenePack::Scene lights = TwoLights();
    const std::string whole = Serialize(lights);
    lights.mutable_light()->RemoveLast();
    // The length of a file with Sun alone is also the offset in the whole file at which Sun's
    // record ends. The short-read case below cuts there, between two records, where a parser by
    // itself would see nothing wrong.
    const int firstLightEnds = int(Serialize(lights).size());
    // A light whose type is not one of the three makes the light lack its type.
    const std::string badLight =
        WireBytes::Bytes(4, WireBytes::Bytes(1, WireBytes::Bytes(1, "Odd")) + WireBytes::Int(2, 3) +
                                WireBytes::Bytes(3, WireBytes::Color(1, 1, 1, 1)) +
                                WireBytes::Bytes(4, WireBytes::Color(1, 1, 1, 1)) +
                                WireBytes::Bytes(5, WireBytes::Color(0, 0, 0, 1)));
    // In each case -1 for readable means all the bytes, and lights is what the scene holds
    // afterwards. A damaged file keeps what was parsed, incomplete lights included; an unreadable
    // one keeps nothing.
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
        // Planted so that the last check can show old contents are dropped whatever the result,
        // even when no byte could be read.
        scene.set_metadata("left from before");
        EXPECT_EQ(ParseSceneFile(file, scene), c.result) << c.what;
        EXPECT_EQ(scene.light_size(), c.lights) << c.what;
        EXPECT_FALSE(scene.has_metadata()) << c.what << ": the scene is parsed afresh";
    }
}

TEST(ParseSceneFile, AFileLargerThanTheLimitIsRefusedBeforeItIsRead) {
    // Only the reported size is one past the limit; the bytes themselves are few. The refusal must
    // therefore come from the size the file states.
    TestFile file(Serialize(TwoLights()), -1, SCENE_FILE_MAX_BYTES + 1);
    ScenePack::Scene scene;
    std::string problem;
    EXPECT_EQ(ParseSceneFile(file, scene, &problem), SCENE_FILE_TOO_LARGE);
    // The limit is 64 * 1024 * 1024 = 67108864.
    EXPECT_EQ(problem, "it has 67108865 bytes, more than 67108864");
    EXPECT_EQ(file.Reads(), 0);
    EXPECT_EQ(scene.light_size(), 0);
}

namespace {

// `count` copies of one record.
std::string Repeated(const std::string &record, size_t count) {
    std::string bytes;
    // Some callers ask for over a million copies, so the space is taken once.
    bytes.reserve(record.size() * count);
    for (size_t i = 0; i < count; ++i)
        bytes += record;
    return bytes;
}

// Runs the counter by itself over a fresh stream, without the parse that follows it in
// ParseSceneFile.
SceneFileCounts Count(const std::string &bytes) {
    TestFile file(bytes);
    StorageFileInputStream stream(&file);
    return CountSceneFileRecords(stream);
}

} // namespace

TEST(CountSceneFileRecords, CountsMessagesStringsAndUnknownFieldsAtEveryDepth) {
    using namespace WireBytes;
    const std::string lights = Serialize(TwoLights());
    const struct Case {
        const char *what;
        std::string bytes;
        // Records are messages, strings and unknown fields at any depth. Objects are the top-level
        // fields 3, 4 and 5, materials those of field 2, and both are included in the records:
        // seven empty records of fields 1 to 7 give 7, 3 and 1.
        int records, objects, materials;
        // False when the count stopped early. That alone does not make a file damaged: a zero byte
        // after whole records stops the count, yet ParseSceneFile reports such a file as parsed.
        bool complete;
    } cases[] = {
        {"nothing", "", 0, 0, 0, true},
        // Per light: the light, its object with name and parent name, a frame
        // and its matrix, three colours.
        {"two lights", lights, 2 * 9, 2, 0, true},
        {"empty records of each kind", Bytes(1, "") + Bytes(2, "") + Bytes(3, "") + Bytes(4, "") + Bytes(5, "") +
                                           Bytes(6, "") + Bytes(7, ""),
         7, 3, 1, true},
        {"numbers kept in place are no records", Bytes(2, Float(6, 1) + Int(7, 1) + Int(8, 3)), 1, 0, 1, true},
        {"packed and single matrix values", Bytes(5, Bytes(2, MatrixPacked(kValues, 4) + MatrixSingles(kValues, 4))),
         2, 1, 0, true},
        {"unknown fields of every wire type",
         Int(20, 1) + Bytes(21, "x") + Float(22, 1) + Tag(23, FIXED64) + std::string(8, '\0') + Tag(24, START_GROUP) +
             Tag(24, END_GROUP),
         5, 0, 0, true},
        // Protobuf keeps every field of an unknown group.
        {"fields inside unknown groups, and groups inside them",
         Bytes(3, Tag(20, START_GROUP) + Int(1, 1) + Bytes(2, "x") + Tag(21, START_GROUP) + Int(1, 1) +
                      Tag(21, END_GROUP) + Tag(20, END_GROUP)),
         6, 1, 0, true},
        {"a group's end that is not its own stops the count", Tag(20, START_GROUP) + Tag(21, END_GROUP) + Bytes(7, ""),
         1, 0, 0, false},
        {"a known field of another wire type is unknown", Bytes(2, Int(1, 5)) + Int(3, 1), 3, 0, 1, true},
        {"a light's type is kept as an unknown number", Bytes(4, Int(2, 7)), 2, 1, 0, true},
        {"strings deep inside", Bytes(3, Bytes(3, Bytes(2, Bytes(7, Bytes(1, "Bone")) + Bytes(4, "vvvv")))), 6, 1, 0,
         true},
        // Where protobuf ends the scene too; the parse is held to it.
        {"a zero byte ends the scene", Bytes(7, "a") + std::string(1, '\0') + Bytes(7, "b"), 1, 0, 0, false},
        {"a group's end ends it too", Bytes(7, "a") + Tag(9, END_GROUP) + Bytes(7, "b"), 1, 0, 0, true},
        {"a zero byte inside a record stops the count", Bytes(3, std::string(1, '\0') + Bytes(1, "x")) + Bytes(7, "b"),
         1, 1, 0, false},
        // Protobuf reads such a record on past the end of the one around it.
        {"a record longer than what is left of the one around it stops it",
         Bytes(6, Tag(1, LENGTH) + Varint(50) + "ab") + Bytes(7, ""), 2, 0, 0, false},
        {"a wire type that does not exist stops it", Bytes(7, "a") + Tag(5, WireType(7)) + Bytes(7, "b"), 2, 0, 0,
         false},
    };
    for (const Case &c : cases) {
        const SceneFileCounts counts = Count(c.bytes);
        // What was counted before a stop must be right too: records behind the stopping point are
        // left out, while the one that caused it may be counted.
        EXPECT_EQ(counts.records, c.records) << c.what;
        EXPECT_EQ(counts.objects, c.objects) << c.what;
        EXPECT_EQ(counts.materials, c.materials) << c.what;
        EXPECT_EQ(counts.complete, c.complete) << c.what;
    }
}

TEST(ParseSceneFile, AFileOfMoreRecordsThanItsBoundsIsRefusedBeforeTheParse) {
    using namespace WireBytes;
    // Empty records: each two bytes of the file, each a message or string in
    // memory, and each object or material a node of the scene later.
    const struct Case {
        const char *what;
        std::string record;
        // The number of copies that still fits. An environment with 1024 names makes 1025 records,
        // so 1310720 / 1025 gives 1278 copies, or 1309950 records; one copy more makes 1310975 and
        // passes the bound.
        size_t bound;
        const char *problem;
    } cases[] = {
        {"materials", Bytes(2, ""), size_t(SCENE_FILE_MAX_MATERIALS), "it has more than 16384 materials"},
        {"geometry objects", Bytes(3, ""), size_t(SCENE_FILE_MAX_OBJECTS), "it has more than 262144 objects"},
        {"lights", Bytes(4, ""), size_t(SCENE_FILE_MAX_OBJECTS), "it has more than 262144 objects"},
        {"names the environment excludes", Bytes(6, Repeated(Bytes(2, ""), 1024)), size_t(SCENE_FILE_MAX_RECORDS) / 1025,
         "it holds more than 1310720 records"},
        {"unknown fields", Bytes(9, ""), size_t(SCENE_FILE_MAX_RECORDS), "it holds more than 1310720 records"},
    };
    for (const Case &c : cases) {
        ScenePack::Scene scene;
        std::string problem;
        TestFile atBound(Repeated(c.record, c.bound));
        // Only the refusal for size is ruled out. An empty light lacks its type, for instance, so
        // a file at its bound may well be damaged.
        EXPECT_NE(ParseSceneFile(atBound, scene, &problem), SCENE_FILE_TOO_LARGE) << c.what << ": " << problem;
        // Shows that the parse ran and filled the scene, which is then handed to the refused file
        // below to check that it comes back empty.
        EXPECT_GT(scene.ByteSizeLong(), 0u) << c.what;
        TestFile past(Repeated(c.record, c.bound + 1));
        EXPECT_EQ(ParseSceneFile(past, scene, &problem), SCENE_FILE_TOO_LARGE) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
        EXPECT_EQ(scene.ByteSizeLong(), 0u) << c.what;
    }
    // Objects of all three kinds count together.
    ScenePack::Scene scene;
    // 131072 geometry objects, 131072 lights and one camera make 262145, one past the bound,
    // though no kind reaches it alone.
    TestFile mixed(Repeated(Bytes(3, ""), size_t(SCENE_FILE_MAX_OBJECTS) / 2) +
                   Repeated(Bytes(4, ""), size_t(SCENE_FILE_MAX_OBJECTS) / 2) + Bytes(5, ""));
    EXPECT_EQ(ParseSceneFile(mixed, scene), SCENE_FILE_TOO_LARGE);
}

TEST(SceneRecords, CountImagesAndTheLaterImageOfANameWins) {
    ScenePack::Scene scene = TwoLights();
    for (const char *name : {"A", "B", "A"}) {
        ScenePack::TextureImage *image = scene.add_textureimage();
        image->set_name(name);
        // The size already includes the image just added, so the data reads A1, B2 and A3 and
        // tells the two images named A apart.
        image->set_data(std::string(name) + std::to_string(scene.textureimage_size()));
    }
    AddMaterial(scene, "M", 1, 1, 1);
    AddNode(scene, "N");
    AddPerspectiveCamera(scene, "C", Identity(), 1, 1, 1, 10);
    // Three images, one material, one node, one camera and two lights; the image whose name
    // repeats is counted as well.
    EXPECT_EQ(CountSceneItems(scene), 3 + 1 + 1 + 1 + 2);
    const SceneImageTable images = BuildSceneImageTable(scene);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images.at("A")->data(), "A3");
    EXPECT_EQ(images.at("B")->data(), "B2");
}

TEST(SceneRecords, TheTextureFolderReplacesTheLastFourCharacters) {
    // The four characters go whatever they are, so "abcd" leaves nothing before the suffix. A name
    // shorter than four is kept whole.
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
    // Out-of-range channels are clamped and the rest rounded: 0.5 becomes 0x80, 2.0 becomes 0xFF
    // and -1.0 becomes 0x00. The alpha of 0 given here is ignored.
    SetColor(record.mutable_ambient(), 0.5f, 2.0f, -1.0f, 0.0f);
    record.add_ambientexcludedobject("Cave");
    const SceneEnvironment lit(record);
    EXPECT_TRUE(lit.hasAmbient);
    EXPECT_EQ(lit.GetAmbientColor(), 0xFF80FF00u) << "alpha is always 1";
    EXPECT_TRUE(lit.IsExcluded("Cave"));
    // Names are compared with their case.
    EXPECT_FALSE(lit.IsExcluded("cave"));

    // Without a colour the list does not count, and the colour is still defined.
    ScenePack::Environment listOnly;
    listOnly.add_ambientexcludedobject("Cave");
    const SceneEnvironment unlit(listOnly);
    EXPECT_FALSE(unlit.hasAmbient);
    EXPECT_FALSE(unlit.IsExcluded("Cave"));
    // The colour without a record is opaque black.
    EXPECT_EQ(unlit.GetAmbientColor(), 0xFF000000u);
}

TEST(PlanSceneLinks, TakesTheFirstOfANameAndKeepsTheTreeATree) {
    typedef std::vector<std::pair<std::string, std::string>> Nodes;
    // The scene holds these two, below its root.
    const auto held = [](const std::string &name) { return name == "Held" || name == "Base" ? 1 : -1; };
    // Nodes are pairs of name and parent name, and accepted and parent run parallel to them. A
    // parent is an index into the nodes, ROOT, or SCENE_OBJECT for one the scene already holds; a
    // refused node gets ROOT. Base is refused because the scene has one, so Top hangs below the
    // scene's own.
    const struct Case {
        const char *what;
        Nodes nodes;
        std::vector<bool> accepted;
        std::vector<int> parent;
        // Indices of the nodes whose parent link would close a ring and was replaced by the root.
        // Links are taken in order, so the last one gives way: A goes below C (2), B below A (0),
        // and C, which names B, is cut and listed as 2.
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
