// The free-flying controlled camera: how it starts, what keys and mouse motion
// do in one tick (driven through a scripted input source), the limits of its
// turns, the cursor rules, the state slots and their file, and its timer.

#include "Engine/ControlledCamera.h"
#include "Engine/RoundControlledCamera.h"
#include "CameraTestSupport.h"
#include "foundation/Timer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

D3DXVECTOR3 Forward(const CControlledCamera &camera) {
    const D3DXMATRIX &m = camera.GetOrientation();
    return D3DXVECTOR3(m._31, m._32, m._33);
}

float Elevation(const CControlledCamera &camera) { return std::acos(Forward(camera).y); }

D3DXMATRIX RotationX(float angle) {
    D3DXMATRIX m;
    D3DXMatrixRotationX(&m, angle);
    return m;
}

D3DXMATRIX RotationY(float angle) {
    D3DXMATRIX m;
    D3DXMatrixRotationY(&m, angle);
    return m;
}

// A state file with slot 1 stored by the free-flying camera.
CameraStateSlots SlotOneFile(const D3DXMATRIX &orientation, const D3DXVECTOR3 &position, float fieldOfView) {
    CameraStateSlots slots;
    CameraStateRecord &record = slots[1];
    record.valid = 1;
    record.writer = CAMERA_STATE_NAVIGATION;
    std::memcpy(record.orientation, &orientation, sizeof(record.orientation));
    std::memcpy(record.position, &position, sizeof(record.position));
    record.fieldOfView = fieldOfView;
    record.nearPlane = 5;
    record.farPlane = 6;
    return slots;
}

class PlainWindow {
public:
    PlainWindow() {
        m_window = CreateWindowExA(0, "STATIC", "cameras", WS_POPUP, 100, 100, 200, 150, nullptr, nullptr,
                                   GetModuleHandleA(nullptr), nullptr);
    }
    ~PlainWindow() { DestroyWindow(m_window); }
    HWND Get() const { return m_window; }

private:
    HWND m_window;
};

} // namespace

// ---------------------------------------------------------------------------
// Creation

TEST_F(ControlledCameraTest, FreshInstanceWithoutFileOrSceneCamera) {
    CControlledCamera *camera = CControlledCamera::GetInstance(nullptr);
    ASSERT_NE(nullptr, camera);
    EXPECT_EQ(camera, CControlledCamera::GetInstancePointer());
    EXPECT_EQ("ControlledCamera", camera->GetName());
    EXPECT_EQ(OBJECT_TYPE_CAMERA, camera->GetType());
    EXPECT_FLOAT_EQ(100.0f, camera->GetNearPlane());
    EXPECT_FLOAT_EQ(260000.0f, camera->GetFarPlane());
    EXPECT_FLOAT_EQ(40.0f, camera->GetSpeed());
    EXPECT_FLOAT_EQ(1.0471976f, camera->GetFieldOfView());
    EXPECT_FALSE(camera->IsStateRecalled());
    EXPECT_TRUE(MatricesNearIdentity(camera->GetOrientation()));
    // A later call returns the same camera whatever it is given.
    Camera other("Other");
    EXPECT_EQ(camera, CControlledCamera::GetInstance(&other));
    EXPECT_EQ(camera, CControlledCamera::GetRoundInstance(true));
}

TEST_F(ControlledCameraTest, StartsWhereTheSceneCameraIs) {
    Camera scene("Scene");
    D3DXMATRIX world = RotationX(0.3f);
    world._41 = 10;
    world._42 = 20;
    world._43 = 30;
    scene.SetLocalMatrix(world);
    scene.SetWorldMatrix(world);
    CControlledCamera *camera = CControlledCamera::GetInstance(&scene);
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(10, 30, 20), camera->GetNavigationPosition()));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(10, 20, 30), *camera->GetPosition()));
    EXPECT_NEAR(10.0f, camera->GetNearPlane(), 1e-3f);
    EXPECT_NEAR(10000.0f, camera->GetFarPlane(), 1.0f);
    EXPECT_NEAR(50.0f, camera->GetSpeed(), 0.01f);
    EXPECT_EQ(0, std::memcmp(scene.GetProjectionMatrix(), camera->GetProjectionMatrix(), sizeof(D3DXMATRIX)));
    const D3DXVECTOR2 angles = camera->GetAngles();
    EXPECT_NEAR(-0.3f + 1.5707964f, angles.x, 1e-5f);
    EXPECT_NEAR(0.0f, angles.y, 1e-5f);
    EXPECT_TRUE(MatricesNearIdentity(camera->GetOrientation()));
    EXPECT_FALSE(camera->IsStateRecalled());
}

