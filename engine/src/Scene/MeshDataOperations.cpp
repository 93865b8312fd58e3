// Operations on a mesh's data: blending between vertex-animation frames,
// buffer usage, triangle sorting, a clone with vertices of its own, copies of
// the vertices and indices in another format, and the ray tests with the
// octree.

#include "Engine/Mesh.h"

#include "Engine/GeomObject.h"
#include "Engine/MeshAnimation.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// Vertex animation and buffer usage

void Mesh::BlendFrames(const SoftwareMesh &a, const SoftwareMesh &b, float weight) {
    if (!m_vertexBuffer)
        return;
    uint8_t *copy = m_vertexBuffer->Lock(true);
    const uint32_t count = std::min<uint32_t>(m_vertexCount, m_vertexBuffer->GetSize() / m_vertexSize);
    const PositionNormal *from = a.GetRecords(), *to = b.GetRecords();
    const bool oldNumbering = !m_vertexMap.empty();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t source = oldNumbering && i < m_vertexMap.size() ? m_vertexMap[i] : i;
        if (source >= a.GetRecordCount() || source >= b.GetRecordCount())
            continue;
        float blended[6];
        for (int k = 0; k < 3; ++k) {
            blended[k] = (1 - weight) * from[source].position[k] + weight * to[source].position[k];
            blended[3 + k] = (1 - weight) * from[source].normal[k] + weight * to[source].normal[k];
        }
        uint8_t *vertex = copy + size_t(i) * m_vertexSize;
        std::memcpy(vertex, blended, 12);
        if (m_layout.normalOffset >= 0)
            std::memcpy(vertex + m_layout.normalOffset, blended + 3, 12);
    }
}

void Mesh::SetBufferUsage(DWORD usage) {
    auto renew = [&](std::shared_ptr<CManagedVertexBuffer> &buffer) {
        if (!buffer || buffer->GetUsage() == usage)
            return;
        std::shared_ptr<CManagedVertexBuffer> renewed = CVertexBufferManager::Instance()->CreateBuffer(
            buffer->GetSize(), buffer->GetFormat(), usage, buffer->GetPool(), buffer->HasOwnBuffer() ? 1 : 0,
            BufferTag().c_str());
        if (buffer->GetSize())
            std::memcpy(renewed->Lock(true), buffer->GetData(), buffer->GetSize());
        buffer = renewed;
    };
    renew(m_vertexBuffer);
    renew(TangentBuffer(m_smoothedNormals));
    m_usageSet = true;
    m_usage = usage;
}

// ---------------------------------------------------------------------------
// Triangle sorting

void Mesh::SortTrianglesByDistance(const uint8_t *positions, uint32_t stride, uint32_t count,
                                   const D3DXMATRIX &world, const D3DXVECTOR3 &eye, uint16_t *triangles,
                                   uint32_t triangleCount, bool farFirst) {
    std::vector<float> distance(count);
    for (uint32_t v = 0; v < count; ++v) {
        D3DXVECTOR3 position, placed;
        std::memcpy(&position, positions + size_t(v) * stride, 12);
        D3DXVec3TransformCoord(&placed, &position, &world);
        const D3DXVECTOR3 toEye = placed - eye;
        distance[v] = D3DXVec3Length(&toEye);
    }
    struct Keyed {
        float key;
        uint16_t index[3];
    };
    std::vector<Keyed> keyed(triangleCount);
    for (uint32_t t = 0; t < triangleCount; ++t) {
        float sum = 0;
        for (int c = 0; c < 3; ++c) {
            const uint16_t index = triangles[3 * t + c];
            keyed[t].index[c] = index;
            sum += index < count ? distance[index] : 0.0f;
        }
        keyed[t].key = sum * 0.33333334f;
    }
    if (farFirst)
        std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.key > b.key; });
    else
        std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
    for (uint32_t t = 0; t < triangleCount; ++t)
        std::memcpy(triangles + 3 * t, keyed[t].index, 6);
}

void Mesh::SortTrianglesByDistance(const D3DXVECTOR3 &eye, const D3DXMATRIX &world, bool farFirst) {
    if (!m_indexBuffer || !m_vertexBuffer)
        return;
    const uint32_t triangles = std::min<uint32_t>(m_triangleCount, m_indexBuffer->GetSize() / 6);
    const uint32_t vertices = std::min<uint32_t>(m_vertexCount, m_vertexBuffer->GetSize() / m_vertexSize);
    SortTrianglesByDistance(m_vertexBuffer->GetData(), m_vertexSize, vertices, world, eye,
                            reinterpret_cast<uint16_t *>(m_indexBuffer->Lock(true)), triangles, farFirst);
}

