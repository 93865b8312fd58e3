#pragma once
// The orbiting controlled camera: it flies over a sphere around a centre point,
// its screen up always pointing away from the centre, like a camera flying
// around a globe. It works in the Z-up scene frame and reads the mouse through
// the Windows cursor, which it hides and keeps inside a small box while it
// turns. Made by CControlledCamera::GetRoundInstance; it shares the instance,
// the timer and the state file with the free-flying camera, and recalls only
// the records it stored itself.
//
// Keys: mouse (with the left button held, by default) turns the look within
// its limits; the arrows (or A D W S) turn the camera around the origin;
// End / Insert (or R / F) move it away from and towards the centre; Delete and
// Page Down roll it.

#include "Engine/ControlledCamera.h"

class CRoundControlledCamera : public CControlledCamera {
public:
    // With `persistStates` the camera starts from slot 1 of the state file and
    // writes the file when it is destroyed.
    explicit CRoundControlledCamera(bool persistStates);

    // Camera
    void UpdateViewMatrix() override;

    // CControlledCamera
    void UpdateInput() override;
    bool IsKeyHandled(int virtualKey) const override;
    bool StoreState(int slot) override;
    bool RecallState(int slot) override;

    void SetFlags(bool rotateWithLeftButton, bool rollKeys, bool zoomKeys, bool clampLook);
    // The range of the angle between the inward direction and the look; aims
    // the look at the middle of it.
    void SetLookLimits(float minimum, float maximum);
    void SetPositionAndLook(const D3DXVECTOR3 &position, const D3DXVECTOR3 &look);
    // Places the camera at distance `radius` on its current ray from the centre.
    void SetOrbitRadius(float radius);
    D3DXVECTOR3 GetLookDirection() const { return m_look; }
    const D3DXVECTOR3 &GetCentre() const { return m_centre; }
    float GetRoll() const { return m_roll; }
    float GetMinimumLookAngle() const { return m_minimumLook; }
    float GetMaximumLookAngle() const { return m_maximumLook; }

    // Forgets the cursor values that all orbiting cameras share (the first tick
    // then takes the cursor as its previous point, with the cursor shown).
    static void ResetCursorState();

private:
    // The unit direction from the centre to the camera; the last screen up when
    // the camera sits on the centre.
    D3DXVECTOR3 Outward() const;
    // Aims the look at the middle of the limits, turning about `axis`.
    void AimBetweenLimits(const D3DXVECTOR3 &axis);
    // Turns the camera and a point ahead of it about `axis` through the origin.
    void TurnAroundOrigin(const D3DXVECTOR3 &axis, float angle);
    void Look(int dx, int dy);

    D3DXVECTOR3 m_centre;
    D3DXVECTOR3 m_look;
    float m_roll;
    float m_minimumLook;
    float m_maximumLook;
    bool m_rotateWithLeftButton;
    bool m_rollKeys;
    bool m_zoomKeys;
    bool m_clampLook;
};

// A view matrix from three axis vectors and an eye point: columns right, up and
// forward, the translation row minus the eye's dot products with them.
D3DXMATRIX *BuildViewMatrix(D3DXMATRIX *out, const D3DXVECTOR3 &right, const D3DXVECTOR3 &up,
                            const D3DXVECTOR3 &forward, const D3DXVECTOR3 &eye);