TEST_F(ControlledCameraTest, SlotOneOfTheFileWinsOverTheSceneCamera) {
    ASSERT_TRUE(SaveCameraStateFile(CAMERA_STATE_FILE_NAME,
                                    SlotOneFile(RotationY(0.5f), D3DXVECTOR3(1, 2, 3), 0.8f)));
    Camera scene("Scene");
    CControlledCamera *camera = CControlledCamera::GetInstance(&scene);
    EXPECT_TRUE(camera->IsStateRecalled());
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(1, 2, 3), camera->GetNavigationPosition()));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(std::sin(0.5f), 0, std::cos(0.5f)), Forward(*camera)));
    EXPECT_FLOAT_EQ(0.8f, camera->GetFieldOfView());
    EXPECT_FLOAT_EQ(175.0f, camera->GetSpeed());
    // The slot's planes are not taken.
    EXPECT_FLOAT_EQ(2.0f, camera->GetNearPlane());
    EXPECT_FLOAT_EQ(70000.0f, camera->GetFarPlane());
}

TEST_F(ControlledCameraTest, ViewLooksAlongNavigationZWithHeightUp) {
    CControlledCamera camera;
    camera.SetPersistStates(false);
    camera.SetPosition(D3DXVECTOR3(1, 2, 3));
    camera.UpdateViewMatrix();
    // Navigation (x, y, z) is scene (x, z, y): ahead is scene +Y, up scene +Z.
    D3DXVECTOR3 view;
    const D3DXVECTOR3 ahead(1, 3 + 10, 2), above(1, 3, 2 + 1), eye(1, 3, 2);
    D3DXVec3TransformCoord(&view, &eye, camera.GetViewMatrix());
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 0), view));
    D3DXVec3TransformCoord(&view, &ahead, camera.GetViewMatrix());
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 10), view));
    D3DXVec3TransformCoord(&view, &above, camera.GetViewMatrix());
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 1, 0), view));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 1), camera.GetUpVector()));
    EXPECT_TRUE(VectorsNear(eye, GetMatrixTranslation(*camera.GetWorldMatrix())));
    EXPECT_TRUE(VectorsNear(eye, *camera.GetPosition()));
}

TEST_F(ControlledCameraTest, SettersStoreAndUpdateTheView) {
    CControlledCamera camera;
    camera.SetPersistStates(false);
    camera.SetAngles(0.25f, -0.5f);
    EXPECT_EQ(D3DXVECTOR2(0.25f, -0.5f), camera.GetAngles());
    camera.SetOrientation(RotationY(1.0f));
    // Ahead is now turned from scene +Y towards scene +X.
    D3DXVECTOR3 view;
    const D3DXVECTOR3 ahead(std::sin(1.0f) * 10, std::cos(1.0f) * 10, 0);
    D3DXVec3TransformCoord(&view, &ahead, camera.GetViewMatrix());
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 10), view));
    camera.SetSpeeds(7, 8, 9, 0.1f, 0.2f, 0.3f);
    EXPECT_FLOAT_EQ(7.0f, camera.GetSpeed());
}

// ---------------------------------------------------------------------------
// One tick

