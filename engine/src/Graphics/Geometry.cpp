#include "Engine/Geometry.h"

#include <cmath>

namespace {

const float kLargestFloat = 3.4028235e38f;
const float kPi = 3.1415927f;
const float kTwoPi = 6.2831855f;
const double kTriangleTolerance = 1e-4;

float SquaredDistanceToBox(const D3DXVECTOR3 &lo, const D3DXVECTOR3 &hi, const D3DXVECTOR3 &c) {
    float sum = 0;
    const float point[3] = {c.x, c.y, c.z};
    const float low[3] = {lo.x, lo.y, lo.z};
    const float high[3] = {hi.x, hi.y, hi.z};
    for (int axis = 0; axis < 3; ++axis) {
        if (low[axis] > point[axis])
            sum += (point[axis] - low[axis]) * (point[axis] - low[axis]);
        else if (point[axis] > high[axis])
            sum += (point[axis] - high[axis]) * (point[axis] - high[axis]);
    }
    return sum;
}

float Component(const D3DXVECTOR3 &v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// --- Triangle against the unit cube ---------------------------------------

struct Vec3 {
    float x, y, z;
};

Vec3 Sub(const Vec3 &a, const Vec3 &b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vec3 Cross(const Vec3 &a, const Vec3 &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

long FacePlaneOutcode(const Vec3 &p) {
    long outcode = 0;
    if (p.x > 0.5f) outcode |= 0x01;
    if (p.x < -0.5f) outcode |= 0x02;
    if (p.y > 0.5f) outcode |= 0x04;
    if (p.y < -0.5f) outcode |= 0x08;
    if (p.z > 0.5f) outcode |= 0x10;
    if (p.z < -0.5f) outcode |= 0x20;
    return outcode;
}

long EdgeBevelOutcode(const Vec3 &p) {
    long outcode = 0;
    if (p.x + p.y > 1.0f) outcode |= 0x001;
    if (p.x - p.y > 1.0f) outcode |= 0x002;
    if (-p.x + p.y > 1.0f) outcode |= 0x004;
    if (-p.x - p.y > 1.0f) outcode |= 0x008;
    if (p.x + p.z > 1.0f) outcode |= 0x010;
    if (p.x - p.z > 1.0f) outcode |= 0x020;
    if (-p.x + p.z > 1.0f) outcode |= 0x040;
    if (-p.x - p.z > 1.0f) outcode |= 0x080;
    if (p.y + p.z > 1.0f) outcode |= 0x100;
    if (p.y - p.z > 1.0f) outcode |= 0x200;
    if (-p.y + p.z > 1.0f) outcode |= 0x400;
    if (-p.y - p.z > 1.0f) outcode |= 0x800;
    return outcode;
}

long CornerBevelOutcode(const Vec3 &p) {
    long outcode = 0;
    if ((p.x + p.y + p.z) > 1.5f) outcode |= 0x01;
    if ((p.x + p.y - p.z) > 1.5f) outcode |= 0x02;
    if ((p.x - p.y + p.z) > 1.5f) outcode |= 0x04;
    if ((p.x - p.y - p.z) > 1.5f) outcode |= 0x08;
    if ((-p.x + p.y + p.z) > 1.5f) outcode |= 0x10;
    if ((-p.x + p.y - p.z) > 1.5f) outcode |= 0x20;
    if ((-p.x - p.y + p.z) > 1.5f) outcode |= 0x40;
    if ((-p.x - p.y - p.z) > 1.5f) outcode |= 0x80;
    return outcode;
}

long CheckLinePoint(const Vec3 &p1, const Vec3 &p2, float alpha, long mask) {
    const Vec3 point = {p1.x + alpha * (p2.x - p1.x), p1.y + alpha * (p2.y - p1.y), p1.z + alpha * (p2.z - p1.z)};
    return FacePlaneOutcode(point) & mask;
}

// 0 when the edge from p1 to p2 touches the cube on one of the faces it crosses.
long CheckLine(const Vec3 &p1, const Vec3 &p2, long outcodes) {
    if ((0x01 & outcodes) && CheckLinePoint(p1, p2, (0.5f - p1.x) / (p2.x - p1.x), 0x3e) == 0) return 0;
    if ((0x02 & outcodes) && CheckLinePoint(p1, p2, (-0.5f - p1.x) / (p2.x - p1.x), 0x3d) == 0) return 0;
    if ((0x04 & outcodes) && CheckLinePoint(p1, p2, (0.5f - p1.y) / (p2.y - p1.y), 0x3b) == 0) return 0;
    if ((0x08 & outcodes) && CheckLinePoint(p1, p2, (-0.5f - p1.y) / (p2.y - p1.y), 0x37) == 0) return 0;
    if ((0x10 & outcodes) && CheckLinePoint(p1, p2, (0.5f - p1.z) / (p2.z - p1.z), 0x2f) == 0) return 0;
    if ((0x20 & outcodes) && CheckLinePoint(p1, p2, (-0.5f - p1.z) / (p2.z - p1.z), 0x1f) == 0) return 0;
    return 1;
}

long SignMask(const Vec3 &v) {
    long mask = 0;
    if (v.x < kTriangleTolerance) mask |= 4;
    if (v.x > -kTriangleTolerance) mask |= 32;
    if (v.y < kTriangleTolerance) mask |= 2;
    if (v.y > -kTriangleTolerance) mask |= 16;
    if (v.z < kTriangleTolerance) mask |= 1;
    if (v.z > -kTriangleTolerance) mask |= 8;
    return mask;
}

bool PointInTriangle(const Vec3 &p, const Vec3 &t1, const Vec3 &t2, const Vec3 &t3) {
    if (p.x > std::fmax(t1.x, std::fmax(t2.x, t3.x)) || p.y > std::fmax(t1.y, std::fmax(t2.y, t3.y)) ||
        p.z > std::fmax(t1.z, std::fmax(t2.z, t3.z)) || p.x < std::fmin(t1.x, std::fmin(t2.x, t3.x)) ||
        p.y < std::fmin(t1.y, std::fmin(t2.y, t3.y)) || p.z < std::fmin(t1.z, std::fmin(t2.z, t3.z)))
        return false;
    const long sign12 = SignMask(Cross(Sub(t1, t2), Sub(t1, p)));
    const long sign23 = SignMask(Cross(Sub(t2, t3), Sub(t2, p)));
    const long sign31 = SignMask(Cross(Sub(t3, t1), Sub(t3, p)));
    return (sign12 & sign23 & sign31) != 0;
}

// --- Noise ------------------------------------------------------------------

const unsigned char kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

struct NoiseTable {
    int p[512];
    NoiseTable() {
        for (int i = 0; i < 256; ++i)
            p[i] = p[i + 256] = kPermutation[i];
    }
};

// The low eight bits of an integer-valued float, also beyond the range of int.
int LatticeCell(float floored) {
    return std::isfinite(floored) ? int(std::fmod(floored, 256.0f)) & 255 : 0;
}

} // namespace

bool IsNearZero(float x) {
    return x > 0 ? x < 1e-5f : x > -1e-5f;
}

bool ClipRaySlab(float &entry, float &exit, float origin, float direction, float lo, float hi) {
    if (IsNearZero(direction))
        return !(origin < lo || origin > hi);
    if ((origin < lo && direction < 0) || (origin > hi && direction > 0))
        return false;
    const float r = 1.0f / direction;
    const float t1 = (hi - origin) * r;
    const float t2 = (lo - origin) * r;
    const float slabEntry = std::fmin(t1, t2);
    const float slabExit = std::fmax(t1, t2);
    if (slabEntry > entry)
        entry = slabEntry;
    if (slabExit < exit)
        exit = slabExit;
    return entry <= exit && exit >= 0;
}

bool RayIntersectsBox(const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction, const D3DXVECTOR3 &lo,
                      const D3DXVECTOR3 &hi) {
    float entry = -kLargestFloat;
    float exit = kLargestFloat;
    for (int axis = 0; axis < 3; ++axis) {
        if (!ClipRaySlab(entry, exit, Component(origin, axis), Component(direction, axis), Component(lo, axis),
                         Component(hi, axis)))
            return false;
    }
    return true;
}

bool SphereIntersectsBox(const D3DXVECTOR3 &lo, const D3DXVECTOR3 &hi, const D3DXVECTOR3 &centre, float radius) {
    return radius * radius >= SquaredDistanceToBox(lo, hi, centre);
}

bool DistanceBoxToPoint(const D3DXVECTOR3 &lo, const D3DXVECTOR3 &hi, float radius, const D3DXMATRIX &boxMatrix,
                        const D3DXVECTOR3 &centre) {
    static const D3DXVECTOR3 unitZ(0, 0, 1);
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &boxMatrix))
        return false;
    D3DXVECTOR3 boxCentre, boxEdge;
    D3DXVec3TransformCoord(&boxCentre, &centre, &inverse);
    const D3DXVECTOR3 edge = centre + radius * unitZ;
    D3DXVec3TransformCoord(&boxEdge, &edge, &inverse);
    const D3DXVECTOR3 d = boxEdge - boxCentre;
    return D3DXVec3Dot(&d, &d) >= SquaredDistanceToBox(lo, hi, boxCentre);
}

void DirectionToAngles(const D3DXVECTOR3 &direction, float *azimuth, float *elevation) {
    if (azimuth) {
        float a = std::asin(direction.y / std::sqrt(direction.x * direction.x + direction.y * direction.y));
        if (direction.x < 0)
            a = float(double(kPi) - double(a));
        *azimuth = std::isnan(a) ? 0 : a;
    }
    if (elevation) {
        const float e = -std::asin(direction.z);
        *elevation = std::isnan(e) ? 0 : e;
    }
}

D3DXVECTOR3 *AnglesToDirection(D3DXVECTOR3 *out, float azimuth, float elevation) {
    D3DXMATRIX rotationY, rotationZ, rotation;
    D3DXMatrixRotationY(&rotationY, elevation);
    D3DXMatrixRotationZ(&rotationZ, azimuth);
    D3DXMatrixMultiply(&rotation, &rotationY, &rotationZ);
    const D3DXVECTOR3 unitX(1, 0, 0);
    return D3DXVec3TransformCoord(out, &unitX, &rotation);
}

float LerpAngle(float a, float b, float t) {
    float d = b - a;
    if (std::fabs(d) > kPi) {
        const float shorter = kTwoPi - std::fabs(d);
        d = d > 0 ? -shorter : shorter;
    }
    return a + d * t;
}

D3DXVECTOR3 *LerpDirection(D3DXVECTOR3 *out, const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, float t) {
    D3DXVECTOR3 na, nb;
    D3DXVec3Normalize(&na, &a);
    D3DXVec3Normalize(&nb, &b);
    float azimuthA, elevationA, azimuthB, elevationB;
    DirectionToAngles(na, &azimuthA, &elevationA);
    DirectionToAngles(nb, &azimuthB, &elevationB);
    const float elevation = LerpAngle(elevationA, elevationB, t);
    const float azimuth = LerpAngle(azimuthA, azimuthB, t);
    return AnglesToDirection(out, azimuth, elevation);
}

int TriangleCubeIntersection(D3DXVECTOR3 a, D3DXVECTOR3 b, D3DXVECTOR3 c) {
    const Vec3 t1 = {a.x, a.y, a.z}, t2 = {b.x, b.y, b.z}, t3 = {c.x, c.y, c.z};
    long v1 = FacePlaneOutcode(t1);
    if (v1 == 0) return 0;
    long v2 = FacePlaneOutcode(t2);
    if (v2 == 0) return 0;
    long v3 = FacePlaneOutcode(t3);
    if (v3 == 0) return 0;
    if (v1 & v2 & v3) return 1;

    v1 |= EdgeBevelOutcode(t1) << 8;
    v2 |= EdgeBevelOutcode(t2) << 8;
    v3 |= EdgeBevelOutcode(t3) << 8;
    if (v1 & v2 & v3) return 1;

    v1 |= CornerBevelOutcode(t1) << 24;
    v2 |= CornerBevelOutcode(t2) << 24;
    v3 |= CornerBevelOutcode(t3) << 24;
    if (v1 & v2 & v3) return 1;

    if ((v1 & v2) == 0 && CheckLine(t1, t2, v1 | v2) == 0) return 0;
    if ((v1 & v3) == 0 && CheckLine(t1, t3, v1 | v3) == 0) return 0;
    if ((v2 & v3) == 0 && CheckLine(t2, t3, v2 | v3) == 0) return 0;

    const Vec3 n = Cross(Sub(t1, t2), Sub(t1, t3));
    const float d = n.x * t1.x + n.y * t1.y + n.z * t1.z;
    const float denominators[4] = {n.x + n.y + n.z, n.x + n.y - n.z, n.x - n.y + n.z, n.x - n.y - n.z};
    const float signs[4][3] = {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {1, -1, -1}};
    for (int i = 0; i < 4; ++i) {
        if (std::fabs(double(denominators[i])) <= kTriangleTolerance)
            continue;
        const float t = d / denominators[i];
        const Vec3 hit = {signs[i][0] * t, signs[i][1] * t, signs[i][2] * t};
        if (std::fabs(t) <= 0.5f && PointInTriangle(hit, t1, t2, t3))
            return 0;
    }
    return 1;
}

bool TriangleBoxIntersection(const D3DXVECTOR3 box[2], const D3DXVECTOR3 triangle[3]) {
    const D3DXVECTOR3 centre = (box[0] + box[1]) * -0.5f;
    const D3DXVECTOR3 size = box[1] - box[0];
    const D3DXVECTOR3 scale(1 / size.x, 1 / size.y, 1 / size.z);
    D3DXVECTOR3 moved[3];
    for (int i = 0; i < 3; ++i)
        moved[i] = MultiplyComponents(triangle[i] + centre, scale);
    return TriangleCubeIntersection(moved[0], moved[1], moved[2]) == 0;
}

bool TriangleBoxIntersection(const D3DXVECTOR3 &cornerA, const D3DXVECTOR3 &cornerB, const D3DXVECTOR3 &t1,
                             const D3DXVECTOR3 &t2, const D3DXVECTOR3 &t3) {
    const D3DXVECTOR3 box[2] = {
        D3DXVECTOR3(std::fmin(cornerA.x, cornerB.x), std::fmin(cornerA.y, cornerB.y), std::fmin(cornerA.z, cornerB.z)),
        D3DXVECTOR3(std::fmax(cornerA.x, cornerB.x), std::fmax(cornerA.y, cornerB.y), std::fmax(cornerA.z, cornerB.z))};
    const D3DXVECTOR3 triangle[3] = {t1, t2, t3};
    return TriangleBoxIntersection(box, triangle);
}

float NoiseFade(float t) {
    return ((6 * t - 15) * t + 10) * t * t * t;
}

float NoiseLerp(float t, float a, float b) {
    return a + t * (b - a);
}

float NoiseGrad(int hash, float x, float y, float z) {
    const int h = hash & 15;
    const float u = h < 8 ? x : y;
    const float v = h < 4 ? y : (h == 12 || h == 14) ? x : z;
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

float ImprovedNoise(float x, float y, float z) {
    static const NoiseTable table;
    const int *p = table.p;
    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const int X = LatticeCell(fx), Y = LatticeCell(fy), Z = LatticeCell(fz);
    x -= fx;
    y -= fy;
    z -= fz;
    const float u = NoiseFade(x), v = NoiseFade(y), w = NoiseFade(z);
    const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    const int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    return NoiseLerp(w,
                     NoiseLerp(v, NoiseLerp(u, NoiseGrad(p[AA], x, y, z), NoiseGrad(p[BA], x - 1, y, z)),
                               NoiseLerp(u, NoiseGrad(p[AB], x, y - 1, z), NoiseGrad(p[BB], x - 1, y - 1, z))),
                     NoiseLerp(v,
                               NoiseLerp(u, NoiseGrad(p[AA + 1], x, y, z - 1), NoiseGrad(p[BA + 1], x - 1, y, z - 1)),
                               NoiseLerp(u, NoiseGrad(p[AB + 1], x, y - 1, z - 1),
                                         NoiseGrad(p[BB + 1], x - 1, y - 1, z - 1))));
}

int CeilLog2(unsigned n) {
    return FloorLog2((n - 1) | 1) + 1;
}

int FloorLog2(unsigned n) {
    n |= 1;
    int bit = 0;
    while (n >>= 1)
        ++bit;
    return bit;
}

D3DXMATRIX GetTextureBiasMatrix() {
    return D3DXMATRIX(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
}

D3DXVECTOR3 MultiplyComponents(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
    return D3DXVECTOR3(a.x * b.x, a.y * b.y, a.z * b.z);
}
