// Shaders of effect XML: "VertexShader" and "PixelShader" elements, compiled
// from HLSL or assembled, made conditional by "Match", shared by "Name" and
// "Link"; HLSL source gets the declarations of the pass's constants and
// samplers it names put in front of it.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <set>

#include "Engine/Effect.h"
#include "Engine/EffectStates.h"
#include "Engine/EffectXmlParser.h"
#include "Engine/MetaEffectWork.h"
#include "Engine/ShaderLength.h"
#include "EffectXmlText.h"

namespace {

// Pieces of `text` between line breaks (`breaks` lists the break characters),
// empty pieces kept.
std::vector<std::string> SplitAt(const std::string &text, const char *breaks) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find_first_of(breaks, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at `at` into `value` (saturating); the position after them.
size_t ReadDigits(const std::string &text, size_t at, uint64_t &value) {
    value = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        if (value < UINT64_MAX / 10)
            value = value * 10 + uint64_t(text[at] - '0');
    }
    return at;
}

// Whether a "(line,column):" position stands at `at`.
bool ReadPosition(const std::string &text, size_t at, uint64_t &line, uint64_t &column) {
    if (text[at] != '(')
        return false;
    size_t i = ReadDigits(text, at + 1, line);
    if (i == at + 1 || i >= text.size() || text[i] != ',')
        return false;
    const size_t columnStart = i + 1;
    i = ReadDigits(text, columnStart, column);
    return i != columnStart && i + 1 < text.size() && text[i] == ')' && text[i + 1] == ':';
}

// A column further right than this is no column of a source line: the caret
// line is left out.
const uint64_t MAX_CARET_COLUMN = 1000;

const char *HlslTypeOf(const std::string &typeWord, bool &array) {
    array = false;
    if (EqualsNoCase(typeWord, "Matrix"))
        return "float4x4";
    if (EqualsNoCase(typeWord, "MatrixArray")) {
        array = true;
        return "float4x4";
    }
    if (EqualsNoCase(typeWord, "MatrixArray4x3")) {
        array = true;
        return "float4x3";
    }
    array = EqualsNoCase(typeWord, "Float4Array");
    return "float4";
}

// Shader text goes to D3DX, whose preprocessor expands macros without any
// bound: a few hundred bytes of "#define aN aN-1 aN-1" lines grow to 2^N
// copies inside one call, minutes and gigabytes. Shaders are taken without the
// preprocessor, so a text that could reach it is refused: a '#' anywhere, or
// its digraph "%:" or trigraph "??=". Gives the 1-based line of the first
// such mark, or 0 when there is none.
size_t PreprocessorLine(const std::string &text) {
    size_t at = text.find('#');
    for (const char *other : {"%:", "?\?="})
        at = std::min(at, text.find(other));
    if (at == std::string::npos)
        return 0;
    return size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n')) + 1;
}

} // namespace

std::string FormatShaderMessages(const std::string &compiledText, const std::string &messages) {
    std::string result;
    const std::vector<std::string> sourceLines = SplitAt(compiledText, "\n");
    for (const std::string &piece : SplitAt(messages, "\n\r")) {
        // The last position in the piece, as a greedy ".*" before it would take.
        uint64_t line = 0;
        uint64_t column = 0;
        bool found = false;
        for (size_t at = piece.size(); at-- > 0;) {
            if (ReadPosition(piece, at, line, column)) {
                found = true;
                break;
            }
        }
        if (!found)
            continue;
        result += piece;
        result += '\n';
        if (line == 0 || line > sourceLines.size())
            continue;
        std::string quoted = sourceLines[size_t(line - 1)];
        while (!quoted.empty() && quoted.back() == '\r')
            quoted.pop_back();
        result += quoted;
        result += '\n';
        if (column <= MAX_CARET_COLUMN) {
            result.append(size_t(column), ' ');
            result += "^\n";
        }
    }
    return result;
}

