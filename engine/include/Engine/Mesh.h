#pragma once
// One drawable piece of a geometry object: a vertex format, vertex data, 16-bit
// triangle indices, one material, pooled vertex and index buffers that hold the
// data on the device, and the object-space box. A geometry object builds one
// mesh per mesh record of its first mesh frame and draws each through its
// render-queue part.
//
// Meshes are reference counted (RefPtr<Mesh>); plain copies share the vertex
// data, the index data and the buffers of the mesh they were copied from.
// Besides building and drawing, a mesh carries tangent space (a second vertex
// stream, built on the first pass that needs it, optionally from a cache of
// files), skinning (a bone stream and a palette of bone matrices), an octree
// for ray tests and the data operations of vertex animation.
//
// Every vertex starts with its position, three floats at byte 0. Normals and
// texture coordinates are read where the vertex format puts them; features that
// need a normal do nothing on a format without one.
//
// Render thread only.

#include "Engine/BufferManager.h"
#include "Engine/MeshOctree.h"
#include "Engine/MeshRecord.h"
#include "Engine/RefCounter.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ScenePack {
class Mesh;
}
class EffectVariable;
class GeomObject;
struct MeshMenderVertex;
class Material;
class Object;
class OccluderSet;
class Scene;
class SoftwareMesh;
class Technique;

// The values of one mesh ray test: where the hit point and the triangle index
// go (either may be null), the ray's origin and direction in world space, and
// the owner's world matrix.
struct MeshRayQuery {
    D3DXVECTOR3 *hit;
    uint32_t *triangle;
    D3DXVECTOR3 origin;
    D3DXVECTOR3 direction;
    D3DXMATRIX world;
};

class Mesh : public RefCounter {
public:
    // Bytes of one tangent record: tangent, 1.0, binormal, handedness.
    static constexpr uint32_t TANGENT_STRIDE = 32;
    // The tangent stream's vertex format: two sets of four floats.
    static constexpr DWORD TANGENT_FORMAT = 0xA0200;
    static constexpr DWORD BONE_FORMAT = 0x42;

    // A mesh from a record of a scene file, or null when the record fails its
    // checks or what it would hold does not fit the load's account (the
    // reason is logged in one line naming the owner and, for the account,
    // `recordIndex`, the record's place in its mesh frame). `optimise` allows
    // reordering faces and vertices (the owner has one mesh frame).
    static Mesh *Create(const ScenePack::Mesh &record, Scene *scene, GeomObject *owner, unsigned meshIndex,
                        bool optimise, unsigned recordIndex);
    // A mesh from a record that passed its checks, drawn with the scene's
    // material of the record's name, or with `implicitMaterial` when given
    // (the material made for a name the scene lacks). `smoothedNormals` keeps
    // a copy of the vertices with smoothed normals for per-light passes.
    Mesh(MeshData data, Scene *scene, GeomObject *owner, unsigned meshIndex, bool optimise, bool smoothedNormals,
         std::shared_ptr<Material> implicitMaterial);
    // Copies share the vertex and index data and the buffers.
    Mesh(const Mesh &other) = default;
    Mesh &operator=(const Mesh &other) = default;
    ~Mesh() override;

    // Drawing
    // All passes of the material, with the owner's world transform set.
    void Render(IDirect3DDevice9 *device);
    // Render in three steps, so that parts of one material can be drawn a pass
    // at a time: the number of passes (0 for none), each pass, the end.
    int BeginPasses();
    void DrawPass(IDirect3DDevice9 *device, int pass);
    void EndPasses();
    // Builds tangent space ahead of the first draw when the material needs it.
    void PrepareForMaterial();
    // Copies the vertex data (or the smoothed copy) into the vertex buffer when
    // `omni` differs from the flag of the last copy.
    void RefreshVertexBuffer(bool omni);
    void BuildSmoothedNormals();
    void CreateBuffers(bool optimise);

    // Visibility and bounds
    // With `recompute`, tests the box against the current frustum planes (kept
    // while the planes and the world matrix stay the same); else the last result.
    // A box is in when some corner lies strictly inside each plane; a plane of
    // zero normal (no camera applied yet) holds nothing back.
    bool IsInFrustum(bool recompute);
    bool IsInFrustum(const D3DXPLANE planes[6]) const;
    bool IsOccluded(IDirect3DDevice9 *device);
    D3DXVECTOR3 *ComputeBoundsMin(D3DXVECTOR3 *out, const D3DXMATRIX &matrix) const;
    D3DXVECTOR3 *ComputeBoundsMax(D3DXVECTOR3 *out, const D3DXMATRIX &matrix) const;

