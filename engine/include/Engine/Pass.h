#pragma once
// One render pass of a technique: lists of device states, textures, transforms,
// shaders and shader constants, each entry reading its value from an effect
// variable when the pass is applied. An entry added without a variable gets a
// private one holding the literal of the effect file.
//
// States go through the render-state manager's caches (an unchanged value costs
// a comparison, every change is undone by the caller's undo level); textures,
// shaders, constants and the vertex declaration go straight to the device.

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/EffectTypes.h"
#include "Engine/EffectVariable.h"
#include "foundation/SeededHash.h"

// The constant types of effect files, by the type word they are written with.
enum ShaderConstantType : int32_t {
    ShaderConstantFloat4 = 0,         // "Float4": the vector, one register
    ShaderConstantMatrix = 1,         // "Matrix": the matrix as stored, four registers
    ShaderConstantMatrixArray = 2,    // "MatrixArray": four registers per matrix
    ShaderConstantMatrixArray4x3 = 3, // "MatrixArray4x3": the vector array, three per matrix
    ShaderConstantFloat4Array = 4,    // "Float4Array": one register per vector
};

// The vertex inputs a pass's vertex shaders read.
enum PassVertexInput : uint32_t {
    VertexInputPosition = 1,
    VertexInputNormal = 2,
    VertexInputTexCoord = 4,
    VertexInputTangent = 8,
    VertexInputBinormal = 16,
};

// A named variable of a technique. A component name that is not empty makes
// that component (x, y, z, w of a vector value) a tunable parameter.
struct VariableEntry {
    EffectVariablePtr variable;
    std::string componentNames[4];
};
typedef SeededStringMap<VariableEntry> VariableTable;

class Pass {
public:
    // Every entry reads its value from `variable`; `local` marks the pass's own
    // private variable of a literal, which a technique copy never rebinds.
    struct Binding {
        EffectVariablePtr variable;
        bool local;
    };
    struct TextureStageStateEntry : Binding {
        DWORD stage;
        D3DTEXTURESTAGESTATETYPE state;
    };
    struct SamplerStateEntry : Binding {
        DWORD sampler;
        D3DSAMPLERSTATETYPE state;
    };
    struct RenderStateEntry : Binding {
        D3DRENDERSTATETYPE state;
    };
    struct TextureEntry : Binding {
        DWORD stage;
    };
    struct TransformEntry : Binding {
        D3DTRANSFORMSTATETYPE transform;
    };
    struct ShaderConstantEntry : Binding {
        DWORD startRegister;
        ShaderConstantType type;
        DWORD arraySize;
    };
    // A shader entry is chosen when it has no match variable or when that
    // variable's 32-bit value equals the match value.
    struct PixelShaderEntry {
        DWORD matchValue;
        EffectVariablePtr matchVariable;
        Microsoft::WRL::ComPtr<IDirect3DPixelShader9> shader;
    };
    struct VertexShaderEntry {
        DWORD matchValue;
        EffectVariablePtr matchVariable;
        Microsoft::WRL::ComPtr<IDirect3DVertexShader9> shader;
        Microsoft::WRL::ComPtr<IDirect3DVertexDeclaration9> declaration;
    };

    Pass();

    void Clear();

    // With a variable the entry shares it and the literal is ignored; without
    // one it gets a private variable holding the literal.
    void AddTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value,
                              const EffectVariablePtr &variable);
    void AddSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE state, DWORD value,
                         const EffectVariablePtr &variable);
    void AddRenderState(D3DRENDERSTATETYPE state, DWORD value, const EffectVariablePtr &variable);
    void AddTexture(DWORD stage, const EffectVariablePtr &variable);
    void AddTransformationVariable(D3DTRANSFORMSTATETYPE transform,
                                   const EffectVariablePtr &variable);

    // The entry takes its own reference on the shader and the declaration.
    void AddPixelShader(IDirect3DPixelShader9 *shader, DWORD matchValue,
                        const EffectVariablePtr &matchVariable);
    void AddVertexShader(IDirect3DVertexShader9 *shader, IDirect3DVertexDeclaration9 *declaration,
                         DWORD matchValue, const EffectVariablePtr &matchVariable);

    void AddPixelShaderConstant(DWORD startRegister, ShaderConstantType type,
                                const EffectVariablePtr &variable, DWORD arraySize);
    void AddVertexShaderConstant(DWORD startRegister, ShaderConstantType type,
                                 const EffectVariablePtr &variable, DWORD arraySize);
    // The entry gets a private copy of the literal.
    void AddLocalPixelShaderConstant(DWORD startRegister, ShaderConstantType type,
                                     const EffectVariable &literal);
    void AddLocalVertexShaderConstant(DWORD startRegister, ShaderConstantType type,
                                      const EffectVariable &literal);

    // Sets the input flag of each of "Position", "Normal", "TexCoord", "Tangent"
    // and "Binormal" (exact case); any other text counts as "Position".
    void SetVertexInput(const std::vector<std::string> &semantics);
    DWORD GetVertexInputs() const { return m_vertexInputs; }
    bool NeedsTangents() const { return (m_vertexInputs & VertexInputTangent) != 0; }

    // Points the entries at the table's variables of the same names.
    void RebindVariables(const VariableTable &table);

    // Sends the pass to the device of the render-state manager.
    void Apply() const;

    const std::vector<TextureStageStateEntry> &GetTextureStageStates() const { return m_textureStageStates; }
    const std::vector<SamplerStateEntry> &GetSamplerStates() const { return m_samplerStates; }
    const std::vector<RenderStateEntry> &GetRenderStates() const { return m_renderStates; }
    const std::vector<TextureEntry> &GetTextures() const { return m_textures; }
    const std::vector<TransformEntry> &GetTransforms() const { return m_transforms; }
    const std::vector<PixelShaderEntry> &GetPixelShaders() const { return m_pixelShaders; }
    const std::vector<VertexShaderEntry> &GetVertexShaders() const { return m_vertexShaders; }
    const std::vector<ShaderConstantEntry> &GetPixelShaderConstants() const { return m_pixelShaderConstants; }
    const std::vector<ShaderConstantEntry> &GetVertexShaderConstants() const { return m_vertexShaderConstants; }

private:
    std::vector<TextureStageStateEntry> m_textureStageStates;
    std::vector<SamplerStateEntry> m_samplerStates;
    std::vector<RenderStateEntry> m_renderStates;
    std::vector<TextureEntry> m_textures;
    std::vector<TransformEntry> m_transforms;
    std::vector<PixelShaderEntry> m_pixelShaders;
    std::vector<VertexShaderEntry> m_vertexShaders;
    std::vector<ShaderConstantEntry> m_pixelShaderConstants;
    std::vector<ShaderConstantEntry> m_vertexShaderConstants;
    DWORD m_vertexInputs;
};