TEST_F(ControlledCameraTest, KeysAndMouseMoveTheCamera) {
    struct Case {
        const char *name;
        std::vector<int> keys;
        bool caps;
        bool alternative;
        int dx, dy, wheel;
        D3DXVECTOR3 expected;   // navigation position after one tick from the origin
    } cases[] = {
        {"left arrow", {VK_LEFT}, false, false, 0, 0, 0, {-40, 0, 0}},
        {"right arrow", {VK_RIGHT}, false, false, 0, 0, 0, {40, 0, 0}},
        {"up arrow goes forward", {VK_UP}, false, false, 0, 0, 0, {0, 0, 40}},
        {"down arrow goes back", {VK_DOWN}, false, false, 0, 0, 0, {0, 0, -40}},
        {"End goes up", {VK_END}, false, false, 0, 0, 0, {0, 40, 0}},
        {"Insert goes down", {VK_INSERT}, false, false, 0, 0, 0, {0, -40, 0}},
        {"End and Insert cancel", {VK_END, VK_INSERT}, false, false, 0, 0, 0, {0, 0, 0}},
        {"left wins over right", {VK_LEFT, VK_RIGHT}, false, false, 0, 0, 0, {-40, 0, 0}},
        {"forward wins over back", {VK_UP, VK_DOWN}, false, false, 0, 0, 0, {0, 0, 40}},
        {"sideways and forward together", {VK_LEFT, VK_UP}, false, false, 0, 0, 0, {-40, 0, 40}},
        {"Caps Lock takes a fifth", {VK_UP}, true, false, 0, 0, 0, {0, 0, 8}},
        {"Caps Lock on height", {VK_END}, true, false, 0, 0, 0, {0, 8, 0}},
        {"wheel notch", {}, false, false, 0, 0, 120, {0, 0, 240}},
        {"wheel outweighs the forward key", {VK_UP}, false, false, 0, 0, 120, {0, 0, 240}},
        {"wheel back with the back key", {VK_DOWN}, false, false, 0, 0, -120, {0, 0, -240}},
        {"wheel with Caps Lock", {}, true, false, 0, 0, 120, {0, 0, 48}},
        {"right button pans sideways", {VK_RBUTTON}, false, false, 10, 0, 0, {120, 0, 0}},
        {"right button pans down", {VK_RBUTTON}, false, false, 0, 10, 0, {0, -120, 0}},
        {"mouse alone does not move", {}, false, false, 10, 10, 0, {0, 0, 0}},
        {"letter keys are off by default", {'A', 'W', 'R'}, false, false, 0, 0, 0, {0, 0, 0}},
        {"A in the letter layout", {'A'}, false, true, 0, 0, 0, {-40, 0, 0}},
        {"D in the letter layout", {'D'}, false, true, 0, 0, 0, {40, 0, 0}},
        {"W in the letter layout", {'W'}, false, true, 0, 0, 0, {0, 0, 40}},
        {"S in the letter layout", {'S'}, false, true, 0, 0, 0, {0, 0, -40}},
        {"R in the letter layout", {'R'}, false, true, 0, 0, 0, {0, 40, 0}},
        {"F in the letter layout", {'F'}, false, true, 0, 0, 0, {0, -40, 0}},
        {"arrows are off in the letter layout", {VK_LEFT, VK_UP, VK_END}, false, true, 0, 0, 0, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CControlledCamera camera;
        camera.SetPersistStates(false);
        camera.alternativeLayout = c.alternative;
        m_input.totals = MouseTotals();   // a new camera starts from totals of 0
        m_input.ReleaseAll();
        for (int key : c.keys)
            m_input.Press(key);
        m_input.SetCapsToggled(c.caps);
        m_input.MoveMouse(c.dx, c.dy, c.wheel);
        camera.UpdateInput();
        EXPECT_TRUE(VectorsNear(c.expected, camera.GetNavigationPosition()));
        EXPECT_TRUE(MatricesNearIdentity(camera.GetOrientation()));
        // The same motion does not come again at the next tick.
        m_input.ReleaseAll();
        camera.UpdateInput();
        EXPECT_TRUE(VectorsNear(c.expected, camera.GetNavigationPosition()));
    }
}

TEST_F(ControlledCameraTest, LeftOrMiddleButtonTurns) {
    struct Case {
        const char *name;
        int button;
        int dx, dy;
        D3DXVECTOR3 forward;
    } cases[] = {
        {"left button, mouse right", VK_LBUTTON, 100, 0, {std::sin(0.2f), 0, std::cos(0.2f)}},
        {"left button, mouse left", VK_LBUTTON, -50, 0, {-std::sin(0.1f), 0, std::cos(0.1f)}},
        {"left button, mouse down looks down", VK_LBUTTON, 0, 100, {0, -std::sin(0.2f), std::cos(0.2f)}},
        {"left button, mouse up looks up", VK_LBUTTON, 0, -100, {0, std::sin(0.2f), std::cos(0.2f)}},
        {"middle button", VK_MBUTTON, 100, 0, {std::sin(0.2f), 0, std::cos(0.2f)}},
        {"right button does not turn", VK_RBUTTON, 0, 0, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CControlledCamera camera;
        camera.SetPersistStates(false);
        m_input.totals = MouseTotals();
        m_input.ReleaseAll();
        m_input.Press(c.button);
        m_input.MoveMouse(c.dx, c.dy);
        camera.UpdateInput();
        EXPECT_TRUE(VectorsNear(c.forward, Forward(camera)));
        m_input.ReleaseAll();
    }
}

TEST_F(ControlledCameraTest, PitchStopsShortOfStraightUpAndDown) {
    CControlledCamera camera;
    camera.SetPersistStates(false);
    // Forward 0.05 radian from straight up: a turn further up is dropped, the
    // turn sideways of the same tick stays.
    camera.SetOrientation(RotationX(-(1.5707964f - 0.05f)));
    ASSERT_NEAR(0.05f, Elevation(camera), 1e-4f);
    m_input.Press(VK_LBUTTON);
    m_input.MoveMouse(50, -100);
    camera.UpdateInput();
    EXPECT_NEAR(0.05f, Elevation(camera), 1e-4f);
    EXPECT_GT(std::fabs(Forward(camera).x), 1e-3f);

    // Many small turns up and then down never reach the poles.
    for (int i = 0; i < 200; ++i) {
        m_input.MoveMouse(0, -5);
        camera.UpdateInput();
        ASSERT_GE(Elevation(camera), 0.0099f) << "tick " << i;
    }
    EXPECT_LT(Elevation(camera), 0.03f);
    for (int i = 0; i < 400; ++i) {
        m_input.MoveMouse(0, 5);
        camera.UpdateInput();
        ASSERT_LE(Elevation(camera), 3.1415927f - 0.0099f) << "tick " << i;
    }
    EXPECT_GT(Elevation(camera), 3.1415927f - 0.03f);
}

TEST_F(ControlledCameraTest, MiddleButtonOrbitsTheOriginWhenNothingIsPicked) {
    CControlledCamera camera;
    camera.SetPersistStates(false);
    camera.SetPosition(D3DXVECTOR3(0, 0, 100));
    m_input.Press(VK_MBUTTON);
    m_input.MoveMouse(100, 0);
    camera.UpdateInput();
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(100 * std::sin(0.2f), 0, 100 * std::cos(0.2f)),
                            camera.GetNavigationPosition(), 1e-3f));
    // The left button turns in place.
    m_input.ReleaseAll();
    m_input.Press(VK_LBUTTON);
    const D3DXVECTOR3 before = camera.GetNavigationPosition();
    m_input.MoveMouse(100, 0);
    camera.UpdateInput();
    EXPECT_TRUE(VectorsNear(before, camera.GetNavigationPosition()));
}

