#pragma once
// The free-flying inspection camera: keys and the mouse move it through the
// scene, and ten numbered viewpoints are stored (Ctrl+digit), recalled (digit),
// emptied (Shift+digit) and kept across runs in "ControlledCameraStates.bin" in
// the current folder. There is at most one controlled camera in the process,
// of this class or the orbiting CRoundControlledCamera; a 20 ms thread timer
// runs its input tick, so the thread that creates it must dispatch messages.
//
// It navigates in a Y-up frame: its position (x, y, z) has y as the height; the
// Z-up scene frame exchanges Y and Z. Its swap Y/Z is on, so the position that
// other parts read (GetPosition) is the scene-frame position.
//
// Keys (pressed: any of the bits 0xF000 of GetKeyState):
//   left button or middle button + mouse   turn (middle: around the picked object)
//   right button + mouse                   pan
//   wheel                                  forward and back
//   arrows (or A D W S)                    sideways and forward
//   End / Insert (or R / F)                up and down
//   Caps Lock on                           a fifth of the step

#include "Engine/Camera.h"
#include "Engine/CameraStateFile.h"
#include "Engine/MouseInput.h"

#include <windows.h>

// What one input tick reads of the keyboard, the cursor and the mouse. The
// system source asks Windows and MouseInput; tests install their own.
class CameraInputSource {
public:
    virtual ~CameraInputSource() = default;
    virtual SHORT GetKeyState(int virtualKey) = 0;
    virtual bool GetCursorPos(POINT *point) = 0;
    virtual void SetCursorPos(int x, int y) = 0;
    virtual void ShowCursor(bool show) = 0;
    virtual bool GetWindowRect(HWND window, RECT *rect) = 0;
    // The mouse totals after one more read of the device.
    virtual MouseTotals PollMouse() = 0;
};

class SystemCameraInput : public CameraInputSource {
public:
    SHORT GetKeyState(int virtualKey) override;
    bool GetCursorPos(POINT *point) override;
    void SetCursorPos(int x, int y) override;
    void ShowCursor(bool show) override;
    bool GetWindowRect(HWND window, RECT *rect) override;
    MouseTotals PollMouse() override;
};

class CControlledCamera : public Camera {
public:
    static const char *const CAMERA_NAME;   // "ControlledCamera"
    static const uint32_t TIMER_PERIOD_MS = 20;

    // The instance, created from `sceneCamera` (may be null) on the first call:
    // slot 1 of the state file, else the scene camera's place and projection,
    // else planes 100 and 260000. Starts the input timer.
    static CControlledCamera *GetInstance(Camera *sceneCamera);
    // The instance, created as an orbiting camera on the first call.
    static CControlledCamera *GetRoundInstance(bool persistStates);
    // Installs `camera` (null allowed) and destroys the previous instance.
    static void SetInstance(CControlledCamera *camera);
    static CControlledCamera *GetInstancePointer();
    // Installs `camera` and returns the previous instance without destroying it.
    static CControlledCamera *ExchangeInstance(CControlledCamera *camera);

    // What the ticks read; null restores the system's. Not owned.
    static void SetInputSource(CameraInputSource *source);
    static CameraInputSource *GetInputSource();

    CControlledCamera();
    // Writes the state file when persist states is on.
    ~CControlledCamera() override;

    // Camera
    const D3DXVECTOR3 *GetPosition() const override;
    // Sets the navigation position as given (no exchange, no tree update).
    void SetPosition(const D3DXVECTOR3 &position) override;
    void UpdateViewMatrix() override;
    // The up vector as it stands: the view is built from the scene-frame
    // place, so it is in the scene frame whether or not Y and Z are swapped.
    D3DXVECTOR3 GetSceneUpVector() const override;

    // One input tick.
    virtual void UpdateInput();
    virtual bool IsKeyHandled(int virtualKey) const;
    virtual D3DXVECTOR2 GetAngles() const;

    void SetAngles(float a, float b);
    void SetOrientation(const D3DXMATRIX &orientation);
    const D3DXMATRIX &GetOrientation() const { return m_orientation; }
    const D3DXVECTOR3 &GetNavigationPosition() const { return m_position; }
    void SetSpeeds(float speed, float speed2, float speed3, float p1, float p2, float p3);
    float GetSpeed() const { return m_speed; }
    void SetInputDisabled(bool disabled);
    bool IsInputDisabled() const { return m_inputDisabled; }
    // The window whose screen rectangle the cursor must be in for a tick to
    // act; without one every tick acts. Also shares the mouse with it.
    void SetWindow(HWND window);
    HWND GetWindow() const { return m_window; }
    bool IsCursorOutside() const { return m_cursorOutside; }
    bool IsStateRecalled() const { return m_stateRecalled; }
    void ClearStateRecalled() { m_stateRecalled = false; }
    void SetPersistStates(bool persist) { m_persistStates = persist; }
    bool GetPersistStates() const { return m_persistStates; }

    // Ctrl+digit and digit; false for a slot outside 0 to 9, or (recall) an
    // empty slot or one stored by the other kind of camera.
    virtual bool StoreState(int slot);
    virtual bool RecallState(int slot);
    const CameraStateRecord &GetState(int slot) const { return m_states[size_t(slot)]; }
    // Writes or reads the ten slots; false when the file does not open, does not
    // take the whole block, or (load) is refused: the slots then stay as they are.
    bool SaveStates(const char *fileName) const;
    bool LoadStates(const char *fileName);

    // Letter keys (A D W S R F) instead of the arrows, End and Insert.
    bool alternativeLayout;

protected:
    // What a subclass stores in its records.
    explicit CControlledCamera(CameraStateLayout layout);

    // One key of the tick's input source is down.
    static bool IsPressed(SHORT state) { return (state & 0xF000) != 0; }
    bool IsKeyDown(int virtualKey) const;
    int MovementKey(int movement) const;
    void StartTimer();
    // Ctrl+digit stores, Shift+digit empties, a digit alone recalls.
    void ApplyDigitKeys();
    // The slot for a store, with its writer set; null outside 0 to 9.
    CameraStateRecord *SlotToStore(int slot);
    // The slot if this camera may recall it, else null.
    const CameraStateRecord *SlotToRecall(int slot) const;

    CameraStateLayout m_layout;
    bool m_persistStates;
    D3DXVECTOR3 m_position;
    alignas(16) D3DXMATRIX m_orientation;
    float m_angles[2];
    float m_speed;
    float m_speed2;
    float m_speed3;
    float m_parameters[3];
    CameraStateSlots m_states;
    MouseTotals m_previousTotals;
    bool m_inputDisabled;
    HWND m_window;
    bool m_cursorOutside;
    bool m_stateRecalled;

private:
    void TakeSceneCamera(Camera &sceneCamera);
    void RecallStartState();
    // The tick's steps after the cursor test.
    void Turn(const D3DXVECTOR3 &forward, const D3DXVECTOR3 &right, int dx, int dy, bool orbit);
    void HoldCursor(bool held, const POINT &cursor);
};

// Movement keys of the two layouts, in the order left, right, forward, back,
// up, down.
enum CameraMovement {
    CAMERA_LEFT,
    CAMERA_RIGHT,
    CAMERA_FORWARD,
    CAMERA_BACK,
    CAMERA_UP,
    CAMERA_DOWN,
    CAMERA_MOVEMENT_COUNT,
};
