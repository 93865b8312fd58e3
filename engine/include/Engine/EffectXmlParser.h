#pragma once
// The effect XML reader: turns the text of an effect file, or what a meta
// effect's Lua chunks printed, into the techniques and passes of an `Effect`.
//
//   <Effect>
//     <Name>Glow</Name>
//     <Condition><Texture Type="Cube">Environment</Texture></Condition>
//     <Technique>
//       <Name>Main</Name>
//       <Pass>
//         <Stage><Texture Value="Variable:DiffuseMap"/>
//                <TextureStageState State="COLOROP" Value="MODULATE"/></Stage>
//         <RenderState State="ALPHABLENDENABLE" Value="TRUE"/>
//         <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProj"/>
//         <VertexShader><Declaration>...</Declaration><Code>...</Code></VertexShader>
//         <PixelShader><Code Type="hlsl">...</Code></PixelShader>
//       </Pass>
//     </Technique>
//   </Effect>
//
// Element names are read without regard to case, attribute names exactly. The
// reader never stops on bad content: every problem is one line of its message
// list and the element is skipped. Only a device failure to create a shader or
// declaration drops the technique being read.
//
// One reader per document: named shaders ("Name", "Link") and the last vertex
// declaration carry over from pass to pass within it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "Engine/EffectShaderFactory.h"
#include "Engine/EffectTypes.h"
#include "Engine/Pass.h"
#include "Engine/Technique.h"

class Effect;

// A pass draws with the first of its shaders of each kind whose "Match"
// holds: a few alternatives at the most. Every shader costs the compiler and
// the device far more than its text, so a pass keeps at most
// MAX_PASS_SHADERS of each kind and one document compiles or assembles at
// most MAX_DOCUMENT_SHADER_BUILDS "Code" elements (and no more than the
// current meta-effect round has left, MetaEffectWork); the rest are skipped
// with one message.
const size_t MAX_PASS_SHADERS = 64;
const size_t MAX_DOCUMENT_SHADER_BUILDS = 256;

// The HLSL compiler's time grows with the square of the names declared in
// the text it is handed (under Wine 15 ms for 800 vertex constants, 1.1 s for
// 8,000; 0.2 s for 6,000 one-letter globals in 29 KB), so one compile is
// handed at most HLSL_COMPILE_TEXT_LIMIT bytes, source and declarations
// together (about 0.06 s at the worst), and one document compiles at most
// MAX_DOCUMENT_COMPILE_TEXT in all (and no more than the round has left,
// MAX_ROUND_COMPILE_TEXT). A shader past the text bound is refused with its
// own message; the HLSL shaders past an account's bound are left out with
// one message. An HLSL shader of the time is a few KB.
const size_t HLSL_COMPILE_TEXT_LIMIT = 16 * 1024;
const size_t MAX_DOCUMENT_COMPILE_TEXT = 64 * 1024;

// The compiler's time is not in its text: a numeral can make a compile of 90
// bytes take minutes. So each compile runs within its budget of processor
// time (HLSL_COMPILE_MICROSECONDS; the compile host is stopped past it) and
// one document's compiles take at most MAX_DOCUMENT_COMPILE_MICROSECONDS in
// all (and no more than the round has left, MAX_ROUND_COMPILE_MICROSECONDS):
// a compile is allowed the least of the three. A compile stopped at its
// budget fails with its own message; one stopped at what an account had
// left, and every HLSL shader past it, are left out with one message.
const int64_t MAX_DOCUMENT_COMPILE_MICROSECONDS = 2 * HLSL_COMPILE_MICROSECONDS;

// A technique draws each of its passes on every frame, and every pass of an
// effect's build is kept by each material built from it: the engine's own
// techniques have one. A technique keeps its first MAX_TECHNIQUE_PASSES
// passes and one document reads at most MAX_DOCUMENT_PASSES; the rest are
// skipped with one message.
const size_t MAX_TECHNIQUE_PASSES = 64;
const size_t MAX_DOCUMENT_PASSES = 1024;

// Thrown when the device cannot create a shader or declaration; the reader
// catches it per technique.
class ErrorShaderLoading {};
class ErrorVertexShaderLoading : public ErrorShaderLoading {};
class ErrorPixelShaderLoading : public ErrorShaderLoading {};

