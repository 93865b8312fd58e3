// The ray-triangle test and the mesh octree, against a brute-force search over
// random rays.

#include "Engine/MeshOctree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace {

struct TriangleSoup {
    std::vector<D3DXVECTOR3> positions;
    std::vector<MeshTriangle> triangles;
};

// A bumpy sphere of many small triangles around the origin.
TriangleSoup Sphere(int rings, int segments, float radius, std::mt19937 &random) {
    std::uniform_real_distribution<float> bump(0.9f, 1.1f);
    TriangleSoup soup;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s) {
            const float theta = 3.1415927f * float(r) / float(rings), phi = 6.2831855f * float(s) / float(segments);
            const float k = radius * bump(random);
            soup.positions.emplace_back(k * std::sin(theta) * std::cos(phi), k * std::sin(theta) * std::sin(phi),
                                        k * std::cos(theta));
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const uint32_t a = uint32_t(r * (segments + 1) + s), b = a + 1, c = a + uint32_t(segments) + 1, d = c + 1;
            soup.triangles.push_back(MeshTriangle{{a, b, d}});
            soup.triangles.push_back(MeshTriangle{{a, d, c}});
        }
    return soup;
}

size_t CountNodes(const MeshOctreeNode &node, size_t *entries, int *deepest, int depth = 0) {
    size_t count = 1;
    *entries += node.GetTriangles().size();
    if (depth > *deepest)
        *deepest = depth;
    for (const MeshOctreeNode &child : node.GetChildren())
        count += CountNodes(child, entries, deepest, depth + 1);
    return count;
}

} // namespace

TEST(RayIntersectsTriangle, HitsMissesAndTheWholeLine) {
    const D3DXVECTOR3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    D3DXVECTOR3 point(9, 9, 9);
    ASSERT_TRUE(RayIntersectsTriangle(&point, a, b, c, D3DXVECTOR3(0.25f, 0.25f, 5), D3DXVECTOR3(0, 0, -1)));
    EXPECT_FLOAT_EQ(point.x, 0.25f);
    EXPECT_FLOAT_EQ(point.y, 0.25f);
    EXPECT_FLOAT_EQ(point.z, 0);

    // The triangle lies behind the origin: still a hit, the point behind it.
    ASSERT_TRUE(RayIntersectsTriangle(&point, a, b, c, D3DXVECTOR3(0.25f, 0.25f, 5), D3DXVECTOR3(0, 0, 2)));
    EXPECT_FLOAT_EQ(point.z, 0);

    EXPECT_FALSE(RayIntersectsTriangle(&point, a, b, c, D3DXVECTOR3(0.75f, 0.75f, 5), D3DXVECTOR3(0, 0, -1)));
    EXPECT_FALSE(RayIntersectsTriangle(&point, a, b, c, D3DXVECTOR3(-0.1f, 0.5f, 5), D3DXVECTOR3(0, 0, -1)));
    // Parallel to the plane, even through the triangle's own plane.
    EXPECT_FALSE(RayIntersectsTriangle(&point, a, b, c, D3DXVECTOR3(-1, 0.25f, 0), D3DXVECTOR3(1, 0, 0)));
    EXPECT_FALSE(RayIntersectsTriangle(&point, a, b, c, D3DXVECTOR3(0.25f, 0.25f, 1), D3DXVECTOR3(1, 0, 1e-8f)));
    // Degenerate triangle.
    EXPECT_FALSE(RayIntersectsTriangle(&point, a, a, b, D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(0, 0, -1)));
    // An edge counts as inside.
    EXPECT_TRUE(RayIntersectsTriangle(nullptr, a, b, c, D3DXVECTOR3(0.5f, 0, 1), D3DXVECTOR3(0, 0, -1)));
}

TEST(MeshOctree, OneTriangleIsARootLeaf) {
    TriangleSoup soup;
    soup.positions = {D3DXVECTOR3(-1, -1, 0), D3DXVECTOR3(1, -1, 0), D3DXVECTOR3(0, 1, 0)};
    soup.triangles = {MeshTriangle{{0, 1, 2}}};
    const MeshOctreeNode root = MeshOctreeNode::Build(2, D3DXVECTOR3(0, 0, 0), soup.triangles, soup.positions, 0);
    EXPECT_TRUE(root.GetChildren().empty());
    ASSERT_EQ(root.GetTriangles().size(), 1u);
    D3DXVECTOR3 point;
    EXPECT_TRUE(root.IntersectRay(D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 0, -1), soup.positions, &point));
    EXPECT_FLOAT_EQ(point.z, 0);
}

TEST(MeshOctree, NoTrianglesFindsNothing) {
    const std::vector<D3DXVECTOR3> none;
    const MeshOctreeNode root = MeshOctreeNode::Build(2, D3DXVECTOR3(0, 0, 0), {}, none, 0);
    EXPECT_TRUE(root.IsEmpty());
    D3DXVECTOR3 point;
    EXPECT_FALSE(root.IntersectRay(D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 0, -1), none, &point));
}

