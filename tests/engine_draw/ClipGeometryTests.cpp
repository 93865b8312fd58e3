#include <gtest/gtest.h>

#include "Engine/ClipGeometry.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

const uint32_t FVF_XYZ = 0x002, FVF_NORMAL = 0x010, FVF_DIFFUSE = 0x040, FVF_SPECULAR = 0x080;
const uint32_t FVF_TEX1 = 0x100, FVF_TEX3 = 0x300;

struct LayoutCase {
    uint32_t fvf;
    FVFVertexLayout expected;
};

TEST(FVFVertexLayoutTable, MatchesTheCode) {
    const LayoutCase cases[] = {
        // XYZ | NORMAL | DIFFUSE | TEX1
        {FVF_XYZ | FVF_NORMAL | FVF_DIFFUSE | FVF_TEX1, {1, 12, 1, 24, 1, 28}},
        // XYZ | DIFFUSE: no texture set, so no diffuse and no offsets after it
        {FVF_XYZ | FVF_DIFFUSE, {0, 12, 0, 12, 0, 12}},
        {FVF_XYZ, {0, 12, 0, 12, 0, 12}},
        {FVF_XYZ | FVF_TEX1, {0, 12, 0, 12, 1, 12}},
        {FVF_XYZ | FVF_NORMAL | FVF_TEX3, {1, 12, 0, 24, 3, 24}},
        {FVF_XYZ | FVF_NORMAL | FVF_DIFFUSE | FVF_SPECULAR | FVF_TEX3, {1, 12, 1, 24, 3, 32}},
        {FVF_XYZ | FVF_SPECULAR | FVF_TEX1, {0, 12, 0, 12, 1, 16}},
    };
    for (const LayoutCase &c : cases) {
        FVFVertexLayout layout;
        EXPECT_EQ(&GetFVFVertexLayout(layout, c.fvf), &layout);
        EXPECT_EQ(memcmp(&layout, &c.expected, sizeof(layout)), 0) << "fvf 0x" << std::hex << c.fvf;
    }
}