namespace {

std::string ConstantDeclarationLine(const std::string &typeWord, const std::string &name,
                                    uint32_t startRegister, uint32_t size) {
    bool array = false;
    const char *hlslType = HlslTypeOf(typeWord, array);
    uint32_t count = 1;
    if (array)
        count = EqualsNoCase(typeWord, "MatrixArray4x3") ? size / 3 : size;
    if (count > 1)
        return FormatMessageText("%s %s[%u] : register(c%u);\n", hlslType, name.c_str(), count,
                                 startRegister);
    return FormatMessageText("%s %s : register(c%u);\n", hlslType, name.c_str(), startRegister);
}

bool IsIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentifierPart(char c) { return IsIdentifierStart(c) || IsDigit(c); }

// The identifiers of HLSL source, in one walk over it: the words that start
// with a letter or '_'; a numeral with its fraction, exponent and suffix
// ("1.5e3f", "0x1F") is none. Names in comments and after a '.' count too,
// which at most declares a constant the code never reads.
std::set<std::string> IdentifiersOf(const std::string &source) {
    std::set<std::string> names;
    for (size_t at = 0; at < source.size();) {
        const size_t start = at;
        if (IsIdentifierStart(source[at])) {
            while (at < source.size() && IsIdentifierPart(source[at]))
                ++at;
            names.insert(source.substr(start, at - start));
        } else if (IsDigit(source[at])) {
            while (at < source.size() && (IsIdentifierPart(source[at]) || source[at] == '.'))
                ++at;
        } else {
            ++at;
        }
    }
    return names;
}

} // namespace

// Only what the source names is declared: the compiler's time grows with the
// square of the declarations it is handed, whatever the shader reads.
std::string EffectXmlParser::MakeVertexShaderHeader(const std::string &source) const {
    const std::set<std::string> named = IdentifiersOf(source);
    std::string text;
    for (const ConstantHeader &header : m_vertexHeaders) {
        if (named.count(header.variableName))
            text += ConstantDeclarationLine(header.typeWord, header.variableName, header.startRegister,
                                            header.size);
    }
    return text + source;
}

std::string EffectXmlParser::MakePixelShaderHeader(const std::string &source) const {
    const std::set<std::string> named = IdentifiersOf(source);
    std::string text;
    for (const SamplerDeclaration &sampler : m_samplerDeclarations) {
        if (named.count(sampler.variableName))
            text += FormatMessageText("sampler %s : register(s%u);\n", sampler.variableName.c_str(),
                                      unsigned(sampler.stage));
    }
    text += "\n";
    for (const ConstantHeader &header : m_pixelHeaders) {
        if (named.count(header.variableName))
            text += ConstantDeclarationLine(header.typeWord, header.variableName, header.startRegister,
                                            header.size);
    }
    text += "\n";
    return text + source;
}

void EffectXmlParser::ReadMatch(const TiXmlElement *match) {
    const char *value = match->Attribute("Value");
    std::string name;
    if (!value || !ParseVariableReference(value, name)) {
        AddMessage("Expected variable in 'Value' attribute\n");
        return;
    }
    m_matchName = name;
    const char *equalText = match->Attribute("Equal");
    unsigned equal = 0;
    if (!equalText || std::sscanf(equalText, "%u", &equal) != 1) {
        AddMessage("Expected integer in 'Equal' attribute\n");
        return;
    }
    m_matchEqual = equal;
    const char *defaultText = match->Attribute("Default");
    int defaultValue = -1;
    if (!defaultText || std::sscanf(defaultText, "%i", &defaultValue) != 1)
        defaultValue = -1;
    m_matchDefault = defaultValue;
}

EffectVariablePtr EffectXmlParser::ResolveMatchVariable() {
    if (m_matchName.empty())
        return EffectVariablePtr();
    const EffectVariablePtr variable = BindVariable(m_matchName);
    if (m_matchDefault >= 0 &&
        (variable->GetType() == TVUndefined || variable->GetType() == TVDWORD))
        variable->SetDWORD(DWORD(m_matchDefault));
    return variable;
}

