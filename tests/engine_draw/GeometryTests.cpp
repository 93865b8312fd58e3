#include <gtest/gtest.h>

#include "Engine/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

const float kPi = 3.1415927f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Geometry, IsNearZero) {
    EXPECT_TRUE(IsNearZero(0.0f));
    EXPECT_TRUE(IsNearZero(-0.0f));
    EXPECT_TRUE(IsNearZero(9.9e-6f));
    EXPECT_TRUE(IsNearZero(-9.9e-6f));
    EXPECT_FALSE(IsNearZero(1e-5f));
    EXPECT_FALSE(IsNearZero(-1e-5f));
    EXPECT_FALSE(IsNearZero(kNaN));
}

struct RayCase {
    const char *name;
    D3DXVECTOR3 origin, direction;
    bool hits;
};

TEST(Geometry, RayAgainstUnitBox) {
    const D3DXVECTOR3 lo(0, 0, 0), hi(1, 1, 1);
    const RayCase cases[] = {
        {"along +x towards the box", {-5, 0.5f, 0.5f}, {1, 0, 0}, true},
        {"along +x away from the box", {5, 0.5f, 0.5f}, {1, 0, 0}, false},
        {"along -x towards the box", {5, 0.5f, 0.5f}, {-1, 0, 0}, true},
        {"inside, +y", {0.5f, 0.5f, 0.5f}, {0, 1, 0}, true},
        {"inside, diagonal", {0.5f, 0.5f, 0.5f}, {-1, 2, -3}, true},
        {"inside, zero direction", {0.5f, 0.5f, 0.5f}, {0, 0, 0}, true},
        {"nearly parallel to x, x outside", {2, 0.5f, -3}, {1e-6f, 0, 1}, false},
        {"nearly parallel to x, x inside", {0.5f, 0.5f, -3}, {1e-6f, 0, 1}, true},
        {"passes beside", {-5, 2, 0.5f}, {1, 0, 0}, false},
        {"diagonal through a corner region", {-1, -1, -1}, {1, 1, 1}, true},
        {"diagonal that misses", {-1, 0, -1}, {1, 3, 0.1f}, false},
    };
    for (const RayCase &c : cases)
        EXPECT_EQ(RayIntersectsBox(c.origin, c.direction, lo, hi), c.hits) << c.name;
}

TEST(Geometry, RaySlabNarrowsOnlyInward) {
    float entry = -10, exit = 10;
    EXPECT_TRUE(ClipRaySlab(entry, exit, -5, 1, 0, 1));   // slab at t 5 to 6
    EXPECT_EQ(entry, 5.0f);
    EXPECT_EQ(exit, 6.0f);
    EXPECT_TRUE(ClipRaySlab(entry, exit, -5, 0.1f, -100, 100));   // t -950 to 1050: nothing narrows
    EXPECT_EQ(entry, 5.0f);
    EXPECT_EQ(exit, 6.0f);
    EXPECT_FALSE(ClipRaySlab(entry, exit, -5, 0.5f, 0, 10));   // t 10 to 30: past the exit
    EXPECT_EQ(entry, 10.0f);
    EXPECT_EQ(exit, 6.0f);
    float e2 = -1, x2 = 1;
    EXPECT_TRUE(ClipRaySlab(e2, x2, 0.5f, 0, 0, 1));   // parallel inside: untouched
    EXPECT_EQ(e2, -1.0f);
    EXPECT_EQ(x2, 1.0f);
    EXPECT_FALSE(ClipRaySlab(e2, x2, 1.5f, 0, 0, 1));
    float e3 = -1, x3 = 1;
    EXPECT_FALSE(ClipRaySlab(e3, x3, 5, 1, 0, 1));   // beyond the slab and moving away
}

TEST(Geometry, SphereAgainstBox) {
    const D3DXVECTOR3 lo(0, 0, 0), hi(1, 1, 1);
    EXPECT_TRUE(SphereIntersectsBox(lo, hi, D3DXVECTOR3(2, 0.5f, 0.5f), 1.0f));   // touches the face
    EXPECT_FALSE(SphereIntersectsBox(lo, hi, D3DXVECTOR3(2, 0.5f, 0.5f), 0.999f));
    EXPECT_TRUE(SphereIntersectsBox(lo, hi, D3DXVECTOR3(0.5f, 0.5f, 0.5f), 0.0f));
    // Corner distance sqrt(3) from (2, 2, 2).
    EXPECT_TRUE(SphereIntersectsBox(lo, hi, D3DXVECTOR3(2, 2, 2), 1.7321f));
    EXPECT_FALSE(SphereIntersectsBox(lo, hi, D3DXVECTOR3(2, 2, 2), 1.7320f));
    EXPECT_FALSE(SphereIntersectsBox(lo, hi, D3DXVECTOR3(-1.5f, 0.5f, 0.5f), 0.4f));
}

