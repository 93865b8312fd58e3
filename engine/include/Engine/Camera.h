#pragma once
// The scene node that turns a position and orientation into the view and
// projection transforms of a frame. A scene camera looks along its local -Z;
// views are Direct3D left-handed matrices looking along view-space +Z.
//
// Camera::Apply publishes the camera engine-wide: it becomes the applied camera
// and its six frustum planes become the current planes. A destroyed camera
// stops being the applied camera and the nodes' current camera.

#include "Engine/Object.h"

namespace ScenePack {
class Camera;
}

// Order of the frustum planes. A point p is inside a plane (a, b, c, d) when
// a*x + b*y + c*z + d >= 0.
enum FrustumPlane {
    FRUSTUM_LEFT = 0,
    FRUSTUM_RIGHT = 1,
    FRUSTUM_TOP = 2,
    FRUSTUM_BOTTOM = 3,
    FRUSTUM_NEAR = 4,
    FRUSTUM_FAR = 5,
    FRUSTUM_PLANE_COUNT = 6,
};

// Below this a field-of-view blend is not running.
const float CAMERA_BLEND_EPSILON = 1.1920929e-7f;

class Camera : public Object {
public:
    explicit Camera(const std::string &name);
    explicit Camera(const ScenePack::Camera &record);
    Camera(const Camera &other, const std::string &name);
    Camera &operator=(const Camera &other);
    ~Camera() override;

    int GetType() const override { return OBJECT_TYPE_CAMERA; }
    // With swap Y/Z on, a copy (x, z, y, w) in one module-wide vector that the
    // next call overwrites.
    const D3DXVECTOR3 *GetPosition() const override;

    // `unused` is passed by the scene and ignored.
    virtual void Apply(int unused = 0);
    virtual void SetPosition(const D3DXVECTOR3 &position);
    virtual void UpdateViewMatrix();

    void UpdateProjection();
    void UpdateFrustumPlanes();

    void SetFieldOfView(float angle);
    void SetFieldOfView(float angle, float seconds);
    float GetFieldOfView() const { return m_fieldOfView; }
    float GetNearPlane() const { return m_nearPlane; }
    float GetFarPlane() const { return m_farPlane; }
    float GetAspectRatio() const { return m_aspectRatio; }
    float GetOrthoWidth() const { return m_orthoWidth; }
    float GetOrthoHeight() const { return m_orthoHeight; }
    bool IsOrthographic() const { return m_orthographic; }
    void SetNearPlane(float value);
    void SetFarPlane(float value);
    void SetAspectRatio(float value);
    void SetOrthoSize(float width, float height);
    void Set43FieldOfView(bool on);
    bool Is43FieldOfView() const { return m_fieldOfView43; }
    void SetMirrorPlane(const D3DXPLANE &plane);

    void SetSwapYZ(bool on) { m_swapYZ = on; }
    bool GetSwapYZ() const { return m_swapYZ; }
    void SetTarget(Object *target);
    void SetTargetPoint(const D3DXVECTOR3 &point);
    void ClearTarget();
    Object *GetTarget() const { return m_target; }
    const D3DXVECTOR3 *GetTargetPosition() const;
    void LockHeight();
    void UnlockHeight() { m_heightLock = false; }

    const D3DXMATRIX *GetProjectionMatrix() const { return &m_projection; }
    const D3DXMATRIX *GetViewMatrix() const { return &m_view; }
    // Six planes in FrustumPlane order; frustum tests outside the camera may
    // write them too.
    D3DXPLANE *GetFrustumPlanes() { return m_frustumPlanes; }
    const D3DXPLANE *GetFrustumPlanes() const { return m_frustumPlanes; }
    D3DXVECTOR3 GetDirection();
    D3DXVECTOR3 GetUpVector() const { return m_up; }
    // The up direction in the frame of the nodes' world matrices, which the
    // billboards turn to: the up vector, with Y and Z exchanged when this camera
    // swaps them.
    virtual D3DXVECTOR3 GetSceneUpVector() const;
    D3DXVECTOR3 GetRightVector() const { return m_right; }
    void GetRayDirection(float x, float y, D3DXVECTOR3 *direction) const;
    bool GetEulerAngles(float *x, float *y, float *z) const;

    // The scene-frame up vector (GetSceneUpVector) of the nodes' current
    // camera (Object::SetCurrentCamera), after a view update.
    static D3DXVECTOR3 GetCurrentUpVector();
    // The camera of the latest Apply, null before the first.
    static Camera *GetApplied();
    static const D3DXPLANE *GetCurrentFrustumPlanes();

    // Set by the host; nothing in the engine switches a mirror on.
    bool mirror;

protected:
    void ComputeFrustumPlanes(D3DXPLANE *planes) const;
    // The first step of every view update: moves a running field-of-view blend
    // on and rebuilds the projection while one runs.
    void AdvanceFieldOfViewBlend();

    Object *m_target;
    D3DXVECTOR3 m_targetPoint;
    bool m_hasTargetPoint;
    float m_capturedHeight;
    bool m_heightLock;
    bool m_heightCaptured;
    D3DXPLANE m_frustumPlanes[FRUSTUM_PLANE_COUNT];
    bool m_orthographic;
    alignas(16) D3DXMATRIX m_flip;
    alignas(16) D3DXMATRIX m_mirror;
    alignas(16) D3DXMATRIX m_projection;
    alignas(16) D3DXMATRIX m_view;
    D3DXVECTOR3 m_up;
    D3DXVECTOR3 m_right;
    float m_fieldOfView;
    float m_blendDuration;
    CLocalTimer m_blendClock;
    float m_blendTarget;
    float m_blendStart;
    float m_nearPlane;
    float m_farPlane;
    float m_aspectRatio;
    bool m_swapYZ;
    bool m_cursorHold;
    int32_t m_heldCursorX;
    int32_t m_heldCursorY;
    bool m_fieldOfView43;
    float m_orthoWidth;
    float m_orthoHeight;

private:
    void InitialiseCameraFields();
};

// 0.5 - 0.5 cos(t pi): the curve of the field-of-view blend.
float CosineEase(float t);
// The translation row (_41, _42, _43) of a matrix.
D3DXVECTOR3 GetMatrixTranslation(const D3DXMATRIX &matrix);
