#pragma once
// Pickable scene objects and the one manager that knows them. Every
// CObjectInformation registers itself with the manager while it lives; the
// manager keeps the registered objects, a camera, the picked object and the
// font and text batch of the information display. Render thread only.

#include <d3dx9math.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CachedText;
class Camera;
class GeomObject;
class TextureFont;

class CObjectInformation {
public:
    CObjectInformation();
    CObjectInformation(const CObjectInformation &other);
    // Copies the enabled flag; the registration stays as it is.
    CObjectInformation &operator=(const CObjectInformation &other);
    virtual ~CObjectInformation();

    virtual const std::string &GetName() const = 0;
    virtual unsigned GetVertexCount() const = 0;
    virtual unsigned GetTriangleCount() const = 0;
    // The object's world position (the same row as Object::GetPosition).
    virtual const D3DXVECTOR3 *GetPosition() const = 0;
    // Whether the ray through the viewport pixel (x, y) hits the object, and
    // how far along the ray.
    virtual bool IntersectRay(unsigned x, unsigned y, float *distance) = 0;
    virtual bool IsVisible() const = 0;

    // Picking skips objects with this cleared.
    bool enabled;

private:
    friend class CObjectInformationManager;
    // Where the manager keeps it, so it leaves without a search.
    size_t m_slot;
};

class CObjectInformationManager {
public:
    // The engine-wide manager, created (with its font) on the first call.
    static CObjectInformationManager *GetInstance();
    // Installs `manager` (null allowed) and destroys the previous one.
    static void SetInstance(CObjectInformationManager *manager);
    // The manager or null; never creates one.
    static CObjectInformationManager *GetInstancePointer();
    // Installs `manager` and returns the previous one without destroying it.
    static CObjectInformationManager *ExchangeInstance(CObjectInformationManager *manager);

    // Loads "NewFont.fnt"; a missing file leaves the font empty.
    CObjectInformationManager();
    // Registered objects are not touched.
    ~CObjectInformationManager();
    CObjectInformationManager(const CObjectInformationManager &) = delete;
    CObjectInformationManager &operator=(const CObjectInformationManager &) = delete;

    void ReloadFont();
    TextureFont &GetFont() { return *m_font; }
    CachedText &GetText() { return *m_text; }

    // A null camera is ignored; otherwise its view and projection are copied.
    void SetCamera(Camera *camera);
    Camera *GetCamera() const { return m_camera; }
    const D3DXMATRIX &GetViewMatrix() const { return m_view; }
    const D3DXMATRIX &GetProjectionMatrix() const { return m_projection; }

    void AddInformation(CObjectInformation *object);
    // Nothing when absent. A removed object that is the picked one is picked
    // no more, and the click cycle starts again. Constant time on average, so
    // a scene of many objects goes in time proportional to their number.
    void RemoveInformation(CObjectInformation *object);
    // The registered objects in the order they registered.
    const std::vector<CObjectInformation *> &GetInformation() const;

    GeomObject *GetPickedObject() const { return m_picked; }
    // The picked object's world position; false when nothing is picked.
    bool GetPickedPosition(D3DXVECTOR3 *position) const;

    // Picking. Clears the debug flags of the object picked before and sets all
    // of the new one's (null picks nothing).
    void SetPickedObject(GeomObject *object);
    // Action 0: picks the nearest enabled object under the viewport pixel
    // (x, y); clicks at the same point step to the next farther one and round
    // again, and a click on the picked object alone lets it go. Action 1:
    // switches the picked object's drawing on or off with its geometry
    // descendants. Other actions do nothing.
    void PickObjects(int action, int x, int y);
    // A description of the picked object as lines of the debug overlay, also
    // queued in this manager's text batch (drawn by RenderText with its font).
    void DrawInformation();
    // Draws the text batch at the top left of the viewport.
    void RenderText();
    // Forgets the camera when it is that one (a camera that goes away).
    void ForgetCamera(const Camera *camera);

protected:
    std::unique_ptr<TextureFont> m_font;
    std::unique_ptr<CachedText> m_text;
    // Closes the gaps that removed objects left in the list.
    void CloseGaps() const;

    Camera *m_camera;
    // Registered objects; a removed one leaves a null until the gaps close.
    mutable std::vector<CObjectInformation *> m_objects;
    mutable size_t m_gaps;
    int32_t m_cycleIndex;            // the last picked object's index, -1 for none
    D3DXMATRIX m_view;
    D3DXMATRIX m_projection;
    int32_t m_lastPickX;
    int32_t m_lastPickY;
    GeomObject *m_picked;
};

// The vertex-format text of the information display: "S: " and the parts of
// the FVF code, then the tangent and the skinning streams when they are used.
std::string DescribeVertexFormat(uint32_t fvf, bool tangents, bool skinning);