TEST(FrustumPlanes, ComeFromTheMatrixColumns) {
    float m[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = float(10 * (r + 1) + (c + 1));   // m[r][c] = "rc" in one-based digits
    ClipPlane planes[CLIP_PLANE_COUNT];
    ExtractFrustumPlanes(planes, m);
    auto column = [&](int c, int r) { return m[r][c]; };
    for (int r = 0; r < 4; ++r) {
        const float *left = &planes[CLIP_LEFT].a, *right = &planes[CLIP_RIGHT].a;
        const float *top = &planes[CLIP_TOP].a, *bottom = &planes[CLIP_BOTTOM].a;
        const float *nearPlane = &planes[CLIP_NEAR].a, *farPlane = &planes[CLIP_FAR].a;
        EXPECT_EQ(left[r], column(3, r) + column(0, r));
        EXPECT_EQ(right[r], column(3, r) - column(0, r));
        EXPECT_EQ(top[r], column(3, r) - column(1, r));
        EXPECT_EQ(bottom[r], column(3, r) + column(1, r));
        EXPECT_EQ(nearPlane[r], column(2, r));
        EXPECT_EQ(farPlane[r], column(3, r) - column(2, r));
    }
}

TEST(FrustumPlanes, DistanceAndNormalisation) {
    ClipPlane plane;
    plane.a = 3;
    plane.b = 0;
    plane.c = 4;
    plane.d = 10;
    const float point[3] = {1, 2, 3};
    EXPECT_EQ(PlaneDotCoord(plane, point), 25.0f);
    NormalizePlane(plane);
    EXPECT_NEAR(plane.a, 0.6f, 1e-6f);
    EXPECT_NEAR(plane.c, 0.8f, 1e-6f);
    EXPECT_NEAR(plane.d, 2.0f, 1e-5f);
    EXPECT_EQ(plane.b, 0.0f);

    ClipPlane flat;
    flat.d = 5;
    NormalizePlane(flat);
    EXPECT_EQ(flat.d, 5.0f);
}

// A mesh of XYZ | NORMAL | TEX1 vertices (32 bytes) in output arrays with a
// guard after them, clipped against the box x, y in [-1, 1], z in [0, 1]
// (the planes of the identity matrix).
struct ClipFixture {
    struct Vertex {
        float x, y, z, nx, ny, nz, u, v;
    };
    static const uint32_t GUARD = 64;
    static const uint32_t FVF = FVF_XYZ | FVF_NORMAL | FVF_TEX1;

    std::vector<Vertex> source;
    std::vector<uint16_t> indices;
    std::vector<Vertex> vertices;
    std::vector<uint16_t> outIndices;
    ClipPlane planes[CLIP_PLANE_COUNT];
    TriangleClipResult result;

    ClipFixture() {
        float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        ExtractFrustumPlanes(planes, identity);
    }

    void Clip(uint32_t vertexCapacity, uint32_t indexCapacity) {
        vertices.assign(vertexCapacity + GUARD, Vertex{7, 7, 7, 7, 7, 7, 7, 7});
        std::copy(source.begin(), source.end(), vertices.begin());
        outIndices.assign(indexCapacity + GUARD, 0xBEEF);
        FVFVertexLayout layout;
        GetFVFVertexLayout(layout, FVF);
        result = ClipTriangleList(planes, layout, sizeof(Vertex), reinterpret_cast<unsigned char *>(vertices.data()),
                                  uint32_t(source.size()), vertexCapacity, indices.data(), uint32_t(indices.size()),
                                  outIndices.data(), indexCapacity);
        ASSERT_LE(result.vertexCount, vertexCapacity);
        ASSERT_LE(result.indexCount, indexCapacity);
        for (uint32_t i = vertexCapacity; i < vertices.size(); ++i)
            ASSERT_EQ(vertices[i].x, 7.0f) << "vertex guard " << i;
        for (uint32_t i = indexCapacity; i < outIndices.size(); ++i)
            ASSERT_EQ(outIndices[i], 0xBEEF) << "index guard " << i;
        for (uint32_t i = 0; i < result.indexCount; ++i)
            ASSERT_LT(outIndices[i], result.vertexCount);
    }

    // Room for the most a clip can make: 12 new vertices and 7 triangles per triangle.
    void ClipWithRoom() { Clip(uint32_t(source.size() + indices.size() * 4), uint32_t(indices.size() * 7)); }
};

TEST(ClipTriangleList, MeshInsideStaysAsItIs) {
    ClipFixture f;
    f.source = {{0, 0, 0.5f, 0, 0, 1, 0, 0}, {0.5f, 0, 0.5f, 0, 0, 1, 1, 0}, {0, 0.5f, 0.5f, 0, 0, 1, 0, 1},
                {-0.5f, -0.5f, 0.9f, 0, 0, 1, 1, 1}};
    f.indices = {0, 1, 2, 2, 1, 3};
    f.ClipWithRoom();
    EXPECT_EQ(f.result.vertexCount, 4u);
    EXPECT_EQ(f.result.droppedTriangles, 0u);
    ASSERT_EQ(f.result.indexCount, 6u);
    EXPECT_TRUE(std::equal(f.indices.begin(), f.indices.end(), f.outIndices.begin()));
    EXPECT_EQ(memcmp(f.vertices.data(), f.source.data(), f.source.size() * sizeof(ClipFixture::Vertex)), 0);
}

TEST(ClipTriangleList, VertexBehindTheNearPlaneMakesAQuadrilateral) {
    ClipFixture f;
    f.source = {{0, 0, 0.5f, 0, 0, 1, 0, 0}, {0.5f, 0, 0.5f, 0, 0, 1, 1, 0}, {0, 0.5f, -0.5f, 0, 1, 0, 0, 1}};
    f.indices = {0, 1, 2};
    f.ClipWithRoom();
    ASSERT_EQ(f.result.vertexCount, 5u);
    ASSERT_EQ(f.result.indexCount, 6u);
    // Fan of the polygon (0, 1, new 3, new 4) from its first vertex.
    const uint16_t expected[6] = {0, 1, 3, 0, 3, 4};
    EXPECT_TRUE(std::equal(expected, expected + 6, f.outIndices.begin()));
    const ClipFixture::Vertex &a = f.vertices[3];   // halfway from vertex 1 to vertex 2
    EXPECT_FLOAT_EQ(a.x, 0.25f);
    EXPECT_FLOAT_EQ(a.y, 0.25f);
    EXPECT_FLOAT_EQ(a.z, 0.0f);
    EXPECT_FLOAT_EQ(a.ny, 0.5f);
    EXPECT_FLOAT_EQ(a.nz, 0.5f);
    EXPECT_FLOAT_EQ(a.u, 0.5f);
    EXPECT_FLOAT_EQ(a.v, 0.5f);
    const ClipFixture::Vertex &b = f.vertices[4];   // halfway from vertex 2 to vertex 0
    EXPECT_FLOAT_EQ(b.x, 0.0f);
    EXPECT_FLOAT_EQ(b.y, 0.25f);
    EXPECT_FLOAT_EQ(b.z, 0.0f);
    EXPECT_FLOAT_EQ(b.v, 0.5f);
}

TEST(ClipTriangleList, TriangleOutsideOnePlaneLeavesNothing) {
    ClipFixture f;
    f.source = {{2, 0, 0.5f}, {3, 0, 0.5f}, {2, 0.5f, 0.5f}};
    f.indices = {0, 1, 2};
    f.ClipWithRoom();
    EXPECT_EQ(f.result.indexCount, 0u);
    EXPECT_EQ(f.result.vertexCount, 3u);
    EXPECT_EQ(f.result.droppedTriangles, 0u);
}

TEST(ClipTriangleList, VertexOnAPlaneIsInsideForTheWholeTriangleTest) {
    ClipFixture f;
    f.source = {{0, 0, 0}, {0.5f, 0, 0.5f}, {0, 0.5f, 0.5f}};
    f.indices = {0, 1, 2};
    f.ClipWithRoom();
    EXPECT_EQ(f.result.indexCount, 3u);
    EXPECT_EQ(f.result.vertexCount, 3u);
}

TEST(ClipTriangleList, VertexOnAPlaneComesBackOncePerInsideNeighbour) {
    ClipFixture f;
    // Vertex 0 lies on the near plane, vertex 2 behind it.
    f.source = {{0, 0, 0}, {0.5f, 0, 0.5f}, {0, 0.5f, -0.5f}};
    f.indices = {0, 1, 2};
    f.ClipWithRoom();
    // Polygon: new (at vertex 0's place, from edge 0-1), 1, new (edge 1-2).
    ASSERT_EQ(f.result.vertexCount, 5u);
    ASSERT_EQ(f.result.indexCount, 3u);
    EXPECT_EQ(f.outIndices[0], 3);
    EXPECT_EQ(f.outIndices[1], 1);
    EXPECT_EQ(f.outIndices[2], 4);
    EXPECT_FLOAT_EQ(f.vertices[3].x, 0.0f);
    EXPECT_FLOAT_EQ(f.vertices[3].z, 0.0f);
}

TEST(ClipTriangleList, NumberingIsTheSameOnEveryClip) {
    ClipFixture f;
    f.source = {{-2, 0, 0.5f}, {0.5f, 0, 0.5f}, {0, 0.5f, -0.5f}, {0, -2, 0.5f}};
    f.indices = {0, 1, 2, 1, 3, 2};
    f.ClipWithRoom();
    const std::vector<uint16_t> first(f.outIndices.begin(), f.outIndices.begin() + f.result.indexCount);
    const uint32_t vertexCount = f.result.vertexCount;
    f.ClipWithRoom();
    EXPECT_EQ(f.result.vertexCount, vertexCount);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), f.outIndices.begin()));
    EXPECT_GT(vertexCount, 4u);
}

