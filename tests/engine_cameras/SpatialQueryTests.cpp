// Spatial queries of geometry objects against brute force over their vertices
// and triangles: world boxes with and without descendants, the object-space
// size, the nearest ray hit, the screen rectangle (sampled box edges), the
// frustum test and triangles ordered by distance; and the plane helpers.

#include "Engine/SpatialQueries.h"
#include "CameraTestSupport.h"
#include "MeshTestSupport.h"

#include <cfloat>
#include <cmath>
#include <memory>

using namespace SceneFixtures;

namespace {

std::vector<D3DXVECTOR3> WorldVertices(const GeomObject &object) {
    std::vector<D3DXVECTOR3> points;
    for (unsigned i = 0; i < object.GetMeshCount(); ++i) {
        const Mesh &mesh = *object.GetMesh(i);
        for (uint32_t v = 0; v < mesh.GetFullVertexCount(); ++v) {
            D3DXVECTOR3 world;
            const D3DXVECTOR3 local = VertexPosition(mesh.GetVertexBuffer()->GetData(), mesh.GetVertexSize(), v);
            D3DXVec3TransformCoord(&world, &local, object.GetWorldMatrix());
            points.push_back(world);
        }
    }
    return points;
}

void BruteBounds(const std::vector<D3DXVECTOR3> &points, D3DXVECTOR3 *lo, D3DXVECTOR3 *hi) {
    for (const D3DXVECTOR3 &p : points) {
        D3DXVec3Minimize(lo, lo, &p);
        D3DXVec3Maximize(hi, hi, &p);
    }
}

// Moller-Trumbore; the distance along a unit direction, or -1.
float RayTriangle(const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction, const D3DXVECTOR3 &a,
                  const D3DXVECTOR3 &b, const D3DXVECTOR3 &c) {
    const D3DXVECTOR3 e1 = b - a, e2 = c - a;
    D3DXVECTOR3 p, q;
    D3DXVec3Cross(&p, &direction, &e2);
    const float det = D3DXVec3Dot(&e1, &p);
    if (std::fabs(det) < 1e-9f)
        return -1;
    const D3DXVECTOR3 s = origin - a;
    const float u = D3DXVec3Dot(&s, &p) / det;
    D3DXVec3Cross(&q, &s, &e1);
    const float v = D3DXVec3Dot(&direction, &q) / det;
    const float t = D3DXVec3Dot(&e2, &q) / det;
    return (u < 0 || v < 0 || u + v > 1 || t < 0) ? -1 : t;
}

// The nearest hit over every triangle of every mesh, or -1.
float BruteRay(const GeomObject &object, const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction) {
    float nearest = -1;
    for (unsigned i = 0; i < object.GetMeshCount(); ++i) {
        const Mesh &mesh = *object.GetMesh(i);
        const uint16_t *indices = reinterpret_cast<const uint16_t *>(mesh.GetIndexBuffer()->GetData());
        for (uint32_t t = 0; t < mesh.GetTriangleCount(); ++t) {
            D3DXVECTOR3 corner[3];
            for (int k = 0; k < 3; ++k) {
                const D3DXVECTOR3 local =
                    VertexPosition(mesh.GetVertexBuffer()->GetData(), mesh.GetVertexSize(), indices[3 * t + k]);
                D3DXVec3TransformCoord(&corner[k], &local, object.GetWorldMatrix());
            }
            const float hit = RayTriangle(origin, direction, corner[0], corner[1], corner[2]);
            if (hit >= 0 && (nearest < 0 || hit < nearest))
                nearest = hit;
        }
    }
    return nearest;
}

struct Rect {
    float minX = FLT_MAX, minY = FLT_MAX, maxX = FLT_MIN, maxY = FLT_MIN;
};

// Points along the twelve edges of the box that lie inside the side planes and
// in front of the camera, projected and clamped to the viewport.
Rect BruteScreenRect(const Camera &camera, const D3DXVECTOR3 &lo, const D3DXVECTOR3 &hi, float width,
                     float height) {
    const D3DXMATRIX m = *camera.GetViewMatrix() * *camera.GetProjectionMatrix();
    const D3DXVECTOR3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                              {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    Rect rect;
    const int steps = 4000;
    for (const auto &edge : edges)
        for (int s = 0; s <= steps; ++s) {
            const D3DXVECTOR3 p = c[edge[0]] + (c[edge[1]] - c[edge[0]]) * (float(s) / steps);
            D3DXVECTOR4 clip;
            D3DXVec3Transform(&clip, &p, &m);
            if (clip.w <= 0 || clip.z <= 0 || std::fabs(clip.x) > clip.w || std::fabs(clip.y) > clip.w)
                continue;
            const float x = (clip.x / clip.w + 1) * 0.5f * width;
            const float y = (0.5f - clip.y / clip.w * 0.5f) * height;
            rect.minX = std::min(rect.minX, x);
            rect.minY = std::min(rect.minY, y);
            rect.maxX = std::max(rect.maxX, x);
            rect.maxY = std::max(rect.maxY, y);
        }
    return rect;
}

class SpatialQueryTest : public MeshDeviceTest {
protected:
    void SetUp() override {
        MeshDeviceTest::SetUp();
        D3DXMATRIX world;
        D3DXMatrixTranslation(&world, 0, 0, 50);
        m_eye.SetLocalMatrix(world);
        m_eye.SetWorldMatrix(world);
        m_eye.SetAspectRatio(1);
        m_eye.SetNearPlane(1);
        m_eye.SetFarPlane(500);
        m_eye.Apply();
    }
    GeomObject &Box(const std::string &name, const MatrixValues &place, float edge = 2) {
        ScenePack::Scene record;
        AddMaterial(record, "Plain", 1, 1, 1);
        AddShapeMesh(AddMeshFrame(AddNode(record, name, "", place), 0), "Plain", BoxShape(edge));
        return *Load(record).Find(name);
    }
    Rect ScreenRect(const GeomObject &object) {
        Rect rect;
        object.GetScreenRect(&m_eye, &rect.minX, &rect.minY, &rect.maxX, &rect.maxY);
        return rect;
    }

    Camera m_eye{"Eye"};
};

} // namespace

TEST_F(SpatialQueryTest, WorldBoundsAgainstEveryVertex) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    const MatrixValues turned = Multiply(RotationZ(0.7f), Multiply(RotationX(0.4f), Translation(5, -3, 2)));
    ScenePack::MeshFrame *frame = AddMeshFrame(AddNode(record, "Parent", "", turned), 0);
    AddShapeMesh(frame, "Plain", BoxShape(2));
    AddShapeMesh(frame, "Plain", Moved(QuadShape(3, 1), 4, 0, 0));
    AddShapeMesh(AddMeshFrame(AddNode(record, "Child", "Parent", Translation(0, 10, 0)), 0), "Plain", BoxShape(1));
    AddShapeMesh(AddMeshFrame(AddNode(record, "Grandchild", "Child", Translation(0, 0, 7)), 0), "Plain",
                 BoxShape(1));
    MeshScene &scene = Load(record);
    GeomObject &parent = *scene.Find("Parent");
    GeomObject &child = *scene.Find("Child");
    GeomObject &grandchild = *scene.Find("Grandchild");
    ASSERT_EQ(&child, grandchild.GetParent());