TEST_F(ControlledCameraTest, TurningHoldsTheCursorWhereItWas) {
    CControlledCamera camera;
    camera.SetPersistStates(false);
    m_input.cursor = POINT{50, 60};
    m_input.Press(VK_LBUTTON);
    for (int i = 0; i < 3; ++i) {
        m_input.cursor.x += 7;   // the user moves the mouse
        camera.UpdateInput();
    }
    ASSERT_EQ(3u, m_input.cursorMoves.size());
    for (const POINT &move : m_input.cursorMoves) {
        EXPECT_EQ(57, move.x);
        EXPECT_EQ(60, move.y);
    }
    m_input.ReleaseAll();
    camera.UpdateInput();
    camera.UpdateInput();
    EXPECT_EQ(4u, m_input.cursorMoves.size());
    // Disabling input forgets the hold.
    m_input.Press(VK_MBUTTON);
    camera.UpdateInput();
    camera.SetInputDisabled(true);
    camera.SetInputDisabled(false);
    m_input.ReleaseAll();
    const size_t moves = m_input.cursorMoves.size();
    camera.UpdateInput();
    EXPECT_EQ(moves, m_input.cursorMoves.size());
}

TEST_F(ControlledCameraTest, WithoutAWindowTheCursorIsNotTested) {
    CControlledCamera camera;
    camera.SetPersistStates(false);
    m_input.cursor = POINT{-5000, -5000};
    m_input.Press(VK_RIGHT);
    camera.UpdateInput();
    EXPECT_EQ(0, m_input.windowRectReads);
    EXPECT_FALSE(camera.IsCursorOutside());
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(40, 0, 0), camera.GetNavigationPosition()));
}

