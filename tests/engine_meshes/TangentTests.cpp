// Tangent space of meshes on Wine's device: the split vertices and the rebuilt
// buffers, bone weights and vertex animation after a split, the refusal beyond
// 16-bit indices, the texture set the bump map follows, and the tangent cache
// written and read back, with damaged, foreign and refused cache files; the
// bound of frames of a mesh that piles them on one vertex, and the charge of
// tangents built during a load.

#include "MeshTestSupport.h"

#include "Engine/MeshAnimation.h"
#include "Engine/SceneCosts.h"
#include "Engine/SceneLoadScope.h"
#include "foundation/Storage.h"
#include "platform/meshmender/MeshMender.h"

#include <cstring>
#include <fstream>

using namespace SceneFixtures;

namespace {

ScenePack::Scene SeamScene(const std::string &name) {
    ScenePack::Scene scene;
    AddMaterial(scene, "Red", 1, 0, 0);
    AddShapeMesh(AddMeshFrame(AddNode(scene, name), 0), "Red", MirroredSeamShape());
    return scene;
}

struct TangentRecord {
    float tangent[3];
    float one;
    float binormal[3];
    float handedness;
};

const TangentRecord *Records(const Mesh &mesh) {
    return reinterpret_cast<const TangentRecord *>(mesh.GetTangentBuffer()->GetData());
}

bool IsTangentStorageMounted() {
    for (Storage::IStorage *storage : Storage::GetMainStorage()->GetStorages())
        if (auto *disk = dynamic_cast<Storage::CDiskStorage *>(storage))
            if (disk->GetBasePath() == "Tangents\\")
                return true;
    return false;
}

std::string Bytes(const std::vector<uint8_t> &data) { return std::string(data.begin(), data.end()); }

std::string TangentBytes(const Mesh &mesh) {
    return std::string(reinterpret_cast<const char *>(mesh.GetTangentBuffer()->GetData()),
                       mesh.GetTangentBuffer()->GetSize());
}

} // namespace

class TangentTest : public MeshDeviceTest {
protected:
    void SetUp() override {
        MeshDeviceTest::SetUp();
        Mesh::SetOptimizeOnLoad(false);
        GetCurrentDirectoryA(MAX_PATH, m_previousFolder);
        SetCurrentDirectoryA(m_folder.Path().c_str());
    }
    void TearDown() override {
        MeshDeviceTest::TearDown();
        for (const char *name : {"Seam0.mend", "Seam0.tbn", "SmoothSeam0.mends", "SmoothSeam0.tbns"})
            DeleteFileA((std::string("Tangents\\") + name).c_str());
        RemoveDirectoryA("Tangents");
        SetCurrentDirectoryA(m_previousFolder);
        Mesh::SetTangentCacheEnabled(false);
    }

    TempFolder m_folder{"tangents"};
    char m_previousFolder[MAX_PATH] = {};
};

TEST_F(TangentTest, SplitVerticesRebuildTheBuffers) {
    MeshScene &scene = Load(SeamScene("Seam"));
    Mesh *mesh = scene.Find("Seam")->GetMesh(0);
    const std::vector<uint16_t> indices = mesh->GetIndexData();
    mesh->PrepareTangents();

    ASSERT_EQ(mesh->GetFullVertexCount(), 8u);
    EXPECT_EQ(mesh->GetVertexMap(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 1, 4}));
    EXPECT_EQ(mesh->GetWideIndices(), (std::vector<uint32_t>{0, 1, 4, 0, 4, 3, 6, 2, 5, 6, 5, 7}));
    EXPECT_EQ(mesh->GetTriangleCount(), 4u);
    EXPECT_EQ(mesh->GetIndexData(), indices) << "the 16-bit data keeps the old numbering";
    const uint16_t *rebuilt = reinterpret_cast<const uint16_t *>(mesh->GetIndexBuffer()->GetData());
    for (size_t k = 0; k < 12; ++k)
        EXPECT_EQ(rebuilt[k], mesh->GetWideIndices()[k]) << k;
    ASSERT_EQ(mesh->GetVertexData().size(), 8u * 32);
    ASSERT_EQ(mesh->GetVertexBuffer()->GetSize(), 8u * 32);
    EXPECT_EQ(mesh->GetVertexBuffer()->GetName(), "Seam_mesh00");
    for (uint32_t v = 0; v < 8; ++v)
        EXPECT_EQ(0, std::memcmp(&mesh->GetVertexData()[v * 32], &mesh->GetVertexData()[mesh->GetVertexMap()[v] * 32],
                                 32));
    EXPECT_EQ(0, std::memcmp(mesh->GetVertexBuffer()->GetData(), mesh->GetVertexData().data(), 8 * 32));

    ASSERT_TRUE(mesh->GetTangentBuffer());
    EXPECT_EQ(mesh->GetTangentBuffer()->GetFormat(), Mesh::TANGENT_FORMAT);
    EXPECT_EQ(mesh->GetTangentBuffer()->GetName(), "Seam_mesh00");
    ASSERT_EQ(mesh->GetTangentBuffer()->GetSize(), 8u * 32);
    const TangentRecord *records = Records(*mesh);
    for (uint32_t v : {0u, 1u, 3u, 4u}) {
        EXPECT_EQ(records[v].tangent[0], 1.0f) << v;
        EXPECT_EQ(records[v].one, 1.0f);
        EXPECT_EQ(records[v].handedness, -1.0f);
    }
    for (uint32_t v : {2u, 5u, 6u, 7u}) {
        EXPECT_EQ(records[v].tangent[0], -1.0f) << v;
        EXPECT_EQ(records[v].binormal[1], -1.0f);
        EXPECT_EQ(records[v].handedness, 1.0f);
    }
    EXPECT_EQ(mesh->GetVertexCount(), 8);
}

