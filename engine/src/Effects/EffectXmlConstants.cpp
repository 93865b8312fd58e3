// Shader constants of effect XML: "VertexShaderConstant" and
// "PixelShaderConstant" bind a variable, or a literal float4, to a range of
// constant registers.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "Engine/DecimalText.h"
#include "Engine/EffectStates.h"
#include "Engine/EffectXmlParser.h"
#include "EffectXmlText.h"

namespace {

// An "ArraySize" beyond what any device holds (Direct3D 9 has at most 8192
// float constants) is refused instead of becoming a variable's capacity.
const long long MAX_ARRAY_SIZE = 8192;

const char *const CONSTANT_TYPE_LIST =
    "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";

// Reads like atoi (blanks, a sign, the leading digits; 0 without digits), but
// saturates instead of overflowing.
long long ReadDecimal(const char *text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value < LLONG_MAX / 10)
            value = value * 10 + (*text - '0');
    }
    return negative ? -value : value;
}

} // namespace

int32_t ParseShaderConstantType(const std::string &word, std::string &error) {
    static const char *const words[] = {"Float4", "Matrix", "MatrixArray", "MatrixArray4x3",
                                        "Float4Array"};
    for (int32_t i = 0; i < 5; ++i) {
        if (EqualsNoCase(word, words[i]))
            return i;
    }
    error = CONSTANT_TYPE_LIST;
    return 0;
}

// "(x, y, z, w)" as sscanf reads it with "(%f, %f, %f, %f)": the bracket
// first, blanks before each number, a comma right after each but the last,
// and nothing asked after the last.
bool ParseFloat4Value(const char *text, EffectVariable &variable) {
    if (!text || *text++ != '(')
        return false;
    float values[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *text++ != ',')
            return false;
        if (!ReadDecimalFloat(text, values[i], &text))
            return false;
    }
    variable.SetVector(D3DXVECTOR4(values[0], values[1], values[2], values[3]));
    return true;
}

void EffectXmlParser::ReadVertexShaderConstant(const TiXmlElement *element) {
    ReadShaderConstant(element, VertexShaderKind);
}

void EffectXmlParser::ReadPixelShaderConstant(const TiXmlElement *element) {
    ReadShaderConstant(element, PixelShaderKind);
}

void EffectXmlParser::ReadShaderConstant(const TiXmlElement *element, ShaderKind kind) {
    const bool vertex = kind == VertexShaderKind;
    const char *const elementName = vertex ? "VertexShaderConstant" : "PixelShaderConstant";
    const char *registerText = element->Attribute("Register");
    const char *typeText = element->Attribute("Type");
    const char *valueText = element->Attribute("Value");
    const char *arraySizeText = element->Attribute("ArraySize");

    std::string error;
    const ShaderConstantType type =
        ShaderConstantType(typeText ? ParseShaderConstantType(typeText, error) : 0);
    if (!typeText)
        error = CONSTANT_TYPE_LIST;
    if (!error.empty()) {
        AddMessage(FormatMessageText("Error in %s->Type: Find %s; Expected %s\n", elementName,
                                     AttributeShown(element, "Type").c_str(), error.c_str()));
        return;
    }

    long long size = arraySizeText ? ReadDecimal(arraySizeText) : 1;
    if (size < 0 || size > MAX_ARRAY_SIZE) {
        AddMessage(FormatMessageText("Error in %s->ArraySize: Find %s; Expected a number from 0 to %lld\n",
                                     elementName, arraySizeText, MAX_ARRAY_SIZE));
        return;
    }
    if (type == ShaderConstantMatrixArray4x3)
        size *= 3;

    int64_t &counter = vertex ? m_vertexRegister : m_pixelRegister;
    long long startRegister = counter;
    if (registerText) {
        startRegister = -1;
        if (std::sscanf(registerText, "%lli", &startRegister) != 1)
            startRegister = -1;
    }
    const bool fourRegisters = type == ShaderConstantMatrix || type == ShaderConstantMatrixArray;
    // Registers are counted from 0: a negative one names none, and the next
    // constant without "Register" does not follow it below 0.
    const long long counted = std::min<long long>(std::max<long long>(startRegister, -1), UINT32_MAX);
    counter = std::max<long long>(0, counted + size * (fourRegisters ? 4 : 1));
    if (startRegister < 0 || startRegister > UINT32_MAX) {
        AddMessage(FormatMessageText("Error in %s->Register: Find %s; Expected Integer\n",
                                     elementName, AttributeShown(element, "Register").c_str()));
        return;
    }

    std::string variableName;
    if (valueText && ParseVariableReference(valueText, variableName)) {
        std::string components[4];
        if (const char *params = element->Attribute("Params")) {
            for (std::string &component : components)
                component = params;
        }
        static const char *const componentAttributes[] = {"ParamX", "ParamY", "ParamZ", "ParamW"};
        for (int i = 0; i < 4; ++i) {
            if (const char *param = element->Attribute(componentAttributes[i]))
                components[i] = param;
        }
        m_technique.DeclareVariable(variableName, m_passIndex, components[0], components[1],
                                    components[2], components[3]);
        const EffectVariablePtr variable = m_technique.GetVariable(variableName);
        variable->SetArrayCapacity(uint32_t(size));
        if (type == ShaderConstantMatrixArray)
            variable->SetMatrixArray(nullptr, 0);
        else if (type == ShaderConstantMatrixArray4x3 || type == ShaderConstantFloat4Array)
            variable->SetVectorArray(nullptr, 0);
        if (vertex)
            m_pass.AddVertexShaderConstant(DWORD(startRegister), type, variable, DWORD(size));
        else
            m_pass.AddPixelShaderConstant(DWORD(startRegister), type, variable, DWORD(size));
        ConstantHeader header{uint32_t(startRegister), typeText, variableName, uint32_t(size)};
        (vertex ? m_vertexHeaders : m_pixelHeaders).push_back(header);
        return;
    }

    EffectVariable literal("", "");
    if (ParseFloat4Value(valueText, literal)) {
        if (vertex)
            m_pass.AddLocalVertexShaderConstant(DWORD(startRegister), type, literal);
        else
            m_pass.AddLocalPixelShaderConstant(DWORD(startRegister), type, literal);
        return;
    }
    AddMessage(FormatMessageText("Error in %s->Value: Find %s; Expected variable or vector\n",
                                 elementName, AttributeShown(element, "Value").c_str()));
}
