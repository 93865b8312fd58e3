// The orbiting controlled camera: its start over the globe, zoom and roll keys,
// turns around the origin, the look within its limits, the cursor box, its
// state slots, and a camera sitting on its centre.

#include "Engine/RoundControlledCamera.h"
#include "CameraTestSupport.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

float Length(const D3DXVECTOR3 &v) { return D3DXVec3Length(&v); }

// The angle between the inward direction (towards the centre) and the look.
float LookAngle(const CRoundControlledCamera &camera) {
    D3DXVECTOR3 inward = camera.GetCentre() - camera.GetNavigationPosition();
    D3DXVec3Normalize(&inward, &inward);
    D3DXVECTOR3 look = camera.GetLookDirection();
    D3DXVec3Normalize(&look, &look);
    return std::acos(D3DXVec3Dot(&inward, &look));
}

D3DXVECTOR3 ToView(const Camera &camera, const D3DXVECTOR3 &point) {
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &point, camera.GetViewMatrix());
    return out;
}

class RoundCameraTest : public ControlledCameraTest {
protected:
    std::unique_ptr<CRoundControlledCamera> MakeCamera() {
        std::unique_ptr<CRoundControlledCamera> camera(new CRoundControlledCamera(false));
        return camera;
    }
    void Tick(CRoundControlledCamera &camera, int ticks = 1) {
        for (int i = 0; i < ticks; ++i)
            camera.UpdateInput();
        camera.UpdateViewMatrix();
    }
};

} // namespace

TEST_F(RoundCameraTest, StartsHighAboveTheCentreLookingAlongY) {
    CControlledCamera *instance = CControlledCamera::GetRoundInstance(false);
    auto *camera = dynamic_cast<CRoundControlledCamera *>(instance);
    ASSERT_NE(nullptr, camera);
    EXPECT_EQ(instance, CControlledCamera::GetInstance(nullptr));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 20000), camera->GetNavigationPosition()));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 20000), *camera->GetPosition()));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 1, 0), camera->GetLookDirection()));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 1), camera->GetUpVector()));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 100), ToView(*camera, D3DXVECTOR3(0, 100, 20000)), 1e-2f));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 1, 0), ToView(*camera, D3DXVECTOR3(0, 0, 20001)), 1e-2f));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(1, 0, 0), ToView(*camera, D3DXVECTOR3(1, 0, 20000)), 1e-2f));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 20000), GetMatrixTranslation(*camera->GetWorldMatrix())));
    EXPECT_FLOAT_EQ(0.5235988f, camera->GetMinimumLookAngle());
    EXPECT_FLOAT_EQ(2.0943952f, camera->GetMaximumLookAngle());
    EXPECT_FALSE(camera->IsStateRecalled());
}

TEST_F(RoundCameraTest, AnExistingFreeCameraIsReturnedInstead) {
    CControlledCamera *free = CControlledCamera::GetInstance(nullptr);
    EXPECT_EQ(free, CControlledCamera::GetRoundInstance(true));
    EXPECT_EQ(nullptr, dynamic_cast<CRoundControlledCamera *>(CControlledCamera::GetInstancePointer()));
}

TEST_F(RoundCameraTest, ZoomKeysMoveAlongTheRayFromTheCentre) {
    struct Case {
        const char *name;
        int key;
        bool alternative;
        bool zoomKeys;
        float distance;   // after three ticks
    } cases[] = {
        {"End moves away", VK_END, false, true, 20300},
        {"Insert moves closer", VK_INSERT, false, true, 19700},
        {"R moves away in the letter layout", 'R', true, true, 20300},
        {"F moves closer in the letter layout", 'F', true, true, 19700},
        {"End does nothing in the letter layout", VK_END, true, true, 20000},
        {"zoom keys switched off", VK_END, false, false, 20000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = MakeCamera();
        camera->alternativeLayout = c.alternative;
        camera->SetFlags(true, true, c.zoomKeys, true);
        m_input.ReleaseAll();
        m_input.Press(c.key);
        Tick(*camera, 3);
        EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, c.distance), camera->GetNavigationPosition(), 1e-2f));
    }
}