TEST(MeshOctree, SplitsIntoEightOrderedChildrenDownToDepthSix) {
    std::mt19937 random(7);
    const TriangleSoup soup = Sphere(24, 48, 1, random);
    const MeshOctreeNode root = MeshOctreeNode::Build(2.4f, D3DXVECTOR3(0, 0, 0), soup.triangles, soup.positions, 0);
    ASSERT_EQ(root.GetChildren().size(), 8u);
    EXPECT_TRUE(root.GetTriangles().empty());
    const float signs[8][3] = {{1, 1, 1},   {1, 1, -1},   {-1, 1, -1},  {-1, 1, 1},
                               {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}};
    for (int i = 0; i < 8; ++i) {
        const MeshOctreeNode &child = root.GetChildren()[size_t(i)];
        EXPECT_FLOAT_EQ(child.GetEdge(), 1.2f);
        EXPECT_FLOAT_EQ(child.GetCentre().x, signs[i][0] * 0.6f) << i;
        EXPECT_FLOAT_EQ(child.GetCentre().y, signs[i][1] * 0.6f) << i;
        EXPECT_FLOAT_EQ(child.GetCentre().z, signs[i][2] * 0.6f) << i;
    }
    size_t entries = 0;
    int deepest = 0;
    CountNodes(root, &entries, &deepest);
    EXPECT_LE(deepest, 6);
    EXPECT_GE(entries, soup.triangles.size()) << "every triangle is in some leaf";
}

TEST(MeshOctree, OverlappingLargeTrianglesStayWithinTheirBudget) {
    // Every triangle spans the whole cube: each split would copy all of them
    // into all eight children.
    TriangleSoup soup;
    for (uint32_t i = 0; i < 200; ++i) {
        const float z = -0.9f + 1.8f * float(i) / 200;
        soup.positions.insert(soup.positions.end(),
                              {D3DXVECTOR3(-3, -3, z), D3DXVECTOR3(3, -3, z + 0.05f), D3DXVECTOR3(0, 3, z)});
        soup.triangles.push_back(MeshTriangle{{3 * i, 3 * i + 1, 3 * i + 2}});
    }
    const MeshOctreeNode root = MeshOctreeNode::Build(2, D3DXVECTOR3(0, 0, 0), soup.triangles, soup.positions, 0);
    size_t entries = 0;
    int deepest = 0;
    const size_t nodes = CountNodes(root, &entries, &deepest);
    EXPECT_LE(entries, MeshOctreeNode::ENTRIES_PER_TRIANGLE * soup.triangles.size());
    EXPECT_LT(nodes, 100000u);
    D3DXVECTOR3 point;
    EXPECT_TRUE(root.IntersectRay(D3DXVECTOR3(0.1f, 0.1f, 5), D3DXVECTOR3(0, 0, -1), soup.positions, &point));
}

TEST(MeshOctree, EqualDistancesToTwoChildrenStillSearchBoth) {
    // The origin lies on the plane x = 0 between the children at x = +-0.5; a
    // triangle only in the second of them is found.
    TriangleSoup soup;
    soup.positions = {D3DXVECTOR3(-0.9f, 0.1f, 0.1f), D3DXVECTOR3(-0.1f, 0.1f, 0.1f), D3DXVECTOR3(-0.5f, 0.9f, 0.1f),
                      D3DXVECTOR3(-0.9f, -0.9f, -0.9f), D3DXVECTOR3(-0.8f, -0.9f, -0.9f),
                      D3DXVECTOR3(-0.9f, -0.8f, -0.9f)};
    soup.triangles = {MeshTriangle{{0, 1, 2}}, MeshTriangle{{3, 4, 5}}};
    const MeshOctreeNode root = MeshOctreeNode::Build(2, D3DXVECTOR3(0, 0, 0), soup.triangles, soup.positions, 0);
    ASSERT_EQ(root.GetChildren().size(), 8u);
    D3DXVECTOR3 point;
    ASSERT_TRUE(root.IntersectRay(D3DXVECTOR3(0, 0.3f, 5), D3DXVECTOR3(-0.5f, 0, -4.9f), soup.positions, &point));
    EXPECT_NEAR(point.z, 0.1f, 1e-5f);
}

TEST(MeshOctree, FindsWhatBruteForceFindsOverRandomRays) {
    std::mt19937 random(42);
    const TriangleSoup soup = Sphere(16, 32, 1, random);
    const MeshOctreeNode root = MeshOctreeNode::Build(2.4f, D3DXVECTOR3(0, 0, 0), soup.triangles, soup.positions, 0);
    std::uniform_real_distribution<float> unit(-1, 1);
    int hits = 0;
    for (int ray = 0; ray < 2000; ++ray) {
        // From outside the root cube towards a point inside it: every point of
        // a triangle lies in front of the origin.
        D3DXVECTOR3 origin(unit(random), unit(random), unit(random));
        D3DXVec3Normalize(&origin, &origin);
        origin *= 3;
        const D3DXVECTOR3 target(1.3f * unit(random), 1.3f * unit(random), 1.3f * unit(random));
        const D3DXVECTOR3 direction = target - origin;

        std::vector<D3DXVECTOR3> bruteHits;
        for (const MeshTriangle &t : soup.triangles) {
            D3DXVECTOR3 point;
            if (RayIntersectsTriangle(&point, soup.positions[t.index[0]], soup.positions[t.index[1]],
                                      soup.positions[t.index[2]], origin, direction))
                bruteHits.push_back(point);
        }
        D3DXVECTOR3 found;
        const bool octreeHit = root.IntersectRay(origin, direction, soup.positions, &found);
        ASSERT_EQ(octreeHit, !bruteHits.empty()) << "ray " << ray;
        if (!octreeHit)
            continue;
        ++hits;
        float nearest = 1e30f;
        for (const D3DXVECTOR3 &hit : bruteHits) {
            const D3DXVECTOR3 difference = hit - found;
            nearest = std::min(nearest, D3DXVec3Length(&difference));
        }
        EXPECT_LT(nearest, 1e-4f) << "ray " << ray << ": the octree's point is a hit of the mesh";
    }
    EXPECT_GT(hits, 500) << "the rays test something";
}
