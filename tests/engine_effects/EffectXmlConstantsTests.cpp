#include <gtest/gtest.h>

#include "EffectTestSupport.h"

namespace {

struct ParsedPass {
    ParsedEffect parsed;
    std::string vertexHeader;
    std::string pixelHeader;
    const Technique &technique() const { return parsed.effect.GetTechnique(0); }
    const Pass &pass() const { return technique().GetPass(0); }
};

// Parses one pass and keeps the reader's generated headers of that pass.
ParsedPass ReadPass(const std::string &content) {
    ParsedPass result;
    RecordingShaderFactory factory;
    EffectXmlParser parser(factory);
    const std::string text =
        "<Effect><Name>E</Name><Technique><Pass>" + content + "</Pass></Technique></Effect>";
    result.parsed.result = parser.Parse(text.data(), text.size(), &result.parsed.effect);
    result.parsed.messages = parser.GetMessageList();
    // A shader is handed the declarations its source names: one naming every
    // variable of the pass gets them all.
    std::string source;
    for (size_t at = text.find("Variable:"); at != std::string::npos; at = text.find("Variable:", at)) {
        at += 9;
        const size_t end = text.find_first_of("'\"", at);
        source += " " + text.substr(at, end - at);
    }
    result.vertexHeader = parser.MakeVertexShaderHeader(source);
    result.pixelHeader = parser.MakePixelShaderHeader(source);
    for (std::string *header : {&result.vertexHeader, &result.pixelHeader}) {
        EXPECT_EQ(source, header->substr(header->size() - source.size()));
        header->resize(header->size() - source.size());
    }
    return result;
}

std::vector<DWORD> Registers(const std::vector<Pass::ShaderConstantEntry> &constants) {
    std::vector<DWORD> registers;
    for (const auto &constant : constants)
        registers.push_back(constant.startRegister);
    return registers;
}

} // namespace

TEST(EffectXmlConstants, RegistersFollowEachOther) {
    ParsedPass read = ReadPass(
        "<VertexShaderConstant Type='Matrix' Value='Variable:WorldViewProj'/>"
        "<VertexShaderConstant Type='Float4' Value='Variable:Light'/>"
        "<VertexShaderConstant Type='MatrixArray4x3' ArraySize='20' Value='Variable:Bones'/>"
        "<VertexShaderConstant Type='Float4' Value='Variable:After'/>"
        "<PixelShaderConstant Type='float4' Value='Variable:Tint'/>"
        "<PixelShaderConstant Register='0x10' Type='Float4' Value='(1, 0, 0, 1)'/>"
        "<PixelShaderConstant Type='Float4' Value='(1, 0, 0, 1)'/>"
        "<PixelShaderConstant Register='010' Type='Float4' Value='(1, 0, 0, 1)'/>");
    EXPECT_TRUE(read.parsed.messages.empty());
    EXPECT_EQ((std::vector<DWORD>{0, 4, 5, 65}), Registers(read.pass().GetVertexShaderConstants()));
    EXPECT_EQ((std::vector<DWORD>{0, 16, 17, 8}), Registers(read.pass().GetPixelShaderConstants()));
    EXPECT_EQ("float4x4 WorldViewProj : register(c0);\n"
              "float4 Light : register(c4);\n"
              "float4x3 Bones[20] : register(c5);\n"
              "float4 After : register(c65);\n",
              read.vertexHeader);
    // Literal constants have no header line.
    EXPECT_EQ("\nfloat4 Tint : register(c0);\n\n", read.pixelHeader);
    const Pass::ShaderConstantEntry &bones = read.pass().GetVertexShaderConstants()[2];
    EXPECT_EQ(ShaderConstantMatrixArray4x3, bones.type);
    EXPECT_EQ(60u, bones.arraySize);
    EXPECT_EQ(60u, bones.variable->GetArrayCapacity());
    EXPECT_EQ(TVVectorArray, bones.variable->GetType());
    EXPECT_EQ(0u, bones.variable->GetVectorArrayCount());
}