TEST_F(RoundCameraTest, ZoomOntoTheCentreStaysDefined) {
    auto camera = MakeCamera();
    camera->SetOrbitRadius(100);
    m_input.Press(VK_INSERT);
    Tick(*camera);
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 0), camera->GetNavigationPosition()));
    EXPECT_TRUE(MatrixFinite(*camera->GetViewMatrix()));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 1), camera->GetUpVector()));
    camera->Apply();
    EXPECT_TRUE(MatrixFinite(*camera->GetViewMatrix()));
    // From the centre it zooms out along the last screen up.
    m_input.ReleaseAll();
    m_input.Press(VK_END);
    Tick(*camera);
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 100), camera->GetNavigationPosition()));
    // Turning, rolling and limits on the centre give finite values too.
    camera->SetOrbitRadius(0);
    camera->SetLookLimits(0.5f, 1.5f);
    m_input.ReleaseAll();
    m_input.Press(VK_LEFT);
    m_input.Press(VK_UP);
    m_input.Press(VK_DELETE);
    m_input.Press(VK_LBUTTON);
    m_input.cursor = POINT{250, 250};
    Tick(*camera, 2);
    EXPECT_TRUE(MatrixFinite(*camera->GetViewMatrix()));
    const D3DXVECTOR3 look = camera->GetLookDirection();
    EXPECT_TRUE(std::isfinite(look.x) && std::isfinite(look.y) && std::isfinite(look.z));
}

TEST_F(RoundCameraTest, ALookAlongTheRayStillGivesAView) {
    auto camera = MakeCamera();
    camera->SetFlags(true, true, true, false);
    camera->SetPositionAndLook(D3DXVECTOR3(0, 0, 500), D3DXVECTOR3(1, 0, 0));
    // Straight down at the centre: the look and the outward direction are parallel.
    camera->SetLookLimits(0, 0);
    camera->UpdateViewMatrix();
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, -1), camera->GetLookDirection()));
    EXPECT_TRUE(MatrixFinite(*camera->GetViewMatrix()));
    EXPECT_NEAR(1.0f, Length(camera->GetUpVector()), 1e-4f);
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 10), ToView(*camera, D3DXVECTOR3(0, 0, 490)), 1e-3f));
}

TEST_F(RoundCameraTest, ArrowKeysTurnAroundTheOrigin) {
    struct Case {
        const char *name;
        int key;
        D3DXVECTOR3 position;   // after one tick from (0, 0, 20000) looking along +Y
    } cases[] = {
        {"left", VK_LEFT, {20000 * std::sin(-0.01f), 0, 20000 * std::cos(0.01f)}},
        {"right", VK_RIGHT, {20000 * std::sin(0.01f), 0, 20000 * std::cos(0.01f)}},
        {"forward", VK_UP, {0, 20000 * std::sin(0.01f), 20000 * std::cos(0.01f)}},
        {"back", VK_DOWN, {0, -20000 * std::sin(0.01f), 20000 * std::cos(0.01f)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = MakeCamera();
        m_input.ReleaseAll();
        m_input.Press(c.key);
        Tick(*camera);
        EXPECT_TRUE(VectorsNear(c.position, camera->GetNavigationPosition(), 0.05f));
        EXPECT_NEAR(20000.0f, Length(camera->GetNavigationPosition()), 0.05f);
        EXPECT_NEAR(1.0f, Length(camera->GetLookDirection()), 1e-5f);
        // The look stays across the ray, as it was.
        EXPECT_NEAR(1.5707964f, LookAngle(*camera), 1e-3f);
    }
    // Many steps keep the distance.
    auto camera = MakeCamera();
    m_input.ReleaseAll();
    m_input.Press(VK_LEFT);
    m_input.Press(VK_UP);
    Tick(*camera, 300);
    EXPECT_NEAR(20000.0f, Length(camera->GetNavigationPosition()), 1.0f);
}

TEST_F(RoundCameraTest, TurnsGoAroundTheOriginNotAnOffCentre) {
    CameraStateSlots slots;
    CameraStateRecord &record = slots[1];
    record.valid = 1;
    record.writer = CAMERA_STATE_ORBIT;
    record.position[2] = 20000;
    record.centre[2] = 5000;
    record.look[1] = 1;
    record.nearPlane = 3;
    record.farPlane = 30000;
    record.fieldOfView = 0.6f;
    record.roll = 0.1f;
    ASSERT_TRUE(SaveCameraStateFile(CAMERA_STATE_FILE_NAME, slots));
    CRoundControlledCamera camera(true);
    camera.SetPersistStates(false);
    ASSERT_TRUE(camera.IsStateRecalled());
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 5000), camera.GetCentre()));
    EXPECT_FLOAT_EQ(0.1f, camera.GetRoll());
    EXPECT_FLOAT_EQ(0.6f, camera.GetFieldOfView());
    EXPECT_FLOAT_EQ(3.0f, camera.GetNearPlane());
    EXPECT_FLOAT_EQ(30000.0f, camera.GetFarPlane());
    m_input.Press(VK_LEFT);
    for (int i = 0; i < 20; ++i)
        camera.UpdateInput();
    EXPECT_NEAR(20000.0f, Length(camera.GetNavigationPosition()), 0.1f);
    EXPECT_GT(std::fabs(Length(camera.GetNavigationPosition() - camera.GetCentre()) - 15000.0f), 1.0f);
}

