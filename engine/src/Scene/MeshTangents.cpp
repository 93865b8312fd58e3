// Tangent space of a mesh: built with the tangent builder, or read from the
// cache in the folder "Tangents", and the rebuilt vertex, index and tangent
// buffers that follow from the split vertices.

#include "Engine/Mesh.h"

#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/SceneCosts.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/TangentCache.h"
#include "foundation/Log.h"
#include "foundation/Storage.h"
#include "platform/meshmender/MeshMender.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

bool g_tangentCacheEnabled = false;
// The disk storage of "Tangents", mounted at the front of the main storage on
// the first cache read and kept to the end of the process.
Storage::CDiskStorage *g_tangentStorage = nullptr;

const char kTangentFolder[] = "Tangents";

const char *RemapExtension(bool smoothed) { return smoothed ? "mends" : "mend"; }
const char *TangentExtension(bool smoothed) { return smoothed ? "tbns" : "tbn"; }

void MountTangentStorage() {
    if (g_tangentStorage)
        return;
    g_tangentStorage = new Storage::CDiskStorage();
    g_tangentStorage->SetBasePath(kTangentFolder);
    Storage::GetMainStorage()->Mount(g_tangentStorage, true);
}

// The whole file of that name through the main storage, when it is there and
// at most `limit` bytes long.
enum class ReadResult { MISSING, TOO_LONG, SHORT, READ };

ReadResult ReadWholeFile(const std::string &name, uint64_t limit, std::vector<uint8_t> &bytes) {
    Storage::CMainStorage *storage = Storage::GetMainStorage();
    Storage::IStorageFile *file = storage->Open(name.c_str());
    if (!file)
        return ReadResult::MISSING;
    const int size = file->GetSize();
    ReadResult result = ReadResult::TOO_LONG;
    if (size >= 0 && uint64_t(size) <= limit) {
        bytes.resize(size_t(size));
        result = size == 0 || file->Read(bytes.data(), size) ? ReadResult::READ : ReadResult::SHORT;
    }
    storage->Close(file);
    return result;
}

const char *ReadProblem(ReadResult result) {
    return result == ReadResult::SHORT ? "the file could not be read whole" : "the file is too long for the mesh";
}

bool WriteWholeFile(const std::string &path, const void *data, size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0)
        written = false;
    if (!written)
        LogPrintf(GlobalLog, "FAILED to write tangent cache file %s\n", path.c_str());
    return written;
}

void ReadFloats(float *out, const uint8_t *from, int count) { std::memcpy(out, from, size_t(count) * 4); }

} // namespace

void Mesh::SetTangentCacheEnabled(bool enabled) { g_tangentCacheEnabled = enabled; }
bool Mesh::IsTangentCacheEnabled() { return g_tangentCacheEnabled; }

std::shared_ptr<CManagedVertexBuffer> &Mesh::TangentBuffer(bool smoothed) {
    return smoothed ? m_smoothedTangents : m_plainTangents;
}

const std::shared_ptr<CManagedVertexBuffer> &Mesh::GetTangentBuffer() const {
    return m_smoothedNormals ? m_smoothedTangents : m_plainTangents;
}

const std::vector<uint8_t> &Mesh::TangentSourceVertices(bool smoothed) const {
    return smoothed && m_smoothedBuilt ? m_smoothedVertices : *m_vertexData;
}

// Tangent space built while a load runs (a load hook or a host preparing the
// meshes it makes) is charged to it, unless the load that made the mesh paid
// for it already; built later (on the first frame that draws the mesh), it is
// charged to the account the scene keeps of its loads. Without room the mesh
// draws without it.
bool Mesh::ChargeTangents() {
    if (m_tangentsCharged)
        return true;
    SceneMeshShape shape;
    shape.vertices = m_vertexCount;
    shape.vertexBytes = m_vertexSize;
    shape.indices = m_indexData->size();
    const uint64_t cost = SceneTangentCost(shape);
    const std::function<std::string()> what = [&] {
        return FormatString("tangent space of mesh %u of object \"%.64s\"", m_meshIndex, OwnerName().c_str());
    };
    if (!SceneLoadScope::ChargeCurrentDescribed(SCENE_COST_MESH, cost, what))
        return false;
    if (m_scene && !m_scene->ChargeAfterLoads(SCENE_COST_MESH, cost, what))
        return false;
    m_tangentsCharged = SceneLoadScope::GetCurrent() != nullptr || (m_scene && m_scene->GetLoadAccount().IsOpen());
    return true;
}

