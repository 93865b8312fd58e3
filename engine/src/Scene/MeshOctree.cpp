#include "Engine/MeshOctree.h"

#include "Engine/DebugInfo.h"
#include "Engine/Geometry.h"

#include <algorithm>

namespace {

const float kParallel = 1.1920928955078125e-7f;

// The child cubes' directions from the parent's centre, in child order.
const float kChildSigns[8][3] = {{1, 1, 1},   {1, 1, -1},   {-1, 1, -1},  {-1, 1, 1},
                                 {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}};

} // namespace

bool RayIntersectsTriangle(D3DXVECTOR3 *point, const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c,
                           const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction) {
    const D3DXVECTOR3 e1 = b - a, e2 = c - a;
    D3DXVECTOR3 p;
    D3DXVec3Cross(&p, &direction, &e2);
    const float determinant = D3DXVec3Dot(&e1, &p);
    if (determinant > -kParallel && determinant < kParallel)
        return false;
    const D3DXVECTOR3 s = origin - a;
    const float u = D3DXVec3Dot(&s, &p) / determinant;
    if (u < 0 || u > 1)
        return false;
    D3DXVECTOR3 q;
    D3DXVec3Cross(&q, &s, &e1);
    const float v = D3DXVec3Dot(&direction, &q) / determinant;
    if (v < 0 || u + v > 1)
        return false;
    const float t = D3DXVec3Dot(&e2, &q) / determinant;
    if (point)
        *point = origin + t * direction;
    return true;
}

MeshOctreeNode MeshOctreeNode::Build(float edge, const D3DXVECTOR3 &centre, const std::vector<MeshTriangle> &triangles,
                                     const std::vector<D3DXVECTOR3> &positions, int depth) {
    // The root's entries are paid for from the start.
    size_t budget = (ENTRIES_PER_TRIANGLE - 1) * triangles.size();
    return Build(edge, centre, triangles, positions, depth, triangles.size(), budget);
}

MeshOctreeNode MeshOctreeNode::Build(float edge, const D3DXVECTOR3 &centre, const std::vector<MeshTriangle> &triangles,
                                     const std::vector<D3DXVECTOR3> &positions, int depth, size_t paid,
                                     size_t &budget) {
    MeshOctreeNode node;
    node.m_centre = centre;
    node.m_edge = edge;

    std::vector<MeshTriangle> candidates;
    const float scale = 1.0f / edge;
    for (const MeshTriangle &triangle : triangles) {
        const D3DXVECTOR3 a = (positions[triangle.index[0]] - centre) * scale;
        const D3DXVECTOR3 b = (positions[triangle.index[1]] - centre) * scale;
        const D3DXVECTOR3 c = (positions[triangle.index[2]] - centre) * scale;
        if (TriangleCubeIntersection(a, b, c) == 0)
            candidates.push_back(triangle);
    }

    // Every node was paid for as many entries as its parent's candidates; what
    // it does not hold goes back, and a split pays for all eight children.
    budget += paid - candidates.size();
    if (candidates.size() < 2 || depth > MAX_DEPTH || budget < 7 * candidates.size()) {
        node.m_triangles = std::move(candidates);
        return node;
    }
    budget -= 7 * candidates.size();

    node.m_children.reserve(8);
    const float offset = edge / 4;
    for (const auto &sign : kChildSigns) {
        const D3DXVECTOR3 childCentre(centre.x + sign[0] * offset, centre.y + sign[1] * offset,
                                      centre.z + sign[2] * offset);
        node.m_children.push_back(
            Build(edge / 2, childCentre, candidates, positions, depth + 1, candidates.size(), budget));
    }
    return node;
}

bool MeshOctreeNode::IntersectRay(const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction,
                                  const std::vector<D3DXVECTOR3> &positions, D3DXVECTOR3 *point) const {
    const D3DXVECTOR3 half(m_edge / 2, m_edge / 2, m_edge / 2);
    if (!RayIntersectsBox(origin, direction, m_centre - half, m_centre + half))
        return false;
    for (const MeshTriangle &triangle : m_triangles)
        if (RayIntersectsTriangle(point, positions[triangle.index[0]], positions[triangle.index[1]],
                                  positions[triangle.index[2]], origin, direction))
            return true;
    if (m_children.empty())
        return false;

    size_t order[8];
    float distance[8];
    const size_t count = std::min<size_t>(m_children.size(), 8);
    for (size_t i = 0; i < count; ++i) {
        order[i] = i;
        const D3DXVECTOR3 toCentre = m_children[i].m_centre - origin;
        distance[i] = D3DXVec3Length(&toCentre);
    }
    std::stable_sort(order, order + count, [&](size_t a, size_t b) { return distance[a] < distance[b]; });
    for (size_t i = 0; i < count; ++i)
        if (m_children[order[i]].IntersectRay(origin, direction, positions, point))
            return true;
    return false;
}

void MeshOctreeNode::Draw(const D3DXMATRIX &matrix) const {
    if (!m_triangles.empty()) {
        const float h = m_edge / 2;
        const D3DXVECTOR3 local[8] = {
            {m_centre.x - h, m_centre.y - h, m_centre.z - h}, {m_centre.x + h, m_centre.y - h, m_centre.z - h},
            {m_centre.x + h, m_centre.y + h, m_centre.z - h}, {m_centre.x - h, m_centre.y + h, m_centre.z - h},
            {m_centre.x - h, m_centre.y - h, m_centre.z + h}, {m_centre.x + h, m_centre.y - h, m_centre.z + h},
            {m_centre.x + h, m_centre.y + h, m_centre.z + h}, {m_centre.x - h, m_centre.y + h, m_centre.z + h}};
        D3DXVECTOR3 corners[8];
        for (int i = 0; i < 8; ++i)
            D3DXVec3TransformCoord(&corners[i], &local[i], &matrix);
        CDebugInfo::Instance()->AddBoxFromCorners(corners, D3DXCOLOR(1, 1, 1, 1));
    }
    for (const MeshOctreeNode &child : m_children)
        child.Draw(matrix);
}
