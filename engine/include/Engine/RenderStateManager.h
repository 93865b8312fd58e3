#pragma once
// The engine's one render-device object. It holds the Direct3D 9 device that the
// host created and mirrors the part of the device state the engine changes:
//
// - Render, texture-stage and sampler states go through the cached setters: a value
//   the device already holds is not sent again, and the value that is replaced is
//   recorded once in the current undo level, so a caller can PushStates, change what
//   it needs and put everything back with PopStates. There are 11 levels: the base
//   level and at most 10 open pushes.
// - Transforms are cached (the projection is sent with a near-plane depth bias), and
//   so are clip plane 0 in world and clip space, the eight fixed-function lights and
//   the scene's current light list.
// - Byte counters of the Direct3D resources the engine creates, and the
//   `CDeviceObject`s that are told before each device reset.
// - While a scene load runs on the thread (SceneLoadScope), every texture the
//   wrappers make is charged to the load's account before it is made.
//
// Draw calls and the bindings of buffers, vertex formats, shaders, shader constants
// and textures go to the device directly (GetDevice()).
//
// The host creates the device, calls `RenderStateManager::Instance()->SetDevice` once
// while the device is in its default state, and after a lost device calls
// `ResetDevice` until it returns true. The manager never adds a reference to the
// device nor releases it. Render thread only; nothing here takes a lock.

#include <d3d9.h>
#include <d3dx9.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/Singleton.h"

class CDeviceObject;
class SceneLoadScope;
class SceneLightList;
struct ImageSize;

class RenderStateManager {
public:
    static const int TEXTURE_STAGES = 8;
    static const int TEXTURE_STAGE_TYPES = 33;   // D3DTEXTURESTAGESTATETYPE 0 to 32
    static const int SAMPLERS = 8;
    static const int SAMPLER_TYPES = 14;         // D3DSAMPLERSTATETYPE 0 to 13
    static const int RENDER_STATES = 210;        // D3DRENDERSTATETYPE 0 to 209
    static const int TEXTURE_STAGE_ENTRIES = TEXTURE_STAGES * TEXTURE_STAGE_TYPES;   // 264
    static const int SAMPLER_ENTRIES = SAMPLERS * SAMPLER_TYPES;                     // 112
    static const int UNDO_LEVELS = 11;           // the base level and 10 pushes
    static const int MAX_LIGHTS = 8;

    // Slots of m_matrices, in this order.
    enum MatrixSlot {
        MATRIX_OTHER,        // every transform kind not listed below
        MATRIX_VIEW,
        MATRIX_WORLD,
        MATRIX_PROJECTION,
        MATRIX_WORLD1,
        MATRIX_WORLD2,
        MATRIX_WORLD3,
        MATRIX_TEXTURE0,     // to MATRIX_TEXTURE0 + 7
        MATRIX_COUNT = MATRIX_TEXTURE0 + 8
    };

    struct LightRecord {
        BOOL enabled;
        D3DLIGHT9 light;
    };

    // The single instance, created on the first call (caches 0, no device).
    static RenderStateManager *Instance();
    // Installs `manager` (null allowed) and destroys the previous one.
    static void SetInstance(RenderStateManager *manager);
    // Installs `manager` and returns the previous one without destroying it.
    static RenderStateManager *ExchangeInstance(RenderStateManager *manager);
    // The current manager or null; never creates one.
    static RenderStateManager *GetExistingInstance();

    RenderStateManager();
    ~RenderStateManager();

    // Stores the device and writes the default-state tables into the three caches;
    // entries the tables leave out take Direct3D's own defaults. Sends the few table
    // values that differ from those defaults (FogStart, PointScaleB, PointScaleC,
    // PointSizeMax, each sampler's MaxAnisotropy), so that cache and device agree;
    // undo levels, matrices, lights and clip plane stay as they are.
    void SetDevice(IDirect3DDevice9 *device);
    IDirect3DDevice9 *GetDevice() const { return m_device; }
    // Asks the device on every call; one D3DCAPS9 shared by all callers.
    const D3DCAPS9 *GetDeviceCaps();
    // A number no other manager or SetDevice call in this process had: it changes with
    // every SetDevice (a reset's too), so what was derived from the device's answers
    // can be kept until it changes.
    unsigned GetDeviceSerial() const { return m_deviceSerial; }

