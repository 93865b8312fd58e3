/*
 * Looks up an RCDATA resource by number and hands out a pointer to its bytes, with a matching
 * release for the handle.
 */
#include "audio/ModuleResource.h"

CModuleResource::Result FindModuleResource(WORD id, CModuleResource &resource) {
    resource = CModuleResource();
    if (id == 0)
        return CModuleResource::NOT_FOUND;
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(id), RT_RCDATA);
    if (!info)
        return CModuleResource::NOT_FOUND;
    // The handle stays set when locking fails, so the caller still has to release it.
    resource.handle = LoadResource(module, info);
    resource.size = SizeofResource(module, info);
    resource.data = resource.handle ? LockResource(resource.handle) : nullptr;
    if (!resource.data)
        return CModuleResource::LOCK_FAILED;
    return CModuleResource::FOUND;
}

void ReleaseModuleResource(CModuleResource &resource) {
    // Resources stay mapped with the module; freeing the handle only drops our claim.
    if (resource.handle)
        FreeResource(resource.handle);
    // Clearing the handle makes a second release harmless.
    resource.handle = nullptr;
}
