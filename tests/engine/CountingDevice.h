/*
 * Stands between the code under test and a real IDirect3DDevice9 as a COM object with the same
 * interface. One macro list of method names yields the enum, and the enum values index the counter
 * array, so names and counters keep the same length. A device call passes through Enter, which
 * counts it, traces it if asked and says whether a stored answer replaces the real one; Record can
 * then append a replayable closure to a vector that the test owns. Counters, trace and recording
 * are separate stores with their own controls. Settings such as FailNext, Ignore and
 * LimitTextureSize wait in members for later calls, so a test makes them before the engine work
 * they should affect.
 */
#pragma once
// A Direct3D 9 device for tests that forwards every call to a real device (Wine's)
// and counts the calls per method, so a test can show what the engine sends: that a
// cached setter sends nothing twice, what PopStates restores, in which order things
// are drawn. It draws for real, so pixels can be read back as usual.
//
// Beyond counting it can, for one method at a time, answer with a failure instead of
// calling the device (FailNext), drop the calls of one state (Ignore), hide capability
// bits (HideDevCaps2) and keep the gamma ramp itself (KeepGammaRamp) where the real
// device cannot show a path. Everything else is the real device's behaviour.
//
//   CountingDevice *counting = new CountingDevice(realDevice);   // reference count 1
//   RenderStateManager::Instance()->SetDevice(counting);
//   counting->ResetCounts();
//   ... engine work ...
//   EXPECT_EQ(counting->Calls(DeviceMethod::SetRenderState), 1);
//   counting->Release();

#include <d3d9.h>
#include <wrl/client.h>

#include <functional>
#include <utility>
#include <vector>

// The user passes a macro as X, and it is expanded once per name. QueryInterface, AddRef and
// Release have no entry, so reference counting never shows up in the counts. A new name needs a
// backslash on each line but the last, and its place in the list decides its number in
// DeviceMethod.
#define COUNTING_DEVICE_METHODS(X) \
    X(TestCooperativeLevel) \
    X(GetAvailableTextureMem) \
    X(EvictManagedResources) \
    X(GetDirect3D) \
    X(GetDeviceCaps) \
    X(GetDisplayMode) \
    X(GetCreationParameters) \
    X(SetCursorProperties) \
    X(SetCursorPosition) \
    X(ShowCursor) \
    X(CreateAdditionalSwapChain) \
    X(GetSwapChain) \
    X(GetNumberOfSwapChains) \
    X(Reset) \
    X(Present) \
    X(GetBackBuffer) \
    X(GetRasterStatus) \
    X(SetDialogBoxMode) \
    X(SetGammaRamp) \
    X(GetGammaRamp) \
    X(CreateTexture) \
    X(CreateVolumeTexture) \
    X(CreateCubeTexture) \
    X(CreateVertexBuffer) \
    X(CreateIndexBuffer) \
    X(CreateRenderTarget) \
    X(CreateDepthStencilSurface) \
    X(UpdateSurface) \
    X(UpdateTexture) \
    X(GetRenderTargetData) \
    X(GetFrontBufferData) \
    X(StretchRect) \
    X(ColorFill) \
    X(CreateOffscreenPlainSurface) \
    X(SetRenderTarget) \
    X(GetRenderTarget) \
    X(SetDepthStencilSurface) \
    X(GetDepthStencilSurface) \
    X(BeginScene) \
    X(EndScene) \
    X(Clear) \
    X(SetTransform) \
    X(GetTransform) \
    X(MultiplyTransform) \
    X(SetViewport) \
    X(GetViewport) \
    X(SetMaterial) \
    X(GetMaterial) \
    X(SetLight) \
    X(GetLight) \
    X(LightEnable) \
    X(GetLightEnable) \
    X(SetClipPlane) \
    X(GetClipPlane) \
    X(SetRenderState) \
    X(GetRenderState) \
    X(CreateStateBlock) \
    X(BeginStateBlock) \
    X(EndStateBlock) \
    X(SetClipStatus) \
    X(GetClipStatus) \
    X(GetTexture) \
    X(SetTexture) \
    X(GetTextureStageState) \
    X(SetTextureStageState) \
    X(GetSamplerState) \
    X(SetSamplerState) \
    X(ValidateDevice) \
    X(SetPaletteEntries) \
    X(GetPaletteEntries) \
    X(SetCurrentTexturePalette) \
    X(GetCurrentTexturePalette) \
    X(SetScissorRect) \
    X(GetScissorRect) \
    X(SetSoftwareVertexProcessing) \
    X(GetSoftwareVertexProcessing) \
    X(SetNPatchMode) \
    X(GetNPatchMode) \
    X(DrawPrimitive) \
    X(DrawIndexedPrimitive) \
    X(DrawPrimitiveUP) \
    X(DrawIndexedPrimitiveUP) \
    X(ProcessVertices) \
    X(CreateVertexDeclaration) \
    X(SetVertexDeclaration) \
    X(GetVertexDeclaration) \
    X(SetFVF) \
    X(GetFVF) \
    X(CreateVertexShader) \
    X(SetVertexShader) \
    X(GetVertexShader) \
    X(SetVertexShaderConstantF) \
    X(GetVertexShaderConstantF) \
    X(SetVertexShaderConstantI) \
    X(GetVertexShaderConstantI) \
    X(SetVertexShaderConstantB) \
    X(GetVertexShaderConstantB) \
    X(SetStreamSource) \
    X(GetStreamSource) \
    X(SetStreamSourceFreq) \
    X(GetStreamSourceFreq) \
    X(SetIndices) \
    X(GetIndices) \
    X(CreatePixelShader) \
    X(SetPixelShader) \
    X(GetPixelShader) \
    X(SetPixelShaderConstantF) \
    X(GetPixelShaderConstantF) \
    X(SetPixelShaderConstantI) \
    X(GetPixelShaderConstantI) \
    X(SetPixelShaderConstantB) \
    X(GetPixelShaderConstantB) \
    X(DrawRectPatch) \
    X(DrawTriPatch) \
    X(DeletePatch) \
    X(CreateQuery)

