#include "Engine/Camera.h"

#include "Engine/ObjectInformation.h"
#include "Engine/ObjectModifiers.h"
#include "Engine/RenderStateManager.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/SceneRecords.h"
#include "Engine/ScenePack.h"
#include "Engine/TexMap.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cmath>

namespace {

const float kDefaultFieldOfView = 1.5707964f;
const float kDefaultNearPlane = 10.0f;
const float kDefaultFarPlane = 10000.0f;
const float kFourByThree = 1.3333334f;

Camera *s_appliedCamera = nullptr;
D3DXPLANE s_currentPlanes[FRUSTUM_PLANE_COUNT];

D3DXVECTOR3 Normalised(const D3DXVECTOR3 &v) {
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

} // namespace

float CosineEase(float t) { return 0.5f - 0.5f * std::cos(t * D3DX_PI); }

D3DXVECTOR3 GetMatrixTranslation(const D3DXMATRIX &m) { return D3DXVECTOR3(m._41, m._42, m._43); }

// ---------------------------------------------------------------------------
// Construction

void Camera::InitialiseCameraFields() {
    mirror = false;
    m_target = nullptr;
    m_targetPoint = D3DXVECTOR3(0, 0, 0);
    m_hasTargetPoint = false;
    m_capturedHeight = 0;
    m_heightLock = false;
    m_heightCaptured = false;
    for (D3DXPLANE &plane : m_frustumPlanes)
        plane = D3DXPLANE(0, 0, 0, 0);
    m_orthographic = false;
    D3DXMatrixScaling(&m_flip, 1, -1, 1);
    const D3DXPLANE groundPlane(0, 0, 1, 0);
    D3DXMatrixReflect(&m_mirror, &groundPlane);
    D3DXMatrixIdentity(&m_projection);
    D3DXMatrixIdentity(&m_view);
    m_up = D3DXVECTOR3(0, 1, 0);
    m_right = D3DXVECTOR3(1, 0, 0);
    m_fieldOfView = kDefaultFieldOfView;
    m_blendDuration = 0;
    m_blendClock.SetSpeed(-1);
    m_blendTarget = 0;
    m_blendStart = 0;
    m_nearPlane = kDefaultNearPlane;
    m_farPlane = kDefaultFarPlane;
    m_aspectRatio = kFourByThree;
    m_swapYZ = false;
    m_cursorHold = false;
    m_heldCursorX = 0;
    m_heldCursorY = 0;
    m_fieldOfView43 = false;
    m_orthoWidth = 1;
    m_orthoHeight = 1;
}

Camera::Camera(const std::string &name) : Object(name), m_blendClock(GetGlobalTimer()) {
    InitialiseCameraFields();
    UpdateProjection();
}

Camera::Camera(const ScenePack::Camera &record)
    : Object(record.object(), SCENE_COST_CAMERA), m_blendClock(GetGlobalTimer()) {
    InitialiseCameraFields();
    MatrixValues values;
    if (!ReadMatrixValues(record.projectionmatrix(), values))
        LogPrintf(GlobalLog, "Camera \"%s\": the projection matrix has %d values instead of 16%s\n",
                  m_name.c_str(), record.projectionmatrix().values_size(), SceneLoadScope::DescribeCurrent().c_str());
    const ProjectionParameters projection = ReadProjectionParameters(values);
    m_aspectRatio = projection.aspectRatio;
    m_orthographic = projection.orthographic;
    m_orthoWidth = projection.orthoWidth;
    m_orthoHeight = projection.orthoHeight;
    m_nearPlane = projection.nearPlane;
    m_farPlane = projection.farPlane;
    m_fieldOfView = projection.fieldOfView;
    UpdateProjection();
}

Camera::Camera(const Camera &other, const std::string &name)
    : Object(other, name), m_blendClock(GetGlobalTimer()) {
    InitialiseCameraFields();
    *this = other;
    // The Object part's copy rules hold: the new name, no children, no modifiers.
    m_name = name;
    m_children.clear();
    m_modifiers.clear();
}

Camera &Camera::operator=(const Camera &other) {
    if (this == &other)
        return *this;
    Object::operator=(other);
    mirror = other.mirror;
    m_target = other.m_target;
    m_targetPoint = other.m_targetPoint;
    m_hasTargetPoint = other.m_hasTargetPoint;
    m_capturedHeight = other.m_capturedHeight;
    m_heightLock = other.m_heightLock;
    m_heightCaptured = other.m_heightCaptured;
    std::copy(other.m_frustumPlanes, other.m_frustumPlanes + FRUSTUM_PLANE_COUNT, m_frustumPlanes);
    m_orthographic = other.m_orthographic;
    m_flip = other.m_flip;
    m_mirror = other.m_mirror;
    m_projection = other.m_projection;
    m_view = other.m_view;
    m_up = other.m_up;
    m_right = other.m_right;
    m_fieldOfView = other.m_fieldOfView;
    m_blendDuration = other.m_blendDuration;
    m_blendClock = other.m_blendClock;
    m_blendTarget = other.m_blendTarget;
    m_blendStart = other.m_blendStart;
    m_nearPlane = other.m_nearPlane;
    m_farPlane = other.m_farPlane;
    m_aspectRatio = other.m_aspectRatio;
    m_swapYZ = other.m_swapYZ;
    m_cursorHold = other.m_cursorHold;
    m_heldCursorX = other.m_heldCursorX;
    m_heldCursorY = other.m_heldCursorY;
    m_fieldOfView43 = other.m_fieldOfView43;
    m_orthoWidth = other.m_orthoWidth;
    m_orthoHeight = other.m_orthoHeight;
    return *this;
}

Camera::~Camera() {
    // Nobody may read a camera that is gone through the engine-wide slots.
    if (s_appliedCamera == this)
        s_appliedCamera = nullptr;
    if (Object::GetCurrentCamera() == this)
        Object::SetCurrentCamera(nullptr);
    if (CObjectInformationManager *manager = CObjectInformationManager::GetInstancePointer())
        manager->ForgetCamera(this);
    if (MaxNoiseModifier::GetCurrentCamera() == this)
        MaxNoiseModifier::SetCurrentCamera(nullptr);
    if (EnvironmentMap::ViewCamera == this)
        EnvironmentMap::ViewCamera = nullptr;
    if (ProjectionMap::ViewCamera == this)
        ProjectionMap::ViewCamera = nullptr;
    if (ProjectionMap::ProjectorCamera == this)
        ProjectionMap::ProjectorCamera = nullptr;
}

// ---------------------------------------------------------------------------
// Projection and view

void Camera::UpdateProjection() {
    float angle = m_fieldOfView;
    if (m_fieldOfView43)
        angle = 2.0f * std::atan2(std::tan(angle / 2.0f) * kFourByThree, m_aspectRatio);
    if (m_orthographic)
        D3DXMatrixOrthoLH(&m_projection, m_orthoWidth, m_orthoHeight, m_nearPlane, m_farPlane);
    else
        D3DXMatrixPerspectiveFovLH(&m_projection, angle, m_aspectRatio, m_nearPlane, m_farPlane);
}

void Camera::AdvanceFieldOfViewBlend() {
    if (m_blendDuration > CAMERA_BLEND_EPSILON) {
        const float t = float(m_blendClock.GetTime());
        if (t > 0) {
            const float d = CosineEase(float(double(t) / double(m_blendDuration)));
            m_fieldOfView = d * m_blendStart + (1.0f - d) * m_blendTarget;
        } else {
            m_fieldOfView = m_blendTarget;
            m_blendDuration = 0;
        }
        UpdateProjection();
    }
}

void Camera::UpdateViewMatrix() {
    AdvanceFieldOfViewBlend();

    if (m_heightLock) {
        if (m_heightCaptured) {
            m_world._43 = m_capturedHeight;
        } else {
            m_capturedHeight = m_world._43;
            m_heightCaptured = true;
        }
    }

    // The camera looks along its local -Z.
    D3DXMATRIX turned = m_world;
    turned._31 = -turned._31;
    turned._32 = -turned._32;
    turned._33 = -turned._33;
    turned._34 = -turned._34;
    D3DXMatrixInverse(&m_view, nullptr, &turned);

    const D3DXVECTOR3 *target = nullptr;
    if (m_target)
        target = m_target->GetPosition();
    else if (m_hasTargetPoint)
        target = &m_targetPoint;
    if (target) {
        // The look-at is right-handed and Z-up here: exchange X and Y around
        // the left-handed look-at.
        const D3DXVECTOR3 eye(m_world._42, m_world._41, m_world._43);
        const D3DXVECTOR3 at(target->y, target->x, target->z);
        const D3DXVECTOR3 up(0, 0, 1);
        D3DXMatrixLookAtLH(&m_view, &eye, &at, &up);
        for (int column = 0; column < 3; ++column)
            std::swap(m_view.m[0][column], m_view.m[1][column]);
    }

    if (mirror)
        m_view = m_mirror * m_view * m_flip;

    m_up = Normalised(D3DXVECTOR3(m_view._12, m_view._22, m_view._32));
    m_right = Normalised(D3DXVECTOR3(m_view._11, m_view._21, m_view._31));
}

void Camera::ComputeFrustumPlanes(D3DXPLANE *planes) const {
    const D3DXMATRIX m = m_view * m_projection;
    planes[FRUSTUM_LEFT] = D3DXPLANE(m._14 + m._11, m._24 + m._21, m._34 + m._31, m._44 + m._41);
    planes[FRUSTUM_RIGHT] = D3DXPLANE(m._14 - m._11, m._24 - m._21, m._34 - m._31, m._44 - m._41);
    planes[FRUSTUM_TOP] = D3DXPLANE(m._14 - m._12, m._24 - m._22, m._34 - m._32, m._44 - m._42);
    planes[FRUSTUM_BOTTOM] = D3DXPLANE(m._14 + m._12, m._24 + m._22, m._34 + m._32, m._44 + m._42);
    planes[FRUSTUM_NEAR] = D3DXPLANE(m._13, m._23, m._33, m._43);
    planes[FRUSTUM_FAR] = D3DXPLANE(m._14 - m._13, m._24 - m._23, m._34 - m._33, m._44 - m._43);
}

void Camera::UpdateFrustumPlanes() { ComputeFrustumPlanes(m_frustumPlanes); }

void Camera::Apply(int) {
    s_appliedCamera = this;
    UpdateViewMatrix();

    // The manager caches both, sends them and marks the clip plane stale.
    RenderStateManager *manager = RenderStateManager::Instance();
    manager->SetTransform(D3DTS_VIEW, &m_view);
    manager->SetTransform(D3DTS_PROJECTION, &m_projection);

    ComputeFrustumPlanes(m_frustumPlanes);
    std::copy(m_frustumPlanes, m_frustumPlanes + FRUSTUM_PLANE_COUNT, s_currentPlanes);
}

// ---------------------------------------------------------------------------
// Parameters

void Camera::SetFieldOfView(float angle) {
    m_fieldOfView = angle;
    UpdateProjection();
}

void Camera::SetFieldOfView(float angle, float seconds) {
    if (seconds < CAMERA_BLEND_EPSILON) {
        SetFieldOfView(angle);
        return;
    }
    m_blendStart = m_fieldOfView;
    m_blendTarget = angle;
    m_blendClock.SetTime(seconds);
    m_blendDuration = seconds;
    UpdateProjection();
}

void Camera::SetNearPlane(float value) {
    m_nearPlane = value;
    UpdateProjection();
}

void Camera::SetFarPlane(float value) {
    m_farPlane = value;
    UpdateProjection();
}

void Camera::SetAspectRatio(float value) {
    m_aspectRatio = value;
    UpdateProjection();
}

void Camera::SetOrthoSize(float width, float height) {
    m_orthoWidth = width;
    m_orthoHeight = height;
    UpdateProjection();
}

void Camera::Set43FieldOfView(bool on) {
    m_fieldOfView43 = on;
    UpdateProjection();
}

void Camera::SetMirrorPlane(const D3DXPLANE &plane) { D3DXMatrixReflect(&m_mirror, &plane); }

// ---------------------------------------------------------------------------
// Position and target

const D3DXVECTOR3 *Camera::GetPosition() const {
    if (!m_swapYZ)
        return Object::GetPosition();
    static D3DXVECTOR4 swapped;
    swapped = D3DXVECTOR4(m_world._41, m_world._43, m_world._42, m_world._44);
    return reinterpret_cast<const D3DXVECTOR3 *>(&swapped);
}

void Camera::SetPosition(const D3DXVECTOR3 &position) {
    m_local._41 = position.x;
    m_local._42 = m_swapYZ ? position.z : position.y;
    m_local._43 = m_swapYZ ? position.y : position.z;
    UpdateTree();
}

void Camera::SetTarget(Object *target) {
    m_target = target;
    m_hasTargetPoint = false;
}

void Camera::SetTargetPoint(const D3DXVECTOR3 &point) {
    m_targetPoint = point;
    m_hasTargetPoint = true;
    m_target = nullptr;
}

void Camera::ClearTarget() {
    m_target = nullptr;
    m_targetPoint = D3DXVECTOR3(0, 0, 0);
    m_hasTargetPoint = false;
}

const D3DXVECTOR3 *Camera::GetTargetPosition() const {
    static const D3DXVECTOR3 zero(0, 0, 0);
    if (m_target)
        return m_target->GetPosition();
    if (m_hasTargetPoint)
        return &m_targetPoint;
    return &zero;
}

void Camera::LockHeight() {
    m_heightLock = true;
    m_heightCaptured = false;
}

D3DXVECTOR3 Camera::GetSceneUpVector() const {
    D3DXVECTOR3 up = m_up;
    if (m_swapYZ)
        std::swap(up.y, up.z);
    return up;
}

D3DXVECTOR3 Camera::GetDirection() {
    UpdateViewMatrix();
    return D3DXVECTOR3(m_view._13, m_view._23, m_view._33);
}

void Camera::GetRayDirection(float x, float y, D3DXVECTOR3 *direction) const {
    const D3DXMATRIX viewProjection = m_view * m_projection;
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
    const D3DXVECTOR3 clip(2.0f * x - 1.0f, 1.0f - 2.0f * y, -100.0f);
    D3DXVECTOR3 point;
    D3DXVec3TransformCoord(&point, &clip, &inverse);
    *direction = Normalised(point - *GetPosition());
}

bool Camera::GetEulerAngles(float *x, float *y, float *z) const {
    const D3DXMATRIX &m = m_world;
    if (m._13 > -1 && m._13 < 1) {
        *x = std::atan2(-m._23, m._33);
        *y = std::asin(m._13);
        *z = std::atan2(-m._12, m._11);
        return true;
    }
    if (m._13 <= -1) {
        *x = -std::atan2(m._21, m._22);
        *y = -D3DX_PI / 2;
    } else {
        *x = std::atan2(m._21, m._22);
        *y = D3DX_PI / 2;
    }
    *z = 0;
    return false;
}

// ---------------------------------------------------------------------------
// Engine-wide

D3DXVECTOR3 Camera::GetCurrentUpVector() {
    Camera *camera = Object::GetCurrentCamera();
    if (!camera)
        return D3DXVECTOR3(0, 0, 1);
    camera->UpdateViewMatrix();
    return camera->GetSceneUpVector();
}

Camera *Camera::GetApplied() { return s_appliedCamera; }

const D3DXPLANE *Camera::GetCurrentFrustumPlanes() { return s_currentPlanes; }