TEST_F(ControlledCameraTest, OutsideTheWindowMotionIsAbsorbed) {
    PlainWindow window;
    CControlledCamera camera;
    camera.SetPersistStates(false);
    camera.SetWindow(window.Get());
    m_input.windowRect = RECT{100, 100, 300, 250};
    m_input.Press(VK_LBUTTON);
    m_input.Press(VK_RIGHT);

    // Bounds are inclusive.
    m_input.cursor = POINT{300, 250};
    camera.UpdateInput();
    EXPECT_FALSE(camera.IsCursorOutside());
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(40, 0, 0), camera.GetNavigationPosition()));

    m_input.cursor = POINT{301, 250};
    m_input.MoveMouse(100, 0);
    camera.UpdateInput();
    EXPECT_TRUE(camera.IsCursorOutside());
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(40, 0, 0), camera.GetNavigationPosition()));
    EXPECT_TRUE(MatricesNearIdentity(camera.GetOrientation()));

    // Back inside, the motion made outside never arrives.
    m_input.cursor = POINT{200, 200};
    m_input.Release(VK_RIGHT);
    camera.UpdateInput();
    EXPECT_FALSE(camera.IsCursorOutside());
    EXPECT_TRUE(MatricesNearIdentity(camera.GetOrientation()));
    EXPECT_GT(m_input.windowRectReads, 0);
}

TEST_F(ControlledCameraTest, DisabledInputMovesNothingAndAbsorbsMotion) {
    CControlledCamera camera;
    camera.SetPersistStates(false);
    camera.SetInputDisabled(true);
    m_input.Press(VK_UP);
    m_input.Press(VK_LBUTTON);
    m_input.MoveMouse(100, 0, 120);
    camera.UpdateInput();
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 0), camera.GetNavigationPosition()));
    EXPECT_TRUE(MatricesNearIdentity(camera.GetOrientation()));
    camera.SetInputDisabled(false);
    m_input.Release(VK_UP);
    camera.UpdateInput();
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 0), camera.GetNavigationPosition()));
    EXPECT_TRUE(MatricesNearIdentity(camera.GetOrientation()));
}

