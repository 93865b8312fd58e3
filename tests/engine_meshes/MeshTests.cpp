// Meshes built from fixture records on Wine's device: buffers in the pools
// under their tags, the reordering for the vertex cache, materials, smoothed
// normals, the 65,535-vertex edge and a table of hostile records each refused
// with its line; frustum and occluder tests, bounds and the data operations.

#include "Engine/Camera.h"
#include "Engine/MeshAnimation.h"
#include "Engine/OccluderSet.h"

#include "MeshTestSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

using namespace SceneFixtures;

namespace {

template <class Manager>
const std::string *FindMember(const std::string &name) {
    for (const auto &entry : Manager::Instance()->GetPool())
        for (const auto &weak : entry->members)
            if (auto member = weak.lock())
                if (member->GetName() == name)
                    return &member->GetName();
    return nullptr;
}

template <class Manager>
int CountMembers(const std::string &name) {
    int count = 0;
    for (const auto &entry : Manager::Instance()->GetPool())
        for (const auto &weak : entry->members)
            if (auto member = weak.lock())
                count += member->GetName() == name;
    return count;
}

// The triangles of a mesh as sets of corner positions, in a canonical order.
typedef std::array<float, 9> TrianglePositions;

std::multiset<TrianglePositions> Triangles(const uint8_t *vertices, uint32_t stride, const uint16_t *indices,
                                           uint32_t triangleCount) {
    std::multiset<TrianglePositions> triangles;
    for (uint32_t t = 0; t < triangleCount; ++t) {
        std::array<std::array<float, 3>, 3> corners;
        for (int c = 0; c < 3; ++c) {
            const D3DXVECTOR3 p = VertexPosition(vertices, stride, indices[3 * t + c]);
            corners[size_t(c)] = {p.x, p.y, p.z};
        }
        // Keep the winding: rotate the smallest corner to the front.
        const size_t first = size_t(std::min_element(corners.begin(), corners.end()) - corners.begin());
        TrianglePositions key;
        for (size_t c = 0; c < 3; ++c)
            for (size_t k = 0; k < 3; ++k)
                key[3 * c + k] = corners[(first + c) % 3][k];
        triangles.insert(key);
    }
    return triangles;
}

ScenePack::Scene OneObject(const std::string &name, const Shape &shape, const std::string &material = "Red") {
    ScenePack::Scene scene;
    AddMaterial(scene, "Red", 1, 0, 0);
    AddShapeMesh(AddMeshFrame(AddNode(scene, name), 0), material, shape);
    return scene;
}

class TestOccluderSet : public OccluderSet {
public:
    void Add(const std::vector<D3DXPLANE> &planes) {
        OccluderRecord record = {};
        for (size_t i = 0; i < 5 && i < planes.size(); ++i)
            record.planes[i] = planes[i];
        m_activeOccluders.push_back(record);
    }
};

} // namespace

class MeshTest : public MeshDeviceTest {};