    D3DXVECTOR3 lo, hi, bruteLo(FLT_MAX, FLT_MAX, FLT_MAX), bruteHi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    BruteBounds(WorldVertices(parent), &bruteLo, &bruteHi);
    EXPECT_TRUE(VectorsNear(bruteLo, *parent.GetWorldBoundsMin(&lo, false)));
    EXPECT_TRUE(VectorsNear(bruteHi, *parent.GetWorldBoundsMax(&hi, false)));
    BruteBounds(WorldVertices(child), &bruteLo, &bruteHi);
    BruteBounds(WorldVertices(grandchild), &bruteLo, &bruteHi);
    EXPECT_TRUE(VectorsNear(bruteLo, *parent.GetWorldBoundsMin(&lo, true)));
    EXPECT_TRUE(VectorsNear(bruteHi, *parent.GetWorldBoundsMax(&hi, true)));

    // A camera among the children takes no part, and neither does its subtree.
    D3DXVECTOR3 withCameraLo, withCameraHi;
    Camera camera("Onlooker");
    std::unique_ptr<GeomObject> underCamera(new GeomObject(record.geomobject(1), &scene.Get()));
    parent.AddChild(&camera);
    camera.AddChild(underCamera.get());
    D3DXMATRIX distant;
    D3DXMatrixTranslation(&distant, 1000, 1000, 1000);
    camera.SetWorldMatrix(distant);
    underCamera->SetWorldMatrix(distant);
    parent.GetWorldBoundsMin(&withCameraLo, true);
    parent.GetWorldBoundsMax(&withCameraHi, true);
    EXPECT_EQ(lo, withCameraLo);
    EXPECT_EQ(hi, withCameraHi);
    camera.RemoveChild(underCamera.get());
    parent.RemoveChild(&camera);
}

