#pragma once
// The engine's DirectInput 8 objects: one DirectInput interface and the system
// mouse with its accumulated movement. dinput8.dll is loaded from the system
// folder once and stays loaded, so the objects may go in any order at exit. The mouse is set to share the device in the background and acquired
// at creation, and acquired again when a read finds it lost, so its movement
// arrives whichever window has the focus.
//
// Each class is an engine-wide single object (Instance, SetInstance,
// PeekInstance, ExchangeInstance). Render thread only.

#define DIRECTINPUT_VERSION 0x0800
#include <dinput.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>

#include "Engine/Singleton.h"

// The mouse's movement since its creation, in mickeys and wheel units.
struct MouseTotals {
    int32_t x;
    int32_t y;
    int32_t wheel;
    int32_t reserved;   // stays 0
};

class DirectInputContext : public singleton<DirectInputContext> {
public:
    static DirectInputContext *GetInstance() { return Instance(); }
    static DirectInputContext *GetInstancePointer() { return PeekInstance(); }

    // The module handed to DirectInput8Create; a host sets it before the first
    // use, else the program's own module is used.
    static void SetModuleInstance(HINSTANCE instance);

    // Logs "Failed to create DirectInput8" when DirectInput is not there.
    DirectInputContext();
    ~DirectInputContext();

    IDirectInput8A *GetInterface() const { return m_input.Get(); }
    // A new system-mouse device, or null without DirectInput.
    Microsoft::WRL::ComPtr<IDirectInputDevice8A> CreateMouseDevice() const;

private:
    Microsoft::WRL::ComPtr<IDirectInput8A> m_input;
};

class MouseInput : public singleton<MouseInput> {
public:
    static MouseInput *GetInstance() { return Instance(); }
    static MouseInput *GetInstancePointer() { return PeekInstance(); }

    // The system mouse (none without DirectInput).
    MouseInput();
    // This device in place of the system mouse (null: none); it is set up and
    // acquired as the system mouse is.
    explicit MouseInput(Microsoft::WRL::ComPtr<IDirectInputDevice8A> device);
    ~MouseInput();

    // Reads the device and adds its movement to the totals; a failed read leaves
    // them as they are. Returns the totals.
    const MouseTotals *Poll();
    // Poll without a result.
    void Update() { Poll(); }
    const MouseTotals *GetTotals() const { return &m_totals; }
    // One raw DIMOUSESTATE (16 bytes) into `state`; E_FAIL without a device.
    HRESULT ReadState(void *state);
    HRESULT ResetDataFormat();
    // Shares the mouse with `window`'s top-level window (null: with no window)
    // and acquires it again.
    HRESULT SetWindow(HWND window);
    bool HasDevice() const { return m_device != nullptr; }
    bool IsAcquired() const { return m_acquired; }

private:
    HRESULT Acquire();
    // GetDeviceState, acquiring the device once more when it was lost.
    HRESULT ReadDevice(DIMOUSESTATE *state);

    Microsoft::WRL::ComPtr<IDirectInputDevice8A> m_device;
    MouseTotals m_totals;
    HWND m_window;
    bool m_acquired;
};

// The system mouse device alone: no data format, no totals.
class MouseDeviceHolder {
public:
    MouseDeviceHolder();
    IDirectInputDevice8A *GetDevice() const { return m_device.Get(); }

private:
    Microsoft::WRL::ComPtr<IDirectInputDevice8A> m_device;
};
