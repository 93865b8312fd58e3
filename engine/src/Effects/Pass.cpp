#include "Engine/Pass.h"

namespace {

// A private variable of a literal: named after its kind, no owner.
EffectVariablePtr MakeLocal(const char *name) {
    return std::make_shared<EffectVariable>(name, "");
}

template <class Entry>
Entry Bound(const EffectVariablePtr &variable, const char *localName, EffectVariablePtr *local) {
    Entry entry;
    entry.local = !variable;
    entry.variable = variable ? variable : MakeLocal(localName);
    if (local)
        *local = entry.variable;
    return entry;
}

template <class Entries>
void Rebind(Entries &entries, const VariableTable &table) {
    for (auto &entry : entries) {
        if (entry.local)
            continue;
        auto found = table.find(entry.variable->GetName());
        if (found != table.end())
            entry.variable = found->second.variable;
    }
}

template <class Entries>
void RebindMatches(Entries &entries, const VariableTable &table) {
    for (auto &entry : entries) {
        if (!entry.matchVariable)
            continue;
        auto found = table.find(entry.matchVariable->GetName());
        if (found != table.end())
            entry.matchVariable = found->second.variable;
    }
}

} // namespace

Pass::Pass() : m_vertexInputs(0) {}

void Pass::Clear() {
    m_textureStageStates.clear();
    m_samplerStates.clear();
    m_renderStates.clear();
    m_textures.clear();
    m_transforms.clear();
    m_pixelShaders.clear();
    m_vertexShaders.clear();
    m_pixelShaderConstants.clear();
    m_vertexShaderConstants.clear();
    m_vertexInputs = 0;
}

void Pass::AddTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value,
                                const EffectVariablePtr &variable) {
    EffectVariablePtr local;
    TextureStageStateEntry entry =
        Bound<TextureStageStateEntry>(variable, "LocalTextureStageState", &local);
    if (!variable)
        local->SetDWORD(value);
    entry.stage = stage;
    entry.state = state;
    m_textureStageStates.push_back(entry);
}

void Pass::AddSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE state, DWORD value,
                           const EffectVariablePtr &variable) {
    EffectVariablePtr local;
    SamplerStateEntry entry = Bound<SamplerStateEntry>(variable, "LocalSamplerState", &local);
    if (!variable)
        local->SetDWORD(value);
    entry.sampler = sampler;
    entry.state = state;
    m_samplerStates.push_back(entry);
}

void Pass::AddRenderState(D3DRENDERSTATETYPE state, DWORD value, const EffectVariablePtr &variable) {
    EffectVariablePtr local;
    RenderStateEntry entry = Bound<RenderStateEntry>(variable, "LocalRenderState", &local);
    if (!variable)
        local->SetDWORD(value);
    entry.state = state;
    m_renderStates.push_back(entry);
}

void Pass::AddTexture(DWORD stage, const EffectVariablePtr &variable) {
    EffectVariablePtr local;
    TextureEntry entry = Bound<TextureEntry>(variable, "LocalTexture", &local);
    if (!variable) {
        IDirect3DBaseTexture9 *none = nullptr;
        local->SetTexture(none);
    }
    entry.stage = stage;
    m_textures.push_back(entry);
}

void Pass::AddTransformationVariable(D3DTRANSFORMSTATETYPE transform,
                                     const EffectVariablePtr &variable) {
    TransformEntry entry =
        Bound<TransformEntry>(variable, "LocalTransformationVariable", nullptr);
    entry.transform = transform;
    m_transforms.push_back(entry);
}

void Pass::AddPixelShader(IDirect3DPixelShader9 *shader, DWORD matchValue,
                          const EffectVariablePtr &matchVariable) {
    PixelShaderEntry entry;
    entry.matchValue = matchValue;
    entry.matchVariable = matchVariable;
    entry.shader = shader;
    m_pixelShaders.push_back(entry);
}

void Pass::AddVertexShader(IDirect3DVertexShader9 *shader, IDirect3DVertexDeclaration9 *declaration,
                           DWORD matchValue, const EffectVariablePtr &matchVariable) {
    VertexShaderEntry entry;
    entry.matchValue = matchValue;
    entry.matchVariable = matchVariable;
    entry.shader = shader;
    entry.declaration = declaration;
    m_vertexShaders.push_back(entry);
}

namespace {

Pass::ShaderConstantEntry MakeConstant(DWORD startRegister, ShaderConstantType type,
                                       const EffectVariablePtr &variable, bool local,
                                       DWORD arraySize) {
    Pass::ShaderConstantEntry entry;
    entry.variable = variable;
    entry.local = local;
    entry.startRegister = startRegister;
    entry.type = type;
    entry.arraySize = arraySize;
    return entry;
}

EffectVariablePtr CopyLiteral(const char *name, const EffectVariable &literal) {
    EffectVariablePtr local = MakeLocal(name);
    *local = literal;
    return local;
}

} // namespace

void Pass::AddPixelShaderConstant(DWORD startRegister, ShaderConstantType type,
                                  const EffectVariablePtr &variable, DWORD arraySize) {
    m_pixelShaderConstants.push_back(MakeConstant(startRegister, type, variable, false, arraySize));
}

void Pass::AddVertexShaderConstant(DWORD startRegister, ShaderConstantType type,
                                   const EffectVariablePtr &variable, DWORD arraySize) {
    m_vertexShaderConstants.push_back(MakeConstant(startRegister, type, variable, false, arraySize));
}

void Pass::AddLocalPixelShaderConstant(DWORD startRegister, ShaderConstantType type,
                                       const EffectVariable &literal) {
    m_pixelShaderConstants.push_back(MakeConstant(
        startRegister, type, CopyLiteral("LocalPixelShaderConstant", literal), true, 0));
}

void Pass::AddLocalVertexShaderConstant(DWORD startRegister, ShaderConstantType type,
                                        const EffectVariable &literal) {
    m_vertexShaderConstants.push_back(MakeConstant(
        startRegister, type, CopyLiteral("LocalVertexShaderConstant", literal), true, 0));
}

void Pass::SetVertexInput(const std::vector<std::string> &semantics) {
    static const struct {
        const char *name;
        DWORD flag;
    } inputs[] = {
        {"Position", VertexInputPosition}, {"Normal", VertexInputNormal},
        {"TexCoord", VertexInputTexCoord}, {"Tangent", VertexInputTangent},
        {"Binormal", VertexInputBinormal},
    };
    for (const std::string &text : semantics) {
        DWORD flag = VertexInputPosition;
        for (const auto &input : inputs) {
            if (text == input.name)
                flag = input.flag;
        }
        m_vertexInputs |= flag;
    }
}

void Pass::RebindVariables(const VariableTable &table) {
    Rebind(m_textureStageStates, table);
    Rebind(m_samplerStates, table);
    Rebind(m_renderStates, table);
    Rebind(m_textures, table);
    Rebind(m_transforms, table);
    Rebind(m_pixelShaderConstants, table);
    Rebind(m_vertexShaderConstants, table);
    RebindMatches(m_pixelShaders, table);
    RebindMatches(m_vertexShaders, table);
}