    // Material
    void SetMaterial(Material *material);
    Material *GetMaterial() const { return m_material; }

    // Accessors and switches
    void SetOwner(GeomObject *owner, unsigned meshIndex) {
        m_owner = owner;
        m_meshIndex = meshIndex;
    }
    GeomObject *GetOwner() const { return m_owner; }
    unsigned GetMeshIndex() const { return m_meshIndex; }
    Scene *GetScene() const { return m_scene; }
    void SetOccluderSet(OccluderSet *set) { m_occluderSet = set; }
    void SetCullMode(DWORD mode) { m_cullMode = mode; }
    DWORD GetCullMode() const { return m_cullMode; }
    void SetHasAlpha(bool hasAlpha) { m_hasAlpha = hasAlpha; }
    bool HasAlpha() const { return m_hasAlpha; }
    void SetVisibilityTest(bool test) { m_testVisibility = test; }
    bool GetVisibilityTest() const { return m_testVisibility; }
    bool IsOccludedMark() const { return m_occluded; }
    bool GetLastFrustumResult() const { return m_inFrustum; }
    void SetKeepVertexInput(bool keep) { m_resetVertexInput = !keep; }
    void SetUseMaterial(bool use) { m_useMaterial = use; }
    // The next draw dumps the device state and MeshInfo.txt of every pass once.
    void SetDumpRenderInfo(bool dump) { m_dumpRenderInfo = dump; }
    bool GetDumpRenderInfo() const { return m_dumpRenderInfo; }
    bool HasSmoothedNormals() const { return m_smoothedNormals; }
    DWORD GetVertexFormat() const { return m_vertexFormat; }
    uint32_t GetVertexSize() const { return m_vertexSize; }
    const FvfLayout &GetLayout() const { return m_layout; }
    uint16_t GetVertexCount() const { return uint16_t(m_vertexCount); }
    uint32_t GetFullVertexCount() const { return m_vertexCount; }
    uint32_t GetTriangleCount() const { return m_triangleCount; }
    uint32_t GetIndexCount() const { return m_triangleCount * 3; }
    uint16_t GetIndex(uint32_t i) const { return (*m_indexData)[i]; }
    const std::vector<uint8_t> &GetVertexData() const { return *m_vertexData; }
    const std::vector<uint16_t> &GetIndexData() const { return *m_indexData; }
    const std::vector<uint8_t> &GetSmoothedVertices() const { return m_smoothedVertices; }
    const std::vector<D3DXVECTOR3> &GetBoxCorners() const { return m_boxCorners; }
    const D3DXVECTOR3 &GetBoxMin() const { return m_boxMin; }
    const D3DXVECTOR3 &GetBoxMax() const { return m_boxMax; }
    const std::shared_ptr<CManagedVertexBuffer> &GetVertexBuffer() const { return m_vertexBuffer; }
    const std::shared_ptr<CManagedIndexBuffer> &GetIndexBuffer() const { return m_indexBuffer; }
    // After preparing the vertex buffer: the Direct3D buffer that holds it.
    IDirect3DVertexBuffer9 *GetVertexBufferHandle() const;
    static bool CompareByVertexBuffer(const Mesh *a, const Mesh *b);
    DWORD GetBufferUsage() const;
    static void SetOptimizeOnLoad(bool optimise);
    static bool GetOptimizeOnLoad();

    // Counters of all meshes
    static uint32_t GetDrawnTriangleCount();
    static void ResetDrawnTriangleCount();
    static void AddDrawnTriangles(uint32_t count);
    static uint32_t GetDrawCallCount();
    static void ResetDrawCallCount();

