// The effect XML reader: documents, techniques, passes and their state
// elements. Shader constants, declarations and shaders have files of their own.

#include "Engine/EffectXmlParser.h"

#include <cstdarg>
#include <cstdio>

#include "Engine/Effect.h"
#include "Engine/EffectStates.h"
#include "EffectXmlText.h"
#include "foundation/Log.h"

namespace {

const char *const VARIABLE_PREFIX = "Variable:";
const size_t VARIABLE_PREFIX_LENGTH = 9;

} // namespace

std::string FormatMessageText(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    if (length > 0) {
        text.resize(size_t(length) + 1);
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize(size_t(length));
    }
    va_end(args);
    if (text.size() > size_t(FORMAT_STRING_MAX)) {
        const bool lineEnd = text.back() == '\n';
        text.resize(size_t(FORMAT_STRING_MAX));
        if (lineEnd)
            text.back() = '\n';
    }
    return text;
}

bool ParseVariableReference(const std::string &text, std::string &name) {
    if (text.size() < VARIABLE_PREFIX_LENGTH ||
        !EqualsNoCase(text.substr(0, VARIABLE_PREFIX_LENGTH), VARIABLE_PREFIX))
        return false;
    name = text.substr(VARIABLE_PREFIX_LENGTH);
    return true;
}

std::string GetElementText(const TiXmlNode *node) {
    const TiXmlNode *child = node ? node->FirstChild() : nullptr;
    if (child && child->ToText())
        return child->ValueStr();
    return std::string();
}

void ReadConditionTexture(const TiXmlElement *texture, Effect &effect) {
    const TiXmlNode *child = texture->FirstChild();
    if (!child || !child->ToText())
        return;
    const char *type = texture->Attribute("Type");
    effect.AddCondition(child->Value(), type ? type : "");
}

// ---------------------------------------------------------------------------

EffectXmlParser::EffectXmlParser() : EffectXmlParser(GetDeviceShaderFactory()) {}

EffectXmlParser::EffectXmlParser(IEffectShaderFactory &factory)
    : m_factory(factory),
      m_effect(nullptr),
      m_passIndex(0),
      m_vertexRegister(0),
      m_pixelRegister(0),
      m_matchEqual(0),
      m_matchDefault(-1),
      m_shaderBuilds(0),
      m_shadersRefused(false),
      m_compileText(0),
      m_compileTextRefused(false),
      m_compileMicroseconds(0),
      m_compileTimeRefused(false),
      m_compileTimeLimit(0),
      m_documentPasses(0),
      m_passesRefused(false),
      m_streamIndex(0),
      m_offset(0) {}

bool EffectXmlParser::Parse(const char *text, size_t length, Effect *effect) {
    m_effect = effect;
    const std::string copy(text ? text : "", text ? length : 0);
    TiXmlDocument document;
    std::string refusal;
    if (!ParseXmlText(document, copy, &refusal)) {
        m_messages.clear();
        AddMessage("Error: the effect text " + refusal + "\n");
        return false;
    }
    return ReadDocument(&document);
}

bool EffectXmlParser::LoadFile(const char *path, Effect *effect) {
    m_effect = effect;
    TiXmlDocument document;
    std::string refusal;
    const bool loaded = LoadXmlFile(document, path, &refusal);
    const bool read = ReadDocument(&document);
    if (!refusal.empty())
        AddMessage("Error: the effect text " + refusal + "\n");
    return read && loaded;
}

bool EffectXmlParser::ParseConditionText(const char *text, Effect *effect) {
    m_effect = effect;
    m_messages.clear();
    TiXmlDocument document;
    if (ParseXmlText(document, text ? text : "")) {
        const TiXmlNode *first = document.FirstChild();
        if (first && first->ToElement() && m_effect)
            ReadCondition(first->ToElement());
    }
    return true;
}

bool EffectXmlParser::ParseNameText(const char *text, Effect *effect) {
    m_effect = effect;
    m_messages.clear();
    TiXmlDocument document;
    const bool parsed = ParseXmlText(document, text ? text : "");
    if (m_effect)
        m_effect->SetName(parsed ? GetElementText(document.FirstChild()) : std::string());
    return true;
}

bool EffectXmlParser::ReadDocument(const TiXmlNode *document) {
    m_messages.clear();
    if (!document || !m_effect)
        return false;
    bool found = false;
    for (const TiXmlElement *element = document->FirstChildElement(); element;
         element = element->NextSiblingElement()) {
        if (EqualsNoCase(element->ValueStr(), "Effect")) {
            found = true;
            ReadEffect(element);
        }
    }
    return found;
}