// Values run from 0 in list order: TestCooperativeLevel is 0, GetAvailableTextureMem is 1, and
// Count, coming last, equals the number of names. Count is a size and not a method, so it must not
// be passed where a method is expected. The enum is scoped, so its names do not clash with the
// device methods of the same name, but it needs a cast to serve as an index.
enum class DeviceMethod {
#define COUNTING_DEVICE_ENUM(name) name,
    // Each name brings its own trailing comma, which is why Count can follow directly.
    COUNTING_DEVICE_METHODS(COUNTING_DEVICE_ENUM)
#undef COUNTING_DEVICE_ENUM
    Count
};

const char *DeviceMethodName(DeviceMethod method);

// The interface is purely virtual, so a method left without an override would make this class
// abstract and `new CountingDevice` would no longer compile. The private destructor rules out
// instances on the stack and a plain `delete` in a test: the object lives on the heap and ends
// through Release.
class CountingDevice final : public IDirect3DDevice9 {
public:
    // One call as recorded while tracing: the method and its first (up to three)
    // integer arguments, in order.
    struct Call {
        DeviceMethod method;
        // Enter takes its three values with a default of 0, so an argument the method does not
        // have looks the same as a real 0. Signed values are stored as DWORD: -1 reads as
        // 0xFFFFFFFF and has to be cast back before comparing.
        DWORD args[3];
    };

    // Holds a reference to `device`; starts with a reference count of 1.
    explicit CountingDevice(IDirect3DDevice9 *device);

    // Returns the pointer without adding a reference, so the caller must not release it. Calls
    // made through it go past Enter and are neither counted, traced, recorded nor made to fail,
    // which suits a test's own setup and read-back.
    IDirect3DDevice9 *GetRealDevice() const { return m_device; }

    // Indexes the array without a range check; DeviceMethod::Count would read one past the end.
    int Calls(DeviceMethod method) const { return m_counts[int(method)]; }
    // Calls of SetRenderState, SetTextureStageState and SetSamplerState.
    int StateCalls() const;
    // QueryInterface, AddRef and Release have no counter and so cannot be part of the sum.
    int TotalCalls() const;
    void ResetCounts();

