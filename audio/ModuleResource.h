#pragma once
// The RCDATA resources of the running program's own module.

#include <windows.h>

struct CModuleResource {
    enum Result { NOT_FOUND, LOCK_FAILED, FOUND };

    HGLOBAL handle = nullptr;
    const void *data = nullptr;
    DWORD size = 0;
};

// Finds, loads and locks RCDATA `id` of the program's module. Id 0 names no resource.
CModuleResource::Result FindModuleResource(WORD id, CModuleResource &resource);
void ReleaseModuleResource(CModuleResource &resource);
