// Geometric questions a host asks of a geometry object: its boxes, the nearest
// ray hit, the screen rectangle it covers, whether it is in the frustum, and its
// triangles ordered by distance.
#include "Engine/GeomObject.h"

#include "Engine/Camera.h"
#include "Engine/RenderStateManager.h"
#include "Engine/SpatialQueries.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

const float kParallel = 1.1920929e-7f;

float PlaneValue(const D3DXPLANE &plane, const D3DXVECTOR3 &point) {
    return plane.a * point.x + plane.b * point.y + plane.c * point.z + plane.d;
}

// Column `c` (0 to 3) of the matrix.
D3DXVECTOR4 Column(const D3DXMATRIX &m, int c) { return D3DXVECTOR4(m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]); }

D3DXPLANE ToPlane(const D3DXVECTOR4 &v) { return D3DXPLANE(v.x, v.y, v.z, v.w); }

// Folds the box of `object` (and of its geometry descendants when asked) into
// `out` with `fold` (min or max), component by component.
template <class Fold>
void FoldWorldBounds(const GeomObject &object, bool withDescendants, D3DXVECTOR3 *out, Fold fold,
                     D3DXVECTOR3 *(Mesh::*bound)(D3DXVECTOR3 *, const D3DXMATRIX &) const) {
    // Its own stack, each object before its children: a chain of any depth
    // folds without running the thread's stack out.
    std::vector<const GeomObject *> pending(1, &object);
    while (!pending.empty()) {
        const GeomObject &next = *pending.back();
        pending.pop_back();
        for (unsigned i = 0; i < next.GetMeshCount(); ++i) {
            D3DXVECTOR3 corner;
            (next.GetMesh(i)->*bound)(&corner, *next.GetWorldMatrix());
            fold(out, out, &corner);
        }
        if (!withDescendants)
            return;
        const std::vector<Object *> &children = next.GetChildren();
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            if ((*child)->GetType() == OBJECT_TYPE_GEOMETRY)
                pending.push_back(static_cast<const GeomObject *>(*child));
    }
}

} // namespace

ScreenRectCorner::ScreenRectCorner(const D3DXVECTOR3 &p, int32_t first, int32_t second, int32_t third)
    : position(p), inside(false), neighbours{first, second, third}, neighbourCount(0) {
    while (neighbourCount < 3 && neighbours[neighbourCount] != -1)
        ++neighbourCount;
}

bool IntersectSegmentPlane(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXPLANE &plane, D3DXVECTOR3 *out) {
    const D3DXVECTOR3 normal(plane.a, plane.b, plane.c);
    const D3DXVECTOR3 along = b - a;
    const float l = D3DXVec3Dot(&normal, &along);
    if (std::fabs(l) <= kParallel)
        return false;
    const float f = (D3DXVec3Dot(&normal, &b) + plane.d) / l;
    if (f < 0 || f > 1)
        return false;
    *out = b - along * f;
    return true;
}

int ClassifyPointToPlane(const D3DXPLANE &plane, const D3DXVECTOR3 &point) {
    const float value = PlaneValue(plane, point);
    return value > 0 ? 1 : value < 0 ? -1 : 0;
}

D3DXVECTOR3 *GeomObject::GetWorldBoundsMin(D3DXVECTOR3 *out, bool withDescendants) const {
    *out = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    FoldWorldBounds(*this, withDescendants, out, D3DXVec3Minimize, &Mesh::ComputeBoundsMin);
    return out;
}

D3DXVECTOR3 *GeomObject::GetWorldBoundsMax(D3DXVECTOR3 *out, bool withDescendants) const {
    *out = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    FoldWorldBounds(*this, withDescendants, out, D3DXVec3Maximize, &Mesh::ComputeBoundsMax);
    return out;
}

D3DXVECTOR3 *GeomObject::GetLocalSize(D3DXVECTOR3 *out) const {
    D3DXVECTOR3 lo, hi;
    ComputeLocalBoundsMin(&lo);
    ComputeLocalBoundsMax(&hi);
    *out = hi - lo;
    return out;
}

bool GeomObject::IntersectWorldRay(D3DXVECTOR3 *hit, const D3DXVECTOR3 *origin, const D3DXVECTOR3 *direction) const {
    float nearest = FLT_MAX;
    bool found = false;
    for (const MeshRef &mesh : m_meshes) {
        D3DXVECTOR3 point;
        if (!mesh->IntersectRay(&point, nullptr, *origin, *direction, m_world))
            continue;
        const D3DXVECTOR3 offset = point - *origin;
        const float distance = D3DXVec3Length(&offset);
        if (distance < nearest) {
            nearest = distance;
            *hit = point;
            found = true;
        }
    }
    return found;
}

