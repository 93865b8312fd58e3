#include "Engine/TexMap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "Engine/Camera.h"
#include "Engine/RenderStateManager.h"
#include "Engine/Scene.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/TextureCopy.h"
#include "Engine/TextureFormats.h"
#include "Scene.pb.h"
#include "foundation/Log.h"
#include "foundation/SeededHash.h"
#include "foundation/Storage.h"

using Microsoft::WRL::ComPtr;

TextureAnimation TextureAnimation::At(float t) const {
    TextureAnimation value = *this;
    value.rotationSpeed = t * rotationSpeed;
    value.scrollSpeedU = t * scrollSpeedU;
    value.scrollSpeedV = t * scrollSpeedV;
    return value;
}

MapAuxParameters::MapAuxParameters() : values{0, 0, 0, 0}, flags(0) {
    for (float &value : first)
        value = float(std::rand()) * 0.03051851f;
    for (float &value : second)
        value = float(std::rand()) * 0.03051851f;
}

namespace {

TextureSizeHook *g_textureSizeHook = nullptr;

// The cube cache keeps a reference to each cube, and lets go of a cube that no
// scene's map holds any more: when the last map lets go of it, when its name is
// looked up, and, for cubes something else held at those times (a device
// stage), all at once whenever the cache has doubled since it last did.
struct CubeTextureCacheMap {
    SeededStringMap<ComPtr<IDirect3DCubeTexture9>> cubes;
    size_t sweepAt = 0;
};

const size_t FIRST_CUBE_SWEEP = 16;

CubeTextureCacheMap &CubeTextureCache() {
    static CubeTextureCacheMap cache;
    return cache;
}

bool IsHeldOnlyByTheCache(IDirect3DCubeTexture9 *cube) {
    cube->AddRef();
    return cube->Release() == 1;
}

void SweepCubeTextureCache(CubeTextureCacheMap &cache) {
    for (auto entry = cache.cubes.begin(); entry != cache.cubes.end();) {
        if (IsHeldOnlyByTheCache(entry->second.Get()))
            entry = cache.cubes.erase(entry);
        else
            ++entry;
    }
    cache.sweepAt = std::max(FIRST_CUBE_SWEEP, 2 * cache.cubes.size());
}

// Lets go of the cube stored under the name when it is `cube` and only the
// cache holds it.
void ForgetCachedCubeTexture(const std::string &name, IDirect3DCubeTexture9 *cube) {
    CubeTextureCacheMap &cache = CubeTextureCache();
    auto found = cache.cubes.find(name);
    if (found != cache.cubes.end() && found->second.Get() == cube && IsHeldOnlyByTheCache(cube))
        cache.cubes.erase(found);
}

// Rounds toward zero into a 32-bit signed value; what does not fit gives the
// processor's "integer indefinite" value, as a plain conversion would.
int32_t TruncateToInt32(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

IDirect3DTexture9 *AsTexture2D(IDirect3DBaseTexture9 *texture) {
    return texture && texture->GetType() == D3DRTYPE_TEXTURE ? static_cast<IDirect3DTexture9 *>(texture) : nullptr;
}

void GetTopLevelSize(IDirect3DTexture9 *texture, UINT &width, UINT &height) {
    D3DSURFACE_DESC desc = {};
    if (texture && SUCCEEDED(texture->GetLevelDesc(0, &desc))) {
        width = desc.Width;
        height = desc.Height;
    }
}

D3DXMATRIX Identity() {
    D3DXMATRIX matrix;
    D3DXMatrixIdentity(&matrix);
    return matrix;
}

// A texture the map found made already (in the scene's table or the cube cache)
// counts once in the account of the scene load that runs; false when it has no room.
bool ChargeFound(IDirect3DBaseTexture9 *texture, const std::string &name) {
    SceneLoadScope *load = SceneLoadScope::GetCurrent();
    return !load || load->ChargeOnce(SCENE_COST_TEXTURE, texture, RenderStateManager::GetTextureMemory(texture),
                                     "texture " + name);
}

bool IsCubeKind(int typeId) { return typeId == MAP_TYPE_ENVIRONMENT || typeId == 10; }

// A look-up of a texture file's name searches every mounted storage when none
// has it: the scene load that runs is charged for each.
bool ChargeLookUp(const std::string &name) {
    const uint64_t storages = std::max<size_t>(Storage::GetMainStorage()->GetStorages().size(), 1);
    return SceneLoadScope::ChargeCurrentWorkDescribed(SCENE_WORK_LOOKUP, storages,
                                                      [&name] { return "texture " + name; });
}

// Reading a texture file's bytes whole: charged like the bytes an image
// decodes to, which takes about as long a byte.
bool ChargeRead(const std::string &name, int size) {
    return SceneLoadScope::ChargeCurrentWorkDescribed(SCENE_WORK_DECODE, uint64_t(std::max(size, 0)),
                                                      [&name] { return "texture " + name; });
}

size_t CountRefusedParts() {
    const SceneLoadScope *load = SceneLoadScope::GetCurrent();
    return load ? load->GetRefusedParts() : 0;
}

} // namespace

// ------------------------------------------------------------------ Map

Map::Map()
    : m_texCoordChannel(0), m_frameClock(GetGlobalTimer()), m_fps(0), m_addressModes(0), m_addressU(D3DTADDRESS_WRAP),
      m_addressV(D3DTADDRESS_WRAP), m_transformClock(GetGlobalTimer()), m_transformAnimated(false), m_auxSet(false),
      m_staticTranslation{0, 0}, m_staticScale{1, 1}, m_matrix(Identity()), m_loadedNow(false), m_changed(false),
      m_frameOffset(0), m_fixedFrameIndex(-1) {}

int Map::GetFrameIndex() {
    if (m_fixedFrameIndex >= 0)
        return m_fixedFrameIndex;
    if (!(m_fps > 0) || m_frames.empty())
        return 0;
    double position = double(m_fps) * m_frameClock.GetTime() + double(m_frameOffset);
    uint32_t index = uint32_t(TruncateToInt32(position));
    return int(index % uint32_t(m_frames.size()));
}

IDirect3DBaseTexture9 *Map::GetCurrentTexture() {
    int index = GetFrameIndex();
    if (index < 0 || size_t(index) >= m_frames.size())
        return nullptr;
    return m_frames[size_t(index)];
}

void Map::SetFps(float fps) {
    m_frameOffset = 0;
    m_frameClock.SetTime(0);
    m_fps = fps;
}

void Map::ChangeFps(float fps) {
    m_frameOffset += float(double(m_fps) * m_frameClock.GetTime());
    m_frameClock.SetTime(0);
    m_fps = fps;
}

void Map::SetTime(float time) { m_frameClock.SetTime(-time); }

void Map::SetTransform(const TextureAnimation &animation, float startTime) {
    m_transformAnimated = true;
    m_transformClock.SetTime(startTime);
    m_animation = animation;
    m_current = TextureAnimation();
    m_matrix = Identity();
    m_changed = true;
}

void Map::SetAuxParameters(const MapAuxParameters &parameters) {
    m_auxSet = true;
    m_aux = parameters;
}

void Map::AddFrame(IDirect3DBaseTexture9 *texture) {
    m_frames.push_back(texture);
    m_changed = true;
}

void Map::SetAddressModes(DWORD u, DWORD v) {
    m_addressU = u;
    m_addressV = v;
    m_changed = true;
}

void Map::SetTranslation(float u, float v) {
    m_staticTranslation[0] = u;
    m_staticTranslation[1] = v;
}

void Map::SetScale(float u, float v) {
    m_staticScale[0] = u;
    m_staticScale[1] = v;
}

void Map::ClearFrames() {
    m_frames.clear();
    m_changed = true;
}

void Map::ResetTexCoordIndex() { SetTexCoordChannel(0); }

void Map::SetTexCoordChannel(uint16_t channel) {
    m_texCoordChannel = channel;
    m_changed = true;
}

bool Map::ConsumeChanged() {
    if ((m_fps > 0 || m_fixedFrameIndex >= 0) && !m_frames.empty())
        return true;
    bool changed = m_changed;
    m_changed = false;
    return changed;
}

DWORD Map::GetTransformFlags() const {
    if (m_frames.empty())
        return D3DTTFF_DISABLE;
    return m_transformAnimated ? D3DTTFF_COUNT2 : D3DTTFF_DISABLE;
}

void Map::ComputeTransform(int, int) {
    if (m_frames.empty() || !m_transformAnimated)
        return;
    m_current = m_animation.At(float(m_transformClock.GetTime()));
    const float angle = m_current.rotationSpeed;
    D3DXVECTOR3 scaling(m_staticScale[0] * m_current.scaleU, m_staticScale[1] * m_current.scaleV, 0);
    D3DXVECTOR3 centre(m_current.rotationCenterU, m_current.rotationCenterV, 0);
    D3DXQUATERNION rotation(0, 0, std::sin(angle / 2), std::cos(angle / 2));
    D3DXVECTOR3 translation(m_staticTranslation[0] + m_current.scrollSpeedU,
                            m_staticTranslation[1] + m_current.scrollSpeedV, 0);
    D3DXMatrixTransformation(&m_matrix, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
    // 2D texture coordinates are transformed as (u, v, 1): the translation
    // belongs in the third row.
    m_matrix._31 = m_matrix._41;
    m_matrix._32 = m_matrix._42;
    m_changed = true;
}

TextureSizeHook *Map::SetTextureSizeHook(TextureSizeHook *hook) {
    TextureSizeHook *previous = g_textureSizeHook;
    g_textureSizeHook = hook;
    return previous;
}

void Map::LoadTextures(const ScenePack::TextureMap &message, const TextureImageTable &images, Scene &scene,
                       const std::string &prefix) {
    m_changed = true;
    m_name = message.texture_size() > 0 ? prefix + message.texture(0) : std::string("Unloaded");
    const int typeId = GetTypeId();
    m_addressModes = uint16_t(uint32_t(message.addressmodes()) & 0xFFFF);
    m_addressU = ((m_addressModes >> 2) & 3) + 1;
    m_addressV = ((m_addressModes >> 4) & 3) + 1;
    m_texCoordChannel = uint16_t(uint32_t(message.texcoordchannel()) & 0xFFFF);

    const int count = message.texture_size();
    const size_t refusedBefore = CountRefusedParts();
    for (int i = 0; i < count; ++i) {
        const std::string &textureName = message.texture(i);
        const std::string fullName = prefix + textureName;
        uint32_t width = uint32_t(message.width());
        uint32_t height = uint32_t(message.height());
        if (g_textureSizeHook)
            g_textureSizeHook->AdjustTextureSize(textureName, width, height);

        IDirect3DBaseTexture9 *texture = scene.GetTexture(fullName, typeId);
        if (texture) {
            m_loadedNow = false;
            if (!ChargeFound(texture, fullName)) {
                LeaveOut();
                return;
            }
        } else {
            TextureRequest request;
            request.width = width;
            request.height = height;
            request.name = textureName;
            request.frameCount = uint32_t(count);
            request.frameIndex = uint32_t(i);
            request.levelsToSkip = ComputeLevelsToSkip(uint32_t(message.width()), width);

            SceneLoadScope *load = SceneLoadScope::GetCurrent();
            Storage::IStorage *storage = nullptr;
            Storage::IStorageFile *file = nullptr;
            TextureFileData data;
            bool found = false;
            bool triedBefore = false;
            bool carried = false;
            auto image = images.find(textureName);
            if (load && (load->IsMissingFile(textureName) || load->HasTextureFailed(textureName, typeId))) {
                // This load looked the name up or decoded its image before and
                // nothing came of it; its line is written.
                triedBefore = true;
            } else if (image != images.end() && image->second) {
                found = true;
                carried = true;
                data.bytes = image->second->data().data();
                data.size = uint32_t(image->second->data().size());
            } else if (!ChargeLookUp(textureName)) {
                LeaveOut();
                return;
            } else {
                storage = Storage::GetMainStorage();
                file = storage->Open(textureName.c_str());
                if (file) {
                    found = true;
                    int size = file->GetSize();
                    if (!ChargeRead(textureName, size)) {
                        storage->Close(file);
                        LeaveOut();
                        return;
                    }
                    data.bytes = size > 0 ? file->GetData(size) : nullptr;
                    data.size = data.bytes ? uint32_t(size) : 0;
                } else if (load) {
                    load->NoteMissingFile(textureName);
                }
            }
            if (!found) {
                if (!triedBefore)
                    LogPrintf(GlobalLog, "FAILED to find and load texture: %s%s\n", textureName.c_str(),
                              SceneLoadScope::DescribeCurrent().c_str());
            } else if (data.bytes) {
                texture = Load(RenderStateManager::Instance()->GetDevice(), data, request);
                if (texture)
                    scene.RegisterTexture(fullName, typeId, texture);
            }
            // An environment map's faces go into its cube, not into frames.
            if ((file || carried) && !texture && load && !IsCubeKind(typeId))
                load->NoteFailedTexture(textureName, typeId);
            m_loadedNow = true;
            if (file) {
                file->ReleaseData();
                storage->Close(file);
            }
        }
        // What the scene load's account had no room for leaves the whole map out:
        // the material draws without it, and no further frame writes a line.
        if (CountRefusedParts() != refusedBefore) {
            LeaveOut();
            return;
        }
        if (texture)
            m_frames.push_back(texture);

        if (i == 0 && IsCubeKind(typeId)) {
            if (IDirect3DCubeTexture9 *cube = FindCachedCubeTexture(fullName)) {
                if (!ChargeFound(cube, fullName)) {
                    LeaveOut();
                    return;
                }
                static_cast<EnvironmentMap *>(this)->SetCubeTexture(cube);
                break;
            }
        }
    }
}

void Map::LeaveOut() { ClearFrames(); }

void Map::LoadCombinedTextures(const ScenePack::TextureMap &message, const TextureImageTable &images, Scene &scene,
                               Map *colourSource) {
    if (!colourSource) {
        LoadTextures(message, images, scene, std::string());
        return;
    }
    LoadTextures(message, images, scene, colourSource->GetName());
    if (m_loadedNow)
        CombineColorFrom(colourSource);
}

void Map::CombineColorFrom(Map *source) {
    if (!source || source->m_frames.size() != m_frames.size() || m_frames.empty())
        return;
    for (size_t i = 0; i < m_frames.size(); ++i) {
        IDirect3DTexture9 *destination = AsTexture2D(m_frames[i]);
        IDirect3DTexture9 *colour = AsTexture2D(source->m_frames[i]);
        if (destination && colour && CopyTextureConverted(destination, colour))
            continue;
        LogPrintf(GlobalLog, "Can't combine two textures: '%s' and '%s'. ", m_name.c_str(), source->m_name.c_str());
        DWORD levels = destination ? destination->GetLevelCount() : 0;
        DWORD sourceLevels = colour ? colour->GetLevelCount() : 0;
        if (levels != sourceLevels)
            LogPrintf(GlobalLog, "There are have different mipmap levels: %u and %u. ", unsigned(levels),
                      unsigned(sourceLevels));
        UINT width = 0, height = 0, sourceWidth = 0, sourceHeight = 0;
        GetTopLevelSize(destination, width, height);
        GetTopLevelSize(colour, sourceWidth, sourceHeight);
        if (width != sourceWidth || height != sourceHeight)
            LogPrintf(GlobalLog, "There are have different sizes: (%u, %u) and (%u, %u).", width, height, sourceWidth,
                      sourceHeight);
        LogPrintf(GlobalLog, "%s\n", SceneLoadScope::DescribeCurrent().c_str());
    }
}

// ------------------------------------------------------------------ EnvironmentMap

Camera *EnvironmentMap::ViewCamera = nullptr;

namespace {

struct EnvironmentMatrices {
    D3DXMATRIX toCube;       // rotation about x by -pi/2, then z mirrored
    D3DXMATRIX sphereBias;
};

const EnvironmentMatrices &GetEnvironmentMatrices() {
    static std::once_flag once;
    static EnvironmentMatrices matrices;
    std::call_once(once, [] {
        D3DXMATRIX rotation, mirror;
        D3DXMatrixRotationX(&rotation, -D3DX_PI / 2);
        D3DXMatrixScaling(&mirror, 1, 1, -1);
        D3DXMatrixMultiply(&matrices.toCube, &rotation, &mirror);
        matrices.sphereBias = D3DXMATRIX(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
    });
    return matrices;
}

} // namespace

void EnvironmentMap::ComputeTransform(int a, int b) {
    Map::ComputeTransform(a, b);
    if (!m_cube) {
        m_matrix = GetEnvironmentMatrices().sphereBias;
        m_changed = true;
        return;
    }
    if (!ViewCamera)
        return;
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, ViewCamera->GetViewMatrix());
    inverse._41 = inverse._42 = inverse._43 = 0;
    D3DXMatrixMultiply(&m_matrix, &inverse, &GetEnvironmentMatrices().toCube);
    m_changed = true;
}

DWORD EnvironmentMap::GetTexCoordIndex() const {
    return m_cube ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
}

DWORD EnvironmentMap::GetTransformFlags() const { return m_cube ? D3DTTFF_COUNT3 : D3DTTFF_COUNT2; }

IDirect3DBaseTexture9 *EnvironmentMap::GetCurrentTexture() {
    if (m_cube)
        return m_cube.Get();
    return m_frames.empty() ? nullptr : m_frames.front();
}

EnvironmentMap::~EnvironmentMap() { LetGoOfCube(); }

void EnvironmentMap::SetCubeTexture(IDirect3DCubeTexture9 *cube) {
    m_cube = cube;
    m_cubeDone = true;
}

void EnvironmentMap::LeaveOut() {
    Map::LeaveOut();
    LetGoOfCube();
    m_cubeDone = true;
}

void EnvironmentMap::LetGoOfCube() {
    if (IDirect3DCubeTexture9 *cube = m_cube.Detach()) {
        // Held by the cache alone now: the cache lets go of it too.
        if (cube->Release() == 1)
            ForgetCachedCubeTexture(m_name, cube);
    }
}

// ------------------------------------------------------------------ ProjectionMap

Camera *ProjectionMap::ViewCamera = nullptr;
Camera *ProjectionMap::ProjectorCamera = nullptr;

void ProjectionMap::SetViewportSize(float width, float height) {
    m_viewportWidth = width;
    m_viewportHeight = height;
}

void ProjectionMap::ComputeTransform(int a, int b) {
    Map::ComputeTransform(a, b);
    if (!ProjectorCamera || !ViewCamera)
        return;
    ViewCamera->UpdateViewMatrix();
    ProjectorCamera->UpdateViewMatrix();
    D3DXMATRIX bias(0.5f / m_viewportWidth, 0, 0, 0, 0, -0.5f / m_viewportHeight, 0, 0, 0, 0, 1, 0,
                    m_matrix._31 + 0.5f, m_matrix._32 + 0.5f, 0, 1);
    D3DXMATRIX inverseView, product;
    D3DXMatrixInverse(&inverseView, nullptr, ViewCamera->GetViewMatrix());
    D3DXMatrixMultiply(&product, &inverseView, ProjectorCamera->GetViewMatrix());
    D3DXMatrixMultiply(&m_matrix, &product, &bias);
    m_changed = true;
}

// ------------------------------------------------------------------ cube cache

IDirect3DCubeTexture9 *FindCachedCubeTexture(const std::string &name) {
    CubeTextureCacheMap &cache = CubeTextureCache();
    auto found = cache.cubes.find(name);
    if (found == cache.cubes.end())
        return nullptr;
    // No map holds it: the scenes that used it are gone, and so does it.
    if (IsHeldOnlyByTheCache(found->second.Get())) {
        cache.cubes.erase(found);
        return nullptr;
    }
    return found->second.Get();
}

void StoreCachedCubeTexture(const std::string &name, IDirect3DCubeTexture9 *cube) {
    CubeTextureCacheMap &cache = CubeTextureCache();
    if (cache.cubes.size() >= cache.sweepAt)
        SweepCubeTextureCache(cache);
    cache.cubes[name] = cube;
}

size_t GetCachedCubeTextureCount() { return CubeTextureCache().cubes.size(); }

void ClearCubeTextureCache() {
    CubeTextureCache().cubes.clear();
    CubeTextureCache().sweepAt = 0;
}