TEST(ClipTriangleList, CrossingTriangleWithoutRoomIsDroppedAndCounted) {
    ClipFixture f;
    f.source = {{0, 0, 0.5f}, {0.5f, 0, 0.5f}, {0, 0.5f, -0.5f}, {0.1f, 0.1f, 0.5f}, {0.2f, 0.1f, 0.5f},
                {0.1f, 0.2f, 0.5f}};
    f.indices = {3, 4, 5, 0, 1, 2};
    f.Clip(6, 9);   // room for the source vertices only
    EXPECT_EQ(f.result.droppedTriangles, 1u);
    EXPECT_TRUE(f.result.outOfRoom);
    EXPECT_EQ(f.result.vertexCount, 6u);
    ASSERT_EQ(f.result.indexCount, 3u);
    EXPECT_EQ(f.outIndices[0], 3);

    f.Clip(7, 9);   // room for one of the two new vertices: still dropped
    EXPECT_EQ(f.result.droppedTriangles, 1u);
    EXPECT_EQ(f.result.vertexCount, 6u);

    f.Clip(8, 6);   // the vertices fit but the fan's six indices do not
    EXPECT_EQ(f.result.droppedTriangles, 1u);
    EXPECT_TRUE(f.result.outOfRoom);
    EXPECT_EQ(f.result.vertexCount, 6u);
    EXPECT_EQ(f.result.indexCount, 3u);
}

