#pragma once
// The scene node that carries geometry: its meshes (one render-queue part
// each), vertex animation by mesh frames with timed events, per-object render
// states, lights that must not light it, and the flags that the octree, the
// occluders and the picker use. It takes part in picking and the information
// display (CObjectInformation) and puts its parts into the scene's render
// queue (RenderQueueObject).
//
// Render thread only.

#include "Engine/Mesh.h"
#include "Engine/MeshAnimation.h"
#include "Engine/Object.h"
#include "Engine/ObjectInformation.h"
#include "Engine/RenderQueue.h"

#include <d3d9.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ScenePack {
class GeomObject;
}
class Camera;
class COctreeManager;
class GeomObject;
class Light;
class Material;
class RenderStateManager;
class Scene;

// One mesh of a geometry object in the render queue. Opaque parts sort before
// transparent ones, grouped by the pooled vertex buffer they draw from and
// nearest first; transparent parts farthest first.
class GeomObjectPart : public RenderQueueObjectPart {
public:
    static constexpr int32_t OPAQUE_GROUP = 100000;
    static constexpr int32_t TRANSPARENT_GROUP = 200000;

    GeomObjectPart(GeomObject *owner, unsigned partIndex);

    void Render() override;
    // The owner and the material of an opaque part; the null key for others.
    RunKey GetRunKey() const override;
    void RenderRun(RenderQueueObjectPart *const *parts, size_t count) override;
    void ComputeSortKey() override;

    GeomObject *GetOwner() const { return m_owner; }
    unsigned GetPartIndex() const { return m_partIndex; }
    bool IsTransparent() const { return m_transparent; }
    bool IsGroupKeyFixed() const { return m_groupKeyFixed; }

    // Forgets the program-wide numbering of vertex buffers into groups.
    static void ResetGroups();

private:
    GeomObject *m_owner;
    unsigned m_partIndex;
    bool m_groupKeyFixed;
    bool m_transparent;
};

// One object in the render-time query list; nothing here fills it.
struct CQueryRenderTimeEntity {
    std::vector<float> times;
    std::vector<D3DXVECTOR3> positions;
    uint32_t frames = 0;
    uint32_t draws = 0;
};

class GeomObject : public Object, public CObjectInformation, public RenderQueueObject {
public:
    // Debug flags
    static constexpr uint32_t DEBUG_AXES = 0x01;
    static constexpr uint32_t DEBUG_BOX = 0x02;
    static constexpr uint32_t DEBUG_NAME = 0x08;
    static constexpr uint32_t DEBUG_NAME_AT_EDGE = 0x10;
    static constexpr uint32_t DEBUG_NORMALS = 0x20;
    static constexpr uint32_t DEBUG_ALL = 0x3F;

    // An object without meshes (the scene's root "SceneRoot").
    explicit GeomObject(const std::string &name);
    // An object of a scene file's record: the meshes of its first mesh frame
    // (a mesh whose record fails its checks is left out, with a log line) and
    // its later mesh frames for vertex animation.
    GeomObject(const ScenePack::GeomObject &record, Scene *scene);
    // A copy named `name` without children or parts, whose meshes are copies
    // of the source's (with vertex data of their own when `ownVertexData`).
    GeomObject(const GeomObject &source, const std::string &name, bool ownVertexData);
    GeomObject &operator=(const GeomObject &other);
    ~GeomObject() override;

    // Object
    int GetType() const override { return OBJECT_TYPE_GEOMETRY; }
    bool IsRenderable() const override { return true; }
    bool IsTransparent() const override;
    void Update() override;
    bool IsVisible() const override { return m_visible; }
    const D3DXVECTOR3 *GetPosition() const override;

    // CObjectInformation
    const std::string &GetName() const override { return Object::GetName(); }
    unsigned GetVertexCount() const override;
    unsigned GetTriangleCount() const override;
    bool IntersectRay(unsigned x, unsigned y, float *distance) override;

    // RenderQueueObject
    unsigned GetPartCount() const override { return unsigned(m_meshes.size()); }
    RenderQueueObjectPart *GetPart(unsigned index) override;

    // Drawing
    // Draws mesh `index` through its material; an index past the meshes draws nothing.
    void RenderPart(IDirect3DDevice9 *device, unsigned index);
    // Draws the meshes `indices` (those past the meshes draw nothing) a pass at
    // a time: each mesh's first pass, then each one's second, and so on.
    void RenderParts(IDirect3DDevice9 *device, const unsigned *indices, size_t count);
    void ApplyRenderStates(RenderStateManager *manager);
    void ApplyExtraRenderStates(RenderStateManager *manager);
    // Switches off the device slots of lights that are excluded or out of reach
    // and adds each to `switchedOff` once. Within a draw pass the object
    // decides which of its excluded lights hold slots, and whether its
    // materials let lights out of reach go, once at its first part; its other
    // parts use that decision, so a part costs the slots, not the object's
    // exclusions and meshes.
    void CullLights(std::vector<Light *> &switchedOff);
    // A scene's drawing of its queue, while it lives: one draw pass.
    class DrawPass {
    public:
        DrawPass();
        ~DrawPass();
        DrawPass(const DrawPass &) = delete;
        DrawPass &operator=(const DrawPass &) = delete;
    };
    void DrawDebugInfo(unsigned partIndex);
    static GeomObject *GetCurrentRenderedObject();
    static void SetDebugAxisLength(float length);

