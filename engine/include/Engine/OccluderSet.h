#pragma once
// The occluders of a scene: flat rectangles whose name holds "Occluder". Each
// frame the set keeps the occluders in view as active records, each with five
// planes that bound the space hidden behind it; meshes test their boxes
// against them before drawing. Render thread only.

#include <d3dx9math.h>

#include <vector>

class Camera;
class GeomObject;

struct OccluderRecord {
    D3DXVECTOR3 corners[4];   // object space in the occluder list, world space when active
    GeomObject *object;
    D3DXPLANE planes[5];      // a x + b y + c z + d; behind the occluder where all five are <= 0
};

class OccluderSet {
public:
    // Every drawn mesh is tested against each active occluder, so a frame
    // takes at most this many: what the others would hide is drawn.
    static constexpr size_t MAX_ACTIVE_OCCLUDERS = 64;

    OccluderSet();
    virtual ~OccluderSet() {}

    // Registers the object for good, from the box of its first mesh in object
    // space, and switches the set on. An object without meshes is ignored.
    void AddOccluder(GeomObject *object);
    // The same with the box given: the corners (min.x, min.y, min.z),
    // (min.x, max.y, max.z), (max.x, max.y, max.z), (max.x, min.y, max.z), which
    // for a quad in its object's xy plane are its corners along the edge.
    void AddOccluder(GeomObject *object, const D3DXVECTOR3 &boundsMin, const D3DXVECTOR3 &boundsMax);

    // Rebuilds the active records for the frame: the occluders that are in the
    // current frustum (Camera::GetCurrentFrustumPlanes), with their planes made
    // from the camera's position, at most MAX_ACTIVE_OCCLUDERS of them in the
    // order they were added. Does nothing while the set is off; without a
    // camera there is no viewpoint to hide anything from, so no record stays.
    void Update(const Camera *camera);

    // Switched off, the set drops its active records at once: their planes
    // were built for where the camera stood then, and nothing hides behind
    // them while the set is off.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }

    const std::vector<OccluderRecord> &GetOccluders() const { return m_occluders; }
    // The occluders in view at the last update.
    const std::vector<OccluderRecord> &GetActiveOccluders() const { return m_activeOccluders; }
    const Camera *GetLastCamera() const { return m_camera; }

    // The plane through three points, its normal that of (p2 - p1) x (p3 - p1)
    // made unit length; all zero when the points lie on one line.
    static D3DXPLANE PlaneFromPoints(const D3DXVECTOR3 &p1, const D3DXVECTOR3 &p2, const D3DXVECTOR3 &p3);

protected:
    std::vector<OccluderRecord> m_activeOccluders;

private:
    // Fills the five planes of an active record from its world corners.
    void BuildPlanes(OccluderRecord &record) const;

    std::vector<OccluderRecord> m_occluders;
    bool m_enabled;
    D3DXPLANE m_frustum[6];
    D3DXVECTOR3 m_cameraPosition;
    const Camera *m_camera;
};
