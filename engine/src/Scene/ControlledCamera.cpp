#include "Engine/ControlledCamera.h"

#include "Engine/ObjectInformation.h"
#include "Engine/RoundControlledCamera.h"
#include "Engine/Singleton.h"
#include "Scene/VectorTurns.h"

#include <cmath>
#include <cstring>

namespace {

const float kFieldOfView = 1.0471976f;
const float kNearPlane = 2.0f;
const float kFarPlane = 70000.0f;
const float kSpeed = 40.0f;
const float kParameter = 0.0001f;
const float kNearPlaneAlone = 100.0f;
const float kFarPlaneAlone = 260000.0f;
const float kRecalledSpeedScale = 0.0025f;
const float kSceneSpeedScale = 0.005f;
const float kCapsStepScale = 0.2f;
const float kTurnPerMickey = 0.002f;
const float kPanPerMickey = 0.3f;
const float kWheelStep = 0.05f;
const float kPitchLimit = 0.01f;

const int kMovementKeys[2][CAMERA_MOVEMENT_COUNT] = {
    {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_END, VK_INSERT},
    {'A', 'D', 'W', 'S', 'R', 'F'},
};

SingletonHolder<CControlledCamera> s_instance STARTUP_OBJECT(STARTUP_ENGINE_SINGLETONS);
SystemCameraInput s_systemInput;
CameraInputSource *s_input = nullptr;

// One thread timer drives whichever instance exists; it is started once per
// thread, so a camera made again does not tick twice as often.
UINT_PTR s_timer = 0;
DWORD s_timerThread = 0;

void CALLBACK TimerProc(HWND, UINT, UINT_PTR, DWORD) {
    if (CControlledCamera *camera = s_instance.Peek())
        camera->UpdateInput();
}

// The matrix that exchanges the Y and Z axes.
D3DXMATRIX SwapYZ() {
    D3DXMATRIX swap(1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1);
    return swap;
}

} // namespace

const char *const CControlledCamera::CAMERA_NAME = "ControlledCamera";

// ---------------------------------------------------------------------------
// Input source

SHORT SystemCameraInput::GetKeyState(int virtualKey) { return ::GetKeyState(virtualKey); }

bool SystemCameraInput::GetCursorPos(POINT *point) { return ::GetCursorPos(point) != FALSE; }

void SystemCameraInput::SetCursorPos(int x, int y) { ::SetCursorPos(x, y); }

void SystemCameraInput::ShowCursor(bool show) { ::ShowCursor(show ? TRUE : FALSE); }

bool SystemCameraInput::GetWindowRect(HWND window, RECT *rect) { return ::GetWindowRect(window, rect) != FALSE; }

MouseTotals SystemCameraInput::PollMouse() { return *MouseInput::GetInstance()->Poll(); }

void CControlledCamera::SetInputSource(CameraInputSource *source) { s_input = source; }

CameraInputSource *CControlledCamera::GetInputSource() { return s_input ? s_input : &s_systemInput; }

// ---------------------------------------------------------------------------
// The instance

CControlledCamera *CControlledCamera::GetInstance(Camera *sceneCamera) {
    if (CControlledCamera *existing = s_instance.Peek())
        return existing;
    CControlledCamera *camera = new CControlledCamera();
    s_instance.Set(camera);
    camera->LoadStates(CAMERA_STATE_FILE_NAME);
    if (IsRecallable(camera->m_states[1], CAMERA_STATE_NAVIGATION)) {
        camera->RecallStartState();
    } else if (sceneCamera) {
        camera->TakeSceneCamera(*sceneCamera);
    } else {
        camera->SetNearPlane(kNearPlaneAlone);
        camera->SetFarPlane(kFarPlaneAlone);
    }
    camera->StartTimer();
    return camera;
}

CControlledCamera *CControlledCamera::GetRoundInstance(bool persistStates) {
    if (CControlledCamera *existing = s_instance.Peek())
        return existing;
    CControlledCamera *camera = new CRoundControlledCamera(persistStates);
    s_instance.Set(camera);
    camera->StartTimer();
    return camera;
}

void CControlledCamera::SetInstance(CControlledCamera *camera) { s_instance.Set(camera); }

CControlledCamera *CControlledCamera::GetInstancePointer() { return s_instance.Peek(); }

CControlledCamera *CControlledCamera::ExchangeInstance(CControlledCamera *camera) {
    return s_instance.Exchange(camera);
}

