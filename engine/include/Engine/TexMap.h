#pragma once
// Texture maps: the image inputs of a material. A map is a list of frame
// textures played as a flip-book, the texture-coordinate set it reads, its two
// address modes and an animated texture transform. Frames are found among the
// images embedded in the scene file, then in the main storage, and shared
// through the scene's texture table; how the bytes of one frame become a
// texture (pixel formats, alpha from colour, cube maps) is the loading half of
// this module (TextureFormats.h for the pure part).
//
// Maps live inside a material's effect binding, which reads each present map's
// texture, coordinate set, matrix, transform flags and address modes before a
// draw (after ComputeTransform, when ConsumeChanged says so).

#include <d3d9.h>
#include <d3dx9math.h>
#include <wrl/client.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/Timer.h"

namespace ScenePack {
class TextureMap;
class TextureImage;
} // namespace ScenePack
class Scene;
class Camera;

// Texture name -> the scene file's embedded image of that name.
typedef std::map<std::string, const ScenePack::TextureImage *> TextureImageTable;

// What Map::Load is asked for: the size of each frame (0 x 0 for the file's
// size), which frame of how many, and how many of a DXT file's largest levels
// to skip.
struct TextureRequest {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string name;
    uint32_t frameCount = 1;
    uint32_t frameIndex = 0;
    uint32_t levelsToSkip = 0;
};

// The bytes of one image file.
struct TextureFileData {
    const void *bytes = nullptr;
    uint32_t size = 0;
};

// Rates of a texture-transform animation. Its value at time t has the angle
// t x rotationSpeed and the scroll t x scrollSpeed; centre and scale stay.
struct TextureAnimation {
    float rotationSpeed = 0;    // radians per second
    float rotationCenterU = 0;
    float rotationCenterV = 0;
    float scrollSpeedU = 0;     // texture units per second
    float scrollSpeedV = 0;
    float scaleU = 1;
    float scaleV = 1;

    TextureAnimation At(float t) const;
};

// Stored with a map for its host; nothing in the engine reads it.
struct MapAuxParameters {
    MapAuxParameters();
    float values[4];
    float first[3];
    float second[3];
    int32_t flags;
};

// A host hook that may lower the size asked of each texture (in and out).
class TextureSizeHook {
public:
    virtual ~TextureSizeHook() {}
    virtual void AdjustTextureSize(const std::string &name, uint32_t &width, uint32_t &height) = 0;
};

// Map type ids; also part of the key of the scene's texture table.
enum MapTypeId : int {
    MAP_TYPE_DIFFUSE = 0,
    MAP_TYPE_ENVIRONMENT = 4,
    MAP_TYPE_ALPHA = 5,
    MAP_TYPE_LIGHT = 6,
    MAP_TYPE_DIFFUSE_ALPHA = 7,
    MAP_TYPE_PROJECTION = 9
};

class Map {
public:
    Map();
    Map(const Map &) = default;
    Map &operator=(const Map &) = default;

    // The two arguments are not read; the binding passes 0 and 0.
    virtual void ComputeTransform(int, int);
    // Makes a texture of one frame's bytes; null on failure (logged).
    virtual IDirect3DBaseTexture9 *Load(IDirect3DDevice9 *device, const TextureFileData &file,
                                        const TextureRequest &request) = 0;
    virtual int GetTypeId() const = 0;
    virtual int GetFrameIndex();
    virtual void SetFps(float fps);
    virtual void SetTime(float time);
    virtual void SetTransform(const TextureAnimation &animation, float startTime);
    virtual TextureAnimation GetTransform() const { return m_animation; }
    virtual void SetAuxParameters(const MapAuxParameters &parameters);
    virtual void AddFrame(IDirect3DBaseTexture9 *texture);
    // The D3DTSS_TEXCOORDINDEX value.
    virtual DWORD GetTexCoordIndex() const { return m_texCoordChannel; }
    virtual ~Map() {}
    virtual DWORD GetTransformFlags() const;
    virtual IDirect3DBaseTexture9 *GetCurrentTexture();

    // Loads every frame that `message` lists: from the scene's texture table when
    // it holds (prefix + name, type id), else from the embedded image or the main
    // storage, registering what it made with the scene. While a scene load runs, a
    // texture found made (in the table or the cube cache) counts once in its
    // account (SceneLoadScope::ChargeOnce), and a texture the account has no room
    // for leaves the whole map out, frames and cube.
    void LoadTextures(const ScenePack::TextureMap &message, const TextureImageTable &images, Scene &scene,
                      const std::string &prefix);
    // With a colour source: loads under the source's name as prefix and, when a
    // frame was made now, copies the source's colours into this map's frames.
    void LoadCombinedTextures(const ScenePack::TextureMap &message, const TextureImageTable &images, Scene &scene,
                              Map *colourSource);
    void CombineColorFrom(Map *colourSource);

    // Changes the frame rate and keeps the animation's phase.
    void ChangeFps(float fps);
    std::string GetName() const { return m_name; }
    size_t GetFrameCount() const { return m_frames.size(); }
    IDirect3DBaseTexture9 *const *GetFrames() const { return m_frames.empty() ? nullptr : m_frames.data(); }
    uint16_t GetAddressModes() const { return m_addressModes; }
    DWORD GetAddressU() const { return m_addressU; }
    DWORD GetAddressV() const { return m_addressV; }
    void SetAddressModes(DWORD u, DWORD v);
    void SetTranslation(float u, float v);
    void SetScale(float u, float v);
    void ClearFrames();
    void ResetTexCoordIndex();
    void SetTexCoordChannel(uint16_t channel);
    void SetFixedFrameIndex(int index) { m_fixedFrameIndex = index; }
    const D3DXMATRIX &GetTransformMatrix() const { return m_matrix; }
    // True for a map that animates its frames; otherwise the changed flag,
    // which this clears.
    bool ConsumeChanged();
    bool WasLoadedNow() const { return m_loadedNow; }
    const MapAuxParameters *GetAuxParameters() const { return m_auxSet ? &m_aux : nullptr; }

