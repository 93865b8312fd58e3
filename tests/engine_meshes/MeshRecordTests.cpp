// Mesh records: vertex format layouts (against D3DX's vertex sizes), the checks
// every record passes before a mesh is built (a hostile-record table), the
// separation of skinning data and the frames of vertex animation.

#include "Engine/D3DXLibrary.h"
#include "Engine/MeshRecord.h"

#include "MeshFixtures.h"
#include "SceneFixtures.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace SceneFixtures;

namespace {

ScenePack::Mesh ShapeRecord(const Shape &shape) {
    ScenePack::GeomObject object;
    return *AddShapeMesh(AddMeshFrame(&object, 0), "Material", shape);
}

ScenePack::Mesh SkinnedStripRecord() {
    ScenePack::Scene scene;
    BuildSkinnedMesh(scene);
    for (const ScenePack::GeomObject &object : scene.geomobject())
        if (object.object().name() == "Strip")
            return object.meshframe(0).mesh(0);
    ADD_FAILURE() << "no strip";
    return ScenePack::Mesh();
}

} // namespace

TEST(FvfLayout, SizesAndOffsetsAgreeWithD3DX) {
    ASSERT_TRUE(IsD3DXAvailable());
    struct Case {
        uint32_t fvf;
        int32_t normal, diffuse;
        uint32_t sets;
    };
    const Case cases[] = {
        {0x002, -1, -1, 0},   {0x012, 12, -1, 0},  {0x112, 12, -1, 1},    {0x212, 12, -1, 2},
        {0x152, 12, 24, 1},   {0x1D2, 12, 24, 1},  {0x0F2, 12, 28, 0},    {0x004, -1, -1, 0},
        {0x4002, -1, -1, 0},  {0x4012, 16, -1, 0}, {0x111C, 28, -1, 1},   {0x802, -1, -1, 8},
        {0x30212, 12, -1, 2}, {0xC0112, 12, -1, 1}, {0x180312, 12, -1, 3}, {0x842, -1, 12, 8},
    };
    for (const Case &c : cases) {
        const uint32_t fvf = c.fvf;
        SCOPED_TRACE(testing::Message() << "fvf 0x" << std::hex << fvf);
        FvfLayout layout;
        ASSERT_TRUE(GetFvfLayout(fvf, layout));
        EXPECT_EQ(layout.vertexSize, D3DXGetFVFVertexSize(fvf));
        EXPECT_EQ(layout.normalOffset, c.normal);
        EXPECT_EQ(layout.diffuseOffset, c.diffuse);
        EXPECT_EQ(layout.textureSets, c.sets);
    }
    FvfLayout layout;
    // Set 1 of four floats, set 2 of three.
    ASSERT_TRUE(GetFvfLayout(0x180312, layout));
    EXPECT_EQ(layout.textureOffset[0], 24u);
    EXPECT_EQ(layout.textureFloats[0], 2u);
    EXPECT_EQ(layout.textureOffset[1], 32u);
    EXPECT_EQ(layout.textureFloats[1], 4u);
    EXPECT_EQ(layout.textureOffset[2], 48u);
    EXPECT_EQ(layout.textureFloats[2], 3u);
    EXPECT_EQ(layout.vertexSize, 60u);
}

TEST(FvfLayout, FormatsWithoutAPlainPositionAreRefused) {
    // No position; blend formats other than three weights with four index
    // bytes; unknown position bits; more than eight texture sets.
    for (uint32_t fvf : {0x000u, 0x010u, 0x006u, 0x008u, 0x00Au, 0x00Cu, 0x00Eu, 0x100Eu, 0x1006u, 0x800Cu,
                         0x1002u, 0x4004u, 0x400Cu, 0x902u, 0xF02u}) {
        FvfLayout layout;
        EXPECT_FALSE(GetFvfLayout(fvf, layout)) << std::hex << fvf;
    }
}

TEST(MeshRecordCheck, WellFormedRecordsPass) {
    EXPECT_TRUE(CheckMeshRecord(ShapeRecord(QuadShape(1, 1))).ok());
    EXPECT_TRUE(CheckMeshRecord(ShapeRecord(BoxShape(1))).ok());
    EXPECT_TRUE(CheckMeshRecord(SkinnedStripRecord()).ok());
    ScenePack::Mesh empty = ShapeRecord(Shape());
    EXPECT_TRUE(CheckMeshRecord(empty).ok());
    // Seven indices: two triangles and one index that no triangle uses.
    Shape quad = QuadShape(1, 1);
    quad.indices.push_back(1);
    EXPECT_TRUE(CheckMeshRecord(ShapeRecord(quad)).ok());
}