TEST(Geometry, SphereAgainstPlacedBox) {
    // The box [-1, 1]^3 scaled by 2 and moved to x = 10: x from 8 to 12 in the world.
    D3DXMATRIX scale, move, placed;
    D3DXMatrixScaling(&scale, 2, 2, 2);
    D3DXMatrixTranslation(&move, 10, 0, 0);
    D3DXMatrixMultiply(&placed, &scale, &move);
    const D3DXVECTOR3 lo(-1, -1, -1), hi(1, 1, 1);
    EXPECT_TRUE(DistanceBoxToPoint(lo, hi, 2.0f, placed, D3DXVECTOR3(14, 0, 0)));
    EXPECT_FALSE(DistanceBoxToPoint(lo, hi, 1.9f, placed, D3DXVECTOR3(14, 0, 0)));
    EXPECT_TRUE(DistanceBoxToPoint(lo, hi, 0.0f, placed, D3DXVECTOR3(11, 1, -1)));
    D3DXMATRIX flat;
    D3DXMatrixScaling(&flat, 1, 0, 1);
    EXPECT_FALSE(DistanceBoxToPoint(lo, hi, 100.0f, flat, D3DXVECTOR3(0, 0, 0)));
}

TEST(Geometry, DirectionsToAngles) {
    struct Case {
        D3DXVECTOR3 direction;
        float azimuth, elevation;
    };
    const Case cases[] = {
        {{1, 0, 0}, 0, 0},
        {{0, 1, 0}, kPi / 2, 0},
        {{-1, 0, 0}, kPi, 0},
        {{0, -1, 0}, -kPi / 2, 0},
        {{0, 0, 1}, 0, -kPi / 2},
        {{0, 0, -1}, 0, kPi / 2},
        {{-0.5f, 0.5f, -0.70710678f}, 3 * kPi / 4, kPi / 4},
    };
    for (const Case &c : cases) {
        float azimuth = 99, elevation = 99;
        DirectionToAngles(c.direction, &azimuth, &elevation);
        EXPECT_NEAR(azimuth, c.azimuth, 1e-5f) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
        EXPECT_NEAR(elevation, c.elevation, 1e-5f) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
        D3DXVECTOR3 back;
        EXPECT_EQ(AnglesToDirection(&back, c.azimuth, c.elevation), &back);
        EXPECT_NEAR(back.x, c.direction.x, 1e-5f);
        EXPECT_NEAR(back.y, c.direction.y, 1e-5f);
        EXPECT_NEAR(back.z, c.direction.z, 1e-5f);
    }
    float elevation = 1;
    DirectionToAngles(D3DXVECTOR3(1, 0, 0), nullptr, &elevation);
    EXPECT_EQ(elevation, 0.0f);
}

TEST(Geometry, AnglesInterpolateTheShortWay) {
    // 0.1 to 6.2 goes back through 0: d = -(2 pi - 6.1) = -0.1832, half of it from 0.1.
    EXPECT_NEAR(LerpAngle(0.1f, 6.2f, 0.5f), 0.1f - 0.18318531f / 2, 1e-5f);
    EXPECT_NEAR(LerpAngle(6.2f, 0.1f, 0.5f), 6.2f + 0.18318531f / 2, 1e-5f);
    EXPECT_FLOAT_EQ(LerpAngle(0, 1, 0.25f), 0.25f);
    EXPECT_FLOAT_EQ(LerpAngle(1, 3, 1), 3);

    D3DXVECTOR3 out;
    EXPECT_EQ(LerpDirection(&out, D3DXVECTOR3(2, 0, 0), D3DXVECTOR3(0, 3, 0), 0.5f), &out);
    EXPECT_NEAR(out.x, 0.70710678f, 1e-5f);
    EXPECT_NEAR(out.y, 0.70710678f, 1e-5f);
    EXPECT_NEAR(out.z, 0.0f, 1e-5f);
    // From azimuth 170 to -170 degrees: through 180, not through 0.
    D3DXVECTOR3 a, b;
    AnglesToDirection(&a, 170 * kPi / 180, 0);
    AnglesToDirection(&b, -170 * kPi / 180, 0);
    LerpDirection(&out, a, b, 0.5f);
    EXPECT_NEAR(out.x, -1.0f, 1e-5f);
    EXPECT_NEAR(out.y, 0.0f, 1e-4f);
}