    // Program-wide loading settings.
    static TextureSizeHook *SetTextureSizeHook(TextureSizeHook *hook);
    static DWORD SetTextureFilter(DWORD filter);   // returns the previous filter
    static DWORD GetTextureFilter();

    // A 2D texture in the managed pool made of the bytes (DXT levels skipped as
    // the request asks, one retry at half size for requests of 2048 or more).
    static IDirect3DTexture9 *LoadTexture(const TextureFileData &file, const TextureRequest &request,
                                          D3DFORMAT format);

protected:
    // Drops every frame (and an environment map its cube): the map draws nothing.
    virtual void LeaveOut();
    // Loads a frame with the format rule of a map class.
    IDirect3DBaseTexture9 *LoadWithRule(int rule, IDirect3DDevice9 *device, const TextureFileData &file,
                                        const TextureRequest &request, bool alphaThreshold);

    std::string m_name;
    uint16_t m_texCoordChannel;
    std::vector<IDirect3DBaseTexture9 *> m_frames;
    CLocalTimer m_frameClock;
    float m_fps;
    uint16_t m_addressModes;
    DWORD m_addressU;
    DWORD m_addressV;
    CLocalTimer m_transformClock;
    bool m_transformAnimated;
    bool m_auxSet;
    TextureAnimation m_animation;
    MapAuxParameters m_aux;
    TextureAnimation m_current;
    float m_staticTranslation[2];
    float m_staticScale[2];
    D3DXMATRIX m_matrix;
    bool m_loadedNow;
    bool m_changed;
    float m_frameOffset;
    int m_fixedFrameIndex;
};

class DiffuseMap : public Map {
public:
    IDirect3DBaseTexture9 *Load(IDirect3DDevice9 *device, const TextureFileData &file,
                                const TextureRequest &request) override;
    int GetTypeId() const override { return MAP_TYPE_DIFFUSE; }
    virtual void SetFactorAlpha(uint8_t alpha) { m_factorAlpha = alpha; }
    virtual uint8_t GetFactorAlpha() const { return m_factorAlpha; }

private:
    uint8_t m_factorAlpha = 255;
};

class DiffuseAlphaMap : public DiffuseMap {
public:
    IDirect3DBaseTexture9 *Load(IDirect3DDevice9 *device, const TextureFileData &file,
                                const TextureRequest &request) override;
    int GetTypeId() const override { return MAP_TYPE_DIFFUSE_ALPHA; }
};

class AlphaMap : public Map {
public:
    IDirect3DBaseTexture9 *Load(IDirect3DDevice9 *device, const TextureFileData &file,
                                const TextureRequest &request) override;
    int GetTypeId() const override { return m_typeId; }

private:
    int m_typeId = MAP_TYPE_ALPHA;
};

class LightMap : public Map {
public:
    IDirect3DBaseTexture9 *Load(IDirect3DDevice9 *device, const TextureFileData &file,
                                const TextureRequest &request) override;
    int GetTypeId() const override { return MAP_TYPE_LIGHT; }
};

// A cube map (one DDS file, or six face images) with a camera-space reflection
// transform; without a cube it is a sphere map over its first frame.
class EnvironmentMap : public Map {
public:
    void ComputeTransform(int, int) override;
    IDirect3DBaseTexture9 *Load(IDirect3DDevice9 *device, const TextureFileData &file,
                                const TextureRequest &request) override;
    int GetTypeId() const override { return MAP_TYPE_ENVIRONMENT; }
    DWORD GetTexCoordIndex() const override;
    DWORD GetTransformFlags() const override;
    IDirect3DBaseTexture9 *GetCurrentTexture() override;

    // Takes a reference of its own.
    void SetCubeTexture(IDirect3DCubeTexture9 *cube);
    IDirect3DCubeTexture9 *GetCubeTexture() const { return m_cube.Get(); }
    bool IsCubeDone() const { return m_cubeDone; }

    // The scene's current camera, set every frame.
    static Camera *ViewCamera;

protected:
    void LeaveOut() override;

private:
    Microsoft::WRL::ComPtr<IDirect3DCubeTexture9> m_cube;
    bool m_cubeDone = false;
};

class ProjectionMap : public DiffuseMap {
public:
    void ComputeTransform(int, int) override;
    int GetTypeId() const override { return MAP_TYPE_PROJECTION; }
    void SetViewportSize(float width, float height);

    static Camera *ViewCamera;
    // The projector; a host sets it, nothing in the engine does.
    static Camera *ProjectorCamera;

private:
    float m_viewportWidth = 1024.0f;
    float m_viewportHeight = 768.0f;
};

// The completed cube texture stored under a map name, or null. Cube maps are
// shared program-wide under the map's name; ClearCubeTextureCache lets a host
// drop them with its device.
IDirect3DCubeTexture9 *FindCachedCubeTexture(const std::string &name);
void StoreCachedCubeTexture(const std::string &name, IDirect3DCubeTexture9 *cube);
void ClearCubeTextureCache();
