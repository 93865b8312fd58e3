// Cameras: parameters from scene records, projection and view matrices, the
// field-of-view blend, targets and locks, frustum planes, the engine-wide
// applied camera, and billboards turning to the current camera.

#include "Engine/Camera.h"
#include "Engine/RenderStateManager.h"
#include "SceneTestSupport.h"

#include <cmath>
#include <memory>

using namespace SceneFixtures;

namespace {

const float kQuarterTurn = 1.5707964f;

ScenePack::Camera CameraRecord(const std::string &name) {
    ScenePack::Scene scene;
    BuildFixture("cameras", scene);
    for (const ScenePack::Camera &camera : scene.camera())
        if (camera.object().name() == name)
            return camera;
    ADD_FAILURE() << "no camera " << name;
    return ScenePack::Camera();
}

// A camera's node takes its world matrix from its local one, as the tree
// update would give it.
void PlaceCamera(Camera &camera, const MatrixValues &world) {
    camera.SetLocalMatrix(ToMatrix(world));
    camera.SetWorldMatrix(ToMatrix(world));
}

D3DXVECTOR3 ToView(const Camera &camera, const D3DXVECTOR3 &point) {
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &point, camera.GetViewMatrix());
    return out;
}

float PlaneValue(const D3DXPLANE &plane, const D3DXVECTOR3 &point) {
    return plane.a * point.x + plane.b * point.y + plane.c * point.z + plane.d;
}

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override { SetGlobalClock(0); }
    void TearDown() override { Object::SetCurrentCamera(nullptr); }
};

} // namespace

// ---------------------------------------------------------------------------
// Parameters and projection

TEST_F(CameraTest, NamedCameraDefaults) {
    Camera camera("Free");
    EXPECT_EQ(OBJECT_TYPE_CAMERA, camera.GetType());
    EXPECT_FLOAT_EQ(1.5707964f, camera.GetFieldOfView());
    EXPECT_FLOAT_EQ(10.0f, camera.GetNearPlane());
    EXPECT_FLOAT_EQ(10000.0f, camera.GetFarPlane());
    EXPECT_FLOAT_EQ(1.3333334f, camera.GetAspectRatio());
    EXPECT_FALSE(camera.IsOrthographic());
    EXPECT_FALSE(camera.mirror);
    EXPECT_TRUE(MatricesNear(PerspectiveFovLH(1.5707964f, 1.3333334f, 10, 10000),
                             *camera.GetProjectionMatrix()));
}

TEST_F(CameraTest, PerspectiveRecordGivesItsParameters) {
    Camera camera(CameraRecord("MainCamera"));
    EXPECT_EQ("MainCamera", camera.GetName());
    EXPECT_NEAR(1.0f, camera.GetFieldOfView(), 1e-6f);
    EXPECT_NEAR(1.5f, camera.GetAspectRatio(), 1e-6f);
    EXPECT_NEAR(1.0f, camera.GetNearPlane(), 1e-3f);
    EXPECT_NEAR(1000.0f, camera.GetFarPlane(), 0.05f);
    EXPECT_FALSE(camera.IsOrthographic());
    EXPECT_TRUE(MatricesNear(PerspectiveFovLH(1.0f, 1.5f, 1.0f, 1000.0f),
                             *camera.GetProjectionMatrix(), 1e-4f));
}

TEST_F(CameraTest, OrthographicRecordGivesItsParameters) {
    Camera camera(CameraRecord("TopCamera"));
    EXPECT_TRUE(camera.IsOrthographic());
    EXPECT_NEAR(20.0f, camera.GetOrthoWidth(), 1e-4f);
    EXPECT_NEAR(15.0f, camera.GetOrthoHeight(), 1e-4f);
    EXPECT_NEAR(1.0f, camera.GetNearPlane(), 1e-4f);
    EXPECT_NEAR(100.0f, camera.GetFarPlane(), 1e-3f);
    EXPECT_TRUE(MatricesNear(OrthoLH(20, 15, 1, 100), *camera.GetProjectionMatrix(), 1e-6f));
}

