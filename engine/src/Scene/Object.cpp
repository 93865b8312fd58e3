#include "Engine/Object.h"

#include "Engine/Camera.h"
#include "Engine/ObjectModifier.h"
#include "Engine/SceneMetadata.h"
#include "Engine/ScenePack.h"
#include "foundation/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

Camera *s_currentCamera = nullptr;

D3DXMATRIX Identity() {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    return identity;
}

const nlohmann::json &NullJson() {
    static const nlohmann::json null;
    return null;
}

// Normalises (x, y, z) into `out`; false when it has no usable length, so a
// caller can keep its previous orientation instead of dividing by zero.
bool Normalise(float x, float y, float z, D3DXVECTOR3 &out) {
    const float length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 1e-12f) || !std::isfinite(length))
        return false;
    out = D3DXVECTOR3(x / length, y / length, z / length);
    return true;
}

// The rotation with the given rows' first three columns (fourth row 0, 0, 0, 1).
D3DXMATRIX RotationRows(float r11, float r12, float r13, float r21, float r22, float r23,
                        float r31, float r32, float r33) {
    return D3DXMATRIX(r11, r12, r13, 0, r21, r22, r23, 0, r31, r32, r33, 0, 0, 0, 0, 1);
}

// The inverse of a rotation is its transpose.
D3DXMATRIX Transposed(const D3DXMATRIX &m) {
    D3DXMATRIX out;
    D3DXMatrixTranspose(&out, &m);
    return out;
}

