#pragma once
// What the effect reader needs of D3DX and the device to make shaders: compile
// or assemble a source, create a declaration and the shader objects. The
// reader uses the device factory (D3DX on the render-state manager's device)
// unless it is given another one.

#include <string>
#include <vector>

#include "Engine/EffectTypes.h"
#include "Engine/ShaderLength.h"

class IEffectShaderFactory {
public:
    virtual ~IEffectShaderFactory() {}

    // HLSL, with no macros, no include handler, flags 0.
    virtual HRESULT CompileShader(const std::string &source, const char *entry,
                                  const char *profile, std::vector<DWORD> &code,
                                  std::string &messages) = 0;
    // Shader assembly, with no macros, no include handler, flags 0.
    virtual HRESULT AssembleShader(const std::string &source, std::vector<DWORD> &code,
                                   std::string &messages) = 0;
    // `elements` ends with the end marker.
    virtual HRESULT CreateVertexDeclaration(const std::vector<D3DVERTEXELEMENT9> &elements,
                                            IDirect3DVertexDeclaration9 **declaration) = 0;
    virtual HRESULT CreateVertexShader(const std::vector<DWORD> &code,
                                       IDirect3DVertexShader9 **shader) = 0;
    virtual HRESULT CreatePixelShader(const std::vector<DWORD> &code,
                                      IDirect3DPixelShader9 **shader) = 0;
    // The name of a failed result code ("D3DERR_INVALIDCALL").
    virtual std::string GetErrorName(HRESULT result) = 0;
    // The device's shader lengths beyond each model's minimum; none known here.
    virtual ShaderSlotCaps GetShaderSlotCaps() { return ShaderSlotCaps(); }
};

// D3DX and the device of the render-state manager; a program-wide object.
IEffectShaderFactory &GetDeviceShaderFactory();
