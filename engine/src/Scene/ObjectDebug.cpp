// A node's debug overlay: its axes as arrows, its name where it shows on screen
// or at the screen's edge toward it, and the path of its matrix frames.

#include "Engine/Object.h"

#include "Engine/Camera.h"
#include "Engine/DXUtil.h"
#include "Engine/DebugInfo.h"
#include "Engine/RenderStateManager.h"

#include <cmath>

namespace {

const float kAxisLength = 10.0f;
const float kEdgeDistance = 1000.0f;

// The angle of (x, y) from the X axis, 0 when it has none.
float Heading(float x, float y) {
    float heading = std::asin(y / std::sqrt(x * x + y * y));
    if (x < 0)
        heading = D3DX_PI - heading;
    return std::isnan(heading) ? 0.0f : heading;
}

D3DXVECTOR3 TurnAboutZ(const D3DXVECTOR3 &v, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return D3DXVECTOR3(v.x * c - v.y * s, v.x * s + v.y * c, v.z);
}

} // namespace

void Object::DebugDraw() {
    CDebugInfo &overlay = *CDebugInfo::Instance();
    const D3DXVECTOR3 position = *GetPosition();

    const D3DXCOLOR axisColors[3] = {D3DXCOLOR(1, 0, 0, 1), D3DXCOLOR(0, 1, 0, 1),
                                     D3DXCOLOR(0, 0, 1, 1)};
    for (int axis = 0; axis < 3; ++axis) {
        D3DXVECTOR3 direction(m_world.m[axis][0], m_world.m[axis][1], m_world.m[axis][2]);
        D3DXVec3Normalize(&direction, &direction);
        overlay.AddArrow(position, position + direction * kAxisLength, 0, axisColors[axis]);
    }

    D3DVIEWPORT9 viewport = {};
    if (IDirect3DDevice9 *device = RenderStateManager::Instance()->GetDevice())
        device->GetViewport(&viewport);
    const float width = float(viewport.Width), height = float(viewport.Height);
    const D3DXVECTOR3 screen = DXUtil::ProjectToScreen(position);
    if (screen.x >= 0 && screen.x < width && screen.y >= 0 && screen.y < height && screen.z > 0) {
        overlay.AddText(unsigned(screen.x), unsigned(screen.y), m_name, D3DXCOLOR(1, 1, 1, 1));
    } else if (Camera *camera = Camera::GetApplied()) {
        // A label at the screen's edge, on the side toward the node.
        const D3DXVECTOR3 eye = *camera->GetPosition();
        D3DXVECTOR3 toward;
        const D3DXVECTOR3 offset = position - eye;
        D3DXVec3Normalize(&toward, &offset);
        camera->UpdateViewMatrix();
        const D3DXMATRIX &view = *camera->GetViewMatrix();
        const float turn = Heading(view._13, view._23) - Heading(toward.x, toward.y);
        toward = TurnAboutZ(TurnAboutZ(toward, turn),
                            camera->GetFieldOfView() * camera->GetAspectRatio() * 0.5f);
        const D3DXVECTOR3 edge = DXUtil::ProjectToScreen(eye + toward * kEdgeDistance);

        const float labelWidth = float(overlay.GetTextWidth(m_name));
        float x = screen.x;
        if ((x + labelWidth > width && screen.z > 0) || (x < width / 2 && screen.z < 0))
            x = width - labelWidth;
        else if ((x < 0 && screen.z > 0) || (x >= width / 2 && screen.z < 0))
            x = 0;
        const float y = std::min(std::max(edge.y, 0.0f), height);
        const float vertical = y + float(overlay.GetLineHeight()) > height ? 1.0f : 0.0f;
        overlay.AddAlignedText(unsigned(std::max(x, 0.0f)), unsigned(y), 0, vertical, m_name,
                               D3DXCOLOR(1, 0.7f, 0.7f, 1), true);
    }

    if (GetFrameCount() >= 2) {
        D3DXMATRIX parentWorld;
        D3DXMatrixIdentity(&parentWorld);
        if (m_parent)
            parentWorld = *m_parent->GetWorldMatrix();
        D3DXVECTOR3 from = position;
        for (const AlignedMatrix &frame : *m_frameMatrices) {
            const D3DXVECTOR3 local(frame._41, frame._42, frame._43);
            D3DXVECTOR3 to;
            D3DXVec3TransformCoord(&to, &local, &parentWorld);
            overlay.AddLine(from, to, D3DXCOLOR(1, 1, 1, 0.5f));
            from = to;
        }
    }
}
