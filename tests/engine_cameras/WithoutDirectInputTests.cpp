// The engine without DirectInput (dinput8.dll switched off for this program):
// one log line, a mouse without a device whose totals stay still, and a
// controlled camera that still moves by its keys.

#include "Engine/ControlledCamera.h"
#include "Engine/MouseInput.h"
#include "CameraTestSupport.h"
#include "foundation/Log.h"

namespace {

// The system's input with the right arrow held.
class RightArrowHeld : public SystemCameraInput {
public:
    SHORT GetKeyState(int virtualKey) override {
        return virtualKey == VK_RIGHT ? SHORT(0x8000) : SystemCameraInput::GetKeyState(virtualKey);
    }
};

} // namespace

TEST(WithoutDirectInput, TheMouseStaysStillAndTheKeysStillWork) {
    const size_t logStart = GlobalLog.GetWrittenSize();
    DirectInputContext *context = DirectInputContext::GetInstance();
    EXPECT_EQ(nullptr, context->GetInterface());
    EXPECT_EQ(nullptr, context->CreateMouseDevice().Get());
    EXPECT_NE(std::string::npos, GlobalLog.GetTextSince(logStart).find("Failed to create DirectInput8\n"));

    MouseInput *mouse = MouseInput::GetInstance();
    EXPECT_FALSE(mouse->HasDevice());
    DIMOUSESTATE state;
    EXPECT_EQ(E_FAIL, mouse->ReadState(&state));
    EXPECT_EQ(E_FAIL, mouse->ResetDataFormat());
    EXPECT_EQ(E_FAIL, mouse->SetWindow(nullptr));
    const MouseTotals *totals = mouse->Poll();
    EXPECT_EQ(0, totals->x);
    EXPECT_EQ(0, totals->y);
    EXPECT_EQ(0, totals->wheel);
    EXPECT_EQ(nullptr, MouseDeviceHolder().GetDevice());

    ScratchFolder folder;
    RightArrowHeld input;
    CControlledCamera::SetInputSource(&input);
    {
        CControlledCamera camera;
        camera.SetPersistStates(false);
        camera.UpdateInput();
        EXPECT_TRUE(VectorsNear(D3DXVECTOR3(40, 0, 0), camera.GetNavigationPosition()));
    }
    CControlledCamera::SetInputSource(nullptr);
}