TEST_F(ControlledCameraTest, KeysItHandles) {
    CControlledCamera camera;
    camera.SetPersistStates(false);
    const int always[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_SHIFT, VK_CONTROL, VK_CAPITAL, 255, VK_END,
                          VK_LEFT,    VK_UP,      VK_RIGHT,   VK_DOWN,  VK_INSERT,  '0',        '5', '9'};
    const int letters[] = {'A', 'D', 'F', 'R', 'S', 'W'};
    const int never[] = {'B', 'Q', VK_DELETE, VK_NEXT, VK_SPACE, VK_ESCAPE, '/', ':'};
    for (bool alternative : {false, true}) {
        camera.alternativeLayout = alternative;
        for (int key : always)
            EXPECT_TRUE(camera.IsKeyHandled(key)) << key;
        for (int key : letters)
            EXPECT_EQ(alternative, camera.IsKeyHandled(key)) << key;
        for (int key : never)
            EXPECT_FALSE(camera.IsKeyHandled(key)) << key;
    }
}

// ---------------------------------------------------------------------------
// State slots

TEST_F(ControlledCameraTest, DigitKeysStoreRecallAndEmptySlots) {
    CControlledCamera camera;
    camera.SetPersistStates(false);
    camera.SetPosition(D3DXVECTOR3(5, 6, 7));
    camera.SetOrientation(RotationY(0.4f));
    camera.SetFieldOfView(0.7f);

    m_input.Press(VK_CONTROL);
    m_input.Press('3');
    camera.UpdateInput();
    m_input.ReleaseAll();
    ASSERT_EQ(1, camera.GetState(3).valid);
    EXPECT_EQ(CAMERA_STATE_NAVIGATION, camera.GetState(3).writer);
    EXPECT_EQ(0, camera.GetState(2).valid);

    camera.SetPosition(D3DXVECTOR3(0, 0, 0));
    camera.SetOrientation(RotationY(-1.0f));
    camera.SetFieldOfView(1.2f);
    EXPECT_FALSE(camera.IsStateRecalled());
    m_input.Press('3');
    camera.UpdateInput();
    m_input.ReleaseAll();
    EXPECT_TRUE(camera.IsStateRecalled());
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(5, 6, 7), camera.GetNavigationPosition()));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(std::sin(0.4f), 0, std::cos(0.4f)), Forward(camera)));
    EXPECT_FLOAT_EQ(0.7f, camera.GetFieldOfView());

    m_input.Press(VK_SHIFT);
    m_input.Press('3');
    camera.UpdateInput();
    m_input.ReleaseAll();
    EXPECT_EQ(0, camera.GetState(3).valid);
    camera.SetPosition(D3DXVECTOR3(1, 1, 1));
    m_input.Press('3');
    camera.UpdateInput();
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(1, 1, 1), camera.GetNavigationPosition()));
}

TEST_F(ControlledCameraTest, SlotNumbersOutsideTheTenAreRefused) {
    CControlledCamera camera;
    camera.SetPersistStates(false);
    for (int slot : {-1, 10, 1000, -2147483647 - 1}) {
        EXPECT_FALSE(camera.StoreState(slot)) << slot;
        EXPECT_FALSE(camera.RecallState(slot)) << slot;
    }
    EXPECT_FALSE(camera.RecallState(4));   // empty
    EXPECT_TRUE(camera.StoreState(0));
    EXPECT_TRUE(camera.StoreState(9));
    EXPECT_TRUE(camera.RecallState(9));
}

TEST_F(ControlledCameraTest, RecalledFieldOfViewOfZeroIsNotTaken) {
    CControlledCamera camera;
    camera.SetPersistStates(false);
    camera.SetFieldOfView(0.0f);
    camera.StoreState(6);
    camera.SetFieldOfView(0.9f);
    EXPECT_TRUE(camera.RecallState(6));
    EXPECT_FLOAT_EQ(0.9f, camera.GetFieldOfView());
}