    // Tracing keeps every call in order until it is switched off.
    void SetTracing(bool tracing) { m_tracing = tracing; }
    // Returns the live vector, not a snapshot. While tracing is on, further device calls can
    // append to it and invalidate iterators and references, so switch tracing off or copy it
    // before walking it alongside engine work.
    const std::vector<Call> &GetTrace() const { return m_trace; }
    // Leaves the tracing switch and the counts as they are. SetTracing in turn does not empty the
    // trace, so switching off and on again continues the old one unless this is called in between.
    void ClearTrace() { m_trace.clear(); }
    // The traced calls of one method.
    std::vector<Call> TracedCalls(DeviceMethod method) const;

    // Recording appends a replayable copy of every call that sets state, sets
    // a target or draws (arguments copied, resources held) to `calls` until it
    // is switched off with null; calling them in order on a device (the real
    // one) issues what the engine issued, as a hand-written loop would.
    using RecordedCall = std::function<HRESULT(IDirect3DDevice9 *)>;
    // Only the pointer is kept: the vector must outlive the recording, and null must be passed
    // before it is destroyed. Entries already in it stay, so a second recording into the same
    // vector continues the first. The resources held by the entries are let go when the vector is
    // cleared.
    void SetRecording(std::vector<RecordedCall> *calls) { m_recording = calls; }