TEST_F(MeshTest, FixtureMeshesGetTheirBuffersInThePools) {
    MeshScene &scene = Load("meshes");
    GeomObject *box = scene.Find("Box");
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetMeshCount(), 1u);
    Mesh *mesh = box->GetMesh(0);
    EXPECT_EQ(mesh->GetVertexCount(), 24);
    EXPECT_EQ(mesh->GetTriangleCount(), 12u);
    EXPECT_EQ(mesh->GetVertexFormat(), 0x112u);
    EXPECT_EQ(mesh->GetVertexSize(), 32u);
    EXPECT_EQ(mesh->GetOwner(), box);
    ASSERT_TRUE(mesh->GetVertexBuffer());
    ASSERT_TRUE(mesh->GetIndexBuffer());
    EXPECT_EQ(mesh->GetVertexBuffer()->GetName(), "Box_mesh00");
    EXPECT_EQ(mesh->GetVertexBuffer()->GetUsage(), DWORD(D3DUSAGE_WRITEONLY));
    EXPECT_EQ(mesh->GetIndexBuffer()->GetFormat(), D3DFMT_INDEX16);
    EXPECT_EQ(mesh->GetIndexBuffer()->GetSize(), 72u);
    EXPECT_NE(FindMember<CVertexBufferManager>("Box_mesh00"), nullptr);
    EXPECT_NE(FindMember<CIndexBufferManager>("Box_mesh00"), nullptr);
    // The buffers' CPU copies hold the mesh's data.
    EXPECT_EQ(0, std::memcmp(mesh->GetVertexBuffer()->GetData(), mesh->GetVertexData().data(), 24 * 32));
    EXPECT_EQ(0, std::memcmp(mesh->GetIndexBuffer()->GetData(), mesh->GetIndexData().data(), 72));
    // Placed in a Direct3D buffer when prepared.
    EXPECT_TRUE(mesh->GetVertexBuffer()->Prepare());
    EXPECT_NE(mesh->GetVertexBufferHandle(), nullptr);

    GeomObject *pair = scene.Find("Pair");
    ASSERT_EQ(pair->GetMeshCount(), 2u);
    EXPECT_EQ(pair->GetMesh(0)->GetVertexBuffer()->GetName(), "Pair_mesh00");
    EXPECT_EQ(pair->GetMesh(1)->GetVertexBuffer()->GetName(), "Pair_mesh01");
    EXPECT_EQ(pair->GetMesh(1)->GetMeshIndex(), 1u);
    EXPECT_EQ(pair->GetMesh(0)->GetMaterial(), scene.Get().FindMaterial("Green"));
    EXPECT_EQ(pair->GetMesh(1)->GetMaterial(), scene.Get().FindMaterial("Blue"));
    EXPECT_EQ(pair->GetVertexCount(), 8u);
    EXPECT_EQ(pair->GetTriangleCount(), 4u);
    EXPECT_EQ(pair->GetMesh(2), nullptr);
}

TEST_F(MeshTest, MissingMaterialGetsADefaultOneOutsideTheScene) {
    MeshScene &scene = Load("meshes");
    const size_t materials = scene.Get().GetMaterialCount();
    Mesh *mesh = scene.Find("Stray")->GetMesh(0);
    ASSERT_NE(mesh->GetMaterial(), nullptr);
    EXPECT_EQ(mesh->GetMaterial()->GetName(), "NoSuchMaterial");
    EXPECT_EQ(scene.Get().FindMaterial("NoSuchMaterial"), nullptr);
    EXPECT_EQ(scene.Get().GetMaterialCount(), materials);
    // A plain copy shares it and keeps it alive.
    MeshRef copy(new Mesh(*mesh));
    scene.Find("Stray")->RemoveMesh(mesh);
    EXPECT_EQ(copy->GetMaterial()->GetName(), "NoSuchMaterial");
}

TEST_F(MeshTest, OptimisationReordersFacesAndVerticesKeepingTheTriangles) {
    const Shape grid = GridShape(6, 5, 4, 4);
    const std::multiset<TrianglePositions> original =
        Triangles(reinterpret_cast<const uint8_t *>(grid.vertices.data()), 32, grid.indices.data(),
                  uint32_t(grid.indices.size() / 3));

    MeshScene &optimised = Load(OneObject("Grid", grid));
    const Mesh *mesh = optimised.Find("Grid")->GetMesh(0);
    const std::vector<uint16_t> &indices = mesh->GetIndexData();
    EXPECT_EQ(Triangles(mesh->GetVertexData().data(), 32, indices.data(), mesh->GetTriangleCount()), original);
    // Vertices come in the order of first use.
    uint32_t next = 0;
    for (uint16_t index : indices) {
        ASSERT_LE(index, next);
        if (index == next)
            ++next;
    }
    EXPECT_EQ(next, uint32_t(grid.vertices.size()));
    EXPECT_EQ(0, std::memcmp(mesh->GetIndexBuffer()->GetData(), indices.data(), indices.size() * 2));
    EXPECT_EQ(0, std::memcmp(mesh->GetVertexBuffer()->GetData(), mesh->GetVertexData().data(),
                             mesh->GetVertexData().size()));

    Mesh::SetOptimizeOnLoad(false);
    MeshScene &plain = Load(OneObject("Grid", grid));
    const Mesh *kept = plain.Find("Grid")->GetMesh(0);
    EXPECT_EQ(kept->GetIndexData(), grid.indices);
    EXPECT_EQ(0, std::memcmp(kept->GetVertexData().data(), grid.vertices.data(), grid.vertices.size() * 32));
}