void EffectXmlParser::ReadVertexShader(const TiXmlElement *element) {
    ReadShaderElement(element, VertexShaderKind);
}

void EffectXmlParser::ReadPixelShader(const TiXmlElement *element) {
    ReadShaderElement(element, PixelShaderKind);
}

// The children in document order ("Match" and "Declaration" govern the "Code"
// after them), then the link to a shader named earlier in the document.
void EffectXmlParser::ReadShaderElement(const TiXmlElement *element, ShaderKind kind) {
    const bool vertex = kind == VertexShaderKind;
    m_matchName.clear();
    m_matchEqual = 0;
    m_matchDefault = -1;
    m_shaderName = AttributeText(element, "Name");
    for (const TiXmlElement *child = element->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        const std::string &name = child->ValueStr();
        if (vertex && EqualsNoCase(name, "Declaration"))
            ReadDeclaration(child);
        else if (EqualsNoCase(name, "Code") && !HasRoomForShader(kind, true))
            continue;
        else if (EqualsNoCase(name, "Code") && vertex)
            BuildVertexShader(child);
        else if (EqualsNoCase(name, "Code") && !vertex)
            BuildPixelShader(child);
        else if (EqualsNoCase(name, "Match"))
            ReadMatch(child);
    }

    const char *link = element->Attribute("Link");
    if (!link || !HasRoomForShader(kind, false))
        return;
    if (vertex) {
        auto found = m_namedVertexShaders.find(link);
        if (found == m_namedVertexShaders.end()) {
            AddMessage(FormatMessageText("Can't find link to vertex shader %s\n", link));
            return;
        }
        const EffectVariablePtr variable = ResolveMatchVariable();
        m_pass.AddVertexShader(found->second.shader.Get(), found->second.declaration.Get(),
                               variable ? m_matchEqual : 0, variable);
        m_pass.SetVertexInput(found->second.semantics);
    } else {
        auto found = m_namedPixelShaders.find(link);
        if (found == m_namedPixelShaders.end()) {
            AddMessage(FormatMessageText("Can't find link to pixel shader %s\n", link));
            return;
        }
        const EffectVariablePtr variable = ResolveMatchVariable();
        m_pass.AddPixelShader(found->second.Get(), variable ? m_matchEqual : 0, variable);
    }
}

bool EffectXmlParser::HasRoomForShader(ShaderKind kind, bool build) {
    const bool vertex = kind == VertexShaderKind;
    const size_t held = vertex ? m_pass.GetVertexShaders().size() : m_pass.GetPixelShaders().size();
    MetaEffectWork *round = MetaEffectWork::GetCurrent();
    const char *refusal = nullptr;
    size_t bound = 0;
    if (held >= MAX_PASS_SHADERS) {
        refusal = "its pass holds the most shaders of the kind a pass may hold";
        bound = MAX_PASS_SHADERS;
    } else if (build && m_shaderBuilds >= MAX_DOCUMENT_SHADER_BUILDS) {
        refusal = "the effect built the most shaders an effect may build";
        bound = MAX_DOCUMENT_SHADER_BUILDS;
    } else if (build && round && !round->TakeShaderBuild()) {
        refusal = "the effect builds of its round built the most shaders a round may build";
        bound = MAX_ROUND_SHADER_BUILDS;
    }
    if (!refusal) {
        m_shaderBuilds += build ? 1 : 0;
        return true;
    }
    if (!m_shadersRefused) {
        m_shadersRefused = true;
        AddMessage(FormatMessageText("Effect %s: %s shader %s and the shaders past it are left out: %s (%lu)\n",
                                     EffectName().c_str(), vertex ? "vertex" : "pixel", ShaderLabel().c_str(),
                                     refusal, (unsigned long)bound));
    }
    return false;
}

