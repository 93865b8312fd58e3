/*
 * Wraps a Direct3D 9 device for tests: callers use it as an ordinary IDirect3DDevice9 while it
 * counts the calls, optionally traces them with up to three arguments, and can answer chosen calls
 * itself. The device methods pass through Enter, which updates the counters and the trace and then
 * says whether the wrapped device should be skipped; if so, the method returns m_answer. State
 * setters and draws also hand Record a callable that repeats the call on another device, and they
 * do so before Enter. FailNext and Ignore set up the answers that Enter gives later, so they must
 * run before the calls they are meant to affect.
 */
#include "CountingDevice.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// DeviceMethodName indexes this table with int(method), so its entries must stay in the order of
// the DeviceMethod values. The macro turns each name in the COUNTING_DEVICE_METHODS list into a
// string, so an entry is added by extending that list and not by editing this table.
const char *const METHOD_NAMES[] = {
#define COUNTING_DEVICE_NAME(name) #name,
    COUNTING_DEVICE_METHODS(COUNTING_DEVICE_NAME)
#undef COUNTING_DEVICE_NAME
};

// The vertices (or indices) a draw of `count` primitives reads.
UINT PrimitiveVertexCount(D3DPRIMITIVETYPE type, UINT count) {
    // The result sizes the copies that DrawPrimitiveUP and DrawIndexedPrimitiveUP take of caller
    // memory, so too large a number would read past the caller's data and too small a number would
    // cut a replay short.
    switch (type) {
    case D3DPT_LINELIST:
        // Lines in a list share no vertices: 3 lines read 6.
        return count * 2;
    case D3DPT_LINESTRIP:
        // Each line after the first reuses the previous end point, so 3 lines read 4 vertices.
        return count + 1;
    case D3DPT_TRIANGLELIST:
        // Triangles in a list share nothing: 4 triangles read 12 vertices.
        return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        // The first triangle takes three vertices and each later one adds a single vertex, for
        // strips and fans alike: 4 triangles read 6.
        return count + 2;
    default:
        // Point lists end up here, with one vertex for each primitive.
        return count;
    }
}

} // namespace

// Both bounds are tested before the table is read, so Count, which serves as the "no method"
// value, and numbers outside the enum get the fallback literal instead of an out-of-range entry.
// The returned pointer refers to static storage, and the caller must not free it.
const char *DeviceMethodName(DeviceMethod method) {
    return int(method) >= 0 && method < DeviceMethod::Count ? METHOD_NAMES[int(method)] : "";
}

// Starts with a reference count of one, which belongs to the creator and is given back through
// Release. Count stands for "no method" in both m_failingMethod and m_ignoredMethod, so a new
// wrapper forwards calls until FailNext or Ignore is used. A zero m_clearedDevCaps2 and a zero
// m_textureSizeLimit likewise leave the reported caps unchanged.
CountingDevice::CountingDevice(IDirect3DDevice9 *device)
    : m_device(device),
      m_references(1),
      m_tracing(false),
      m_recording(nullptr),
      m_failingMethod(DeviceMethod::Count),
      m_failuresLeft(0),
      m_failure(S_OK),
      m_answer(S_OK),
      m_ignoredMethod(DeviceMethod::Count),
      m_ignoredArgument(0),
      m_ignoredValue(0),
      m_clearedDevCaps2(0),
      m_textureSizeLimit(0),
      m_keepGammaRamp(false),
      m_gammaRamp() {
    // The wrapper holds its own reference to the wrapped device, so the caller may release its
    // pointer afterwards. The device is dereferenced at once and must not be null.
    m_device->AddRef();
    ResetCounts();
}

// Gives back the reference taken in the constructor. Release runs this destructor through delete
// when the wrapper's own count reaches zero.
CountingDevice::~CountingDevice() {
    m_device->Release();
}

// Adds up the three setters that take a plain state and value pair. Other state changes, such as
// SetTexture or SetTransform, are left out of this sum but do appear in TotalCalls.
int CountingDevice::StateCalls() const {
    return Calls(DeviceMethod::SetRenderState) + Calls(DeviceMethod::SetTextureStageState) +
           Calls(DeviceMethod::SetSamplerState);
}

// Sums the counters that Enter keeps. QueryInterface, AddRef and Release do not go through Enter,
// so reference counting traffic leaves this number alone. Calls that were failed or ignored are
// included, because Enter counts before it decides.
int CountingDevice::TotalCalls() const {
    int total = 0;
    for (int count : m_counts)
        total += count;
    return total;
}

// Clears the counters and nothing else: the trace, a pending failure and an ignore rule all
// survive, so a test can reset between phases without having to set those up again.
void CountingDevice::ResetCounts() {
    std::memset(m_counts, 0, sizeof(m_counts));
}

// Filters the trace down to one method and keeps the order in which the calls came in. The result
// holds copies, so later calls do not change it, and it is empty when the method was not called
// while tracing was on.
std::vector<CountingDevice::Call> CountingDevice::TracedCalls(DeviceMethod method) const {
    std::vector<Call> calls;
    for (const Call &call : m_trace) {
        if (call.method == method)
            calls.push_back(call);
    }
    return calls;
}

// Arms Enter to answer the next matching calls with the given code. With CreateTexture,
// D3DERR_OUTOFVIDEOMEMORY and 2, the first two CreateTexture calls return that code and the third
// reaches the device. There is one slot, so a second FailNext replaces the first even if failures
// were still pending, and a count of zero or less disarms it.
void CountingDevice::FailNext(DeviceMethod method, HRESULT failure, int times) {
    m_failingMethod = method;
    m_failure = failure;
    m_failuresLeft = times;
}

// Makes Enter swallow calls of one method whose argument at the given position equals the value,
// while the caller is told S_OK. Positions count from 0 in the order the method passes its
// arguments to Enter: for SetSamplerState, 0 is the sampler, 1 the type and 2 the value. A
// position outside 0 to 2 turns the rule off, and a new call replaces the old rule.
void CountingDevice::Ignore(DeviceMethod method, int argument, DWORD value) {
    m_ignoredMethod = method;
    m_ignoredArgument = argument;
    m_ignoredValue = value;
}

// Returns true when the calling method must not forward, in which case m_answer holds the result
// to return. After a false return m_answer still has whatever an earlier call left there, so it
// may be read only after true. The order inside matters: count, trace, ignore rule, then pending
// failure, so that answered calls are still counted and traced.
bool CountingDevice::Enter(DeviceMethod method, DWORD a, DWORD b, DWORD c) {
    ++m_counts[int(method)];
    // Built even when tracing is off, because the ignore rule below reads its argument from
    // call.args.
    const Call call{method, {a, b, c}};
    if (m_tracing)
        m_trace.push_back(call);
    // The range checks on m_ignoredArgument come before the array access and guard it, since
    // Ignore stores the position unchecked.
    if (method == m_ignoredMethod && m_ignoredArgument >= 0 && m_ignoredArgument < 3 &&
        call.args[m_ignoredArgument] == m_ignoredValue) {
        // An ignored call looks successful to the caller although the device never sees it. This
        // test comes before the failure test, so an ignored call does not use up one of the
        // failures set by FailNext.
        m_answer = S_OK;
        return true;
    }
    // Without a matching method or with no failures left, the call goes on to the device. The
    // counter stops at zero, so an old FailNext has no further effect even though m_failingMethod
    // keeps its value.
    if (method != m_failingMethod || m_failuresLeft <= 0)
        return false;
    // Uses up one failure for each matching call. Methods that drop Enter's result also use one
    // up, although they still carry on with their normal work.
    --m_failuresLeft;
    m_answer = m_failure;
    return true;
}

