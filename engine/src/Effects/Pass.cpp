/*
 * Builds up the contents of one rendering pass as lists of entries, each pairing a device setting
 * with the EffectVariable that supplies its value. A literal gets a private variable of its own,
 * so Apply can read literals and shared variables in the same way. The flag "local" marks those
 * private variables, and ReplaceVariables leaves them alone while it swaps shared ones for a
 * material's own. Entries keep the order in which they were added, which decides the shader that
 * Apply picks.
 */
#include "Engine/Pass.h"

namespace {

// The names of private variables of literals, after their kind; every pass
// shares them.
enum LocalKind { LOCAL_TEXTURE_STAGE_STATE, LOCAL_SAMPLER_STATE, LOCAL_RENDER_STATE, LOCAL_TEXTURE,
                 LOCAL_TRANSFORMATION_VARIABLE, LOCAL_KINDS };

const SharedText &LocalName(LocalKind kind) {
    // Indexed by LocalKind, so the order here must follow the enum.
    static const SharedText names[LOCAL_KINDS] = {
        MakeSharedText("LocalTextureStageState"), MakeSharedText("LocalSamplerState"),
        MakeSharedText("LocalRenderState"),       MakeSharedText("LocalTexture"),
        MakeSharedText("LocalTransformationVariable")};
    return names[kind];
}

// A private variable of a literal: named after its kind, no owner.
template <class Entry>
Entry Bound(const EffectVariablePtr &variable, LocalKind kind, EffectVariablePtr *local) {
    Entry entry;
    entry.local = !variable;
    entry.variable = variable ? variable : std::make_shared<EffectVariable>(LocalName(kind), EmptySharedText());
    // The variable is handed back even when it is the caller's shared one. Callers write a literal
    // into it only when they were given no variable; otherwise they would change the value for
    // everything that uses the shared one.
    if (local)
        *local = entry.variable;
    return entry;
}

void Replace(EffectVariablePtr &variable, const OwnVariableTable &replacements) {
    if (!variable)
        return;
    // The table is keyed by the address of the variable, not by its name. A variable without a
    // replacement stays bound as it is.
    const auto found = replacements.find(variable.get());
    if (found != replacements.end())
        variable = found->second;
}

template <class Entries>
void Rebind(Entries &entries, const OwnVariableTable &replacements) {
    for (auto &entry : entries) {
        // A private variable belongs to its entry alone and holds a literal, so no table may
        // redirect it.
        if (!entry.local)
            Replace(entry.variable, replacements);
    }
}

template <class Entries>
void RebindMatches(Entries &entries, const OwnVariableTable &replacements) {
    // Match variables have no local flag: a null one means the shader applies without a condition,
    // and Replace leaves it null.
    for (auto &entry : entries)
        Replace(entry.matchVariable, replacements);
}

} // namespace

Pass::Pass() : m_vertexInputs(0) {}

// Empties the lists and the vertex input flags together, because SetVertexInput only adds flags
// and would otherwise keep those of the earlier contents.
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
        Bound<TextureStageStateEntry>(variable, LOCAL_TEXTURE_STAGE_STATE, &local);
    // The value counts only for a literal; with a variable given, it is ignored and the variable's
    // DWORD is read when the pass is applied.
    if (!variable)
        local->SetDWORD(value);
    entry.stage = stage;
    entry.state = state;
    m_textureStageStates.push_back(entry);
}

void Pass::AddSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE state, DWORD value,
                           const EffectVariablePtr &variable) {
    EffectVariablePtr local;
    SamplerStateEntry entry = Bound<SamplerStateEntry>(variable, LOCAL_SAMPLER_STATE, &local);
    if (!variable)
        local->SetDWORD(value);
    entry.sampler = sampler;
    entry.state = state;
    m_samplerStates.push_back(entry);
}

void Pass::AddRenderState(D3DRENDERSTATETYPE state, DWORD value, const EffectVariablePtr &variable) {
    EffectVariablePtr local;
    RenderStateEntry entry = Bound<RenderStateEntry>(variable, LOCAL_RENDER_STATE, &local);
    if (!variable)
        local->SetDWORD(value);
    entry.state = state;
    m_renderStates.push_back(entry);
}