void GeomObject::GetScreenRect(const Camera *camera, float *minX, float *minY, float *maxX, float *maxY) const {
    *minX = *minY = FLT_MAX;
    *maxX = *maxY = FLT_MIN;
    D3DVIEWPORT9 viewport = {};
    IDirect3DDevice9 *device = RenderStateManager::Instance()->GetDevice();
    if (!camera || !device || FAILED(device->GetViewport(&viewport)))
        return;
    const float left = float(viewport.X), top = float(viewport.Y);
    const float width = float(viewport.Width), height = float(viewport.Height);
    const D3DXMATRIX m = *camera->GetViewMatrix() * *camera->GetProjectionMatrix();

    D3DXVECTOR3 lo, hi;
    GetWorldBoundsMin(&lo, false);
    GetWorldBoundsMax(&hi, false);
    ScreenRectCorner corners[8] = {
        {D3DXVECTOR3(lo.x, lo.y, lo.z), 1, 3, 4}, {D3DXVECTOR3(lo.x, hi.y, lo.z), 2, 5},
        {D3DXVECTOR3(hi.x, hi.y, lo.z), 3, 6},    {D3DXVECTOR3(hi.x, lo.y, lo.z), 7},
        {D3DXVECTOR3(lo.x, lo.y, hi.z), 5, 7},    {D3DXVECTOR3(lo.x, hi.y, hi.z), 6},
        {D3DXVECTOR3(hi.x, hi.y, hi.z), 7},       {D3DXVECTOR3(hi.x, lo.y, hi.z)},
    };
    // Left, right, top, bottom, near; the sixth repeats the left (no far plane).
    const D3DXPLANE sides[4] = {ToPlane(Column(m, 3) + Column(m, 0)), ToPlane(Column(m, 3) - Column(m, 0)),
                                ToPlane(Column(m, 3) - Column(m, 1)), ToPlane(Column(m, 3) + Column(m, 1))};
    const D3DXPLANE nearPlane = ToPlane(Column(m, 2));
    const D3DXPLANE planes[6] = {sides[0], sides[1], sides[2], sides[3], nearPlane, sides[0]};

    auto widen = [&](float x, float y) {
        *minX = std::min(*minX, x);
        *minY = std::min(*minY, y);
        *maxX = std::max(*maxX, x);
        *maxY = std::max(*maxY, y);
    };
    auto project = [&](const D3DXVECTOR3 &point, float *x, float *y) {
        D3DXVECTOR4 clip;
        D3DXVec3Transform(&clip, &point, &m);
        *x = (clip.x / clip.w + 1) * 0.5f * width;
        *y = (0.5f - clip.y / clip.w * 0.5f) * height;
    };

    bool anyOutside = false;
    for (ScreenRectCorner &corner : corners) {
        corner.inside = std::all_of(planes, planes + 6,
                                    [&](const D3DXPLANE &plane) { return PlaneValue(plane, corner.position) >= 0; });
        if (!corner.inside) {
            anyOutside = true;
            continue;
        }
        float x, y;
        project(corner.position, &x, &y);
        widen(x, y);
    }
    if (!anyOutside)
        return;
    for (const ScreenRectCorner &corner : corners)
        for (int n = 0; n < corner.neighbourCount; ++n) {
            const ScreenRectCorner &other = corners[corner.neighbours[n]];
            if (corner.inside && other.inside)
                continue;
            for (const D3DXPLANE &side : sides) {
                D3DXVECTOR3 point;
                if (!IntersectSegmentPlane(corner.position, other.position, side, &point) ||
                    !(PlaneValue(nearPlane, point) > 0))
                    continue;
                float x, y;
                project(point, &x, &y);
                widen(std::min(std::max(x, left), left + width), std::min(std::max(y, top), top + height));
            }
        }
}

bool GeomObject::IsInFrustum(bool recompute) {
    RenderStateManager *manager = RenderStateManager::Instance();
    // The meshes' test reads the cached world; no undo level records it.
    *manager->GetTransform(D3DTS_WORLD) = m_world;
    if (IDirect3DDevice9 *device = manager->GetDevice())
        device->SetTransform(D3DTS_WORLD, &m_world);
    bool inside = false;
    for (const MeshRef &mesh : m_meshes)
        inside = mesh->IsInFrustum(recompute) || inside;
    return inside;
}

void GeomObject::SortTriangles(const D3DXVECTOR3 &point, bool farFirst) {
    for (const MeshRef &mesh : m_meshes)
        mesh->SortTrianglesByDistance(point, m_world, farFirst);
}