TEST(EffectXmlConstants, ArraySizes) {
    ParsedPass read = ReadPass(
        "<VertexShaderConstant Type='MatrixArray' ArraySize='1' Value='Variable:One'/>"
        "<VertexShaderConstant Type='Float4Array' ArraySize='none' Value='Variable:Zero'/>"
        "<VertexShaderConstant Type='Float4' ArraySize='3' Value='Variable:Three'/>"
        "<VertexShaderConstant Type='Matrix' ArraySize='3' Value='Variable:Twelve'/>"
        "<VertexShaderConstant Type='MatrixArray' ArraySize='2' Value='Variable:Pair'/>"
        "<VertexShaderConstant Type='Float4' Value='Variable:Last'/>");
    EXPECT_EQ((std::vector<DWORD>{0, 4, 4, 7, 19, 27}), Registers(read.pass().GetVertexShaderConstants()));
    EXPECT_EQ("float4x4 One : register(c0);\n"
              "float4 Zero : register(c4);\n"
              "float4 Three : register(c4);\n"
              "float4x4 Twelve : register(c7);\n"
              "float4x4 Pair[2] : register(c19);\n"
              "float4 Last : register(c27);\n",
              read.vertexHeader);
    const Technique &technique = read.technique();
    EXPECT_EQ(TVMatrixArray, technique.GetVariables().at("One").variable->GetType());
    EXPECT_EQ(TVVectorArray, technique.GetVariables().at("Zero").variable->GetType());
    EXPECT_EQ(0u, technique.GetVariables().at("Zero").variable->GetArrayCapacity());
    EXPECT_EQ(TVUndefined, technique.GetVariables().at("Three").variable->GetType());
}

TEST(EffectXmlConstants, LiteralValues) {
    const struct {
        const char *value;
        bool accepted;
    } cases[] = {
        {"(1, 0.5, 0, 1)", true},  {"(1,0.5,0,1)", true},       {"(1, 0.5, 0, 1", true},
        {"( 1, 0.5, 0, 1)", true}, {"1, 0.5, 0, 1", false},     {"(1 0.5 0 1)", false},
        {"(1 , 0.5, 0, 1)", false}, {" (1, 0.5, 0, 1)", false}, {"(1, 0.5, 0)", false},
    };
    for (const auto &c : cases) {
        ParsedPass read = ReadPass(std::string("<PixelShaderConstant Register='2' Type='Float4' Value='") +
                                   c.value + "'/>");
        const auto &constants = read.pass().GetPixelShaderConstants();
        ASSERT_EQ(c.accepted ? 1u : 0u, constants.size()) << c.value;
        if (c.accepted) {
            const EffectVariable &variable = *constants[0].variable;
            EXPECT_EQ(TVVector, variable.GetType());
            EXPECT_EQ(0.5f, variable.GetVector().y);
            EXPECT_EQ(1.0f, variable.GetVector().w);
            EXPECT_EQ(0u, constants[0].arraySize);
            EXPECT_TRUE(read.technique().GetVariables().empty());
        } else {
            EXPECT_EQ((std::vector<std::string>{std::string("Error in PixelShaderConstant->Value: Find ") +
                                                c.value + "; Expected variable or vector\n"}),
                      read.parsed.messages);
        }
    }
}

TEST(EffectXmlConstants, LiteralWithMatrixTypeHoldsOnlyTheVector) {
    ParsedPass read = ReadPass("<VertexShaderConstant Type='Matrix' Value='(2, 2, 2, 2)'/>"
                               "<VertexShaderConstant Type='Float4' Value='Variable:'/>");
    const auto &constants = read.pass().GetVertexShaderConstants();
    ASSERT_EQ(2u, constants.size());
    EXPECT_EQ(ShaderConstantMatrix, constants[0].type);
    EXPECT_EQ(TVVector, constants[0].variable->GetType());
    EXPECT_EQ(1.0f, constants[0].variable->GetMatrix()._11);
    EXPECT_EQ(4u, constants[1].startRegister);
    EXPECT_EQ("", constants[1].variable->GetName());
}

TEST(EffectXmlConstants, ComponentNames) {
    ParsedPass read = ReadPass(
        "<PixelShaderConstant Type='Float4' Value='Variable:Color' Params='C' ParamW='Alpha'/>"
        "<PixelShaderConstant Type='Float4' Value='Variable:Color' Params='Other'/>"
        "<PixelShaderConstant Type='Float4' Value='Variable:Plain'/>"
        "<PixelShaderConstant Type='Float4' Value='Variable:Some' ParamY='Green'/>");
    const VariableTable &variables = read.technique().GetVariables();
    const VariableEntry &color = variables.at("Color");
    EXPECT_EQ("C", color.componentNames[0]);
    EXPECT_EQ("C", color.componentNames[2]);
    EXPECT_EQ("Alpha", color.componentNames[3]);
    EXPECT_EQ("", variables.at("Plain").componentNames[0]);
    EXPECT_EQ("", variables.at("Some").componentNames[0]);
    EXPECT_EQ("Green", variables.at("Some").componentNames[1]);
    EXPECT_EQ(4u, read.pass().GetPixelShaderConstants().size());
}

