// The tangent cache's files: the remap file read back as written, checked
// against the mesh it is read for (a table of damaged and foreign files), the
// tangent file's length, and the cache names that object names make.

#include "Engine/TangentCache.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The mirrored seam of the tangent builder's tests: six vertices, vertices 1
// and 4 split into 6 and 7.
const std::vector<uint16_t> kSeamIndices = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4};

TangentRemap SeamRemap() {
    TangentRemap remap;
    remap.newToOld = {0, 1, 2, 3, 4, 5, 1, 4};
    remap.indices = {0, 1, 4, 0, 4, 3, 6, 2, 5, 6, 5, 7};
    return remap;
}

TangentMeshShape SeamMesh() { return TangentMeshShape{6, kSeamIndices.data(), kSeamIndices.size()}; }

void Put(std::vector<uint8_t> &bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

} // namespace

TEST(TangentRemapFile, ReadsBackAsWritten) {
    const TangentRemap remap = SeamRemap();
    const std::vector<uint8_t> bytes = EncodeRemapFile(remap);
    ASSERT_EQ(bytes.size(), 8u + 4 * 8 + 4 * 12);
    uint32_t n, m;
    std::memcpy(&n, bytes.data(), 4);
    std::memcpy(&m, bytes.data() + 4 + 4 * 8, 4);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(m, 12u);

    TangentRemap read;
    std::string problem;
    ASSERT_TRUE(ParseRemapFile(bytes.data(), bytes.size(), SeamMesh(), read, problem)) << problem;
    EXPECT_EQ(read.newToOld, remap.newToOld);
    EXPECT_EQ(read.indices, remap.indices);
    EXPECT_LE(bytes.size(), MaxRemapFileBytes(kSeamIndices.size()));
}

TEST(TangentRemapFile, WithoutSplitsTheMapIsTheIdentity) {
    TangentRemap remap;
    remap.newToOld = {0, 1, 2, 3, 4, 5};
    remap.indices.assign(kSeamIndices.begin(), kSeamIndices.end());
    const std::vector<uint8_t> bytes = EncodeRemapFile(remap);
    TangentRemap read;
    std::string problem;
    EXPECT_TRUE(ParseRemapFile(bytes.data(), bytes.size(), SeamMesh(), read, problem)) << problem;
}

TEST(TangentRemapFile, FilesThatDoNotFitTheMeshAreRefused) {
    const std::vector<uint8_t> good = EncodeRemapFile(SeamRemap());
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *text;
    };
    std::vector<Case> cases;
    auto with = [&](const char *name, size_t at, uint32_t value, const char *text) {
        std::vector<uint8_t> bytes = good;
        Put(bytes, at, value);
        cases.push_back(Case{name, bytes, text});
    };
    cases.push_back(Case{"empty", {}, "no vertex count"});
    cases.push_back(Case{"cut in the count", {8, 0}, "no vertex count"});
    cases.push_back(Case{"cut in the map", std::vector<uint8_t>(good.begin(), good.begin() + 20), "inside its vertex map"});
    cases.push_back(Case{"cut in the indices", std::vector<uint8_t>(good.begin(), good.end() - 1), "is 87 bytes"});
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    cases.push_back(Case{"a byte too many", longer, "is 89 bytes"});
    with("fewer vertices than the mesh", 0, 5, "vertex count 5");
    with("more vertices than 16 bits reach", 0, 65537, "vertex count 65537");
    with("a count that overflows", 0, 0xFFFFFFFFu, "vertex count 4294967295");
    with("a map that moves a vertex", 4 + 4 * 2, 3, "entry 2 is 3");
    with("a split from a vertex the mesh lacks", 4 + 4 * 7, 6, "entry 7 is 6");
    with("another index count", 4 + 4 * 8, 9, "has 9 indices");
    with("an index past the vertices", 8 + 4 * 8 + 4 * 2, 8, "index 2 is 8");
    with("an index of another vertex", 8 + 4 * 8 + 4 * 6, 2, "index 6 is 2");
    with("a split vertex in the wrong triangle", 8 + 4 * 8 + 4 * 0, 6, "index 0 is 6");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TangentRemap read;
        read.newToOld = {42};
        std::string problem;
        EXPECT_FALSE(ParseRemapFile(c.bytes.data(), c.bytes.size(), SeamMesh(), read, problem));
        EXPECT_NE(problem.find(c.text), std::string::npos) << problem;
        EXPECT_EQ(read.newToOld, std::vector<uint32_t>{42}) << "nothing is taken from a refused file";
    }
}

