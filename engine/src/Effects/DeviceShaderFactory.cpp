// The effect reader's shaders made with D3DX on the render-state manager's
// device, HLSL compiled in the compile host.

#include "Engine/EffectShaderFactory.h"

#include <d3dx9.h>
#include <dxerr9.h>

#include "Engine/D3DXLibrary.h"
#include "Engine/RenderStateManager.h"
#include "Engine/ShaderCompileHost.h"

namespace {

// Without d3dx9_43.dll a D3DX call would end the process.
HRESULT MissingD3DX(std::string &messages) {
    messages.clear();
    return E_NOTIMPL;
}

class DeviceShaderFactory : public IEffectShaderFactory {
public:
    // In the compile host, where its processor time and memory are bounded;
    // the assembler's time is linear in its text, so it stays here.
    HRESULT CompileShader(const std::string &source, const char *entry, const char *profile,
                          ShaderCompileTime &time, std::vector<DWORD> &code, std::string &messages) override {
        return GetShaderCompileHost().Compile(source, entry, profile, time, code, messages);
    }

    HRESULT AssembleShader(const std::string &source, std::vector<DWORD> &code,
                           std::string &messages) override {
        if (!IsD3DXAvailable())
            return MissingD3DX(messages);
        ID3DXBuffer *codeBuffer = nullptr;
        ID3DXBuffer *errors = nullptr;
        const HRESULT result = D3DXAssembleShader(source.data(), UINT(source.size()), nullptr,
                                                  nullptr, 0, &codeBuffer, &errors);
        CopyD3DXBuffers(codeBuffer, errors, code, messages);
        return result;
    }

    HRESULT CreateVertexDeclaration(const std::vector<D3DVERTEXELEMENT9> &elements,
                                    IDirect3DVertexDeclaration9 **declaration) override {
        IDirect3DDevice9 *device = RenderStateManager::Instance()->GetDevice();
        // Wine's d3d9 crashes on a list without elements; Direct3D needs the end marker.
        if (!device || elements.empty() || elements.back().Stream != 0xFF)
            return D3DERR_INVALIDCALL;
        return device->CreateVertexDeclaration(elements.data(), declaration);
    }

    HRESULT CreateVertexShader(const std::vector<DWORD> &code,
                               IDirect3DVertexShader9 **shader) override {
        IDirect3DDevice9 *device = RenderStateManager::Instance()->GetDevice();
        if (!device || code.empty())
            return D3DERR_INVALIDCALL;
        return device->CreateVertexShader(code.data(), shader);
    }

    HRESULT CreatePixelShader(const std::vector<DWORD> &code, IDirect3DPixelShader9 **shader) override {
        IDirect3DDevice9 *device = RenderStateManager::Instance()->GetDevice();
        if (!device || code.empty())
            return D3DERR_INVALIDCALL;
        return device->CreatePixelShader(code.data(), shader);
    }

    ShaderSlotCaps GetShaderSlotCaps() override {
        ShaderSlotCaps slots;
        if (!RenderStateManager::Instance()->GetDevice())
            return slots;
        const D3DCAPS9 *caps = RenderStateManager::Instance()->GetDeviceCaps();
        slots.vertex2xExecuted = caps->MaxVShaderInstructionsExecuted;
        slots.pixel2xSlots = UINT(caps->PS20Caps.NumInstructionSlots);
        slots.vertex30Slots = caps->MaxVertexShader30InstructionSlots;
        slots.pixel30Slots = caps->MaxPixelShader30InstructionSlots;
        return slots;
    }

    std::string GetErrorName(HRESULT result) override {
        const char *name = DXGetErrorString9A(result);
        return name ? name : "Unknown";
    }
};

} // namespace

IEffectShaderFactory &GetDeviceShaderFactory() {
    static DeviceShaderFactory factory;
    return factory;
}