TEST_F(CameraTest, ShortProjectionRecordIsReadInside) {
    ScenePack::Camera record = CameraRecord("MainCamera");
    record.mutable_projectionmatrix()->mutable_values()->Truncate(3);
    LogWatch log;
    Camera camera(record);
    EXPECT_EQ(1, log.Count("Camera \"MainCamera\": the projection matrix has 3 values"));
}

TEST_F(CameraTest, FourByThreeFieldOfView) {
    Camera camera("Wide");
    camera.SetFieldOfView(1.0f);
    camera.SetAspectRatio(4.0f / 3.0f);
    const D3DXMATRIX plain = *camera.GetProjectionMatrix();
    camera.Set43FieldOfView(true);
    EXPECT_TRUE(MatricesNear(plain, *camera.GetProjectionMatrix(), 1e-6f));
    // On a wider screen the horizontal extent stays, so the vertical angle shrinks.
    camera.SetAspectRatio(16.0f / 9.0f);
    const float verticalAngle = 2.0f * std::atan(1.0f / camera.GetProjectionMatrix()->_22);
    EXPECT_LT(verticalAngle, 1.0f);
    EXPECT_NEAR(std::tan(0.5f) * 4.0f / 3.0f, std::tan(verticalAngle / 2) * 16.0f / 9.0f, 1e-5f);
    EXPECT_FLOAT_EQ(1.0f, camera.GetFieldOfView());
}

TEST_F(CameraTest, FieldOfViewBlend) {
    Camera camera("Zoom");
    camera.SetFieldOfView(1.0f, 0.0f);
    EXPECT_FLOAT_EQ(1.0f, camera.GetFieldOfView());
    camera.SetFieldOfView(0.5f, 2.0f);
    EXPECT_FLOAT_EQ(1.0f, camera.GetFieldOfView());
    SetGlobalClock(1.0f);
    camera.UpdateViewMatrix();
    EXPECT_NEAR(0.75f, camera.GetFieldOfView(), 1e-5f);
    SetGlobalClock(1.5f);
    camera.UpdateViewMatrix();
    EXPECT_NEAR(0.5f + 0.5f * CosineEase(0.25f), camera.GetFieldOfView(), 1e-5f);
    SetGlobalClock(2.0f);
    camera.UpdateViewMatrix();
    EXPECT_FLOAT_EQ(0.5f, camera.GetFieldOfView());
    // The blend has ended: a later clock leaves the angle alone.
    camera.SetFieldOfView(0.7f);
    SetGlobalClock(3.0f);
    camera.UpdateViewMatrix();
    EXPECT_FLOAT_EQ(0.7f, camera.GetFieldOfView());
    EXPECT_TRUE(MatricesNear(PerspectiveFovLH(0.7f, camera.GetAspectRatio(), 10, 10000),
                             *camera.GetProjectionMatrix(), 1e-4f));
}

TEST_F(CameraTest, CosineEaseEnds) {
    EXPECT_FLOAT_EQ(0.0f, CosineEase(0));
    EXPECT_FLOAT_EQ(0.5f, CosineEase(0.5f));
    EXPECT_FLOAT_EQ(1.0f, CosineEase(1));
}

// ---------------------------------------------------------------------------
// View

TEST_F(CameraTest, UntargetedCameraLooksAlongLocalMinusZ) {
    Camera camera("Still");
    camera.UpdateViewMatrix();
    EXPECT_TRUE(MatricesNear(Scaling(1, 1, -1), *camera.GetViewMatrix()));
    const D3DXVECTOR3 direction = camera.GetDirection();
    EXPECT_NEAR(-1.0f, direction.z, 1e-6f);
    EXPECT_NEAR(1.0f, camera.GetUpVector().y, 1e-6f);
    EXPECT_NEAR(1.0f, camera.GetRightVector().x, 1e-6f);

    // The scene's camera looking along +Y from (0, -10, 2).
    Camera main(CameraRecord("MainCamera"));
    PlaceCamera(main, Multiply(RotationX(kQuarterTurn), Translation(0, -10, 2)));
    main.UpdateViewMatrix();
    const D3DXVECTOR3 ahead = ToView(main, D3DXVECTOR3(0, 10, 2));
    EXPECT_NEAR(0.0f, ahead.x, 1e-4f);
    EXPECT_NEAR(0.0f, ahead.y, 1e-4f);
    EXPECT_NEAR(20.0f, ahead.z, 1e-4f);
}