TEST_F(SpatialQueryTest, AnObjectWithoutMeshesHasAnEmptyBox) {
    GeomObject empty("Empty");
    D3DXVECTOR3 out;
    EXPECT_EQ(D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX), *empty.GetWorldBoundsMin(&out, false));
    EXPECT_EQ(D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX), *empty.GetWorldBoundsMax(&out, true));
}

TEST_F(SpatialQueryTest, LocalSizeIgnoresThePlacement) {
    GeomObject &box = Box("Box", Multiply(Scaling(3, 3, 3), Multiply(RotationY(1.0f), Translation(9, 9, 9))), 2);
    D3DXVECTOR3 size;
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(2, 2, 2), *box.GetLocalSize(&size)));
}

TEST_F(SpatialQueryTest, TheNearestRayHitOverAllMeshes) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    ScenePack::MeshFrame *frame = AddMeshFrame(AddNode(record, "Layers", "", Translation(1, 2, 0)), 0);
    // The first mesh lies behind the second along the ray from +z.
    AddShapeMesh(frame, "Plain", Moved(QuadShape(4, 4), 0, 0, -3));
    AddShapeMesh(frame, "Plain", Moved(QuadShape(4, 4), 0.5f, 0, 2));
    GeomObject &object = *Load(record).Find("Layers");
    struct Case {
        D3DXVECTOR3 origin, direction;
    } cases[] = {
        {{1, 2, 20}, {0, 0, -1}},
        {{1.2f, 2.3f, 20}, {0.02f, -0.01f, -1}},
        {{-0.8f, 2, 20}, {0, 0, -1}},   // only the first mesh reaches here
        {{1, 2, -20}, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        D3DXVECTOR3 direction;
        D3DXVec3Normalize(&direction, &c.direction);
        const float brute = BruteRay(object, c.origin, direction);
        ASSERT_GE(brute, 0);
        D3DXVECTOR3 hit;
        ASSERT_TRUE(object.IntersectWorldRay(&hit, &c.origin, &direction));
        EXPECT_TRUE(VectorsNear(c.origin + direction * brute, hit, 1e-3f));
    }
    const D3DXVECTOR3 origin(50, 50, 20), down(0, 0, -1);
    D3DXVECTOR3 untouched(7, 7, 7);
    EXPECT_FALSE(object.IntersectWorldRay(&untouched, &origin, &down));
    EXPECT_EQ(D3DXVECTOR3(7, 7, 7), untouched);
}