void CControlledCamera::StartTimer() {
    const DWORD thread = GetCurrentThreadId();
    if (s_timer && s_timerThread == thread)
        return;
    s_timer = SetTimer(nullptr, 0, TIMER_PERIOD_MS, TimerProc);
    s_timerThread = thread;
}

// ---------------------------------------------------------------------------
// Construction

CControlledCamera::CControlledCamera() : CControlledCamera(CAMERA_STATE_NAVIGATION) {}

CControlledCamera::CControlledCamera(CameraStateLayout layout)
    : Camera(CAMERA_NAME), alternativeLayout(false), m_layout(layout), m_persistStates(true),
      m_position(0, 0, 0), m_angles{0, 0}, m_speed(kSpeed), m_speed2(kSpeed), m_speed3(kSpeed),
      m_parameters{kParameter, kParameter, kParameter}, m_previousTotals(), m_inputDisabled(false),
      m_window(nullptr), m_cursorOutside(false), m_stateRecalled(false) {
    D3DXMatrixIdentity(&m_orientation);
    // What other parts read as the camera's position is the scene-frame one.
    m_swapYZ = layout == CAMERA_STATE_NAVIGATION;
    m_fieldOfView = kFieldOfView;
    m_nearPlane = kNearPlane;
    m_farPlane = kFarPlane;
    UpdateProjection();
}

CControlledCamera::~CControlledCamera() {
    if (m_persistStates)
        SaveStates(CAMERA_STATE_FILE_NAME);
    // A camera deleted by its owner must not stay the instance the timer drives.
    if (s_instance.Peek() == this)
        s_instance.Exchange(nullptr);
}

void CControlledCamera::RecallStartState() {
    const CameraStateRecord &state = m_states[1];
    std::memcpy(&m_orientation, state.orientation, sizeof(m_orientation));
    UpdateViewMatrix();
    SetPosition(D3DXVECTOR3(state.position));
    if (state.fieldOfView > 0)
        m_fieldOfView = state.fieldOfView;
    m_speed = m_speed2 = m_speed3 = m_farPlane * kRecalledSpeedScale;
    m_stateRecalled = true;
}

void CControlledCamera::TakeSceneCamera(Camera &sceneCamera) {
    sceneCamera.UpdateViewMatrix();
    m_projection = *sceneCamera.GetProjectionMatrix();
    const D3DXVECTOR3 position = GetMatrixTranslation(*sceneCamera.GetWorldMatrix());
    SetPosition(D3DXVECTOR3(position.x, position.z, position.y));
    float x = 0, y = 0, z = 0;
    sceneCamera.GetEulerAngles(&x, &y, &z);
    SetAngles(x + D3DX_PI / 2, z);
    const D3DXMATRIX &p = m_projection;
    const float nearPlane = -p._43 / p._33;
    const float farPlane = p._33 * nearPlane / (p._33 - 1.0f);
    // A projection without a near and far plane leaves the camera's own.
    if (!std::isfinite(nearPlane) || !std::isfinite(farPlane))
        return;
    m_nearPlane = nearPlane;
    m_farPlane = farPlane;
    m_speed = m_speed2 = m_speed3 = farPlane * kSceneSpeedScale;
}

// ---------------------------------------------------------------------------
// Camera

const D3DXVECTOR3 *CControlledCamera::GetPosition() const {
    if (!m_swapYZ)
        return &m_position;
    static D3DXVECTOR4 swapped;
    swapped = D3DXVECTOR4(m_position.x, m_position.z, m_position.y, 1.0f);
    return reinterpret_cast<const D3DXVECTOR3 *>(&swapped);
}

void CControlledCamera::SetPosition(const D3DXVECTOR3 &position) { m_position = position; }

void CControlledCamera::UpdateViewMatrix() {
    AdvanceFieldOfViewBlend();

    D3DXMATRIX translation;
    D3DXMatrixTranslation(&translation, m_position.x, m_position.y, m_position.z);
    const D3DXMATRIX world = m_orientation * translation * SwapYZ();
    D3DXMatrixInverse(&m_view, nullptr, &world);
    if (mirror)
        m_view = m_mirror * m_view * m_flip;

    m_up = D3DXVECTOR3(m_view._12, m_view._22, m_view._32);
    m_right = D3DXVECTOR3(m_view._11, m_view._21, m_view._31);
    D3DXMatrixTranslation(&m_world, m_position.x, m_position.z, m_position.y);
}

D3DXVECTOR3 CControlledCamera::GetSceneUpVector() const { return m_up; }

// ---------------------------------------------------------------------------
// Parameters

