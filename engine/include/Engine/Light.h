#pragma once
// A scene node that carries one fixed-function Direct3D light, and the scene's
// list of lights that puts the enabled ones on the eight device slots each frame.
// Both reach the device through the engine's current render-state manager.

#include "Engine/Object.h"

#include <d3d9.h>

#include <string>
#include <vector>

namespace ScenePack {
class Light;
}

// Fixed-function light slots of the device.
const int DEVICE_LIGHT_SLOTS = 8;

class Light : public Object {
public:
    explicit Light(const ScenePack::Light &record);
    ~Light() override;

    int GetType() const override { return OBJECT_TYPE_LIGHT; }
    // Enabled lights only: the node's world matrix, then the device light's
    // position (the translation row) and direction (the negated third row).
    void UpdateWorldTransform(const D3DXMATRIX &parentWorld) override;

    void Enable() { m_enabled = true; }
    void Disable() { m_enabled = false; }
    bool IsEnabled() const { return m_enabled; }
    // Switches the device slot through the render-state manager when the
    // light is enabled and holds a slot.
    void SetDeviceLightEnable(bool enable);

    void SetDiffuse(const D3DCOLORVALUE &color);
    void SetDiffuse(float r, float g, float b);
    void SetSpecular(const D3DCOLORVALUE &color);
    void SetSpecular(float r, float g, float b);
    void SetAttenuation(float constant, float linear, float quadratic);
    void SetRange(float range) { m_light.Range = range; }
    void SetShaderAttenuationSmooth(float value) { m_shaderAttenuationSmooth = value; }
    float GetShaderAttenuationSmooth() const { return m_shaderAttenuationSmooth; }
    void SetShaderRange(float range) { m_shaderRange = range; }
    float GetShaderRange() const { return m_shaderRange; }

    // -1 when the light holds no slot; a slot only when 0 <= index < 8.
    void SetDeviceIndex(int32_t index) { m_deviceIndex = index; }
    int32_t GetDeviceIndex() const { return m_deviceIndex; }
    bool HasDeviceSlot() const { return m_deviceIndex >= 0 && m_deviceIndex < DEVICE_LIGHT_SLOTS; }

    // Exact, case-sensitive comparison with the excluded object names.
    bool IsExcluded(const std::string &name) const;
    const std::vector<std::string> &GetExcludedObjects() const { return m_excludedObjects; }

    D3DVECTOR GetDirection() const { return m_light.Direction; }
    const D3DLIGHT9 &GetDeviceLight() const { return m_light; }
    D3DLIGHT9 &GetDeviceLight() { return m_light; }

private:
    D3DLIGHT9 m_light;
    bool m_enabled;
    int32_t m_deviceIndex;
    std::vector<std::string> m_excludedObjects;
    float m_shaderAttenuationSmooth;
    float m_shaderRange;
};

// Every light of a scene in the order added (not owned), and the lights that
// the last update put on the device slots, in slot order. Each update makes the
// list the render-state manager's current one, which materials read while they
// prepare and draw; a list that is destroyed stops being the current one.
class SceneLightList {
public:
    // While one lives, Add leaves the renumbering it was asked for to the
    // batch's end, which renumbers once: a load that adds its lights one by
    // one then costs as much as the lights, not their square.
    class AddBatch {
    public:
        explicit AddBatch(SceneLightList &list);
        ~AddBatch();
        AddBatch(const AddBatch &) = delete;
        AddBatch &operator=(const AddBatch &) = delete;

    private:
        SceneLightList &m_list;
    };

    SceneLightList();
    ~SceneLightList();
    SceneLightList(const SceneLightList &) = delete;
    SceneLightList &operator=(const SceneLightList &) = delete;

    void Add(Light *light, bool renumber);
    // Takes the light out of both lists; nothing when absent.
    void Remove(const Light *light);
    // Takes all of them out in one pass over the list, however many there are.
    void Remove(const std::vector<Light *> &lights);
    // Enabled lights get 0, 1, 2... in list order, disabled ones -1.
    void Renumber();
    // Once per frame after the tree update: all eight device slots off, then
    // the first eight enabled lights on slots 0 to 7 in list order.
    void Update();

    int GetActiveLightCount() const { return int(m_activeLights.size()); }
    // Null when the index is out of range.
    Light *GetActiveLight(int index) const;
    const std::vector<Light *> &GetLights() const { return m_lights; }

private:
    std::vector<Light *> m_lights;
    std::vector<Light *> m_activeLights;
    int m_openBatches;
    bool m_renumberPending;
};