TEST_F(MeshTest, VertexAnimatedAndSkinnedMeshesKeepTheirOrder) {
    MeshScene &scene = Load("vertex_animation");
    const Shape quad = QuadShape(2, 2);
    EXPECT_EQ(scene.Find("Rising")->GetMesh(0)->GetIndexData(), quad.indices);
    MeshScene &skinned = Load("skinned_mesh");
    const Mesh *strip = skinned.Find("Strip")->GetMesh(0);
    EXPECT_EQ(strip->GetIndexData(), GridShape(4, 1, 4, 1).indices);
    EXPECT_EQ(strip->GetVertexBuffer()->GetUsage(), DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
}

TEST_F(MeshTest, SevenIndicesMakeTwoTrianglesAndKeepTheSeventh) {
    Shape quad = QuadShape(1, 1);
    quad.indices.push_back(2);
    MeshScene &scene = Load(OneObject("Seven", quad));
    const Mesh *mesh = scene.Find("Seven")->GetMesh(0);
    EXPECT_EQ(mesh->GetTriangleCount(), 2u);
    EXPECT_EQ(mesh->GetIndexCount(), 6u);
    EXPECT_EQ(mesh->GetIndexData().size(), 7u);
    EXPECT_EQ(mesh->GetIndexBuffer()->GetSize(), 14u);
}

TEST_F(MeshTest, SixteenBitEdge) {
    Shape big;
    for (int i = 0; i < 65535; ++i)
        big.vertices.push_back(ShapeVertex{{float(i % 256), float(i / 256), 0}, {0, 0, 1}, {0, 0}});
    big.indices = {0, 1, 65534};
    {
        LogSince log;
        MeshScene &scene = Load(OneObject("Edge", big));
        ASSERT_EQ(scene.Find("Edge")->GetMeshCount(), 1u);
        EXPECT_EQ(scene.Find("Edge")->GetMesh(0)->GetVertexCount(), 65535);
        EXPECT_EQ(log.CountLines("65535"), 0) << log.Text();
    }
    big.vertices.emplace_back();
    LogSince log;
    MeshScene &scene = Load(OneObject("Beyond", big));
    EXPECT_EQ(scene.Find("Beyond")->GetMeshCount(), 0u);
    EXPECT_EQ(log.CountLines("ERROR: Object Beyond contain more than 65535 vertices"), 1) << log.Text();
}

// Each hostile record leaves its mesh out with one line naming the object; the
// object's other meshes and the rest of the scene are built.
TEST_F(MeshTest, HostileRecordsAreNotBuilt) {
    const Shape quad = QuadShape(1, 1);
    const std::string vertices = VertexBytes(quad), indices = IndexBytes(quad.indices);
    std::string badIndex = indices;
    badIndex[8] = 9;
    struct Case {
        const char *name;
        uint32_t fvf;
        int32_t numVertices;
        std::string vertices;
        int32_t numIndices;
        std::string indices;
        const char *line;
    };
    const Case cases[] = {
        {"NegativeCount", 0x112, -5, "", 0, "", "negative vertex count -5"},
        {"ShortVertices", 0x112, 4, vertices.substr(0, 100), 6, indices, "100 vertex bytes"},
        {"HugeCount", 0x112, 60000, vertices, 6, indices, "128 vertex bytes, 60000 vertices of 32 bytes need 1920000"},
        {"OddIndices", 0x112, 4, vertices, 6, indices.substr(0, 11), "11 index bytes"},
        {"IndexOutside", 0x112, 4, vertices, 6, badIndex, "index 4 is 9"},
        {"NoPosition", 0x110, 4, std::string(4 * 20, '\0'), 6, indices, "unsupported vertex format 0x110"},
        {"OneWeightBlend", 0x0116, 4, std::string(4 * 36, '\0'), 6, indices, "unsupported vertex format 0x116"},
    };
    ScenePack::Scene record;
    AddMaterial(record, "Red", 1, 0, 0);
    for (const Case &c : cases) {
        ScenePack::MeshFrame *frame = AddMeshFrame(AddNode(record, c.name), 0);
        AddRawMesh(frame, "Red", c.fvf, c.numVertices, c.vertices, c.numIndices, c.indices);
        AddShapeMesh(frame, "Red", quad);
    }
    LogSince log;
    MeshScene &scene = Load(record);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GeomObject *object = scene.Find(c.name);
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(object->GetMeshCount(), 1u);
        EXPECT_EQ(object->GetMesh(0)->GetMeshIndex(), 0u);
        EXPECT_EQ(object->GetMesh(0)->GetVertexBuffer()->GetName(), std::string(c.name) + "_mesh00");
        EXPECT_EQ(log.CountLines(std::string("ERROR: Object ") + c.name + ", mesh 0 not built: " + c.line), 1)
            << log.Text();
    }
    EXPECT_EQ(log.CountLines("not built"), int(sizeof(cases) / sizeof(cases[0])));
}

