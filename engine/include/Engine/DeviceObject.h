#pragma once
// Base of every engine object that owns Direct3D resources a device reset destroys.
// It is on the list of the current `RenderStateManager` from construction to
// destruction, and `RenderStateManager::ResetDevice` calls OnDeviceLost on every
// listed object, in the order they were constructed, before the device's Reset.

class CDeviceObject {
public:
    CDeviceObject();
    virtual ~CDeviceObject();

    // Release every resource of the default pool and forget what was derived from it,
    // so it can be rebuilt after the reset.
    virtual void OnDeviceLost() = 0;

private:
    CDeviceObject(const CDeviceObject &) = delete;
    CDeviceObject &operator=(const CDeviceObject &) = delete;
};
