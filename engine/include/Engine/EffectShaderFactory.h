#pragma once
// What the effect reader needs of D3DX and the device to make shaders: compile
// or assemble a source, create a declaration and the shader objects. The
// reader uses the device factory (D3DX on the render-state manager's device)
// unless it is given another one.

#include <string>
#include <vector>

#include <cstdint>

#include "Engine/EffectTypes.h"
#include "Engine/ShaderCompileWire.h"
#include "Engine/ShaderLength.h"

// The processor time one HLSL compile may take: the longest honest shader of
// the reader's 16 KB (a vertex shader of lighting blocks) takes 0.02 s under
// Wine and 1,200 statements "m=mul(m,m);" 2.4 s, while a numeral can make a
// compile of 90 bytes take 41 s (an array of 65,536 elements indexed by a
// value the shader reads).
const int64_t HLSL_COMPILE_MICROSECONDS = 2000000;

// The processor time an HLSL compile may take, which the reader gives as what
// the compile's budget and its accounts allow, and what it took, which the
// reader charges to them.
struct ShaderCompileTime {
    int64_t allowedMicroseconds = 0;
    int64_t usedMicroseconds = 0;
};

// A compile stopped at a bound (its processor time, its memory, a compiler
// that gave no answer or ended); the messages name the bound: "it used more
// than 2000 ms of processor time".
const HRESULT SHADER_COMPILE_STOPPED = HRESULT(SHADER_COMPILE_STOPPED_RESULT);
// No compiler could be reached; the messages say why.
const HRESULT SHADER_COMPILER_MISSING = HRESULT(0x80045C02u);

class IEffectShaderFactory {
public:
    virtual ~IEffectShaderFactory() {}

    // HLSL, with no macros, no include handler, flags 0, within
    // `time.allowedMicroseconds` of processor time.
    virtual HRESULT CompileShader(const std::string &source, const char *entry,
                                  const char *profile, ShaderCompileTime &time,
                                  std::vector<DWORD> &code, std::string &messages) = 0;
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

// The render-state manager's device and D3DX, with HLSL compiled in the
// compile host (ShaderCompileHost.h); a program-wide object.
IEffectShaderFactory &GetDeviceShaderFactory();