TEST(EffectXmlConstants, Messages) {
    const char *typeList = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";
    const struct {
        const char *element;
        std::string message;
        DWORD nextRegister;
    } cases[] = {
        {"<VertexShaderConstant Type='Float3' Value='Variable:X'/>",
         std::string("Error in VertexShaderConstant->Type: Find Float3; Expected ") + typeList + "\n", 0},
        {"<PixelShaderConstant Value='Variable:X'/>",
         std::string("Error in PixelShaderConstant->Type: Find (null); Expected ") + typeList + "\n", 0},
        {"<VertexShaderConstant Register='c4' Type='Float4' Value='Variable:X'/>",
         "Error in VertexShaderConstant->Register: Find c4; Expected Integer\n", 0},
        {"<VertexShaderConstant Register='-1' Type='Matrix' Value='Variable:X'/>",
         "Error in VertexShaderConstant->Register: Find -1; Expected Integer\n", 3},
        {"<VertexShaderConstant Register='-7' Type='Float4' Value='Variable:X'/>",
         "Error in VertexShaderConstant->Register: Find -7; Expected Integer\n", 0},
        {"<VertexShaderConstant Type='Float4'/>",
         "Error in VertexShaderConstant->Value: Find (null); Expected variable or vector\n", 1},
        {"<VertexShaderConstant Type='Float4Array' ArraySize='-1' Value='Variable:X'/>",
         "Error in VertexShaderConstant->ArraySize: Find -1; Expected a number from 0 to 8192\n", 0},
        {"<VertexShaderConstant Type='MatrixArray' ArraySize='4294967297' Value='Variable:X'/>",
         "Error in VertexShaderConstant->ArraySize: Find 4294967297; Expected a number from 0 to 8192\n", 0},
        {"<VertexShaderConstant Type='MatrixArray' ArraySize='99999999999999999999999' Value='Variable:X'/>",
         "Error in VertexShaderConstant->ArraySize: Find 99999999999999999999999; Expected a number from 0 to 8192\n", 0},
    };
    for (const auto &c : cases) {
        // A constant after the rejected one shows where the register counter stands.
        const bool vertex = std::string(c.element).find("<Vertex") == 0;
        const std::string follower = vertex ? "<VertexShaderConstant Type='Float4' Value='Variable:Next'/>"
                                            : "<PixelShaderConstant Type='Float4' Value='Variable:Next'/>";
        ParsedPass read = ReadPass(c.element + follower);
        EXPECT_EQ((std::vector<std::string>{c.message}), read.parsed.messages) << c.element;
        const auto &constants = vertex ? read.pass().GetVertexShaderConstants()
                                       : read.pass().GetPixelShaderConstants();
        ASSERT_EQ(1u, constants.size()) << c.element;
        EXPECT_EQ(c.nextRegister, constants[0].startRegister) << c.element;
        EXPECT_EQ(0u, read.technique().GetVariables().count("X")) << c.element;
    }
}

TEST(EffectXmlConstants, RegisterBeyondThirtyTwoBitsIsRefused) {
    ParsedPass read = ReadPass(
        "<VertexShaderConstant Register='99999999999999999999' Type='Matrix' Value='Variable:X'/>"
        "<VertexShaderConstant Register='4294967296' Type='Float4' Value='Variable:Y'/>"
        "<VertexShaderConstant Register='7' Type='Float4' Value='Variable:Z'/>");
    EXPECT_EQ((std::vector<std::string>{
                  "Error in VertexShaderConstant->Register: Find 99999999999999999999; Expected Integer\n",
                  "Error in VertexShaderConstant->Register: Find 4294967296; Expected Integer\n"}),
              read.parsed.messages);
    EXPECT_EQ((std::vector<DWORD>{7}), Registers(read.pass().GetVertexShaderConstants()));
}

TEST(EffectXmlConstants, LargestArraySizeIsAccepted) {
    ParsedPass read = ReadPass("<VertexShaderConstant Type='Float4Array' ArraySize='8192' Value='Variable:Big'/>");
    EXPECT_TRUE(read.parsed.messages.empty());
    EXPECT_EQ(8192u, read.technique().GetVariables().at("Big").variable->GetArrayCapacity());
}

TEST(EffectXmlConstants, ParseShaderConstantType) {
    std::string error;
    EXPECT_EQ(3, ParseShaderConstantType("matrixarray4x3", error));
    EXPECT_EQ(4, ParseShaderConstantType("FLOAT4ARRAY", error));
    EXPECT_EQ("", error);
    EXPECT_EQ(0, ParseShaderConstantType("Vector", error));
    EXPECT_EQ("\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"", error);
}

TEST(EffectXmlConstants, ParseFloat4ValueFollowsTheTypeRule) {
    EffectVariable dword("d", "");
    dword.SetDWORD(3);
    EXPECT_TRUE(ParseFloat4Value("(1, 2, 3, 4)", dword));
    EXPECT_EQ(TVDWORD, dword.GetType());
    EXPECT_EQ(0.0f, dword.GetVector().x);
    EXPECT_FALSE(ParseFloat4Value(nullptr, dword));
}