TEST_F(SpatialQueryTest, ScreenRectOfABoxInView) {
    GeomObject &box = Box("Box", Multiply(RotationZ(0.3f), Translation(3, -2, 30)), 4);
    D3DXVECTOR3 lo, hi;
    box.GetWorldBoundsMin(&lo, false);
    box.GetWorldBoundsMax(&hi, false);
    const Rect brute = BruteScreenRect(m_eye, lo, hi, 64, 64);
    const Rect rect = ScreenRect(box);
    EXPECT_NEAR(brute.minX, rect.minX, 1e-3f);
    EXPECT_NEAR(brute.minY, rect.minY, 1e-3f);
    EXPECT_NEAR(brute.maxX, rect.maxX, 1e-3f);
    EXPECT_NEAR(brute.maxY, rect.maxY, 1e-3f);
    EXPECT_LT(rect.minX, rect.maxX);
    // Beyond the far plane it is measured the same way.
    GeomObject &beyondBox = Box("Beyond", Translation(0, 0, -1000), 40);
    beyondBox.GetWorldBoundsMin(&lo, false);
    beyondBox.GetWorldBoundsMax(&hi, false);
    const Rect beyond = ScreenRect(beyondBox);
    EXPECT_GT(beyond.maxX, beyond.minX);
    EXPECT_NEAR(32 - 20.0f / 1030 * 32, beyond.minX, 0.05f);
    EXPECT_NEAR(32 + 20.0f / 1030 * 32, beyond.maxX, 0.05f);
}

TEST_F(SpatialQueryTest, ScreenRectOfABoxAcrossTheEdge) {
    struct Case {
        const char *name;
        MatrixValues place;
        float edge;
    } cases[] = {
        {"across the left side", Translation(-20, 0, 30), 10},
        {"across the bottom right corner", Translation(18, -18, 30), 8},
        {"around the camera", Translation(0, 0, 50), 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GeomObject &box = Box(c.name, c.place, c.edge);
        D3DXVECTOR3 lo, hi;
        box.GetWorldBoundsMin(&lo, false);
        box.GetWorldBoundsMax(&hi, false);
        const Rect brute = BruteScreenRect(m_eye, lo, hi, 64, 64);
        const Rect rect = ScreenRect(box);
        EXPECT_NEAR(brute.minX, rect.minX, 0.1f);
        EXPECT_NEAR(brute.minY, rect.minY, 0.1f);
        EXPECT_NEAR(brute.maxX, rect.maxX, 0.1f);
        EXPECT_NEAR(brute.maxY, rect.maxY, 0.1f);
        EXPECT_GE(rect.minX, 0.0f);
        EXPECT_LE(rect.maxX, 64.0f);
    }
}

TEST_F(SpatialQueryTest, ScreenRectOfABoxOutOfSight) {
    GeomObject &behind = Box("Behind", Translation(0, 0, 70), 4);
    const Rect rect = ScreenRect(behind);
    EXPECT_EQ(FLT_MAX, rect.minX);
    EXPECT_EQ(FLT_MAX, rect.minY);
    EXPECT_EQ(1.17549435e-38f, rect.maxX);
    EXPECT_EQ(1.17549435e-38f, rect.maxY);
    GeomObject &aside = Box("Aside", Translation(200, 0, 30), 4);
    const Rect off = ScreenRect(aside);
    EXPECT_EQ(FLT_MAX, off.minX);
    EXPECT_EQ(1.17549435e-38f, off.maxY);
}

TEST_F(SpatialQueryTest, FrustumTestOfTheMeshes) {
    GeomObject &inView = Box("InView", Translation(0, 0, 20));
    GeomObject &behind = Box("Behind", Translation(0, 0, 80));
    EXPECT_TRUE(inView.IsInFrustum(true));
    EXPECT_EQ(*inView.GetWorldMatrix(), *RenderStateManager::Instance()->GetTransform(D3DTS_WORLD));
    EXPECT_FALSE(behind.IsInFrustum(true));
    EXPECT_EQ(*behind.GetWorldMatrix(), *RenderStateManager::Instance()->GetTransform(D3DTS_WORLD));
    D3DMATRIX onDevice;
    ASSERT_EQ(D3D_OK, m_host.RealDevice()->GetTransform(D3DTS_WORLD, &onDevice));
    EXPECT_EQ(0, std::memcmp(&onDevice, behind.GetWorldMatrix(), sizeof(onDevice)));
    // Without recomputing, the last answer stands.
    EXPECT_FALSE(behind.IsInFrustum(false));
    GeomObject empty("Empty");
    EXPECT_FALSE(empty.IsInFrustum(true));
}

TEST_F(SpatialQueryTest, TrianglesSortedByDistance) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    AddShapeMesh(AddMeshFrame(AddNode(record, "Grid", "", Translation(0, 0, 5)), 0), "Plain", GridShape(6, 6, 12, 12));
    GeomObject &grid = *Load(record).Find("Grid");
    const Mesh &mesh = *grid.GetMesh(0);
    auto distances = [&](const D3DXVECTOR3 &point) {
        std::vector<float> keys;
        const uint16_t *indices = reinterpret_cast<const uint16_t *>(mesh.GetIndexBuffer()->GetData());
        for (uint32_t t = 0; t < mesh.GetTriangleCount(); ++t) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) {
                D3DXVECTOR3 world;
                const D3DXVECTOR3 local =
                    VertexPosition(mesh.GetVertexBuffer()->GetData(), mesh.GetVertexSize(), indices[3 * t + k]);
                D3DXVec3TransformCoord(&world, &local, grid.GetWorldMatrix());
                const D3DXVECTOR3 offset = world - point;
                sum += D3DXVec3Length(&offset);
            }
            keys.push_back(sum / 3);
        }
        return keys;
    };
    const D3DXVECTOR3 point(30, 10, 5);
    grid.SortTriangles(point, true);
    EXPECT_FALSE(mesh.GetIndexBuffer()->IsValid());
    std::vector<float> keys = distances(point);
    ASSERT_EQ(72u, keys.size());
    for (size_t t = 1; t < keys.size(); ++t)
        EXPECT_GE(keys[t - 1] + 1e-4f, keys[t]) << t;
    grid.SortTriangles(point, false);
    keys = distances(point);
    for (size_t t = 1; t < keys.size(); ++t)
        EXPECT_LE(keys[t - 1], keys[t] + 1e-4f) << t;
}

