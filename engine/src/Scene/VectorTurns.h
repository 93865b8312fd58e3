#pragma once
// Vector steps of the controlled cameras that must stay finite when a length
// is zero (a camera on its orbit centre, a look along the axis it turns about).

#include <d3dx9math.h>

// `v` scaled to unit length; false (and `out` untouched) when it has none.
bool NormaliseIfLong(const D3DXVECTOR3 &v, D3DXVECTOR3 *out);
// `v` scaled to unit length, or (0, 0, 0) when it has none.
D3DXVECTOR3 NormaliseOrZero(const D3DXVECTOR3 &v);
// `v` turned by `angle` radians about `axis` through the origin, in the sense of
// D3DXMatrixRotationAxis; unchanged for an axis of no length.
D3DXVECTOR3 TurnAbout(const D3DXVECTOR3 &v, const D3DXVECTOR3 &axis, float angle);