TEST_F(MeshTest, VertexColourIsLoggedAndBuilt) {
    struct ColouredVertex {
        float x, y, z, nx, ny, nz;
        uint32_t colour;
        float u, v;
    };
    const std::vector<ColouredVertex> vertices = {{0, 0, 0, 0, 0, 1, 0xFFFF0000, 0, 0},
                                                  {1, 0, 0, 0, 0, 1, 0xFF00FF00, 1, 0},
                                                  {0, 1, 0, 0, 0, 1, 0xFF0000FF, 0, 1}};
    ScenePack::Scene record;
    AddRawMesh(AddMeshFrame(AddNode(record, "Painted"), 0), "Red", 0x152, 3,
               std::string(reinterpret_cast<const char *>(vertices.data()), sizeof(ColouredVertex) * 3), 3,
               IndexBytes({0, 1, 2}));
    LogSince log;
    MeshScene &scene = Load(record);
    ASSERT_EQ(scene.Find("Painted")->GetMeshCount(), 1u);
    EXPECT_EQ(scene.Find("Painted")->GetMesh(0)->GetVertexSize(), 36u);
    EXPECT_EQ(log.CountLines("Object Painted[0] have vertex color."), 1) << log.Text();
}

TEST_F(MeshTest, BoundsAndBoxCorners) {
    MeshScene &scene = Load(OneObject("Slab", Moved(GridShape(2, 2, 4, 2), 1, 2, 3)));
    const Mesh *mesh = scene.Find("Slab")->GetMesh(0);
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(-1, 1, 3), mesh->GetBoxMin()));
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(3, 3, 3), mesh->GetBoxMax()));
    const std::vector<D3DXVECTOR3> &corners = mesh->GetBoxCorners();
    ASSERT_EQ(corners.size(), 8u);
    const D3DXVECTOR3 expected[8] = {{-1, 1, 3}, {3, 3, 3}, {-1, 1, 3}, {-1, 3, 3},
                                     {3, 1, 3},  {3, 1, 3}, {3, 3, 3},  {-1, 3, 3}};
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(VectorNear(expected[i], corners[size_t(i)])) << i;
    D3DXMATRIX doubled;
    D3DXMatrixScaling(&doubled, 2, 2, 2);
    D3DXVECTOR3 lo, hi;
    mesh->ComputeBoundsMin(&lo, doubled);
    mesh->ComputeBoundsMax(&hi, doubled);
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(-2, 2, 6), lo));
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(6, 6, 6), hi));
    GeomObject *slab = scene.Find("Slab");
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(-1, 1, 3), slab->GetLocalBoundsMin()));
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(3, 3, 3), slab->GetLocalBoundsMax()));

    MeshScene &empty = Load(OneObject("Empty", Shape()));
    const Mesh *nothing = empty.Find("Empty")->GetMesh(0);
    nothing->ComputeBoundsMin(&lo, doubled);
    EXPECT_EQ(lo.x, FLT_MAX);
}