    // Tells every device object, unbinds streams, indices and textures, resets the
    // device, restores the caches and sends the cached transforms, lights and clip plane
    // again. False (logged, after a 500 ms wait) when the device's Reset failed.
    // Objects are told in the order they were added; one added twice is told twice.
    bool ResetDevice(D3DPRESENT_PARAMETERS *presentation);
    void AddDeviceObject(CDeviceObject *object);
    // Removes every entry equal to `object`, in time that does not grow with the
    // other objects listed.
    void RemoveDeviceObject(CDeviceObject *object);
    int GetDeviceObjectCount() const { return int(m_deviceObjects.size()); }

    // Cached states. An index out of range is refused with one log line.
    void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    void SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
    DWORD GetRenderState(D3DRENDERSTATETYPE state) const;
    DWORD GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const;
    DWORD GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const;

    // Opens an undo level / restores what was changed since the matching push. A push
    // beyond the last level is refused (logged) and its changes join the level below;
    // its matching pop then closes nothing. A pop at the base level is refused (logged).
    void PushStates();
    void PopStates();
    // 0 at the base level.
    int GetUndoDepth() const { return m_level; }

    // Transforms. GetTransform never returns null; callers may write through it.
    D3DXMATRIX *GetTransform(D3DTRANSFORMSTATETYPE kind);
    void SetTransform(D3DTRANSFORMSTATETYPE kind, const D3DMATRIX *matrix);
    void SetDepthBias(float bias);
    float GetDepthBias() const { return m_depthBias; }

    // Clip plane 0. SetClipPlane stores `plane` as the world-space plane (whatever the
    // index), marks the clip-space form stale and returns the device's result.
    HRESULT SetClipPlane(DWORD index, const float *plane);
    // Sends the plane in the form the next draw needs: clip space while a vertex shader
    // is bound, world space otherwise. True when a vertex shader is bound and the
    // device held the world-space plane until this call.
    bool UpdateClipPlane();
    // Recomputes the clip-space plane when stale; true when it did.
    bool TransformClipPlane();
    bool IsClipPlaneEnabled() const;
    void ApplyClipSpacePlane();
    void ApplyWorldSpacePlane();
    void MarkWorldSpacePlane() { m_worldPlaneSent = true; }

    // Fixed-function lights 0 to 7.
    HRESULT LightEnable(DWORD index, BOOL enable);
    HRESULT SetLight(DWORD index, const D3DLIGHT9 *light);
    // Copies the cached light; S_OK when it is enabled, E_FAIL when not.
    HRESULT GetLight(DWORD index, D3DLIGHT9 *light) const;
    bool IsLightEnabled(DWORD index) const;
    int GetEnabledLightCount() const { return m_enabledLightCount; }
    // The scene's current light list; kept, never read through.
    void SetLightList(SceneLightList *lightList) { m_lightList = lightList; }
    SceneLightList *GetLightList() const { return m_lightList; }

    // Resource accounting (bytes).
    int GetVideoMemoryUsed() const { return m_totalBytes; }
    int ForgetVertexBufferBytes(int bytes);
    int ForgetIndexBufferBytes(int bytes);
    void AddVertexBufferBytes(int bytes);
    void AddIndexBufferBytes(int bytes);
    void AddLoadedTextureBytes(int bytes);
    void AddCreatedTextureBytes(int bytes);
    // Sizes by the counting rules; null gives 0.
    static int GetTextureSize(IDirect3DTexture9 *texture);
    static int GetCubeTextureSize(IDirect3DCubeTexture9 *texture);
    static int GetSurfaceSize(IDirect3DSurface9 *surface);
    static int GetBytesPerPixel(D3DFORMAT format);
    // What a texture holds as made, every level, face and slice in its own format
    // (TextureFormats.h): the bytes a scene load's account charges for it. Null
    // gives 0.
    static uint64_t GetTextureMemory(IDirect3DBaseTexture9 *texture);

