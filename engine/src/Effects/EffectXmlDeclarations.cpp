// Vertex declarations of effect XML: a "Declaration" of "Stream" elements, each
// of "Register" elements naming a data type and its semantics, becomes the
// element list of a Direct3D 9 vertex declaration and the semantics texts that
// set a pass's vertex inputs.

#include <cstdio>

#include "Engine/EffectStates.h"
#include "Engine/EffectXmlParser.h"
#include "EffectXmlText.h"

namespace {

const EffectWordTable &DeclarationTypes() {
    static const EffectWordTable table = {
        {"FLOAT1", 0}, {"FLOAT2", 1}, {"FLOAT3", 2}, {"FLOAT4", 3},
        {"COLOR", 4},  {"UBYTE4", 5}, {"SHORT2", 6}, {"SHORT4", 7},
    };
    return table;
}

const EffectWordTable &DeclarationUsages() {
    static const EffectWordTable table = {
        {"POSITION", 0}, {"BLENDWEIGHT", 1}, {"BLENDINDICES", 2}, {"NORMAL", 3},
        {"TEXCOORD", 5}, {"TANGENT", 6},     {"BINORMAL", 7},     {"COLOR", 10},
    };
    return table;
}

const BYTE DECLTYPE_UNUSED = 17;

} // namespace

uint32_t ParseDeclarationType(const std::string &word, std::string &error) {
    return LookUpWord(DeclarationTypes(), ToUpperAscii(word), error);
}

uint32_t ParseDeclarationUsage(const std::string &word, std::string &error) {
    return LookUpWord(DeclarationUsages(), ToUpperAscii(word), error);
}

uint32_t GetDeclarationTypeSize(uint32_t type) {
    static const uint32_t sizes[] = {4, 8, 12, 16, 4, 4, 4, 8};
    return type < 8 ? sizes[type] : 0;
}

void EffectXmlParser::ReadDeclaration(const TiXmlElement *declaration) {
    m_streamIndex = 0;
    m_declarationElements.clear();
    m_declarationSemantics.clear();
    m_usageCounters.clear();
    for (const TiXmlElement *child = declaration->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        if (EqualsNoCase(child->ValueStr(), "Stream"))
            ReadStream(child);
    }
    D3DVERTEXELEMENT9 end = {0xFF, 0, DECLTYPE_UNUSED, 0, 0, 0};
    m_declarationElements.push_back(end);
}

void EffectXmlParser::ReadStream(const TiXmlElement *stream) {
    m_offset = 0;
    for (const TiXmlElement *child = stream->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        if (EqualsNoCase(child->ValueStr(), "Register"))
            ReadDeclarationRegister(child);
    }
    ++m_streamIndex;
}

void EffectXmlParser::ReadDeclarationRegister(const TiXmlElement *element) {
    const char *numberText = element->Attribute("Number");
    const char *semantics = element->Attribute("Semantics");
    if (!semantics) {
        AddMessage(FormatMessageText("Error in Declaration->Stream->Register->Semantics: empty value\n"));
        return;
    }
    long long number = -1;
    if (numberText && std::sscanf(numberText, "%lli", &number) != 1)
        number = -1;
    if (!numberText || number == -1) {
        AddMessage(FormatMessageText("Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n",
                                     AttributeShown(element, "Number").c_str()));
        return;
    }

    // A "Register" without "Type" counts as one with a rejected type.
    std::string typeError;
    std::string usageError;
    const char *typeText = element->Attribute("Type");
    const uint32_t type = ParseDeclarationType(typeText ? typeText : "", typeError);
    const uint32_t usage = ParseDeclarationUsage(semantics, usageError);
    // Taken before the words are judged: a rejected register uses up an index.
    const uint32_t usageIndex = m_usageCounters[usage]++;

    if (!typeError.empty()) {
        AddMessage(FormatMessageText("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n",
                                     AttributeShown(element, "Type").c_str(), typeError.c_str()));
    }
    if (!usageError.empty()) {
        AddMessage(FormatMessageText("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n",
                                     semantics, usageError.c_str()));
    }
    if (typeError.empty() && usageError.empty()) {
        D3DVERTEXELEMENT9 vertexElement = {m_streamIndex, m_offset, BYTE(type), 0, BYTE(usage),
                                           BYTE(usageIndex)};
        m_declarationElements.push_back(vertexElement);
        m_offset = uint16_t(m_offset + GetDeclarationTypeSize(type));
    }
    m_declarationSemantics.push_back(semantics);
}