bool EffectXmlParser::HasRoomForCompileText(size_t bytes, ShaderKind kind) {
    if (m_compileTextRefused)
        return false;
    MetaEffectWork *round = MetaEffectWork::GetCurrent();
    const char *refusal = nullptr;
    size_t bound = 0;
    if (bytes > MAX_DOCUMENT_COMPILE_TEXT - m_compileText) {
        refusal = "the effect compiled the most HLSL text an effect may compile";
        bound = MAX_DOCUMENT_COMPILE_TEXT;
    } else if (round && !round->TakeCompileText(bytes)) {
        refusal = "the effect builds of its round compiled the most HLSL text a round may compile";
        bound = MAX_ROUND_COMPILE_TEXT;
    }
    if (!refusal) {
        m_compileText += bytes;
        return true;
    }
    m_compileTextRefused = true;
    AddMessage(FormatMessageText("Effect %s: %s shader %s and the HLSL shaders past it are left out: %s (%lu bytes)\n",
                                 EffectName().c_str(), kind == VertexShaderKind ? "vertex" : "pixel",
                                 ShaderLabel().c_str(), refusal, (unsigned long)bound));
    return false;
}

bool EffectXmlParser::HasRoomForCompileTime(ShaderKind kind, ShaderCompileTime &time) {
    if (m_compileTimeRefused)
        return false;
    const MetaEffectWork *round = MetaEffectWork::GetCurrent();
    const int64_t documentLeft = std::max<int64_t>(MAX_DOCUMENT_COMPILE_MICROSECONDS - m_compileMicroseconds, 0);
    const int64_t roundLeft = round ? round->GetCompileMicrosecondsLeft() : INT64_MAX;
    time.allowedMicroseconds = HLSL_COMPILE_MICROSECONDS;
    m_compileTimeLimit = 0;
    if (documentLeft < time.allowedMicroseconds) {
        time.allowedMicroseconds = documentLeft;
        m_compileTimeLimit = 1;
    }
    if (roundLeft < time.allowedMicroseconds) {
        time.allowedMicroseconds = roundLeft;
        m_compileTimeLimit = 2;
    }
    if (time.allowedMicroseconds > 0)
        return true;
    RefuseCompileTime(kind);
    return false;
}

void EffectXmlParser::RefuseCompileTime(ShaderKind kind) {
    m_compileTimeRefused = true;
    const bool document = m_compileTimeLimit != 2;
    AddMessage(FormatMessageText(
        "Effect %s: %s shader %s and the HLSL shaders past it are left out: %s (%lld ms of processor time)\n",
        EffectName().c_str(), kind == VertexShaderKind ? "vertex" : "pixel", ShaderLabel().c_str(),
        document ? "the effect compiled for the most time an effect may compile"
                 : "the effect builds of its round compiled for the most time a round may compile",
        (long long)((document ? MAX_DOCUMENT_COMPILE_MICROSECONDS : MAX_ROUND_COMPILE_MICROSECONDS) / 1000)));
}

bool EffectXmlParser::ChargeCompile(HRESULT result, const ShaderCompileTime &time, const std::string &messages,
                                    ShaderKind kind) {
    const int64_t used = std::min(std::max<int64_t>(time.usedMicroseconds, 0), MAX_DOCUMENT_COMPILE_MICROSECONDS);
    m_compileMicroseconds += used;
    if (MetaEffectWork *round = MetaEffectWork::GetCurrent())
        round->ChargeCompileTime(used);
    const char *kindName = kind == VertexShaderKind ? "vertex" : "pixel";
    if (result == SHADER_COMPILER_MISSING) {
        AddMessage(FormatMessageText("Effect %s: %s shader %s is not compiled: %s\n", EffectName().c_str(), kindName,
                                     ShaderLabel().c_str(), messages.c_str()));
        return false;
    }
    if (result != SHADER_COMPILE_STOPPED)
        return true;
    // Stopped at what an account had left: the account is spent.
    if (m_compileTimeLimit != 0 && used >= time.allowedMicroseconds)
        RefuseCompileTime(kind);
    else
        AddMessage(FormatMessageText("Effect %s: %s shader %s: compile stopped: %s\n", EffectName().c_str(), kindName,
                                     ShaderLabel().c_str(), messages.c_str()));
    return false;
}