void Mesh::PrepareTangents() {
    if (!ChargeTangents()) {
        m_tangentsRefused = true;
        return;
    }
    bool fromCache = false;
    if (g_tangentCacheEnabled)
        fromCache = LoadTangentCache(m_smoothedNormals);
    BuildTangents(m_smoothedNormals, fromCache);
}

bool Mesh::LoadTangentCache(bool smoothed) {
    MountTangentStorage();
    std::string remapName, tangentName;
    if (!MakeTangentCacheName(OwnerName(), m_meshIndex, RemapExtension(smoothed), remapName) ||
        !MakeTangentCacheName(OwnerName(), m_meshIndex, TangentExtension(smoothed), tangentName)) {
        LogPrintf(GlobalLog, "FAILED to read tangent cache of object %s: its name makes no plain file name%s\n",
                  OwnerName().c_str(), SceneLoadScope::DescribeCurrent().c_str());
        return false;
    }

    std::vector<uint8_t> bytes;
    const ReadResult remapRead = ReadWholeFile(remapName, MaxRemapFileBytes(m_indexData->size()), bytes);
    if (remapRead == ReadResult::MISSING)
        return false;
    TangentRemap remap;
    std::string problem = ReadProblem(remapRead);
    const TangentMeshShape shape{m_vertexCount, m_indexData->data(), m_indexData->size()};
    if (remapRead != ReadResult::READ || !ParseRemapFile(bytes.data(), bytes.size(), shape, remap, problem)) {
        LogPrintf(GlobalLog, "FAILED to read tangent cache %s: %s%s\n", remapName.c_str(), problem.c_str(),
                  SceneLoadScope::DescribeCurrent().c_str());
        return false;
    }

    const uint32_t count = uint32_t(remap.newToOld.size());
    std::vector<uint8_t> records;
    const ReadResult tangentRead = ReadWholeFile(tangentName, uint64_t(count) * TANGENT_STRIDE, records);
    if (tangentRead == ReadResult::MISSING)
        return false;
    if (tangentRead != ReadResult::READ || !CheckTangentFileSize(records.size(), count, problem)) {
        if (tangentRead != ReadResult::READ)
            problem = ReadProblem(tangentRead);
        LogPrintf(GlobalLog, "FAILED to read tangent cache %s: %s%s\n", tangentName.c_str(), problem.c_str(),
                  SceneLoadScope::DescribeCurrent().c_str());
        return false;
    }

    m_vertexMap = std::move(remap.newToOld);
    m_wideIndices = std::move(remap.indices);
    m_vertexCount = count;
    std::shared_ptr<CManagedVertexBuffer> &buffer = TangentBuffer(smoothed);
    buffer = CVertexBufferManager::Instance()->CreateBuffer(count * TANGENT_STRIDE, m_vertexFormat, ChosenUsage(),
                                                            D3DPOOL_DEFAULT, 0, BufferTag().c_str());
    if (!records.empty())
        std::memcpy(buffer->Lock(true), records.data(), records.size());
    return true;
}