TEST(MeshRecordCheck, SixteenBitIndicesReachAtMost65535Vertices) {
    Shape big;
    big.vertices.resize(65535, ShapeVertex{{0, 0, 0}, {0, 0, 1}, {0, 0}});
    big.indices = {0, 1, 65534};
    EXPECT_TRUE(CheckMeshRecord(ShapeRecord(big)).ok());
    big.vertices.emplace_back();
    const MeshRecordCheck check = CheckMeshRecord(ShapeRecord(big));
    EXPECT_EQ(check.problem, MeshRecordProblem::TOO_MANY_VERTICES);
    EXPECT_NE(check.text.find("65536"), std::string::npos) << check.text;
}

// Each record is refused for its own reason, before anything is read by an
// index or a count from it.
TEST(MeshRecordCheck, HostileRecordsAreRefused) {
    const Shape quad = QuadShape(1, 1);
    const std::string vertices = VertexBytes(quad), indices = IndexBytes(quad.indices);
    const uint32_t fvf = FVF_POSITION_NORMAL_TEXTURE;
    struct Case {
        const char *name;
        ScenePack::Mesh record;
        MeshRecordProblem problem;
        const char *text;
    };
    auto raw = [](uint32_t format, int32_t numVertices, const std::string &v, int32_t numIndices,
                  const std::string &i) {
        ScenePack::GeomObject object;
        return *AddRawMesh(AddMeshFrame(&object, 0), "M", format, numVertices, v, numIndices, i);
    };
    std::string badIndex = indices;
    badIndex[8] = 4;   // index 4 of a 4-vertex mesh
    std::string highIndex = indices;
    highIndex[3] = char(0xFF);

    ScenePack::Mesh strip = SkinnedStripRecord();
    ScenePack::Mesh boneOutside = strip, boneDuplicate = strip, boneNegative = strip, vertexBone = strip;
    boneOutside.mutable_bone(1)->set_index(2);
    boneDuplicate.mutable_bone(1)->set_index(0);
    boneNegative.mutable_bone(0)->set_index(-1);
    vertexBone.mutable_vertices()->at(48 * 3 + 24) = 2;   // vertex 3, first bone byte
    ScenePack::Mesh noBones = strip;
    noBones.clear_bone();

    Case cases[] = {
        {"negative vertex count", raw(fvf, -1, "", 0, ""), MeshRecordProblem::NEGATIVE_COUNT, "negative vertex"},
        {"negative index count", raw(fvf, 4, vertices, -6, ""), MeshRecordProblem::NEGATIVE_COUNT, "negative index"},
        {"no position", raw(0x110, 4, std::string(80, '\0'), 6, indices), MeshRecordProblem::UNSUPPORTED_FORMAT,
         "0x110"},
        {"four-weight blend", raw(0x11C, 4, std::string(4 * 48, '\0'), 6, indices),
         MeshRecordProblem::UNSUPPORTED_FORMAT, "0x11C"},
        {"five-weight blend", raw(0x110E, 4, std::string(4 * 52, '\0'), 6, indices),
         MeshRecordProblem::UNSUPPORTED_FORMAT, "0x110E"},
        {"nine texture sets", raw(0x912, 4, std::string(4 * 96, '\0'), 6, indices),
         MeshRecordProblem::UNSUPPORTED_FORMAT, "0x912"},
        {"short vertices", raw(fvf, 4, vertices.substr(0, 127), 6, indices), MeshRecordProblem::VERTEX_BYTES,
         "127 vertex bytes"},
        {"long vertices", raw(fvf, 4, vertices + "x", 6, indices), MeshRecordProblem::VERTEX_BYTES, "129"},
        {"vertex count past the bytes", raw(fvf, 5, vertices, 6, indices), MeshRecordProblem::VERTEX_BYTES, "160"},
        {"huge vertex count", raw(fvf, 65535, vertices, 6, indices), MeshRecordProblem::VERTEX_BYTES, "2097120"},
        {"odd index bytes", raw(fvf, 4, vertices, 6, indices + "x"), MeshRecordProblem::INDEX_BYTES, "13 index"},
        {"index count past the bytes", raw(fvf, 4, vertices, 9, indices), MeshRecordProblem::INDEX_BYTES, "need 18"},
        {"huge index count", raw(fvf, 4, vertices, 0x7FFFFFFF, indices), MeshRecordProblem::INDEX_BYTES, "4294967294"},
        {"indices without count", raw(fvf, 4, vertices, 0, indices), MeshRecordProblem::INDEX_BYTES, "12 index"},
        {"index at the vertex count", raw(fvf, 4, vertices, 6, badIndex), MeshRecordProblem::INDEX_RANGE,
         "index 4 is 4"},
        {"index far outside", raw(fvf, 4, vertices, 6, highIndex), MeshRecordProblem::INDEX_RANGE, "65281"},
        {"bone number outside the table", boneOutside, MeshRecordProblem::BONE_TABLE, "number 2"},
        {"bone number twice", boneDuplicate, MeshRecordProblem::BONE_TABLE, "(Tip) has number 0"},
        {"negative bone number", boneNegative, MeshRecordProblem::BONE_TABLE, "number -1"},
        {"vertex naming a bone the table lacks", vertexBone, MeshRecordProblem::BONE_RANGE, "vertex 3 names bone 2"},
        {"skinned vertices without bones", noBones, MeshRecordProblem::BONE_RANGE, "the table has 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MeshRecordCheck check = CheckMeshRecord(c.record);
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_NE(check.text.find(c.text), std::string::npos) << check.text;
        MeshData data;
        MeshRecordCheck readCheck;
        EXPECT_FALSE(ReadMeshRecord(c.record, data, readCheck));
        EXPECT_EQ(readCheck.problem, c.problem);
    }
}

TEST(MeshRecordRead, PlainRecordIsCopiedAsItIs) {
    Shape quad = QuadShape(2, 1);
    quad.indices.push_back(2);
    ScenePack::Mesh record = ShapeRecord(quad);
    MeshData data;
    MeshRecordCheck check;
    ASSERT_TRUE(ReadMeshRecord(record, data, check));
    EXPECT_EQ(data.materialName, "Material");
    EXPECT_EQ(data.vertexFormat, 0x112u);
    EXPECT_EQ(data.sourceFormat, 0x112u);
    EXPECT_EQ(data.layout.vertexSize, 32u);
    EXPECT_EQ(data.vertexCount, 4u);
    EXPECT_EQ(std::string(data.vertices.begin(), data.vertices.end()), record.vertices());
    EXPECT_EQ(data.indices, quad.indices);
    EXPECT_TRUE(data.boneWeights.empty());
    EXPECT_TRUE(data.bones.empty());
}

TEST(MeshRecordRead, SkinningDataIsTakenOutOfTheVertices) {
    const ScenePack::Mesh record = SkinnedStripRecord();
    MeshData data;
    MeshRecordCheck check;
    ASSERT_TRUE(ReadMeshRecord(record, data, check)) << check.text;
    EXPECT_EQ(data.sourceFormat, 0x111Cu);
    EXPECT_EQ(data.vertexFormat, 0x112u);
    EXPECT_EQ(data.layout.vertexSize, 32u);
    ASSERT_EQ(data.vertexCount, 10u);
    ASSERT_EQ(data.vertices.size(), 10u * 32);
    ASSERT_EQ(data.boneWeights.size(), 10u);
    const uint8_t *source = reinterpret_cast<const uint8_t *>(record.vertices().data());
    for (uint32_t v = 0; v < data.vertexCount; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(std::memcmp(&data.vertices[v * 32], source + v * 48, 12), 0);
        EXPECT_EQ(std::memcmp(&data.vertices[v * 32 + 12], source + v * 48 + 28, 20), 0);
        EXPECT_EQ(std::memcmp(&data.boneWeights[v], source + v * 48 + 12, 16), 0);
    }
    // Vertex 2 sits at the joint: half Root, half Tip.
    EXPECT_EQ(data.boneWeights[2].weight[0], 0.5f);
    EXPECT_EQ(data.boneWeights[2].bone[1], 1);
    EXPECT_EQ(data.boneWeights[2].bone[2], NO_BONE);
    ASSERT_EQ(data.bones.size(), 2u);
    EXPECT_EQ(data.bones[0].name, "Root");
    EXPECT_EQ(data.bones[1].name, "Tip");
    EXPECT_EQ(data.bones[1].index, 1);
}

TEST(MeshRecordRead, FormatsSharingBitsWithBlendDataAreNotSkinned) {
    // Pre-transformed positions (x, y, z, rhw) share bit 0x004 with the blend
    // formats; such a record keeps its vertices whole.
    ScenePack::GeomObject object;
    std::vector<float> vertices = {1, 2, 3, 1, 0.5f, 0.5f, 4, 5, 6, 1, 0.25f, 0.25f, 7, 8, 9, 1, 0, 0};
    ScenePack::Mesh *record =
        AddRawMesh(AddMeshFrame(&object, 0), "M", 0x104, 3,
                   std::string(reinterpret_cast<const char *>(vertices.data()), vertices.size() * 4), 3,
                   IndexBytes({0, 1, 2}));
    MeshData data;
    MeshRecordCheck check;
    ASSERT_TRUE(ReadMeshRecord(*record, data, check)) << check.text;
    EXPECT_EQ(data.vertexFormat, 0x104u);
    EXPECT_EQ(data.layout.vertexSize, 24u);
    EXPECT_TRUE(data.boneWeights.empty());
    EXPECT_EQ(std::string(data.vertices.begin(), data.vertices.end()), record->vertices());
}

TEST(MeshRecordRead, BonesOfAnUnskinnedRecordAreNotRead) {
    ScenePack::Mesh record = ShapeRecord(QuadShape(1, 1));
    ScenePack::Bone *bone = record.add_bone();
    bone->set_name("Ignored");
    bone->set_index(300);
    MeshData data;
    MeshRecordCheck check;
    ASSERT_TRUE(ReadMeshRecord(record, data, check));
    EXPECT_TRUE(data.bones.empty());
}

TEST(MeshFrameRecord, PositionsAndNormalsComeFromTheirOwnPlaces) {
    const Shape quad = Moved(QuadShape(2, 2), 0, 0, 5);
    std::vector<PositionNormal> frame;
    MeshRecordCheck check;
    ASSERT_TRUE(ReadFrameRecord(ShapeRecord(quad), 4, frame, check));
    ASSERT_EQ(frame.size(), 4u);
    EXPECT_EQ(frame[1].position[0], 1.0f);
    EXPECT_EQ(frame[1].position[2], 5.0f);
    EXPECT_EQ(frame[1].normal[2], 1.0f);

    // In a skinned record the normal follows the blend data.
    std::vector<PositionNormal> skinned;
    ASSERT_TRUE(ReadFrameRecord(SkinnedStripRecord(), 10, skinned, check));
    EXPECT_EQ(skinned[9].position[0], 4.0f);
    EXPECT_EQ(skinned[9].normal[2], 1.0f);
    EXPECT_EQ(skinned[9].normal[0], 0.0f);

    // A format without normals gives zero normals.
    ScenePack::GeomObject object;
    std::vector<float> positions = {1, 2, 3, 4, 5, 6};
    ScenePack::Mesh *bare = AddRawMesh(AddMeshFrame(&object, 0), "", 0x002, 2,
                                       std::string(reinterpret_cast<const char *>(positions.data()), 24), 0, "");
    ASSERT_TRUE(ReadFrameRecord(*bare, 2, frame, check));
    EXPECT_EQ(frame[1].position[2], 6.0f);
    EXPECT_EQ(frame[1].normal[0], 0.0f);
    EXPECT_EQ(frame[1].normal[2], 0.0f);
}

TEST(MeshFrameRecord, FramesThatDoNotMatchTheirMeshAreRefused) {
    std::vector<PositionNormal> frame;
    MeshRecordCheck check;
    EXPECT_FALSE(ReadFrameRecord(ShapeRecord(QuadShape(1, 1)), 5, frame, check));
    EXPECT_EQ(check.problem, MeshRecordProblem::VERTEX_BYTES);
    ScenePack::Mesh shortRecord = ShapeRecord(QuadShape(1, 1));
    shortRecord.mutable_vertices()->resize(100);
    EXPECT_FALSE(ReadFrameRecord(shortRecord, 4, frame, check));
    ScenePack::Mesh badFormat = ShapeRecord(QuadShape(1, 1));
    badFormat.set_vertexformat(0x006);
    EXPECT_FALSE(ReadFrameRecord(badFormat, 4, frame, check));
    EXPECT_EQ(check.problem, MeshRecordProblem::UNSUPPORTED_FORMAT);
    ScenePack::Mesh negative = ShapeRecord(QuadShape(1, 1));
    negative.set_numvertices(-4);
    EXPECT_FALSE(ReadFrameRecord(negative, 4, frame, check));
}