TEST_F(MeshTest, SmoothedNormalsWeldCornersOfTheBox) {
    ScenePack::Scene record = OneObject("SmoothBox", BoxShape(2));
    MeshScene &scene = *new MeshScene();
    m_scenes.emplace_back(&scene);
    scene.Get().AddNamePattern("Smooth.*");
    scene.Build(record);
    Mesh *mesh = scene.Find("SmoothBox")->GetMesh(0);
    ASSERT_TRUE(mesh->HasSmoothedNormals());
    ASSERT_EQ(mesh->GetSmoothedVertices().size(), mesh->GetVertexData().size());
    // Every triangle adds its face normal at each of its corners' positions.
    const std::vector<uint16_t> &indices = mesh->GetIndexData();
    const uint8_t *data = mesh->GetVertexData().data();
    int corners = 0;
    for (uint32_t v = 0; v < 24; ++v) {
        const D3DXVECTOR3 position = VertexPosition(data, 32, v);
        D3DXVECTOR3 sum(0, 0, 0);
        for (size_t k = 0; k < indices.size(); k += 3) {
            bool touches = false;
            for (int c = 0; c < 3; ++c)
                touches |= VertexPosition(data, 32, indices[k + c]) == position;
            if (touches)
                sum += VertexNormal(data, *mesh, indices[k]);
        }
        D3DXVECTOR3 expected;
        D3DXVec3Normalize(&expected, &sum);
        const D3DXVECTOR3 smoothed = VertexNormal(mesh->GetSmoothedVertices().data(), *mesh, v);
        EXPECT_TRUE(VectorNear(expected, smoothed, 1e-4f)) << v;
        EXPECT_GT(D3DXVec3Dot(&smoothed, &position), 1.0f) << "points out of the corner";
        // The drawn copy is the smoothed one; the data keeps the face normals.
        EXPECT_TRUE(VectorNear(smoothed, VertexNormal(mesh->GetVertexBuffer()->GetData(), *mesh, v)));
        const D3DXVECTOR3 face = VertexNormal(data, *mesh, v);
        corners += std::fabs(face.x) + std::fabs(face.y) + std::fabs(face.z) == 1;
    }
    EXPECT_EQ(corners, 24);
}

TEST_F(MeshTest, RefreshCopiesOnlyWhenTheFlagChanges) {
    MeshScene &scene = Load(OneObject("Quad", QuadShape(1, 1)));
    Mesh *mesh = scene.Find("Quad")->GetMesh(0);
    mesh->GetVertexBuffer()->Prepare();
    ASSERT_TRUE(mesh->GetVertexBuffer()->IsValid());
    mesh->RefreshVertexBuffer(false);
    EXPECT_TRUE(mesh->GetVertexBuffer()->IsValid()) << "the same flag copies nothing";
    mesh->RefreshVertexBuffer(true);
    EXPECT_FALSE(mesh->GetVertexBuffer()->IsValid()) << "a new flag copies and marks for upload";
    mesh->GetVertexBuffer()->Prepare();
    mesh->RefreshVertexBuffer(true);
    EXPECT_TRUE(mesh->GetVertexBuffer()->IsValid());
}

TEST_F(MeshTest, FrustumTestCountsTouchingBoxesAsOutside) {
    MeshScene &scene = Load(OneObject("Unit", BoxShape(2)));
    const Mesh *mesh = scene.Find("Unit")->GetMesh(0);
    // Five planes that hold everything, and a sixth that the test moves.
    D3DXPLANE planes[6];
    for (int i = 0; i < 5; ++i)
        planes[i] = D3DXPLANE(0, 0, 0, 1);
    struct Case {
        D3DXPLANE plane;
        bool inside;
    };
    const Case cases[] = {
        {D3DXPLANE(1, 0, 0, 0), true},     // x > 0 holds half the box
        {D3DXPLANE(1, 0, 0, 1), true},     // x > -1: all but one face
        {D3DXPLANE(-1, 0, 0, -1), false},  // x < -1: the face x = -1 touches it
        {D3DXPLANE(-1, 0, 0, -1.01f), false},
        {D3DXPLANE(-1, 0, 0, -0.99f), true},
    };
    for (const Case &c : cases) {
        planes[5] = c.plane;
        EXPECT_EQ(mesh->IsInFrustum(planes), c.inside) << c.plane.a << " " << c.plane.d;
    }
    // Zero planes, as before any camera was applied, hold everything.
    for (D3DXPLANE &plane : planes)
        plane = D3DXPLANE(0, 0, 0, 0);
    EXPECT_TRUE(mesh->IsInFrustum(planes));
}