    // Meshes
    // A copy named this object's name and the suffix. With `attach` it hangs
    // below `parent` (this object's parent when null) and, with a scene, is
    // registered there; a name the scene holds fails with a log line and null.
    GeomObject *Clone(const char *suffix, Scene *scene, Object *parent, bool cloneMaterials, bool ownVertexData,
                      bool attach, bool recursive);
    // Null for an index past the meshes.
    Mesh *GetMesh(unsigned index) const;
    unsigned GetMeshCount() const { return unsigned(m_meshes.size()); }
    void RemoveMesh(Mesh *mesh);
    void ReplaceMaterial(Material *newMaterial, Material *oldMaterial);
    void SetAlphaRef(int value);
    void SetMapFrameRate(unsigned framesPerSecond, unsigned mapSlot);
    void SetCullMode(DWORD mode);
    void RequestMeshInfoDump(bool dump);
    void BuildMeshOctrees();
    D3DXVECTOR3 *ComputeLocalBoundsMin(D3DXVECTOR3 *out) const;
    D3DXVECTOR3 *ComputeLocalBoundsMax(D3DXVECTOR3 *out) const;
    const D3DXVECTOR3 &GetLocalBoundsMin() const { return m_boundsMin; }
    const D3DXVECTOR3 &GetLocalBoundsMax() const { return m_boundsMax; }

    // Spatial queries (GeomObjectQueries.cpp)
    // The world box of the meshes, with those of geometry descendants when asked
    // (other kinds of child and their subtrees take no part); +-FLT_MAX without any.
    D3DXVECTOR3 *GetWorldBoundsMin(D3DXVECTOR3 *out, bool withDescendants) const;
    D3DXVECTOR3 *GetWorldBoundsMax(D3DXVECTOR3 *out, bool withDescendants) const;
    // The object-space box's size, computed afresh.
    D3DXVECTOR3 *GetLocalSize(D3DXVECTOR3 *out) const;
    // The hit of a world ray nearest its origin over all meshes; `hit` is left
    // alone without one.
    bool IntersectWorldRay(D3DXVECTOR3 *hit, const D3DXVECTOR3 *origin, const D3DXVECTOR3 *direction) const;
    // The viewport rectangle the world box of the meshes covers for `camera`,
    // clipped to its side planes; FLT_MAX minima and FLT_MIN maxima when none.
    void GetScreenRect(const Camera *camera, float *minX, float *minY, float *maxX, float *maxY) const;
    // Whether any mesh is in the current frustum; makes the world matrix the
    // device's world transform.
    bool IsInFrustum(bool recompute);
    // Orders every mesh's triangles by distance from `point`.
    void SortTriangles(const D3DXVECTOR3 &point, bool farFirst);

    // Skinning
    void SetSkinning(bool on);
    bool IsSkinning() const;

    // Lights
    void ExcludeLight(Light *light);
    const std::vector<Light *> &GetExcludedLights() const { return m_excludedLights; }
    void SetLightRangeCulling(bool on) { m_lightRangeCulling = on; }

    // Flags
    void SetVisible(bool visible, bool recursive);
    void SetOccludable() { m_occludable = true; }
    void ClearOccludable() { m_occludable = false; }
    bool IsOccludable() const { return m_occludable; }
    void SetOctreeManager(COctreeManager *manager) { m_octreeManager = manager; }
    COctreeManager *GetOctreeManager() const { return m_octreeManager; }
    void SetOccluded(bool occluded) { m_occluded = occluded; }
    bool IsOccluded() const { return m_occluded; }
    void SetAllDebugFlags() { m_debugFlags |= DEBUG_ALL; }
    void ClearAllDebugFlags() { m_debugFlags &= ~DEBUG_ALL; }
    void SetDebugFlags(uint32_t flags) { m_debugFlags = flags; }
    uint32_t GetDebugFlags() const { return m_debugFlags; }