TEST_F(TangentTest, MeshWithoutSplitsKeepsItsVerticesWithTheIdentityMap) {
    ScenePack::Scene box;
    AddShapeMesh(AddMeshFrame(AddNode(box, "Box"), 0), "Red", BoxShape(2));
    MeshScene &boxScene = Load(box);
    Mesh *mesh = boxScene.Find("Box")->GetMesh(0);
    mesh->PrepareTangents();
    EXPECT_EQ(mesh->GetFullVertexCount(), 24u);
    for (uint32_t v = 0; v < 24; ++v)
        EXPECT_EQ(mesh->GetVertexMap()[v], v);
}

TEST_F(TangentTest, BoneWeightsFollowTheSplit) {
    ScenePack::Scene record;
    AddMaterial(record, "Skin", 1, 1, 1);
    AddNode(record, "Bone");
    std::vector<SkinVertex> skin;
    for (int v = 0; v < 6; ++v)
        skin.push_back(SkinVertex{{float(v) / 10, 0, 0}, {0, 255, 255, 255}});
    AddSkinnedMesh(AddMeshFrame(AddNode(record, "Seam"), 0), "Skin", MirroredSeamShape(), skin, {{"Bone", 0}});
    MeshScene &scene = Load(record);
    Mesh *mesh = scene.Find("Seam")->GetMesh(0);
    mesh->SetSkinning(true);
    mesh->ResolveBones();
    mesh->PrepareTangents();
    ASSERT_EQ(mesh->GetBoneWeights().size(), 8u);
    EXPECT_EQ(mesh->GetBoneWeights()[6].weight[0], 0.1f);
    EXPECT_EQ(mesh->GetBoneWeights()[7].weight[0], 0.4f);
    ASSERT_TRUE(mesh->GetBoneBuffer());
    EXPECT_EQ(mesh->GetBoneBuffer()->GetSize(), 8u * 16);
    EXPECT_FALSE(mesh->AreBonesResolved());
}

TEST_F(TangentTest, VertexAnimationAfterASplitFollowsTheSourceVertices) {
    ScenePack::Scene record;
    AddMaterial(record, "Red", 1, 0, 0);
    ScenePack::GeomObject *object = AddNode(record, "Seam");
    AddShapeMesh(AddMeshFrame(object, 0), "Red", MirroredSeamShape());
    AddShapeMesh(AddMeshFrame(object, 1000), "Red", Moved(MirroredSeamShape(), 0, 0, 2));
    MeshScene &scene = Load(record);
    GeomObject *seam = scene.Find("Seam");
    Mesh *mesh = seam->GetMesh(0);
    mesh->PrepareTangents();
    ASSERT_EQ(mesh->GetFullVertexCount(), 8u);
    const MeshKeyFrame *a = seam->GetMeshFrame(0), *b = seam->GetMeshFrame(1);
    ASSERT_EQ(a->meshes[0]->GetRecordCount(), 6u) << "the frames keep the older, shorter count";
    mesh->BlendFrames(*a->meshes[0], *b->meshes[0], 0.5f);
    const uint8_t *vertices = mesh->GetVertexBuffer()->GetData();
    for (uint32_t v = 0; v < 8; ++v) {
        const D3DXVECTOR3 position = VertexPosition(vertices, 32, v);
        EXPECT_NEAR(position.z, 1.0f, 1e-6f) << v;
        EXPECT_EQ(position.x, VertexPosition(vertices, 32, mesh->GetVertexMap()[v]).x) << v;
    }
}