// ---------------------------------------------------------------------------
// Copies

Mesh *Mesh::CloneWithOwnVertices() const {
    Mesh *clone = new Mesh(*this);
    clone->m_occluderSet = nullptr;
    clone->m_occluded = false;
    clone->m_vertexData = std::make_shared<std::vector<uint8_t>>(*m_vertexData);
    const std::string tag = FormatString("%s_mesh%02u_clone", OwnerName().c_str(), m_meshIndex);
    clone->m_vertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(
        m_vertexCount * m_vertexSize, m_vertexFormat, ChosenUsage(), D3DPOOL_DEFAULT, 0, tag.c_str());
    if (m_vertexBuffer) {
        const size_t bytes = std::min<size_t>(m_vertexBuffer->GetSize(), clone->m_vertexBuffer->GetSize());
        if (bytes)
            std::memcpy(clone->m_vertexBuffer->Lock(true), m_vertexBuffer->GetData(), bytes);
    }
    return clone;
}

bool Mesh::CopyVertices(void *destination, uint32_t byteSize, DWORD vertexFormat) const {
    const std::vector<uint8_t> &vertices = *m_vertexData;
    const size_t held = std::min<size_t>(vertices.size(), size_t(m_vertexCount) * m_vertexSize);
    if (vertexFormat == 0 || vertexFormat == m_vertexFormat) {
        if (held)
            std::memcpy(destination, vertices.data(), std::min<size_t>(held, byteSize));
        return true;
    }
    FvfLayout target;
    if (!GetFvfLayout(vertexFormat, target) || uint64_t(m_vertexCount) * target.vertexSize > byteSize)
        return false;
    uint8_t *out = static_cast<uint8_t *>(destination);
    std::memset(out, 0, size_t(m_vertexCount) * target.vertexSize);
    const FvfLayout &source = m_layout;
    for (uint32_t v = 0; v < m_vertexCount && (size_t(v) + 1) * m_vertexSize <= held; ++v) {
        const uint8_t *from = &vertices[size_t(v) * m_vertexSize];
        uint8_t *to = out + size_t(v) * target.vertexSize;
        std::memcpy(to, from, 12);
        if (source.normalOffset >= 0 && target.normalOffset >= 0)
            std::memcpy(to + target.normalOffset, from + source.normalOffset, 12);
        if (source.diffuseOffset >= 0 && target.diffuseOffset >= 0)
            std::memcpy(to + target.diffuseOffset, from + source.diffuseOffset, 4);
        for (uint32_t set = 0; set < 3 && set < source.textureSets && set < target.textureSets; ++set) {
            const uint32_t floats = std::min<uint32_t>({2, source.textureFloats[set], target.textureFloats[set]});
            std::memcpy(to + target.textureOffset[set], from + source.textureOffset[set], 4 * floats);
        }
    }
    return true;
}

bool Mesh::CopyVertices(IDirect3DVertexBuffer9 *destination, DWORD vertexFormat) const {
    D3DVERTEXBUFFER_DESC description;
    void *locked = nullptr;
    if (!destination || FAILED(destination->GetDesc(&description)) ||
        FAILED(destination->Lock(0, 0, &locked, 0)) || !locked)
        return false;
    const bool copied = CopyVertices(locked, description.Size, vertexFormat);
    destination->Unlock();
    return copied;
}

bool Mesh::CopyIndices(void *destination, uint32_t byteSize) const {
    const size_t bytes = std::min<size_t>(m_indexData->size() * 2, byteSize & ~1u);
    if (bytes)
        std::memcpy(destination, m_indexData->data(), bytes);
    return true;
}

bool Mesh::CopyIndices(IDirect3DIndexBuffer9 *destination) const {
    D3DINDEXBUFFER_DESC description;
    void *locked = nullptr;
    if (!destination || FAILED(destination->GetDesc(&description)) || description.Size < m_indexData->size() * 2 ||
        FAILED(destination->Lock(0, 0, &locked, 0)) || !locked)
        return false;
    if (!m_indexData->empty())
        std::memcpy(locked, m_indexData->data(), m_indexData->size() * 2);
    destination->Unlock();
    return true;
}