D3DXVECTOR2 CControlledCamera::GetAngles() const { return D3DXVECTOR2(m_angles[0], m_angles[1]); }

void CControlledCamera::SetAngles(float a, float b) {
    UpdateViewMatrix();
    m_angles[0] = a;
    m_angles[1] = b;
}

void CControlledCamera::SetOrientation(const D3DXMATRIX &orientation) {
    m_orientation = orientation;
    UpdateViewMatrix();
}

void CControlledCamera::SetSpeeds(float speed, float speed2, float speed3, float p1, float p2, float p3) {
    m_speed = speed;
    m_speed2 = speed2;
    m_speed3 = speed3;
    m_parameters[0] = p1;
    m_parameters[1] = p2;
    m_parameters[2] = p3;
}

void CControlledCamera::SetInputDisabled(bool disabled) {
    m_inputDisabled = disabled;
    m_cursorHold = false;
}

void CControlledCamera::SetWindow(HWND window) {
    m_window = window;
    if (window)
        MouseInput::GetInstance()->SetWindow(window);
}

bool CControlledCamera::IsKeyHandled(int key) const {
    switch (key) {
    case VK_LBUTTON:
    case VK_RBUTTON:
    case VK_MBUTTON:
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_CAPITAL:
    case 255:
    case VK_END:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
        return true;
    case 'A':
    case 'D':
    case 'F':
    case 'R':
    case 'S':
    case 'W':
        return alternativeLayout;
    default:
        return key >= '0' && key <= '9';
    }
}

// ---------------------------------------------------------------------------
// State slots

CameraStateRecord *CControlledCamera::SlotToStore(int slot) {
    if (slot < 0 || slot >= int(CAMERA_STATE_COUNT))
        return nullptr;
    CameraStateRecord &state = m_states[size_t(slot)];
    state.valid = 1;
    state.writer = m_layout;
    return &state;
}

const CameraStateRecord *CControlledCamera::SlotToRecall(int slot) const {
    if (slot < 0 || slot >= int(CAMERA_STATE_COUNT) || !IsRecallable(m_states[size_t(slot)], m_layout))
        return nullptr;
    return &m_states[size_t(slot)];
}

bool CControlledCamera::StoreState(int slot) {
    CameraStateRecord *state = SlotToStore(slot);
    if (!state)
        return false;
    std::memcpy(state->orientation, &m_orientation, sizeof(state->orientation));
    state->nearPlane = m_nearPlane;
    state->farPlane = m_farPlane;
    std::memcpy(state->position, &m_position, sizeof(state->position));
    state->fieldOfView = m_fieldOfView;
    return true;
}

bool CControlledCamera::RecallState(int slot) {
    const CameraStateRecord *state = SlotToRecall(slot);
    if (!state)
        return false;
    std::memcpy(&m_orientation, state->orientation, sizeof(m_orientation));
    m_position = D3DXVECTOR3(state->position);
    // The projection is rebuilt by whoever sees the state recalled.
    if (state->fieldOfView > 0)
        m_fieldOfView = state->fieldOfView;
    m_stateRecalled = true;
    return true;
}

bool CControlledCamera::SaveStates(const char *fileName) const { return SaveCameraStateFile(fileName, m_states); }

bool CControlledCamera::LoadStates(const char *fileName) { return LoadCameraStateFile(fileName, m_layout, m_states); }

// ---------------------------------------------------------------------------
// Input tick

bool CControlledCamera::IsKeyDown(int virtualKey) const {
    return IsPressed(GetInputSource()->GetKeyState(virtualKey));
}

int CControlledCamera::MovementKey(int movement) const { return kMovementKeys[alternativeLayout ? 1 : 0][movement]; }

