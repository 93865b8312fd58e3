#include "Engine/RoundControlledCamera.h"

#include "Scene/VectorTurns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const float kStartDistance = 20000.0f;
const float kMinimumLook = 0.5235988f;   // pi / 6
const float kMaximumLook = 2.0943952f;   // 2 pi / 3
const float kYawPerPixel = -0.002f;
const float kPitchPerPixel = -0.0003f;
const float kOrbitStep = 0.01f;
const float kZoomStep = 100.0f;
const float kRollStep = 0.01f;
const float kAheadDistance = 1000.0f;
const LONG kCursorBoxLow = 10;
const LONG kCursorBoxHigh = 400;
const LONG kCursorBoxCentre = 200;

// The cursor values are the process's, shared by every orbiting camera.
bool s_previousTaken = false;
POINT s_previousCursor = {0, 0};
bool s_cursorVisible = true;
POINT s_savedCursor = {0, 0};

// Keeps one cursor coordinate inside the box, moving the previous one along so
// that the jump back to the middle is no motion.
void KeepInBox(LONG &coordinate, LONG &previous) {
    if (coordinate < kCursorBoxLow || coordinate > kCursorBoxHigh) {
        previous += kCursorBoxCentre - coordinate;
        coordinate = kCursorBoxCentre;
    }
}

D3DXVECTOR3 Cross(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
    D3DXVECTOR3 out;
    D3DXVec3Cross(&out, &a, &b);
    return out;
}

} // namespace

D3DXMATRIX *BuildViewMatrix(D3DXMATRIX *out, const D3DXVECTOR3 &right, const D3DXVECTOR3 &up,
                            const D3DXVECTOR3 &forward, const D3DXVECTOR3 &eye) {
    *out = D3DXMATRIX(right.x, up.x, forward.x, 0,
                      right.y, up.y, forward.y, 0,
                      right.z, up.z, forward.z, 0,
                      -D3DXVec3Dot(&eye, &right), -D3DXVec3Dot(&eye, &up), -D3DXVec3Dot(&eye, &forward), 1);
    return out;
}

void CRoundControlledCamera::ResetCursorState() {
    s_previousTaken = false;
    s_previousCursor = POINT{0, 0};
    s_cursorVisible = true;
    s_savedCursor = POINT{0, 0};
}

// ---------------------------------------------------------------------------
// Construction

CRoundControlledCamera::CRoundControlledCamera(bool persistStates)
    : CControlledCamera(CAMERA_STATE_ORBIT), m_centre(0, 0, 0), m_look(0, 1, 0), m_roll(0),
      m_minimumLook(kMinimumLook), m_maximumLook(kMaximumLook), m_rotateWithLeftButton(true), m_rollKeys(true),
      m_zoomKeys(true), m_clampLook(true) {
    m_position = D3DXVECTOR3(0, 0, kStartDistance);
    m_persistStates = persistStates;
    if (persistStates && LoadStates(CAMERA_STATE_FILE_NAME) && IsRecallable(m_states[1], CAMERA_STATE_ORBIT)) {
        const CameraStateRecord &state = m_states[1];
        m_nearPlane = state.nearPlane;
        m_farPlane = state.farPlane;
        m_position = D3DXVECTOR3(state.position);
        m_centre = D3DXVECTOR3(state.centre);
        m_look = D3DXVECTOR3(state.look);
        m_roll = state.roll;
        m_fieldOfView = state.fieldOfView;
        m_stateRecalled = true;
    }
    CRoundControlledCamera::UpdateViewMatrix();
}

// ---------------------------------------------------------------------------
// Camera

D3DXVECTOR3 CRoundControlledCamera::Outward() const {
    D3DXVECTOR3 outward;
    if (NormaliseIfLong(m_position - m_centre, &outward) || NormaliseIfLong(m_up, &outward))
        return outward;
    return D3DXVECTOR3(0, 0, 1);
}

void CRoundControlledCamera::UpdateViewMatrix() {
    const D3DXVECTOR3 outward = TurnAbout(Outward(), m_look, m_roll);
    D3DXVECTOR3 right;
    // A look straight along the outward direction leaves any right direction
    // across the look.
    if (!NormaliseIfLong(Cross(m_look, outward), &right) &&
        !NormaliseIfLong(Cross(m_look, D3DXVECTOR3(0, 0, 1)), &right))
        right = NormaliseOrZero(Cross(m_look, D3DXVECTOR3(1, 0, 0)));
    const D3DXVECTOR3 up = NormaliseOrZero(Cross(right, m_look));
    BuildViewMatrix(&m_view, right, up, m_look, m_position);
    m_up = up;
    D3DXMatrixTranslation(&m_world, m_position.x, m_position.y, m_position.z);
}

// ---------------------------------------------------------------------------
// Parameters

void CRoundControlledCamera::SetFlags(bool rotateWithLeftButton, bool rollKeys, bool zoomKeys, bool clampLook) {
    m_rotateWithLeftButton = rotateWithLeftButton;
    m_rollKeys = rollKeys;
    m_zoomKeys = zoomKeys;
    m_clampLook = clampLook;
}

void CRoundControlledCamera::AimBetweenLimits(const D3DXVECTOR3 &axis) {
    m_look = TurnAbout(-Outward(), axis, (m_minimumLook + m_maximumLook) / 2);
}

void CRoundControlledCamera::SetLookLimits(float minimum, float maximum) {
    m_minimumLook = minimum;
    m_maximumLook = maximum;
    AimBetweenLimits(Cross(Outward(), m_look));
}

void CRoundControlledCamera::SetPositionAndLook(const D3DXVECTOR3 &position, const D3DXVECTOR3 &look) {
    m_position = position;
    m_look = look;
    AimBetweenLimits(Cross(m_look, Outward()));
}