bool EffectXmlParser::CompileCode(const TiXmlElement *code, ShaderKind kind,
                                  std::vector<DWORD> &compiled) {
    const TiXmlNode *first = code->FirstChild();
    if (!first || !first->ToText())
        return false;
    const std::string &source = first->ValueStr();
    const bool vertex = kind == VertexShaderKind;
    const char *type = code->Attribute("Type");
    const char *profile = code->Attribute("Profile");
    const char *entry = code->Attribute("Entry");

    if (const size_t line = PreprocessorLine(source)) {
        AddMessage(FormatMessageText("Error in %s shader: line %u uses the preprocessor, which shaders cannot\n",
                                     vertex ? "vertex" : "pixel", unsigned(std::min<size_t>(line, UINT32_MAX))));
        return false;
    }

    const bool hlsl = type && EqualsNoCase(type, "hlsl");
    // D3DX's time grows with the text it is handed, the compiler's with the
    // square of the declarations in it. A source already past the bound is
    // refused before its declarations are looked for.
    const size_t limit = hlsl ? HLSL_COMPILE_TEXT_LIMIT : SHADER_SOURCE_LIMIT;
    const std::string text = !hlsl || source.size() > limit ? source
                             : vertex                       ? MakeVertexShaderHeader(source)
                                                            : MakePixelShaderHeader(source);
    if (text.size() > limit) {
        AddMessage(FormatMessageText("Effect %s: %s shader %s: its text of %lu bytes is past the %lu bytes a shader may have\n",
                                     EffectName().c_str(), vertex ? "vertex" : "pixel", ShaderLabel().c_str(),
                                     (unsigned long)std::min<size_t>(text.size(), ULONG_MAX), (unsigned long)limit));
        return false;
    }
    ShaderCompileTime time;
    if (hlsl && (!HasRoomForCompileText(text.size(), kind) || !HasRoomForCompileTime(kind, time)))
        return false;
    std::string messages;
    const HRESULT result =
        hlsl ? m_factory.CompileShader(text, entry ? entry : "main", profile ? profile : (vertex ? "vs_2_0" : "ps_2_0"),
                                       time, compiled, messages)
             : m_factory.AssembleShader(text, compiled, messages);
    if (hlsl && !ChargeCompile(result, time, messages, kind))
        return false;
    if (SUCCEEDED(result) && !compiled.empty())
        return FitsShaderModel(compiled, vertex);

    // Without any compiler message the result code is all there is to report.
    const std::string formatted = messages.empty()
                                      ? m_factory.GetErrorName(FAILED(result) ? result : E_FAIL) + "\n"
                                      : FormatShaderMessages(text, messages);
    if (vertex)
        AddMessage(FormatMessageText("Error in vertex shader: %s\n", formatted.c_str()));
    else
        AddMessage(FormatMessageText("Error in pixel shader: \n%s\n", formatted.c_str()));
    return false;
}

std::string EffectXmlParser::ShaderLabel() const {
    return m_shaderName.empty() ? std::string("(unnamed)") : "'" + m_shaderName + "'";
}