bool Inverse(const D3DXMATRIX &m, D3DXMATRIX &out) {
    return D3DXMatrixInverse(&out, nullptr, &m) != nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

AnimationRecord::AnimationRecord()
    : blendFrom(Identity()), playing(false), loopCount(0), length(0), start(0),
      rewindAtEnd(false), lastClockReading(0), clock(GetGlobalTimer()), followsParent(true),
      blending(false), blendTime(0) {}

Object::Object(const std::string &name)
    : m_local(Identity()), m_world(Identity()), m_isStatic(false), m_name(name),
      m_parent(nullptr), m_animationStart(0), m_animationEnd(0),
      m_frameMatrices(std::make_shared<std::vector<AlignedMatrix>>()),
      m_frameTimes(std::make_shared<std::vector<float>>()), m_tickLength(0),
      m_frameIndexTable(1, 0), m_hasChildren(false), m_billboard(false),
      m_billboardAxisLocked(false), m_billboardUpFollow(false), m_nominalFrameTime(0),
      m_lastEventTime(0), m_reversed(false), m_showDebugInfo(false) {}

Object::Object(const ScenePack::ObjectProperties &properties, SceneCost kind) : Object(properties.name()) {
    m_nominalFrameTime = 1.0f / 30.0f;
    m_parentName = properties.parentname();
    m_billboardAxisLocked = true;
    if (m_name.compare(0, 3, "bb3") == 0) {
        m_billboard = true;
        m_billboardUpFollow = true;
    }

    KeyframeTrack track = BuildKeyframeTrack(properties);
    if (!track.problem.empty())
        LogPrintf(GlobalLog, "Object \"%s\": %s\n", m_name.c_str(), track.problem.c_str());
    m_animationStart = track.animationStart;
    m_animationEnd = track.animationEnd;
    m_frameMatrices->reserve(track.matrices.size());
    for (const MatrixValues &values : track.matrices)
        m_frameMatrices->push_back(D3DXMATRIX(values.data()));
    *m_frameTimes = std::move(track.times);
    m_tickLength = track.tickLength;
    m_frameIndexTable = std::move(track.frameIndexTable);
    if (!m_frameMatrices->empty())
        m_local = m_frameMatrices->front();

    if (properties.has_metadata()) {
        // Bad content loses the metadata, never the node.
        std::unique_ptr<nlohmann::json> metadata(new nlohmann::json());
        std::string problem;
        const char *node = kind == SCENE_COST_LIGHT ? "light" : kind == SCENE_COST_CAMERA ? "camera" : "object";
        const std::string part = FormatString("%s \"%.64s%s\"", node, m_name.c_str(), m_name.size() > 64 ? "..." : "");
        if (ParseSceneMetadata(properties.metadata(), *metadata, problem, kind, part))
            m_metadata = std::move(metadata);
        else if (!problem.empty())
            LogPrintf(GlobalLog, "FAILED to parse metadata of object \"%s\": %s\n", m_name.c_str(),
                      problem.c_str());
    }
}

Object::Object(const Object &source, const std::string &name) : Object(name) {
    *this = source;
    m_name = name;
    m_children.clear();
    m_modifiers.clear();
    if (m_parent)
        m_parent->AddChild(this);
}

Object &Object::operator=(const Object &other) {
    if (this == &other)
        return *this;
    m_local = other.m_local;
    m_world = other.m_world;
    m_animation = other.m_animation;
    m_children = other.m_children;
    m_isStatic = other.m_isStatic;
    m_name = other.m_name;
    m_modifiers = other.m_modifiers;
    m_pendingModifiers = other.m_pendingModifiers;
    m_parent = other.m_parent;
    m_parentName = other.m_parentName;
    m_animationStart = other.m_animationStart;
    m_animationEnd = other.m_animationEnd;
    m_frameMatrices = other.m_frameMatrices;
    m_frameTimes = other.m_frameTimes;
    m_tickLength = other.m_tickLength;
    m_frameIndexTable = other.m_frameIndexTable;
    m_hasChildren = other.m_hasChildren;
    m_billboard = other.m_billboard;
    m_billboardAxisLocked = other.m_billboardAxisLocked;
    m_billboardUpFollow = other.m_billboardUpFollow;
    m_nominalFrameTime = other.m_nominalFrameTime;
    m_lastEventTime = other.m_lastEventTime;
    m_animationEvents = other.m_animationEvents;
    m_reversed = other.m_reversed;
    m_showDebugInfo = other.m_showDebugInfo;
    m_metadata.reset(other.m_metadata ? new nlohmann::json(*other.m_metadata) : nullptr);
    return *this;
}

Object::~Object() {}

const nlohmann::json &Object::GetMetadata() const {
    return m_metadata ? *m_metadata : NullJson();
}

// ---------------------------------------------------------------------------
// Tree

void Object::AddChild(Object *child) {
    if (child->m_parent) {
        Object *previous = child->m_parent;
        previous->RemoveChild(child);
    }
    m_hasChildren = true;
    child->m_parent = this;
    child->m_parentName = m_name;
    m_children.push_back(child);
}

void Object::RemoveChild(Object *child) {
    auto found = std::find(m_children.begin(), m_children.end(), child);
    if (found != m_children.end())
        m_children.erase(found);
    m_hasChildren = !m_children.empty();
}

bool Object::HasChild(const Object *child) const {
    return std::find(m_children.begin(), m_children.end(), child) != m_children.end();
}

Object *Object::GetChild(size_t index) const {
    return index < m_children.size() ? m_children[index] : nullptr;
}

void Object::ForEachDescendant(const std::function<void(Object *)> &function) const {
    // Nodes whose children are still to be listed, the next one on top.
    std::vector<const Object *> pending(1, this);
    while (!pending.empty()) {
        const Object *node = pending.back();
        pending.pop_back();
        for (size_t i = 0; i < node->m_children.size(); ++i)
            function(node->m_children[i]);
        pending.insert(pending.end(), node->m_children.rbegin(), node->m_children.rend());
    }
}

void Object::VisitSubtree(const std::function<bool(Object *)> &visit) {
    std::vector<Object *> pending(1, this);
    while (!pending.empty()) {
        Object *node = pending.back();
        pending.pop_back();
        if (visit(node))
            pending.insert(pending.end(), node->m_children.rbegin(), node->m_children.rend());
    }
}

void Object::PrintTree(const std::string &prefix) const {
    std::vector<std::pair<const Object *, size_t>> pending(1, std::make_pair(this, size_t(0)));
    std::string indent = prefix;
    while (!pending.empty()) {
        const Object *node = pending.back().first;
        const size_t level = pending.back().second;
        pending.pop_back();
        // A deep tree would otherwise print the square of its depth in tabs.
        indent.resize(prefix.size() + std::min(level, size_t(MAX_PRINTED_INDENT)), '\t');
        if (level > size_t(MAX_PRINTED_INDENT))
            LogPrintf(GlobalLog, "%s[%u] %s\n", indent.c_str(), unsigned(level), node->m_name.c_str());
        else
            LogPrintf(GlobalLog, "%s%s\n", indent.c_str(), node->m_name.c_str());
        for (auto child = node->m_children.rbegin(); child != node->m_children.rend(); ++child)
            pending.push_back(std::make_pair(*child, level + 1));
    }
}

void Object::UpdateOwnState() {
    if (m_showDebugInfo)
        DebugDraw();
    // A modifier may change the list; the pass walks it as it stood.
    const std::vector<ObjectModifier *> modifiers = m_modifiers;
    for (ObjectModifier *modifier : modifiers)
        modifier->Apply(this);
    if (!m_pendingModifiers.empty()) {
        m_modifiers.insert(m_modifiers.end(), m_pendingModifiers.begin(),
                           m_pendingModifiers.end());
        m_pendingModifiers.clear();
    }
}

void Object::UpdateTree() {
    UpdateOwnState();
    // Each node on the path down with the index of its next child. A child is
    // updated and placed before its own children; the list of a node is read
    // afresh at every step, as a modifier may have changed it.
    std::vector<std::pair<Object *, size_t>> path;
    if (m_hasChildren)
        path.push_back(std::make_pair(this, size_t(0)));
    while (!path.empty()) {
        Object *node = path.back().first;
        const size_t index = path.back().second;
        if (index >= node->m_children.size()) {
            path.pop_back();
            continue;
        }
        path.back().second = index + 1;
        Object *child = node->m_children[index];
        child->Update();
        child->UpdateWorldTransform(node->m_world);
        child->UpdateOwnState();
        if (child->m_hasChildren)
            path.push_back(std::make_pair(child, size_t(0)));
    }
}

// ---------------------------------------------------------------------------
// Transforms

void Object::UpdateWorldTransform(const D3DXMATRIX &parentWorld) {
    if (m_isStatic)
        return;
    UpdateAnimation();
    D3DXMatrixMultiply(&m_world, &m_local, &parentWorld);
    if (m_billboard && s_currentCamera)
        ApplyBillboard(m_world);
}

void Object::ApplyBillboard(D3DXMATRIX &world) const {
    Camera &camera = *s_currentCamera;
    const D3DXMATRIX &cameraWorld = *camera.GetWorldMatrix();
    const D3DXVECTOR3 eye(cameraWorld._41, cameraWorld._42, cameraWorld._43);

    if (m_billboardUpFollow) {
        // Turn about local Z so that local Y follows the camera's up direction
        // as seen in node space.
        D3DXMATRIX inverse;
        if (!Inverse(world, inverse))
            return;
        const float length = D3DXVec3Length(&eye);
        const D3DXMATRIX &view = *camera.GetViewMatrix();
        const D3DXVECTOR3 upAxis(view._12, view._22, view._32);
        const D3DXVECTOR3 above = eye + upAxis * length;
        D3DXVECTOR3 a, b, u, v, w;
        D3DXVec3TransformCoord(&a, &eye, &inverse);
        D3DXVec3TransformCoord(&b, &above, &inverse);
        if (!Normalise(b.x - a.x, b.y - a.y, b.z - a.z, u) || !Normalise(-u.y, u.x, 0, v) ||
            !Normalise(-v.y, v.x, 0, w))
            return;
        const D3DXMATRIX rotation = RotationRows(v.x, w.x, 0, v.y, w.y, 0, 0, 0, 1);
        world = Transposed(rotation) * world;
    } else if (m_billboardAxisLocked) {
        // Turn about local Z so that local Y points at the camera.
        D3DXMATRIX inverse;
        if (!Inverse(world, inverse))
            return;
        const D3DXMATRIX inNodeSpace = cameraWorld * inverse;
        D3DXVECTOR3 a, s;
        if (!Normalise(inNodeSpace._41, inNodeSpace._42, 0, a) ||
            !Normalise(inNodeSpace._42, -inNodeSpace._41, 0, s))
            return;
        const D3DXMATRIX rotation = RotationRows(s.x, a.x, 0, s.y, a.y, 0, 0, 0, 1);
        world = Transposed(rotation) * world;
    } else {
        // Free: local Y at the camera, local Z toward the camera's up; the
        // node's own rotation is dropped, its scale and position stay.
        D3DXVECTOR3 d, up, s, t;
        if (!Normalise(eye.x - world._41, eye.y - world._42, eye.z - world._43, d))
            return;
        camera.UpdateViewMatrix();
        up = camera.GetSceneUpVector();
        D3DXVECTOR3 cross;
        D3DXVec3Cross(&cross, &d, &up);
        if (!Normalise(cross.x, cross.y, cross.z, s))
            return;
        D3DXVec3Cross(&cross, &s, &d);
        if (!Normalise(cross.x, cross.y, cross.z, t))
            return;
        const D3DXMATRIX rotation = RotationRows(s.x, d.x, t.x, s.y, d.y, t.y, s.z, d.z, t.z);
        D3DXMATRIX scale, ownRotation, translation;
        DecomposeMatrix(world, &scale, &ownRotation, &translation);
        world = Transposed(rotation) * scale * translation;
    }
}

const D3DXVECTOR3 *Object::GetPosition() const {
    return reinterpret_cast<const D3DXVECTOR3 *>(&m_world._41);
}

const D3DXVECTOR3 *Object::GetLocalPosition() const {
    return reinterpret_cast<const D3DXVECTOR3 *>(&m_local._41);
}

void Object::MakeDynamic() {
    VisitSubtree([](Object *node) {
        node->LeaveStaticSet();
        return true;
    });
}

void Object::LeaveStaticSet() { m_isStatic = false; }

bool Object::SetShowDebugInfo(bool show) {
    m_showDebugInfo = show;
    return true;
}

void Object::SetLocalMatrix(const D3DXMATRIX &matrix) {
    m_local = matrix;
    if (m_isStatic)
        MakeDynamic();
}

void Object::SetWorldMatrix(const D3DXMATRIX &matrix) {
    m_world = matrix;
    if (m_isStatic)
        MakeDynamic();
}

void Object::SetLocalPosition(float x, float y, float z) {
    m_local._41 = x;
    m_local._42 = y;
    m_local._43 = z;
    // A moved object leaves the static set like one given a new matrix, so
    // it is not hidden by the marks of the place it left.
    if (m_isStatic)
        MakeDynamic();
}

float Object::DistanceTo(float x, float y, float z) const {
    const float dx = x - m_world._41, dy = y - m_world._42, dz = z - m_world._43;
    return FastSqrt(dx * dx + dy * dy + dz * dz);
}

float Object::LocalDistanceTo(float x, float y, float z) const {
    const float dx = x - m_local._41, dy = y - m_local._42, dz = z - m_local._43;
    return FastSqrt(dx * dx + dy * dy + dz * dz);
}

void Object::SetCurrentCamera(Camera *camera) { s_currentCamera = camera; }

Camera *Object::GetCurrentCamera() { return s_currentCamera; }

// ---------------------------------------------------------------------------
// Modifiers

void Object::AddModifier(ObjectModifier *modifier) { m_modifiers.push_back(modifier); }

void Object::AddModifierDeferred(ObjectModifier *modifier) {
    m_pendingModifiers.push_back(modifier);
}

void Object::RemoveModifier(ObjectModifier *modifier) {
    auto found = std::find(m_modifiers.begin(), m_modifiers.end(), modifier);
    if (found != m_modifiers.end())
        m_modifiers.erase(found);
}

ObjectModifier *Object::GetModifier(int index) const {
    if (index < 0 || index >= int(m_modifiers.size()))
        return nullptr;
    return m_modifiers[size_t(index)];
}

ObjectModifier *Object::FindModifier(const std::string &name, int occurrence) const {
    int count = occurrence;
    for (ObjectModifier *modifier : m_modifiers) {
        if (modifier->GetName() != name)
            continue;
        if (count == 0)
            return modifier;
        ++count;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Free functions

void PrintMatrix(CLog &log, const D3DXMATRIX &m) {
    for (int row = 0; row < 4; ++row)
        LogPrintf(log, "%f %f %f %f\n", m.m[row][0], m.m[row][1], m.m[row][2], m.m[row][3]);
}

void DecomposeMatrix(const D3DXMATRIX &m, D3DXMATRIX *scale, D3DXMATRIX *rotation,
                     D3DXMATRIX *translation) {
    float lengths[3];
    for (int row = 0; row < 3; ++row)
        lengths[row] = std::sqrt(m.m[row][0] * m.m[row][0] + m.m[row][1] * m.m[row][1] +
                                 m.m[row][2] * m.m[row][2]);
    D3DXMatrixScaling(scale, lengths[0], lengths[1], lengths[2]);
    D3DXMatrixIdentity(rotation);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            rotation->m[row][column] = lengths[row] > 0 ? m.m[row][column] / lengths[row] : 0.0f;
    D3DXMatrixIdentity(translation);
    for (int column = 0; column < 4; ++column)
        translation->m[3][column] = m.m[3][column];
}

void LerpMatrix(const D3DXMATRIX &a, const D3DXMATRIX &b, float t, D3DXMATRIX *out) {
    const float *pa = &a._11;
    const float *pb = &b._11;
    float *po = &out->_11;
    for (int i = 0; i < 16; ++i)
        po[i] = pa[i] * (1.0f - t) + pb[i] * t;
}