    // The next `times` calls of `method` (an HRESULT method) return `failure` without
    // reaching the device.
    void FailNext(DeviceMethod method, HRESULT failure, int times = 1);
    // GetDeviceCaps reports DevCaps2 without these bits.
    void HideDevCaps2(DWORD bits) { m_clearedDevCaps2 = bits; }
    // GetDeviceCaps reports at most this texture width, height and volume extent (0:
    // the device's own): a smaller device than Wine's.
    void LimitTextureSize(DWORD side) { m_textureSizeLimit = side; }
    // SetGammaRamp keeps the ramp (also passing it on) and GetGammaRamp answers with
    // the kept one: Wine's windowed device keeps no ramp.
    void KeepGammaRamp(const D3DGAMMARAMP &initial) {
        // Switch and ramp are set together, so GetGammaRamp has a defined answer even before the
        // first SetGammaRamp.
        m_keepGammaRamp = true;
        // Copies the whole ramp (3 channels of 256 WORDs, 1536 bytes), so the caller's structure
        // may go away afterwards.
        m_gammaRamp = initial;
    }
    // Calls of `method` whose integer argument number `argument` (0 to 2) is `value`
    // are counted and answered with S_OK, but never reach the device: a device that
    // ignores one state.
    void Ignore(DeviceMethod method, int argument, DWORD value);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDirect3DDevice9
    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
    // Returns a number instead of an HRESULT, so FailNext is not meant for it. The same goes for
    // SetCursorPosition, ShowCursor, GetNumberOfSwapChains, both gamma ramp methods,
    // GetSoftwareVertexProcessing and GetNPatchMode.
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override;
    HRESULT STDMETHODCALLTYPE EvictManagedResources() override;
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9 **d3D9) override;
    // HideDevCaps2 and LimitTextureSize take effect here, on the caller's copy of the caps; the
    // real device keeps its abilities. With a limit of 2048, a real width of 16384 is reported as
    // 2048, while a real 1024 stays 1024. Code that reads the caps once and stores them sees the
    // settings only if they are made before that.
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9 *caps) override;
    HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE *mode) override;
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *parameters) override;
    HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT xHotSpot, UINT yHotSpot,
                                                  IDirect3DSurface9 *cursorBitmap) override;
    void STDMETHODCALLTYPE SetCursorPosition(int x, int y, DWORD flags) override;
    WINBOOL STDMETHODCALLTYPE ShowCursor(WINBOOL bShow) override;
    // A swap chain has a Present of its own; calling that one is not a call of this device's
    // Present and does not raise its count.
    HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *presentationParameters,
                                                        IDirect3DSwapChain9 **swapChain) override;
    HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9 **swapChain) override;
    UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override;
    // Direct3D 9 refuses a reset while resources in D3DPOOL_DEFAULT are still referenced. Recorded
    // calls hold such references, so a recording that contains them has to be cleared first.
    HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS *presentationParameters) override;
    HRESULT STDMETHODCALLTYPE Present(const RECT *srcRect, const RECT *dstRect, HWND dstWindowOverride,
                                      const RGNDATA *dirtyRegion) override;
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE type,
                                            IDirect3DSurface9 **backBuffer) override;
    HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS *rasterStatus) override;
    HRESULT STDMETHODCALLTYPE SetDialogBoxMode(WINBOOL bEnableDialogs) override;
    // Has no return value, so a device that cannot apply the ramp has no way to say so here; only
    // reading it back tells.
    void STDMETHODCALLTYPE SetGammaRamp(UINT swapchainIdx, DWORD flags, const D3DGAMMARAMP *ramp) override;
    void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP *ramp) override;
    // Width, height and levels fill the three traced values: a 256 by 128 texture with one level
    // gives 256, 128, 1. Usage, format and pool come later and are not in the trace.
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                            D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 **texture,
                                            HANDLE *sharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels,
                                                  DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                  IDirect3DVolumeTexture9 **volumeTexture,
                                                  HANDLE *sharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage,
                                                D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DCubeTexture9 **cubeTexture, HANDLE *sharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fVF, D3DPOOL pool,
                                                 IDirect3DVertexBuffer9 **vertexBuffer, HANDLE *sharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DIndexBuffer9 **indexBuffer, HANDLE *sharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                                 D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality,
                                                 WINBOOL lockable, IDirect3DSurface9 **surface,
                                                 HANDLE *sharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                        D3DMULTISAMPLE_TYPE multiSample,
                                                        DWORD multisampleQuality, WINBOOL discard,
                                                        IDirect3DSurface9 **surface, HANDLE *sharedHandle) override;
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9 *srcSurface, const RECT *srcRect,
                                            IDirect3DSurface9 *dstSurface, const POINT *dstPoint) override;
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9 *sourceTexture,
                                            IDirect3DBaseTexture9 *destinationTexture) override;
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9 *renderTarget,
                                                  IDirect3DSurface9 *destSurface) override;
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9 *destSurface) override;
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9 *srcSurface, const RECT *srcRect,
                                          IDirect3DSurface9 *dstSurface, const RECT *dstRect,
                                          D3DTEXTUREFILTERTYPE filter) override;
    HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color) override;
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                          D3DPOOL pool, IDirect3DSurface9 **surface,
                                                          HANDLE *sharedHandle) override;
    // Setting target 0 makes Direct3D 9 reset the viewport to the whole surface. A replay must
    // therefore keep this call ahead of the SetViewport that followed it. The surface is a
    // pointer, so the trace tells the index but not which surface was set.
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD renderTargetIndex, IDirect3DSurface9 *renderTarget) override;
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD renderTargetIndex, IDirect3DSurface9 **renderTarget) override;
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9 *newZStencil) override;
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9 **zStencilSurface) override;
    HRESULT STDMETHODCALLTYPE BeginScene() override;
    HRESULT STDMETHODCALLTYPE EndScene() override;
    // `rects` is the caller's array of rectCount entries, so a replayable copy needs the
    // rectangles themselves and not just the pointer.
    HRESULT STDMETHODCALLTYPE Clear(DWORD rectCount, const D3DRECT *rects, DWORD flags, D3DCOLOR color,
                                    float z, DWORD stencil) override;
    // The matrix arrives by pointer: the trace can show which transform was set, but not its
    // contents.
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) override;
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX *matrix) override;
    HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) override;
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *viewport) override;
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9 *viewport) override;
    HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9 *material) override;
    HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9 *material) override;
    HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT9 *light) override;
    HRESULT STDMETHODCALLTYPE GetLight(DWORD index, D3DLIGHT9 *arg1) override;
    HRESULT STDMETHODCALLTYPE LightEnable(DWORD index, WINBOOL enable) override;
    HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD index, WINBOOL *enable) override;
    HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD index, const float *plane) override;
    HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD index, float *plane) override;
    // The state is argument 0 and the value argument 1. Ignore(DeviceMethod::SetRenderState, 0,
    // D3DRS_FOGENABLE) drops that state whatever its value, while argument 1 would match one value
    // in every state. After an ignored call, the real device still holds the earlier value. States
    // that take a float, such as D3DRS_DEPTHBIAS, carry its bit pattern in the DWORD.
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE state, DWORD *value) override;
    HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9 **sB) override;
    // Until EndStateBlock, Direct3D 9 stores the set calls in the block instead of applying them,
    // yet they still pass through this device and count. Applying the finished block is one call
    // on the block object, so the states it changes do not appear here.
    HRESULT STDMETHODCALLTYPE BeginStateBlock() override;
    HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9 **sB) override;
    HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9 *clipStatus) override;
    HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9 *clipStatus) override;
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD stage, IDirect3DBaseTexture9 **texture) override;
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture) override;
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD *value) override;
    // Stage, type and value fill all three traced values. Ignore on argument 1 drops a type on
    // every stage, since only one argument is compared. SetSamplerState has the same layout.
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD *value) override;
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD *numPasses) override;
    HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT paletteIdx, const PALETTEENTRY *entries) override;
    HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT paletteNumber, PALETTEENTRY *entries) override;
    HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT paletteNumber) override;
    HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT *paletteNumber) override;
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT *rect) override;
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT *rect) override;
    HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(WINBOOL bSoftware) override;
    WINBOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override;
    HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override;
    float STDMETHODCALLTYPE GetNPatchMode() override;
    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE primitiveType, UINT startVertex,
                                            UINT primitiveCount) override;
    // Only the first three of the six arguments fit into a traced call, so the start index and
    // primitive count are not there. The base vertex index is signed: -4 is stored as 4294967292.
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE arg0, INT baseVertexIndex,
                                                   UINT minVertexIndex, UINT numVertices, UINT startIndex,
                                                   UINT primCount) override;
    // `data` needs to stay valid only during the call, so a replay needs its own copy, sized by
    // primitive type: 2 triangles at a stride of 20 take 6 vertices (120 bytes) as a list and 4
    // vertices (80 bytes) as a strip. Direct3D 9 also clears stream source 0 after this call, so a
    // cached stream 0 no longer matches the device.
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE primitiveType, UINT primitiveCount,
                                              const void *data, UINT stride) override;
    // `data` points at vertex 0 and not at minVertexIdx: with a minimum of 4, a count of 4 and a
    // stride of 20, the range reaches (4 + 4) * 20 = 160 bytes. Two listed triangles add 6
    // indices, 12 bytes in D3DFMT_INDEX16 or 24 in D3DFMT_INDEX32. The call clears the index
    // buffer setting as well as stream 0.
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE primitiveType, UINT minVertexIdx,
                                                     UINT vertexCount, UINT primitiveCount,
                                                     const void *indexData, D3DFORMAT indexFormat,
                                                     const void *data, UINT stride) override;
    HRESULT STDMETHODCALLTYPE ProcessVertices(UINT srcStartIndex, UINT destIndex, UINT vertexCount,
                                              IDirect3DVertexBuffer9 *destBuffer,
                                              IDirect3DVertexDeclaration9 *vertexDecl, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
                                                      IDirect3DVertexDeclaration9 **declaration) override;
    // Shares one device setting with SetFVF, and the later of the two wins. They have separate
    // counters, so a test of vertex format changes has to look at both.
    HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9 *decl) override;
    HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9 **decl) override;
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD fVF) override;
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD *fVF) override;
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD *byteCode, IDirect3DVertexShader9 **shader) override;
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9 *shader) override;
    HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9 **shader) override;
    // `count` is in registers of four floats: 4 registers are 16 floats, or 64 bytes. The integer
    // version also has four values per register, but the boolean one has a single WINBOOL, so 4
    // registers there are 16 bytes. The pixel shader setters follow the same rule.
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT regIdx, const float *data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT startRegister, float *constantData,
                                                       UINT vector4fCount) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT regIdx, const int *data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT startRegister, int *constantData,
                                                       UINT vector4iCount) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT regIdx, const WINBOOL *data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT startRegister, WINBOOL *constantData,
                                                       UINT boolCount) override;
    // The buffer is a pointer, so the traced integers are stream number, offset and stride; two
    // calls that differ only in their buffer look alike in the trace.
    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9 *streamData,
                                              UINT offsetInBytes, UINT stride) override;
    // Hands out the buffer with an added reference, as the other getters of COM objects do; the
    // caller releases it.
    HRESULT STDMETHODCALLTYPE GetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9 **streamData,
                                              UINT *offsetInBytes, UINT *stride) override;
    HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT streamNumber, UINT divider) override;
    HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT streamNumber, UINT *divider) override;
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9 *indexData) override;
    HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9 **indexData) override;
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD *byteCode, IDirect3DPixelShader9 **shader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9 *shader) override;
    HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9 **shader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT regIdx, const float *data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT startRegister, float *constantData,
                                                      UINT vector4fCount) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT regIdx, const int *data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT startRegister, int *constantData,
                                                      UINT vector4iCount) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT regIdx, const WINBOOL *data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT startRegister, WINBOOL *constantData,
                                                      UINT boolCount) override;
    // A rectangular patch reads four segment counts, one per edge, and a triangular one reads
    // three, which matters when the array is copied for a replay.
    HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT handle, const float *segmentCount,
                                            const D3DRECTPATCH_INFO *patchInfo) override;
    HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT handle, const float *segmentCount,
                                           const D3DTRIPATCH_INFO *patchInfo) override;
    HRESULT STDMETHODCALLTYPE DeletePatch(UINT handle) override;
    // A null `query` only asks whether the type is supported. FailNext with D3DERR_NOTAVAILABLE
    // lets a test play a device without the query.
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9 **query) override;

