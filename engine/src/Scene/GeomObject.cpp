// The geometry object: construction from a scene record, copies and clones, its
// render-queue parts with their sort keys, the drawing of one part with the
// object's render states and light culling, picking and the debug overlay.

#include "Engine/GeomObject.h"
#include "Engine/OctreeManager.h"

#include "Engine/Camera.h"
#include "Engine/DXUtil.h"
#include "Engine/DebugInfo.h"
#include "Engine/EffectBinding.h"
#include "Engine/Geometry.h"
#include "Engine/Light.h"
#include "Engine/Material.h"
#include "Engine/RenderStateManager.h"
#include "Engine/Scene.h"
#include "Engine/SceneCosts.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/ScenePack.h"
#include "foundation/Log.h"

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <cstring>

namespace {

GeomObject *g_currentRenderedObject = nullptr;
float g_debugAxisLength = 30.0f;
// Pooled vertex buffers in the order their first opaque part was sorted.
std::map<unsigned, int32_t> g_vertexBufferGroups;
// The draw pass under way (0 for none) and the last one begun.
uint32_t g_drawPass = 0;
uint32_t g_lastDrawPass = 0;
// Kept from one drawing to the next (render thread only): the parts of a run,
// those of them drawn, and their numbers of passes.
std::vector<unsigned> g_runParts;
std::vector<unsigned> g_drawnParts;
std::vector<int> g_drawnPasses;
// The program-wide render-time query list, made by the first object that asks.
std::vector<std::shared_ptr<CQueryRenderTimeEntity>> *g_renderTimeQueries = nullptr;

DWORD FloatBits(float value) {
    DWORD bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// The number of the pooled Direct3D buffer a vertex buffer was placed in.
unsigned PoolNumber(const std::shared_ptr<CManagedVertexBuffer> &buffer) {
    if (!buffer)
        return UINT32_MAX;
    const auto info = buffer->GetBufferInfo();
    return info ? info->number : UINT32_MAX;
}

} // namespace

// ---------------------------------------------------------------------------
// Parts

GeomObjectPart::GeomObjectPart(GeomObject *owner, unsigned partIndex)
    : m_owner(owner), m_partIndex(partIndex), m_groupKeyFixed(false), m_transparent(false) {
    const Mesh *mesh = owner->GetMesh(partIndex);
    m_transparent = mesh && mesh->HasAlpha();
    groupKey = m_transparent ? TRANSPARENT_GROUP : OPAQUE_GROUP;
}

void GeomObjectPart::ResetGroups() { g_vertexBufferGroups.clear(); }

void GeomObjectPart::ComputeSortKey() {
    float distance = 0;
    if (const Camera *camera = Camera::GetApplied()) {
        const D3DXVECTOR3 difference = *m_owner->GetPosition() - *camera->GetPosition();
        distance = D3DXVec3Length(&difference);
        if (std::isnan(distance))
            distance = 0;
    }
    distance += float(m_partIndex) * 0.0001f;
    sortDistance = m_transparent ? -distance : distance;

    if (m_transparent || m_groupKeyFixed)
        return;
    m_groupKeyFixed = true;
    const Mesh *mesh = m_owner->GetMesh(m_partIndex);
    const unsigned number = PoolNumber(mesh ? mesh->GetVertexBuffer() : nullptr);
    auto found = g_vertexBufferGroups.find(number);
    if (found == g_vertexBufferGroups.end())
        found = g_vertexBufferGroups.emplace(number, int32_t(g_vertexBufferGroups.size())).first;
    groupKey = OPAQUE_GROUP + found->second;
}

void GeomObjectPart::Render() {
    RenderQueueObjectPart *self = this;
    RenderRun(&self, 1);
}

RenderQueueObjectPart::RunKey GeomObjectPart::GetRunKey() const {
    const Mesh *mesh = m_owner->GetMesh(m_partIndex);
    const Material *material = mesh ? mesh->GetMaterial() : nullptr;
    if (m_transparent || !material)
        return RunKey(nullptr, nullptr);
    return RunKey(m_owner, material);
}

void GeomObjectPart::RenderRun(RenderQueueObjectPart *const *parts, size_t count) {
    RenderStateManager *manager = RenderStateManager::Instance();
    if (m_transparent) {
        manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        manager->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    } else {
        manager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        manager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    }
    // The parts of a run share this one's owner.
    std::vector<unsigned> &run = g_runParts;
    run.clear();
    for (size_t i = 0; i < count; ++i)
        run.push_back(static_cast<const GeomObjectPart *>(parts[i])->m_partIndex);
    m_owner->RenderParts(manager->GetDevice(), run.data(), run.size());
}

// ---------------------------------------------------------------------------
// Construction

void GeomObject::InitialiseMembers() {
    m_excludedLightsInUse = false;
    m_visible = true;
    m_ambient = 0;
    m_ambientSet = false;
    m_zWrite = 1;
    m_depthBias = 0;
    m_depthBiasSet = false;
    m_srcBlend = 0;
    m_srcBlendSet = false;
    m_destBlend = 0;
    m_destBlendSet = false;
    m_fogColor = 0;
    m_fogColorSet = false;
    m_alphaTest = 0;
    m_alphaTestSet = false;
    m_alphaBlend = false;
    m_alphaBlendSet = false;
    m_fogEnable = true;
    m_fogEnableSet = false;
    m_fogDensity = 0;
    m_fogDensitySet = false;
    m_cullMode = 1;
    m_lastEventTime = 0;
    m_debugFlags = 0;
    m_occludable = true;
    m_octreeManager = nullptr;
    m_occlusionSkipAllowed = true;
    m_occluded = false;
    m_boundsMin = D3DXVECTOR3(0, 0, 0);
    m_boundsMax = D3DXVECTOR3(0, 0, 0);
    m_lightRangeCulling = true;
    m_renderTimeQuery = nullptr;
}

GeomObject::GeomObject(const std::string &name) : Object(name) { InitialiseMembers(); }

GeomObject::GeomObject(const ScenePack::GeomObject &record, Scene *scene) : Object(record.object()) {
    InitialiseMembers();
    BuildFromRecord(record, scene);
}

void GeomObject::BuildFromRecord(const ScenePack::GeomObject &record, Scene *scene) {
    const int frameCount = record.meshframe_size();
    if (frameCount == 0)
        return;

    // Meshes whose records fail their checks are left out; the later frames
    // follow the records of the meshes that were built.
    const ScenePack::MeshFrame &first = record.meshframe(0);
    std::vector<int> builtFrom;
    for (int i = 0; i < first.mesh_size(); ++i) {
        Mesh *mesh = Mesh::Create(first.mesh(i), scene, this, unsigned(m_meshes.size()), frameCount == 1, unsigned(i));
        if (!mesh)
            continue;
        m_meshes.emplace_back(mesh);
        builtFrom.push_back(i);
    }
    ComputeLocalBoundsMin(&m_boundsMin);
    ComputeLocalBoundsMax(&m_boundsMax);
    if (frameCount == 1)
        return;

    // The frames of every built mesh are charged together before any is read,
    // and given back when a frame is refused and the object stays still.
    uint64_t framesCost = 0;
    for (const MeshRef &mesh : m_meshes)
        framesCost += SceneMeshFrameCost(mesh->GetFullVertexCount());
    framesCost *= uint64_t(frameCount);
    if (!SceneLoadScope::ChargeCurrentDescribed(SCENE_COST_MESH, framesCost, [this] {
            return "the mesh frames of object \"" + GetName().substr(0, 64) + "\"";
        }))
        return;
    std::vector<MeshKeyFrame> frames(static_cast<size_t>(frameCount));
    for (int f = 0; f < frameCount; ++f) {
        const ScenePack::MeshFrame &frame = record.meshframe(f);
        frames[size_t(f)].time = float(frame.time()) * 0.001f;
        for (size_t i = 0; i < builtFrom.size(); ++i) {
            std::vector<PositionNormal> records;
            MeshRecordCheck check;
            if (builtFrom[i] >= frame.mesh_size()) {
                check.text = "it has no mesh " + std::to_string(builtFrom[i]) + SceneLoadScope::DescribeCurrent();
            } else if (ReadFrameRecord(frame.mesh(builtFrom[i]), m_meshes[i]->GetFullVertexCount(), records,
                                       check)) {
                frames[size_t(f)].meshes.emplace_back(new SoftwareMesh(std::move(records)));
                continue;
            }
            LogPrintf(GlobalLog, "ERROR: Object %s, mesh frame %d: %s; the object is not vertex-animated\n",
                      GetName().c_str(), f, check.text.c_str());
            SceneLoadScope::RefundCurrent(SCENE_COST_MESH, framesCost);
            return;
        }
    }
    m_meshFrames = std::move(frames);
    for (const MeshKeyFrame &frame : m_meshFrames)
        m_meshAnimation.AddKeyTime(frame.time);
}

GeomObject::GeomObject(const GeomObject &source, const std::string &name, bool ownVertexData)
    : Object(source, name), CObjectInformation(source), RenderQueueObject() {
    CopyMembers(source);
    m_parts.clear();
    m_renderTimeQuery = nullptr;
    for (size_t i = 0; i < m_meshes.size(); ++i) {
        Mesh *copy = ownVertexData ? source.m_meshes[i]->CloneWithOwnVertices() : new Mesh(*source.m_meshes[i]);
        copy->SetOwner(this, unsigned(i));
        m_meshes[i] = MeshRef(copy);
    }
}

GeomObject &GeomObject::operator=(const GeomObject &other) {
    if (this == &other)
        return *this;
    Object::operator=(other);
    CObjectInformation::operator=(other);
    CopyMembers(other);
    return *this;
}

void GeomObject::CopyMembers(const GeomObject &other) {
    m_meshes = other.m_meshes;
    m_excludedLights = other.m_excludedLights;
    m_excludedLightsInUse = other.m_excludedLightsInUse;
    m_meshAnimation = other.m_meshAnimation;
    m_meshFrames = other.m_meshFrames;
    m_visible = other.m_visible;
    m_ambient = other.m_ambient;
    m_ambientSet = other.m_ambientSet;
    m_zWrite = other.m_zWrite;
    m_depthBias = other.m_depthBias;
    m_depthBiasSet = other.m_depthBiasSet;
    m_srcBlend = other.m_srcBlend;
    m_srcBlendSet = other.m_srcBlendSet;
    m_destBlend = other.m_destBlend;
    m_destBlendSet = other.m_destBlendSet;
    m_fogColor = other.m_fogColor;
    m_fogColorSet = other.m_fogColorSet;
    m_alphaTest = other.m_alphaTest;
    m_alphaTestSet = other.m_alphaTestSet;
    m_alphaBlend = other.m_alphaBlend;
    m_alphaBlendSet = other.m_alphaBlendSet;
    m_fogEnable = other.m_fogEnable;
    m_fogEnableSet = other.m_fogEnableSet;
    m_fogDensity = other.m_fogDensity;
    m_fogDensitySet = other.m_fogDensitySet;
    m_cullMode = other.m_cullMode;
    m_extraStates = other.m_extraStates;
    m_lastEventTime = other.m_lastEventTime;
    m_meshAnimationEvents = other.m_meshAnimationEvents;
    m_debugFlags = other.m_debugFlags;
    m_occludable = other.m_occludable;
    m_octreeManager = other.m_octreeManager;
    m_occlusionSkipAllowed = other.m_occlusionSkipAllowed;
    m_occluded = other.m_occluded;
    m_boundsMin = other.m_boundsMin;
    m_boundsMax = other.m_boundsMax;
    m_parts = other.m_parts;
    m_lightRangeCulling = other.m_lightRangeCulling;
    m_renderTimeQuery = other.m_renderTimeQuery;
}

GeomObject::~GeomObject() {
    if (g_currentRenderedObject == this)
        g_currentRenderedObject = nullptr;
    if (EffectBinding::GetCurrentGeometryObject() == this)
        EffectBinding::SetCurrentGeometryObject(nullptr);
}

GeomObject *GeomObject::CloneOne(const std::string &ending, Scene *scene, Object *parent, bool cloneMaterials,
                                 bool ownVertexData, bool attach) {
    const std::string name = GetName() + ending;
    // A clone the scene refuses would hang in the tree, never drawn and never
    // freed: one whose name the scene holds is not made at all.
    if (attach && scene && scene->GetObjects().count(name)) {
        LogPrintf(GlobalLog, "FAILED to clone object %s: \"%s\" already exists in the scene\n", GetName().c_str(),
                  name.c_str());
        return nullptr;
    }
    GeomObject *clone = new GeomObject(*this, name, ownVertexData);
    // Without a scene there is no material table to share clones through.
    if (cloneMaterials && scene) {
        for (const MeshRef &mesh : clone->m_meshes) {
            Material *material = mesh->GetMaterial();
            if (!material)
                continue;
            const std::string name = material->GetName() + ending;
            Material *renamed = scene->FindMaterial(name);
            if (!renamed) {
                renamed = new Material(*material, name);
                scene->SetMaterial(name, renamed);
            }
            mesh->SetMaterial(renamed);
            mesh->SetHasAlpha(renamed->HasAlpha());
        }
    }
    if (attach) {
        Object *newParent = parent ? parent : GetParent();
        if (newParent)
            newParent->AddChild(clone);
    }
    return clone;
}

GeomObject *GeomObject::Clone(const char *suffix, Scene *scene, Object *parent, bool cloneMaterials, bool ownVertexData,
                              bool attach, bool recursive) {
    const std::string ending = suffix ? suffix : "";
    GeomObject *top = CloneOne(ending, scene, parent, cloneMaterials, ownVertexData, attach);
    if (!top)
        return nullptr;

    // The clones on the path down, each with the source's children as they
    // were when it was made and the next of them to clone. A clone joins the
    // scene after the clones below it, and the walk keeps its own stack, so a
    // subtree of any depth clones without running the thread's stack out.
    struct Level {
        GeomObject *clone;
        std::vector<Object *> children;
        size_t next;
    };
    std::vector<Level> path;
    path.push_back(Level{top, recursive ? GetChildren() : std::vector<Object *>(), 0});
    GeomObject *result = nullptr;
    while (!path.empty()) {
        Level &level = path.back();
        if (level.next < level.children.size()) {
            Object *child = level.children[level.next++];
            if (child->GetType() != OBJECT_TYPE_GEOMETRY)
                continue;
            GeomObject *source = static_cast<GeomObject *>(child);
            GeomObject *clone = source->CloneOne(ending, scene, level.clone, cloneMaterials, ownVertexData, attach);
            if (clone)
                path.push_back(Level{clone, source->GetChildren(), 0});
            continue;
        }
        GeomObject *clone = level.clone;
        path.pop_back();
        result = clone;
        if (attach && scene && !scene->AddObject(clone)) {
            // A clone made below this one took the name (the scene has logged
            // it). The clones below are the scene's and move to its root.
            const std::vector<Object *> children = clone->GetChildren();
            for (Object *below : children)
                scene->GetRoot()->AddChild(below);
            if (Object *holder = clone->GetParent())
                holder->RemoveChild(clone);
            delete clone;
            result = nullptr;
        }
    }
    // The last clone to finish is the first one made.
    return result;
}

// ---------------------------------------------------------------------------
// Object and information operations

bool GeomObject::IsTransparent() const {
    if (m_meshes.empty())
        return false;
    const Material *material = m_meshes[0]->GetMaterial();
    return material && material->HasAlpha();
}

const D3DXVECTOR3 *GeomObject::GetPosition() const { return Object::GetPosition(); }

void GeomObject::LeaveStaticSet() {
    if (m_octreeManager)
        m_octreeManager->RemoveStaticObject(this);
    m_occluded = false;
    Object::LeaveStaticSet();
}

unsigned GeomObject::GetVertexCount() const {
    unsigned count = 0;
    for (const MeshRef &mesh : m_meshes)
        count += mesh->GetFullVertexCount();
    return count;
}

unsigned GeomObject::GetTriangleCount() const {
    unsigned count = 0;
    for (const MeshRef &mesh : m_meshes)
        count += mesh->GetTriangleCount();
    return count;
}

RenderQueueObjectPart *GeomObject::GetPart(unsigned index) {
    while (m_parts.size() <= index)
        m_parts.push_back(std::make_shared<GeomObjectPart>(this, unsigned(m_parts.size())));
    return m_parts[index].get();
}

bool GeomObject::IntersectRay(unsigned x, unsigned y, float *distance) {
    RenderStateManager *manager = RenderStateManager::Instance();
    const D3DXMATRIX view = *manager->GetTransform(D3DTS_VIEW);
    const D3DXMATRIX viewProjection = view * *manager->GetTransform(D3DTS_PROJECTION);
    D3DVIEWPORT9 viewport = {};
    IDirect3DDevice9 *device = manager->GetDevice();
    if (!device || FAILED(device->GetViewport(&viewport)) || viewport.Width == 0 || viewport.Height == 0)
        return false;
    D3DXMATRIX inverse, inverseView;
    if (!D3DXMatrixInverse(&inverse, nullptr, &viewProjection) || !D3DXMatrixInverse(&inverseView, nullptr, &view))
        return false;
    const D3DXVECTOR3 screen(2.0f * float(x) / float(viewport.Width) - 1, 1 - 2.0f * float(y) / float(viewport.Height),
                             2.0f);
    D3DXVECTOR3 unprojected, eye;
    const D3DXVECTOR3 origin(0, 0, 0);
    D3DXVec3TransformCoord(&unprojected, &screen, &inverse);
    D3DXVec3TransformCoord(&eye, &origin, &inverseView);
    const D3DXVECTOR3 d = unprojected - eye;
    const D3DXVECTOR3 ray = -d;

    for (const MeshRef &mesh : m_meshes) {
        if (mesh->GetVisibilityTest() && !mesh->GetLastFrustumResult())
            continue;
        D3DXVECTOR3 hit;
        if (!mesh->IntersectRay(&hit, nullptr, eye, ray, m_world))
            continue;
        if (distance) {
            const D3DXVECTOR3 toHit = hit - eye;
            const float length = D3DXVec3Length(&toHit);
            *distance = D3DXVec3Dot(&toHit, &d) < 0 ? length : -length;
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Drawing

GeomObject *GeomObject::GetCurrentRenderedObject() { return g_currentRenderedObject; }

void GeomObject::SetDebugAxisLength(float length) { g_debugAxisLength = length; }

void GeomObject::RenderPart(IDirect3DDevice9 *device, unsigned index) { RenderParts(device, &index, 1); }

void GeomObject::RenderParts(IDirect3DDevice9 *device, const unsigned *indices, size_t count) {
    RenderStateManager *manager = RenderStateManager::Instance();
    if (!m_visible || (m_occluded && m_occlusionSkipAllowed)) {
        if (m_debugFlags) {
            manager->PushStates();
            manager->SetTransform(D3DTS_WORLD, &m_world);
            for (size_t i = 0; i < count; ++i)
                if (indices[i] < m_meshes.size())
                    DrawDebugInfo(indices[i]);
            manager->PopStates();
        }
        return;
    }

    g_currentRenderedObject = this;
    manager->SetTransform(D3DTS_WORLD, &m_world);
    std::vector<unsigned> &drawn = g_drawnParts;
    drawn.clear();
    for (size_t i = 0; i < count; ++i) {
        if (indices[i] >= m_meshes.size())
            continue;
        Mesh &mesh = *m_meshes[indices[i]];
        if (mesh.GetVisibilityTest() && (!mesh.IsInFrustum(true) || mesh.IsOccluded(device)))
            continue;
        drawn.push_back(indices[i]);
    }
    if (drawn.empty())
        return;

    manager->PushStates();
    ApplyRenderStates(manager);
    std::vector<Light *> switchedOff;
    CullLights(switchedOff);
    EffectBinding::SetCurrentGeometryObject(this);
    // A pass at a time over the parts: a device switches its shaders once for
    // each pass of the run, not once for each pass of each part.
    g_drawnPasses.assign(drawn.size(), 0);
    int passCount = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
        g_drawnPasses[i] = m_meshes[drawn[i]]->BeginPasses();
        passCount = std::max(passCount, g_drawnPasses[i]);
    }
    for (int pass = 0; pass < passCount; ++pass)
        for (size_t i = 0; i < drawn.size(); ++i)
            if (pass < g_drawnPasses[i])
                m_meshes[drawn[i]]->DrawPass(device, pass);
    for (unsigned index : drawn)
        m_meshes[index]->EndPasses();
    EffectBinding::SetCurrentGeometryObject(nullptr);
    if (m_debugFlags)
        for (unsigned index : drawn)
            DrawDebugInfo(index);
    for (Light *light : switchedOff)
        if (light->IsEnabled() && light->HasDeviceSlot() && !manager->IsLightEnabled(DWORD(light->GetDeviceIndex())))
            manager->LightEnable(DWORD(light->GetDeviceIndex()), TRUE);
    manager->PopStates();
}

void GeomObject::ApplyRenderStates(RenderStateManager *manager) {
    manager->SetRenderState(D3DRS_ZWRITEENABLE, m_zWrite);
    if (m_ambientSet)
        manager->SetRenderState(D3DRS_AMBIENT, m_ambient);
    if (m_srcBlendSet)
        manager->SetRenderState(D3DRS_SRCBLEND, m_srcBlend);
    if (m_destBlendSet)
        manager->SetRenderState(D3DRS_DESTBLEND, m_destBlend);
    if (m_fogColorSet)
        manager->SetRenderState(D3DRS_FOGCOLOR, m_fogColor);
    if (m_alphaTestSet)
        manager->SetRenderState(D3DRS_ALPHATESTENABLE, m_alphaTest);
    if (m_fogEnableSet)
        manager->SetRenderState(D3DRS_FOGENABLE, m_fogEnable ? TRUE : FALSE);
    if (m_depthBiasSet)
        manager->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(m_depthBias));
    if (m_alphaBlendSet)
        manager->SetRenderState(D3DRS_ALPHABLENDENABLE, m_alphaBlend ? TRUE : FALSE);
    if (m_fogDensitySet)
        manager->SetRenderState(D3DRS_FOGDENSITY, FloatBits(m_fogDensity));
    ApplyExtraRenderStates(manager);
}

void GeomObject::ApplyExtraRenderStates(RenderStateManager *manager) {
    for (const auto &state : m_extraStates)
        manager->SetRenderState(state.first, state.second);
}

void GeomObject::SwitchLightOff(Light *light, std::vector<Light *> &switchedOff) {
    // Only a light on a device slot has anything to switch, and one light per
    // slot is enough to switch it back: the list stays as short as the slots.
    if (!light->HasDeviceSlot())
        return;
    for (const Light *off : switchedOff)
        if (off == light || off->GetDeviceIndex() == light->GetDeviceIndex())
            return;
    RenderStateManager *manager = RenderStateManager::Instance();
    if (manager->IsLightEnabled(DWORD(light->GetDeviceIndex())))
        manager->LightEnable(DWORD(light->GetDeviceIndex()), FALSE);
    switchedOff.push_back(light);
}

GeomObject::DrawPass::DrawPass() {
    // 0 stands for no pass.
    if (++g_lastDrawPass == 0)
        ++g_lastDrawPass;
    g_drawPass = g_lastDrawPass;
}

GeomObject::DrawPass::~DrawPass() { g_drawPass = 0; }

const GeomObject::LightCulling &GeomObject::DecideLightCulling() {
    if (g_drawPass != 0 && m_lightCulling.pass == g_drawPass)
        return m_lightCulling;
    m_lightCulling.pass = g_drawPass;
    m_lightCulling.excluded.clear();
    if (m_excludedLightsInUse) {
        for (Light *light : m_excludedLights) {
            if (!light || !light->IsEnabled() || !light->HasDeviceSlot())
                continue;
            bool slotTaken = false;
            for (const Light *taken : m_lightCulling.excluded)
                slotTaken = slotTaken || taken->GetDeviceIndex() == light->GetDeviceIndex();
            if (!slotTaken)
                m_lightCulling.excluded.push_back(light);
            if (m_lightCulling.excluded.size() == size_t(DEVICE_LIGHT_SLOTS))
                break;
        }
    }
    m_lightCulling.outOfReach = m_lightRangeCulling;
    for (size_t m = 0; m < m_meshes.size() && m_lightCulling.outOfReach; ++m) {
        const Material *material = m_meshes[m]->GetMaterial();
        m_lightCulling.outOfReach = !material || material->IsPerLight();
    }
    return m_lightCulling;
}

void GeomObject::CullLights(std::vector<Light *> &switchedOff) {
    const LightCulling &culling = DecideLightCulling();
    for (Light *light : culling.excluded)
        SwitchLightOff(light, switchedOff);
    if (!culling.outOfReach)
        return;
    const SceneLightList *lights = RenderStateManager::Instance()->GetLightList();
    if (!lights)
        return;
    // Only the lights the last update put on the device slots can be switched.
    for (int i = 0; i < lights->GetActiveLightCount(); ++i) {
        Light *light = lights->GetActiveLight(i);
        if (!light || !light->IsEnabled())
            continue;
        if (!DistanceBoxToPoint(m_boundsMin, m_boundsMax, light->GetShaderRange(), m_world, *light->GetPosition()))
            SwitchLightOff(light, switchedOff);
    }
}

void GeomObject::DrawDebugInfo(unsigned partIndex) {
    CDebugInfo *overlay = CDebugInfo::Instance();
    if ((m_debugFlags & DEBUG_NORMALS) && partIndex < m_meshes.size())
        m_meshes[partIndex]->DrawNormals();
    const D3DXVECTOR3 position = *GetPosition();
    if (m_debugFlags & DEBUG_AXES) {
        const D3DXVECTOR3 axes[3] = {D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, 0, 1)};
        const D3DXCOLOR colors[3] = {D3DXCOLOR(1, 0, 0, 1), D3DXCOLOR(0, 1, 0, 1), D3DXCOLOR(0, 0, 1, 1)};
        for (int i = 0; i < 3; ++i) {
            D3DXVECTOR3 direction;
            D3DXVec3TransformNormal(&direction, &axes[i], &m_world);
            D3DXVec3Normalize(&direction, &direction);
            overlay->AddLine(position, position + direction * g_debugAxisLength, colors[i]);
        }
    }
    if ((m_debugFlags & (DEBUG_NAME | DEBUG_NAME_AT_EDGE)) && partIndex == 0) {
        D3DVIEWPORT9 viewport = {};
        IDirect3DDevice9 *device = RenderStateManager::Instance()->GetDevice();
        if (device && SUCCEEDED(device->GetViewport(&viewport))) {
            const D3DXVECTOR3 screen = DXUtil::ProjectToScreen(position);
            const float width = float(viewport.Width), height = float(viewport.Height);
            if (screen.x >= 0 && screen.x < width && screen.y >= 0 && screen.y < height && screen.z > 0) {
                if (m_debugFlags & DEBUG_NAME)
                    overlay->AddText(unsigned(screen.x), unsigned(screen.y), GetName(), D3DXCOLOR(1, 1, 1, 1));
            } else if ((m_debugFlags & DEBUG_NAME_AT_EDGE) && screen.z > 0) {
                const float x = std::min(std::max(screen.x, 0.0f), width);
                const float y = std::min(std::max(screen.y, 0.0f), height);
                const float alignX = x + float(overlay->GetTextWidth(GetName())) > width ? 1.0f : 0.0f;
                const float alignY = y + float(overlay->GetLineHeight()) > height ? 1.0f : 0.0f;
                overlay->AddAlignedText(unsigned(x), unsigned(y), alignX, alignY, GetName(),
                                        D3DXCOLOR(1, 0.7f, 0.7f, 1));
            }
        }
    }
    if (m_debugFlags & DEBUG_BOX) {
        const D3DXVECTOR3 &lo = m_boundsMin, &hi = m_boundsMax;
        const D3DXVECTOR3 local[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                                      {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
        D3DXVECTOR3 corners[8];
        for (int i = 0; i < 8; ++i)
            D3DXVec3TransformCoord(&corners[i], &local[i], &m_world);
        static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5},
                                          {2, 6}, {3, 7}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};
        for (const auto &edge : kEdges)
            overlay->AddLine(corners[edge[0]], corners[edge[1]], D3DXCOLOR(1, 1, 1, 1));
    }
}

// ---------------------------------------------------------------------------
// Meshes and their materials

Mesh *GeomObject::GetMesh(unsigned index) const { return index < m_meshes.size() ? m_meshes[index].Get() : nullptr; }

void GeomObject::RemoveMesh(Mesh *mesh) {
    for (auto it = m_meshes.begin(); it != m_meshes.end(); ++it)
        if (it->Get() == mesh) {
            m_meshes.erase(it);
            return;
        }
}

void GeomObject::ReplaceMaterial(Material *newMaterial, Material *oldMaterial) {
    for (const MeshRef &mesh : m_meshes) {
        if (mesh->GetMaterial() != oldMaterial)
            continue;
        mesh->SetMaterial(newMaterial);
        if (newMaterial)
            mesh->SetHasAlpha(newMaterial->HasAlpha());
    }
}

void GeomObject::SetAlphaRef(int value) {
    for (const MeshRef &mesh : m_meshes)
        if (Material *material = mesh->GetMaterial())
            material->SetAlphaRef(value);
}

void GeomObject::SetMapFrameRate(unsigned framesPerSecond, unsigned mapSlot) {
    if (mapSlot >= unsigned(MAP_SLOT_COUNT))
        return;
    for (const MeshRef &mesh : m_meshes)
        if (Material *material = mesh->GetMaterial())
            material->SetMapFps(framesPerSecond, int(mapSlot));
}

void GeomObject::SetCullMode(DWORD mode) {
    m_cullMode = mode;
    for (const MeshRef &mesh : m_meshes)
        mesh->SetCullMode(mode);
}

void GeomObject::RequestMeshInfoDump(bool dump) {
    for (const MeshRef &mesh : m_meshes)
        mesh->SetDumpRenderInfo(dump);
}

void GeomObject::BuildMeshOctrees() {
    for (const MeshRef &mesh : m_meshes)
        mesh->BuildOctree();
}

D3DXVECTOR3 *GeomObject::ComputeLocalBoundsMin(D3DXVECTOR3 *out) const {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    *out = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (const MeshRef &mesh : m_meshes) {
        D3DXVECTOR3 corner;
        mesh->ComputeBoundsMin(&corner, identity);
        D3DXVec3Minimize(out, out, &corner);
    }
    return out;
}

D3DXVECTOR3 *GeomObject::ComputeLocalBoundsMax(D3DXVECTOR3 *out) const {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    *out = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const MeshRef &mesh : m_meshes) {
        D3DXVECTOR3 corner;
        mesh->ComputeBoundsMax(&corner, identity);
        D3DXVec3Maximize(out, out, &corner);
    }
    return out;
}

