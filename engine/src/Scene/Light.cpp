/*
 * Turns light records into D3DLIGHT9 structures and hands the enabled ones to the device's fixed
 * light slots. A light's constructor fills in colours, attenuation and cone; UpdateWorldTransform
 * later adds place and direction from the node's matrix. SceneLightList::Update then walks the
 * list in insertion order, gives each enabled light the next slot and sends it through the
 * RenderStateManager, so transforms have to be current before it runs. The list holds plain
 * pointers and deletes none of them, so a light must be removed from it before it is destroyed.
 */
#include "Engine/Light.h"

#include "Engine/RenderStateManager.h"
#include "Engine/SceneRecords.h"
#include "Engine/ScenePack.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

D3DCOLORVALUE ToColorValue(const ScenePack::Color &record) {
    const ColorValues values = ReadColorValues(record);
    return D3DCOLORVALUE{values.r, values.g, values.b, values.a};
}

} // namespace

// ---------------------------------------------------------------------------
// Light

Light::Light(const ScenePack::Light &record)
    : Object(record.object(), SCENE_COST_LIGHT), m_enabled(false), m_deviceIndex(0), m_shaderAttenuationSmooth(0),
      m_shaderRange(0) {
    // Fields a light type does not use stay zero: a directional light has no range or attenuation,
    // a point light no cone.
    std::memset(&m_light, 0, sizeof m_light);
    m_light.Ambient = ToColorValue(record.ambient());
    m_light.Diffuse = ToColorValue(record.diffuse());
    m_light.Specular = ToColorValue(record.specular());
    if (record.type() == ScenePack::Light::DIRECTIONAL) {
        m_light.Type = D3DLIGHT_DIRECTIONAL;
    } else {
        m_light.Type = record.type() == ScenePack::Light::SPOT ? D3DLIGHT_SPOT : D3DLIGHT_POINT;
        m_light.Attenuation0 = record.attenconst();
        m_light.Attenuation1 = record.attenlinear();
        m_light.Attenuation2 = record.attenquad();
        m_light.Range = record.range();
        m_shaderRange = record.range();
        if (record.type() == ScenePack::Light::SPOT) {
            m_light.Falloff = record.falloff();
            m_light.Theta = record.theta();
            m_light.Phi = record.phi();
        }
    }
    // Lists are taken with a 16-bit count.
    const int excluded = std::min(record.excludedobject_size(), 65535);
    // Names after the first 65535 are dropped without a message.
    m_excludedObjects.reserve(size_t(excluded));
    for (int i = 0; i < excluded; ++i)
        m_excludedObjects.push_back(record.excludedobject(i));
}

Light::~Light() {}

// A disabled light skips the Object part as well, so its matrix and direction stay as they were;
// once enabled it needs another update before they are current.
void Light::UpdateWorldTransform(const D3DXMATRIX &parentWorld) {
    if (!m_enabled)
        return;
    Object::UpdateWorldTransform(parentWorld);
    // A light shines along its node's negative local Z axis.
    m_light.Position = D3DVECTOR{m_world._41, m_world._42, m_world._43};
    // The third matrix row is where local Z ends up in the world: an identity matrix gives (0, 0,
    // -1). The row is not normalised, so a scaled node gives a longer vector.
    m_light.Direction = D3DVECTOR{-m_world._31, -m_world._32, -m_world._33};
}

// Switches the device slot only. m_enabled stays as it is, so the next SceneLightList::Update can
// turn the slot on again.
void Light::SetDeviceLightEnable(bool enable) {
    if (m_enabled && HasDeviceSlot())
        RenderStateManager::Instance()->LightEnable(DWORD(m_deviceIndex), enable ? TRUE : FALSE);
}

void Light::SetDiffuse(const D3DCOLORVALUE &color) { m_light.Diffuse = color; }

void Light::SetDiffuse(float r, float g, float b) { m_light.Diffuse = D3DCOLORVALUE{r, g, b, 1}; }

void Light::SetSpecular(const D3DCOLORVALUE &color) { m_light.Specular = color; }

void Light::SetSpecular(float r, float g, float b) {
    m_light.Specular = D3DCOLORVALUE{r, g, b, 1};
}