TEST_F(CameraTest, TargetsTurnTheViewWithZUp) {
    Camera camera("Watcher");
    PlaceCamera(camera, Translation(0, -10, 0));
    camera.SetTargetPoint(D3DXVECTOR3(0, 0, 0));
    camera.UpdateViewMatrix();
    const D3DXVECTOR3 target = ToView(camera, D3DXVECTOR3(0, 0, 0));
    EXPECT_NEAR(0.0f, target.x, 1e-4f);
    EXPECT_NEAR(0.0f, target.y, 1e-4f);
    EXPECT_NEAR(10.0f, target.z, 1e-4f);
    // World +Z is up on screen, world +X to the right.
    EXPECT_GT(ToView(camera, D3DXVECTOR3(0, 0, 3)).y, 2.9f);
    EXPECT_GT(ToView(camera, D3DXVECTOR3(3, 0, 0)).x, 2.9f);

    // An object target wins over nothing; clearing goes back to the node's own axis.
    Object thing("Thing");
    thing.SetWorldMatrix(ToMatrix(Translation(10, -10, 0)));
    camera.SetTarget(&thing);
    EXPECT_EQ(&thing, camera.GetTarget());
    EXPECT_EQ(thing.GetPosition(), camera.GetTargetPosition());
    camera.UpdateViewMatrix();
    EXPECT_NEAR(10.0f, ToView(camera, D3DXVECTOR3(10, -10, 0)).z, 1e-4f);
    camera.ClearTarget();
    EXPECT_EQ(nullptr, camera.GetTarget());
    EXPECT_EQ(0.0f, camera.GetTargetPosition()->x);
    camera.UpdateViewMatrix();
    EXPECT_TRUE(MatricesNear(Multiply(Translation(0, 10, 0), Scaling(1, 1, -1)),
                             *camera.GetViewMatrix()));
}

TEST_F(CameraTest, SwapYZ) {
    Camera camera("Navigator");
    camera.SetSwapYZ(true);
    camera.SetPosition(D3DXVECTOR3(1, 2, 3));
    const D3DXVECTOR3 &local = *camera.GetLocalPosition();
    EXPECT_EQ(D3DXVECTOR3(1, 3, 2), local);
    camera.SetWorldMatrix(ToMatrix(Translation(1, 3, 2)));
    EXPECT_EQ(D3DXVECTOR3(1, 2, 3), *camera.GetPosition());
    // The copy holds a fourth element like the world row does.
    EXPECT_EQ(1.0f, reinterpret_cast<const float *>(camera.GetPosition())[3]);
    camera.SetSwapYZ(false);
    EXPECT_EQ(D3DXVECTOR3(1, 3, 2), *camera.GetPosition());
}

TEST_F(CameraTest, HeightLockKeepsTheCapturedHeight) {
    Camera camera("Walker");
    PlaceCamera(camera, Translation(0, 0, 5));
    camera.LockHeight();
    camera.UpdateViewMatrix();
    PlaceCamera(camera, Translation(4, 0, 9));
    camera.UpdateViewMatrix();
    EXPECT_EQ(5.0f, camera.GetWorldMatrix()->_43);
    EXPECT_EQ(4.0f, camera.GetWorldMatrix()->_41);
    camera.UnlockHeight();
    PlaceCamera(camera, Translation(4, 0, 9));
    camera.UpdateViewMatrix();
    EXPECT_EQ(9.0f, camera.GetWorldMatrix()->_43);
}

TEST_F(CameraTest, MirrorReflectsTheView) {
    Camera camera("Mirror");
    PlaceCamera(camera, Translation(0, 0, 5));
    camera.UpdateViewMatrix();
    const D3DXMATRIX plain = *camera.GetViewMatrix();
    camera.mirror = true;
    camera.UpdateViewMatrix();
    D3DXMATRIX reflect, flip;
    const D3DXPLANE ground(0, 0, 1, 0);
    D3DXMatrixReflect(&reflect, &ground);
    D3DXMatrixScaling(&flip, 1, -1, 1);
    EXPECT_TRUE(MatricesNear(reflect * plain * flip, *camera.GetViewMatrix()));
}

