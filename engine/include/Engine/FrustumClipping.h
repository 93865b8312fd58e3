#pragma once
// Software clipping of an indexed triangle mesh against a camera's view
// frustum. The clipper keeps a copy of the mesh's 16-bit triangle list; each
// Clip rebuilds two pooled output buffers ("FrustumClipping") with the mesh's
// own vertices, the new vertices where triangles cross a frustum plane, and a
// triangle list in which crossing triangles are replaced by the fan of their
// clipped polygon. The output buffers start at 1.5 times the source and grow
// when a clip needs more room.
//
// Use: SetCamera, SetBuffers once, then Clip once per frame before drawing
// GetOutputIndexCount() / 3 triangles over GetOutputVertexCount() vertices.

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Engine/BufferManager.h"
#include "Engine/ClipGeometry.h"

class Camera;

class FrustumClipping {
public:
    FrustumClipping();
    ~FrustumClipping();

    void SetCamera(Camera *camera) { m_camera = camera; }
    // The source mesh: vertices starting with a three-float position and a
    // 16-bit triangle list (other index formats are refused with a log line).
    void SetBuffers(const std::shared_ptr<CManagedVertexBuffer> &vertices,
                    const std::shared_ptr<CManagedIndexBuffer> &indices);
    // Rebuilds the output for this world matrix and the camera's view and
    // projection.
    void Clip(const D3DXMATRIX &world);

    const std::shared_ptr<CManagedVertexBuffer> &GetVertexBuffer() const { return m_outputVertices; }
    const std::shared_ptr<CManagedIndexBuffer> &GetIndexBuffer() const { return m_outputIndices; }
    uint32_t GetOutputVertexCount() const { return m_outputVertexCount; }
    uint32_t GetOutputIndexCount() const { return m_outputIndexCount; }
    uint32_t GetVertexCapacity() const { return m_vertexCapacity; }
    uint32_t GetIndexCapacity() const { return m_indexCapacity; }
    uint32_t GetDroppedTriangles() const { return m_droppedTriangles; }
    const FVFVertexLayout &GetLayout() const { return m_layout; }

private:
    FrustumClipping(const FrustumClipping &) = delete;
    FrustumClipping &operator=(const FrustumClipping &) = delete;

    void CreateOutputBuffers();
    bool ClipInto(const ClipPlane planes[CLIP_PLANE_COUNT], bool &outOfRoom);

    Camera *m_camera;
    uint32_t m_indexCapacity;
    uint32_t m_vertexCapacity;
    uint32_t m_sourceVertexCount;
    uint32_t m_sourceIndexCount;
    std::shared_ptr<CManagedVertexBuffer> m_sourceVertices;
    std::vector<uint16_t> m_indices;
    uint32_t m_outputVertexCount;
    uint32_t m_outputIndexCount;
    std::shared_ptr<CManagedIndexBuffer> m_outputIndices;
    std::shared_ptr<CManagedVertexBuffer> m_outputVertices;
    FVFVertexLayout m_layout;
    uint32_t m_vertexSize;
    DWORD m_fvf;
    uint32_t m_droppedTriangles;
    bool m_dropLogged;
};