// Exact triangle against the cube [-0.5, 0.5]^3 by separating axes; `margin` is
// how far the closest separating axis keeps them apart (negative when they meet).
float SeparatingMargin(const D3DXVECTOR3 t[3]) {
    const D3DXVECTOR3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const D3DXVECTOR3 edges[3] = {t[1] - t[0], t[2] - t[1], t[0] - t[2]};
    std::vector<D3DXVECTOR3> candidates(axes, axes + 3);
    D3DXVECTOR3 normal;
    D3DXVec3Cross(&normal, &edges[0], &edges[1]);
    candidates.push_back(normal);
    for (const D3DXVECTOR3 &axis : axes)
        for (const D3DXVECTOR3 &edge : edges) {
            D3DXVECTOR3 c;
            D3DXVec3Cross(&c, &axis, &edge);
            candidates.push_back(c);
        }
    float margin = -std::numeric_limits<float>::infinity();
    for (D3DXVECTOR3 axis : candidates) {
        const float length = D3DXVec3Length(&axis);
        if (length < 1e-6f)
            continue;
        axis /= length;
        const float radius = 0.5f * (std::fabs(axis.x) + std::fabs(axis.y) + std::fabs(axis.z));
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        for (int i = 0; i < 3; ++i) {
            const float p = D3DXVec3Dot(&axis, &t[i]);
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
        margin = std::max(margin, std::max(lo - radius, -radius - hi));
    }
    return margin;
}

TEST(Geometry, TriangleCubeCases) {
    struct Case {
        const char *name;
        D3DXVECTOR3 t[3];
        int result;
    };
    const Case cases[] = {
        {"vertex at the origin", {{0, 0, 0}, {5, 5, 5}, {5, 6, 5}}, 0},
        {"beyond x = 0.5", {{0.6f, -2, -2}, {3, 2, 0}, {0.7f, 2, 2}}, 1},
        {"spans the cube in z = 0", {{-10, -10, 0}, {10, -10, 0}, {0, 10, 0}}, 0},
        {"edge through the centre", {{-2, 0, 0}, {2, 0, 0}, {2, 5, 0}}, 0},
        {"near a corner, outside its bevel", {{1.2f, 0.6f, 0.6f}, {0.6f, 1.2f, 0.6f}, {0.6f, 0.6f, 1.2f}}, 1},
        {"cuts a corner", {{0.9f, 0.3f, 0.3f}, {0.3f, 0.9f, 0.3f}, {0.3f, 0.3f, 0.9f}}, 0},
        {"beside an edge", {{0.9f, 0.9f, -2}, {0.9f, 0.9f, 2}, {2, 2, 0}}, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TriangleCubeIntersection(c.t[0], c.t[1], c.t[2]), c.result) << c.name;
        EXPECT_EQ(SeparatingMargin(c.t) <= 0, c.result == 0) << c.name << " (reference)";
    }
}

TEST(Geometry, TriangleCubeAgreesWithSeparatingAxes) {
    std::mt19937 random(77);
    std::uniform_real_distribution<float> coordinate(-1.5f, 1.5f);
    int meets = 0, compared = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        D3DXVECTOR3 t[3];
        for (D3DXVECTOR3 &v : t)
            v = D3DXVECTOR3(coordinate(random), coordinate(random), coordinate(random));
        const float margin = SeparatingMargin(t);
        if (std::fabs(margin) < 1e-3f)
            continue;   // too close to call in single precision
        ++compared;
        const bool reference = margin < 0;
        meets += reference;
        ASSERT_EQ(TriangleCubeIntersection(t[0], t[1], t[2]) == 0, reference)
            << "(" << t[0].x << "," << t[0].y << "," << t[0].z << ") (" << t[1].x << "," << t[1].y << ","
            << t[1].z << ") (" << t[2].x << "," << t[2].y << "," << t[2].z << ") margin " << margin;
    }
    EXPECT_GT(meets, compared / 10);
    EXPECT_LT(meets, compared * 9 / 10);
}

TEST(Geometry, TriangleAgainstPlacedBox) {
    const D3DXVECTOR3 box[2] = {{10, 10, 10}, {12, 14, 11}};
    const D3DXVECTOR3 through[3] = {{11, 12, 10.5f}, {30, 12, 10.5f}, {11, 30, 10.5f}};
    const D3DXVECTOR3 away[3] = {{13, 12, 10.5f}, {30, 12, 10.5f}, {13, 30, 10.5f}};
    EXPECT_TRUE(TriangleBoxIntersection(box, through));
    EXPECT_FALSE(TriangleBoxIntersection(box, away));
    EXPECT_TRUE(TriangleBoxIntersection(box[1], box[0], through[0], through[1], through[2]));
    EXPECT_TRUE(TriangleBoxIntersection(D3DXVECTOR3(12, 10, 11), D3DXVECTOR3(10, 14, 10), through[0], through[1],
                                        through[2]));
    EXPECT_FALSE(TriangleBoxIntersection(box[1], box[0], away[0], away[1], away[2]));
}