TEST_F(TangentTest, SplitBeyondSixteenBitIndicesIsRefused) {
    // Every inner column of a 13106 x 4 grid sits on a mirrored seam.
    const int columns = 13106, rows = 4;
    Shape grid = GridShape(columns, rows, 100, 4);
    for (size_t v = 0; v < grid.vertices.size(); ++v)
        grid.vertices[v].uv[0] = float((v % (columns + 1)) % 2);
    ASSERT_EQ(grid.vertices.size(), 65535u);
    ScenePack::Scene record;
    AddShapeMesh(AddMeshFrame(AddNode(record, "Wide"), 0), "Red", grid);
    MeshScene &scene = Load(record);
    Mesh *mesh = scene.Find("Wide")->GetMesh(0);
    const std::shared_ptr<CManagedVertexBuffer> vertexBuffer = mesh->GetVertexBuffer();
    LogSince log;
    mesh->PrepareTangents();
    EXPECT_TRUE(mesh->AreTangentsRefused());
    EXPECT_EQ(log.CountLines("ERROR: Object Wide, mesh 0: tangent space needs"), 1) << log.Text();
    EXPECT_EQ(mesh->GetFullVertexCount(), 65535u);
    EXPECT_FALSE(mesh->GetTangentBuffer());
    EXPECT_EQ(mesh->GetVertexBuffer(), vertexBuffer) << "left as it was";
    EXPECT_TRUE(mesh->GetVertexMap().empty());
}

TEST_F(TangentTest, BumpChannelOneFollowsTheSecondSetWhenTheVertexHasOne) {
    struct TwoSets {
        float position[3], normal[3], uv0[2], uv1[2];
    };
    std::vector<TwoSets> vertices;
    for (const ShapeVertex &vertex : QuadShape(2, 2).vertices)
        vertices.push_back(TwoSets{{vertex.position[0], vertex.position[1], vertex.position[2]},
                                   {0, 0, 1},
                                   {vertex.uv[0], vertex.uv[1]},
                                   {1 - vertex.uv[0], vertex.uv[1]}});
    const std::string bytes(reinterpret_cast<const char *>(vertices.data()), vertices.size() * sizeof(TwoSets));
    ScenePack::Scene record;
    ScenePack::Material *material = AddMaterial(record, "Bumpy", 1, 1, 1);
    ScenePack::TextureMap *bump = material->add_texturemap();
    bump->set_typename_("Bump");
    bump->set_texcoordchannel(1);
    bump->add_texture("Normal.png");
    AddRawMesh(AddMeshFrame(AddNode(record, "TwoSets"), 0), "Bumpy", 0x212, 4, bytes, 6,
               IndexBytes(QuadShape(2, 2).indices));
    AddShapeMesh(AddMeshFrame(AddNode(record, "OneSet"), 0), "Bumpy", QuadShape(2, 2));
    MeshScene &scene = Load(record);
    ASSERT_EQ(scene.Get().FindMaterial("Bumpy")->GetBumpMap().GetTexCoordIndex(), 1u);

    Mesh *two = scene.Find("TwoSets")->GetMesh(0);
    two->PrepareTangents();
    EXPECT_EQ(Records(*two)[0].tangent[0], -1.0f) << "set 1 runs along -x";
    Mesh *one = scene.Find("OneSet")->GetMesh(0);
    one->PrepareTangents();
    EXPECT_EQ(Records(*one)[0].tangent[0], 1.0f) << "only set 0 to follow";
}