    // Tangent space
    void PrepareTangents();
    bool LoadTangentCache(bool smoothed);
    void BuildTangents(bool smoothed, bool fromCache);
    void SaveTangentCache(bool smoothed);
    bool WriteRemapFile(const std::string &path) const;
    bool ReadRemapFile(const std::string &name);
    static void SetTangentCacheEnabled(bool enabled);
    static bool IsTangentCacheEnabled();
    // The three rebuild steps of tangent building; each reports no failure and
    // returns 0. A new vertex buffer of one vertex per map entry, vertex i a
    // copy of source vertex map[i] (the smoothed copy when `smoothed` and it is
    // built; an entry past the source leaves its vertex zero), bone weights
    // following; a new 16-bit index buffer of the wide indices' low bits; the
    // variant's tangent buffer (format TANGENT_FORMAT) of one record per
    // builder vertex.
    int RebuildVertexBuffer(bool smoothed, const std::vector<uint32_t> &map);
    int RebuildIndexBuffer(const std::vector<uint32_t> &wideIndices);
    int CreateTangentBuffer(bool smoothed, const std::vector<MeshMenderVertex> &vertices);
    // The tangent stream of the mesh's variant (smoothed or plain); null before building.
    const std::shared_ptr<CManagedVertexBuffer> &GetTangentBuffer() const;
    const std::vector<uint32_t> &GetVertexMap() const { return m_vertexMap; }
    const std::vector<uint32_t> &GetWideIndices() const { return m_wideIndices; }
    // Set when tangent space was refused (it would need more vertices than
    // 16-bit indices reach, or a load it was built in had no room for it);
    // the mesh then draws without a tangent stream.
    bool AreTangentsRefused() const { return m_tangentsRefused; }

    // Skinning
    void SetSkinning(bool on);
    bool IsSkinningOn() const { return m_skinning; }
    void CreateBoneInfoBuffer();
    void ResolveBones();
    // Binds the bone stream to `stream` and feeds "BoneMatrices"; returns the
    // next free stream.
    unsigned BindBones(IDirect3DDevice9 *device, unsigned stream);
    void AppendBoneNameSuffix(const std::string &suffix);
    void RenameBone(const std::string &oldName, const std::string &newName);
    unsigned GetBoneCount() const { return unsigned(m_bones.size()); }
    const MeshBone &GetBone(unsigned i) const { return m_bones[i]; }
    uint8_t GetBoneIndex(unsigned i) const { return m_bones[i].index; }
    const std::vector<BoneWeight> &GetBoneWeights() const { return m_boneWeights; }
    const std::shared_ptr<CManagedVertexBuffer> &GetBoneBuffer() const { return m_boneBuffer; }
    const std::vector<Object *> &GetBoneObjects() const { return m_boneObjects; }
    const std::vector<D3DXMATRIX> &GetBoneOffsets() const { return m_boneOffsets; }
    const std::vector<D3DXVECTOR4> &GetBonePalette() const { return m_bonePalette; }
    bool AreBonesResolved() const { return m_bonesResolved; }

    // Octree and ray tests
    void BuildOctree();
    const MeshOctreeNode &GetOctree() const { return m_octreeRoot; }
    // Origin and direction in world space. Without an octree the nearest hit of
    // all triangles and its triangle index; with one the first hit found
    // (triangle index not written).
    bool IntersectRay(D3DXVECTOR3 *hit, uint32_t *triangle, const D3DXVECTOR3 &origin, const D3DXVECTOR3 &direction,
                      const D3DXMATRIX &world) const;
    // The same test with its values in one record.
    bool IntersectRay(const MeshRayQuery &query) const;
    void DrawOctree(const D3DXMATRIX &matrix) const;

    // Data operations
    // Positions and normals become (1 - weight) a + weight b; after tangent
    // building each vertex follows the vertex it was made from, and vertices
    // that a frame lacks are left alone.
    void BlendFrames(const SoftwareMesh &a, const SoftwareMesh &b, float weight);
    void SetBufferUsage(DWORD usage);
    void SortTrianglesByDistance(const D3DXVECTOR3 &eye, const D3DXMATRIX &world, bool farFirst);
    static void SortTrianglesByDistance(const uint8_t *positions, uint32_t stride, uint32_t count,
                                        const D3DXMATRIX &world, const D3DXVECTOR3 &eye, uint16_t *triangles,
                                        uint32_t triangleCount, bool farFirst);
    Mesh *CloneWithOwnVertices() const;
    // False when the destination cannot hold the converted vertices or the
    // format has no plain position.
    bool CopyVertices(void *destination, uint32_t byteSize, DWORD vertexFormat) const;
    bool CopyVertices(IDirect3DVertexBuffer9 *destination, DWORD vertexFormat) const;
    bool CopyIndices(void *destination, uint32_t byteSize) const;
    bool CopyIndices(IDirect3DIndexBuffer9 *destination) const;
    void ReleaseBuffers();