TEST_F(MeshTest, FrustumResultIsKeptWhilePlanesAndWorldMatrixStay) {
    ScenePack::Scene record = OneObject("Unit", BoxShape(2));
    AddPerspectiveCamera(record, "Eye", Translation(0, 0, 10), 1.0f, 1.0f, 1.0f, 100.0f);
    MeshScene &scene = Load(record);
    GeomObject *unit = scene.Find("Unit");
    Mesh *mesh = unit->GetMesh(0);
    Camera camera(record.camera(0));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera.UpdateWorldTransform(identity);
    camera.Apply();
    RenderStateManager::Instance()->SetTransform(D3DTS_WORLD, &identity);
    EXPECT_TRUE(mesh->IsInFrustum(true));

    // Moving the object out of view without a new world transform on the
    // manager keeps the stored answer; setting it tests again.
    D3DXMATRIX away;
    D3DXMatrixTranslation(&away, 1000, 0, 0);
    unit->SetWorldMatrix(away);
    EXPECT_TRUE(mesh->IsInFrustum(true));
    RenderStateManager::Instance()->SetTransform(D3DTS_WORLD, &away);
    EXPECT_FALSE(mesh->IsInFrustum(true));
    EXPECT_FALSE(mesh->IsInFrustum(false));
}

TEST_F(MeshTest, OccludedOnlyWhenEveryCornerIsBehindAllFivePlanes) {
    MeshScene &scene = Load(OneObject("Hidden", BoxShape(2)));
    GeomObject *object = scene.Find("Hidden");
    Mesh *mesh = object->GetMesh(0);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    RenderStateManager::Instance()->SetTransform(D3DTS_WORLD, &identity);
    EXPECT_FALSE(mesh->IsOccluded(m_host.Device())) << "no occluder set";

    TestOccluderSet occluders;
    mesh->SetOccluderSet(&occluders);
    EXPECT_FALSE(mesh->IsOccluded(m_host.Device())) << "no active occluders";
    const D3DXPLANE behind(0, 0, -1, -2);    // z >= -2 ... written as -z - 2 <= 0
    const D3DXPLANE all(0, 0, 0, -1);
    occluders.Add({D3DXPLANE(0, 0, 1, -0.5f), all, all, all, all});   // z <= 0.5: the box's top sticks out
    EXPECT_FALSE(mesh->IsOccluded(m_host.Device()));
    occluders.Add({D3DXPLANE(0, 0, 1, -1), behind, all, all, all});   // z <= 1: the whole box
    EXPECT_TRUE(mesh->IsOccluded(m_host.Device()));
    EXPECT_TRUE(mesh->IsOccludedMark());
    object->ClearOccludable();
    EXPECT_FALSE(mesh->IsOccluded(m_host.Device()));
    object->SetOccludable();
    D3DXMATRIX up;
    D3DXMatrixTranslation(&up, 0, 0, 0.25f);
    RenderStateManager::Instance()->SetTransform(D3DTS_WORLD, &up);
    EXPECT_FALSE(mesh->IsOccluded(m_host.Device())) << "the device's world transform places the box";
}

