#include "Engine/OccluderSet.h"

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"

#include <cmath>
#include <algorithm>

namespace {

float PlaneDistance(const D3DXPLANE &plane, const D3DXVECTOR3 &point) {
    return plane.a * point.x + plane.b * point.y + plane.c * point.z + plane.d;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3 &u, const D3DXVECTOR3 &v) {
    return D3DXVECTOR3(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
}

D3DXVECTOR3 Transform(const D3DXVECTOR3 &point, const D3DXMATRIX &matrix) {
    const float x = point.x * matrix._11 + point.y * matrix._21 + point.z * matrix._31 + matrix._41;
    const float y = point.x * matrix._12 + point.y * matrix._22 + point.z * matrix._32 + matrix._42;
    const float z = point.x * matrix._13 + point.y * matrix._23 + point.z * matrix._33 + matrix._43;
    const float w = point.x * matrix._14 + point.y * matrix._24 + point.z * matrix._34 + matrix._44;
    return w != 0 && w != 1 ? D3DXVECTOR3(x / w, y / w, z / w) : D3DXVECTOR3(x, y, z);
}

} // namespace

OccluderSet::OccluderSet() : m_enabled(false), m_cameraPosition(0, 0, 0), m_camera(nullptr) {
    for (D3DXPLANE &plane : m_frustum)
        plane = D3DXPLANE(0, 0, 0, 0);
}

void OccluderSet::AddOccluder(GeomObject *object) {
    const Mesh *mesh = object ? object->GetMesh(0) : nullptr;
    if (!mesh)
        return;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXVECTOR3 boundsMin, boundsMax;
    mesh->ComputeBoundsMin(&boundsMin, identity);
    mesh->ComputeBoundsMax(&boundsMax, identity);
    AddOccluder(object, boundsMin, boundsMax);
}

void OccluderSet::AddOccluder(GeomObject *object, const D3DXVECTOR3 &boundsMin, const D3DXVECTOR3 &boundsMax) {
    OccluderRecord record;
    for (D3DXPLANE &plane : record.planes)
        plane = D3DXPLANE(0, 0, 0, 0);
    record.corners[0] = D3DXVECTOR3(boundsMin.x, boundsMin.y, boundsMin.z);
    record.corners[1] = D3DXVECTOR3(boundsMin.x, boundsMax.y, boundsMax.z);
    record.corners[2] = D3DXVECTOR3(boundsMax.x, boundsMax.y, boundsMax.z);
    record.corners[3] = D3DXVECTOR3(boundsMax.x, boundsMin.y, boundsMax.z);
    record.object = object;
    m_occluders.push_back(record);
    m_enabled = true;
}

void OccluderSet::SetEnabled(bool enabled) {
    if (!enabled)
        m_activeOccluders.clear();
    m_enabled = enabled;
}

D3DXPLANE OccluderSet::PlaneFromPoints(const D3DXVECTOR3 &p1, const D3DXVECTOR3 &p2, const D3DXVECTOR3 &p3) {
    D3DXVECTOR3 normal = Cross(p2 - p1, p3 - p1);
    const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    if (!(length > 0))
        return D3DXPLANE(0, 0, 0, 0);
    normal /= length;
    return D3DXPLANE(normal.x, normal.y, normal.z, -(normal.x * p1.x + normal.y * p1.y + normal.z * p1.z));
}

void OccluderSet::BuildPlanes(OccluderRecord &record) const {
    const D3DXVECTOR3 *w = record.corners;
    const D3DXVECTOR3 &c = m_cameraPosition;
    const D3DXPLANE facing = PlaneFromPoints(w[0], w[3], w[1]);
    // The camera stays on the positive side of the occluder's own plane, and
    // the space behind the quad within its edges on the negative side of all five.
    if (PlaneDistance(facing, c) >= 0) {
        record.planes[0] = facing;
        record.planes[1] = PlaneFromPoints(c, w[1], w[0]);
        record.planes[2] = PlaneFromPoints(c, w[3], w[2]);
        record.planes[3] = PlaneFromPoints(c, w[2], w[1]);
        record.planes[4] = PlaneFromPoints(c, w[0], w[3]);
    } else {
        record.planes[0] = PlaneFromPoints(w[0], w[1], w[3]);
        record.planes[1] = PlaneFromPoints(c, w[2], w[3]);
        record.planes[2] = PlaneFromPoints(c, w[0], w[1]);
        record.planes[3] = PlaneFromPoints(c, w[1], w[2]);
        record.planes[4] = PlaneFromPoints(c, w[3], w[0]);
    }
}

void OccluderSet::Update(const Camera *camera) {
    if (!m_enabled)
        return;
    m_activeOccluders.clear();
    m_camera = camera;
    if (!camera)
        return;
    const D3DXPLANE *frustum = Camera::GetCurrentFrustumPlanes();
    std::copy(frustum, frustum + 6, m_frustum);
    m_cameraPosition = *camera->Object::GetPosition();

    for (const OccluderRecord &occluder : m_occluders) {
        if (m_activeOccluders.size() >= MAX_ACTIVE_OCCLUDERS)
            break;
        OccluderRecord active = occluder;
        const D3DXMATRIX &world = *occluder.object->GetWorldMatrix();
        for (D3DXVECTOR3 &corner : active.corners)
            corner = Transform(corner, world);

        bool inView = true;
        for (const D3DXPLANE &plane : m_frustum) {
            bool anyInside = false;
            for (const D3DXVECTOR3 &corner : active.corners)
                anyInside = anyInside || PlaneDistance(plane, corner) > 0;
            if (!anyInside) {
                inView = false;
                break;
            }
        }
        if (!inView)
            continue;
        BuildPlanes(active);
        m_activeOccluders.push_back(active);
    }
}
