#pragma once
// The occluders of a scene: flat rectangles whose name holds "Occluder". Each
// frame the set keeps the occluders in view as active records, each with five
// planes that bound the space hidden behind it; meshes test their boxes
// against them before drawing. Render thread only.

#include <d3dx9math.h>

#include <vector>

class GeomObject;

struct OccluderRecord {
    D3DXVECTOR3 corners[4];   // object space in the occluder list, world space when active
    GeomObject *object;
    D3DXPLANE planes[5];      // a x + b y + c z + d; behind the occluder where all five are <= 0
};

class OccluderSet {
public:
    virtual ~OccluderSet() {}

    // The occluders in view at the last update.
    const std::vector<OccluderRecord> &GetActiveOccluders() const { return m_activeOccluders; }

protected:
    std::vector<OccluderRecord> m_activeOccluders;
};