TEST_F(CameraTest, RayThroughTheCentreIsTheViewDirection) {
    Camera camera(CameraRecord("MainCamera"));
    PlaceCamera(camera, Multiply(RotationX(kQuarterTurn), Translation(0, -10, 2)));
    camera.UpdateViewMatrix();
    D3DXVECTOR3 ray;
    camera.GetRayDirection(0.5f, 0.5f, &ray);
    EXPECT_NEAR(0.0f, ray.x, 1e-3f);
    EXPECT_NEAR(1.0f, ray.y, 1e-3f);
    EXPECT_NEAR(0.0f, ray.z, 1e-3f);
    // The top-left corner lies left of and above the centre.
    camera.GetRayDirection(0.0f, 0.0f, &ray);
    EXPECT_LT(ray.x, -0.1f);
    EXPECT_GT(ray.z, 0.1f);
}

TEST_F(CameraTest, EulerAngles) {
    Camera camera("Angles");
    float x, y, z;
    PlaceCamera(camera, RotationX(0.3f));
    EXPECT_TRUE(camera.GetEulerAngles(&x, &y, &z));
    EXPECT_NEAR(-0.3f, x, 1e-5f);
    EXPECT_NEAR(0.0f, y, 1e-5f);
    EXPECT_NEAR(0.0f, z, 1e-5f);
    // m13 at -1 and 1: the locked cases.
    PlaceCamera(camera, RotationY(kQuarterTurn));
    EXPECT_FALSE(camera.GetEulerAngles(&x, &y, &z));
    EXPECT_NEAR(-kQuarterTurn, y, 1e-5f);
    PlaceCamera(camera, RotationY(-kQuarterTurn));
    EXPECT_FALSE(camera.GetEulerAngles(&x, &y, &z));
    EXPECT_NEAR(kQuarterTurn, y, 1e-5f);
    EXPECT_EQ(0.0f, z);
}

TEST_F(CameraTest, CopyTakesEveryCameraField) {
    Object parent("Rig");
    Camera source(CameraRecord("MainCamera"));
    parent.AddChild(&source);
    source.SetSwapYZ(true);
    source.Set43FieldOfView(true);
    source.SetTargetPoint(D3DXVECTOR3(1, 2, 3));
    Camera copy(source, "Copy");
    EXPECT_EQ("Copy", copy.GetName());
    EXPECT_EQ(&parent, copy.GetParent());
    EXPECT_TRUE(parent.HasChild(&copy));
    EXPECT_TRUE(copy.GetSwapYZ());
    EXPECT_TRUE(copy.Is43FieldOfView());
    EXPECT_EQ(D3DXVECTOR3(1, 2, 3), *copy.GetTargetPosition());
    EXPECT_FLOAT_EQ(source.GetFieldOfView(), copy.GetFieldOfView());
    EXPECT_TRUE(MatricesNear(*source.GetProjectionMatrix(), *copy.GetProjectionMatrix(), 0));
}

// ---------------------------------------------------------------------------
// Frustum planes and the applied camera

TEST_F(CameraTest, PlanesHoldWhatTheCameraSees) {
    Camera camera(CameraRecord("MainCamera"));
    PlaceCamera(camera, Multiply(RotationX(kQuarterTurn), Translation(0, -10, 2)));
    camera.UpdateViewMatrix();
    camera.UpdateFrustumPlanes();
    const D3DXPLANE *planes = camera.GetFrustumPlanes();

    // Points in world space: the camera at (0, -10, 2) looks along +Y.
    const D3DXVECTOR3 inside(1, 40, 3);
    for (int i = 0; i < FRUSTUM_PLANE_COUNT; ++i)
        EXPECT_GE(PlaneValue(planes[i], inside), 0.0f) << i;

    struct Case {
        const char *what;
        D3DXVECTOR3 point;
        int outside;
    };
    // Half the vertical angle is 0.5 rad; horizontally atan(1.5 tan 0.5) = 0.69 rad.
    const Case cases[] = {
        {"left", D3DXVECTOR3(-50, 40, 2), FRUSTUM_LEFT},
        {"right", D3DXVECTOR3(50, 40, 2), FRUSTUM_RIGHT},
        {"top", D3DXVECTOR3(0, 40, 40), FRUSTUM_TOP},
        {"bottom", D3DXVECTOR3(0, 40, -40), FRUSTUM_BOTTOM},
        {"near", D3DXVECTOR3(0, -9.5f, 2), FRUSTUM_NEAR},
        {"far", D3DXVECTOR3(0, 1000, 2), FRUSTUM_FAR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < FRUSTUM_PLANE_COUNT; ++i) {
            if (i == c.outside)
                EXPECT_LT(PlaneValue(planes[i], c.point), 0.0f);
            else
                EXPECT_GE(PlaneValue(planes[i], c.point), 0.0f) << i;
        }
    }
    // A point exactly on the near plane counts as inside.
    EXPECT_NEAR(0.0f, PlaneValue(planes[FRUSTUM_NEAR], D3DXVECTOR3(0, -9, 2)), 1e-5f);
}