// Answers for the wrapper itself and does not ask the wrapped device. Forwarding the request would
// hand out the inner device's pointer, and calls made through that would bypass the counters.
// Interfaces other than the two listed, including IDirect3DDevice9Ex, are refused with a null
// result.
HRESULT STDMETHODCALLTYPE CountingDevice::QueryInterface(REFIID riid, void **object) {
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
        *object = static_cast<IDirect3DDevice9 *>(this);
        // A COM caller owns the pointer it gets from QueryInterface and will release it, so the
        // count must grow before returning.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// Counts references to the wrapper alone. The wrapped device sees a single reference for the
// wrapper's whole life, taken in the constructor.
ULONG STDMETHODCALLTYPE CountingDevice::AddRef() {
    return ++m_references;
}

ULONG STDMETHODCALLTYPE CountingDevice::Release() {
    // The count is copied to a local because the object, and m_references with it, is gone after
    // the delete, yet the new count still has to be returned.
    const ULONG references = --m_references;
    if (references == 0)
        delete this;
    // The wrapper must have been created with new, since the last Release deletes it; an instance
    // on the stack must not reach a count of zero here.
    return references;
}

// Together with FailNext this can act out a lost device: with D3DERR_DEVICELOST and a count of 3,
// three polls report the loss and the fourth asks the real device. The condition is evaluated
// first, so m_answer is already set when it is read.
HRESULT STDMETHODCALLTYPE CountingDevice::TestCooperativeLevel() {
    return Enter(DeviceMethod::TestCooperativeLevel) ? m_answer : m_device->TestCooperativeLevel();
}

// The return type carries no HRESULT, so Enter is called for its counting and tracing and its
// result is dropped. The real value comes back even if FailNext or Ignore names this method.
UINT STDMETHODCALLTYPE CountingDevice::GetAvailableTextureMem() {
    Enter(DeviceMethod::GetAvailableTextureMem);
    return m_device->GetAvailableTextureMem();
}

HRESULT STDMETHODCALLTYPE CountingDevice::EvictManagedResources() {
    return Enter(DeviceMethod::EvictManagedResources) ? m_answer : m_device->EvictManagedResources();
}

// Hands out the Direct3D object of the wrapped device, which is not wrapped itself, so calls made
// on it do not show up in the counters.
HRESULT STDMETHODCALLTYPE CountingDevice::GetDirect3D(IDirect3D9 **d3D9) {
    return Enter(DeviceMethod::GetDirect3D) ? m_answer : m_device->GetDirect3D(d3D9);
}

// Forwards the query and then trims the answer, so that a test can make the device look less
// capable than it is. The changes touch the caller's copy alone; the device keeps its real
// abilities and would still accept what the trimmed caps rule out.
HRESULT STDMETHODCALLTYPE CountingDevice::GetDeviceCaps(D3DCAPS9 *caps) {
    if (Enter(DeviceMethod::GetDeviceCaps))
        return m_answer;
    const HRESULT result = m_device->GetDeviceCaps(caps);
    // A failed query leaves the structure without values worth editing, so the trimming is limited
    // to success and a non-null pointer.
    if (SUCCEEDED(result) && caps) {
        // Bits set in m_clearedDevCaps2 are removed from the answer and the others pass through.
        // With the mask at zero the inverted mask is all ones and nothing changes.
        caps->DevCaps2 &= ~m_clearedDevCaps2;
        // Zero means no limit. Otherwise each side is lowered to the limit but not raised to it:
        // with a limit of 2048, a reported 8192 becomes 2048 and a reported 1024 stays 1024.
        // Without the zero test each size would be reported as 0.
        if (m_textureSizeLimit != 0)
            for (DWORD *side : {&caps->MaxTextureWidth, &caps->MaxTextureHeight, &caps->MaxVolumeExtent})
                *side = std::min(*side, m_textureSizeLimit);
    }
    return result;
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE *mode) {
    if (Enter(DeviceMethod::GetDisplayMode, DWORD(iSwapChain)))
        return m_answer;
    return m_device->GetDisplayMode(iSwapChain, mode);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *parameters) {
    if (Enter(DeviceMethod::GetCreationParameters))
        return m_answer;
    return m_device->GetCreationParameters(parameters);
}

// The hot spot is traced but the bitmap is not: trace arguments are DWORDs, and the methods here
// leave pointers out of them.
HRESULT STDMETHODCALLTYPE CountingDevice::SetCursorProperties(UINT xHotSpot, UINT yHotSpot,
                                                              IDirect3DSurface9 *cursorBitmap) {
    if (Enter(DeviceMethod::SetCursorProperties, DWORD(xHotSpot), DWORD(yHotSpot)))
        return m_answer;
    return m_device->SetCursorProperties(xHotSpot, yHotSpot, cursorBitmap);
}

// Has no result to replace, so the position is forwarded whatever Enter says. Negative coordinates
// wrap in the trace: an x of -1 is stored as 0xFFFFFFFF, and an ignore rule or a comparison has to
// use that form.
void STDMETHODCALLTYPE CountingDevice::SetCursorPosition(int x, int y, DWORD flags) {
    Enter(DeviceMethod::SetCursorPosition, DWORD(x), DWORD(y), DWORD(flags));
    m_device->SetCursorPosition(x, y, flags);
}

// The return value is a flag and not an HRESULT, so the device is asked in any case and Enter's
// answer is not used.
WINBOOL STDMETHODCALLTYPE CountingDevice::ShowCursor(WINBOOL bShow) {
    Enter(DeviceMethod::ShowCursor, DWORD(bShow));
    return m_device->ShowCursor(bShow);
}

// The swap chain comes straight from the wrapped device and is not wrapped, so presenting through
// it bypasses Present and its counter here. When Enter answers the call, the output pointer is not
// written.
HRESULT STDMETHODCALLTYPE CountingDevice::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *presentationParameters,
                                                                    IDirect3DSwapChain9 **swapChain) {
    if (Enter(DeviceMethod::CreateAdditionalSwapChain))
        return m_answer;
    return m_device->CreateAdditionalSwapChain(presentationParameters, swapChain);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9 **swapChain) {
    if (Enter(DeviceMethod::GetSwapChain, DWORD(iSwapChain)))
        return m_answer;
    return m_device->GetSwapChain(iSwapChain, swapChain);
}

// Returns a number that has no room for an error code, so Enter serves here for counting and
// tracing alone.
UINT STDMETHODCALLTYPE CountingDevice::GetNumberOfSwapChains() {
    Enter(DeviceMethod::GetNumberOfSwapChains);
    return m_device->GetNumberOfSwapChains();
}

// A failure injected here keeps the device from being reset at all, so its resources and state
// stay as they were while the caller sees the error code.
HRESULT STDMETHODCALLTYPE CountingDevice::Reset(D3DPRESENT_PARAMETERS *presentationParameters) {
    return Enter(DeviceMethod::Reset) ? m_answer : m_device->Reset(presentationParameters);
}

// The call is counted without arguments, since rectangles, window and region are pointers or
// handles. An injected failure means nothing is shown for that frame. Present is not handed to
// Record, so a recording carries no frame boundary from here.
HRESULT STDMETHODCALLTYPE CountingDevice::Present(const RECT *srcRect, const RECT *dstRect,
                                                  HWND dstWindowOverride, const RGNDATA *dirtyRegion) {
    if (Enter(DeviceMethod::Present))
        return m_answer;
    return m_device->Present(srcRect, dstRect, dstWindowOverride, dirtyRegion);
}

// Uses all three trace slots, in the order swap chain, buffer index and type. An ignore rule for
// one particular buffer index therefore names position 1.
HRESULT STDMETHODCALLTYPE CountingDevice::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer,
                                                        D3DBACKBUFFER_TYPE type,
                                                        IDirect3DSurface9 **backBuffer) {
    if (Enter(DeviceMethod::GetBackBuffer, DWORD(iSwapChain), DWORD(iBackBuffer), DWORD(type)))
        return m_answer;
    return m_device->GetBackBuffer(iSwapChain, iBackBuffer, type, backBuffer);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS *rasterStatus) {
    if (Enter(DeviceMethod::GetRasterStatus, DWORD(iSwapChain)))
        return m_answer;
    return m_device->GetRasterStatus(iSwapChain, rasterStatus);
}

HRESULT STDMETHODCALLTYPE CountingDevice::SetDialogBoxMode(WINBOOL bEnableDialogs) {
    if (Enter(DeviceMethod::SetDialogBoxMode, DWORD(bEnableDialogs)))
        return m_answer;
    return m_device->SetDialogBoxMode(bEnableDialogs);
}