void Mesh::BuildTangents(bool smoothed, bool fromCache) {
    const std::vector<uint8_t> &source = TangentSourceVertices(smoothed);
    const uint32_t bumpChannel =
        m_material && m_material->IsMapPresent(MAP_SLOT_BUMP) ? m_material->GetBumpMap().GetTexCoordIndex() : 0;
    // The texture set the bump map follows, when the vertices have it; else set 0.
    const uint32_t set = bumpChannel != 0 && m_layout.textureSets > 1 ? 1 : 0;

    // After a cache read the vertex data still has the old numbering, which the
    // map leads back to; otherwise it is in the current one.
    const bool oldNumbering = source.size() / m_vertexSize < m_vertexCount;
    std::vector<MeshMenderVertex> vertices(m_vertexCount);
    // Room for the split copies, which are usually few.
    vertices.reserve(m_vertexCount + m_vertexCount / 4);
    for (uint32_t i = 0; i < m_vertexCount; ++i) {
        const uint32_t from = oldNumbering ? m_vertexMap[i] : i;
        const uint8_t *vertex = &source[size_t(from) * m_vertexSize];
        MeshMenderVertex &out = vertices[i];
        ReadFloats(out.position, vertex, 3);
        if (m_layout.normalOffset >= 0)
            ReadFloats(out.normal, vertex + m_layout.normalOffset, 3);
        const D3DXVECTOR3 normal(out.normal[0], out.normal[1], out.normal[2]);
        if (!(D3DXVec3Length(&normal) > 1.1920929e-7f)) {
            out.normal[0] = out.normal[1] = 0;
            out.normal[2] = 1;
        }
        if (set < m_layout.textureSets) {
            ReadFloats(&out.s, vertex + m_layout.textureOffset[set], 1);
            if (m_layout.textureFloats[set] > 1)
                ReadFloats(&out.t, vertex + m_layout.textureOffset[set] + 4, 1);
        }
    }

    std::vector<uint32_t> map = m_vertexMap, wideIndices = m_wideIndices;
    if (!oldNumbering) {
        map.resize(m_vertexCount);
        for (uint32_t i = 0; i < m_vertexCount; ++i)
            map[i] = i;
    }
    if (!fromCache) {
        wideIndices.assign(m_indexData->begin(), m_indexData->end());
        if (!MendTangents(vertices, wideIndices, map)) {
            LogPrintf(GlobalLog, "FAILED to build tangents of object %s, mesh %u%s\n", OwnerName().c_str(), m_meshIndex,
                      SceneLoadScope::DescribeCurrent().c_str());
            m_tangentsRefused = true;
            return;
        }
        if (vertices.size() > MAX_TANGENT_VERTICES) {
            LogPrintf(GlobalLog,
                      "ERROR: Object %s, mesh %u: tangent space needs %u vertices, more than 16-bit indices reach; "
                      "drawn without it%s\n",
                      OwnerName().c_str(), m_meshIndex, unsigned(vertices.size()),
                      SceneLoadScope::DescribeCurrent().c_str());
            m_tangentsRefused = true;
            return;
        }
    }

    RebuildVertexBuffer(smoothed, map);
    RebuildIndexBuffer(wideIndices);
    UseTangentMap(map, wideIndices);
    if (!fromCache)
        CreateTangentBuffer(smoothed, vertices);
}

int Mesh::RebuildVertexBuffer(bool smoothed, const std::vector<uint32_t> &map) {
    const uint32_t newCount = uint32_t(map.size());
    const std::vector<BoneWeight> weights = m_boneWeights;
    if (!m_boneWeights.empty())
        m_boneWeights.assign(newCount, BoneWeight());
    m_vertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(
        newCount * m_vertexSize, m_vertexFormat, ChosenUsage(), D3DPOOL_DEFAULT, 0, BufferTag().c_str());
    uint8_t *copy = m_vertexBuffer->Lock(true);
    if (newCount)
        std::memset(copy, 0, size_t(newCount) * m_vertexSize);
    const std::vector<uint8_t> &source = TangentSourceVertices(smoothed);
    const size_t sourceCount = source.size() / m_vertexSize;
    for (uint32_t i = 0; i < newCount; ++i) {
        const uint32_t from = map[i];
        if (from >= sourceCount)
            continue;
        std::memcpy(copy + size_t(i) * m_vertexSize, &source[size_t(from) * m_vertexSize], m_vertexSize);
        if (from < weights.size())
            m_boneWeights[i] = weights[from];
    }
    if (!m_boneWeights.empty()) {
        CreateBoneInfoBuffer();
        m_bonesResolved = false;
    }
    return 0;
}

int Mesh::RebuildIndexBuffer(const std::vector<uint32_t> &wideIndices) {
    m_indexBuffer = CIndexBufferManager::Instance()->CreateBuffer(
        unsigned(wideIndices.size() * 2), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, 0, BufferTag().c_str());
    uint16_t *copy = reinterpret_cast<uint16_t *>(m_indexBuffer->Lock(true));
    for (size_t k = 0; k < wideIndices.size(); ++k)
        copy[k] = uint16_t(wideIndices[k]);
    return 0;
}

