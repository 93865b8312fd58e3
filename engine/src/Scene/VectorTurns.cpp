#include "Scene/VectorTurns.h"

#include <cmath>

namespace {

const float kShortest = 1e-12f;

} // namespace

bool NormaliseIfLong(const D3DXVECTOR3 &v, D3DXVECTOR3 *out) {
    const float lengthSquared = v.x * v.x + v.y * v.y + v.z * v.z;
    if (!(lengthSquared > kShortest) || !std::isfinite(lengthSquared))
        return false;
    *out = v / std::sqrt(lengthSquared);
    return true;
}

D3DXVECTOR3 NormaliseOrZero(const D3DXVECTOR3 &v) {
    D3DXVECTOR3 out(0, 0, 0);
    NormaliseIfLong(v, &out);
    return out;
}

D3DXVECTOR3 TurnAbout(const D3DXVECTOR3 &v, const D3DXVECTOR3 &axis, float angle) {
    D3DXVECTOR3 n;
    if (!NormaliseIfLong(axis, &n))
        return v;
    // Rodrigues' formula; with row vectors this is v x D3DXMatrixRotationAxis(n, angle).
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    D3DXVECTOR3 cross;
    D3DXVec3Cross(&cross, &n, &v);
    return v * c + cross * s + n * (D3DXVec3Dot(&n, &v) * (1.0f - c));
}
