// The effect reader's shaders made with D3DX on the render-state manager's
// device.

#include "Engine/EffectShaderFactory.h"

#include <d3dx9.h>
#include <dxerr9.h>

#include "Engine/D3DXLibrary.h"
#include "Engine/RenderStateManager.h"

namespace {

void CopyBuffers(ID3DXBuffer *code, ID3DXBuffer *errors, std::vector<DWORD> &codeOut,
                 std::string &messages) {
    codeOut.clear();
    if (code) {
        const DWORD *words = static_cast<const DWORD *>(code->GetBufferPointer());
        codeOut.assign(words, words + code->GetBufferSize() / sizeof(DWORD));
        code->Release();
    }
    messages.clear();
    if (errors) {
        const char *text = static_cast<const char *>(errors->GetBufferPointer());
        const DWORD size = errors->GetBufferSize();
        // The text usually ends with its zero; keep nothing after one.
        messages.assign(text, size);
        messages.resize(std::char_traits<char>::length(messages.c_str()));
        errors->Release();
    }
}

// Without d3dx9_43.dll a D3DX call would end the process.
HRESULT MissingD3DX(std::string &messages) {
    messages.clear();
    return E_NOTIMPL;
}

class DeviceShaderFactory : public IEffectShaderFactory {
public:
    HRESULT CompileShader(const std::string &source, const char *entry, const char *profile,
                          std::vector<DWORD> &code, std::string &messages) override {
        if (!IsD3DXAvailable())
            return MissingD3DX(messages);
        ID3DXBuffer *codeBuffer = nullptr;
        ID3DXBuffer *errors = nullptr;
        const HRESULT result = D3DXCompileShader(source.data(), UINT(source.size()), nullptr,
                                                 nullptr, entry, profile, 0, &codeBuffer, &errors,
                                                 nullptr);
        CopyBuffers(codeBuffer, errors, code, messages);
        return result;
    }

    HRESULT AssembleShader(const std::string &source, std::vector<DWORD> &code,
                           std::string &messages) override {
        if (!IsD3DXAvailable())
            return MissingD3DX(messages);
        ID3DXBuffer *codeBuffer = nullptr;
        ID3DXBuffer *errors = nullptr;
        const HRESULT result = D3DXAssembleShader(source.data(), UINT(source.size()), nullptr,
                                                  nullptr, 0, &codeBuffer, &errors);
        CopyBuffers(codeBuffer, errors, code, messages);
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
