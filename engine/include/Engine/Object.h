#pragma once
// The scene node: a name, a place in the tree, local and world matrices, a
// keyframe animation of the local matrix, modifiers, animation events, billboard
// modes and metadata. The scene owns every node; parents never delete children
// and nodes never delete their modifiers. The aligned matrix members make every
// node class allocate on 16-byte boundaries.
//
// Matrices are Direct3D row-vector matrices (a point times the matrix; the
// translation is the fourth row; A x B applies A first).

#include "Engine/FastSqrt.h"
#include "Engine/KeyframeTrack.h"
#include "Engine/SceneLoadScope.h"
#include "foundation/Timer.h"

#include <d3dx9math.h>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ScenePack {
class ObjectProperties;
}
class CLog;
class Camera;
class Object;
class ObjectModifier;

// The value of Object::GetType; OBJECT_TYPE_PLAIN also means "any kind" in the
// scene's lookups.
enum ObjectType {
    OBJECT_TYPE_GEOMETRY = 0,
    OBJECT_TYPE_LIGHT = 1,
    OBJECT_TYPE_CAMERA = 2,
    OBJECT_TYPE_PLAIN = 3,
};

// A timed callback of a node's animation. `time` is in seconds on the scale of
// the played range's start; the callback gets (value, node, current position).
struct AnimationEvent {
    float time;
    std::function<void(int, Object *, float)> callback;
    int value;
};

// Playback state of a node's matrix-frame animation.
struct AnimationRecord {
    AnimationRecord();

    alignas(16) D3DXMATRIX blendFrom;   // local matrix when a blended play started
    bool playing;
    int32_t loopCount;                  // -1 plays for ever
    float length;                       // seconds
    float start;                        // seconds
    bool rewindAtEnd;
    float lastClockReading;             // seconds
    CLocalTimer clock;                  // on the global clock, speed 1
    bool followsParent;
    bool blending;
    float blendTime;                    // seconds
};

// A matrix on a 16-byte boundary, for arrays of matrices.
struct alignas(16) AlignedMatrix : public D3DXMATRIX {
    AlignedMatrix() {}
    AlignedMatrix(const D3DXMATRIX &matrix) : D3DXMATRIX(matrix) {}
};

// The first frame of a node, as Object::GetFirstFrame hands it out.
struct FirstFrameRecord {
    float time;                         // seconds
    alignas(16) D3DXMATRIX matrix;
};

class Object {
public:
    explicit Object(const std::string &name);
    // A node of a scene file's record; its metadata charges the current
    // load's `kind` (the node's own: a light's or a camera's, else objects').
    explicit Object(const ScenePack::ObjectProperties &properties, SceneCost kind = SCENE_COST_OBJECT);
    // A copy of `source` named `name`, with no children and no modifiers,
    // attached to the source's parent (or left without parent when the source
    // has none).
    Object(const Object &source, const std::string &name);
    Object &operator=(const Object &other);
    virtual ~Object();

    virtual int GetType() const { return OBJECT_TYPE_PLAIN; }
    virtual bool IsRenderable() const { return false; }
    virtual bool IsTransparent() const { return false; }
    virtual void Hook3(uint32_t) {}
    virtual void Hook4(uint32_t) {}
    virtual void Hook5(uint32_t) {}
    virtual void UpdateWorldTransform(const D3DXMATRIX &parentWorld);
    virtual void Update() {}
    virtual bool IsVisible() const { return true; }
    // The world matrix's translation row (x, y, z, w).
    virtual const D3DXVECTOR3 *GetPosition() const;
    virtual const D3DXVECTOR3 *GetLocalPosition() const;
    // Takes the node and every node below it out of the static set.
    void MakeDynamic();
    virtual bool SetShowDebugInfo(bool show);
    virtual bool GetShowDebugInfo() const { return m_showDebugInfo; }

    // Tree
    void AddChild(Object *child);
    void RemoveChild(Object *child);
    bool HasChild(const Object *child) const;
    size_t GetChildCount() const { return m_children.size(); }
    // Null when the index is out of range.
    Object *GetChild(size_t index) const;
    const std::vector<Object *> &GetChildren() const { return m_children; }
    Object *GetParent() const { return m_parent; }
    // All children of a node are visited before the subtree of its first child.
    void ForEachDescendant(const std::function<void(Object *)> &function) const;
    // The node and every node below it, each before its children and the
    // children in order; `visit` returns false to leave out the children of
    // the node it was given. The walks of the tree keep their own stack, so a
    // tree of any depth walks without running the thread's stack out.
    void VisitSubtree(const std::function<bool(Object *)> &visit);
    // One line per node, indented by one tab per level below this one; past
    // MAX_PRINTED_INDENT levels the indent stays and the line gives the level.
    void PrintTree(const std::string &prefix) const;
    void UpdateTree();

    void SetName(const std::string &name) { m_name = name; }
    const std::string &GetName() const { return m_name; }
    const std::string &GetParentName() const { return m_parentName; }

    // Transforms
    const D3DXMATRIX *GetWorldMatrix() const { return &m_world; }
    const D3DXMATRIX *GetLocalMatrix() const { return &m_local; }
    void SetLocalMatrix(const D3DXMATRIX &matrix);
    void SetWorldMatrix(const D3DXMATRIX &matrix);
    void SetLocalPosition(float x, float y, float z);
    void SetStatic(bool isStatic) { m_isStatic = isStatic; }
    bool IsStatic() const { return m_isStatic; }
    float DistanceTo(float x, float y, float z) const;
    float LocalDistanceTo(float x, float y, float z) const;
    float GetFrameTime() const { return m_nominalFrameTime; }

