// Choosing the technique the device can run.

#include "Engine/Effect.h"

#include "Engine/RenderStateManager.h"
#include "foundation/Log.h"

namespace {

// Returned when no technique validates: it has no passes, so it draws nothing.
Technique &EmptyTechnique() {
    static Technique empty;
    return empty;
}

// Each pass is applied alone over the current device state and undone again.
bool ValidatesOnDevice(Technique &technique) {
    RenderStateManager *manager = RenderStateManager::Instance();
    IDirect3DDevice9 *device = manager->GetDevice();
    for (int i = 0; i < technique.GetPassCount(); ++i) {
        manager->PushStates();
        technique.ApplyPass(i);
        DWORD passes = 0;
        const HRESULT result = device ? device->ValidateDevice(&passes) : D3DERR_INVALIDCALL;
        manager->PopStates();
        if (FAILED(result))
            return false;
    }
    return true;
}

} // namespace

Technique &Effect::FindValidTechnique() {
    for (int i = 0; i < GetTechniqueCount(); ++i) {
        // Validated on a copy, so that only the technique chosen becomes one
        // of this effect's own.
        Technique candidate = static_cast<const Effect &>(*this).GetTechnique(i);
        if (candidate.GetPassCount() == 0 || ValidatesOnDevice(candidate))
            return GetTechnique(i);
    }
    LogPrintf(GlobalLog, "Error: Can't find valid technique in effect %s\n", GetName().c_str());
    return EmptyTechnique();
}