TEST_F(TangentTest, ZeroNormalIsUpForTheBuilderOnly) {
    Shape quad = QuadShape(2, 2);
    quad.vertices[1].normal[2] = 0;
    ScenePack::Scene record;
    AddShapeMesh(AddMeshFrame(AddNode(record, "Flat"), 0), "Red", quad);
    MeshScene &scene = Load(record);
    Mesh *mesh = scene.Find("Flat")->GetMesh(0);
    mesh->PrepareTangents();
    EXPECT_EQ(VertexNormal(mesh->GetVertexData().data(), *mesh, 1).z, 0.0f);
    EXPECT_EQ(Records(*mesh)[1].tangent[0], 1.0f);
    EXPECT_EQ(Records(*mesh)[1].tangent[2], 0.0f);
}

TEST_F(TangentTest, CacheSwitchedOffOpensNothing) {
    // A cache in the "Tangents" folder that a read would take: its first
    // tangent is not the one building gives.
    Mesh *reference = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
    reference->PrepareTangents();
    reference->SaveTangentCache(false);
    std::string cached = ReadWholeFile("Tangents\\Seam0.tbn");
    ASSERT_EQ(cached, TangentBytes(*reference));
    const float changed = Records(*reference)[0].tangent[0] + 0.5f;
    std::memcpy(&cached[0], &changed, sizeof changed);
    std::ofstream("Tangents\\Seam0.tbn", std::ios::binary | std::ios::trunc) << cached;

    // (Not read here with the switch on: the folder's storage, once mounted,
    // stays for the process.)
    Mesh *mesh = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
    mesh->PrepareTangents();
    EXPECT_FALSE(IsTangentStorageMounted());
    EXPECT_EQ(TangentBytes(*mesh), TangentBytes(*reference)) << "built, not read";
}

TEST_F(TangentTest, CacheWrittenAndReadBackEqual) {
    Mesh *built = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
    built->PrepareTangents();
    built->SaveTangentCache(false);
    std::ifstream remapFile("Tangents\\Seam0.mend", std::ios::binary | std::ios::ate);
    std::ifstream tangentFile("Tangents\\Seam0.tbn", std::ios::binary | std::ios::ate);
    ASSERT_TRUE(remapFile.good());
    ASSERT_TRUE(tangentFile.good());
    EXPECT_EQ(remapFile.tellg(), std::streamoff(8 + 4 * 8 + 4 * 12));
    EXPECT_EQ(tangentFile.tellg(), std::streamoff(8 * 32));

    Mesh::SetTangentCacheEnabled(true);
    LogSince log;
    Mesh *read = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
    read->PrepareTangents();
    EXPECT_TRUE(IsTangentStorageMounted());
    EXPECT_EQ(dynamic_cast<Storage::CDiskStorage *>(Storage::GetMainStorage()->GetStorages().front())->GetBasePath(),
              "Tangents\\")
        << "mounted at the front";
    EXPECT_EQ(read->GetFullVertexCount(), built->GetFullVertexCount());
    EXPECT_EQ(read->GetVertexMap(), built->GetVertexMap());
    EXPECT_EQ(read->GetWideIndices(), built->GetWideIndices());
    EXPECT_EQ(TangentBytes(*read), TangentBytes(*built));
    EXPECT_EQ(read->GetTangentBuffer()->GetFormat(), read->GetVertexFormat()) << "a read buffer takes the mesh's";
    EXPECT_EQ(Bytes(read->GetVertexData()), Bytes(built->GetVertexData()));
    EXPECT_EQ(0, std::memcmp(read->GetIndexBuffer()->GetData(), built->GetIndexBuffer()->GetData(), 24));
    EXPECT_EQ(log.CountLines("FAILED"), 0) << log.Text();
}