void Mesh::ReleaseBuffers() {
    m_vertexBuffer.reset();
    m_indexBuffer.reset();
}

// ---------------------------------------------------------------------------
// Octree and ray tests

void Mesh::BuildOctree() {
    const std::vector<uint8_t> &vertices = *m_vertexData;
    const uint32_t count = uint32_t(std::min<size_t>(m_vertexCount, vertices.size() / m_vertexSize));
    m_octreePositions.resize(count);
    for (uint32_t v = 0; v < count; ++v)
        std::memcpy(&m_octreePositions[v], &vertices[size_t(v) * m_vertexSize], 12);
    std::vector<MeshTriangle> triangles;
    triangles.reserve(m_triangleCount);
    for (uint32_t t = 0; t < m_triangleCount; ++t) {
        const MeshTriangle triangle{{(*m_indexData)[3 * t], (*m_indexData)[3 * t + 1], (*m_indexData)[3 * t + 2]}};
        if (triangle.index[0] < count && triangle.index[1] < count && triangle.index[2] < count)
            triangles.push_back(triangle);
    }
    float extent = 0;
    for (const D3DXVECTOR3 &corner : m_boxCorners)
        extent = std::max({extent, std::fabs(corner.x), std::fabs(corner.y), std::fabs(corner.z)});
    // A mesh of no extent (or of none that is finite) still gets a cube to search.
    if (!(extent > 0) || !std::isfinite(extent))
        extent = 1;
    m_octreeRoot = MeshOctreeNode::Build(2 * extent, D3DXVECTOR3(0, 0, 0), triangles, m_octreePositions, 0);
}

bool Mesh::IntersectRay(D3DXVECTOR3 *hit, uint32_t *triangle, const D3DXVECTOR3 &origin,
                        const D3DXVECTOR3 &direction, const D3DXMATRIX &world) const {
    if (!m_octreeRoot.IsEmpty()) {
        D3DXMATRIX inverse, transpose;
        if (!D3DXMatrixInverse(&inverse, nullptr, &world))
            return false;
        D3DXMatrixTranspose(&transpose, &world);
        D3DXVECTOR3 localOrigin, localDirection, point;
        D3DXVec3TransformCoord(&localOrigin, &origin, &inverse);
        D3DXVec3TransformNormal(&localDirection, &direction, &transpose);
        if (!m_octreeRoot.IntersectRay(localOrigin, localDirection, m_octreePositions, &point))
            return false;
        if (hit)
            D3DXVec3TransformCoord(hit, &point, &world);
        return true;
    }

    if (!m_indexBuffer || !m_vertexBuffer)
        return false;
    const uint16_t *indices = reinterpret_cast<const uint16_t *>(m_indexBuffer->GetData());
    const uint8_t *vertices = m_vertexBuffer->GetData();
    const uint32_t triangles = std::min<uint32_t>(m_triangleCount, m_indexBuffer->GetSize() / 6);
    const uint32_t vertexCount = m_vertexBuffer->GetSize() / m_vertexSize;
    bool found = false;
    float nearest = 0;
    for (uint32_t t = 0; t < triangles; ++t) {
        D3DXVECTOR3 corners[3];
        bool inside = true;
        for (int c = 0; c < 3; ++c) {
            const uint16_t index = indices[3 * t + c];
            if (index >= vertexCount) {
                inside = false;
                break;
            }
            D3DXVECTOR3 position;
            std::memcpy(&position, vertices + size_t(index) * m_vertexSize, 12);
            D3DXVec3TransformCoord(&corners[c], &position, &world);
        }
        D3DXVECTOR3 point;
        if (!inside || !RayIntersectsTriangle(&point, corners[0], corners[1], corners[2], origin, direction))
            continue;
        const D3DXVECTOR3 toOrigin = point - origin;
        const float distance = D3DXVec3Length(&toOrigin);
        if (!found || distance < nearest) {
            found = true;
            nearest = distance;
            if (hit)
                *hit = point;
            if (triangle)
                *triangle = t;
        }
    }
    return found;
}

bool Mesh::IntersectRay(const MeshRayQuery &query) const {
    return IntersectRay(query.hit, query.triangle, query.origin, query.direction, query.world);
}

void Mesh::DrawOctree(const D3DXMATRIX &matrix) const { m_octreeRoot.Draw(matrix); }
