#include "ScreenStates.h"

#include "Engine/RenderStateManager.h"

void DisableTextureStages(RenderStateManager *rsm, DWORD first, DWORD last) {
    for (DWORD stage = first; stage <= last; ++stage) {
        rsm->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        rsm->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
}

void SetBlendedScreenStates(RenderStateManager *rsm) {
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
}
