#include "Engine/FrustumClipping.h"

#include "Engine/Camera.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cstring>

namespace {

// Vertices that 16-bit indices can name, and the most a clip makes of one
// triangle: a polygon of 9 corners, so 7 triangles.
const uint32_t MAX_VERTICES = 65536;
const uint32_t MAX_INDICES_PER_TRIANGLE = 21;
const int MAX_GROWTH_STEPS = 8;

} // namespace

FrustumClipping::FrustumClipping()
    : m_camera(nullptr), m_indexCapacity(0), m_vertexCapacity(0), m_sourceVertexCount(0), m_sourceIndexCount(0),
      m_outputVertexCount(0), m_outputIndexCount(0), m_vertexSize(0), m_fvf(0), m_droppedTriangles(0),
      m_dropLogged(false) {}

FrustumClipping::~FrustumClipping() {}

void FrustumClipping::SetBuffers(const std::shared_ptr<CManagedVertexBuffer> &vertices,
                                 const std::shared_ptr<CManagedIndexBuffer> &indices) {
    if (!vertices || !indices)
        return;
    if (indices->GetStride() != sizeof(uint16_t)) {
        LogPrintf(GlobalLog, "FAILED to set clipping buffers: the indices are not 16-bit\n");
        return;
    }
    m_fvf = vertices->GetFormat();
    GetFVFVertexLayout(m_layout, m_fvf);
    m_vertexSize = vertices->GetStride();
    m_sourceVertexCount = vertices->GetElementCount();
    m_sourceIndexCount = indices->GetElementCount();
    m_indexCapacity = uint32_t(1.5f * float(m_sourceIndexCount));
    m_vertexCapacity = uint32_t(1.5f * float(m_sourceVertexCount));
    m_sourceVertices = vertices;
    CreateOutputBuffers();

    m_indices.assign(m_sourceIndexCount, 0);
    if (m_sourceIndexCount > 0)
        memcpy(m_indices.data(), indices->GetData(), m_sourceIndexCount * sizeof(uint16_t));
}

void FrustumClipping::CreateOutputBuffers() {
    m_outputVertices = CVertexBufferManager::Instance()->CreateBuffer(m_vertexCapacity * m_vertexSize, m_fvf,
                                                                      D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true,
                                                                      "FrustumClipping");
    m_outputIndices = CIndexBufferManager::Instance()->CreateBuffer(m_indexCapacity * sizeof(uint16_t),
                                                                    D3DFMT_INDEX16, D3DUSAGE_DYNAMIC,
                                                                    D3DPOOL_SYSTEMMEM, true, "FrustumClipping");
}

bool FrustumClipping::ClipInto(const ClipPlane planes[CLIP_PLANE_COUNT], bool &outOfRoom) {
    outOfRoom = false;
    m_outputVertexCount = m_sourceVertexCount;
    m_outputIndexCount = 0;
    const unsigned char *source = m_sourceVertices ? m_sourceVertices->GetData() : nullptr;
    if (!source || !m_outputIndices || !m_outputVertices)
        return false;
    uint16_t *outIndices = reinterpret_cast<uint16_t *>(m_outputIndices->Lock(true));
    unsigned char *outVertices = m_outputVertices->Lock(true);
    if (!outIndices || !outVertices || m_vertexCapacity < m_sourceVertexCount)
        return false;
    memcpy(outVertices, source, size_t(m_sourceVertexCount) * m_vertexSize);
    const TriangleClipResult result =
        ClipTriangleList(planes, m_layout, m_vertexSize, outVertices, m_sourceVertexCount, m_vertexCapacity,
                         m_indices.data(), uint32_t(m_indices.size()), outIndices, m_indexCapacity);
    m_outputVertexCount = result.vertexCount;
    m_outputIndexCount = result.indexCount;
    m_droppedTriangles = result.droppedTriangles;
    outOfRoom = result.outOfRoom;
    return true;
}

void FrustumClipping::Clip(const D3DXMATRIX &world) {
    m_outputVertexCount = m_sourceVertexCount;
    m_outputIndexCount = 0;
    m_droppedTriangles = 0;
    if (!m_camera)
        return;
    D3DXMATRIX worldView, m;
    D3DXMatrixMultiply(&worldView, &world, m_camera->GetViewMatrix());
    D3DXMatrixMultiply(&m, &worldView, m_camera->GetProjectionMatrix());
    ClipPlane planes[CLIP_PLANE_COUNT];
    ExtractFrustumPlanes(planes, m.m);

    bool outOfRoom = false;
    if (!ClipInto(planes, outOfRoom))
        return;
    // Grow towards what the worst clip of every triangle needs, within 16-bit indices.
    const uint32_t triangles = uint32_t(m_indices.size() / 3);
    const uint32_t vertexLimit = std::max(m_sourceVertexCount, std::min(MAX_VERTICES, m_sourceVertexCount + 12 * triangles));
    const uint32_t indexLimit = triangles * MAX_INDICES_PER_TRIANGLE;
    for (int step = 0; step < MAX_GROWTH_STEPS && outOfRoom; ++step) {
        const uint32_t vertices = std::min(vertexLimit, std::max(m_vertexCapacity * 2, m_vertexCapacity + 16));
        const uint32_t indices = std::min(indexLimit, std::max(m_indexCapacity * 2, m_indexCapacity + 24));
        if (vertices == m_vertexCapacity && indices == m_indexCapacity)
            break;
        m_vertexCapacity = vertices;
        m_indexCapacity = indices;
        CreateOutputBuffers();
        if (!ClipInto(planes, outOfRoom))
            return;
    }
    if (m_droppedTriangles > 0 && !m_dropLogged) {
        LogPrintf(GlobalLog, "FrustumClipping: %u triangles dropped (indices beyond the mesh or clipped vertices "
                             "beyond 16-bit indices)\n",
                  m_droppedTriangles);
        m_dropLogged = true;
    }
}