    // Render-state overrides
    void SetAmbient(DWORD color) {
        m_ambient = color;
        m_ambientSet = true;
    }
    DWORD GetAmbient() const { return m_ambient; }
    void EnableAmbient(bool on) { m_ambientSet = on; }
    bool IsAmbientEnabled() const { return m_ambientSet; }
    void SetZWrite(DWORD value) { m_zWrite = value; }
    void SetSrcBlend(DWORD value);
    void SetDestBlend(DWORD value);
    void SetFogColor(DWORD value);
    DWORD GetFogColor() const { return m_fogColor; }
    void SetAlphaTest(DWORD value);
    void SetAlphaBlend(bool value);
    void SetFogEnable(bool value);
    void SetFogDensity(float value);
    void SetDepthBias(float value);
    void SetRenderState(D3DRENDERSTATETYPE state, DWORD value) { m_extraStates[state] = value; }
    void RemoveRenderState(D3DRENDERSTATETYPE state) { m_extraStates.erase(state); }

    // Mesh animation
    void PlayMeshAnimation(unsigned startMs, unsigned endMs, unsigned clockOffsetMs, float speed, int loopCount,
                           bool rewindAtEnd);
    bool IsMeshAnimationPlaying() const { return m_meshAnimation.IsPlaying(); }
    void SetMeshAnimationSpeed(float speed) { m_meshAnimation.SetSpeed(speed); }
    float GetMeshAnimationProgress();
    int GetCurrentKeyTime();
    int GetFirstFrameTime() const;
    int GetLastFrameTime() const;
    void AddMeshFrame(unsigned timeMs, const std::vector<SoftwareMeshRef> &meshes);
    unsigned GetMeshFrameCount() const { return unsigned(m_meshFrames.size()); }
    // Null for an index past the frames.
    MeshKeyFrame *GetMeshFrame(unsigned index);
    void AddMeshAnimationEvent(float timeSeconds, const std::function<void(int, Object *, float)> &callback,
                               int value);
    MeshAnimation &GetMeshAnimation() { return m_meshAnimation; }

    // Render-time query
    void EnableRenderTimeQuery();
    void DisableRenderTimeQuery() { m_renderTimeQuery = nullptr; }
    CQueryRenderTimeEntity *GetRenderTimeQuery() const { return m_renderTimeQuery; }

protected:
    // Out of the static-object tree and no longer occluded, as well.
    void LeaveStaticSet() override;

private:
    // Clone's step for one object: the copy named with `ending`, its
    // materials and its place below `parent`; null when the scene holds the name.
    GeomObject *CloneOne(const std::string &ending, Scene *scene, Object *parent, bool cloneMaterials,
                         bool ownVertexData, bool attach);
    void InitialiseMembers();
    void CopyMembers(const GeomObject &other);
    void BuildFromRecord(const ScenePack::GeomObject &record, Scene *scene);
    void SwitchLightOff(Light *light, std::vector<Light *> &switchedOff);

    // What CullLights decides for the whole object: the excluded lights on
    // device slots, one per slot in the order of the exclusions, and whether
    // lights out of reach are switched off.
    struct LightCulling {
        uint32_t pass = 0;     // the draw pass it was decided in; 0 for none
        bool outOfReach = false;
        std::vector<Light *> excluded;
    };
    const LightCulling &DecideLightCulling();
    void FireMeshAnimationEvents(float time);

    std::vector<MeshRef> m_meshes;
    std::vector<Light *> m_excludedLights;
    MeshAnimation m_meshAnimation;
    std::vector<MeshKeyFrame> m_meshFrames;
    // The flags sit together after the values: an object keeps within 1,008
    // bytes, the largest block Wine's heap finds in a list of its size. Past
    // it, each object is placed by a walk of the list of every larger free
    // block, and a load of many objects took a fifth longer.
    DWORD m_ambient;
    DWORD m_zWrite;
    float m_depthBias;
    DWORD m_srcBlend;
    DWORD m_destBlend;
    DWORD m_fogColor;
    DWORD m_alphaTest;
    float m_fogDensity;
    DWORD m_cullMode;
    float m_lastEventTime;
    uint32_t m_debugFlags;
    bool m_excludedLightsInUse;
    bool m_visible;
    bool m_ambientSet;
    bool m_depthBiasSet;
    bool m_srcBlendSet;
    bool m_destBlendSet;
    bool m_fogColorSet;
    bool m_alphaTestSet;
    bool m_alphaBlend;
    bool m_alphaBlendSet;
    bool m_fogEnable;
    bool m_fogEnableSet;
    bool m_fogDensitySet;
    bool m_occludable;
    bool m_occlusionSkipAllowed;
    bool m_occluded;
    bool m_lightRangeCulling;
    std::map<D3DRENDERSTATETYPE, DWORD> m_extraStates;
    std::vector<AnimationEvent> m_meshAnimationEvents;
    COctreeManager *m_octreeManager;
    D3DXVECTOR3 m_boundsMin;
    D3DXVECTOR3 m_boundsMax;
    std::vector<std::shared_ptr<GeomObjectPart>> m_parts;
    CQueryRenderTimeEntity *m_renderTimeQuery;
    LightCulling m_lightCulling;
};
