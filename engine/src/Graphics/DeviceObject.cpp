#include "Engine/DeviceObject.h"

#include "Engine/RenderStateManager.h"

CDeviceObject::CDeviceObject() {
    RenderStateManager::Instance()->AddDeviceObject(this);
}

// An object that outlives its manager (destroyed later at exit, or after the manager
// was replaced) must not create a new one.
CDeviceObject::~CDeviceObject() {
    if (RenderStateManager *manager = RenderStateManager::GetExistingInstance())
        manager->RemoveDeviceObject(this);
}