TEST_F(MeshTest, BlendFramesInterpolatesPositionsAndNormals) {
    MeshScene &scene = Load(OneObject("Morph", QuadShape(2, 2)));
    Mesh *mesh = scene.Find("Morph")->GetMesh(0);
    std::vector<PositionNormal> a(4), b(4);
    for (int i = 0; i < 4; ++i) {
        a[size_t(i)] = PositionNormal{{float(i), 0, 0}, {0, 0, 1}};
        b[size_t(i)] = PositionNormal{{float(i), 4, 8}, {1, 0, 0}};
    }
    SoftwareMesh frameA(a), frameB(b);
    const uint8_t *vertices = mesh->GetVertexBuffer()->GetData();
    const float uv1 = *reinterpret_cast<const float *>(vertices + 32 + 24);
    mesh->BlendFrames(frameA, frameB, 0);
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(3, 0, 0), VertexPosition(vertices, 32, 3)));
    mesh->BlendFrames(frameA, frameB, 1);
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(3, 4, 8), VertexPosition(vertices, 32, 3)));
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(1, 0, 0), VertexNormal(vertices, *mesh, 3)));
    mesh->BlendFrames(frameA, frameB, 0.25f);
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(2, 1, 2), VertexPosition(vertices, 32, 2)));
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(0.25f, 0, 0.75f), VertexNormal(vertices, *mesh, 2)))
        << "not renormalised";
    EXPECT_EQ(uv1, *reinterpret_cast<const float *>(vertices + 32 + 24)) << "the rest of the vertex stays";

    // A frame shorter than the mesh leaves the vertices it lacks alone.
    SoftwareMesh shortFrame(std::vector<PositionNormal>(2, PositionNormal{{9, 9, 9}, {0, 1, 0}}));
    mesh->BlendFrames(shortFrame, shortFrame, 0.5f);
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(9, 9, 9), VertexPosition(vertices, 32, 1)));
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(2, 1, 2), VertexPosition(vertices, 32, 2)));
}

TEST_F(MeshTest, BufferUsageAndClonesWithOwnVertices) {
    MeshScene &scene = Load(OneObject("Source", QuadShape(2, 2)));
    Mesh *mesh = scene.Find("Source")->GetMesh(0);
    const std::shared_ptr<CManagedVertexBuffer> before = mesh->GetVertexBuffer();
    mesh->SetBufferUsage(D3DUSAGE_WRITEONLY);
    EXPECT_EQ(mesh->GetVertexBuffer(), before) << "the same usage keeps the buffer";
    mesh->SetBufferUsage(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC);
    ASSERT_NE(mesh->GetVertexBuffer(), before);
    EXPECT_EQ(mesh->GetBufferUsage(), DWORD(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC));
    EXPECT_EQ(mesh->GetVertexBuffer()->GetName(), "Source_mesh00");
    EXPECT_EQ(0, std::memcmp(mesh->GetVertexBuffer()->GetData(), before->GetData(), before->GetSize()));

    MeshRef clone(mesh->CloneWithOwnVertices());
    EXPECT_EQ(clone->GetVertexBuffer()->GetName(), "Source_mesh00_clone");
    EXPECT_EQ(clone->GetVertexBuffer()->GetUsage(), DWORD(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC))
        << "later buffers take the usage chosen";
    EXPECT_EQ(clone->GetIndexBuffer(), mesh->GetIndexBuffer());
    EXPECT_NE(&clone->GetVertexData(), &mesh->GetVertexData());
    SoftwareMesh moved(std::vector<PositionNormal>(4, PositionNormal{{5, 5, 5}, {0, 0, 1}}));
    mesh->BlendFrames(moved, moved, 0);
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(5, 5, 5), VertexPosition(mesh->GetVertexBuffer()->GetData(), 32, 0)));
    EXPECT_TRUE(VectorNear(D3DXVECTOR3(-1, 1, 0), VertexPosition(clone->GetVertexBuffer()->GetData(), 32, 0)));
}