    // Debug views and dumps (MeshDebug.cpp)
    // "MeshInfo.txt" in `folder` (made when missing): the material's effect,
    // technique and pass counts, with the ambient technique of a per-light one.
    void WriteMeshInfo(const std::string &folder);
    // The folder of a pass's dump: the owner's name made a plain file-name part,
    // then "_Mesh%02u_Pass%02u" with the mesh index and the pass.
    std::string GetDumpFolder(int pass) const;
    // Wireframe in white, and per vertex its normal (red), tangent (green) and
    // binormal (blue) as overlay lines of the debug normal length.
    void DrawNormals();
    // A white overlay box around each bone object and its children.
    void DrawBoneBoxes();
    static void SetDebugNormalLength(float length);
    static float GetDebugNormalLength();

private:
    void DumpPass(int pass);
    std::string OwnerName() const;
    std::string BufferTag() const;
    DWORD ChosenUsage() const;
    const std::vector<uint8_t> &TangentSourceVertices(bool smoothed) const;
    std::shared_ptr<CManagedVertexBuffer> &TangentBuffer(bool smoothed);
    bool ChargeTangents();
    void UseTangentMap(const std::vector<uint32_t> &map, const std::vector<uint32_t> &wideIndices);
    void ComputeBox();
    unsigned BindTangents(IDirect3DDevice9 *device);
    void ForgetPalette();

    std::shared_ptr<std::vector<uint8_t>> m_vertexData;
    std::vector<uint8_t> m_smoothedVertices;
    bool m_smoothedBuilt;
    uint32_t m_vertexCount;
    std::shared_ptr<std::vector<uint16_t>> m_indexData;
    uint32_t m_triangleCount;
    Material *m_material;
    // The material made for a name its scene lacks; kept while any copy uses it.
    std::shared_ptr<Material> m_ownMaterial;
    const Technique *m_lastTechnique;
    bool m_omniTechnique;
    DWORD m_vertexFormat;
    FvfLayout m_layout;
    std::vector<BoneWeight> m_boneWeights;
    bool m_hasAlpha;
    std::shared_ptr<CManagedVertexBuffer> m_vertexBuffer;
    uint32_t m_vertexSize;
    std::shared_ptr<CManagedIndexBuffer> m_indexBuffer;
    DWORD m_cullMode;
    D3DXVECTOR3 m_boxMin;
    D3DXVECTOR3 m_boxMax;
    std::vector<D3DXVECTOR3> m_boxCorners;
    D3DXPLANE m_frustumKeyPlanes[6];
    D3DXMATRIX m_frustumKeyMatrix;
    bool m_inFrustum;
    bool m_testVisibility;
    bool m_resetVertexInput;
    bool m_useMaterial;
    std::vector<MeshBone> m_bones;
    bool m_dumpRenderInfo;
    GeomObject *m_owner;
    unsigned m_meshIndex;
    std::shared_ptr<CManagedVertexBuffer> m_plainTangents;
    std::shared_ptr<CManagedVertexBuffer> m_smoothedTangents;
    std::vector<uint32_t> m_vertexMap;
    std::vector<uint32_t> m_wideIndices;
    bool m_tangentsRefused;
    // Whether the load that made the mesh charged its tangent space.
    bool m_tangentsCharged;
    bool m_uploadedOmni;
    OccluderSet *m_occluderSet;
    bool m_occluded;
    bool m_usageSet;
    DWORD m_usage;
    std::vector<D3DXVECTOR3> m_octreePositions;
    MeshOctreeNode m_octreeRoot;
    Scene *m_scene;
    std::shared_ptr<CManagedVertexBuffer> m_boneBuffer;
    std::vector<D3DXMATRIX> m_boneOffsets;
    std::vector<Object *> m_boneObjects;
    std::vector<D3DXVECTOR4> m_bonePalette;
    bool m_skinning;
    Material *m_paletteMaterial;
    std::weak_ptr<EffectVariable> m_boneVariable;
    bool m_bonesResolved;
    bool m_smoothedNormals;
};

typedef RefPtr<Mesh> MeshRef;

// The world matrix of an object at the start of its animation: the first
// matrix frame of the object and of each of its ancestors, multiplied from the
// object up to the root (the identity for a node without frames).
D3DXMATRIX GetBindPoseMatrix(const Object *object);