TEST(PlaneHelpers, SegmentsAndSides) {
    const D3DXPLANE ground(0, 0, 1, -2);   // z = 2
    struct Case {
        const char *name;
        D3DXVECTOR3 a, b;
        bool meets;
        D3DXVECTOR3 point;
    } cases[] = {
        {"crossing", {0, 0, 0}, {2, 4, 4}, true, {1, 2, 2}},
        {"crossing downwards", {1, 1, 6}, {1, 1, 0}, true, {1, 1, 2}},
        {"ending on the plane", {0, 0, 0}, {0, 0, 2}, true, {0, 0, 2}},
        {"short of the plane", {0, 0, 0}, {0, 0, 1}, false, {}},
        {"beyond the plane", {0, 0, 3}, {0, 0, 5}, false, {}},
        {"parallel", {0, 0, 0}, {5, 5, 0}, false, {}},
        {"in the plane", {0, 0, 2}, {5, 5, 2}, false, {}},
        {"nearly parallel", {0, 0, 2}, {5, 5, 2.0000001f}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        D3DXVECTOR3 out(9, 9, 9);
        EXPECT_EQ(c.meets, IntersectSegmentPlane(c.a, c.b, ground, &out));
        if (c.meets)
            EXPECT_TRUE(VectorsNear(c.point, out, 1e-5f));
        else
            EXPECT_EQ(D3DXVECTOR3(9, 9, 9), out);
    }
    EXPECT_EQ(1, ClassifyPointToPlane(ground, D3DXVECTOR3(0, 0, 3)));
    EXPECT_EQ(0, ClassifyPointToPlane(ground, D3DXVECTOR3(7, -7, 2)));
    EXPECT_EQ(-1, ClassifyPointToPlane(ground, D3DXVECTOR3(0, 0, 1)));

    const ScreenRectCorner three{D3DXVECTOR3(1, 2, 3), 1, 3, 4}, one{D3DXVECTOR3(0, 0, 0), 7}, none{D3DXVECTOR3(0, 0, 0)};
    EXPECT_EQ(3, three.neighbourCount);
    EXPECT_EQ(1, one.neighbourCount);
    EXPECT_EQ(0, none.neighbourCount);
    EXPECT_FALSE(three.inside);
    EXPECT_EQ(-1, one.neighbours[1]);
}