    // Billboards
    void SetBillboard(bool billboard) { m_billboard = billboard; }
    bool IsBillboard() const { return m_billboard; }
    void MakeFreeBillboard() { m_billboardAxisLocked = false; }
    bool IsBillboardAxisLocked() const { return m_billboardAxisLocked; }
    bool IsBillboardUpFollow() const { return m_billboardUpFollow; }
    // The camera the billboards turn to; the scene sets it before each frame.
    static void SetCurrentCamera(Camera *camera);
    static Camera *GetCurrentCamera();

    // Modifiers
    void AddModifier(ObjectModifier *modifier);
    // For use inside ObjectModifier::Apply: joins the list after this pass.
    void AddModifierDeferred(ObjectModifier *modifier);
    void RemoveModifier(ObjectModifier *modifier);
    int GetModifierCount() const { return int(m_modifiers.size()); }
    ObjectModifier *GetModifier(int index) const;
    // The first modifier of that name when occurrence is 0; -k gives the
    // (k + 1)-th; a positive occurrence finds nothing.
    ObjectModifier *FindModifier(const std::string &name, int occurrence) const;

    // Metadata: the JSON document of the scene file, null when absent.
    const nlohmann::json &GetMetadata() const;

    // Keyframe animation (milliseconds where the name says ms, else seconds)
    void PlayAnimation(uint32_t startMs, uint32_t endMs, float speed, int32_t loopCount,
                       bool subtree, bool rewindAtEnd, float clockOffsetMs);
    void PlayAnimationBlended(uint32_t startMs, uint32_t endMs, float speed, float blendTime,
                              int32_t loopCount, bool subtree, bool rewindAtEnd,
                              float clockOffsetMs);
    void StopAnimation(bool subtree, bool resetToFirstFrame);
    void SetAnimationSpeed(float speed);
    float GetAnimationSpeed();
    void SetAnimationFollowsParent(bool follows, bool subtree);
    bool IsAnimationPlaying() const;
    bool HasAnimation() const { return GetFrameCount() > 1; }
    size_t GetFrameCount() const { return m_frameMatrices->size(); }
    // Overwrites and returns one process-wide record.
    const FirstFrameRecord *GetFirstFrame() const;
    void AddFrame(uint32_t timeMs, const D3DXMATRIX &matrix);
    void ClearFrames();
    void SetReversed(bool reversed);
    bool IsReversed() const { return m_reversed; }
    void MakeAnimationUnique();
    float GetAnimationTime();
    float GetAnimationProgress();
    void AddAnimationEvent(float time, const std::function<void(int, Object *, float)> &callback,
                           int value);
    void ClearAnimationEvents() { m_animationEvents.clear(); }
    void UpdateAnimation();
    int32_t GetAnimationStart() const { return m_animationStart; }
    uint32_t GetAnimationEnd() const { return m_animationEnd; }
    float GetTickLength() const { return m_tickLength; }
    const FrameIndexTable &GetFrameIndexTable() const { return m_frameIndexTable; }
    const D3DXMATRIX &GetFrameMatrix(size_t index) const { return (*m_frameMatrices)[index]; }
    float GetFrameTimeAt(size_t index) const { return (*m_frameTimes)[index]; }
    const AnimationRecord &GetAnimationRecord() const { return m_animation; }

    // Axes, name and frame path through the debug overlay; UpdateTree calls it
    // while the show-debug-info flag is set.
    void DebugDraw();

    static constexpr int MAX_PRINTED_INDENT = 64;

protected:
    // The node's own part of MakeDynamic; a kind of node that keeps more
    // static state clears it here too.
    virtual void LeaveStaticSet();

    alignas(16) D3DXMATRIX m_local;
    alignas(16) D3DXMATRIX m_world;
    AnimationRecord m_animation;
    std::vector<Object *> m_children;
    bool m_isStatic;
    std::string m_name;
    std::vector<ObjectModifier *> m_modifiers;
    std::vector<ObjectModifier *> m_pendingModifiers;
    Object *m_parent;
    std::string m_parentName;
    int32_t m_animationStart;          // ms; kept for the host
    uint32_t m_animationEnd;           // ms; frames are looked up only before it
    std::shared_ptr<std::vector<AlignedMatrix>> m_frameMatrices;
    std::shared_ptr<std::vector<float>> m_frameTimes;   // seconds
    float m_tickLength;                // ms
    FrameIndexTable m_frameIndexTable;
    bool m_hasChildren;
    bool m_billboard;
    bool m_billboardAxisLocked;
    bool m_billboardUpFollow;
    float m_nominalFrameTime;
    float m_lastEventTime;
    std::vector<AnimationEvent> m_animationEvents;
    bool m_reversed;
    bool m_showDebugInfo;
    std::unique_ptr<nlohmann::json> m_metadata;

private:
    // Starts playing the range when the node has frames to play; false when not.
    bool StartPlayback(uint32_t startMs, uint32_t endMs, float speed, int32_t loopCount,
                       bool rewindAtEnd, float clockOffsetMs);
    // The node's own part of the tree update: its debug overlay and its modifiers.
    void UpdateOwnState();
    void ApplyBillboard(D3DXMATRIX &world) const;
    void FireAnimationEvents(float position);
};

void PrintMatrix(CLog &log, const D3DXMATRIX &matrix);
void DecomposeMatrix(const D3DXMATRIX &matrix, D3DXMATRIX *scale, D3DXMATRIX *rotation,
                     D3DXMATRIX *translation);
// out = a x (1 - t) + b x t over all sixteen elements.
void LerpMatrix(const D3DXMATRIX &a, const D3DXMATRIX &b, float t, D3DXMATRIX *out);