// With m_keepGammaRamp set, the wrapper remembers the last ramp and GetGammaRamp answers from that
// copy, which makes the read-back independent of what the device does with it. One ramp is kept
// for all swap chains, so setting it on chain 1 also changes what chain 0 reports.
void STDMETHODCALLTYPE CountingDevice::SetGammaRamp(UINT swapchainIdx, DWORD flags, const D3DGAMMARAMP *ramp) {
    Enter(DeviceMethod::SetGammaRamp, DWORD(swapchainIdx), DWORD(flags));
    if (m_keepGammaRamp && ramp)
        m_gammaRamp = *ramp;
    // The device is still told, even when the ramp was kept, and Enter's result is not used
    // because there is nothing to return.
    m_device->SetGammaRamp(swapchainIdx, flags, ramp);
}

// Answers from the copy that SetGammaRamp keeps, or from the device when keeping is off or ramp is
// null. Before the first SetGammaRamp the kept ramp is all zeros, because the constructor
// value-initialises it, so a caller that saves the old ramp first will read zeros.
void STDMETHODCALLTYPE CountingDevice::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP *ramp) {
    Enter(DeviceMethod::GetGammaRamp, DWORD(iSwapChain));
    if (m_keepGammaRamp && ramp)
        *ramp = m_gammaRamp;
    else
        m_device->GetGammaRamp(iSwapChain, ramp);
}

// An injected failure returns before the device is called, so no texture is created and the
// caller's output pointer keeps its old value. The trace has width, height and levels; usage,
// format and pool do not fit in the three slots.
HRESULT STDMETHODCALLTYPE CountingDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                                        D3DFORMAT format, D3DPOOL pool,
                                                        IDirect3DTexture9 **texture, HANDLE *sharedHandle) {
    if (Enter(DeviceMethod::CreateTexture, DWORD(width), DWORD(height), DWORD(levels)))
        return m_answer;
    return m_device->CreateTexture(width, height, levels, usage, format, pool, texture, sharedHandle);
}

// Width, height and depth fill the trace, so the level count, which CreateTexture does trace, is
// missing here.
HRESULT STDMETHODCALLTYPE CountingDevice::CreateVolumeTexture(UINT width, UINT height, UINT depth,
                                                              UINT levels, DWORD usage, D3DFORMAT format,
                                                              D3DPOOL pool,
                                                              IDirect3DVolumeTexture9 **volumeTexture,
                                                              HANDLE *sharedHandle) {
    if (Enter(DeviceMethod::CreateVolumeTexture, DWORD(width), DWORD(height), DWORD(depth)))
        return m_answer;
    return m_device->CreateVolumeTexture(width, height, depth, levels, usage, format, pool,
                                         volumeTexture, sharedHandle);
}

// A cube needs one edge length, which leaves room for levels and usage in the trace. Position 1 is
// therefore the level count here, while in CreateTexture it is the height.
HRESULT STDMETHODCALLTYPE CountingDevice::CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage,
                                                            D3DFORMAT format, D3DPOOL pool,
                                                            IDirect3DCubeTexture9 **cubeTexture,
                                                            HANDLE *sharedHandle) {
    if (Enter(DeviceMethod::CreateCubeTexture, DWORD(edgeLength), DWORD(levels), DWORD(usage)))
        return m_answer;
    return m_device->CreateCubeTexture(edgeLength, levels, usage, format, pool, cubeTexture, sharedHandle);
}

// Length, usage and FVF are traced. An ignore rule on position 1 can pick out buffers by usage,
// but it needs the complete flag word, since Enter tests for equality and not for single bits.
HRESULT STDMETHODCALLTYPE CountingDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fVF,
                                                             D3DPOOL pool,
                                                             IDirect3DVertexBuffer9 **vertexBuffer,
                                                             HANDLE *sharedHandle) {
    if (Enter(DeviceMethod::CreateVertexBuffer, DWORD(length), DWORD(usage), DWORD(fVF)))
        return m_answer;
    return m_device->CreateVertexBuffer(length, usage, fVF, pool, vertexBuffer, sharedHandle);
}

// Traces the format in the third slot, so index buffers of 16 and 32 bits can be told apart in a
// trace.
HRESULT STDMETHODCALLTYPE CountingDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format,
                                                            D3DPOOL pool,
                                                            IDirect3DIndexBuffer9 **indexBuffer,
                                                            HANDLE *sharedHandle) {
    if (Enter(DeviceMethod::CreateIndexBuffer, DWORD(length), DWORD(usage), DWORD(format)))
        return m_answer;
    return m_device->CreateIndexBuffer(length, usage, format, pool, indexBuffer, sharedHandle);
}

// Here the third traced argument is the format, unlike the level count in CreateTexture. The
// multisample settings and the lockable flag are forwarded but not traced.
HRESULT STDMETHODCALLTYPE CountingDevice::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                                             D3DMULTISAMPLE_TYPE multiSample,
                                                             DWORD multisampleQuality, WINBOOL lockable,
                                                             IDirect3DSurface9 **surface,
                                                             HANDLE *sharedHandle) {
    if (Enter(DeviceMethod::CreateRenderTarget, DWORD(width), DWORD(height), DWORD(format)))
        return m_answer;
    return m_device->CreateRenderTarget(width, height, format, multiSample, multisampleQuality,
                                        lockable, surface, sharedHandle);
}

HRESULT STDMETHODCALLTYPE CountingDevice::CreateDepthStencilSurface(UINT width, UINT height,
                                                                    D3DFORMAT format,
                                                                    D3DMULTISAMPLE_TYPE multiSample,
                                                                    DWORD multisampleQuality,
                                                                    WINBOOL discard,
                                                                    IDirect3DSurface9 **surface,
                                                                    HANDLE *sharedHandle) {
    if (Enter(DeviceMethod::CreateDepthStencilSurface, DWORD(width), DWORD(height), DWORD(format)))
        return m_answer;
    return m_device->CreateDepthStencilSurface(width, height, format, multiSample, multisampleQuality,
                                               discard, surface, sharedHandle);
}

// Copies between surfaces are counted without arguments, as they take nothing but pointers, and
// they are not handed to Record.
HRESULT STDMETHODCALLTYPE CountingDevice::UpdateSurface(IDirect3DSurface9 *srcSurface, const RECT *srcRect,
                                                        IDirect3DSurface9 *dstSurface,
const POINT *dstPoint) {
    if (Enter(DeviceMethod::UpdateSurface))
        return m_answer;
    return m_device->UpdateSurface(srcSurface, srcRect, dstSurface, dstPoint);
}