// Direct3D divides the light by constant + linear x d + quadratic x d². With 1, 0 and 0.01, a
// light 10 units away arrives at half strength. The device sees new values at the next
// SceneLightList::Update.
void Light::SetAttenuation(float constant, float linear, float quadratic) {
    m_light.Attenuation0 = constant;
    m_light.Attenuation1 = linear;
    m_light.Attenuation2 = quadratic;
}

bool Light::IsExcluded(const std::string &name) const {
    return std::find(m_excludedObjects.begin(), m_excludedObjects.end(), name) !=
           m_excludedObjects.end();
}

// ---------------------------------------------------------------------------
// SceneLightList

SceneLightList::AddBatch::AddBatch(SceneLightList &list) : m_list(list) { ++m_list.m_openBatches; }

// Batches may nest: only the end of the outermost one renumbers, and only if an Add asked for it.
SceneLightList::AddBatch::~AddBatch() {
    if (--m_list.m_openBatches == 0 && m_list.m_renumberPending) {
        m_list.m_renumberPending = false;
        m_list.Renumber();
    }
}

SceneLightList::SceneLightList() : m_openBatches(0), m_renumberPending(false) {}

// The manager keeps a pointer to the list updated last; it is cleared here so that it does not
// outlive the list.
SceneLightList::~SceneLightList() {
    RenderStateManager *manager = RenderStateManager::GetExistingInstance();
    if (manager && manager->GetLightList() == this)
        manager->SetLightList(nullptr);
}

void SceneLightList::Add(Light *light, bool renumber) {
    m_lights.push_back(light);
    if (renumber && m_openBatches > 0)
        m_renumberPending = true;
    else if (renumber)
        Renumber();
}

void SceneLightList::Remove(const Light *light) {
    m_lights.erase(std::remove(m_lights.begin(), m_lights.end(), light), m_lights.end());
    m_activeLights.erase(std::remove(m_activeLights.begin(), m_activeLights.end(), light), m_activeLights.end());
}

// Both lists are filtered in one pass each, with a set lookup per light. The pointers are
// compared, not followed.
void SceneLightList::Remove(const std::vector<Light *> &lights) {
    if (lights.empty())
        return;
    const std::unordered_set<const Light *> gone(lights.begin(), lights.end());
    const auto isGone = [&gone](const Light *light) { return gone.count(light) != 0; };
    m_lights.erase(std::remove_if(m_lights.begin(), m_lights.end(), isGone), m_lights.end());
    m_activeLights.erase(std::remove_if(m_activeLights.begin(), m_activeLights.end(), isGone), m_activeLights.end());
}

// Enabled, disabled, enabled gives 0, -1, 1. No device call is made, and the count does not stop
// at DEVICE_LIGHT_SLOTS.
void SceneLightList::Renumber() {
    int32_t counter = 0;
    for (Light *light : m_lights)
        light->SetDeviceIndex(light->IsEnabled() ? counter++ : -1);
}

void SceneLightList::Update() {
    RenderStateManager &manager = *RenderStateManager::Instance();
    manager.SetLightList(this);
    // The device slots are rebuilt from scratch each frame, so they stay dense
    // and in list order. A failed device call leaves the manager's cache as it
    // was and the walk goes on.
    for (DWORD slot = 0; slot < DWORD(DEVICE_LIGHT_SLOTS); ++slot)
        if (manager.IsLightEnabled(slot))
            manager.LightEnable(slot, FALSE);
    m_activeLights.clear();

    DWORD slot = 0;
    for (Light *light : m_lights) {
        if (slot >= DWORD(DEVICE_LIGHT_SLOTS))
            break;
        if (!light->IsEnabled())
            continue;
        light->SetDeviceIndex(int32_t(slot));
        D3DLIGHT9 &deviceLight = light->GetDeviceLight();
        const D3DXVECTOR3 &position = *light->GetPosition();
        deviceLight.Position = D3DVECTOR{position.x, position.y, position.z};
        manager.SetLight(slot, &deviceLight);
        manager.LightEnable(slot, TRUE);
        m_activeLights.push_back(light);
        ++slot;
    }
}

// The index is the slot given by the latest Update, as long as no active light was removed since.
Light *SceneLightList::GetActiveLight(int index) const {
    if (index < 0 || index >= int(m_activeLights.size()))
        return nullptr;
    return m_activeLights[size_t(index)];
}