TEST(Geometry, ImprovedNoiseMatchesTheReference) {
    // Values of Perlin's reference implementation (double precision).
    struct Case {
        float x, y, z;
        double value;
    };
    const Case cases[] = {
        {3.14f, 42, 7, 0.13691995878400012},
        {0.5f, 0.5f, 0.5f, -0.25},
        {1.25f, -2.75f, 0.125f, -0.050499878358095884},
        {-0.3f, 10.6f, -5.9f, 0.16415236950528045},
        {100.3f, 200.7f, 300.1f, 0.3761517771879253},
        {-300.25f, 0.75f, 1.5f, -0.6129450798034668},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(ImprovedNoise(c.x, c.y, c.z), c.value, 2e-5) << c.x << " " << c.y << " " << c.z;
    for (int x = -3; x <= 3; ++x)
        for (int y = -3; y <= 3; ++y)
            for (int z : {-300, 0, 7, 256})
                EXPECT_EQ(ImprovedNoise(float(x), float(y), float(z)), 0.0f);
    // Far beyond the range of int, and not-a-number: no crash, a defined lattice cell.
    EXPECT_EQ(ImprovedNoise(3e10f, 0, 0), 0.0f);
    (void)ImprovedNoise(kNaN, 0.5f, 0.5f);
}

TEST(Geometry, NoiseSteps) {
    EXPECT_EQ(NoiseFade(0), 0.0f);
    EXPECT_EQ(NoiseFade(1), 1.0f);
    EXPECT_EQ(NoiseFade(0.5f), 0.5f);
    EXPECT_EQ(NoiseLerp(0.25f, 2, 6), 3.0f);
    EXPECT_EQ(NoiseGrad(0, 1, 2, 3), 3.0f);     // x + y
    EXPECT_EQ(NoiseGrad(3, 1, 2, 3), -3.0f);    // -x - y
    EXPECT_EQ(NoiseGrad(4, 1, 2, 3), 4.0f);     // x + z
    EXPECT_EQ(NoiseGrad(9, 1, 2, 3), 1.0f);     // -y + z
    EXPECT_EQ(NoiseGrad(12, 1, 2, 3), 3.0f);    // y + x
    EXPECT_EQ(NoiseGrad(30, 1, 2, 3), 1.0f);    // 30 & 15 = 14: y - x
    EXPECT_EQ(NoiseGrad(15, 1, 2, 3), -5.0f);   // -y - z
}

TEST(Geometry, IntegerLogarithms) {
    struct Case {
        unsigned n;
        int ceil, floor;
    };
    const Case cases[] = {{0, 32, 0}, {1, 1, 0}, {2, 1, 1}, {3, 2, 1}, {4, 2, 2}, {5, 3, 2}, {8, 3, 3},
                          {9, 4, 3}, {1024, 10, 10}, {1025, 11, 10}, {0xFFFFFFFFu, 32, 31}};
    for (const Case &c : cases) {
        EXPECT_EQ(CeilLog2(c.n), c.ceil) << c.n;
        EXPECT_EQ(FloorLog2(c.n), c.floor) << c.n;
    }
}

TEST(Geometry, TextureBiasMapsClipSpaceToTextureSpace) {
    const D3DXMATRIX bias = GetTextureBiasMatrix();
    D3DXVECTOR3 out;
    const D3DXVECTOR3 topLeft(-1, 1, 0.25f), bottomRight(1, -1, 0.5f);
    D3DXVec3TransformCoord(&out, &topLeft, &bias);
    EXPECT_FLOAT_EQ(out.x, 0);
    EXPECT_FLOAT_EQ(out.y, 0);
    EXPECT_FLOAT_EQ(out.z, 0.25f);
    D3DXVec3TransformCoord(&out, &bottomRight, &bias);
    EXPECT_FLOAT_EQ(out.x, 1);
    EXPECT_FLOAT_EQ(out.y, 1);
    const D3DXVECTOR3 m = MultiplyComponents(D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(4, -5, 0.5f));
    EXPECT_EQ(m, D3DXVECTOR3(4, -10, 1.5f));
}

} // namespace