void GeomObject::SetSkinning(bool on) {
    for (const MeshRef &mesh : m_meshes)
        mesh->SetSkinning(on);
}

bool GeomObject::IsSkinning() const {
    for (const MeshRef &mesh : m_meshes)
        if (!mesh->IsSkinningOn())
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Lights, flags and overrides

void GeomObject::ExcludeLight(Light *light) {
    m_excludedLights.push_back(light);
    m_excludedLightsInUse = true;
    m_lightCulling.pass = 0;
}

void GeomObject::SetVisible(bool visible, bool recursive) {
    // Down through geometry objects only: another kind of node ends the way.
    VisitSubtree([&](Object *node) {
        if (node->GetType() != OBJECT_TYPE_GEOMETRY)
            return false;
        static_cast<GeomObject *>(node)->m_visible = visible;
        return recursive;
    });
}

void GeomObject::SetSrcBlend(DWORD value) {
    m_srcBlend = value;
    m_srcBlendSet = true;
}

void GeomObject::SetDestBlend(DWORD value) {
    m_destBlend = value;
    m_destBlendSet = true;
}

void GeomObject::SetFogColor(DWORD value) {
    m_fogColor = value;
    m_fogColorSet = true;
}

void GeomObject::SetAlphaTest(DWORD value) {
    m_alphaTest = value;
    m_alphaTestSet = true;
}

void GeomObject::SetAlphaBlend(bool value) {
    m_alphaBlend = value;
    m_alphaBlendSet = true;
}

void GeomObject::SetFogEnable(bool value) {
    m_fogEnable = value;
    m_fogEnableSet = true;
}

void GeomObject::SetFogDensity(float value) {
    m_fogDensity = value;
    m_fogDensitySet = true;
}

void GeomObject::SetDepthBias(float value) {
    m_depthBias = value;
    m_depthBiasSet = true;
}

void GeomObject::EnableRenderTimeQuery() {
    if (m_renderTimeQuery)
        return;
    if (!g_renderTimeQueries)
        g_renderTimeQueries = new std::vector<std::shared_ptr<CQueryRenderTimeEntity>>();
    g_renderTimeQueries->push_back(std::make_shared<CQueryRenderTimeEntity>());
    m_renderTimeQuery = g_renderTimeQueries->back().get();
}