TEST_F(CameraTest, ApplyPublishesTheCameraAndItsPlanes) {
    RenderStateManager *manager = RenderStateManager::Instance();
    Camera camera(CameraRecord("MainCamera"));
    PlaceCamera(camera, Multiply(RotationX(kQuarterTurn), Translation(0, -10, 2)));
    camera.Apply();
    EXPECT_EQ(&camera, Camera::GetApplied());
    for (int i = 0; i < FRUSTUM_PLANE_COUNT; ++i)
        EXPECT_EQ(camera.GetFrustumPlanes()[i], Camera::GetCurrentFrustumPlanes()[i]) << i;
    EXPECT_TRUE(MatricesNear(*camera.GetViewMatrix(), *manager->GetTransform(D3DTS_VIEW), 0));
    EXPECT_TRUE(MatricesNear(*camera.GetProjectionMatrix(),
                             *manager->GetTransform(D3DTS_PROJECTION), 0));

    Camera other(CameraRecord("TopCamera"));
    other.Apply();
    EXPECT_EQ(&other, Camera::GetApplied());
    EXPECT_EQ(other.GetFrustumPlanes()[FRUSTUM_FAR], Camera::GetCurrentFrustumPlanes()[FRUSTUM_FAR]);
}

TEST_F(CameraTest, DestroyedCameraIsNeitherAppliedNorCurrent) {
    std::unique_ptr<Camera> camera(new Camera("Gone"));
    camera->Apply();
    Object::SetCurrentCamera(camera.get());
    EXPECT_EQ(camera.get(), Camera::GetApplied());
    camera.reset();
    EXPECT_EQ(nullptr, Camera::GetApplied());
    EXPECT_EQ(nullptr, Object::GetCurrentCamera());
    // Whatever reads them afterwards sees no camera.
    EXPECT_EQ(D3DXVECTOR3(0, 0, 1), Camera::GetCurrentUpVector());

    // Another camera's destruction leaves the slots alone.
    Camera kept("Kept");
    kept.Apply();
    Object::SetCurrentCamera(&kept);
    { Camera passing("Passing"); }
    EXPECT_EQ(&kept, Camera::GetApplied());
    EXPECT_EQ(&kept, Object::GetCurrentCamera());
}

TEST_F(CameraTest, CurrentUpVectorFollowsSwap) {
    Camera camera("Up");
    Object::SetCurrentCamera(&camera);
    EXPECT_EQ(D3DXVECTOR3(0, 1, 0), Camera::GetCurrentUpVector());
    camera.SetSwapYZ(true);
    EXPECT_EQ(D3DXVECTOR3(0, 0, 1), Camera::GetCurrentUpVector());
}

// ---------------------------------------------------------------------------
// Billboards turn to the current camera

TEST_F(CameraTest, AxisLockedBillboardPointsLocalYAtTheCamera) {
    Object root("Root");
    ScenePack::ObjectProperties record;
    SetObject(&record, "bb_Tree");
    Object fromRecord(record);
    fromRecord.SetBillboard(true);
    root.AddChild(&fromRecord);
    Camera camera("Eye");
    PlaceCamera(camera, Translation(10, 0, 3));
    Object::SetCurrentCamera(&camera);
    root.UpdateTree();
    const D3DXMATRIX &world = *fromRecord.GetWorldMatrix();
    // Local Y toward the camera in the XY plane, local Z untouched.
    EXPECT_NEAR(1.0f, world._21, 1e-5f);
    EXPECT_NEAR(0.0f, world._22, 1e-5f);
    EXPECT_NEAR(0.0f, world._11, 1e-5f);
    EXPECT_NEAR(-1.0f, world._12, 1e-5f);
    EXPECT_NEAR(1.0f, world._33, 1e-5f);

    // A camera straight above leaves the billboard as it was, and finite.
    PlaceCamera(camera, Translation(0, 0, 10));
    root.UpdateTree();
    EXPECT_TRUE(MatricesNear(Identity(), *fromRecord.GetWorldMatrix()));
}

