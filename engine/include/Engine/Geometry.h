#pragma once
// The engine's free geometry functions, in single precision: ray and sphere
// tests against boxes, directions and angles, the triangle-cube overlap test of
// the mesh octree, improved gradient noise, and small integer helpers.
//
// Angles: the azimuth turns in the x-y plane from +x towards +y, the elevation
// towards -z; the direction of (a, e) is (cos e cos a, cos e sin a, -sin e).
// Boxes are two corners lo and hi (hi at least lo on every axis).

#include <d3dx9math.h>

// |x| < 1e-5; false for NaN.
bool IsNearZero(float x);

// One axis of the ray test: narrows [entry, exit] to the slab [lo, hi]. False
// when the ray misses the slab, or leaves it behind the origin.
bool ClipRaySlab(float &entry, float &exit, float origin, float direction, float lo, float hi);
// Whether origin + t direction meets the box with an exit parameter of at least 0.
bool RayIntersectsBox(const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction, const D3DXVECTOR3 &lo,
                      const D3DXVECTOR3 &hi);
// Squared distance from the centre to the box at most radius squared.
bool SphereIntersectsBox(const D3DXVECTOR3 &lo, const D3DXVECTOR3 &hi, const D3DXVECTOR3 &centre, float radius);
// The same against a box given in its own space and placed by `boxMatrix`; the
// radius is carried into the box's space along the world z axis. False for a
// matrix without an inverse.
bool DistanceBoxToPoint(const D3DXVECTOR3 &lo, const D3DXVECTOR3 &hi, float radius, const D3DXMATRIX &boxMatrix,
                        const D3DXVECTOR3 &centre);

// Either output may be null. The direction is taken as it is (unit length
// expected for the elevation); undefined angles become 0.
void DirectionToAngles(const D3DXVECTOR3 &direction, float *azimuth, float *elevation);
D3DXVECTOR3 *AnglesToDirection(D3DXVECTOR3 *out, float azimuth, float elevation);
// a + (b - a) t along the shorter way round (the result is not wrapped).
float LerpAngle(float a, float b, float t);
D3DXVECTOR3 *LerpDirection(D3DXVECTOR3 *out, const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, float t);

// 0 when the triangle meets the cube of edge 1 centred on the origin, 1 when it
// does not (Graphics Gems III, revised: tolerant sign tests).
int TriangleCubeIntersection(D3DXVECTOR3 t1, D3DXVECTOR3 t2, D3DXVECTOR3 t3);
// True when the triangle meets the box (box[0] = lo, box[1] = hi).
bool TriangleBoxIntersection(const D3DXVECTOR3 box[2], const D3DXVECTOR3 triangle[3]);
// The same with the box's corners in either order.
bool TriangleBoxIntersection(const D3DXVECTOR3 &cornerA, const D3DXVECTOR3 &cornerB, const D3DXVECTOR3 &t1,
                             const D3DXVECTOR3 &t2, const D3DXVECTOR3 &t3);

// Perlin's improved noise (2002), about -1 to 1, 0 at every lattice point.
float ImprovedNoise(float x, float y, float z);
float NoiseFade(float t);
float NoiseLerp(float t, float a, float b);
float NoiseGrad(int hash, float x, float y, float z);

// Bits needed for n - 1 (1 for n = 1 and 2, 2 for 3 and 4, 32 for 0).
int CeilLog2(unsigned n);
// The highest set bit of n (0 for 0 and 1).
int FloorLog2(unsigned n);
// Maps clip-space x and y from [-1, 1] to texture coordinates [0, 1], y flipped.
D3DXMATRIX GetTextureBiasMatrix();
D3DXVECTOR3 MultiplyComponents(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b);