    // Images. D3DX decodes a whole image before it makes a texture of it, whatever
    // size is asked, so the wrappers below that decode image bytes first read the
    // image's size from its header (ImageSize.h), without decoding, and refuse an
    // image with a side longer than MAX_IMAGE_SIDE or than the device takes, or
    // whose decoded texels (its format's own: 16-bit channels of a PNG and the
    // floats of HDR and PFM are 2 and 4 times as large as 8-bit ones; every face
    // and slice) take more than MAX_IMAGE_DECODE_BYTES, with one log line naming
    // it and its size; D3DX then never sees the bytes and the wrapper returns
    // IMAGE_REFUSED. Bytes whose size cannot be read are never decoded either:
    // they give D3DXERR_INVALIDDATA, as D3DX does for what it does not take,
    // without a line. A texture side asked larger than MAX_IMAGE_SIDE is made
    // MAX_IMAGE_SIDE, as D3DX makes one asked larger than the device takes the
    // device's limit. A 4096 x 4096 image of 8-bit channels decodes to 64 MiB,
    // which the 32-bit process carries beside the rest.
    //
    // Empty textures are bounded alike: the D3DX wrappers make a side asked past
    // MAX_IMAGE_SIDE that long, and the device wrappers, which make exactly what is
    // asked, refuse it with one line (IMAGE_REFUSED).
    //
    // While a scene load runs on the thread, each texture wrapper charges what it
    // is about to make to the load's account (SceneLoadScope, SCENE_COST_TEXTURE):
    // the size asked or the image's own as D3DX settles it, in the format it is made
    // in, with every level, and six faces for a cube; once made, the charge is put
    // right to what was made (GetTextureMemory). A texture the account has no room
    // for is not made: the account writes its line and the wrapper returns
    // BUDGET_REFUSED. So is an image whose reading the load's work has no room
    // for (SCENE_WORK_DECODE, charged by ImageSize::GetDecodeWork before its data
    // is read, for every read: the check of a PNG's data, each decode), as D3DX
    // decodes the whole image however small a texture is asked of it.
    static constexpr UINT MAX_IMAGE_SIDE = 4096;
    static constexpr uint64_t MAX_IMAGE_DECODE_BYTES = uint64_t(MAX_IMAGE_SIDE) * MAX_IMAGE_SIDE * 4;
    // A JPEG is refused past MAX_IMAGE_SCANS scans or past MAX_IMAGE_SCAN_BLOCKS
    // blocks walked by its scans (ImageSize::scanBlocks): a decoder walks every
    // block of a scan's components in each, so a 10 KB file of a thousand empty
    // scans over 4096 x 4096 texels took 22 s inside D3DX. The blocks are those
    // of 24 full-size components at the side bound, about 0.8 s; a progressive
    // file of the usual scans (14 for three components) takes 14.
    static constexpr uint32_t MAX_IMAGE_SCANS = 1024;
    static constexpr uint64_t MAX_IMAGE_SCAN_BLOCKS = uint64_t(24) * (MAX_IMAGE_SIDE / 8) * (MAX_IMAGE_SIDE / 8);
    static const HRESULT IMAGE_REFUSED;
    static const HRESULT BUDGET_REFUSED;
    // Refused by one of the bounds above, with its line written: the caller writes
    // none and tries no other size.
    static bool IsRefused(HRESULT result);
    // The longest side an image may have on the stored device: MAX_IMAGE_SIDE, or the
    // device's texture width or height limit where smaller (cube faces too; a volume's
    // depth also by its volume limit).
    UINT GetImageSideLimit();
    // Measures an image as the wrappers do: S_OK, IMAGE_REFUSED (logged, `name` naming
    // it) or D3DXERR_INVALIDDATA.
    HRESULT MeasureImage(const void *data, UINT size, const char *name);