TEST_F(CameraTest, FreeBillboardFacesTheCameraWithItsUp) {
    Object root("Root");
    ScenePack::ObjectProperties record;
    SetObject(&record, "bb2_Cloud", "", Multiply(Multiply(Scaling(2, 2, 2), RotationZ(0.7f)),
                                                   Translation(0, 0, 0)));
    Object cloud(record);
    cloud.SetBillboard(true);
    cloud.MakeFreeBillboard();
    root.AddChild(&cloud);
    // The camera at (0, -10, 0) looks along +Y with world Z up.
    Camera camera("Eye");
    PlaceCamera(camera, Multiply(RotationX(kQuarterTurn), Translation(0, -10, 0)));
    Object::SetCurrentCamera(&camera);
    root.UpdateTree();
    // Local Y at the camera, local Z up, local X = d x up; the scale stays.
    EXPECT_TRUE(MatricesNear(Scaling(-2, -2, 2), *cloud.GetWorldMatrix(), 1e-5f));
}

TEST_F(CameraTest, UpFollowingBillboardTurnsOnlyAboutItsZ) {
    // The sign's local Y turns to the camera's up as seen in the sign's XY
    // plane, negated, and its local X a quarter turn from there; its own turn
    // about Z is replaced, its Z and place stay.
    const struct {
        const char *name;
        MatrixValues camera;
        MatrixValues expected;
    } cases[] = {
        {"from above, up along +Y", Translation(0, 20, 30), Multiply(RotationZ(2 * kQuarterTurn), Translation(0, 20, 0))},
        {"from above, up along +X", Multiply(RotationZ(-kQuarterTurn), Translation(0, 20, 30)),
         Multiply(RotationZ(kQuarterTurn), Translation(0, 20, 0))},
        {"from above, up along -X+Y", Multiply(RotationZ(0.5f * kQuarterTurn), Translation(3, 25, 30)),
         Multiply(RotationZ(2.5f * kQuarterTurn), Translation(0, 20, 0))},
        // A level camera's up is the sign's own Z: nothing to turn to.
        {"level, up along +Z", Multiply(RotationX(kQuarterTurn), Translation(0, -10, 2)),
         Multiply(RotationZ(0.5f), Translation(0, 20, 0))},
        // A camera at the origin gives no up direction: the sign stays unturned.
        {"at the origin", Identity(), Multiply(RotationZ(0.5f), Translation(0, 20, 0))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Object root("Root");
        ScenePack::ObjectProperties record;
        SetObject(&record, "bb3Sign", "", Multiply(RotationZ(0.5f), Translation(0, 20, 0)));
        Object sign(record);
        root.AddChild(&sign);
        Camera camera("Eye");
        PlaceCamera(camera, c.camera);
        Object::SetCurrentCamera(&camera);
        camera.UpdateViewMatrix();
        root.UpdateTree();
        const D3DXMATRIX &world = *sign.GetWorldMatrix();
        for (int i = 0; i < 16; ++i)
            EXPECT_TRUE(std::isfinite((&world._11)[i])) << i;
        EXPECT_TRUE(MatricesNear(c.expected, world, 1e-5f));
        Object::SetCurrentCamera(nullptr);
    }
}

TEST_F(CameraTest, BillboardWithoutCameraIsNotTurned) {
    Object root("Root");
    Object tree("bb_Tree");
    tree.SetBillboard(true);
    tree.SetLocalMatrix(ToMatrix(RotationZ(0.3f)));
    root.AddChild(&tree);
    root.UpdateTree();
    EXPECT_TRUE(MatricesNear(RotationZ(0.3f), *tree.GetWorldMatrix()));
}