void CControlledCamera::UpdateInput() {
    CameraInputSource &input = *GetInputSource();
    POINT cursor = {0, 0};
    const bool haveCursor = input.GetCursorPos(&cursor);
    RECT rect;
    if (m_window && haveCursor && input.GetWindowRect(m_window, &rect) &&
        (cursor.x < rect.left || cursor.x > rect.right || cursor.y < rect.top || cursor.y > rect.bottom)) {
        // The motion of this time never arrives later.
        m_cursorOutside = true;
        m_previousTotals = input.PollMouse();
        return;
    }
    m_cursorOutside = false;

    const bool caps = (input.GetKeyState(VK_CAPITAL) & 0x0F) != 0;
    bool moves[CAMERA_MOVEMENT_COUNT];
    for (int movement = 0; movement < CAMERA_MOVEMENT_COUNT; ++movement)
        moves[movement] = IsKeyDown(MovementKey(movement));
    const float step = caps ? m_speed * kCapsStepScale : m_speed;

    const MouseTotals totals = input.PollMouse();
    const int dx = totals.x - m_previousTotals.x;
    const int dy = totals.y - m_previousTotals.y;
    const int dwheel = totals.wheel - m_previousTotals.wheel;
    m_previousTotals = totals;
    if (m_inputDisabled)
        return;

    D3DXVECTOR3 forward;
    const D3DXVECTOR3 ahead(0, 0, 1);
    D3DXVec3TransformNormal(&forward, &ahead, &m_orientation);
    forward = NormaliseOrZero(forward);
    const D3DXVECTOR3 right = NormaliseOrZero(D3DXVECTOR3(forward.z, 0, -forward.x));

    const bool left = IsKeyDown(VK_LBUTTON);
    const bool middle = IsKeyDown(VK_MBUTTON);
    if (left || middle)
        Turn(forward, right, dx, dy, middle);
    HoldCursor(left || middle, cursor);

    if (IsKeyDown(VK_RBUTTON)) {
        D3DXVECTOR3 up;
        D3DXVec3Cross(&up, &right, &forward);
        up = NormaliseOrZero(up);
        m_position += right * (step * float(dx) * kPanPerMickey) + up * (step * float(dy) * kPanPerMickey);
    }

    if (moves[CAMERA_LEFT])
        m_position -= right * step;
    else if (moves[CAMERA_RIGHT])
        m_position += right * step;

    if (std::abs(dwheel) >= 1)
        m_position += forward * (step * float(dwheel) * kWheelStep);
    else if (moves[CAMERA_FORWARD])
        m_position += forward * step;
    else if (moves[CAMERA_BACK])
        m_position -= forward * step;

    if (moves[CAMERA_UP])
        m_position.y += step;
    if (moves[CAMERA_DOWN])
        m_position.y -= step;

    ApplyDigitKeys();
}

void CControlledCamera::Turn(const D3DXVECTOR3 &forward, const D3DXVECTOR3 &right, int dx, int dy, bool orbit) {
    const float yaw = float(dx) * kTurnPerMickey;
    float pitch = float(dy) * kTurnPerMickey;
    // Never up to straight up or down, where the right direction is lost.
    const float elevation = std::acos(std::fmax(-1.0f, std::fmin(1.0f, forward.y)));
    if (elevation + pitch < kPitchLimit || elevation + pitch > D3DX_PI - kPitchLimit)
        pitch = 0;

    D3DXMATRIX aroundRight;
    D3DXMATRIX aroundUp;
    if (right == D3DXVECTOR3(0, 0, 0))
        D3DXMatrixIdentity(&aroundRight);
    else
        D3DXMatrixRotationAxis(&aroundRight, &right, pitch);
    D3DXMatrixRotationY(&aroundUp, yaw);
    const D3DXMATRIX turn = aroundRight * aroundUp;
    m_orientation = m_orientation * turn;

    if (!orbit)
        return;
    D3DXVECTOR3 centre(0, 0, 0);
    D3DXVECTOR3 picked;
    if (CObjectInformationManager::GetInstance()->GetPickedPosition(&picked))
        centre = D3DXVECTOR3(picked.x, picked.z, picked.y);
    D3DXVECTOR3 offset;
    const D3DXVECTOR3 fromCentre = m_position - centre;
    D3DXVec3TransformNormal(&offset, &fromCentre, &turn);
    m_position = offset + centre;
}

void CControlledCamera::HoldCursor(bool held, const POINT &cursor) {
    CameraInputSource &input = *GetInputSource();
    if (held) {
        if (!m_cursorHold) {
            m_cursorHold = true;
            m_heldCursorX = cursor.x;
            m_heldCursorY = cursor.y;
        }
        input.SetCursorPos(m_heldCursorX, m_heldCursorY);
    } else if (m_cursorHold) {
        m_cursorHold = false;
        input.SetCursorPos(m_heldCursorX, m_heldCursorY);
    }
}

void CControlledCamera::ApplyDigitKeys() {
    for (int slot = 0; slot < int(CAMERA_STATE_COUNT); ++slot) {
        if (!IsKeyDown('0' + slot))
            continue;
        if (IsKeyDown(VK_CONTROL))
            StoreState(slot);
        else if (IsKeyDown(VK_SHIFT))
            m_states[size_t(slot)].valid = 0;
        else
            RecallState(slot);
    }
}