TEST_F(MeshTest, CopiesInOtherFormats) {
    Mesh::SetOptimizeOnLoad(false);
    MeshScene &scene = Load(OneObject("Copied", QuadShape(2, 2)));
    const Mesh *mesh = scene.Find("Copied")->GetMesh(0);
    std::vector<uint8_t> same(4 * 32 + 7, 0xAB);
    ASSERT_TRUE(mesh->CopyVertices(same.data(), uint32_t(same.size()), 0));
    EXPECT_EQ(0, std::memcmp(same.data(), mesh->GetVertexData().data(), 128));
    EXPECT_EQ(same[128], 0xAB);

    // Position, diffuse and two texture sets: the normal is dropped, the
    // diffuse colour zero, set 0 copied, set 1 zero.
    const DWORD target = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;
    std::vector<uint8_t> converted(4 * 32, 0xAB);
    EXPECT_FALSE(mesh->CopyVertices(converted.data(), 4 * 32 - 1, target));
    ASSERT_TRUE(mesh->CopyVertices(converted.data(), uint32_t(converted.size()), target));
    const float *third = reinterpret_cast<const float *>(converted.data() + 2 * 32);
    EXPECT_EQ(third[0], -1.0f);
    EXPECT_EQ(third[1], -1.0f);
    EXPECT_EQ(*reinterpret_cast<const uint32_t *>(third + 3), 0u);
    EXPECT_EQ(third[4], 0.0f);
    EXPECT_EQ(third[5], 1.0f);
    EXPECT_EQ(third[6], 0.0f);
    EXPECT_EQ(third[7], 0.0f);

    std::vector<uint16_t> indices(6, 0xFFFF);
    ASSERT_TRUE(mesh->CopyIndices(indices.data(), 9));
    EXPECT_EQ(indices[3], mesh->GetIndexData()[3]);
    EXPECT_EQ(indices[4], 0xFFFF) << "the byte size rounds down to whole indices";

    Microsoft::WRL::ComPtr<IDirect3DVertexBuffer9> vertexBuffer;
    ASSERT_EQ(S_OK, m_host.RealDevice()->CreateVertexBuffer(4 * 12, 0, D3DFVF_XYZ, D3DPOOL_SYSTEMMEM,
                                                             vertexBuffer.GetAddressOf(), nullptr));
    ASSERT_TRUE(mesh->CopyVertices(vertexBuffer.Get(), D3DFVF_XYZ));
    void *locked = nullptr;
    ASSERT_EQ(S_OK, vertexBuffer->Lock(0, 0, &locked, D3DLOCK_READONLY));
    EXPECT_EQ(static_cast<const float *>(locked)[3 * 3], 1.0f);
    EXPECT_EQ(static_cast<const float *>(locked)[3 * 3 + 1], -1.0f);
    vertexBuffer->Unlock();
    Microsoft::WRL::ComPtr<IDirect3DIndexBuffer9> small;
    ASSERT_EQ(S_OK, m_host.RealDevice()->CreateIndexBuffer(8, 0, D3DFMT_INDEX16, D3DPOOL_SYSTEMMEM,
                                                            small.GetAddressOf(), nullptr));
    EXPECT_FALSE(mesh->CopyIndices(small.Get())) << "too small for all indices";
}

TEST_F(MeshTest, SortTrianglesByDistance) {
    Mesh::SetOptimizeOnLoad(false);
    // Three quads at x = 0, 10, 20 (two triangles each).
    Shape strip = GridShape(3, 1, 30, 1);
    MeshScene &scene = Load(OneObject("Row", Moved(strip, 15, 0, 0)));
    Mesh *mesh = scene.Find("Row")->GetMesh(0);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    const D3DXVECTOR3 eye(100, 0, 0);
    auto centreX = [&](uint32_t t) {
        const uint16_t *indices = reinterpret_cast<const uint16_t *>(mesh->GetIndexBuffer()->GetData());
        float x = 0;
        for (int c = 0; c < 3; ++c)
            x += VertexPosition(mesh->GetVertexBuffer()->GetData(), 32, indices[3 * t + c]).x;
        return x / 3;
    };
    mesh->SortTrianglesByDistance(eye, identity, true);
    for (uint32_t t = 1; t < 6; ++t)
        EXPECT_LE(centreX(t - 1), centreX(t) + 1e-4f) << "far first: away from the eye at x = 100";
    mesh->SortTrianglesByDistance(eye, identity, false);
    for (uint32_t t = 1; t < 6; ++t)
        EXPECT_GE(centreX(t - 1), centreX(t) - 1e-4f);
    EXPECT_FALSE(mesh->GetIndexBuffer()->IsValid()) << "marked for upload";
}