class EffectXmlParser {
public:
    EffectXmlParser();
    explicit EffectXmlParser(IEffectShaderFactory &factory);

    // True when the text holds at least one top-level "Effect" element. The
    // text need not end with a zero; `length` 0 reads an empty document.
    bool Parse(const char *text, size_t length, Effect *effect);
    // Loads the file from the file system (not through the storage).
    bool LoadFile(const char *path, Effect *effect);
    bool ParseConditionText(const char *text, Effect *effect);
    bool ParseNameText(const char *text, Effect *effect);

    // The walk over a loaded document, into the target effect.
    void SetEffect(Effect *effect) { m_effect = effect; }
    bool ReadDocument(const TiXmlNode *document);
    void ReadCondition(const TiXmlElement *condition);

    void AddMessage(const std::string &text) { m_messages.push_back(text); }
    const std::vector<std::string> &GetMessageList() const { return m_messages; }
    void GetMessages(std::vector<std::string> &messages) const { messages = m_messages; }

    // The pixel-shader and vertex-shader header texts for HLSL source.
    std::string MakeVertexShaderHeader(const std::string &source) const;
    std::string MakePixelShaderHeader(const std::string &source) const;

    // The element list of the declaration under construction (end marker last;
    // empty before the first "Declaration") and its semantics texts.
    const std::vector<D3DVERTEXELEMENT9> &GetDeclarationElements() const { return m_declarationElements; }
    const std::vector<std::string> &GetDeclarationSemantics() const { return m_declarationSemantics; }

private:
    EffectXmlParser(const EffectXmlParser &) = delete;
    EffectXmlParser &operator=(const EffectXmlParser &) = delete;

    struct ConstantHeader {
        uint32_t startRegister;
        std::string typeWord;
        std::string variableName;
        uint32_t size;
    };
    struct SamplerDeclaration {
        int32_t stage;
        std::string variableName;
    };
    struct NamedVertexShader {
        Microsoft::WRL::ComPtr<IDirect3DVertexShader9> shader;
        Microsoft::WRL::ComPtr<IDirect3DVertexDeclaration9> declaration;
        std::vector<std::string> semantics;
    };
    enum ShaderKind { VertexShaderKind, PixelShaderKind };
    enum StateElementKind { TextureStageStateElement, SamplerStateElement, RenderStateElement };

    void ReadEffect(const TiXmlElement *effect);
    void ReadTechnique(const TiXmlElement *technique);
    void ReadPass(const TiXmlElement *pass);
    bool HasRoomForPass();
    void ReadStage(const TiXmlElement *stage, int32_t stageNumber);
    void ReadTextureStageState(const TiXmlElement *element, int32_t stageNumber);
    void ReadSamplerState(const TiXmlElement *element, int32_t stageNumber);
    void ReadTexture(const TiXmlElement *element, int32_t stageNumber);
    void ReadRenderState(const TiXmlElement *element);
    void ReadStateElement(const TiXmlElement *element, StateElementKind kind, int32_t stageNumber);
    void ReadTransform(const TiXmlElement *element);

    void ReadVertexShaderConstant(const TiXmlElement *element);
    void ReadPixelShaderConstant(const TiXmlElement *element);
    void ReadShaderConstant(const TiXmlElement *element, ShaderKind kind);

    void ReadDeclaration(const TiXmlElement *declaration);
    void ReadStream(const TiXmlElement *stream);
    void ReadDeclarationRegister(const TiXmlElement *element);