    // Creation wrappers: the same arguments as the Direct3D or D3DX call, on the stored
    // device; a successful creation is counted. Arguments that a wrapper fixes (noted)
    // are ignored. The texture wrappers take a name for their refusal lines (the
    // image's; file and resource forms name it themselves) and read files and
    // resources into memory first, so the bytes measured are the bytes decoded.
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9 **result, HANDLE *sharedHandle = nullptr);   // no shared handle
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9 **result, HANDLE *sharedHandle = nullptr);     // no shared handle
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture9 **result, HANDLE *sharedHandle = nullptr,   // no shared handle
                          const char *name = nullptr);
    HRESULT CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DCubeTexture9 **result, HANDLE *sharedHandle = nullptr,   // no shared handle
                              const char *name = nullptr);
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard,
                                      IDirect3DSurface9 **result, HANDLE *sharedHandle);
    HRESULT D3DXCreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture9 **result, const char *name = nullptr);
    // Fixed: 1 level, usage 0, D3DPOOL_MANAGED.
    HRESULT D3DXCreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format,
                                  D3DPOOL pool, IDirect3DCubeTexture9 **result, const char *name = nullptr);
    // Fixed: colour key 0, no palette.
    HRESULT D3DXCreateTextureFromFileInMemoryEx(const void *data, UINT size, UINT width, UINT height,
                                                UINT mipLevels, DWORD usage, D3DFORMAT format,
                                                D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                                D3DCOLOR colorKey, D3DXIMAGE_INFO *sourceInfo,
                                                PALETTEENTRY *palette, IDirect3DTexture9 **result,
                                                const char *imageName = nullptr);
    HRESULT D3DXCreateTextureFromFileInMemory(const void *data, UINT size, IDirect3DTexture9 **result,
                                              const char *imageName = nullptr);
    // Fixed: D3DX_DEFAULT size, 1 level, usage 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
    // D3DX_DEFAULT filters, colour key 0, no source information, no palette.
    HRESULT D3DXCreateTextureFromFileExA(const char *fileName, UINT width, UINT height, UINT mipLevels,
                                         DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                         DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO *sourceInfo,
                                         PALETTEENTRY *palette, IDirect3DTexture9 **result);
    HRESULT D3DXCreateTextureFromFileA(const char *fileName, IDirect3DTexture9 **result);
    // Fixed: the program's own module, then as D3DXCreateTextureFromFileExA. Resources
    // are RT_RCDATA.
    HRESULT D3DXCreateTextureFromResourceExA(HMODULE module, const char *resource, UINT width,
                                             UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                             D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                             D3DCOLOR colorKey, D3DXIMAGE_INFO *sourceInfo,
                                             PALETTEENTRY *palette, IDirect3DTexture9 **result);
    HRESULT D3DXCreateTextureFromResourceA(HMODULE module, const char *resource, IDirect3DTexture9 **result);
    HRESULT D3DXCreateCubeTextureFromFileInMemory(const void *data, UINT size, IDirect3DCubeTexture9 **result,
                                                  const char *imageName = nullptr);
    // Decodes an image into a surface made already (nothing to charge): fixed, the
    // whole image into the whole surface, D3DX_DEFAULT filter, colour key 0.
    HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9 *surface, const void *data, UINT size,
                                            const char *imageName = nullptr);

    // Compares the caches with the device under random states and undo levels and logs
    // every difference (a debugging aid; leaves the device's state changed). The
    // overload runs `passes` passes of `steps` steps; the plain call 1000 of 5000.
    void TestStateCache();
    void TestStateCache(int passes, int steps);

    // --- Fields that other engine code reads and writes directly. ---
    IDirect3DDevice9 *m_device;
    DWORD m_textureStageStates[TEXTURE_STAGE_ENTRIES];   // stage * 33 + type
    DWORD m_samplerStates[SAMPLER_ENTRIES];              // sampler * 14 + type
    DWORD m_renderStates[RENDER_STATES];
    D3DXMATRIX m_matrices[MATRIX_COUNT];                 // by MatrixSlot
    float m_depthBias;
    std::vector<IDirect3DVertexBuffer9 *> m_createdVertexBuffers;   // never read or released here
    std::vector<IDirect3DIndexBuffer9 *> m_createdIndexBuffers;
    int m_totalBytes;
    int m_vertexBufferBytes;
    int m_indexBufferBytes;
    int m_loadedTextureBytes;    // textures made from image data
    int m_createdTextureBytes;   // textures, cube textures and depth-stencil surfaces made empty
    LightRecord m_lights[MAX_LIGHTS];
    int m_enabledLightCount;
    SceneLightList *m_lightList;
    D3DXPLANE m_clipSpacePlane;   // clip plane 0 as sent while a vertex shader is bound
    D3DXPLANE m_worldSpacePlane;  // clip plane 0 as given to SetClipPlane
    bool m_clipPlaneStale;        // the view or projection changed: recompute the clip-space plane
    bool m_worldPlaneSent;        // the device last received the world-space plane

