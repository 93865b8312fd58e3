// Sending a pass to the device: states through the render-state manager's
// caches, the rest straight to the device.

#include "Engine/Pass.h"

#include <algorithm>

#include "Engine/RenderStateManager.h"

namespace {

const int STAGES = RenderStateManager::TEXTURE_STAGES;

// Gives the first entry without a condition, or whose match variable holds the entry's value now,
// and null if none fits. The pointer leads into the list, so it holds only while the list is
// unchanged.
template <class Entries>
const typename Entries::value_type *FirstMatch(const Entries &entries, const OwnVariableTable *own) {
    for (const auto &entry : entries) {
        if (!entry.matchVariable || ResolveVariable(*entry.matchVariable, own).GetDWORD() == entry.matchValue)
            return &entry;
    }
    return nullptr;
}

// The device's pixel and vertex constant setters share this signature, so one loop serves both.
// The last argument counts registers of four floats, not floats.
typedef HRESULT (STDMETHODCALLTYPE IDirect3DDevice9::*SetConstantsF)(UINT, const float *, UINT);

void SendConstants(IDirect3DDevice9 *device, SetConstantsF set,
                   const std::vector<Pass::ShaderConstantEntry> &constants, const OwnVariableTable *own) {
    for (const Pass::ShaderConstantEntry &constant : constants) {
        const EffectVariable &variable = ResolveVariable(*constant.variable, own);
        switch (constant.type) {
        case ShaderConstantFloat4:
            (device->*set)(constant.startRegister, &variable.GetVector().x, 1);
            break;
        // The sixteen floats from _11 on fill four registers: a matrix at register 8 takes 8 to
        // 11.
        case ShaderConstantMatrix:
            (device->*set)(constant.startRegister, &variable.GetMatrix()._11, 4);
            break;
        // Four registers go to each matrix, so three matrices at register 10 fill 10 to 21. A null
        // or empty array sends nothing and leaves the registers as they were.
        case ShaderConstantMatrixArray:
            if (variable.GetMatrixArray() && variable.GetMatrixArrayCount() > 0)
                (device->*set)(constant.startRegister, variable.GetMatrixArray(),
                               4 * variable.GetMatrixArrayCount());
            break;
        // Both kinds are kept as an array of vectors whose count is already the number of
        // registers, so it is not multiplied.
        case ShaderConstantMatrixArray4x3:
        case ShaderConstantFloat4Array:
            if (variable.GetVectorArray() && variable.GetVectorArrayCount() > 0)
                (device->*set)(constant.startRegister, variable.GetVectorArray(),
                               variable.GetVectorArrayCount());
            break;
        }
    }
}

} // namespace

void Pass::Apply(const OwnVariableTable *own) const {
    // An empty table replaces nothing, so it is treated like no table at all.
    if (own && own->empty())
        own = nullptr;
    RenderStateManager *manager = RenderStateManager::Instance();
    IDirect3DDevice9 *device = manager->GetDevice();
    if (!device)
        return;

    for (const RenderStateEntry &entry : m_renderStates)
        manager->SetRenderState(entry.state, ResolveVariable(*entry.variable, own).GetDWORD());
    // Tracks the highest stage that the pass touches through a state, a sampler or a texture; -1
    // means none.
    int highestStage = -1;
    for (const TextureStageStateEntry &entry : m_textureStageStates) {
        manager->SetTextureStageState(entry.stage, entry.state, ResolveVariable(*entry.variable, own).GetDWORD());
        // The clamp comes before the conversion to int, so a very large stage number cannot turn
        // negative.
        highestStage = std::max(highestStage, int(std::min<DWORD>(entry.stage, STAGES)));
    }
    for (const SamplerStateEntry &entry : m_samplerStates) {
        manager->SetSamplerState(entry.sampler, entry.state, ResolveVariable(*entry.variable, own).GetDWORD());
        highestStage = std::max(highestStage, int(std::min<DWORD>(entry.sampler, STAGES)));
    }
    for (const TextureEntry &entry : m_textures) {
        device->SetTexture(entry.stage, ResolveVariable(*entry.variable, own).GetTexture());
        highestStage = std::max(highestStage, int(std::min<DWORD>(entry.stage, STAGES)));
    }
    // Ends the texture cascade behind the last stage used, so stages left over from an earlier
    // pass do not blend in. If the pass touches stages 0 and 1, stage 2 is disabled; if it touches
    // none, stage 0 is. Direct3D ignores the stages behind a disabled one.
    if (highestStage < STAGES - 1) {
        const DWORD next = DWORD(highestStage + 1);
        manager->SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_DISABLE);
        manager->SetTextureStageState(next, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTexture(next, nullptr);
    }
    for (const TransformEntry &entry : m_transforms)
        manager->SetTransform(entry.transform, &ResolveVariable(*entry.variable, own).GetMatrix());

    if (const PixelShaderEntry *pixel = FirstMatch(m_pixelShaders, own)) {
        SendConstants(device, &IDirect3DDevice9::SetPixelShaderConstantF, m_pixelShaderConstants, own);
        device->SetPixelShader(pixel->shader.Get());
    } else {
        // Without a fitting shader the previous pass's one must be taken off, or it would replace
        // the texture stage setup above.
        device->SetPixelShader(nullptr);
    }

    const VertexShaderEntry *vertex = FirstMatch(m_vertexShaders, own);
    // Here the vertex shader and declaration now on the device stay in place.
    if (!vertex)
        return;
    SendConstants(device, &IDirect3DDevice9::SetVertexShaderConstantF, m_vertexShaderConstants, own);
    // With a vertex shader, Direct3D 9 expects each stage to use its own coordinate set without a
    // texture transform. This runs after the pass's own stage states and so overrides them.
    for (DWORD stage = 0; stage < DWORD(STAGES); ++stage) {
        manager->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
        manager->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    device->SetVertexShader(vertex->shader.Get());
    device->SetVertexDeclaration(vertex->declaration.Get());
}
