#include "Engine/MouseInput.h"

#include "foundation/Log.h"
#include "foundation/SystemLibrary.h"

#include <utility>

namespace {

typedef HRESULT(WINAPI *DirectInput8CreateFunction)(HINSTANCE, DWORD, REFIID, LPVOID *, LPUNKNOWN);

HINSTANCE s_moduleInstance = nullptr;

DirectInput8CreateFunction FindDirectInput8Create() {
    static const HMODULE library = LoadSystemLibrary("dinput8.dll");
    return library ? reinterpret_cast<DirectInput8CreateFunction>(GetProcAddress(library, "DirectInput8Create"))
                   : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// DirectInputContext

void DirectInputContext::SetModuleInstance(HINSTANCE instance) { s_moduleInstance = instance; }

DirectInputContext::DirectInputContext() {
    const DirectInput8CreateFunction create = FindDirectInput8Create();
    HINSTANCE instance = s_moduleInstance ? s_moduleInstance : GetModuleHandleA(nullptr);
    if (!create || FAILED(create(instance, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                 reinterpret_cast<void **>(m_input.ReleaseAndGetAddressOf()), nullptr))) {
        m_input.Reset();
        LogPrintf(GlobalLog, "Failed to create DirectInput8\n");
    }
}

DirectInputContext::~DirectInputContext() = default;

Microsoft::WRL::ComPtr<IDirectInputDevice8A> DirectInputContext::CreateMouseDevice() const {
    Microsoft::WRL::ComPtr<IDirectInputDevice8A> device;
    if (m_input && FAILED(m_input->CreateDevice(GUID_SysMouse, device.ReleaseAndGetAddressOf(), nullptr)))
        device.Reset();
    return device;
}

// ---------------------------------------------------------------------------
// MouseInput

MouseInput::MouseInput() : MouseInput(DirectInputContext::GetInstance()->CreateMouseDevice()) {}

MouseInput::MouseInput(Microsoft::WRL::ComPtr<IDirectInputDevice8A> device)
    : m_device(std::move(device)), m_totals(), m_window(nullptr), m_acquired(false) {
    if (!m_device)
        return;
    m_device->SetDataFormat(&c_dfDIMouse);
    SetWindow(nullptr);
}

MouseInput::~MouseInput() {
    if (m_device && m_acquired)
        m_device->Unacquire();
}

HRESULT MouseInput::SetWindow(HWND window) {
    if (!m_device)
        return E_FAIL;
    m_window = window ? GetAncestor(window, GA_ROOT) : nullptr;
    m_device->Unacquire();
    m_acquired = false;
    const HRESULT result = m_device->SetCooperativeLevel(m_window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
    if (FAILED(result))
        return result;
    return Acquire();
}

HRESULT MouseInput::Acquire() {
    const HRESULT result = m_device->Acquire();
    m_acquired = SUCCEEDED(result);
    return result;
}

HRESULT MouseInput::ReadDevice(DIMOUSESTATE *state) {
    HRESULT result = m_device->GetDeviceState(sizeof(DIMOUSESTATE), state);
    if (result == DIERR_INPUTLOST || result == DIERR_NOTACQUIRED) {
        m_acquired = false;
        if (SUCCEEDED(Acquire()))
            result = m_device->GetDeviceState(sizeof(DIMOUSESTATE), state);
    }
    return result;
}

const MouseTotals *MouseInput::Poll() {
    DIMOUSESTATE state;
    if (m_device && SUCCEEDED(ReadDevice(&state))) {
        m_totals.x += state.lX;
        m_totals.y += state.lY;
        m_totals.wheel += state.lZ;
    }
    return &m_totals;
}

HRESULT MouseInput::ReadState(void *state) {
    if (!m_device)
        return E_FAIL;
    return ReadDevice(static_cast<DIMOUSESTATE *>(state));
}

HRESULT MouseInput::ResetDataFormat() {
    if (!m_device)
        return E_FAIL;
    // The format can only change while the device is not acquired.
    m_device->Unacquire();
    m_acquired = false;
    const HRESULT result = m_device->SetDataFormat(&c_dfDIMouse);
    Acquire();
    return result;
}

// ---------------------------------------------------------------------------
// MouseDeviceHolder

MouseDeviceHolder::MouseDeviceHolder() : m_device(DirectInputContext::GetInstance()->CreateMouseDevice()) {}
