#pragma once
// An octree of a mesh's triangles in object space, for ray tests, and the
// ray-triangle test that mesh picking shares with it.
//
// Every node is a cube. A node with fewer than two triangles, or at depth 6,
// is a leaf holding its triangles; any other node splits into eight cubes of
// half the edge, and a triangle that crosses cube boundaries is listed in every
// leaf it meets. A build also stops splitting once the leaves hold 64 entries
// per triangle of the mesh, so a mesh of large overlapping triangles cannot
// make the tree grow without bound.

#include <d3dx9math.h>

#include <cstdint>
#include <vector>

struct MeshTriangle {
    uint32_t index[3];
};

// Moller-Trumbore against the whole line through `origin` along `direction`:
// a triangle behind the origin is hit too. False for a line parallel to the
// triangle's plane (|determinant| below 2^-23) or outside the triangle.
bool RayIntersectsTriangle(D3DXVECTOR3 *point, const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c,
                           const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction);

class MeshOctreeNode {
public:
    static const int MAX_DEPTH = 5;          // nodes deeper than this are leaves
    static const size_t ENTRIES_PER_TRIANGLE = 64;

    MeshOctreeNode() : m_centre(0, 0, 0), m_edge(0) {}

    // The node of a cube and everything below it, from the triangles among
    // `triangles` that meet the cube.
    static MeshOctreeNode Build(float edge, const D3DXVECTOR3 &centre, const std::vector<MeshTriangle> &triangles,
                                const std::vector<D3DXVECTOR3> &positions, int depth);

    // The first triangle hit in the cubes the ray enters, nearest cube centre
    // first; `point` gets its hit point. Not always the nearest hit.
    bool IntersectRay(const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction,
                      const std::vector<D3DXVECTOR3> &positions, D3DXVECTOR3 *point) const;
    // The cubes of all nodes that hold triangles, placed by `matrix`, as white
    // lines of the debug overlay.
    void Draw(const D3DXMATRIX &matrix) const;

    bool IsEmpty() const { return m_triangles.empty() && m_children.empty(); }
    const std::vector<MeshTriangle> &GetTriangles() const { return m_triangles; }
    const std::vector<MeshOctreeNode> &GetChildren() const { return m_children; }
    const D3DXVECTOR3 &GetCentre() const { return m_centre; }
    float GetEdge() const { return m_edge; }

private:
    static MeshOctreeNode Build(float edge, const D3DXVECTOR3 &centre, const std::vector<MeshTriangle> &triangles,
                                const std::vector<D3DXVECTOR3> &positions, int depth, size_t paid,
                                size_t &budget);

    std::vector<MeshTriangle> m_triangles;
    std::vector<MeshOctreeNode> m_children;
    D3DXVECTOR3 m_centre;
    float m_edge;
};