TEST(ClipTriangleList, IndicesBeyondTheSourceAreDropped) {
    ClipFixture f;
    f.source = {{0, 0, 0.5f}, {0.5f, 0, 0.5f}, {0, 0.5f, 0.5f}};
    f.indices = {0, 1, 3, 0, 1, 2};
    f.ClipWithRoom();
    EXPECT_EQ(f.result.droppedTriangles, 1u);
    EXPECT_FALSE(f.result.outOfRoom);
    ASSERT_EQ(f.result.indexCount, 3u);
    EXPECT_EQ(f.outIndices[2], 2);
}

TEST(ClipTriangleList, NewVerticesStopAtTheSixteenBitLimit) {
    for (uint32_t sourceCount : {65534u, 65535u}) {
        ClipFixture f;
        f.source.assign(sourceCount, ClipFixture::Vertex{0, 0, 0.5f, 0, 0, 1, 0, 0});
        f.source[1] = {0.5f, 0, 0.5f, 0, 0, 1, 0, 0};
        f.source[2] = {0, 0.5f, -0.5f, 0, 0, 1, 0, 0};
        f.indices = {0, 1, 2};
        f.Clip(sourceCount + 10, 9);
        if (sourceCount == 65534) {
            // The two new vertices are 65534 and 65535, the last a 16-bit index can name.
            EXPECT_EQ(f.result.droppedTriangles, 0u);
            EXPECT_EQ(f.result.vertexCount, 65536u);
            EXPECT_EQ(f.result.indexCount, 6u);
        } else {
            EXPECT_EQ(f.result.droppedTriangles, 1u);
            EXPECT_FALSE(f.result.outOfRoom);
            EXPECT_EQ(f.result.vertexCount, 65535u);
            EXPECT_EQ(f.result.indexCount, 0u);
        }
    }
}

TEST(ClipTriangleList, HostilePositionsNeverWritePastTheArrays) {
    std::mt19937 random(1234);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e30f, -1e30f, 1e-30f, 1.0f,
                              -1.0f};
    std::uniform_real_distribution<float> coordinate(-3, 3);
    for (int trial = 0; trial < 200; ++trial) {
        ClipFixture f;
        for (int i = 0; i < 30; ++i) {
            ClipFixture::Vertex v = {coordinate(random), coordinate(random), coordinate(random), 0, 0, 1, 0, 0};
            float *fields[3] = {&v.x, &v.y, &v.z};
            for (float *field : fields)
                if (random() % 5 == 0)
                    *field = specials[random() % (sizeof(specials) / sizeof(specials[0]))];
            f.source.push_back(v);
        }
        for (int i = 0; i < 60; ++i)
            f.indices.push_back(uint16_t(random() % 32));   // some beyond the 30 vertices
        f.ClipWithRoom();
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

} // namespace