void EffectXmlParser::ReadEffect(const TiXmlElement *effect) {
    for (const TiXmlElement *child = effect->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        const std::string &name = child->ValueStr();
        if (EqualsNoCase(name, "Name"))
            m_effect->SetName(GetElementText(child));
        else if (EqualsNoCase(name, "Condition"))
            ReadCondition(child);
        else if (EqualsNoCase(name, "Technique"))
            ReadTechnique(child);
    }
}

void EffectXmlParser::ReadCondition(const TiXmlElement *condition) {
    if (!m_effect)
        return;
    for (const TiXmlElement *child = condition->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        if (EqualsNoCase(child->ValueStr(), "Texture"))
            ReadConditionTexture(child, *m_effect);
    }
}

void EffectXmlParser::ReadTechnique(const TiXmlElement *technique) {
    m_technique.Clear();
    m_technique.SetOwnerName(m_effect->GetName());
    m_passIndex = 0;
    try {
        for (const TiXmlElement *child = technique->FirstChildElement(); child;
             child = child->NextSiblingElement()) {
            const std::string &name = child->ValueStr();
            if (EqualsNoCase(name, "Name"))
                m_technique.SetName(GetElementText(child));
            else if (EqualsNoCase(name, "Pass") && HasRoomForPass())
                ReadPass(child);
            else if (EqualsNoCase(name, "Disabled"))
                return;
        }
    } catch (const ErrorShaderLoading &) {
        return;
    }
    m_effect->AddTechnique(m_technique);
}

bool EffectXmlParser::HasRoomForPass() {
    const char *refusal = nullptr;
    size_t bound = 0;
    if (size_t(m_passIndex) >= MAX_TECHNIQUE_PASSES) {
        refusal = "its technique holds the most passes a technique may hold";
        bound = MAX_TECHNIQUE_PASSES;
    } else if (m_documentPasses >= MAX_DOCUMENT_PASSES) {
        refusal = "the effect read the most passes an effect may hold";
        bound = MAX_DOCUMENT_PASSES;
    }
    if (!refusal) {
        ++m_documentPasses;
        return true;
    }
    if (!m_passesRefused) {
        m_passesRefused = true;
        AddMessage(FormatMessageText(
            "Effect %s: pass %lu of technique %s and the passes past it are left out: %s (%lu)\n",
            EffectName().c_str(), (unsigned long)m_passIndex + 1, m_technique.GetName().c_str(), refusal,
            (unsigned long)bound));
    }
    return false;
}

void EffectXmlParser::ReadPass(const TiXmlElement *pass) {
    m_pass.Clear();
    m_vertexHeaders.clear();
    m_pixelHeaders.clear();
    m_samplerDeclarations.clear();
    m_vertexRegister = 0;
    m_pixelRegister = 0;
    int32_t stageNumber = 0;
    for (const TiXmlElement *child = pass->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        const std::string &name = child->ValueStr();
        if (EqualsNoCase(name, "Stage")) {
            ReadStage(child, stageNumber);
            ++stageNumber;
        } else if (EqualsNoCase(name, "RenderState")) {
            ReadRenderState(child);
        } else if (EqualsNoCase(name, "Transform")) {
            ReadTransform(child);
        } else if (EqualsNoCase(name, "VertexShaderConstant")) {
            ReadVertexShaderConstant(child);
        } else if (EqualsNoCase(name, "PixelShaderConstant")) {
            ReadPixelShaderConstant(child);
        } else if (EqualsNoCase(name, "VertexShader")) {
            ReadVertexShader(child);
        } else if (EqualsNoCase(name, "PixelShader")) {
            ReadPixelShader(child);
        } else if (EqualsNoCase(name, "Disabled")) {
            return;
        }
    }
    m_technique.AddPass(m_pass);
    ++m_passIndex;
}

void EffectXmlParser::ReadStage(const TiXmlElement *stage, int32_t stageNumber) {
    for (const TiXmlElement *child = stage->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        const std::string &name = child->ValueStr();
        if (EqualsNoCase(name, "TextureStageState"))
            ReadTextureStageState(child, stageNumber);
        else if (EqualsNoCase(name, "Texture"))
            ReadTexture(child, stageNumber);
        else if (EqualsNoCase(name, "SamplerState"))
            ReadSamplerState(child, stageNumber);
        else if (EqualsNoCase(name, "Disabled"))
            return;
    }
}