TEST(TangentFile, LengthMustHoldTheRecordsExactly) {
    std::string problem;
    EXPECT_TRUE(CheckTangentFileSize(8 * 32, 8, problem));
    EXPECT_FALSE(CheckTangentFileSize(8 * 32 - 1, 8, problem));
    EXPECT_NE(problem.find("255 bytes"), std::string::npos) << problem;
    EXPECT_FALSE(CheckTangentFileSize(9 * 32, 8, problem));
    EXPECT_FALSE(CheckTangentFileSize(0, 1, problem));
    EXPECT_TRUE(CheckTangentFileSize(0, 0, problem));
}

TEST(TangentCacheName, NamesAreObjectIndexAndExtension) {
    std::string name;
    ASSERT_TRUE(MakeTangentCacheName("Rock", 0, "mend", name));
    EXPECT_EQ(name, "Rock0.mend");
    ASSERT_TRUE(MakeTangentCacheName("Rock", 12, "tbns", name));
    EXPECT_EQ(name, "Rock12.tbns");
    ASSERT_TRUE(MakeTangentCacheName("Old Tree.v2", 3, "tbn", name));
    EXPECT_EQ(name, "Old Tree.v23.tbn");
    ASSERT_TRUE(MakeTangentCacheName("..", 0, "mend", name)) << "a plain name of dots stays in the folder";
    EXPECT_EQ(name, "..0.mend");
    ASSERT_TRUE(MakeTangentCacheName("Console", 1, "mend", name));
    ASSERT_TRUE(MakeTangentCacheName("COM", 10, "mend", name)) << "COM10 is no device";
    ASSERT_TRUE(MakeTangentCacheName("CON", 0, "mend", name)) << "nor is CON0";
    EXPECT_EQ(name, "CON0.mend");
}

TEST(TangentCacheName, NamesThatLeaveTheFolderAreRefused) {
    const struct {
        const char *object;
        unsigned mesh;
    } refused[] = {
        {"..\\..\\Windows\\evil", 0}, {"../evil", 0}, {"sub\\Rock", 0},  {"C:Rock", 0},      {"C:\\Rock", 0},
        {"Rock:stream", 0},           {"\\\\server\\share\\x", 0},      {"CON.", 0},         {"con.txt", 0},
        {"NUL.", 0},                  {"Aux.data", 1},                  {"Prn .old", 2},     {"COM", 1},
        {"lpt", 9},                   {"CONOUT$.", 0},                  {"Rock\n", 0},        {"Ro?ck", 0},
        {"Rock*", 0},                 {"<Rock>", 0},                    {"Ro|ck", 0},         {"\"Rock\"", 0},
    };
    for (const auto &c : refused) {
        std::string name = "unchanged";
        EXPECT_FALSE(MakeTangentCacheName(c.object, c.mesh, "mend", name)) << c.object;
        EXPECT_EQ(name, "unchanged") << c.object;
    }
    std::string name;
    EXPECT_FALSE(MakeTangentCacheName(std::string(201, 'a'), 0, "mend", name));
    EXPECT_TRUE(MakeTangentCacheName(std::string(200, 'a'), 0, "mend", name));
    EXPECT_FALSE(MakeTangentCacheName(std::string("Ro\0ck", 5), 0, "mend", name));
}