void Pass::AddTexture(DWORD stage, const EffectVariablePtr &variable) {
    EffectVariablePtr local;
    TextureEntry entry = Bound<TextureEntry>(variable, LOCAL_TEXTURE, &local);
    // Without a variable the stage still gets an entry, whose private variable holds a null
    // texture.
    if (!variable) {
        IDirect3DBaseTexture9 *none = nullptr;
        local->SetTexture(none);
    }
    entry.stage = stage;
    m_textures.push_back(entry);
}

void Pass::AddTransformationVariable(D3DTRANSFORMSTATETYPE transform,
                                     const EffectVariablePtr &variable) {
    // No literal can be given for a transform, so nothing is written to the private variable that
    // a null argument produces; it keeps the value it was constructed with.
    TransformEntry entry =
        Bound<TransformEntry>(variable, LOCAL_TRANSFORMATION_VARIABLE, nullptr);
    entry.transform = transform;
    m_transforms.push_back(entry);
}

// The order of calls matters: Apply takes the first entry whose match variable equals matchValue.
// An entry with a null match variable fits in every case, so conditional shaders have to be added
// before it.
void Pass::AddPixelShader(IDirect3DPixelShader9 *shader, DWORD matchValue,
                          const EffectVariablePtr &matchVariable) {
    PixelShaderEntry entry;
    entry.matchValue = matchValue;
    entry.matchVariable = matchVariable;
    entry.shader = shader;
    m_pixelShaders.push_back(entry);
}

// Follows the same first-match rule as AddPixelShader. The declaration is kept in the entry with
// its shader because Apply sets both from the one it picks.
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

// The entry gets a new variable constructed from the literal, so it does not depend on how long
// the caller's object lives.
EffectVariablePtr CopyLiteral(const EffectVariable &literal) { return std::make_shared<EffectVariable>(literal); }

} // namespace

void Pass::AddPixelShaderConstant(DWORD startRegister, ShaderConstantType type,
                                  const EffectVariablePtr &variable, DWORD arraySize) {
    // Passing false for "local" lets ReplaceVariables rebind this constant to a material's own
    // variable.
    m_pixelShaderConstants.push_back(MakeConstant(startRegister, type, variable, false, arraySize));
}

void Pass::AddVertexShaderConstant(DWORD startRegister, ShaderConstantType type,
                                   const EffectVariablePtr &variable, DWORD arraySize) {
    m_vertexShaderConstants.push_back(MakeConstant(startRegister, type, variable, false, arraySize));
}

void Pass::AddLocalPixelShaderConstant(DWORD startRegister, ShaderConstantType type,
                                       const EffectVariable &literal) {
    // Passing true for "local" keeps ReplaceVariables away from the copied literal.
    m_pixelShaderConstants.push_back(MakeConstant(
        startRegister, type, CopyLiteral(literal), true, 0));
}

void Pass::AddLocalVertexShaderConstant(DWORD startRegister, ShaderConstantType type,
                                        const EffectVariable &literal) {
    m_vertexShaderConstants.push_back(MakeConstant(
        startRegister, type, CopyLiteral(literal), true, 0));
}

// Adds flags to those already set. Names are compared exactly, and one that is not in the table
// counts as Position: {"Normal", "Colour"} sets the Normal and Position flags. An empty list adds
// nothing.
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

// Every list that holds variables has to be named here; one left out would go on reading the
// shared variables after a material has made its own.
void Pass::ReplaceVariables(const OwnVariableTable &replacements) {
    Rebind(m_textureStageStates, replacements);
    Rebind(m_samplerStates, replacements);
    Rebind(m_renderStates, replacements);
    Rebind(m_textures, replacements);
    Rebind(m_transforms, replacements);
    Rebind(m_pixelShaderConstants, replacements);
    Rebind(m_vertexShaderConstants, replacements);
    RebindMatches(m_pixelShaders, replacements);
    RebindMatches(m_vertexShaders, replacements);
}