private:
    ~CountingDevice();
    // A copy would share the one reference held on the real device and release it twice.
    CountingDevice(const CountingDevice &) = delete;
    CountingDevice &operator=(const CountingDevice &) = delete;

    // Counts (and traces) a call; true when m_answer is to be returned instead of
    // calling the device.
    bool Enter(DeviceMethod method, DWORD a = 0, DWORD b = 0, DWORD c = 0);
    // The closure is built before this is called, so copying its arguments and holding its
    // resources costs time even with recording off. It must be copyable, as std::function demands,
    // and must return an HRESULT. Forwarding moves a temporary closure into the vector instead of
    // copying its captured data again.
    template <class Function> void Record(Function &&call) {
        if (m_recording)
            m_recording->emplace_back(std::forward<Function>(call));
    }

    // A plain pointer, so the reference taken in the constructor has to be given back by hand,
    // exactly once.
    IDirect3DDevice9 *m_device;
    // This object's own count, apart from the real device's: references the engine takes on the
    // wrapper are counted here.
    ULONG m_references;
    int m_counts[int(DeviceMethod::Count)];
    bool m_tracing;
    std::vector<Call> m_trace;
    // Owned by the test; null means recording is off.
    std::vector<RecordedCall> *m_recording;
    // There is one slot, so only one method can be set to fail at a time. The enum has no value
    // for "none", 0 being TestCooperativeLevel, so the method alone cannot tell whether a failure
    // is pending; m_failuresLeft has to. FailNext(DeviceMethod::Reset, D3DERR_DEVICELOST, 2) fails
    // two resets and lets the third through.
    DeviceMethod m_failingMethod;
    int m_failuresLeft;
    HRESULT m_failure;
    // Separate from m_failure because an ignored call is answered with S_OK. It has meaning only
    // directly after Enter has returned true, and the next call may change it.
    HRESULT m_answer;
    DeviceMethod m_ignoredMethod;
    // Counts the integer arguments from 0, skipping pointers, in the order in which a method hands
    // them to Enter.
    int m_ignoredArgument;
    DWORD m_ignoredValue;
    // A mask of bits to take away; 0 hides nothing.
    DWORD m_clearedDevCaps2;
    // An upper bound that can only lower what the device reports; 0 switches it off.
    DWORD m_textureSizeLimit;
    bool m_keepGammaRamp;
    // Counts as an answer only while m_keepGammaRamp is set.
    D3DGAMMARAMP m_gammaRamp;
};