EffectVariablePtr EffectXmlParser::BindVariable(const std::string &name) {
    m_technique.DeclareVariable(name, m_passIndex, "", "", "", "");
    return m_technique.GetVariable(name);
}

std::string EffectXmlParser::EffectName() const {
    return m_effect ? m_effect->GetName() : std::string();
}

namespace {

// The "State" and "Value" of a state element, absent ones read as empty texts.
struct StateElement {
    explicit StateElement(const TiXmlElement *element)
        : state(AttributeText(element, "State")), value(AttributeText(element, "Value")) {}
    std::string state;
    std::string value;
};

} // namespace

void EffectXmlParser::ReadTextureStageState(const TiXmlElement *element, int32_t stageNumber) {
    ReadStateElement(element, TextureStageStateElement, stageNumber);
}

void EffectXmlParser::ReadSamplerState(const TiXmlElement *element, int32_t stageNumber) {
    ReadStateElement(element, SamplerStateElement, stageNumber);
}

void EffectXmlParser::ReadRenderState(const TiXmlElement *element) {
    ReadStateElement(element, RenderStateElement, 0);
}

// Looks the state name up, then binds a variable or reads the literal with the
// state's value grammar.
void EffectXmlParser::ReadStateElement(const TiXmlElement *element, StateElementKind kind,
                                       int32_t stageNumber) {
    const StateElement attributes(element);
    std::string expected;
    uint32_t state = 0;
    switch (kind) {
    case TextureStageStateElement:
        state = ParseTextureStageStateName(attributes.state, expected);
        break;
    case SamplerStateElement:
        state = ParseSamplerStateName(attributes.state, expected);
        break;
    case RenderStateElement:
        state = ParseRenderStateName(attributes.state, expected);
        break;
    }
    if (!expected.empty()) {
        AddMessage(FormatMessageText("Error: Find: %s; expected: %s.", attributes.state.c_str(),
                                     expected.c_str()));
        return;
    }

    EffectVariablePtr variable;
    uint32_t value = 0;
    std::string variableName;
    if (ParseVariableReference(attributes.value, variableName)) {
        variable = BindVariable(variableName);
    } else {
        switch (kind) {
        case TextureStageStateElement:
            value = ParseTextureStageStateValue(state, attributes.value, expected);
            break;
        case SamplerStateElement:
            value = ParseSamplerStateValue(state, attributes.value, expected);
            break;
        case RenderStateElement:
            value = ParseRenderStateValue(attributes.value, state, expected);
            break;
        }
        if (!expected.empty()) {
            AddMessage(FormatMessageText("Error: Find: %s; expected: %s.",
                                         attributes.value.c_str(), expected.c_str()));
            return;
        }
    }

    switch (kind) {
    case TextureStageStateElement:
        m_pass.AddTextureStageState(DWORD(stageNumber), D3DTEXTURESTAGESTATETYPE(state), value,
                                    variable);
        break;
    case SamplerStateElement:
        m_pass.AddSamplerState(DWORD(stageNumber), D3DSAMPLERSTATETYPE(state), value, variable);
        break;
    case RenderStateElement:
        m_pass.AddRenderState(D3DRENDERSTATETYPE(state), value, variable);
        break;
    }
}

void EffectXmlParser::ReadTexture(const TiXmlElement *element, int32_t stageNumber) {
    const std::string value = AttributeText(element, "Value");
    std::string variableName;
    if (!ParseVariableReference(value, variableName)) {
        AddMessage(FormatMessageText("Warning: Texture value is not a variable(\"%s\").",
                                     value.c_str()));
        return;
    }
    m_pass.AddTexture(DWORD(stageNumber), BindVariable(variableName));
    m_samplerDeclarations.push_back(SamplerDeclaration{stageNumber, variableName});
}

void EffectXmlParser::ReadTransform(const TiXmlElement *element) {
    StateElement attributes(element);
    std::string expected;
    const uint32_t transform = ParseTransformName(attributes.state, expected);
    if (!expected.empty()) {
        AddMessage(FormatMessageText("Error: Find %s; Expected: %s\n", attributes.state.c_str(),
                                     expected.c_str()));
        return;
    }
    std::string variableName;
    if (!ParseVariableReference(attributes.value, variableName)) {
        AddMessage("Transformation value must be variable\n");
        return;
    }
    m_pass.AddTransformationVariable(D3DTRANSFORMSTATETYPE(transform), BindVariable(variableName));
}