private:
    RenderStateManager(const RenderStateManager &) = delete;
    RenderStateManager &operator=(const RenderStateManager &) = delete;

    // One kind of cached state: the undo flags and stacks of all levels, allocated
    // with the manager.
    template <int ENTRIES>
    struct UndoLevels {
        struct Record {
            DWORD entry;
            DWORD oldValue;
        };
        unsigned char flags[UNDO_LEVELS][ENTRIES];
        Record records[UNDO_LEVELS][ENTRIES + 1];
        int count[UNDO_LEVELS];
    };

    void ApplyDefaultStates();
    // Gives the device the table values that a new or reset device does not hold.
    void SendDepartingDefaults();
    void SendTransform(D3DTRANSFORMSTATETYPE kind, const D3DMATRIX *matrix);
    void ReleaseBindings();
    void RestoreDeviceState();
    void AddCount(int &counter, int bytes);
    // Runs `create` on the stored device and counts what it made on `counter`, by `size`.
    template <class Resource, class Create, class Size>
    HRESULT Counted(Resource **created, int &counter, Create create, Size size) {
        if (!m_device || !created)
            return D3DERR_INVALIDCALL;
        const HRESULT result = create();
        if (SUCCEEDED(result) && *created)
            AddCount(counter, size(*created));
        return result;
    }

    // A texture as a wrapper is asked for it: what its charge is worked out from.
    struct TextureAsk {
        UINT width, height, levels;
        DWORD usage;
        D3DFORMAT format;
        D3DPOOL pool;
        bool cube;
        bool throughD3DX;   // D3DX settles sides, levels and format to what the device takes
        const char *name;
    };
    struct TextureCharge {
        uint64_t bytes;
        std::string what;   // "texture NAME" in the account's line
    };
    // The charge of what `ask` makes; of an image, with the sides and format D3DX
    // takes from it where the ask leaves them to the image.
    TextureCharge PlanTextureCharge(const TextureAsk &ask, const ImageSize *image);
    // Puts the charge right to what was made; false when the load has no room for it.
    static bool SettleTexture(SceneLoadScope &load, IDirect3DBaseTexture9 *made, const TextureCharge &charge);

    // Counted, for a texture: while a scene load runs, charged first by `ask` (and
    // `image`, when made of one), and the charge put right once it is made.
    template <class Resource, class Create, class Size>
    HRESULT CountedTexture(Resource **created, int &counter, const TextureAsk &ask, const ImageSize *image,
                           Create create, Size size);

    // Measures the image (MeasureImage), writing its size.
    HRESULT MeasureImage(const void *data, UINT size, const char *name, ImageSize &image);
    // MeasureImage's two halves: the bounds its header shows (its sides, what it
    // decodes to, the blocks its scans walk), then what only reading its data
    // shows (a PNG's data inflating past its rows).
    HRESULT MeasureImageHeader(const void *data, UINT size, const char *name, ImageSize &image);
    HRESULT CheckImageData(const void *data, UINT size, const char *name, const ImageSize &image);
    // Charges reading the image through (ImageSize::GetDecodeWork) to the work of
    // the scene load that runs; false, with the load's line, when it has none left.
    static bool ChargeImageRead(const ImageSize &image, UINT size, const char *name);
    // CountedTexture, for a texture made from image bytes: measured first.
    template <class Resource, class Create, class Size>
    HRESULT CountedImage(Resource **created, const void *data, UINT size, const TextureAsk &ask,
                         Create create, Size sizeOf);
    // Whether an empty texture's sides are within GetImageSideLimit; one line when not.
    bool WithinSideLimit(const char *operation, UINT width, UINT height, const char *name);

    int m_level;            // the current undo level
    int m_refusedPushes;    // pushes beyond the last level that are still open
    UndoLevels<RENDER_STATES> m_renderUndo;
    UndoLevels<TEXTURE_STAGE_ENTRIES> m_textureStageUndo;
    UndoLevels<SAMPLER_ENTRIES> m_samplerUndo;
    // Listed by the order of their adding, and found by object.
    std::map<uint64_t, CDeviceObject *> m_deviceObjects;
    std::unordered_multimap<CDeviceObject *, uint64_t> m_deviceObjectEntries;
    uint64_t m_nextDeviceObjectEntry;
    D3DCAPS9 m_caps;
    unsigned m_deviceSerial;

    static SingletonHolder<RenderStateManager> s_instance;
};