HRESULT STDMETHODCALLTYPE CountingDevice::UpdateTexture(IDirect3DBaseTexture9 *sourceTexture,
                                                        IDirect3DBaseTexture9 *destinationTexture) {
    if (Enter(DeviceMethod::UpdateTexture))
        return m_answer;
    return m_device->UpdateTexture(sourceTexture, destinationTexture);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetRenderTargetData(IDirect3DSurface9 *renderTarget,
                                                              IDirect3DSurface9 *destSurface) {
    if (Enter(DeviceMethod::GetRenderTargetData))
        return m_answer;
    return m_device->GetRenderTargetData(renderTarget, destSurface);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9 *destSurface) {
    if (Enter(DeviceMethod::GetFrontBufferData, DWORD(iSwapChain)))
        return m_answer;
    return m_device->GetFrontBufferData(iSwapChain, destSurface);
}

// The filter is the one argument that is not a pointer, so it sits at position 0 of the trace even
// though it comes last in the signature.
HRESULT STDMETHODCALLTYPE CountingDevice::StretchRect(IDirect3DSurface9 *srcSurface, const RECT *srcRect,
                                                      IDirect3DSurface9 *dstSurface, const RECT *dstRect,
                                                      D3DTEXTUREFILTERTYPE filter) {
    if (Enter(DeviceMethod::StretchRect, DWORD(filter)))
        return m_answer;
    return m_device->StretchRect(srcSurface, srcRect, dstSurface, dstRect, filter);
}

// The colour lands at position 0 of the trace, because the surface and the rectangle before it are
// pointers.
HRESULT STDMETHODCALLTYPE CountingDevice::ColorFill(IDirect3DSurface9 *surface, const RECT *rect,
                                                    D3DCOLOR color) {
    if (Enter(DeviceMethod::ColorFill, DWORD(color)))
        return m_answer;
    return m_device->ColorFill(surface, rect, color);
}

HRESULT STDMETHODCALLTYPE CountingDevice::CreateOffscreenPlainSurface(UINT width, UINT height,
                                                                      D3DFORMAT format, D3DPOOL pool,
                                                                      IDirect3DSurface9 **surface,
                                                                      HANDLE *sharedHandle) {
    if (Enter(DeviceMethod::CreateOffscreenPlainSurface, DWORD(width), DWORD(height), DWORD(format)))
        return m_answer;
    return m_device->CreateOffscreenPlainSurface(width, height, format, pool, surface, sharedHandle);
}

// Shows the pattern for setters that take a resource: hand Record a callable that owns a
// reference, then let Enter decide, then forward. Because recording comes first, a call that Enter
// goes on to fail or ignore has still been recorded.
HRESULT STDMETHODCALLTYPE CountingDevice::SetRenderTarget(DWORD renderTargetIndex,
                                                          IDirect3DSurface9 *renderTarget) {
    // Other setters call Record without this test; here it avoids taking a reference on the
    // surface when nothing is being recorded.
    if (m_recording) {
        // The ComPtr takes a reference, and the lambda's copy of it keeps the surface alive until
        // the callable is destroyed. With the raw pointer, a replay could use a surface that the
        // caller has since released. A null surface is carried through as null.
        const Microsoft::WRL::ComPtr<IDirect3DSurface9> held(renderTarget);
        // The callable works on the device it is given and not on m_device. The surface it holds
        // still belongs to the device that created it.
        Record([=](IDirect3DDevice9 *d) { return d->SetRenderTarget(renderTargetIndex, held.Get()); });
    }
    if (Enter(DeviceMethod::SetRenderTarget, DWORD(renderTargetIndex)))
        return m_answer;
    return m_device->SetRenderTarget(renderTargetIndex, renderTarget);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetRenderTarget(DWORD renderTargetIndex,
                                                          IDirect3DSurface9 **renderTarget) {
    if (Enter(DeviceMethod::GetRenderTarget, DWORD(renderTargetIndex)))
        return m_answer;
    return m_device->GetRenderTarget(renderTargetIndex, renderTarget);
}

// Null is a valid argument that removes the depth buffer, so it is recorded like any other value
// instead of being filtered out.
HRESULT STDMETHODCALLTYPE CountingDevice::SetDepthStencilSurface(IDirect3DSurface9 *newZStencil) {
    if (m_recording) {
        const Microsoft::WRL::ComPtr<IDirect3DSurface9> held(newZStencil);
        Record([=](IDirect3DDevice9 *d) { return d->SetDepthStencilSurface(held.Get()); });
    }
    if (Enter(DeviceMethod::SetDepthStencilSurface))
        return m_answer;
    return m_device->SetDepthStencilSurface(newZStencil);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetDepthStencilSurface(IDirect3DSurface9 **zStencilSurface) {
    if (Enter(DeviceMethod::GetDepthStencilSurface))
        return m_answer;
    return m_device->GetDepthStencilSurface(zStencilSurface);
}

// Takes no arguments, so nothing has to be copied and Record is called without testing m_recording
// first. If Enter answers the call, the device does not enter the scene, yet the BeginScene has
// already gone to Record.
HRESULT STDMETHODCALLTYPE CountingDevice::BeginScene() {
    Record([](IDirect3DDevice9 *d) { return d->BeginScene(); });
    return Enter(DeviceMethod::BeginScene) ? m_answer : m_device->BeginScene();
}

// Like BeginScene, it is handed over so that the replayed draws stay bracketed by the scene calls
// in their original order.
HRESULT STDMETHODCALLTYPE CountingDevice::EndScene() {
    Record([](IDirect3DDevice9 *d) { return d->EndScene(); });
    return Enter(DeviceMethod::EndScene) ? m_answer : m_device->EndScene();
}

// The trace holds the rectangle count, the flags and the colour. Depth and stencil values are left
// out, but the recorded callable carries them.
HRESULT STDMETHODCALLTYPE CountingDevice::Clear(DWORD rectCount, const D3DRECT *rects, DWORD flags,
                                                D3DCOLOR color, float z, DWORD stencil) {
    if (m_recording) {
        // The rectangles live in caller memory that may be gone by replay time, so they are
        // copied. A null pointer stands for the whole viewport and becomes an empty vector.
        const std::vector<D3DRECT> copied = rects ? std::vector<D3DRECT>(rects, rects + rectCount) : std::vector<D3DRECT>();
        Record([=](IDirect3DDevice9 *d) {
            // An empty vector is turned back into a null pointer explicitly, because data() of an
            // empty vector need not be null. Two rectangles are replayed from the copy, and none
            // at all as the null the caller passed.
            return d->Clear(rectCount, copied.empty() ? nullptr : copied.data(), flags, color, z, stencil);
        });
    }
    if (Enter(DeviceMethod::Clear, DWORD(rectCount), DWORD(flags), DWORD(color)))
        return m_answer;
    return m_device->Clear(rectCount, rects, flags, color, z, stencil);
}

// A null matrix is not recorded, as there is nothing to copy, but it is still counted and passed
// on so that the device gives its own result.
HRESULT STDMETHODCALLTYPE CountingDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) {
    if (m_recording && matrix) {
        // The matrix is copied into the callable, and &copied then points into the callable
        // itself. Capturing the caller's pointer would replay whatever that memory holds later,
        // and callers often reuse one matrix variable for many draws.
        const D3DMATRIX copied = *matrix;
        Record([=](IDirect3DDevice9 *d) { return d->SetTransform(state, &copied); });
    }
    if (Enter(DeviceMethod::SetTransform, DWORD(state)))
        return m_answer;
    return m_device->SetTransform(state, matrix);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX *matrix) {
    if (Enter(DeviceMethod::GetTransform, DWORD(state)))
        return m_answer;
    return m_device->GetTransform(state, matrix);
}

// The outcome depends on the transform already set, so a replay matches only when the earlier
// SetTransform and MultiplyTransform calls run before it in the same order. The matrix is copied
// for the same reason as in SetTransform.
HRESULT STDMETHODCALLTYPE CountingDevice::MultiplyTransform(D3DTRANSFORMSTATETYPE state,
                                                            const D3DMATRIX *matrix) {
    if (m_recording && matrix) {
        const D3DMATRIX copied = *matrix;
        Record([=](IDirect3DDevice9 *d) { return d->MultiplyTransform(state, &copied); });
    }
    if (Enter(DeviceMethod::MultiplyTransform, DWORD(state)))
        return m_answer;
    return m_device->MultiplyTransform(state, matrix);
}

// The viewport is kept by value in the callable. The trace gets no arguments, because the
// rectangle and depth range sit behind a pointer, so an ignore rule cannot select one particular
// viewport.
HRESULT STDMETHODCALLTYPE CountingDevice::SetViewport(const D3DVIEWPORT9 *viewport) {
    if (m_recording && viewport) {
        const D3DVIEWPORT9 copied = *viewport;
        Record([=](IDirect3DDevice9 *d) { return d->SetViewport(&copied); });
    }
    return Enter(DeviceMethod::SetViewport) ? m_answer : m_device->SetViewport(viewport);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetViewport(D3DVIEWPORT9 *viewport) {
    return Enter(DeviceMethod::GetViewport) ? m_answer : m_device->GetViewport(viewport);
}

// Material contents go into the recording but not into the trace: a test can count the changes
// here, yet needs the recording to replay the values.
HRESULT STDMETHODCALLTYPE CountingDevice::SetMaterial(const D3DMATERIAL9 *material) {
    if (m_recording && material) {
        const D3DMATERIAL9 copied = *material;
        Record([=](IDirect3DDevice9 *d) { return d->SetMaterial(&copied); });
    }
    return Enter(DeviceMethod::SetMaterial) ? m_answer : m_device->SetMaterial(material);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetMaterial(D3DMATERIAL9 *material) {
    return Enter(DeviceMethod::GetMaterial) ? m_answer : m_device->GetMaterial(material);
}

// The light's index is traced and its description is not. Ignoring position 0 with a value of 2
// therefore drops each update of light 2 while the caller sees success.
HRESULT STDMETHODCALLTYPE CountingDevice::SetLight(DWORD index, const D3DLIGHT9 *light) {
    if (m_recording && light) {
        const D3DLIGHT9 copied = *light;
        Record([=](IDirect3DDevice9 *d) { return d->SetLight(index, &copied); });
    }
    return Enter(DeviceMethod::SetLight, DWORD(index)) ? m_answer : m_device->SetLight(index, light);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetLight(DWORD index, D3DLIGHT9 *arg1) {
    return Enter(DeviceMethod::GetLight, DWORD(index)) ? m_answer : m_device->GetLight(index, arg1);
}

// Both arguments are plain values, so capturing by value is enough and the call goes to Record
// with no guard of its own.
HRESULT STDMETHODCALLTYPE CountingDevice::LightEnable(DWORD index, WINBOOL enable) {
    Record([=](IDirect3DDevice9 *d) { return d->LightEnable(index, enable); });
    if (Enter(DeviceMethod::LightEnable, DWORD(index), DWORD(enable)))
        return m_answer;
    return m_device->LightEnable(index, enable);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetLightEnable(DWORD index, WINBOOL *enable) {
    if (Enter(DeviceMethod::GetLightEnable, DWORD(index)))
        return m_answer;
    return m_device->GetLightEnable(index, enable);
}

// A plane is four floats behind a bare pointer, so they are copied one by one into a fixed array
// that the callable owns. The caller must provide all four when recording is on.
HRESULT STDMETHODCALLTYPE CountingDevice::SetClipPlane(DWORD index, const float *plane) {
    if (m_recording && plane) {
        const std::array<float, 4> copied{{plane[0], plane[1], plane[2], plane[3]}};
        Record([=](IDirect3DDevice9 *d) { return d->SetClipPlane(index, copied.data()); });
    }
    return Enter(DeviceMethod::SetClipPlane, DWORD(index)) ? m_answer : m_device->SetClipPlane(index, plane);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetClipPlane(DWORD index, float *plane) {
    return Enter(DeviceMethod::GetClipPlane, DWORD(index)) ? m_answer : m_device->GetClipPlane(index, plane);
}

// State and value are traced at positions 0 and 1. Ignoring position 0 with a given state hides
// all writes to that state, whereas position 1 would match the value in whichever state it is
// written to.
HRESULT STDMETHODCALLTYPE CountingDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    Record([=](IDirect3DDevice9 *d) { return d->SetRenderState(state, value); });
    if (Enter(DeviceMethod::SetRenderState, DWORD(state), DWORD(value)))
        return m_answer;
    return m_device->SetRenderState(state, value);
}

// When Enter answers this call, *value is left as the caller had it. An ignore rule on a getter
// thus reports S_OK without delivering anything, so the caller's variable should be initialised.
HRESULT STDMETHODCALLTYPE CountingDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD *value) {
    if (Enter(DeviceMethod::GetRenderState, DWORD(state)))
        return m_answer;
    return m_device->GetRenderState(state, value);
}

HRESULT STDMETHODCALLTYPE CountingDevice::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9 **sB) {
    if (Enter(DeviceMethod::CreateStateBlock, DWORD(type)))
        return m_answer;
    return m_device->CreateStateBlock(type, sB);
}

// State block calls are not handed to Record, though the setters made between begin and end are.
// The block itself is created by the wrapped device and is not wrapped, so applying it changes
// device state without touching these counters.
HRESULT STDMETHODCALLTYPE CountingDevice::BeginStateBlock() {
    return Enter(DeviceMethod::BeginStateBlock) ? m_answer : m_device->BeginStateBlock();
}

HRESULT STDMETHODCALLTYPE CountingDevice::EndStateBlock(IDirect3DStateBlock9 **sB) {
    return Enter(DeviceMethod::EndStateBlock) ? m_answer : m_device->EndStateBlock(sB);
}

HRESULT STDMETHODCALLTYPE CountingDevice::SetClipStatus(const D3DCLIPSTATUS9 *clipStatus) {
    return Enter(DeviceMethod::SetClipStatus) ? m_answer : m_device->SetClipStatus(clipStatus);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetClipStatus(D3DCLIPSTATUS9 *clipStatus) {
    return Enter(DeviceMethod::GetClipStatus) ? m_answer : m_device->GetClipStatus(clipStatus);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetTexture(DWORD stage, IDirect3DBaseTexture9 **texture) {
    return Enter(DeviceMethod::GetTexture, DWORD(stage)) ? m_answer : m_device->GetTexture(stage, texture);
}

// The reference keeps the texture alive for the replay; it does not freeze the contents, so a
// texture rewritten later is replayed with the newer pixels. The trace shows which stage was set
// but not which texture.
HRESULT STDMETHODCALLTYPE CountingDevice::SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture) {
    if (m_recording) {
        const Microsoft::WRL::ComPtr<IDirect3DBaseTexture9> held(texture);
        Record([=](IDirect3DDevice9 *d) { return d->SetTexture(stage, held.Get()); });
    }
    return Enter(DeviceMethod::SetTexture, DWORD(stage)) ? m_answer : m_device->SetTexture(stage, texture);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                               DWORD *value) {
    if (Enter(DeviceMethod::GetTextureStageState, DWORD(stage), DWORD(type)))
        return m_answer;
    return m_device->GetTextureStageState(stage, type, value);
}

// All three arguments are plain values and fill the trace completely: stage, type, value. This is
// one of the three methods that StateCalls adds up.
HRESULT STDMETHODCALLTYPE CountingDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                               DWORD value) {
    Record([=](IDirect3DDevice9 *d) { return d->SetTextureStageState(stage, type, value); });
    if (Enter(DeviceMethod::SetTextureStageState, DWORD(stage), DWORD(type), DWORD(value)))
        return m_answer;
    return m_device->SetTextureStageState(stage, type, value);
}

// The trace matches SetSamplerState in its first two positions, sampler and type, so reads and
// writes of one state can be compared directly. The value read is not traced.
HRESULT STDMETHODCALLTYPE CountingDevice::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type,
                                                          DWORD *value) {
    if (Enter(DeviceMethod::GetSamplerState, DWORD(sampler), DWORD(type)))
        return m_answer;
    return m_device->GetSamplerState(sampler, type, value);
}

// An ignore rule on position 1 with D3DSAMP_MAXANISOTROPY drops that setting for all samplers,
// since one position is compared and the others are not looked at.
HRESULT STDMETHODCALLTYPE CountingDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type,
                                                          DWORD value) {
    Record([=](IDirect3DDevice9 *d) { return d->SetSamplerState(sampler, type, value); });
    if (Enter(DeviceMethod::SetSamplerState, DWORD(sampler), DWORD(type), DWORD(value)))
        return m_answer;
    return m_device->SetSamplerState(sampler, type, value);
}

HRESULT STDMETHODCALLTYPE CountingDevice::ValidateDevice(DWORD *numPasses) {
    return Enter(DeviceMethod::ValidateDevice) ? m_answer : m_device->ValidateDevice(numPasses);
}

// Palette contents are neither traced nor recorded; the index alone reaches the trace.
HRESULT STDMETHODCALLTYPE CountingDevice::SetPaletteEntries(UINT paletteIdx, const PALETTEENTRY *entries) {
    if (Enter(DeviceMethod::SetPaletteEntries, DWORD(paletteIdx)))
        return m_answer;
    return m_device->SetPaletteEntries(paletteIdx, entries);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetPaletteEntries(UINT paletteNumber, PALETTEENTRY *entries) {
    if (Enter(DeviceMethod::GetPaletteEntries, DWORD(paletteNumber)))
        return m_answer;
    return m_device->GetPaletteEntries(paletteNumber, entries);
}

HRESULT STDMETHODCALLTYPE CountingDevice::SetCurrentTexturePalette(UINT paletteNumber) {
    if (Enter(DeviceMethod::SetCurrentTexturePalette, DWORD(paletteNumber)))
        return m_answer;
    return m_device->SetCurrentTexturePalette(paletteNumber);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetCurrentTexturePalette(UINT *paletteNumber) {
    if (Enter(DeviceMethod::GetCurrentTexturePalette))
        return m_answer;
    return m_device->GetCurrentTexturePalette(paletteNumber);
}

// The rectangle is copied for the replay, and a null one is skipped there but still forwarded.
// Whether the scissor test is on is a render state, which is recorded separately by
// SetRenderState.
HRESULT STDMETHODCALLTYPE CountingDevice::SetScissorRect(const RECT *rect) {
    if (m_recording && rect) {
        const RECT copied = *rect;
        Record([=](IDirect3DDevice9 *d) { return d->SetScissorRect(&copied); });
    }
    return Enter(DeviceMethod::SetScissorRect) ? m_answer : m_device->SetScissorRect(rect);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetScissorRect(RECT *rect) {
    return Enter(DeviceMethod::GetScissorRect) ? m_answer : m_device->GetScissorRect(rect);
}

// The flag is captured by value and recorded in sequence, since it affects how the draws after it
// are processed.
HRESULT STDMETHODCALLTYPE CountingDevice::SetSoftwareVertexProcessing(WINBOOL bSoftware) {
    Record([=](IDirect3DDevice9 *d) { return d->SetSoftwareVertexProcessing(bSoftware); });
    if (Enter(DeviceMethod::SetSoftwareVertexProcessing, DWORD(bSoftware)))
        return m_answer;
    return m_device->SetSoftwareVertexProcessing(bSoftware);
}

// Returns a flag instead of an HRESULT, so the device's value is passed back regardless of what
// Enter decides.
WINBOOL STDMETHODCALLTYPE CountingDevice::GetSoftwareVertexProcessing() {
    Enter(DeviceMethod::GetSoftwareVertexProcessing);
    return m_device->GetSoftwareVertexProcessing();
}

// The segment count is a float and is not put in the trace, where a conversion to DWORD would cut
// off its fraction.
HRESULT STDMETHODCALLTYPE CountingDevice::SetNPatchMode(float nSegments) {
    return Enter(DeviceMethod::SetNPatchMode) ? m_answer : m_device->SetNPatchMode(nSegments);
}

// The float result cannot carry an error code, so Enter's answer is dropped and the real mode
// returned.
float STDMETHODCALLTYPE CountingDevice::GetNPatchMode() {
    Enter(DeviceMethod::GetNPatchMode);
    return m_device->GetNPatchMode();
}

// The vertices stay in the bound stream, so the recording stores nothing but the three numbers. A
// replay reads the vertex buffer as it is at that time: later writes to the same buffer show up in
// the replayed draw.
HRESULT STDMETHODCALLTYPE CountingDevice::DrawPrimitive(D3DPRIMITIVETYPE primitiveType, UINT startVertex,
                                                        UINT primitiveCount) {
    Record([=](IDirect3DDevice9 *d) { return d->DrawPrimitive(primitiveType, startVertex, primitiveCount); });
    if (Enter(DeviceMethod::DrawPrimitive, DWORD(primitiveType), DWORD(startVertex), DWORD(primitiveCount)))
        return m_answer;
    return m_device->DrawPrimitive(primitiveType, startVertex, primitiveCount);
}

// The trace holds the first three arguments and leaves out the vertex count, start index and
// primitive count; the recorded callable has all six. A negative baseVertexIndex is stored
// wrapped, so -4 appears as 0xFFFFFFFC.
HRESULT STDMETHODCALLTYPE CountingDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE arg0, INT baseVertexIndex,
                                                               UINT minVertexIndex, UINT numVertices,
                                                               UINT startIndex, UINT primCount) {
    Record([=](IDirect3DDevice9 *d) {
        return d->DrawIndexedPrimitive(arg0, baseVertexIndex, minVertexIndex, numVertices, startIndex, primCount);
    });
    if (Enter(DeviceMethod::DrawIndexedPrimitive, DWORD(arg0), DWORD(baseVertexIndex), DWORD(minVertexIndex)))
        return m_answer;
    return m_device->DrawIndexedPrimitive(arg0, baseVertexIndex, minVertexIndex, numVertices,
                                          startIndex, primCount);
}

// The vertices come from caller memory and not from a buffer, so recording must copy them before
// the call returns. A null data pointer skips the recording but is still forwarded.
HRESULT STDMETHODCALLTYPE CountingDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE primitiveType,
                                                          UINT primitiveCount, const void *data,
UINT stride) {
    if (m_recording && data) {
        const BYTE *bytes = static_cast<const BYTE *>(data);
        // The vertex count times the stride gives the bytes to copy: 2 triangles in a list read 6
        // vertices, which at a stride of 20 makes 120 bytes. The cast to size_t comes before the
        // multiplication by stride, so that product is formed in size_t.
        const std::vector<BYTE> copied(bytes, bytes + size_t(PrimitiveVertexCount(primitiveType, primitiveCount)) * stride);
        Record([=](IDirect3DDevice9 *d) { return d->DrawPrimitiveUP(primitiveType, primitiveCount, copied.data(), stride); });
    }
    if (Enter(DeviceMethod::DrawPrimitiveUP, DWORD(primitiveType), DWORD(primitiveCount), DWORD(stride)))
        return m_answer;
    return m_device->DrawPrimitiveUP(primitiveType, primitiveCount, data, stride);
}

// Both the indices and the vertices live in caller memory, so recording copies two blocks and
// needs both pointers to be non-null. The trace keeps the type, the lowest vertex index and the
// vertex count.
HRESULT STDMETHODCALLTYPE CountingDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE primitiveType,
                                                                 UINT minVertexIdx, UINT vertexCount,
                                                                 UINT primitiveCount,
                                                                 const void *indexData,
                                                                 D3DFORMAT indexFormat, const void *data,
                                                                 UINT stride) {
    if (m_recording && indexData && data) {
        const BYTE *indexBytes = static_cast<const BYTE *>(indexData);
        const BYTE *vertexBytes = static_cast<const BYTE *>(data);
        // Indices take 4 bytes each in the 32-bit format and 2 otherwise, which decides how far
        // the index copy reads.
        const size_t indexSize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
        // The count of indices follows from the primitives, not from vertexCount: 2 triangles in a
        // list use 6 indices, which is 12 bytes in the 16-bit format.
        const std::vector<BYTE> indices(indexBytes,
                                        indexBytes + size_t(PrimitiveVertexCount(primitiveType, primitiveCount)) * indexSize);
        // Indices count from the start of the data, so the copy starts at vertex 0 and not at
        // minVertexIdx; otherwise the replayed indices would point at the wrong vertices. With a
        // lowest index of 4, 8 vertices and a stride of 16, it takes 12 vertices or 192 bytes.
        const std::vector<BYTE> vertices(vertexBytes, vertexBytes + size_t(minVertexIdx + vertexCount) * stride);
        Record([=](IDirect3DDevice9 *d) {
            return d->DrawIndexedPrimitiveUP(primitiveType, minVertexIdx, vertexCount, primitiveCount, indices.data(),
                                             indexFormat, vertices.data(), stride);
        });
    }
    if (Enter(DeviceMethod::DrawIndexedPrimitiveUP, DWORD(primitiveType), DWORD(minVertexIdx),
        DWORD(vertexCount)))
        return m_answer;
    return m_device->DrawIndexedPrimitiveUP(primitiveType, minVertexIdx, vertexCount, primitiveCount,
                                            indexData, indexFormat, data, stride);
}

// Counts and forwards, with the start, destination and vertex count in the trace. It is not handed
// to Record, so what it writes to the destination buffer is not repeated by a replay.
HRESULT STDMETHODCALLTYPE CountingDevice::ProcessVertices(UINT srcStartIndex, UINT destIndex,
                                                          UINT vertexCount,
                                                          IDirect3DVertexBuffer9 *destBuffer,
                                                          IDirect3DVertexDeclaration9 *vertexDecl,
                                                          DWORD flags) {
    if (Enter(DeviceMethod::ProcessVertices, DWORD(srcStartIndex), DWORD(destIndex), DWORD(vertexCount)))
        return m_answer;
    return m_device->ProcessVertices(srcStartIndex, destIndex, vertexCount, destBuffer, vertexDecl, flags);
}

HRESULT STDMETHODCALLTYPE CountingDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
                                                                  IDirect3DVertexDeclaration9 **declaration) {
    if (Enter(DeviceMethod::CreateVertexDeclaration))
        return m_answer;
    return m_device->CreateVertexDeclaration(elements, declaration);
}

// The callable owns a reference to the declaration, as in SetRenderTarget. The trace has no
// arguments here, so an ignore rule cannot tell one declaration from another.
HRESULT STDMETHODCALLTYPE CountingDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9 *decl) {
    if (m_recording) {
        const Microsoft::WRL::ComPtr<IDirect3DVertexDeclaration9> held(decl);
        Record([=](IDirect3DDevice9 *d) { return d->SetVertexDeclaration(held.Get()); });
    }
    return Enter(DeviceMethod::SetVertexDeclaration) ? m_answer : m_device->SetVertexDeclaration(decl);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetVertexDeclaration(IDirect3DVertexDeclaration9 **decl) {
    return Enter(DeviceMethod::GetVertexDeclaration) ? m_answer : m_device->GetVertexDeclaration(decl);
}

// SetFVF and SetVertexDeclaration both decide the vertex layout and the later call wins, so their
// relative order has to survive in a recording. Here a single number is enough to describe the
// layout.
HRESULT STDMETHODCALLTYPE CountingDevice::SetFVF(DWORD fVF) {
    Record([=](IDirect3DDevice9 *d) { return d->SetFVF(fVF); });
    return Enter(DeviceMethod::SetFVF, DWORD(fVF)) ? m_answer : m_device->SetFVF(fVF);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetFVF(DWORD *fVF) {
    return Enter(DeviceMethod::GetFVF) ? m_answer : m_device->GetFVF(fVF);
}

// On an injected failure the shader pointer is not written and the byte code never reaches the
// device, which lets a test exercise the caller's fallback path.
HRESULT STDMETHODCALLTYPE CountingDevice::CreateVertexShader(const DWORD *byteCode,
                                                             IDirect3DVertexShader9 **shader) {
    if (Enter(DeviceMethod::CreateVertexShader))
        return m_answer;
    return m_device->CreateVertexShader(byteCode, shader);
}

// Null returns the device to fixed-function vertex processing, so it is recorded as a real change.
// A shader that is not null is kept alive by the reference in the callable.
HRESULT STDMETHODCALLTYPE CountingDevice::SetVertexShader(IDirect3DVertexShader9 *shader) {
    if (m_recording) {
        const Microsoft::WRL::ComPtr<IDirect3DVertexShader9> held(shader);
        Record([=](IDirect3DDevice9 *d) { return d->SetVertexShader(held.Get()); });
    }
    return Enter(DeviceMethod::SetVertexShader) ? m_answer : m_device->SetVertexShader(shader);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetVertexShader(IDirect3DVertexShader9 **shader) {
    return Enter(DeviceMethod::GetVertexShader) ? m_answer : m_device->GetVertexShader(shader);
}

// Register index and count are traced, the constants themselves are not. An ignore rule on
// position 0 matches the first register of an upload, so a block that starts lower and merely
// covers that register is not caught.
HRESULT STDMETHODCALLTYPE CountingDevice::SetVertexShaderConstantF(UINT regIdx, const float *data,
                                                                   UINT count) {
    if (m_recording && data) {
        // One register holds four floats, so a count of 3 copies 12 values. The multiplication is
        // done in size_t.
        const std::vector<float> copied(data, data + size_t(count) * 4);
        Record([=](IDirect3DDevice9 *d) { return d->SetVertexShaderConstantF(regIdx, copied.data(), count); });
    }
    if (Enter(DeviceMethod::SetVertexShaderConstantF, DWORD(regIdx), DWORD(count)))
        return m_answer;
    return m_device->SetVertexShaderConstantF(regIdx, data, count);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetVertexShaderConstantF(UINT startRegister, float *constantData,
                                                                   UINT vector4fCount) {
    if (Enter(DeviceMethod::GetVertexShaderConstantF, DWORD(startRegister), DWORD(vector4fCount)))
        return m_answer;
    return m_device->GetVertexShaderConstantF(startRegister, constantData, vector4fCount);
}

// Integer registers also have four components, so the copy takes count times 4 ints, as for the
// float registers.
HRESULT STDMETHODCALLTYPE CountingDevice::SetVertexShaderConstantI(UINT regIdx, const int *data, UINT count) {
    if (m_recording && data) {
        const std::vector<int> copied(data, data + size_t(count) * 4);
        Record([=](IDirect3DDevice9 *d) { return d->SetVertexShaderConstantI(regIdx, copied.data(), count); });
    }
    if (Enter(DeviceMethod::SetVertexShaderConstantI, DWORD(regIdx), DWORD(count)))
        return m_answer;
    return m_device->SetVertexShaderConstantI(regIdx, data, count);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetVertexShaderConstantI(UINT startRegister, int *constantData,
                                                                   UINT vector4iCount) {
    if (Enter(DeviceMethod::GetVertexShaderConstantI, DWORD(startRegister), DWORD(vector4iCount)))
        return m_answer;
    return m_device->GetVertexShaderConstantI(startRegister, constantData, vector4iCount);
}

// Boolean registers hold a single value each, so the copy takes count entries with no factor of 4;
// using the factor here would read past the caller's array.
HRESULT STDMETHODCALLTYPE CountingDevice::SetVertexShaderConstantB(UINT regIdx, const WINBOOL *data,
                                                                   UINT count) {
    if (m_recording && data) {
        const std::vector<WINBOOL> copied(data, data + size_t(count));
        Record([=](IDirect3DDevice9 *d) { return d->SetVertexShaderConstantB(regIdx, copied.data(), count); });
    }
    if (Enter(DeviceMethod::SetVertexShaderConstantB, DWORD(regIdx), DWORD(count)))
        return m_answer;
    return m_device->SetVertexShaderConstantB(regIdx, data, count);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetVertexShaderConstantB(UINT startRegister,
                                                                   WINBOOL *constantData, UINT boolCount) {
    if (Enter(DeviceMethod::GetVertexShaderConstantB, DWORD(startRegister), DWORD(boolCount)))
        return m_answer;
    return m_device->GetVertexShaderConstantB(startRegister, constantData, boolCount);
}

// The buffer is held by reference and not copied, so its contents at replay time are what gets
// drawn. As the pointer is skipped, the trace positions are stream, offset and stride, and the
// offset is position 1 even though it is the third parameter.
HRESULT STDMETHODCALLTYPE CountingDevice::SetStreamSource(UINT streamNumber,
                                                          IDirect3DVertexBuffer9 *streamData,
                                                          UINT offsetInBytes, UINT stride) {
    if (m_recording) {
        const Microsoft::WRL::ComPtr<IDirect3DVertexBuffer9> held(streamData);
        Record([=](IDirect3DDevice9 *d) { return d->SetStreamSource(streamNumber, held.Get(), offsetInBytes, stride); });
    }
    if (Enter(DeviceMethod::SetStreamSource, DWORD(streamNumber), DWORD(offsetInBytes), DWORD(stride)))
        return m_answer;
    return m_device->SetStreamSource(streamNumber, streamData, offsetInBytes, stride);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetStreamSource(UINT streamNumber,
                                                          IDirect3DVertexBuffer9 **streamData,
                                                          UINT *offsetInBytes, UINT *stride) {
    if (Enter(DeviceMethod::GetStreamSource, DWORD(streamNumber)))
        return m_answer;
    return m_device->GetStreamSource(streamNumber, streamData, offsetInBytes, stride);
}

// The divider is recorded in order with the draws, because it affects how often stream data
// advances in the instanced draws that follow.
HRESULT STDMETHODCALLTYPE CountingDevice::SetStreamSourceFreq(UINT streamNumber, UINT divider) {
    Record([=](IDirect3DDevice9 *d) { return d->SetStreamSourceFreq(streamNumber, divider); });
    if (Enter(DeviceMethod::SetStreamSourceFreq, DWORD(streamNumber), DWORD(divider)))
        return m_answer;
    return m_device->SetStreamSourceFreq(streamNumber, divider);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetStreamSourceFreq(UINT streamNumber, UINT *divider) {
    if (Enter(DeviceMethod::GetStreamSourceFreq, DWORD(streamNumber)))
        return m_answer;
    return m_device->GetStreamSourceFreq(streamNumber, divider);
}

// Null unbinds the index buffer and is recorded as well. The reference in the callable keeps a
// released buffer usable for the replay.
HRESULT STDMETHODCALLTYPE CountingDevice::SetIndices(IDirect3DIndexBuffer9 *indexData) {
    if (m_recording) {
        const Microsoft::WRL::ComPtr<IDirect3DIndexBuffer9> held(indexData);
        Record([=](IDirect3DDevice9 *d) { return d->SetIndices(held.Get()); });
    }
    return Enter(DeviceMethod::SetIndices) ? m_answer : m_device->SetIndices(indexData);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetIndices(IDirect3DIndexBuffer9 **indexData) {
    return Enter(DeviceMethod::GetIndices) ? m_answer : m_device->GetIndices(indexData);
}

// Works like CreateVertexShader: an answered call creates nothing and leaves the output pointer
// alone.
HRESULT STDMETHODCALLTYPE CountingDevice::CreatePixelShader(const DWORD *byteCode,
                                                            IDirect3DPixelShader9 **shader) {
    return Enter(DeviceMethod::CreatePixelShader) ? m_answer : m_device->CreatePixelShader(byteCode, shader);
}

// Null selects fixed-function pixel processing and is recorded like a shader. Leaving it out of
// the recording would let the previous shader stay active for the replayed draws that follow.
HRESULT STDMETHODCALLTYPE CountingDevice::SetPixelShader(IDirect3DPixelShader9 *shader) {
    if (m_recording) {
        const Microsoft::WRL::ComPtr<IDirect3DPixelShader9> held(shader);
        Record([=](IDirect3DDevice9 *d) { return d->SetPixelShader(held.Get()); });
    }
    return Enter(DeviceMethod::SetPixelShader) ? m_answer : m_device->SetPixelShader(shader);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetPixelShader(IDirect3DPixelShader9 **shader) {
    return Enter(DeviceMethod::GetPixelShader) ? m_answer : m_device->GetPixelShader(shader);
}

// Mirrors SetVertexShaderConstantF but is counted under its own DeviceMethod, so uploads to the
// two stages can be told apart in the counts. Four floats are copied for each register, and null
// data is forwarded without being recorded.
HRESULT STDMETHODCALLTYPE CountingDevice::SetPixelShaderConstantF(UINT regIdx, const float *data, UINT count) {
    if (m_recording && data) {
        const std::vector<float> copied(data, data + size_t(count) * 4);
        Record([=](IDirect3DDevice9 *d) { return d->SetPixelShaderConstantF(regIdx, copied.data(), count); });
    }
    if (Enter(DeviceMethod::SetPixelShaderConstantF, DWORD(regIdx), DWORD(count)))
        return m_answer;
    return m_device->SetPixelShaderConstantF(regIdx, data, count);
}

// The start register and the count use the same trace positions as in the setter. If Enter answers
// the call, constantData is not filled.
HRESULT STDMETHODCALLTYPE CountingDevice::GetPixelShaderConstantF(UINT startRegister, float *constantData,
                                                                  UINT vector4fCount) {
    if (Enter(DeviceMethod::GetPixelShaderConstantF, DWORD(startRegister), DWORD(vector4fCount)))
        return m_answer;
    return m_device->GetPixelShaderConstantF(startRegister, constantData, vector4fCount);
}

// Four ints make up one register, so a count of 2 copies 8 values before the caller can reuse its
// array.
HRESULT STDMETHODCALLTYPE CountingDevice::SetPixelShaderConstantI(UINT regIdx, const int *data, UINT count) {
    if (m_recording && data) {
        const std::vector<int> copied(data, data + size_t(count) * 4);
        Record([=](IDirect3DDevice9 *d) { return d->SetPixelShaderConstantI(regIdx, copied.data(), count); });
    }
    if (Enter(DeviceMethod::SetPixelShaderConstantI, DWORD(regIdx), DWORD(count)))
        return m_answer;
    return m_device->SetPixelShaderConstantI(regIdx, data, count);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetPixelShaderConstantI(UINT startRegister, int *constantData,
                                                                  UINT vector4iCount) {
    if (Enter(DeviceMethod::GetPixelShaderConstantI, DWORD(startRegister), DWORD(vector4iCount)))
        return m_answer;
    return m_device->GetPixelShaderConstantI(startRegister, constantData, vector4iCount);
}

// One entry for each register, as in the vertex shader version, so a count of 5 copies exactly 5
// flags.
HRESULT STDMETHODCALLTYPE CountingDevice::SetPixelShaderConstantB(UINT regIdx, const WINBOOL *data,
                                                                  UINT count) {
    if (m_recording && data) {
        const std::vector<WINBOOL> copied(data, data + size_t(count));
        Record([=](IDirect3DDevice9 *d) { return d->SetPixelShaderConstantB(regIdx, copied.data(), count); });
    }
    if (Enter(DeviceMethod::SetPixelShaderConstantB, DWORD(regIdx), DWORD(count)))
        return m_answer;
    return m_device->SetPixelShaderConstantB(regIdx, data, count);
}

HRESULT STDMETHODCALLTYPE CountingDevice::GetPixelShaderConstantB(UINT startRegister,
                                                                  WINBOOL *constantData, UINT boolCount) {
    if (Enter(DeviceMethod::GetPixelShaderConstantB, DWORD(startRegister), DWORD(boolCount)))
        return m_answer;
    return m_device->GetPixelShaderConstantB(startRegister, constantData, boolCount);
}

// The handle is the one argument traced; the segment counts and the patch description are behind
// pointers. Unlike the primitive draws, patch draws are not handed to Record.
HRESULT STDMETHODCALLTYPE CountingDevice::DrawRectPatch(UINT handle, const float *segmentCount,
                                                        const D3DRECTPATCH_INFO *patchInfo) {
    if (Enter(DeviceMethod::DrawRectPatch, DWORD(handle)))
        return m_answer;
    return m_device->DrawRectPatch(handle, segmentCount, patchInfo);
}

HRESULT STDMETHODCALLTYPE CountingDevice::DrawTriPatch(UINT handle, const float *segmentCount,
                                                       const D3DTRIPATCH_INFO *patchInfo) {
    if (Enter(DeviceMethod::DrawTriPatch, DWORD(handle)))
        return m_answer;
    return m_device->DrawTriPatch(handle, segmentCount, patchInfo);
}

HRESULT STDMETHODCALLTYPE CountingDevice::DeletePatch(UINT handle) {
    return Enter(DeviceMethod::DeletePatch, DWORD(handle)) ? m_answer : m_device->DeletePatch(handle);
}

// The query object belongs to the wrapped device and is returned unwrapped, so issuing it and
// reading its data is not counted here. An injected failure for this method lets a test act as if
// queries were unsupported.
HRESULT STDMETHODCALLTYPE CountingDevice::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9 **query) {
    return Enter(DeviceMethod::CreateQuery, DWORD(type)) ? m_answer : m_device->CreateQuery(type, query);
}