TEST_F(RoundCameraTest, RollKeys) {
    struct Case {
        const char *name;
        std::vector<int> keys;
        bool rollKeys;
        float roll;   // after two ticks
    } cases[] = {
        {"Delete", {VK_DELETE}, true, -0.02f},
        {"Page Down", {VK_NEXT}, true, 0.02f},
        {"Delete wins", {VK_DELETE, VK_NEXT}, true, -0.02f},
        {"switched off", {VK_DELETE}, false, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = MakeCamera();
        camera->SetFlags(true, c.rollKeys, true, true);
        m_input.ReleaseAll();
        for (int key : c.keys)
            m_input.Press(key);
        Tick(*camera, 2);
        EXPECT_NEAR(c.roll, camera->GetRoll(), 1e-6f);
        // The screen up turns about the look by the roll.
        EXPECT_TRUE(VectorsNear(D3DXVECTOR3(std::sin(c.roll), 0, std::cos(c.roll)), camera->GetUpVector()));
    }
}

TEST_F(RoundCameraTest, TheLookStaysWithinItsLimits) {
    auto camera = MakeCamera();
    m_input.Press(VK_LBUTTON);
    m_input.cursor = POINT{200, 200};
    Tick(*camera);
    ASSERT_NEAR(1.5707964f, LookAngle(*camera), 1e-4f);
    // The mouse down tilts the look towards the centre, 0.0003 radian a pixel.
    m_input.cursor.y += 100;
    Tick(*camera);
    EXPECT_NEAR(1.5707964f - 0.03f, LookAngle(*camera), 1e-4f);
    for (int i = 0; i < 40; ++i) {
        m_input.cursor.y += 150;
        Tick(*camera);
        ASSERT_GE(LookAngle(*camera), 0.5235988f - 1e-4f) << "tick " << i;
    }
    EXPECT_LT(LookAngle(*camera), 0.5235988f + 0.05f);
    // At the limit a tick that also moves sideways keeps its sideways turn.
    const D3DXVECTOR3 before = camera->GetLookDirection();
    m_input.cursor.y += 150;
    m_input.cursor.x += 100;
    Tick(*camera);
    EXPECT_GE(LookAngle(*camera), 0.5235988f - 1e-4f);
    EXPECT_GT(Length(camera->GetLookDirection() - before), 0.05f);
    // Up to the other limit.
    for (int i = 0; i < 80; ++i) {
        m_input.cursor.y -= 150;
        Tick(*camera);
        ASSERT_LE(LookAngle(*camera), 2.0943952f + 1e-4f) << "tick " << i;
    }
    EXPECT_GT(LookAngle(*camera), 2.0943952f - 0.05f);
    // Without clamping the look goes past the limit.
    camera->SetFlags(true, true, true, false);
    for (int i = 0; i < 20; ++i) {
        m_input.cursor.y -= 150;
        Tick(*camera);
    }
    EXPECT_GT(LookAngle(*camera), 2.0943952f + 0.1f);
}

TEST_F(RoundCameraTest, TheCursorStaysInItsBox) {
    auto camera = MakeCamera();
    m_input.Press(VK_LBUTTON);
    m_input.cursor = POINT{12, 200};
    Tick(*camera);
    const D3DXVECTOR3 start = camera->GetLookDirection();
    // From 12 to 5: a move of -7, and the cursor goes back to the middle.
    m_input.cursor = POINT{5, 200};
    Tick(*camera);
    ASSERT_FALSE(m_input.cursorMoves.empty());
    EXPECT_EQ(200, m_input.cursorMoves.back().x);
    EXPECT_EQ(200, m_input.cursorMoves.back().y);
    const D3DXVECTOR3 turned = camera->GetLookDirection();
    // A turn of -7 x -0.002 radian about the outward direction (+Z).
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(-std::sin(0.014f), std::cos(0.014f), 0), turned));
    EXPECT_GT(Length(turned - start), 0.01f);
    // The jump back to the middle is no motion.
    Tick(*camera);
    EXPECT_TRUE(VectorsNear(turned, camera->GetLookDirection()));
    // The same for y above the box.
    m_input.cursor = POINT{200, 405};
    Tick(*camera);
    EXPECT_EQ(200, m_input.cursorMoves.back().y);
    const D3DXVECTOR3 tilted = camera->GetLookDirection();
    Tick(*camera);
    EXPECT_TRUE(VectorsNear(tilted, camera->GetLookDirection()));
}

