#pragma once
// Small helpers of the engine's headers: buffers created on the render-state
// manager's device and counted in its memory counters, and element sizes.

#include <d3d9.h>
#include <d3dx9.h>

#include "Engine/RenderStateManager.h"

// IDirect3DDevice9::CreateVertexBuffer on the manager's device (no shared
// handle); a created buffer joins the manager's list and its length is counted.
inline HRESULT CreateCountedVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                         IDirect3DVertexBuffer9 **buffer) {
    return RenderStateManager::Instance()->CreateVertexBuffer(length, usage, fvf, pool, buffer);
}

inline HRESULT CreateCountedIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DIndexBuffer9 **buffer) {
    return RenderStateManager::Instance()->CreateIndexBuffer(length, usage, format, pool, buffer);
}

// Takes a released buffer's length off the counters.
inline void UncountVertexBuffer(UINT length) {
    RenderStateManager::Instance()->ForgetVertexBufferBytes(int(length));
}

inline void UncountIndexBuffer(UINT length) {
    RenderStateManager::Instance()->ForgetIndexBufferBytes(int(length));
}

inline UINT GetFVFVertexSize(DWORD fvf) {
    return D3DXGetFVFVertexSize(fvf);
}

// 2 for D3DFMT_INDEX16, 4 for any other format.
inline UINT GetIndexSize(D3DFORMAT format) {
    return format == D3DFMT_INDEX16 ? 2 : 4;
}