TEST_F(ControlledCameraTest, StatesAreWrittenAndReadBack) {
    CControlledCamera *camera = CControlledCamera::GetInstance(nullptr);
    camera->SetPosition(D3DXVECTOR3(11, 12, 13));
    camera->SetOrientation(RotationY(0.3f));
    camera->StoreState(1);
    camera->SetPosition(D3DXVECTOR3(-4, -5, -6));
    camera->StoreState(4);
    CControlledCamera::SetInstance(nullptr);

    const std::vector<uint8_t> bytes = ReadFileBytes(CAMERA_STATE_FILE_NAME);
    ASSERT_EQ(1280u, bytes.size());
    EXPECT_EQ(1, bytes[1 * 128 + 108]);
    EXPECT_EQ(1, bytes[4 * 128 + 108]);
    EXPECT_EQ(0, bytes[2 * 128 + 108]);

    camera = CControlledCamera::GetInstance(nullptr);
    EXPECT_TRUE(camera->IsStateRecalled());
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(11, 12, 13), camera->GetNavigationPosition()));
    EXPECT_FLOAT_EQ(175.0f, camera->GetSpeed());
    EXPECT_TRUE(camera->RecallState(4));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(-4, -5, -6), camera->GetNavigationPosition()));
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(std::sin(0.3f), 0, std::cos(0.3f)), Forward(*camera)));
}

TEST_F(ControlledCameraTest, BytesItDoesNotStoreAreWrittenBackAsRead) {
    CameraStateSlots slots = SlotOneFile(RotationY(0.2f), D3DXVECTOR3(1, 2, 3), 0.8f);
    std::vector<uint8_t> bytes = SerialiseCameraStates(slots);
    for (size_t record = 0; record < 10; ++record)
        for (size_t i = 12; i < 36; ++i)
            bytes[record * 128 + i] = uint8_t(0x40 + record + i);
    WriteFileBytes(CAMERA_STATE_FILE_NAME, bytes);

    CControlledCamera *camera = CControlledCamera::GetInstance(nullptr);
    ASSERT_TRUE(camera->IsStateRecalled());
    camera->StoreState(1);
    camera->StoreState(7);
    CControlledCamera::SetInstance(nullptr);

    const std::vector<uint8_t> written = ReadFileBytes(CAMERA_STATE_FILE_NAME);
    ASSERT_EQ(1280u, written.size());
    for (size_t record = 0; record < 10; ++record)
        for (size_t i = 12; i < 36; ++i)
            ASSERT_EQ(bytes[record * 128 + i], written[record * 128 + i]) << "record " << record << " byte " << i;
}

TEST_F(ControlledCameraTest, RefusedFilesAreNotRecalled) {
    const std::vector<uint8_t> good =
        SerialiseCameraStates(SlotOneFile(RotationY(0.2f), D3DXVECTOR3(1, 2, 3), 0.8f));
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"half", std::vector<uint8_t>(good.begin(), good.begin() + 640)},
        {"long", [&] {
             std::vector<uint8_t> b = good;
             b.push_back(1);
             return b;
         }()},
        {"damaged valid byte", [&] {
             std::vector<uint8_t> b = good;
             b[8 * 128 + 108] = 0xFF;
             return b;
         }()},
        {"orientation not a rotation", [&] {
             std::vector<uint8_t> b = good;
             const float scaled = 3.0f;
             std::memcpy(&b[128 + 36], &scaled, 4);
             return b;
         }()},
        {"position not a number", [&] {
             std::vector<uint8_t> b = good;
             const float nan = std::numeric_limits<float>::quiet_NaN();
             std::memcpy(&b[128], &nan, 4);
             return b;
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(CAMERA_STATE_FILE_NAME, c.bytes);
        CControlledCamera *camera = CControlledCamera::GetInstance(nullptr);
        EXPECT_FALSE(camera->IsStateRecalled());
        EXPECT_FLOAT_EQ(100.0f, camera->GetNearPlane());
        EXPECT_FALSE(camera->RecallState(1));
        EXPECT_FALSE(camera->LoadStates(CAMERA_STATE_FILE_NAME));
        CControlledCamera::SetInstance(nullptr);
        // What it writes in the place of a refused file is a whole, clean file.
        const std::vector<uint8_t> written = ReadFileBytes(CAMERA_STATE_FILE_NAME);
        EXPECT_EQ(SerialiseCameraStates(CameraStateSlots()), written);
    }
}