TEST_F(RoundCameraTest, TheCursorHidesWhileTurning) {
    auto camera = MakeCamera();
    m_input.cursor = POINT{150, 160};
    Tick(*camera);
    m_input.cursor = POINT{170, 160};
    Tick(*camera);
    // The left button is up: no turn, the cursor stays shown.
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 1, 0), camera->GetLookDirection()));
    EXPECT_EQ(0, m_input.hides);
    m_input.Press(VK_LBUTTON);
    Tick(*camera, 3);
    EXPECT_EQ(1, m_input.hides);
    m_input.Release(VK_LBUTTON);
    Tick(*camera, 2);
    EXPECT_EQ(1, m_input.shows);
    EXPECT_EQ(170, m_input.cursorMoves.back().x);
    EXPECT_EQ(160, m_input.cursorMoves.back().y);
    // Turning with the button up when the flag says so.
    camera->SetFlags(false, true, true, true);
    m_input.cursor = POINT{200, 200};
    Tick(*camera);
    m_input.cursor = POINT{260, 200};
    Tick(*camera);
    EXPECT_GT(Length(camera->GetLookDirection() - D3DXVECTOR3(0, 1, 0)), 0.05f);
}

TEST_F(RoundCameraTest, LimitsAndRadiusAimTheCamera) {
    auto camera = MakeCamera();
    camera->SetLookLimits(0.5f, 1.5f);
    EXPECT_NEAR(1.0f, LookAngle(*camera), 1e-4f);
    EXPECT_NEAR(1.0f, Length(camera->GetLookDirection()), 1e-4f);
    camera->SetPositionAndLook(D3DXVECTOR3(0, 3000, 0), D3DXVECTOR3(0, 0, 1));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 3000, 0), camera->GetNavigationPosition()));
    EXPECT_NEAR(1.0f, LookAngle(*camera), 1e-4f);
    // The look leans towards the given one.
    EXPECT_GT(camera->GetLookDirection().z, 0.0f);
    camera->SetOrbitRadius(500);
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 500, 0), camera->GetNavigationPosition()));
}

TEST_F(RoundCameraTest, DigitKeysStoreAndRecallSevenValues) {
    auto camera = MakeCamera();
    camera->SetOrbitRadius(700);
    camera->SetFieldOfView(0.5f);
    m_input.Press(VK_NEXT);
    Tick(*camera, 5);
    m_input.ReleaseAll();
    const D3DXVECTOR3 look = camera->GetLookDirection();

    m_input.Press(VK_CONTROL);
    m_input.Press('5');
    Tick(*camera);
    m_input.ReleaseAll();
    ASSERT_EQ(1, camera->GetState(5).valid);
    EXPECT_EQ(CAMERA_STATE_ORBIT, camera->GetState(5).writer);

    camera->SetOrbitRadius(9000);
    camera->SetFieldOfView(1.1f);
    camera->SetNearPlane(77);
    camera->SetLookLimits(0.2f, 0.4f);
    m_input.Press(VK_DELETE);
    Tick(*camera, 9);
    m_input.ReleaseAll();

    m_input.Press('5');
    Tick(*camera);
    m_input.ReleaseAll();
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 700), camera->GetNavigationPosition()));
    EXPECT_TRUE(VectorsNear(look, camera->GetLookDirection()));
    EXPECT_NEAR(0.05f, camera->GetRoll(), 1e-6f);
    EXPECT_FLOAT_EQ(0.5f, camera->GetFieldOfView());
    EXPECT_FLOAT_EQ(2.0f, camera->GetNearPlane());

    m_input.Press(VK_SHIFT);
    m_input.Press('5');
    Tick(*camera);
    m_input.ReleaseAll();
    EXPECT_EQ(0, camera->GetState(5).valid);
    EXPECT_FALSE(camera->RecallState(5));
    EXPECT_FALSE(camera->StoreState(-1));
    EXPECT_FALSE(camera->RecallState(10));
}