bool EffectXmlParser::FitsShaderModel(const std::vector<DWORD> &compiled, bool vertex) {
    static_assert(sizeof(DWORD) == sizeof(uint32_t), "a shader token is 32 bits");
    const uint32_t version = compiled[0];
    const ShaderTokenCounts counts =
        CountShaderTokens(reinterpret_cast<const uint32_t *>(compiled.data()), compiled.size());
    const size_t instructions = counts.instructions;
    const size_t limit = ShaderInstructionLimit(version, m_factory.GetShaderSlotCaps());
    if (counts.declarations > SHADER_DECLARATION_LIMIT) {
        AddMessage(FormatMessageText("Effect %s: %s shader %s: %lu declarations and definitions are more than a shader may have (%lu)\n",
                                     EffectName().c_str(), vertex ? "vertex" : "pixel", ShaderLabel().c_str(),
                                     (unsigned long)std::min<size_t>(counts.declarations, ULONG_MAX),
                                     (unsigned long)SHADER_DECLARATION_LIMIT));
        return false;
    }
    if (instructions <= limit)
        return true;
    AddMessage(FormatMessageText("Effect %s: %s shader %s: %lu instructions are more than %s allows (%lu)\n",
                                 EffectName().c_str(), vertex ? "vertex" : "pixel", ShaderLabel().c_str(),
                                 (unsigned long)std::min<size_t>(instructions, ULONG_MAX),
                                 ShaderModelName(version), (unsigned long)limit));
    return false;
}

void EffectXmlParser::BuildVertexShader(const TiXmlElement *code) {
    std::vector<DWORD> compiled;
    if (!CompileCode(code, VertexShaderKind, compiled))
        return;

    // Direct3D cannot take a declaration without an element list: the document
    // must have had a "Declaration" before this shader.
    if (m_declarationElements.empty()) {
        AddMessage(FormatMessageText("Effect %s: Failed to create vertex declaration: %s\n",
                                     EffectName().c_str(), "no Declaration before the shader"));
        throw ErrorVertexShaderLoading();
    }
    Microsoft::WRL::ComPtr<IDirect3DVertexDeclaration9> declaration;
    HRESULT result = m_factory.CreateVertexDeclaration(m_declarationElements,
                                                       declaration.GetAddressOf());
    if (FAILED(result) || !declaration.Get()) {
        AddMessage(FormatMessageText("Effect %s: Failed to create vertex declaration: %s\n",
                                     EffectName().c_str(),
                                     m_factory.GetErrorName(FAILED(result) ? result : E_FAIL).c_str()));
        throw ErrorVertexShaderLoading();
    }
    Microsoft::WRL::ComPtr<IDirect3DVertexShader9> shader;
    result = m_factory.CreateVertexShader(compiled, shader.GetAddressOf());
    if (FAILED(result) || !shader.Get()) {
        AddMessage(FormatMessageText("Effect %s: Failed to create vertex shader: %s\n",
                                     EffectName().c_str(),
                                     m_factory.GetErrorName(FAILED(result) ? result : E_FAIL).c_str()));
        throw ErrorVertexShaderLoading();
    }

    const EffectVariablePtr variable = ResolveMatchVariable();
    m_pass.AddVertexShader(shader.Get(), declaration.Get(), variable ? m_matchEqual : 0, variable);
    m_pass.SetVertexInput(m_declarationSemantics);
    if (!m_shaderName.empty())
        m_namedVertexShaders[m_shaderName] =
            NamedVertexShader{shader, declaration, m_declarationSemantics};
}

void EffectXmlParser::BuildPixelShader(const TiXmlElement *code) {
    std::vector<DWORD> compiled;
    if (!CompileCode(code, PixelShaderKind, compiled))
        return;
    Microsoft::WRL::ComPtr<IDirect3DPixelShader9> shader;
    const HRESULT result = m_factory.CreatePixelShader(compiled, shader.GetAddressOf());
    if (FAILED(result) || !shader.Get()) {
        AddMessage(FormatMessageText("Effect %s: Failed to create pixel shader: %s\n",
                                     EffectName().c_str(),
                                     m_factory.GetErrorName(FAILED(result) ? result : E_FAIL).c_str()));
        throw ErrorPixelShaderLoading();
    }
    const EffectVariablePtr variable = ResolveMatchVariable();
    m_pass.AddPixelShader(shader.Get(), variable ? m_matchEqual : 0, variable);
    if (!m_shaderName.empty())
        m_namedPixelShaders[m_shaderName] = shader;
}