TEST_F(TangentTest, SmoothedMeshesUseTheirOwnFilesAndBuffer) {
    MeshScene &writer = *new MeshScene();
    m_scenes.emplace_back(&writer);
    writer.Get().AddNamePattern("Smooth.*");
    writer.Build(SeamScene("SmoothSeam"));
    Mesh *mesh = writer.Find("SmoothSeam")->GetMesh(0);
    ASSERT_TRUE(mesh->HasSmoothedNormals());
    mesh->PrepareTangents();
    mesh->SaveTangentCache(true);
    EXPECT_NE(GetFileAttributesA("Tangents\\SmoothSeam0.mends"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA("Tangents\\SmoothSeam0.tbns"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("Tangents\\SmoothSeam0.mend"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(mesh->GetTangentBuffer());
    EXPECT_EQ(mesh->GetSmoothedVertices().size(), 8u * 32) << "the smoothed copy follows the split";

    Mesh::SetTangentCacheEnabled(true);
    MeshScene &reader = *new MeshScene();
    m_scenes.emplace_back(&reader);
    reader.Get().AddNamePattern("Smooth.*");
    reader.Build(SeamScene("SmoothSeam"));
    Mesh *read = reader.Find("SmoothSeam")->GetMesh(0);
    EXPECT_TRUE(read->LoadTangentCache(true));
    EXPECT_FALSE(read->LoadTangentCache(false)) << "no plain files";
}

TEST_F(TangentTest, RemapFileWithoutTangentFileBuildsAsWithoutCache) {
    Mesh *reference = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
    reference->PrepareTangents();
    CreateDirectoryA("Tangents", nullptr);
    ASSERT_TRUE(reference->WriteRemapFile("Tangents\\Seam0.mend"));

    Mesh::SetTangentCacheEnabled(true);
    Mesh *mesh = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
    EXPECT_FALSE(mesh->LoadTangentCache(false));
    EXPECT_EQ(mesh->GetFullVertexCount(), 6u) << "left as it was";
    EXPECT_TRUE(mesh->GetVertexMap().empty());
    mesh->PrepareTangents();
    EXPECT_EQ(mesh->GetVertexMap(), reference->GetVertexMap());
    EXPECT_EQ(TangentBytes(*mesh), TangentBytes(*reference));
}

TEST_F(TangentTest, DamagedOrForeignCacheIsRefusedWithALine) {
    Mesh *reference = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
    reference->PrepareTangents();
    reference->SaveTangentCache(false);
    const std::string remap = ReadWholeFile("Tangents\\Seam0.mend");
    const std::string tangents = ReadWholeFile("Tangents\\Seam0.tbn");
    Mesh::SetTangentCacheEnabled(true);

    struct Case {
        const char *name;
        std::string remap, tangents;
        const char *line;
    };
    std::string foreignIndex = remap;
    foreignIndex[8 + 4 * 8] = 2;   // index 0 names vertex 2
    const Case cases[] = {
        {"short tangent file", remap, tangents.substr(0, 255), "FAILED to read tangent cache Seam0.tbn: the tangent file is 255 bytes"},
        {"long tangent file", remap, tangents + "x", "FAILED to read tangent cache Seam0.tbn"},
        {"foreign index", foreignIndex, tangents, "FAILED to read tangent cache Seam0.mend: index 0 is 2"},
        {"cut remap file", remap.substr(0, 30), tangents, "FAILED to read tangent cache Seam0.mend: the remap file ends"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream("Tangents\\Seam0.mend", std::ios::binary | std::ios::trunc) << c.remap;
        std::ofstream("Tangents\\Seam0.tbn", std::ios::binary | std::ios::trunc) << c.tangents;
        LogSince log;
        Mesh *mesh = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
        mesh->PrepareTangents();
        EXPECT_EQ(log.CountLines(c.line), 1) << log.Text();
        EXPECT_EQ(mesh->GetVertexMap(), reference->GetVertexMap()) << "built from its own data";
        EXPECT_EQ(TangentBytes(*mesh), TangentBytes(*reference));
    }
}

TEST_F(TangentTest, CacheNamesThatLeaveTheFolderAreRefused) {
    Mesh::SetTangentCacheEnabled(true);
    LogSince log;
    Mesh *mesh = Load(SeamScene("..\\Escape")).Find("..\\Escape")->GetMesh(0);
    mesh->PrepareTangents();
    EXPECT_EQ(mesh->GetFullVertexCount(), 8u) << "built without the cache";
    EXPECT_EQ(log.CountLines("FAILED to read tangent cache of object ..\\Escape: its name makes no plain file name"),
              1)
        << log.Text();
    mesh->SaveTangentCache(false);
    EXPECT_EQ(log.CountLines("FAILED to write tangent cache of object ..\\Escape"), 1);
    EXPECT_EQ(GetFileAttributesA("Escape0.mend"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("Tangents"), INVALID_FILE_ATTRIBUTES) << "not even the folder";
}

TEST_F(TangentTest, SavingWithoutTangentsWritesNothing) {
    Mesh *mesh = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
    mesh->SaveTangentCache(false);
    EXPECT_EQ(GetFileAttributesA("Tangents"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(TangentTest, RemapFileReadByNameTakesTheNewNumbering) {
    Mesh *reference = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
    reference->PrepareTangents();
    ASSERT_TRUE(reference->WriteRemapFile("Seam.remap"));
    MountedFolder here(m_folder.Path());
    Mesh *mesh = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
    ASSERT_TRUE(mesh->ReadRemapFile("Seam.remap"));
    EXPECT_EQ(mesh->GetFullVertexCount(), 8u);
    EXPECT_EQ(mesh->GetVertexData().size(), 8u * 32) << "the data holds every vertex the count names";
    EXPECT_EQ(Bytes(mesh->GetVertexData()), Bytes(reference->GetVertexData()));
    EXPECT_FALSE(mesh->ReadRemapFile("Missing.remap"));
}

TEST_F(TangentTest, TheRebuildStepsReturnZero) {
    Mesh *mesh = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
    const size_t stride = mesh->GetVertexSize();
    const std::string before = Bytes(mesh->GetVertexData());
    // Vertex 1, vertex 0, vertex 1 again, and an entry past the vertices.
    EXPECT_EQ(0, mesh->RebuildVertexBuffer(false, {1, 0, 1, 99}));
    ASSERT_EQ(mesh->GetVertexBuffer()->GetSize(), 4 * stride);
    const std::string rebuilt(reinterpret_cast<const char *>(mesh->GetVertexBuffer()->GetData()), 4 * stride);
    EXPECT_EQ(rebuilt.substr(0, stride), before.substr(stride, stride));
    EXPECT_EQ(rebuilt.substr(stride, stride), before.substr(0, stride));
    EXPECT_EQ(rebuilt.substr(2 * stride, stride), before.substr(stride, stride));
    EXPECT_EQ(rebuilt.substr(3 * stride), std::string(stride, '\0'));

    EXPECT_EQ(0, mesh->RebuildIndexBuffer({2, 0x10001, 3}));
    ASSERT_EQ(mesh->GetIndexBuffer()->GetSize(), 6u);
    const uint16_t *indices = reinterpret_cast<const uint16_t *>(mesh->GetIndexBuffer()->GetData());
    EXPECT_EQ(indices[0], 2);
    EXPECT_EQ(indices[1], 1) << "the low 16 bits";
    EXPECT_EQ(indices[2], 3);

    std::vector<MeshMenderVertex> vertices(2);
    vertices[1].tangent[0] = 1;
    vertices[1].binormal[1] = 1;
    vertices[1].binormalW = -1;
    EXPECT_EQ(0, mesh->CreateTangentBuffer(false, vertices));
    ASSERT_TRUE(mesh->GetTangentBuffer());
    EXPECT_EQ(mesh->GetTangentBuffer()->GetFormat(), Mesh::TANGENT_FORMAT);
    ASSERT_EQ(mesh->GetTangentBuffer()->GetSize(), 2 * Mesh::TANGENT_STRIDE);
    const TangentRecord &record = Records(*mesh)[1];
    const float expected[8] = {1, 0, 0, 1, 0, 1, 0, -1};
    EXPECT_EQ(0, std::memcmp(&record, expected, sizeof expected));
}

TEST_F(TangentTest, TheVertexRebuildOfTheSmoothedVariantCopiesTheSmoothedVertices) {
    MeshScene &scene = *new MeshScene();
    m_scenes.emplace_back(&scene);
    scene.Get().AddNamePattern("Smooth.*");
    ScenePack::Scene record;
    AddMaterial(record, "Red", 1, 0, 0);
    AddShapeMesh(AddMeshFrame(AddNode(record, "SmoothBox"), 0), "Red", BoxShape(1));
    scene.Build(record);
    Mesh *mesh = scene.Find("SmoothBox")->GetMesh(0);
    ASSERT_TRUE(mesh->HasSmoothedNormals());
    const size_t stride = mesh->GetVertexSize();
    const std::string smoothed = Bytes(mesh->GetSmoothedVertices()), plain = Bytes(mesh->GetVertexData());
    ASSERT_NE(smoothed.substr(0, stride), plain.substr(0, stride)) << "a corner's normal is smoothed";
    const auto first = [&] { return std::string(reinterpret_cast<const char *>(mesh->GetVertexBuffer()->GetData()), stride); };
    EXPECT_EQ(0, mesh->RebuildVertexBuffer(true, {0}));
    EXPECT_EQ(first(), smoothed.substr(0, stride));
    EXPECT_EQ(0, mesh->RebuildVertexBuffer(false, {0}));
    EXPECT_EQ(first(), plain.substr(0, stride));
}

// The tangent space a mesh prepares on its first draw splits a vertex into no
// more frames than the builder's bound, however many its faces pile on it (the
// builder's own tests time it): the fan's hub keeps the bound's frames, and
// every other vertex of the fan its one or two.
TEST_F(TangentTest, FramesPiledOnOneVertexSplitItNoFurtherThanTheBound) {
    const int frames = 1000;
    ScenePack::Scene record;
    AddMaterial(record, "Red", 1, 0, 0);
    const Shape fan = PiledFramesShape(frames, 10 * frames);
    AddShapeMesh(AddMeshFrame(AddNode(record, "Fan"), 0), "Red", fan);
    Mesh *mesh = Load(record).Find("Fan")->GetMesh(0);
    mesh->PrepareTangents();
    ASSERT_TRUE(mesh->GetTangentBuffer());
    const std::vector<uint32_t> &map = mesh->GetVertexMap();
    std::vector<uint32_t> framesOf(fan.vertices.size(), 0);
    for (uint32_t old : map) {
        ASSERT_LT(old, framesOf.size());
        ++framesOf[old];
    }
    EXPECT_EQ(framesOf[0], MendSettings().maxFramesPerVertex);
    for (size_t v = 1; v < framesOf.size(); ++v)
        EXPECT_LE(framesOf[v], 2u) << v;
    EXPECT_EQ(mesh->GetFullVertexCount(), map.size());
    EXPECT_EQ(mesh->GetTangentBuffer()->GetSize(), map.size() * Mesh::TANGENT_STRIDE);
}

// Tangent space built while a load runs is charged to it as the load charges a
// mesh made for a material that draws with tangents; without room the mesh
// draws without it, and one line names the part and the scene file.
TEST_F(TangentTest, TangentsBuiltDuringALoadAreChargedToIt) {
    const Shape seam = MirroredSeamShape();
    SceneMeshShape shape;
    shape.vertices = seam.vertices.size();
    shape.vertexBytes = 32;
    shape.indices = seam.indices.size();
    const uint64_t cost = SceneTangentCost(shape);
    ASSERT_GT(cost, 0u);
    struct Row {
        const char *name;
        uint64_t room;  // the load's share of meshes
        bool built;
    };
    const Row rows[] = {
        {"room for it", cost, true},
        {"a byte short", cost - 1, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Mesh *mesh = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
        LogSince log;
        SceneLoadScope load("Tangents.scn");
        load.SetShare(SCENE_COST_MESH, row.room);
        mesh->PrepareTangents();
        EXPECT_EQ(bool(mesh->GetTangentBuffer()), row.built);
        EXPECT_EQ(mesh->AreTangentsRefused(), !row.built);
        EXPECT_EQ(load.GetCharged(SCENE_COST_MESH), row.built ? cost : 0u);
        EXPECT_EQ(mesh->GetFullVertexCount(), row.built ? 8u : 6u);
        EXPECT_EQ(log.CountLines("ERROR: tangent space of mesh 0 of object \"Seam\" of scene file Tangents.scn is "
                                 "left out"),
                  row.built ? 0 : 1)
            << log.Text();
        // Built or refused, the first draw's preparation runs once.
        mesh->PrepareForMaterial();
        EXPECT_EQ(load.GetCharged(SCENE_COST_MESH), row.built ? cost : 0u);
    }

    // Outside a load the host pays; a mesh a load made for a material that
    // may draw with tangents was charged for them when it was made.
    Mesh *outside = Load(SeamScene("Seam")).Find("Seam")->GetMesh(0);
    outside->PrepareTangents();
    EXPECT_TRUE(outside->GetTangentBuffer());
    ScenePack::Scene bumped = SeamScene("Bumped");
    ScenePack::TextureMap *bump = bumped.mutable_material(0)->add_texturemap();
    bump->set_typename_("Bump");
    bump->add_texture("Checker.png");
    SceneLoadScope load("Bumped.scn");
    Mesh *made = Load(bumped).Find("Bumped")->GetMesh(0);
    const uint64_t charged = load.GetCharged(SCENE_COST_MESH);
    EXPECT_GT(charged, cost) << "the mesh with its tangents";
    made->PrepareTangents();
    EXPECT_TRUE(made->GetTangentBuffer());
    EXPECT_EQ(load.GetCharged(SCENE_COST_MESH), charged);
}