TEST_F(RoundCameraTest, StatesPersistAndTheFreeCamerasAreNotRecalled) {
    CControlledCamera *free = CControlledCamera::GetInstance(nullptr);
    free->SetPosition(D3DXVECTOR3(1, 2, 3));
    free->StoreState(1);
    CControlledCamera::SetInstance(nullptr);

    auto *camera = static_cast<CRoundControlledCamera *>(CControlledCamera::GetRoundInstance(true));
    EXPECT_FALSE(camera->IsStateRecalled());
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 20000), camera->GetNavigationPosition()));
    EXPECT_FALSE(camera->RecallState(1));
    camera->SetOrbitRadius(4321);
    camera->StoreState(2);
    CControlledCamera::SetInstance(nullptr);

    camera = static_cast<CRoundControlledCamera *>(CControlledCamera::GetRoundInstance(true));
    EXPECT_FALSE(camera->IsStateRecalled());   // slot 1 is the free camera's
    EXPECT_TRUE(camera->RecallState(2));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 4321), camera->GetNavigationPosition()));
    camera->StoreState(1);
    CControlledCamera::SetInstance(nullptr);

    camera = static_cast<CRoundControlledCamera *>(CControlledCamera::GetRoundInstance(true));
    EXPECT_TRUE(camera->IsStateRecalled());
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 4321), camera->GetNavigationPosition()));
    CControlledCamera::SetInstance(nullptr);

    // Without persisting it neither reads nor writes the file.
    const std::vector<uint8_t> before = ReadFileBytes(CAMERA_STATE_FILE_NAME);
    camera = static_cast<CRoundControlledCamera *>(CControlledCamera::GetRoundInstance(false));
    EXPECT_FALSE(camera->IsStateRecalled());
    camera->StoreState(3);
    CControlledCamera::SetInstance(nullptr);
    EXPECT_EQ(before, ReadFileBytes(CAMERA_STATE_FILE_NAME));
}

TEST_F(RoundCameraTest, KeysItHandles) {
    auto camera = MakeCamera();
    const int always[] = {VK_LBUTTON, VK_CONTROL, VK_CAPITAL, 255, '0', '7', '9'};
    const int arrows[] = {VK_NEXT, VK_END, VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN, VK_INSERT, VK_DELETE};
    const int letters[] = {'A', 'D', 'F', 'R', 'S', 'W'};
    const int never[] = {VK_RBUTTON, VK_MBUTTON, VK_SHIFT, 'Q', VK_SPACE, VK_PRIOR};
    for (bool alternative : {false, true}) {
        camera->alternativeLayout = alternative;
        for (int key : always)
            EXPECT_TRUE(camera->IsKeyHandled(key)) << key;
        for (int key : arrows)
            EXPECT_EQ(!alternative, camera->IsKeyHandled(key)) << key;
        for (int key : letters)
            EXPECT_EQ(alternative, camera->IsKeyHandled(key)) << key;
        for (int key : never)
            EXPECT_FALSE(camera->IsKeyHandled(key)) << key;
    }
}

TEST(RoundCameraView, ViewFromThreeAxes) {
    D3DXMATRIX view;
    BuildViewMatrix(&view, D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(5, 6, 7));
    D3DXVECTOR3 out;
    const D3DXVECTOR3 ahead(15, 6, 7), right(5, 8, 7), above(5, 6, 10);
    D3DXVec3TransformCoord(&out, &ahead, &view);
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 10), out));
    D3DXVec3TransformCoord(&out, &right, &view);
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(2, 0, 0), out));
    D3DXVec3TransformCoord(&out, &above, &view);
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 3, 0), out));
}