// The vertex data (and the smoothed copy) follow the new numbering; the 16-bit
// index data keeps the old one, whose vertices kept their places.
void Mesh::UseTangentMap(const std::vector<uint32_t> &map, const std::vector<uint32_t> &wideIndices) {
    const uint32_t newCount = uint32_t(map.size());
    auto reorder = [&](std::vector<uint8_t> &data) {
        std::vector<uint8_t> reordered(size_t(newCount) * m_vertexSize);
        for (uint32_t i = 0; i < newCount; ++i)
            std::memcpy(&reordered[size_t(i) * m_vertexSize], &data[size_t(map[i]) * m_vertexSize], m_vertexSize);
        data.swap(reordered);
    };
    reorder(*m_vertexData);
    if (!m_smoothedVertices.empty())
        reorder(m_smoothedVertices);
    m_vertexMap = map;
    m_wideIndices = wideIndices;
    m_vertexCount = newCount;
    m_triangleCount = uint32_t(wideIndices.size() / 3);
}

int Mesh::CreateTangentBuffer(bool smoothed, const std::vector<MeshMenderVertex> &vertices) {
    const uint32_t count = uint32_t(vertices.size());
    std::shared_ptr<CManagedVertexBuffer> &buffer = TangentBuffer(smoothed);
    buffer = CVertexBufferManager::Instance()->CreateBuffer(count * TANGENT_STRIDE, TANGENT_FORMAT, ChosenUsage(),
                                                            D3DPOOL_DEFAULT, 0, BufferTag().c_str());
    uint8_t *copy = buffer->Lock(true);
    for (uint32_t i = 0; i < count; ++i) {
        const MeshMenderVertex &vertex = vertices[i];
        const float record[8] = {vertex.tangent[0],  vertex.tangent[1],  vertex.tangent[2],  1.0f,
                                 vertex.binormal[0], vertex.binormal[1], vertex.binormal[2], vertex.binormalW};
        std::memcpy(copy + size_t(i) * TANGENT_STRIDE, record, TANGENT_STRIDE);
    }
    return 0;
}

void Mesh::SaveTangentCache(bool smoothed) {
    if (m_wideIndices.empty() || m_vertexMap.empty())
        return;
    std::string remapName, tangentName;
    if (!MakeTangentCacheName(OwnerName(), m_meshIndex, RemapExtension(smoothed), remapName) ||
        !MakeTangentCacheName(OwnerName(), m_meshIndex, TangentExtension(smoothed), tangentName)) {
        LogPrintf(GlobalLog, "FAILED to write tangent cache of object %s: its name makes no plain file name\n",
                  OwnerName().c_str());
        return;
    }
    CreateDirectoryA(kTangentFolder, nullptr);
    const std::string folder = std::string(kTangentFolder) + "\\";
    WriteRemapFile(folder + remapName);
    const std::shared_ptr<CManagedVertexBuffer> &buffer = TangentBuffer(smoothed);
    if (buffer) {
        const size_t bytes = std::min<size_t>(size_t(m_vertexCount) * TANGENT_STRIDE, buffer->GetSize());
        WriteWholeFile(folder + tangentName, buffer->GetData(), bytes);
    }
}

bool Mesh::WriteRemapFile(const std::string &path) const {
    const std::vector<uint8_t> bytes = EncodeRemapFile(TangentRemap{m_vertexMap, m_wideIndices});
    return WriteWholeFile(path, bytes.data(), bytes.size());
}

bool Mesh::ReadRemapFile(const std::string &name) {
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(name, MaxRemapFileBytes(m_indexData->size()), bytes) != ReadResult::READ)
        return false;
    TangentRemap remap;
    std::string problem;
    const TangentMeshShape shape{m_vertexCount, m_indexData->data(), m_indexData->size()};
    if (!ParseRemapFile(bytes.data(), bytes.size(), shape, remap, problem)) {
        LogPrintf(GlobalLog, "FAILED to read tangent cache %s: %s%s\n", name.c_str(), problem.c_str(),
                  SceneLoadScope::DescribeCurrent().c_str());
        return false;
    }
    // The vertex data and the buffers take the new numbering at once, so the
    // mesh never has more vertices than its data holds.
    RebuildVertexBuffer(m_smoothedNormals, remap.newToOld);
    RebuildIndexBuffer(remap.indices);
    UseTangentMap(remap.newToOld, remap.indices);
    return true;
}