void CRoundControlledCamera::SetOrbitRadius(float radius) { m_position = Outward() * radius; }

bool CRoundControlledCamera::IsKeyHandled(int key) const {
    switch (key) {
    case VK_LBUTTON:
    case VK_CONTROL:
    case VK_CAPITAL:
    case 255:
        return true;
    case 'A':
    case 'D':
    case 'F':
    case 'R':
    case 'S':
    case 'W':
        return alternativeLayout;
    case VK_NEXT:
    case VK_END:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
    case VK_DELETE:
        return !alternativeLayout;
    default:
        return key >= '0' && key <= '9';
    }
}

// ---------------------------------------------------------------------------
// State slots

bool CRoundControlledCamera::StoreState(int slot) {
    CameraStateRecord *state = SlotToStore(slot);
    if (!state)
        return false;
    state->nearPlane = m_nearPlane;
    state->farPlane = m_farPlane;
    std::memcpy(state->position, &m_position, sizeof(state->position));
    std::memcpy(state->look, &m_look, sizeof(state->look));
    std::memcpy(state->centre, &m_centre, sizeof(state->centre));
    state->roll = m_roll;
    state->fieldOfView = m_fieldOfView;
    return true;
}

bool CRoundControlledCamera::RecallState(int slot) {
    const CameraStateRecord *state = SlotToRecall(slot);
    if (!state)
        return false;
    m_nearPlane = state->nearPlane;
    m_farPlane = state->farPlane;
    m_position = D3DXVECTOR3(state->position);
    m_look = D3DXVECTOR3(state->look);
    m_centre = D3DXVECTOR3(state->centre);
    m_roll = state->roll;
    m_fieldOfView = state->fieldOfView;
    return true;
}

// ---------------------------------------------------------------------------
// Input tick

void CRoundControlledCamera::Look(int dx, int dy) {
    if (dx == 0 && dy == 0)
        return;
    const D3DXVECTOR3 inwardFrom = Outward();
    const D3DXVECTOR3 rolled = TurnAbout(inwardFrom, m_look, m_roll);
    m_look = TurnAbout(m_look, rolled, float(dx) * kYawPerPixel);
    const D3DXVECTOR3 turned = m_look;
    m_look = TurnAbout(m_look, Cross(m_look, rolled), float(dy) * kPitchPerPixel);
    if (!m_clampLook)
        return;
    m_look = NormaliseOrZero(m_look);
    const float cosine = std::max(-1.0f, std::min(1.0f, -D3DXVec3Dot(&inwardFrom, &m_look)));
    const float angle = std::acos(cosine);
    if (angle < m_minimumLook || angle > m_maximumLook)
        m_look = turned;
}

void CRoundControlledCamera::TurnAroundOrigin(const D3DXVECTOR3 &axis, float angle) {
    const D3DXVECTOR3 position = TurnAbout(m_position, axis, angle);
    const D3DXVECTOR3 ahead = TurnAbout(m_position + m_look * kAheadDistance, axis, angle);
    m_position = position;
    NormaliseIfLong(ahead - position, &m_look);
}

void CRoundControlledCamera::UpdateInput() {
    CameraInputSource &input = *GetInputSource();
    POINT cursor = {0, 0};
    input.GetCursorPos(&cursor);
    if (!s_previousTaken) {
        s_previousCursor = cursor;
        s_previousTaken = true;
    }
    bool moves[CAMERA_MOVEMENT_COUNT];
    for (int movement = 0; movement < CAMERA_MOVEMENT_COUNT; ++movement)
        moves[movement] = IsKeyDown(MovementKey(movement));
    const bool rollBack = IsKeyDown(VK_DELETE);
    const bool rollOn = IsKeyDown(VK_NEXT);

    if (m_rotateWithLeftButton && !IsKeyDown(VK_LBUTTON)) {
        if (!s_cursorVisible) {
            input.SetCursorPos(s_savedCursor.x, s_savedCursor.y);
            input.ShowCursor(true);
            s_cursorVisible = true;
        }
    } else {
        if (s_cursorVisible) {
            input.ShowCursor(false);
            s_savedCursor = cursor;
            s_cursorVisible = false;
        }
        KeepInBox(cursor.x, s_previousCursor.x);
        KeepInBox(cursor.y, s_previousCursor.y);
        input.SetCursorPos(cursor.x, cursor.y);
        Look(cursor.x - s_previousCursor.x, cursor.y - s_previousCursor.y);
    }
    s_previousCursor = cursor;

    if (moves[CAMERA_LEFT] || moves[CAMERA_RIGHT] || moves[CAMERA_FORWARD] || moves[CAMERA_BACK]) {
        const D3DXVECTOR3 outward = Outward();
        const D3DXVECTOR3 side = Cross(m_look, outward);
        if (moves[CAMERA_LEFT])
            TurnAroundOrigin(Cross(outward, side), -kOrbitStep);
        else if (moves[CAMERA_RIGHT])
            TurnAroundOrigin(Cross(outward, side), kOrbitStep);
        if (moves[CAMERA_FORWARD])
            TurnAroundOrigin(side, -kOrbitStep);
        else if (moves[CAMERA_BACK])
            TurnAroundOrigin(side, kOrbitStep);
    }

    if (m_zoomKeys) {
        if (moves[CAMERA_UP])
            m_position += Outward() * kZoomStep;
        else if (moves[CAMERA_DOWN])
            m_position -= Outward() * kZoomStep;
    }

    if (m_rollKeys) {
        if (rollBack)
            m_roll -= kRollStep;
        else if (rollOn)
            m_roll += kRollStep;
    }

    ApplyDigitKeys();
}
