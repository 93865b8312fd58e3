// A mesh: construction from a checked record, its pooled buffers with the
// optional reordering for the vertex cache, smoothed normals, the pass loop
// through its material, and its frustum and occluder tests.

#include "Engine/Mesh.h"

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/OccluderSet.h"
#include "Engine/RenderStateManager.h"
#include "Engine/Scene.h"
#include "Engine/SceneCosts.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/ScenePack.h"
#include "Engine/Technique.h"
#include "Engine/VertexOrder.h"
#include "foundation/Log.h"

#include <d3dx9.h>
#include <dxerr9.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

namespace {

// Read only while a mesh is constructed, so a change affects meshes made later and leaves existing
// buffers alone.
bool g_optimizeOnLoad = true;
uint32_t g_drawnTriangles = 0;
uint32_t g_drawCalls = 0;

// A weld key coordinate: the position times 10000, truncated, saturated for
// values an int cannot hold (and 0 for NaN).
int32_t WeldCoordinate(float value) {
    // Casting an out-of-range double to int is undefined, hence the checks before the cast.
    // Truncation goes toward zero: 0.00009 and -0.00009 both give 0 and weld, while 0.00011 gives
    // 1 and stays apart from them although it lies closer to 0.00009.
    const double scaled = double(value) * 10000.0;
    if (!(scaled == scaled))
        return 0;
    if (scaled >= 2147483647.0)
        return INT32_MAX;
    if (scaled <= -2147483648.0)
        return INT32_MIN;
    return int32_t(scaled);
}

typedef std::tuple<int32_t, int32_t, int32_t> WeldKey;

WeldKey KeyOf(const uint8_t *vertex) {
    float position[3];
    // The position is taken from the first 12 bytes of a vertex, copied because a byte pointer
    // promises no float alignment.
    std::memcpy(position, vertex, 12);
    return WeldKey(WeldCoordinate(position[0]), WeldCoordinate(position[1]), WeldCoordinate(position[2]));
}

// Callers use only the sign, so the plane need not be normalised.
float PlaneDistance(const D3DXPLANE &plane, const D3DXVECTOR3 &point) {
    return plane.a * point.x + plane.b * point.y + plane.c * point.z + plane.d;
}

D3DXVECTOR3 PositionOf(const uint8_t *vertex) {
    D3DXVECTOR3 position;
    std::memcpy(&position, vertex, 12);
    return position;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

Mesh *Mesh::Create(const ScenePack::Mesh &record, Scene *scene, GeomObject *owner, unsigned meshIndex,
                   bool optimise, unsigned recordIndex) {
    const std::string ownerName = owner ? owner->GetName() : std::string();
    // This has to come first, since ReadCheckedMeshRecord below relies on a record that passed.
    // Nothing has been allocated yet, so returning null leaves nothing to release.
    const MeshRecordCheck check = CheckMeshRecord(record);
    if (!check.ok()) {
        if (check.problem == MeshRecordProblem::TOO_MANY_VERTICES)
            LogPrintf(GlobalLog, "ERROR: Object %s contain more than 65535 vertices%s\n", ownerName.c_str(),
                      SceneLoadScope::DescribeCurrent().c_str());
        else
            LogPrintf(GlobalLog, "ERROR: Object %s, mesh %u not built: %s\n", ownerName.c_str(), meshIndex,
                      check.text.c_str());
        return nullptr;
    }

    // A mesh naming a material the scene lacks shares the one the scene makes
    // for that name.
    Material *material = scene ? scene->FindMaterial(record.materialname()) : nullptr;
    // Holds the stand-alone material alive while the raw pointer is in use, and is then moved into
    // the mesh, which keeps it from there on.
    std::shared_ptr<Material> implicitMaterial;
    if (!material) {
        implicitMaterial = scene ? scene->GetImplicitMaterial(record.materialname())
                                 : std::make_shared<Material>(record.materialname());
        material = implicitMaterial.get();
    }

    // What the mesh will hold is charged before any of it is copied.
    const bool smoothed = scene && owner && scene->MatchesNamePattern(ownerName);
    // The smoothed vertex copy and the tangents are built later, some only at drawing time, yet
    // they are counted here so that the charge covers the mesh's full size.
    SceneMeshShape shape = GetSceneMeshShape(record);
    shape.smoothed = smoothed;
    shape.tangents = material->IsMapPresent(MAP_SLOT_BUMP) || material->NeedsTangents();
    const auto what = [&] { return FormatString("mesh %u of object \"%.64s\"", recordIndex, ownerName.c_str()); };
    if (!SceneLoadScope::ChargeCurrentDescribed(SCENE_COST_MESH, SceneMeshCost(shape), what))
        return nullptr;

    MeshData data;
    ReadCheckedMeshRecord(record, data);
    Mesh *mesh = new Mesh(std::move(data), scene, owner, meshIndex, optimise, smoothed, std::move(implicitMaterial));
    // Remembers whether tangents were part of the charge, as the material may come to need them
    // only later.
    mesh->m_tangentsCharged = shape.tangents;
    return mesh;
}

// Vertices, indices, bone weights and the implicit material are moved out in the initialiser list;
// the material name and the bones are still intact in data and are read in the body.
Mesh::Mesh(MeshData data, Scene *scene, GeomObject *owner, unsigned meshIndex, bool optimise, bool smoothedNormals,
           std::shared_ptr<Material> implicitMaterial)
    : m_vertexData(std::make_shared<std::vector<uint8_t>>(std::move(data.vertices))),
      m_smoothedBuilt(false),
      m_vertexCount(data.vertexCount),
      m_indexData(std::make_shared<std::vector<uint16_t>>(std::move(data.indices))),
      m_triangleCount(0),
      m_material(nullptr),
      m_ownMaterial(std::move(implicitMaterial)),
      m_lastTechnique(nullptr),
      m_omniTechnique(false),
      m_vertexFormat(data.vertexFormat),
      m_layout(data.layout),
      m_boneWeights(std::move(data.boneWeights)),
      m_hasAlpha(false),
      m_vertexSize(data.layout.vertexSize),
      m_cullMode(0),
      m_boxMin(0, 0, 0),
      m_boxMax(0, 0, 0),
      m_inFrustum(true),
      m_testVisibility(true),
      m_resetVertexInput(true),
      m_useMaterial(true),
      m_dumpRenderInfo(false),
      m_owner(owner),
      m_meshIndex(meshIndex),
      m_tangentsRefused(false),
      m_tangentsCharged(false),
      m_uploadedOmni(false),
      m_occluderSet(nullptr),
      m_occluded(false),
      m_usageSet(false),
      m_usage(0),
      m_scene(scene),
      m_skinning(false),
      m_paletteMaterial(nullptr),
      m_bonesResolved(false),
      m_smoothedNormals(smoothedNormals) {
    // IsInFrustum(bool) compares these keys byte by byte, so they need defined contents before its
    // first call.
    for (D3DXPLANE &plane : m_frustumKeyPlanes)
        plane = D3DXPLANE(0, 0, 0, 0);
    m_frustumKeyMatrix = D3DXMATRIX(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (m_vertexFormat & D3DFVF_DIFFUSE)
        LogPrintf(GlobalLog, "Object %s[%u] have vertex color.\n", OwnerName().c_str(), meshIndex);
    m_triangleCount = uint32_t(m_indexData->size() / 3);

    // Meshes with bone weights keep their order: CreateBuffers rearranges vertices and indices but
    // not m_boneWeights, and each weight would end up with another vertex.
    CreateBuffers(m_boneWeights.empty() && optimise && g_optimizeOnLoad);
    RefreshVertexBuffer(m_smoothedNormals);

    Material *material = m_ownMaterial ? m_ownMaterial.get() : scene ? scene->FindMaterial(data.materialName) : nullptr;
    // With a single texture set, channel 0 is the only one the light map can read.
    if (material && !m_ownMaterial && material->IsMapPresent(MAP_SLOT_LIGHT) && m_layout.textureSets == 1)
        material->GetLightMap().SetTexCoordChannel(0);
    SetMaterial(material);

    if (!m_boneWeights.empty())
        m_bones = std::move(data.bones);
    ComputeBox();
}

Mesh::~Mesh() { ForgetPalette(); }

std::string Mesh::OwnerName() const { return m_owner ? m_owner->GetName() : std::string(); }

// Object "Wall" with mesh index 3 gives "Wall_mesh03".
std::string Mesh::BufferTag() const { return FormatString("%s_mesh%02u", OwnerName().c_str(), m_meshIndex); }

// A usage that was set replaces the default entirely: a weighted mesh with m_usage 0 is not
// dynamic. Write-only is added in both cases.
DWORD Mesh::ChosenUsage() const {
    const DWORD usage = m_usageSet ? m_usage : (m_boneWeights.empty() ? 0 : D3DUSAGE_DYNAMIC);
    return usage | D3DUSAGE_WRITEONLY;
}

// The identity matrix keeps the box in mesh space; the visibility tests move its corners to the
// world themselves. A mesh without vertices gets an inverted box, from FLT_MAX down to -FLT_MAX.
void Mesh::ComputeBox() {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    ComputeBoundsMin(&m_boxMin, identity);
    ComputeBoundsMax(&m_boxMax, identity);
    const D3DXVECTOR3 &lo = m_boxMin, &hi = m_boxMax;
    m_boxCorners = {D3DXVECTOR3(lo.x, lo.y, lo.z), D3DXVECTOR3(hi.x, hi.y, hi.z), D3DXVECTOR3(lo.x, lo.y, hi.z),
                    D3DXVECTOR3(lo.x, hi.y, hi.z), D3DXVECTOR3(hi.x, lo.y, hi.z), D3DXVECTOR3(hi.x, lo.y, lo.z),
                    D3DXVECTOR3(hi.x, hi.y, lo.z), D3DXVECTOR3(lo.x, hi.y, lo.z)};
}

// ---------------------------------------------------------------------------
// Buffers

void Mesh::CreateBuffers(bool optimise) {
    const std::string tag = BufferTag();
    // These are references to the mesh's own arrays. Each reordering below is written back to
    // them, because bounds and smoothed normals are computed from them later and must match what
    // the buffers hold.
    std::vector<uint16_t> &indices = *m_indexData;
    std::vector<uint8_t> &vertices = *m_vertexData;

    m_indexBuffer = CIndexBufferManager::Instance()->CreateBuffer(unsigned(indices.size() * 2), D3DFMT_INDEX16,
                                                                  D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, 0, tag.c_str());
    uint16_t *indexCopy = reinterpret_cast<uint16_t *>(m_indexBuffer->Lock(true));
    bool facesReordered = false;
    if (optimise && m_triangleCount > 0) {
        // Entry n names the old triangle that moves to place n: {2, 0, 1} puts old triangle 2
        // first.
        std::vector<DWORD> faceRemap(m_triangleCount);
        const HRESULT result =
            D3DXOptimizeFaces(indices.data(), m_triangleCount, m_vertexCount, FALSE, faceRemap.data());
        // Not fatal: the mesh is then drawn in the order of its record.
        if (FAILED(result)) {
            LogPrintf(GlobalLog, "FAILED to optimize mesh (parent object %s) index buffer: %s%s\n",
                      OwnerName().c_str(), DXGetErrorString9A(result), SceneLoadScope::DescribeCurrent().c_str());
        } else {
            for (uint32_t face = 0; face < m_triangleCount; ++face) {
                // An entry outside the mesh falls back to the triangle already at that place,
                // which keeps the read within the array.
                const uint32_t from = faceRemap[face] < m_triangleCount ? faceRemap[face] : face;
                std::memcpy(indexCopy + 3 * face, &indices[3 * size_t(from)], 6);
            }
            // Indices after the last whole triangle are kept as they are: with 8 indices and 2
            // triangles, numbers 6 and 7.
            for (size_t k = 3 * size_t(m_triangleCount); k < indices.size(); ++k)
                indexCopy[k] = indices[k];
            // The vertex ordering below reads this array, so it has to hold the new triangle order
            // first.
            std::memcpy(indices.data(), indexCopy, indices.size() * 2);
            facesReordered = true;
        }
    }
    if (!facesReordered && !indices.empty())
        std::memcpy(indexCopy, indices.data(), indices.size() * 2);

    m_vertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(
        m_vertexCount * m_vertexSize, m_vertexFormat, ChosenUsage(), D3DPOOL_DEFAULT, 0, tag.c_str());
    uint8_t *vertexCopy = m_vertexBuffer->Lock(true);
    if (facesReordered) {
        // D3DX has a vertex reorder too, but Wine's lacks it (calling it ends
        // the process), and one order everywhere keeps caches alike.
        std::vector<uint32_t> oldToNew;
        // oldToNew[v] is the new place of old vertex v. If oldToNew[5] is 0, vertex 5 moves to the
        // front and each index 5 becomes 0. Vertices and indices must change together, or
        // triangles would point at the wrong corners.
        OrderVerticesByFirstUse(indices.data(), 3 * size_t(m_triangleCount), m_vertexCount, oldToNew);
        for (uint32_t v = 0; v < m_vertexCount; ++v)
            std::memcpy(vertexCopy + size_t(oldToNew[v]) * m_vertexSize, &vertices[size_t(v) * m_vertexSize],
                        m_vertexSize);
        for (size_t k = 0; k < indices.size(); ++k)
            indexCopy[k] = uint16_t(oldToNew[indices[k]]);
        // Written back only now, since the loops above still read the old order from these arrays.
        std::memcpy(vertices.data(), vertexCopy, vertices.size());
        std::memcpy(indices.data(), indexCopy, indices.size() * 2);
    } else if (!vertices.empty()) {
        std::memcpy(vertexCopy, vertices.data(), vertices.size());
    }
}

void Mesh::BuildSmoothedNormals() {
    // A full copy, so it has the same layout and size as the original and can fill the same vertex
    // buffer. Without a normal in the layout it stays an exact copy, and is still marked as built
    // so that it is not made again.
    m_smoothedVertices = *m_vertexData;
    m_smoothedBuilt = true;
    if (m_layout.normalOffset < 0)
        return;
    const uint32_t normalOffset = uint32_t(m_layout.normalOffset);
    // Vertices split for different texture coordinates or normals share a position, and so a key;
    // all of them receive the same normal in the end.
    std::map<WeldKey, std::vector<uint32_t>> vertexLists;
    for (uint32_t v = 0; v < m_vertexCount; ++v)
        vertexLists[KeyOf(&m_smoothedVertices[size_t(v) * m_vertexSize])].push_back(v);

    std::map<WeldKey, D3DXVECTOR3> sums;
    const std::vector<uint16_t> &indices = *m_indexData;
    for (uint32_t t = 0; t < m_triangleCount; ++t) {
        const uint8_t *corners[3];
        for (int c = 0; c < 3; ++c)
            corners[c] = &m_smoothedVertices[size_t(indices[3 * t + c]) * m_vertexSize];
        const D3DXVECTOR3 p0 = PositionOf(corners[0]), p1 = PositionOf(corners[1]), p2 = PositionOf(corners[2]);
        // The third corner comes first in the product, which sets the side the normal points to:
        // corners (0,0,0), (0,1,0), (1,0,0) give (0,0,1).
        const D3DXVECTOR3 e1 = p2 - p0, e2 = p1 - p0;
        D3DXVECTOR3 normal;
        D3DXVec3Cross(&normal, &e1, &e2);
        // Unit length before summing makes triangles count equally, whatever their area. One
        // without area adds nothing.
        D3DXVec3Normalize(&normal, &normal);
        for (int c = 0; c < 3; ++c) {
            // emplace leaves an existing entry alone, so the zero vector is only the start for a
            // position seen the first time.
            auto inserted = sums.emplace(KeyOf(corners[c]), D3DXVECTOR3(0, 0, 0));
            inserted.first->second += normal;
        }
    }
    // Only positions used by a triangle have a sum; other vertices keep the normal they came with.
    for (const auto &entry : sums) {
        D3DXVECTOR3 normal;
        D3DXVec3Normalize(&normal, &entry.second);
        for (uint32_t v : vertexLists[entry.first])
            std::memcpy(&m_smoothedVertices[size_t(v) * m_vertexSize + normalOffset], &normal, 12);
    }
}

void Mesh::RefreshVertexBuffer(bool omni) {
    if (omni == m_uploadedOmni)
        return;
    // Built at the first refresh that needs it and kept for later ones.
    if (m_smoothedNormals && !m_smoothedBuilt)
        BuildSmoothedNormals();
    const std::vector<uint8_t> &source = m_smoothedNormals ? m_smoothedVertices : *m_vertexData;
    if (!m_vertexBuffer)
        return;
    uint8_t *copy = m_vertexBuffer->Lock(true);
    // The smallest of the three sizes, so that neither the source is read nor the buffer written
    // past its end.
    const size_t bytes = std::min<size_t>({size_t(m_vertexCount) * m_vertexSize, source.size(),
                                           size_t(m_vertexBuffer->GetSize())});
    if (bytes)
        std::memcpy(copy, source.data(), bytes);
    m_uploadedOmni = omni;
}

IDirect3DVertexBuffer9 *Mesh::GetVertexBufferHandle() const {
    return m_vertexBuffer ? m_vertexBuffer->GetBuffer() : nullptr;
}

// Sorting by this puts meshes that share a device buffer next to each other. Meshes without a
// buffer compare as null.
bool Mesh::CompareByVertexBuffer(const Mesh *a, const Mesh *b) {
    return a->GetVertexBufferHandle() < b->GetVertexBufferHandle();
}

DWORD Mesh::GetBufferUsage() const { return m_vertexBuffer ? m_vertexBuffer->GetUsage() : 0; }

void Mesh::SetOptimizeOnLoad(bool optimise) { g_optimizeOnLoad = optimise; }
bool Mesh::GetOptimizeOnLoad() { return g_optimizeOnLoad; }

uint32_t Mesh::GetDrawnTriangleCount() { return g_drawnTriangles; }
void Mesh::ResetDrawnTriangleCount() { g_drawnTriangles = 0; }
void Mesh::AddDrawnTriangles(uint32_t count) { g_drawnTriangles += count; }
uint32_t Mesh::GetDrawCallCount() { return g_drawCalls; }
void Mesh::ResetDrawCallCount() { g_drawCalls = 0; }

// ---------------------------------------------------------------------------
// Material and drawing

void Mesh::SetMaterial(Material *material) {
    // The pointer is borrowed. m_ownMaterial is not released here, so an implicit material lives
    // on even when another one replaces it.
    m_material = material;
    if (material)
        m_hasAlpha = material->HasAlpha();
}

// Builds tangents ahead of drawing, so that BindTangents finds them ready. Once either set exists,
// or tangents were refused, there is nothing more to do.
void Mesh::PrepareForMaterial() {
    if (m_plainTangents || m_smoothedTangents || m_tangentsRefused || !m_material)
        return;
    m_material->Update();
    if (m_material->NeedsTangents())
        PrepareTangents();
}

// When BeginPasses returns 0 nothing is drawn, but EndPasses still clears a pending dump request.
void Mesh::Render(IDirect3DDevice9 *device) {
    const int passCount = BeginPasses();
    for (int pass = 0; pass < passCount; ++pass)
        DrawPass(device, pass);
    EndPasses();
}

int Mesh::BeginPasses() {
    // Without a material in use the mesh is drawn once. A negative pass count from the material
    // means no drawing at all.
    int passCount = 1;
    if (m_material && m_useMaterial) {
        passCount = m_material->GetPassCount();
        if (passCount < 0)
            return 0;
        const Technique *technique = m_material->GetTechnique();
        // The name is compared only when the technique changes, not on each draw.
        if (technique && technique != m_lastTechnique) {
            m_lastTechnique = technique;
            m_omniTechnique = technique->GetName() == "OmniPass";
        }
    }
    RefreshVertexBuffer(m_smoothedNormals && m_omniTechnique);
    return passCount;
}

// Returns the first stream left free: 2 with tangents on stream 1, otherwise 1. DrawPass puts the
// bones there.
unsigned Mesh::BindTangents(IDirect3DDevice9 *device) {
    if (m_material && m_material->NeedsTangents()) {
        // After a refusal no new attempt is made, otherwise each pass would try again.
        if (!TangentBuffer(m_smoothedNormals) && !m_tangentsRefused)
            PrepareTangents();
        const std::shared_ptr<CManagedVertexBuffer> &tangents = TangentBuffer(m_smoothedNormals);
        if (tangents && tangents->Prepare()) {
            device->SetStreamSource(1, tangents->GetBuffer(), tangents->GetOffset(), TANGENT_STRIDE);
            return 2;
        }
    }
    // Clears what an earlier mesh may have left on stream 1.
    device->SetStreamSource(1, nullptr, 0, 0);
    return 1;
}

void Mesh::DrawPass(IDirect3DDevice9 *device, int pass) {
    RenderStateManager *states = RenderStateManager::Instance();
    // Matched by PopStates at the end, which is reached even when there is nothing to draw, so the
    // state stack stays balanced.
    states->PushStates();
    const unsigned nextStream = BindTangents(device);
    if (m_skinning && m_boneBuffer)
        BindBones(device, nextStream);
    else
        device->SetStreamSource(nextStream, nullptr, 0, 0);
    // Done before the material's pass begins, so that the pass can put its own vertex shader or
    // format in place.
    if (m_resetVertexInput) {
        device->SetFVF(m_vertexFormat);
        device->SetVertexShader(nullptr);
    }
    if (m_useMaterial && m_material && m_material->GetTechnique())
        m_material->BeginPass(device, pass);
    // Comes after BeginPass, so the mesh's cull mode wins over the one the material sets.
    if (m_cullMode != 0)
        states->SetRenderState(D3DRS_CULLMODE, m_cullMode);
    if (m_dumpRenderInfo)
        DumpPass(pass);

    IDirect3DIndexBuffer9 *indexBuffer = m_indexBuffer ? m_indexBuffer->GetBuffer() : nullptr;
    IDirect3DVertexBuffer9 *vertexBuffer = m_vertexBuffer ? m_vertexBuffer->GetBuffer() : nullptr;
    if (indexBuffer && vertexBuffer && m_triangleCount > 0) {
        device->SetIndices(indexBuffer);
        device->SetStreamSource(0, vertexBuffer, m_vertexBuffer->GetOffset(), m_vertexSize);
        // The buffer may be a range inside a larger one. Its byte offset becomes an index number:
        // offset 600 with a stride of 2 starts at index 300. The vertex offset goes into
        // SetStreamSource instead, so the base vertex stays 0.
        const UINT startIndex = m_indexBuffer->GetOffset() / m_indexBuffer->GetStride();
        if (states->UpdateClipPlane()) {
            // The plane has just taken its shader form: the first triangle
            // alone, then the plane once more.
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_vertexCount, startIndex, 1);
            states->UpdateClipPlane();
        }
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_vertexCount, startIndex, m_triangleCount);
        // Counted per pass: 200 triangles in 3 passes add 600 and three draw calls. The extra
        // single triangle for the clip plane is not counted.
        g_drawnTriangles += m_triangleCount;
        ++g_drawCalls;
    }
    states->PopStates();
}

// One dump per request, not one per frame.
void Mesh::EndPasses() { m_dumpRenderInfo = false; }

// ---------------------------------------------------------------------------
// Visibility and bounds

bool Mesh::IsInFrustum(bool recompute) {
    if (!recompute)
        return m_inFrustum;
    const D3DXPLANE *planes = Camera::GetCurrentFrustumPlanes();
    const D3DXMATRIX *world = RenderStateManager::Instance()->GetTransform(D3DTS_WORLD);
    // Same planes and same world matrix as last time: the stored answer is returned without moving
    // the eight corners.
    if (std::memcmp(planes, m_frustumKeyPlanes, sizeof(m_frustumKeyPlanes)) == 0 &&
        std::memcmp(world, &m_frustumKeyMatrix, sizeof(m_frustumKeyMatrix)) == 0)
        return m_inFrustum;
    std::memcpy(m_frustumKeyPlanes, planes, sizeof(m_frustumKeyPlanes));
    m_frustumKeyMatrix = *world;
    // The cast is needed to compile: a non-const object favours the bool overload while the
    // argument favours the plane one, so the plain call would be ambiguous.
    m_inFrustum = static_cast<const Mesh *>(this)->IsInFrustum(planes);
    return m_inFrustum;
}

// Rejects the box only if all eight corners fail the same plane. A box outside the frustum near
// one of its edges can therefore still pass, which costs a draw but loses nothing visible.
bool Mesh::IsInFrustum(const D3DXPLANE planes[6]) const {
    D3DXMATRIX world;
    if (m_owner)
        world = *m_owner->GetWorldMatrix();
    else
        D3DXMatrixIdentity(&world);
    D3DXVECTOR3 corners[8];
    for (size_t i = 0; i < 8 && i < m_boxCorners.size(); ++i)
        D3DXVec3TransformCoord(&corners[i], &m_boxCorners[i], &world);
    for (int p = 0; p < 6; ++p) {
        // No camera was applied yet: its planes are all zero and hold nothing back.
        if (planes[p].a == 0 && planes[p].b == 0 && planes[p].c == 0)
            continue;
        bool anyInside = false;
        for (const D3DXVECTOR3 &corner : corners)
            if (PlaneDistance(planes[p], corner) > 0) {
                anyInside = true;
                break;
            }
        if (!anyInside)
            return false;
    }
    return true;
}

bool Mesh::IsOccluded(IDirect3DDevice9 *device) {
    // Reset first, so that each early return also leaves the stored result at visible.
    m_occluded = false;
    if (!m_occluderSet || !m_owner || !m_owner->IsOccludable() || m_occluderSet->GetActiveOccluders().empty())
        return false;
    D3DXMATRIX world;
    // If the matrix cannot be read the mesh counts as visible and is drawn.
    if (FAILED(device->GetTransform(D3DTS_WORLD, &world)))
        return false;
    D3DXVECTOR3 corners[8];
    for (size_t i = 0; i < 8 && i < m_boxCorners.size(); ++i)
        D3DXVec3TransformCoord(&corners[i], &m_boxCorners[i], &world);
    for (const OccluderRecord &occluder : m_occluderSet->GetActiveOccluders()) {
        // One occluder has to hide the whole box: no corner may lie in front of any of its planes.
        // Two occluders that each cover half do not add up.
        bool hidden = true;
        for (const D3DXPLANE &plane : occluder.planes) {
            for (const D3DXVECTOR3 &corner : corners)
                if (PlaneDistance(plane, corner) > 0) {
                    hidden = false;
                    break;
                }
            if (!hidden)
                break;
        }
        if (hidden) {
            m_occluded = true;
            break;
        }
    }
    return m_occluded;
}

// Transforms each vertex instead of the finished box, so the result stays tight under rotation.
// Without vertices it is FLT_MAX on each axis.
D3DXVECTOR3 *Mesh::ComputeBoundsMin(D3DXVECTOR3 *out, const D3DXMATRIX &matrix) const {
    *out = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (uint32_t v = 0; v < m_vertexCount; ++v) {
        const D3DXVECTOR3 position = PositionOf(&(*m_vertexData)[size_t(v) * m_vertexSize]);
        D3DXVECTOR3 placed;
        D3DXVec3TransformCoord(&placed, &position, &matrix);
        D3DXVec3Minimize(out, out, &placed);
    }
    return out;
}

// Starts from -FLT_MAX, because FLT_MIN is the smallest positive float and would be too high for a
// mesh with only negative coordinates.
D3DXVECTOR3 *Mesh::ComputeBoundsMax(D3DXVECTOR3 *out, const D3DXMATRIX &matrix) const {
    *out = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (uint32_t v = 0; v < m_vertexCount; ++v) {
        const D3DXVECTOR3 position = PositionOf(&(*m_vertexData)[size_t(v) * m_vertexSize]);
        D3DXVECTOR3 placed;
        D3DXVec3TransformCoord(&placed, &position, &matrix);
        D3DXVec3Maximize(out, out, &placed);
    }
    return out;
}