TEST_F(ControlledCameraTest, RecordsOfTheOrbitingCameraAreKeptButNotRecalled) {
    CRoundControlledCamera *orbit = new CRoundControlledCamera(true);
    orbit->SetOrbitRadius(5000);
    orbit->StoreState(1);
    orbit->StoreState(2);
    delete orbit;
    const std::vector<uint8_t> orbitFile = ReadFileBytes(CAMERA_STATE_FILE_NAME);
    ASSERT_EQ(1280u, orbitFile.size());

    CControlledCamera *camera = CControlledCamera::GetInstance(nullptr);
    EXPECT_FALSE(camera->IsStateRecalled());
    EXPECT_FLOAT_EQ(100.0f, camera->GetNearPlane());
    EXPECT_FALSE(camera->RecallState(1));
    EXPECT_FALSE(camera->RecallState(2));
    camera->StoreState(3);
    CControlledCamera::SetInstance(nullptr);

    const std::vector<uint8_t> written = ReadFileBytes(CAMERA_STATE_FILE_NAME);
    ASSERT_EQ(1280u, written.size());
    EXPECT_TRUE(std::equal(orbitFile.begin(), orbitFile.begin() + 3 * 128, written.begin()));
    EXPECT_EQ(1, written[3 * 128 + 108]);
    EXPECT_EQ(CAMERA_STATE_NAVIGATION, written[3 * 128 + 109]);
}

TEST_F(ControlledCameraTest, AStateFileThatDoesNotOpenChangesNothing) {
    CControlledCamera camera;
    camera.SetPersistStates(false);
    camera.StoreState(5);
    EXPECT_FALSE(camera.LoadStates("no such folder\\states.bin"));
    EXPECT_EQ(1, camera.GetState(5).valid);
    EXPECT_FALSE(camera.SaveStates("no such folder\\states.bin"));
    EXPECT_TRUE(camera.SaveStates("copy.bin"));
    EXPECT_EQ(1280u, ReadFileBytes("copy.bin").size());
}

// ---------------------------------------------------------------------------
// Instance and timer

TEST_F(ControlledCameraTest, SetAndExchangeInstance) {
    CControlledCamera *first = CControlledCamera::GetInstance(nullptr);
    first->SetPersistStates(false);
    CControlledCamera *second = new CControlledCamera;
    second->SetPersistStates(false);
    EXPECT_EQ(first, CControlledCamera::ExchangeInstance(second));
    EXPECT_EQ(second, CControlledCamera::GetInstancePointer());
    delete first;
    // A camera its owner deletes stops being the instance.
    delete second;
    EXPECT_EQ(nullptr, CControlledCamera::GetInstancePointer());
    CControlledCamera::SetInstance(nullptr);
    EXPECT_FALSE(FileExists(CAMERA_STATE_FILE_NAME));
}

TEST_F(ControlledCameraTest, TheTimerTicksEveryTwentyMilliseconds) {
    CControlledCamera::GetInstance(nullptr);
    const ULONGLONG start = GetTickCount64();
    PumpFor(600);
    const double elapsed = double(GetTickCount64() - start);
    const int ticks = m_input.polls;
    EXPECT_GE(ticks, 3);
    // A busy machine gives fewer ticks, never more.
    EXPECT_LE(ticks, int(elapsed / 20 * 1.4) + 3);

    // A camera made again is driven by the same one timer, not by two.
    CControlledCamera::SetInstance(nullptr);
    CControlledCamera::GetInstance(nullptr);
    m_input.polls = 0;
    const ULONGLONG again = GetTickCount64();
    PumpFor(600);
    EXPECT_LE(m_input.polls, int(double(GetTickCount64() - again) / 20 * 1.4) + 3);
    EXPECT_GE(m_input.polls, 3);

    // Without an instance the ticks do nothing.
    CControlledCamera::SetInstance(nullptr);
    m_input.polls = 0;
    PumpFor(200);
    EXPECT_EQ(0, m_input.polls);
}