    void ReadVertexShader(const TiXmlElement *element);
    void ReadPixelShader(const TiXmlElement *element);
    void ReadShaderElement(const TiXmlElement *element, ShaderKind kind);
    void ReadMatch(const TiXmlElement *match);
    // The compiled shader fits its model's length; otherwise one message.
    bool FitsShaderModel(const std::vector<DWORD> &compiled, bool vertex);
    std::string ShaderLabel() const;
    void BuildVertexShader(const TiXmlElement *code);
    void BuildPixelShader(const TiXmlElement *code);
    // Compiles or assembles the source of a "Code" element; false (with the
    // message) when that fails or there is no source.
    bool CompileCode(const TiXmlElement *code, ShaderKind kind, std::vector<DWORD> &compiled);
    // Whether the pass may take one more shader of the kind, and for a "Code"
    // element whether the document and the round may build one more; the first
    // refusal writes one message.
    bool HasRoomForShader(ShaderKind kind, bool build);
    // Whether the document and the round may compile `bytes` more HLSL text;
    // the first refusal writes one message and refuses every later compile.
    bool HasRoomForCompileText(size_t bytes, ShaderKind kind);
    // The processor time the next compile may take (the least of its budget
    // and what the document and the round have left); false when an account
    // is spent, with the message once, refusing every later compile.
    bool HasRoomForCompileTime(ShaderKind kind, ShaderCompileTime &time);
    // Charges a compile's time to the document and the round; false, with
    // its message, when the compile was stopped or no compiler was found.
    bool ChargeCompile(HRESULT result, const ShaderCompileTime &time, const std::string &messages,
                       ShaderKind kind);
    void RefuseCompileTime(ShaderKind kind);
    // The match variable for a new shader entry, or none.
    EffectVariablePtr ResolveMatchVariable();

    // Declares a named variable of the pass being read and returns it.
    EffectVariablePtr BindVariable(const std::string &name);
    std::string EffectName() const;

    IEffectShaderFactory &m_factory;
    std::vector<std::string> m_messages;
    Effect *m_effect;
    Technique m_technique;
    Pass m_pass;
    int32_t m_passIndex;

    std::vector<SamplerDeclaration> m_samplerDeclarations;
    int64_t m_vertexRegister;
    int64_t m_pixelRegister;
    std::vector<ConstantHeader> m_vertexHeaders;
    std::vector<ConstantHeader> m_pixelHeaders;

    std::string m_matchName;
    uint32_t m_matchEqual;
    int32_t m_matchDefault;
    std::string m_shaderName;
    size_t m_shaderBuilds;
    bool m_shadersRefused;
    size_t m_compileText;
    bool m_compileTextRefused;
    int64_t m_compileMicroseconds;
    bool m_compileTimeRefused;
    // What limits the allowance of the compile under way: 0 its budget, 1 the
    // document's account, 2 the round's.
    int m_compileTimeLimit;
    size_t m_documentPasses;
    bool m_passesRefused;
    std::map<std::string, NamedVertexShader> m_namedVertexShaders;
    std::map<std::string, Microsoft::WRL::ComPtr<IDirect3DPixelShader9>> m_namedPixelShaders;

    std::vector<D3DVERTEXELEMENT9> m_declarationElements;
    std::vector<std::string> m_declarationSemantics;
    std::map<uint32_t, uint32_t> m_usageCounters;
    uint16_t m_streamIndex;
    uint16_t m_offset;
};

// True, with the name, when the text starts with "Variable:" (any case).
bool ParseVariableReference(const std::string &text, std::string &name);
// The value of the node's first child when that is a text node, else "".
std::string GetElementText(const TiXmlNode *node);
// One "Texture" element of a "Condition": its text and "Type" into the effect.
void ReadConditionTexture(const TiXmlElement *texture, Effect &effect);

// "Float4", "Matrix", "MatrixArray", "MatrixArray4x3", "Float4Array" (any case)
// -> 0 to 4; another word gives 0 and the list of words in `error`.
int32_t ParseShaderConstantType(const std::string &word, std::string &error);
// Reads "(x, y, z, w)" into a vector variable; false unless four numbers.
bool ParseFloat4Value(const char *text, EffectVariable &variable);

// Declaration words: a missing word gives 0 and appends the accepted words.
uint32_t ParseDeclarationType(const std::string &word, std::string &error);
uint32_t ParseDeclarationUsage(const std::string &word, std::string &error);
uint32_t GetDeclarationTypeSize(uint32_t type);

// The compiler's messages cut down to those with a "(line,column):" position,
// each followed by the quoted source line and a caret under the column.
std::string FormatShaderMessages(const std::string &compiledText, const std::string &messages);
// printf-style formatting like FormatString, but a text over FormatString's
// limit is cut to the limit instead of lost.
std::string FormatMessageText(const char *format, ...) __attribute__((format(printf, 1, 2)));
