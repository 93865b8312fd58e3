// DirectInput's system mouse on the test display: the engine acquires it (and
// again when it is lost), its totals follow a real pointer move, and such a
// move turns the controlled camera through the camera's own timer.

#include "Engine/ControlledCamera.h"
#include "Engine/MouseInput.h"
#include "CameraTestSupport.h"

#include <windows.h>

namespace {

// The system's input with the left button held, so that mouse motion turns.
class LeftButtonHeld : public SystemCameraInput {
public:
    SHORT GetKeyState(int virtualKey) override {
        return virtualKey == VK_LBUTTON ? SHORT(0x8000) : SystemCameraInput::GetKeyState(virtualKey);
    }
};

void MovePointerBy(int dx, int dy) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.dwFlags = MOUSEEVENTF_MOVE;
    SendInput(1, &input, sizeof(input));
}

// Moves the pointer and polls the mouse until its totals have gone that far
// past `before` (or a few seconds have passed); returns the last totals.
MouseTotals MoveAndPoll(MouseInput &mouse, const MouseTotals &before, int dx, int dy) {
    MovePointerBy(dx, dy);
    MouseTotals after = before;
    PumpFor(3000, [&] {
        after = *mouse.Poll();
        return after.x - before.x >= dx && after.y - before.y >= dy;
    });
    return after;
}

class ShownWindow {
public:
    ShownWindow() {
        m_window = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "mouse", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300,
                                   nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        SetForegroundWindow(m_window);
        PumpFor(50);
    }
    ~ShownWindow() { DestroyWindow(m_window); }
    HWND Get() const { return m_window; }

private:
    HWND m_window;
};

} // namespace

TEST(MouseInput, TheSystemMouseIsAcquired) {
    MouseInput *mouse = MouseInput::GetInstance();
    ASSERT_NE(nullptr, DirectInputContext::GetInstance()->GetInterface());
    ASSERT_TRUE(mouse->HasDevice());
    EXPECT_TRUE(mouse->IsAcquired());
    DIMOUSESTATE state;
    EXPECT_EQ(DI_OK, mouse->ReadState(&state));
    EXPECT_EQ(0, mouse->GetTotals()->reserved);
    MouseInput::SetInstance(nullptr);
}

TEST(MouseInput, TotalsFollowAPointerMove) {
    ShownWindow window;
    MouseInput *mouse = MouseInput::GetInstance();
    mouse->SetWindow(window.Get());
    SetCursorPos(300, 250);
    PumpFor(100);
    const MouseTotals before = *mouse->Poll();
    const MouseTotals after = MoveAndPoll(*mouse, before, 30, 20);
    EXPECT_GE(after.x - before.x, 30);
    EXPECT_GE(after.y - before.y, 20);
    EXPECT_EQ(before.wheel, after.wheel);
    MouseInput::SetInstance(nullptr);
}

// The device taken away from the outside (as when the system takes the mouse
// back): the next read acquires it again, and movement goes on arriving.
TEST(MouseInput, ALostDeviceIsAcquiredAgain) {
    ShownWindow window;
    const Microsoft::WRL::ComPtr<IDirectInputDevice8A> device = DirectInputContext::GetInstance()->CreateMouseDevice();
    ASSERT_NE(nullptr, device.Get());
    MouseInput::SetInstance(new MouseInput(device));
    MouseInput *mouse = MouseInput::GetInstance();
    mouse->SetWindow(window.Get());
    ASSERT_TRUE(mouse->IsAcquired());

    DIMOUSESTATE state;
    ASSERT_EQ(DI_OK, device->Unacquire());
    ASSERT_EQ(DIERR_NOTACQUIRED, device->GetDeviceState(sizeof state, &state));
    EXPECT_EQ(DI_OK, mouse->ReadState(&state));
    EXPECT_TRUE(mouse->IsAcquired());

    SetCursorPos(300, 250);
    PumpFor(100);
    ASSERT_EQ(DI_OK, device->Unacquire());
    const MouseTotals before = *mouse->Poll();
    EXPECT_TRUE(mouse->IsAcquired());
    const MouseTotals after = MoveAndPoll(*mouse, before, 30, 20);
    EXPECT_GE(after.x - before.x, 30);
    EXPECT_GE(after.y - before.y, 20);
    MouseInput::SetInstance(nullptr);
}

TEST(ControlledCameraMouse, APointerMoveTurnsTheCamera) {
    ScratchFolder folder;
    ShownWindow window;
    LeftButtonHeld input;
    CControlledCamera::SetInputSource(&input);
    SetCursorPos(300, 250);
    CControlledCamera *camera = CControlledCamera::GetInstance(nullptr);
    camera->SetPersistStates(false);
    camera->SetWindow(window.Get());
    // A few ticks take the totals as they stand.
    PumpFor(200);
    ASSERT_TRUE(MatricesNearIdentity(camera->GetOrientation()));

    const MouseTotals before = *MouseInput::GetInstance()->GetTotals();
    MovePointerBy(50, 0);
    PumpFor(3000, [&] { return camera->GetOrientation()._31 > 0.05f; });
    const MouseTotals after = *MouseInput::GetInstance()->GetTotals();
    const int moved = after.x - before.x;
    EXPECT_GE(moved, 50);
    // Turned right by 0.002 radian per mickey, about the vertical only.
    const D3DXMATRIX &orientation = camera->GetOrientation();
    EXPECT_NEAR(std::sin(0.002f * moved), orientation._31, 1e-3f);
    EXPECT_NEAR(0.0f, orientation._32, 1e-4f);
    EXPECT_FALSE(camera->IsCursorOutside());

    CControlledCamera::SetInstance(nullptr);
    CControlledCamera::SetInputSource(nullptr);
    MouseInput::SetInstance(nullptr);
}

TEST(MouseInput, TheObjectsGoInEitherOrder) {
    MouseInput::GetInstance()->Poll();
    DirectInputContext::SetInstance(nullptr);
    // The mouse device outlives the interface it came from.
    const MouseTotals *totals = MouseInput::GetInstance()->Poll();
    EXPECT_EQ(0, totals->reserved);
    MouseInput::SetInstance(nullptr);
    EXPECT_EQ(nullptr, MouseInput::GetInstancePointer());
    // And they are made again on demand.
    EXPECT_TRUE(MouseInput::GetInstance()->HasDevice());
    MouseInput::SetInstance(nullptr);
    DirectInputContext::SetInstance(nullptr);
}
