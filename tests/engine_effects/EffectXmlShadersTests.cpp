// Declarations and shaders of effect XML, read with a factory that records what
// the reader asks of D3DX and the device.

#include <gtest/gtest.h>

#include <algorithm>

#include "EffectTestSupport.h"
#include "Engine/MetaEffectWork.h"

namespace {

const char ASSEMBLED_VS[] = "<Code><![CDATA[vs_1_1\ndcl_position v0\nmov oPos, v0\n]]></Code>";

std::string Declaration(const std::string &streams) { return "<Declaration>" + streams + "</Declaration>"; }

// A null argument leaves the attribute out altogether, which differs from an empty value.
// RejectedRegisters uses this to reach the messages for an absent number, type or semantics.
std::string Register(const char *number, const char *type, const char *semantics) {
    std::string text = "<Register";
    if (number)
        text += std::string(" Number='") + number + "'";
    if (type)
        text += std::string(" Type='") + type + "'";
    if (semantics)
        text += std::string(" Semantics='") + semantics + "'";
    return text + "/>";
}

// Holds what a test looks at after the reader is gone: the elements and semantics are copied out
// of the parser, and the factory keeps the record of the requests made to it.
struct Read {
    ParsedEffect parsed;
    RecordingShaderFactory factory;
    std::vector<D3DVERTEXELEMENT9> elements;
    std::vector<std::string> semantics;
};

// Reads an effect; the shader elements go to the recording factory.
void ReadEffect(Read &read, const std::string &techniques) {
    // The parser is local, so once this returns the effect alone keeps what was built; tests that
    // count live objects depend on that. Failure settings of the factory have to be made before
    // the call.
    EffectXmlParser parser(read.factory);
    const std::string text = "<Effect><Name>E</Name>" + techniques + "</Effect>";
    read.parsed.result = parser.Parse(text.data(), text.size(), &read.parsed.effect);
    read.parsed.messages = parser.GetMessageList();
    read.elements = parser.GetDeclarationElements();
    read.semantics = parser.GetDeclarationSemantics();
}

void ReadPass(Read &read, const std::string &pass) {
    ReadEffect(read, "<Technique><Pass>" + pass + "</Pass></Technique>");
}

// Plain integers stand in for D3DVERTEXELEMENT9, which has no comparison and whose byte fields
// would print as characters in a failed check.
struct Element {
    int stream, offset, type, usage, usageIndex;
};

std::vector<Element> Elements(const std::vector<D3DVERTEXELEMENT9> &elements) {
    std::vector<Element> result;
    for (const D3DVERTEXELEMENT9 &e : elements) {
        EXPECT_EQ(0, e.Method);
        result.push_back(Element{e.Stream, e.Offset, e.Type, e.Usage, e.UsageIndex});
    }
    return result;
}

// Must stay in the namespace of Element: the comparison of two vectors finds it by
// argument-dependent lookup, and gtest finds the stream operator below in the same way.
bool operator==(const Element &a, const Element &b) {
    return a.stream == b.stream && a.offset == b.offset && a.type == b.type && a.usage == b.usage &&
           a.usageIndex == b.usageIndex;
}

std::ostream &operator<<(std::ostream &out, const Element &e) {
    return out << "{" << e.stream << "," << e.offset << "," << e.type << "," << e.usage << ","
               << e.usageIndex << "}";
}

// The same values as D3DDECL_END: stream 0xFF and type 17, the unused type.
const Element END = {0xFF, 0, 17, 0, 0};

} // namespace

TEST(EffectXmlDeclarations, ElementsLaidOutInReadingOrder) {
    Read read;
    ReadPass(read, "<VertexShader>" +
                       Declaration("<Stream>" + Register("0", "FLOAT3", "Position") +
                                   Register("2", "float3", "Normal") + Register("1", "Float2", "TexCoord") +
                                   Register("0x1", "FLOAT2", "TexCoord") + "</Stream>"
                                   "<Stream/>"
                                   "<Stream>" + Register("0", "FLOAT4", "TANGENT") +
                                   Register("0", "COLOR", "texcoord") + "</Stream>") +
                       ASSEMBLED_VS + "</VertexShader>");
    EXPECT_TRUE(read.parsed.messages.empty());
    // Offsets come from the sizes of the elements before, not from the Number attribute: two
    // FLOAT3 of 12 bytes and a FLOAT2 of 8 give 0, 12, 24 and 32. The empty second stream keeps
    // its number, so the next elements lie in stream 2 and start at 0 again. Usage indices count
    // per usage across the streams: the three TEXCOORD elements (usage 5) get 0, 1 and 2, the last
    // one at offset 16, behind a FLOAT4.
    const std::vector<Element> expected = {
        {0, 0, 2, 0, 0}, {0, 12, 2, 3, 0}, {0, 24, 1, 5, 0}, {0, 32, 1, 5, 1},
        {2, 0, 3, 6, 0}, {2, 16, 4, 5, 2}, END,
    };
    EXPECT_EQ(expected, Elements(read.elements));
    ASSERT_EQ(1u, read.factory.declarations.size());
    EXPECT_EQ(expected, Elements(read.factory.declarations[0]));
    // The exact texts set their inputs; capitals and other words count as a position.
    const Pass &pass = read.parsed.effect.GetTechnique(0).GetPass(0);
    EXPECT_EQ(DWORD(1 | 2 | 4), pass.GetVertexInputs());
    // The TANGENT element is laid out, but that spelling does not ask for tangents;
    // RejectedRegisters shows that "Tangent" does.
    EXPECT_FALSE(pass.NeedsTangents());
}

TEST(EffectXmlDeclarations, RejectedRegisters) {
    const std::string typeList = "COLOR, FLOAT1, FLOAT2, FLOAT3, FLOAT4, SHORT2, SHORT4, UBYTE4";
    const std::string usageList = "BINORMAL, BLENDINDICES, BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD";
    Read read;
    ReadPass(read, "<VertexShader>" +
                       Declaration("<Stream>" + Register("0", "FLOAT3", nullptr) +
                                   Register(nullptr, "FLOAT3", "Position") + Register("-1", "FLOAT3", "Position") +
                                   Register("x", "FLOAT3", "Position") + Register("0", "DOUBLE", "TexCoord") +
                                   Register("0", "HALF", "Fog") + Register("0", "FLOAT2", "PSize") +
                                   Register("0", nullptr, "Normal") + Register("0", "FLOAT2", "TexCoord") +
                                   Register("0", "FLOAT2", "Tangent") + "</Stream>") +
                       ASSEMBLED_VS + "</VertexShader>");
    // Each rejected register gives one message. The one with type HALF and semantics Fog has two
    // unknown words and is reported for its type alone, so the type is looked up before the usage.
    // Number may be decimal or, as in the layout test above, hexadecimal, but not negative.
    const std::vector<std::string> expectedMessages = {
        "Error in Declaration->Stream->Register->Semantics: empty value\n",
        "Error in Declaration->Stream->Register->Number: Find (null); Expected Integer\n",
        "Error in Declaration->Stream->Register->Number: Find -1; Expected Integer\n",
        "Error in Declaration->Stream->Register->Number: Find x; Expected Integer\n",
        "Error in Declaration->Stream->Register->Type: Find DOUBLE; Expected one of: " + typeList + "\n",
        "Error in Declaration->Stream->Register->Type: Find HALF; Expected one of: " + typeList + "\n",
        "Error in Declaration->Stream->Register->Semantic: Find Fog; Expected one of: " + usageList + "\n",
        "Error in Declaration->Stream->Register->Semantic: Find PSize; Expected one of: " + usageList + "\n",
        "Error in Declaration->Stream->Register->Type: Find (null); Expected one of: " + typeList + "\n",
    };
    EXPECT_EQ(expectedMessages, read.parsed.messages);
    // Rejected registers used up their usage indices (a rejected semantics
    // word counts as usage 0), and later elements moved down.
    const std::vector<Element> expected = {{0, 0, 1, 5, 1}, {0, 8, 1, 6, 0}, END};
    // The good TexCoord gets usage index 1 because the one with type DOUBLE took 0. Rejected
    // registers take no space, so it lies at offset 0 and Tangent follows at 8, the size of a
    // FLOAT2.
    EXPECT_EQ(expected, Elements(read.elements));
    // Semantics are recorded before the type and usage are looked up, but not for a register with
    // a bad Number: the Position entries are absent, while Fog, PSize and the Normal without a
    // type are listed. This list can therefore be longer than the list of elements.
    EXPECT_EQ((std::vector<std::string>{"TexCoord", "Fog", "PSize", "Normal", "TexCoord", "Tangent"}),
              read.semantics);
    EXPECT_TRUE(read.parsed.effect.GetTechnique(0).GetPass(0).NeedsTangents());
}

TEST(EffectXmlDeclarations, DeclarationWithoutStreamsHoldsOnlyTheEndMarker) {
    Read read;
    // An empty Declaration still produces the end marker. That differs from having no Declaration
    // at all, which costs the technique, as ShaderWithoutDeclarationDropsTheTechnique shows.
    ReadPass(read, "<VertexShader><Declaration/>" + std::string(ASSEMBLED_VS) + "</VertexShader>");
    EXPECT_EQ((std::vector<Element>{END}), Elements(read.elements));
}

TEST(EffectXmlDeclarations, LastDeclarationServesLaterShaders) {
    Read read;
    ReadEffect(read,
               "<Technique><Pass><VertexShader>" +
                   Declaration("<Stream>" + Register("0", "FLOAT3", "Position") + "</Stream>") +
                   "</VertexShader></Pass></Technique>"
                   "<Technique><Pass><VertexShader>" + std::string(ASSEMBLED_VS) +
                   "</VertexShader></Pass></Technique>");
    // The first VertexShader holds a Declaration but no Code, so nothing is asked of the device
    // there. The single request comes from the shader of the second technique, which uses the
    // declaration read last, across the border of pass and technique, and takes its inputs from it
    // too.
    ASSERT_EQ(1u, read.factory.declarations.size());
    EXPECT_EQ((std::vector<Element>{{0, 0, 2, 0, 0}, END}), Elements(read.factory.declarations[0]));
    EXPECT_EQ(DWORD(1), read.parsed.effect.GetTechnique(1).GetPass(0).GetVertexInputs());
}

TEST(EffectXmlDeclarations, TypeSizes) {
    // Indexed by D3DDECLTYPE value: FLOAT1 to FLOAT4, D3DCOLOR, UBYTE4, SHORT2 and SHORT4. Type 8
    // is past the ones the reader accepts and gives 0.
    const uint32_t sizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 0};
    for (uint32_t type = 0; type < 9; ++type)
        EXPECT_EQ(sizes[type], GetDeclarationTypeSize(type));
    std::string error;
    // The same word names a usage (10) and a type (4), so the answer depends on which look-up is
    // asked. Both leave the error text empty on success.
    EXPECT_EQ(10u, ParseDeclarationUsage("color", error));
    EXPECT_EQ(4u, ParseDeclarationType("color", error));
    EXPECT_EQ("", error);
}

TEST(EffectXmlShaders, ShaderWithoutDeclarationDropsTheTechnique) {
    Read read;
    const int live = RecordingShaderFactory::LiveObjects();
    ReadEffect(read, "<Technique><Name>NoDecl</Name><Pass><VertexShader>" + std::string(ASSEMBLED_VS) +
                         "</VertexShader></Pass></Technique><Technique><Name>Next</Name></Technique>");
    EXPECT_EQ((std::vector<std::string>{
                  "Effect E: Failed to create vertex declaration: no Declaration before the shader\n"}),
              read.parsed.messages);
    // The device was never asked.
    EXPECT_TRUE(read.factory.declarations.empty());
    ASSERT_EQ(1, read.parsed.effect.GetTechniqueCount());
    EXPECT_EQ("Next", read.parsed.effect.GetTechnique(0).GetName());
    EXPECT_EQ(live, RecordingShaderFactory::LiveObjects());
}

TEST(EffectXmlShaders, DeviceFailuresDropTheTechniqueAndReleaseWhatWasMade) {
    // An object the device refuses costs the whole technique, while a failed compile, as in
    // CompilerMessagesAreFormatted, costs just the shader. Each case has its own block so that its
    // Read, with the effect in it, is destroyed before the count at the end.
    const int live = RecordingShaderFactory::LiveObjects();
    const std::string decl = Declaration("<Stream>" + Register("0", "FLOAT3", "Position") + "</Stream>");
    {
        Read read;
        read.factory.declarationResult = D3DERR_INVALIDCALL;
        ReadEffect(read, "<Technique><Pass><VertexShader>" + decl + ASSEMBLED_VS +
                             "</VertexShader></Pass><Pass/></Technique><Technique/>");
        EXPECT_EQ((std::vector<std::string>{"Effect E: Failed to create vertex declaration: D3DERR_INVALIDCALL\n"}),
                  read.parsed.messages);
        EXPECT_EQ(1, read.parsed.effect.GetTechniqueCount());
    }
    {
        Read read;
        read.factory.vertexShaderResult = E_FAIL;
        ReadEffect(read, "<Technique><Pass><VertexShader>" + decl + ASSEMBLED_VS + "</VertexShader></Pass></Technique>");
        EXPECT_EQ((std::vector<std::string>{"Effect E: Failed to create vertex shader: E_FAIL\n"}),
                  read.parsed.messages);
        EXPECT_EQ(0, read.parsed.effect.GetTechniqueCount());
    }
    {
        Read read;
        read.factory.pixelShaderResult = D3DERR_INVALIDCALL;
        ReadEffect(read, "<Technique><Pass><PixelShader><Code>ps_1_1\nmov r0, v0</Code>"
                         "</PixelShader></Pass></Technique>");
        EXPECT_EQ((std::vector<std::string>{"Effect E: Failed to create pixel shader: D3DERR_INVALIDCALL\n"}),
                  read.parsed.messages);
        EXPECT_EQ(0, read.parsed.effect.GetTechniqueCount());
    }
    EXPECT_EQ(live, RecordingShaderFactory::LiveObjects());
}

TEST(EffectXmlShaders, MatchMakesTheFollowingCodeConditional) {
    Read read;
    // A Match applies to the Code that follows it in the same element. In the first element the
    // first Code comes before the Match and is unconditional, and the second gets Mode = 2. The
    // last Match has no Code behind it, so its variable Other is not used by the technique. In the
    // second element each Match is refused in its own way: no variable, no Equal, and an Equal
    // that is not a number.
    ReadPass(read, "<PixelShader><Code>ps_1_1</Code><Match Value='Variable:Mode' Equal='2' Default='1'/>"
                   "<Code>ps_1_1</Code><Match Value='Variable:Other' Equal='5'/></PixelShader>"
                   "<PixelShader><Match Value='Mode' Equal='1'/><Match Value='Variable:Mode'/>"
                   "<Match Value='Variable:Mode' Equal='x'/><Code>ps_1_1</Code></PixelShader>");
    EXPECT_EQ((std::vector<std::string>{"Expected variable in 'Value' attribute\n",
                                        "Expected integer in 'Equal' attribute\n",
                                        "Expected integer in 'Equal' attribute\n"}),
              read.parsed.messages);
    const Technique &technique = read.parsed.effect.GetTechnique(0);
    const auto &shaders = technique.GetPass(0).GetPixelShaders();
    ASSERT_EQ(3u, shaders.size());
    EXPECT_FALSE(shaders[0].matchVariable);
    EXPECT_EQ(0u, shaders[0].matchValue);
    ASSERT_TRUE(shaders[1].matchVariable);
    EXPECT_EQ("Mode", shaders[1].matchVariable->GetName());
    EXPECT_EQ(2u, shaders[1].matchValue);
    // Default gave the variable its starting value.
    EXPECT_EQ(TVDWORD, shaders[1].matchVariable->GetType());
    EXPECT_EQ(1u, shaders[1].matchVariable->GetDWORD());
    // A Match whose Equal fails keeps the name with the earlier Equal (0).
    ASSERT_TRUE(shaders[2].matchVariable);
    EXPECT_EQ("Mode", shaders[2].matchVariable->GetName());
    // Neither the 2 nor the 5 of the first element is left, so the value to match starts again at
    // 0 in each PixelShader element.
    EXPECT_EQ(0u, shaders[2].matchValue);
    EXPECT_TRUE(technique.IsVariableUsedInPass(0, "Mode"));
    EXPECT_FALSE(technique.IsVariableUsed("Other"));
}

TEST(EffectXmlShaders, DefaultLeavesOtherTypesAlone) {
    Read read;
    ReadPass(read, "<PixelShaderConstant Type='Float4Array' ArraySize='2' Value='Variable:Mode'/>"
                   "<PixelShader><Match Value='Variable:Mode' Equal='1' Default='3'/><Code>ps_1_1</Code></PixelShader>");
    // The constant gave Mode its type before the Match was read, so Default has no effect and
    // GetDWORD answers 0 for a vector array. In the second reading the type is still open, but a
    // negative Default is not taken either.
    const EffectVariable &mode = *read.parsed.effect.GetTechnique(0).GetVariables().at("Mode").variable;
    EXPECT_EQ(TVVectorArray, mode.GetType());
    EXPECT_EQ(0u, mode.GetDWORD());
    Read second;
    ReadPass(second, "<PixelShaderConstant Type='Float4' Value='(1, 1, 1, 1)'/>"
                     "<RenderState State='TEXTUREFACTOR' Value='Variable:Mode'/>"
                     "<PixelShader><Match Value='Variable:Mode' Equal='1' Default='-4'/><Code>ps_1_1</Code></PixelShader>");
    EXPECT_EQ(TVUndefined, second.parsed.effect.GetTechnique(0).GetVariables().at("Mode").variable->GetType());
}

TEST(EffectXmlShaders, NamedShadersAreLinkedLater) {
    Read read;
    // The factory fails the source that holds this word, so the shader named Broken is not built
    // and its name cannot be linked.
    read.factory.failWhenSourceHas = "bad";
    const int live = RecordingShaderFactory::LiveObjects();
    const std::string decl = Declaration("<Stream>" + Register("0", "FLOAT3", "Position") +
                                         Register("0", "FLOAT3", "Tangent") + "</Stream>");
    ReadEffect(read,
               "<Technique><Pass>"
               "<VertexShader Link='Later'/>"
               "<VertexShader Name='Skin'>" + decl + ASSEMBLED_VS + "</VertexShader>"
               "<PixelShader Name='Flat'><Code>ps_1_1</Code></PixelShader>"
               "<PixelShader Name='Broken'><Code Type='hlsl'>bad</Code></PixelShader>"
               "</Pass></Technique>"
               "<Technique><Pass>"
               "<VertexShader Link='Skin'><Match Value='Variable:Bones' Equal='4'/></VertexShader>"
               "<VertexShader Link='Skin'>" + ASSEMBLED_VS + "</VertexShader>"
               "<PixelShader Link='Flat'/><PixelShader Link='Broken'/>"
               "</Pass></Technique>");
    ASSERT_EQ(2, read.parsed.effect.GetTechniqueCount());
    const std::vector<std::string> &messages = read.parsed.messages;
    // No shader is named Later, the compile of Broken fails, and the link to Broken then finds
    // nothing. A link without a target costs one message and adds no entry; both techniques stay.
    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ("Can't find link to vertex shader Later\n", messages[0]);
    EXPECT_EQ(0u, messages[1].find("Error in pixel shader: \n"));
    EXPECT_EQ("Can't find link to pixel shader Broken\n", messages[2]);

    const Pass &first = read.parsed.effect.GetTechnique(0).GetPass(0);
    const Pass &second = read.parsed.effect.GetTechnique(1).GetPass(0);
    ASSERT_EQ(1u, first.GetVertexShaders().size());
    // Skin linked with a Match gives entry 0. The next element has both Link and Code: its own
    // Code gives entry 1, then the link adds entry 2. The first pass has one entry because its
    // link to Later failed.
    ASSERT_EQ(3u, second.GetVertexShaders().size());
    // Linked entries share the named objects; built before linked.
    EXPECT_EQ(first.GetVertexShaders()[0].shader.Get(), second.GetVertexShaders()[0].shader.Get());
    EXPECT_EQ(first.GetVertexShaders()[0].declaration.Get(), second.GetVertexShaders()[0].declaration.Get());
    EXPECT_EQ("Bones", second.GetVertexShaders()[0].matchVariable->GetName());
    EXPECT_EQ(4u, second.GetVertexShaders()[0].matchValue);
    EXPECT_NE(first.GetVertexShaders()[0].shader.Get(), second.GetVertexShaders()[1].shader.Get());
    EXPECT_EQ(first.GetVertexShaders()[0].shader.Get(), second.GetVertexShaders()[2].shader.Get());
    // The declaration of Skin has the register with Tangent, and a pass that gets the shader by
    // link needs tangents as well.
    EXPECT_TRUE(second.NeedsTangents());
    ASSERT_EQ(1u, second.GetPixelShaders().size());
    EXPECT_EQ(first.GetPixelShaders()[0].shader.Get(), second.GetPixelShaders()[0].shader.Get());
    // The reader is gone: only the effect holds the objects, and releases them.
    read.parsed.effect = Effect();
    EXPECT_EQ(live, RecordingShaderFactory::LiveObjects());
}

TEST(EffectXmlShaders, CodeWithoutSourceBuildsNothing) {
    Read read;
    // The three Codes hold a comment, a child element and nothing. None has text, so no compile is
    // asked for and no message is written.
    ReadPass(read, "<PixelShader><Code><!-- none --></Code><Code><x/></Code><Code/></PixelShader>");
    EXPECT_TRUE(read.parsed.messages.empty());
    EXPECT_TRUE(read.factory.compiles.empty());
}

TEST(EffectXmlShaders, CompileArgumentsAndHeaders) {
    Read read;
    ReadPass(read,
             "<Stage><Texture Value='Variable:DiffuseTexture'/></Stage>"
             "<PixelShaderConstant Register='2' Type='Float4' Value='Variable:LightColor'/>"
             "<VertexShaderConstant Type='Matrix' Value='Variable:WorldViewProj'/>"
             "<VertexShader>" + Declaration("<Stream>" + Register("0", "FLOAT3", "Position") + "</Stream>") +
             "<Code Type='HLSL'>float4 main() : POSITION { return WorldViewProj[0]; }</Code>"
             "<Code Type='hlsl' Profile='vs_3_0' Entry='Other'>body</Code></VertexShader>"
             "<PixelShader><Code Type='hlsl'><![CDATA[float4 main() : COLOR\n{ return LightColor * tex2D(DiffuseTexture, 0); }]]></Code>"
             "<Code>ps_2_0</Code></PixelShader>"
             "<PixelShaderConstant Type='Float4' Value='Variable:TooLate'/>");
    // Compiles are recorded in reading order: the two of the vertex shader, then the two of the
    // pixel shader. The first leaves Profile and Entry out and gets vs_2_0 and main; the second
    // sets both.
    ASSERT_EQ(4u, read.factory.compiles.size());
    const auto &vs = read.factory.compiles[0];
    EXPECT_TRUE(vs.hlsl);
    EXPECT_EQ("main", vs.entry);
    EXPECT_EQ("vs_2_0", vs.profile);
    // A matrix constant becomes a float4x4, and without a Register attribute it is placed at c0.
    // LightColor is a constant of the pixel shader and does not appear.
    EXPECT_EQ("float4x4 WorldViewProj : register(c0);\nfloat4 main() : POSITION { return WorldViewProj[0]; }", vs.source);
    EXPECT_EQ("Other", read.factory.compiles[1].entry);
    EXPECT_EQ("vs_3_0", read.factory.compiles[1].profile);
    const auto &ps = read.factory.compiles[2];
    EXPECT_EQ("ps_2_0", ps.profile);
    // A pixel header has two groups, samplers and then constants, with a line break after each.
    // The sampler's number is that of its stage; the constant's comes from its Register attribute.
    EXPECT_EQ("sampler DiffuseTexture : register(s0);\n\n"
              "float4 LightColor : register(c2);\n\n"
              "float4 main() : COLOR\n{ return LightColor * tex2D(DiffuseTexture, 0); }",
              ps.source);
    EXPECT_FALSE(read.factory.compiles[3].hlsl);
    EXPECT_EQ("ps_2_0", read.factory.compiles[3].source);
}

// The compiler's time grows with the square of the declarations it is
// handed: an HLSL shader gets only those of the constants and samplers its
// source names, in the pass's order, however many the pass holds.
TEST(EffectXmlShaders, HlslSourceIsHandedOnlyTheDeclarationsItNames) {
    const size_t constants = 8000;
    std::string pass = "<Stage><Texture Value='Variable:Tex'/></Stage><Stage><Texture Value='Variable:Other'/></Stage>"
                       "<PixelShaderConstant Register='2' Type='Float4' Value='Variable:Tint'/>";
    // Registers repeat after 200, so C7999 gets 7999 % 200 = 199. The names are unique, which lets
    // each case say exactly which declarations it expects.
    for (size_t i = 0; i < constants; ++i)
        pass += "<VertexShaderConstant Register='" + std::to_string(i % 200) + "' Type='Float4' Value='Variable:C" +
                std::to_string(i) + "'/>";
    // These declared names look like parts of numbers. In 1.5e3f, 0x1F, 2.f and .5e5 they would be
    // found by a search that starts a word in the middle of a number, and the header would then
    // get declarations the source does not use.
    for (const char *name : {"e3f", "x1F", "f", "e5"})
        pass += std::string("<VertexShaderConstant Register='0' Type='Float4' Value='Variable:") + name + "'/>";
    const std::string head = "float4 main(float4 p : POSITION) : POSITION { return ";
    struct Case {
        bool vertex;
        std::string source;
        std::string declarations;
    };
    // Whole identifiers count: C70 is found, while C7x, xC7 and C7_ do not bring in C7. A name in
    // a comment or after a dot counts too, so C5 and f are declared, and C7999, named twice, is
    // declared once. The order is that of the pass, not of the source, which is why C0 stands
    // before C7999. A pixel shader that names C7 gets nothing for it because C7 is a constant of
    // the vertex shader.
    const Case cases[] = {
        {true, head + "p * C7; }", "float4 C7 : register(c7);\n"},
        {true, head + "p; }", ""},
        {true, head + "p * C70 + C7x + xC7 + C7_; }", "float4 C70 : register(c70);\n"},
        {true, head + "p * 1.5e3f + 0x1F + 2.f + .5e5; }", ""},
        {true, head + "C7999 + C0 + p.f * C7999; } // C5", "float4 C0 : register(c0);\nfloat4 C5 : register(c5);\n"
                                                           "float4 C7999 : register(c199);\nfloat4 f : register(c0);\n"},
        {false, head + "tex2D(Tex, 0) * Tint; }", "sampler Tex : register(s0);\n\nfloat4 Tint : register(c2);\n\n"},
        {false, head + "tex2D(Other, 0) * C7; }", "sampler Other : register(s1);\n\n\n"},
        {false, head + "0; }", "\n\n"},
    };
    std::string shaders = "<VertexShader>" + Declaration("<Stream>" + Register("0", "FLOAT3", "Position") + "</Stream>");
    for (const Case &c : cases) {
        if (c.vertex)
            shaders += "<Code Type='hlsl'><![CDATA[" + c.source + "]]></Code>";
    }
    shaders += "</VertexShader><PixelShader>";
    for (const Case &c : cases) {
        if (!c.vertex)
            shaders += "<Code Type='hlsl'><![CDATA[" + c.source + "]]></Code>";
    }
    shaders += "</PixelShader>";
    Read read;
    ReadPass(read, pass + shaders);
    EXPECT_TRUE(read.parsed.messages.empty()) << read.parsed.messages[0];
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), read.factory.compiles.size());
    size_t vertexAt = 0;
    // The factory saw the five vertex cases first and the three pixel cases after them, whatever
    // their order in the table, so each kind has its own running index; the pixel one starts at 5.
    size_t pixelAt = std::count_if(std::begin(cases), std::end(cases), [](const Case &c) { return c.vertex; });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        const std::string &handed = read.factory.compiles[c.vertex ? vertexAt++ : pixelAt++].source;
        // The text of all 8,000 declarations would bury the report.
        EXPECT_EQ(c.declarations.size() + c.source.size(), handed.size());
        if (handed.size() < 4096)
            EXPECT_EQ(c.declarations + c.source, handed);
    }
}

// D3DX's preprocessor expands macros without a bound, so no shader text that
// could reach it goes to the factory; the rest of the pass still reads.
TEST(EffectXmlShaders, TextForThePreprocessorIsRefused) {
    struct Case {
        const char *code;
        bool vertex;
        const char *message;  // empty: the text goes to the factory
    };
    const Case cases[] = {
        {"<Code><![CDATA[vs_1_1\n#define a mov oPos, v0\na\n]]></Code>", true,
         "Error in vertex shader: line 2 uses the preprocessor, which shaders cannot\n"},
        {"<Code Type='hlsl'><![CDATA[  #if 1\nfloat4 main() : POSITION { return 0; }\n#endif]]></Code>", true,
         "Error in vertex shader: line 1 uses the preprocessor, which shaders cannot\n"},
        {"<Code><![CDATA[ps_2_0\nmov oC0, c0\n\t# define a b\n]]></Code>", false,
         "Error in pixel shader: line 3 uses the preprocessor, which shaders cannot\n"},
        {"<Code><![CDATA[ps_2_0\n#\\\ndefine a b\n]]></Code>", false,
         "Error in pixel shader: line 2 uses the preprocessor, which shaders cannot\n"},
        {"<Code><![CDATA[ps_2_0\n/* x */ #include \"y\"\n]]></Code>", false,
         "Error in pixel shader: line 2 uses the preprocessor, which shaders cannot\n"},
        {"<Code><![CDATA[ps_2_0\n%:define a b\n]]></Code>", false,
         "Error in pixel shader: line 2 uses the preprocessor, which shaders cannot\n"},
        {"<Code><![CDATA[ps_2_0\n\n\n?\?=define a b\n]]></Code>", false,
         "Error in pixel shader: line 4 uses the preprocessor, which shaders cannot\n"},
        // What is near one of the marks but is none.
        {"<Code><![CDATA[ps_2_0\nmov oC0, c0 // 100% : ?? =\n]]></Code>", false, ""},
        {"<Code Type='hlsl'><![CDATA[float4 main() : POSITION { return 5 % 3; }]]></Code>", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        Read read;
        const std::string element = c.vertex ? "VertexShader" : "PixelShader";
        // A vertex shader gets a Declaration so that the text is the one thing that can be
        // refused. The render state after the shader proves that the pass is read on.
        ReadPass(read, "<" + element + ">" +
                           (c.vertex ? Declaration("<Stream>" + Register("0", "FLOAT3", "Position") + "</Stream>")
                                     : std::string()) +
                           c.code + "</" + element + "><RenderState State='ZENABLE' Value='FALSE'/>");
        const std::string message = c.message;
        if (message.empty()) {
            EXPECT_EQ(1u, read.factory.compiles.size());
            EXPECT_TRUE(read.parsed.messages.empty());
            continue;
        }
        // The refusal comes before the factory is called and leaves no entry in the pass, but the
        // technique and its render state remain.
        EXPECT_TRUE(read.factory.compiles.empty());
        EXPECT_EQ(std::vector<std::string>{message}, read.parsed.messages);
        ASSERT_EQ(1, read.parsed.effect.GetTechniqueCount());
        const Pass &pass = read.parsed.effect.GetTechnique(0).GetPass(0);
        EXPECT_TRUE(pass.GetVertexShaders().empty());
        EXPECT_TRUE(pass.GetPixelShaders().empty());
        EXPECT_EQ(1u, pass.GetRenderStates().size());
    }
}

// The text handed to D3DX is bounded before the call, an HLSL shader's
// declarations in front of its source included ("\n\n" without any).
TEST(EffectXmlShaders, TextPastTheSourceLimitNeverReachesTheCompiler) {
    struct Case {
        const char *type;
        size_t sourceBytes;
        size_t handedBytes;  // 0: refused
    };
    // The bounds are tested at their edge. For HLSL the two line breaks of an empty header count:
    // a source 2 bytes under the limit fills it exactly, and one that is 1 byte under exceeds it.
    const Case cases[] = {
        {"asm", SHADER_SOURCE_LIMIT, SHADER_SOURCE_LIMIT},
        {"asm", SHADER_SOURCE_LIMIT + 1, 0},
        {"asm", 4 * SHADER_SOURCE_LIMIT, 0},
        {"hlsl", HLSL_COMPILE_TEXT_LIMIT - 2, HLSL_COMPILE_TEXT_LIMIT},
        {"hlsl", HLSL_COMPILE_TEXT_LIMIT - 1, 0},
        {"hlsl", SHADER_SOURCE_LIMIT - 2, 0},
        {"hlsl", 4 * SHADER_SOURCE_LIMIT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.sourceBytes));
        Read read;
        std::string source = "ps_2_0\n";
        source.resize(c.sourceBytes, 'x');
        ReadPass(read, std::string("<PixelShader Name='Big'><Code Type='") + c.type + "'><![CDATA[" + source +
                           "]]></Code></PixelShader>");
        if (c.handedBytes) {
            ASSERT_EQ(1u, read.factory.compiles.size());
            EXPECT_EQ(c.handedBytes, read.factory.compiles[0].source.size());
            EXPECT_TRUE(read.parsed.messages.empty());
            continue;
        }
        EXPECT_TRUE(read.factory.compiles.empty());
        // A source past the bound alone is refused before its declarations are made.
        const bool hlsl = c.type[0] == 'h';
        const size_t limit = hlsl ? HLSL_COMPILE_TEXT_LIMIT : SHADER_SOURCE_LIMIT;
        // The size in the message depends on where the text was refused. With the HLSL limit of
        // 16384 bytes, a source of 16383 is reported as 16385 because its header is counted, while
        // a source already past the limit is reported by its own size.
        EXPECT_EQ(std::vector<std::string>{"Effect E: pixel shader 'Big': its text of " +
                                           std::to_string(c.sourceBytes + (hlsl && c.sourceBytes <= limit ? 2 : 0)) +
                                           " bytes is past the " + std::to_string(limit) +
                                           " bytes a shader may have\n"},
                  read.parsed.messages);
        ASSERT_EQ(1, read.parsed.effect.GetTechniqueCount());
        EXPECT_TRUE(read.parsed.effect.GetTechnique(0).GetPass(0).GetPixelShaders().empty());
    }
}

TEST(EffectXmlShaders, CompilerMessagesAreFormatted) {
    Read read;
    read.factory.compileResult = E_FAIL;
    read.factory.compileMessages =
        "memory(2,5): error X3004: undeclared identifier 'foo'\n"
        "warning without a position\r\n"
        "memory(9,1): error X3000: past the end\n";
    // There is no Declaration, yet no message asks for one, because the compile fails first. Had
    // the vertex shader compiled, the technique would have been dropped.
    ReadPass(read, "<VertexShaderConstant Type='Float4' Value='Variable:Tint'/>"
                   "<VertexShader><Code Type='hlsl'><![CDATA[float4 main() : POSITION\r\n{ return foo * Tint; }\r\n]]></Code>"
                   "</VertexShader>"
                   "<PixelShader><Code>ps_1_1</Code></PixelShader>");
    ASSERT_EQ(2u, read.parsed.messages.size());
    EXPECT_EQ("Error in vertex shader: memory(2,5): error X3004: undeclared identifier 'foo'\n"
              "float4 main() : POSITION\n"
              "     ^\n"
              "memory(9,1): error X3000: past the end\n"
              "\n",
              read.parsed.messages[0]);
    EXPECT_EQ(0u, read.parsed.messages[1].find("Error in pixel shader: \n"));
    // The failed shaders added nothing.
    EXPECT_TRUE(read.parsed.effect.GetTechnique(0).GetPass(0).GetVertexShaders().empty());
    EXPECT_TRUE(read.parsed.effect.GetTechnique(0).GetPass(0).GetPixelShaders().empty());
}

TEST(EffectXmlShaders, FailureWithoutMessageTextNamesTheResult) {
    Read read;
    read.factory.compileResult = D3DERR_INVALIDCALL;
    ReadPass(read, "<PixelShader><Code>ps_1_1</Code></PixelShader>");
    // With no text from the compiler, the name of the result stands in its place. The message
    // still ends in an empty line.
    EXPECT_EQ((std::vector<std::string>{"Error in pixel shader: \nD3DERR_INVALIDCALL\n\n"}), read.parsed.messages);
}

TEST(EffectXmlShaders, LongCompilerErrorIsCutNotLost) {
    Read read;
    read.factory.compileResult = E_FAIL;
    std::string messages;
    // These are 400 lines of 72 bytes, 28,800 in all, more than FORMAT_STRING_MAX allows. The text
    // is cut to that size, keeps its beginning and still ends in a line break.
    for (int i = 0; i < 400; ++i)
        messages += "memory(1,1): error X3000: something went wrong in this very long shader\n";
    read.factory.compileMessages = messages;
    ReadPass(read, "<PixelShader><Code Type='hlsl'>x</Code></PixelShader>");
    ASSERT_EQ(1u, read.parsed.messages.size());
    const std::string &message = read.parsed.messages[0];
    EXPECT_EQ(size_t(FORMAT_STRING_MAX), message.size());
    EXPECT_EQ(0u, message.find("Error in pixel shader: \nmemory(1,1): error X3000"));
    EXPECT_EQ('\n', message.back());
}

TEST(FormatShaderMessages, Cases) {
    const std::string source = "line one\nline two\r\n\nline four";
    const struct {
        std::string messages;
        std::string formatted;
    } cases[] = {
        {"file(12,5): error", "file(12,5): error\n"},
        {"x(2,3): e", "x(2,3): e\nline two\n   ^\n"},
        {"x(1,0): e", "x(1,0): e\nline one\n^\n"},
        {"x(4,2):", "x(4,2):\nline four\n  ^\n"},
        {"x(3,1): empty line", "x(3,1): empty line\n\n ^\n"},
        {"x(0,1): zero", "x(0,1): zero\n"},
        {"no position", ""},
        {"x(1,2) no colon", ""},
        {"x(a,2): letters", ""},
        {"(1,1): first (2,2): last", "(1,1): first (2,2): last\nline two\n  ^\n"},
        {"x(1,99999999999999999999): huge column", "x(1,99999999999999999999): huge column\nline one\n"},
        {"x(1,1001): far", "x(1,1001): far\nline one\n"},
        {"a(1,1): one\rb(2,1): two", "a(1,1): one\nline one\n ^\nb(2,1): two\nline two\n ^\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.formatted, FormatShaderMessages(source, c.messages)) << c.messages;
}

TEST(FormatMessageText, CutsInsteadOfLosing) {
    EXPECT_EQ("a 1\n", FormatMessageText("a %d\n", 1));
    const std::string longText(10000, 'x');
    // Even a single argument that is too long gives a text of the full size. When the uncut text
    // ends in a line break the cut one does too.
    const std::string cut = FormatMessageText("%s\n", longText.c_str());
    EXPECT_EQ(size_t(FORMAT_STRING_MAX), cut.size());
    EXPECT_EQ('\n', cut.back());
    EXPECT_EQ(size_t(FORMAT_STRING_MAX), FormatMessageText("%s", longText.c_str()).size());
}

namespace {

std::string Repeated(const std::string &text, size_t count) {
    std::string result;
    for (size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

// Counts the entries the effect keeps, over the passes of its techniques, while the factory's list
// counts what was compiled. The two differ when entries are links.
size_t PassShaders(const Read &read, bool vertex) {
    size_t total = 0;
    for (int32_t t = 0; t < read.parsed.effect.GetTechniqueCount(); ++t) {
        const Technique &technique = read.parsed.effect.GetTechnique(t);
        for (int32_t p = 0; p < technique.GetPassCount(); ++p)
            total += vertex ? technique.GetPass(p).GetVertexShaders().size()
                            : technique.GetPass(p).GetPixelShaders().size();
    }
    return total;
}

} // namespace

// Every shader costs the compiler and the device far more than its bytes: a
// pass keeps a bounded number of alternatives and a document builds a bounded
// number of shaders, the rest left out with one message.
TEST(EffectXmlShaders, ShadersPastTheirBoundsAreLeftOutWithOneMessage) {
    const std::string pixel = "<Code>ps_1_1</Code>";
    const std::string vertex = "<VertexShader>" + Declaration("<Stream>" + Register("0", "FLOAT3", "Position") +
                                                              "</Stream>") +
                               Repeated(ASSEMBLED_VS, MAX_PASS_SHADERS) + "</VertexShader>";
    const std::string fullPass = "<Pass><PixelShader>" + Repeated(pixel, MAX_PASS_SHADERS) + "</PixelShader></Pass>";
    // With the 64 and 256 that the messages print, this is 4 passes. The numbers are written out
    // in the messages below, so a change of either bound has to be made there too.
    const size_t passesToTheDocumentBound = MAX_DOCUMENT_SHADER_BUILDS / MAX_PASS_SHADERS;
    struct Case {
        const char *what;
        std::string technique;
        size_t builds, vertexEntries, pixelEntries;
        const char *message;  // nullptr: none
    };
    // The bound of a pass counts its entries, over several elements and with links: one built
    // shader and 192 links leave 64 entries and 1 build. Vertex and pixel shaders are counted
    // apart, so one pass can hold 64 of each. The bound of a document counts builds: 16 full
    // passes would need 1,024, but 256 are built and the later passes get none. However many are
    // left out, one message is written.
    const Case cases[] = {
        {"one pass of as many pixel shaders as a pass holds", "<Technique>" + fullPass + "</Technique>",
         MAX_PASS_SHADERS, 0, MAX_PASS_SHADERS, nullptr},
        {"one pass of one more, in a second element",
         "<Technique><Pass><PixelShader>" + Repeated(pixel, MAX_PASS_SHADERS) + "</PixelShader><PixelShader>" +
             pixel + pixel + "</PixelShader></Pass></Technique>",
         MAX_PASS_SHADERS, 0, MAX_PASS_SHADERS,
         "Effect E: pixel shader (unnamed) and the shaders past it are left out: its pass holds the most shaders of "
         "the kind a pass may hold (64)\n"},
        {"vertex and pixel shaders counted apart",
         "<Technique><Pass>" + vertex + "<PixelShader>" + Repeated(pixel, MAX_PASS_SHADERS) +
             "</PixelShader></Pass></Technique>",
         2 * MAX_PASS_SHADERS, MAX_PASS_SHADERS, MAX_PASS_SHADERS, nullptr},
        {"links count as entries of the pass",
         "<Technique><Pass><PixelShader Name='P'>" + pixel + "</PixelShader>" +
             Repeated("<PixelShader Link='P'/>", 3 * MAX_PASS_SHADERS) + "</Pass></Technique>",
         1, 0, MAX_PASS_SHADERS,
         "Effect E: pixel shader (unnamed) and the shaders past it are left out: its pass holds the most shaders of "
         "the kind a pass may hold (64)\n"},
        {"passes up to the document's builds", "<Technique>" + Repeated(fullPass, passesToTheDocumentBound) +
                                                   "</Technique>",
         MAX_DOCUMENT_SHADER_BUILDS, 0, MAX_DOCUMENT_SHADER_BUILDS, nullptr},
        {"passes past the document's builds, in techniques of their own",
         Repeated("<Technique>" + fullPass + "</Technique>", 4 * passesToTheDocumentBound),
         MAX_DOCUMENT_SHADER_BUILDS, 0, MAX_DOCUMENT_SHADER_BUILDS,
         "Effect E: pixel shader (unnamed) and the shaders past it are left out: the effect built the most shaders "
         "an effect may build (256)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Read read;
        ReadEffect(read, c.technique);
        EXPECT_EQ(c.builds, read.factory.compiles.size());
        EXPECT_EQ(c.vertexEntries, PassShaders(read, true));
        EXPECT_EQ(c.pixelEntries, PassShaders(read, false));
        EXPECT_EQ(c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{},
                  read.parsed.messages);
    }
}

// The documents one round of effect builds reads share its bound: a scene of
// many materials, each printing its own effect, builds no more shaders in all.
TEST(EffectXmlShaders, ARoundOfBuildsSharesItsShaderBound) {
    const std::string pass = "<Pass><PixelShader>" + Repeated("<Code>ps_1_1</Code>", MAX_PASS_SHADERS) +
                             "</PixelShader></Pass>";
    const std::string technique =
        "<Technique>" + Repeated(pass, MAX_DOCUMENT_SHADER_BUILDS / MAX_PASS_SHADERS) + "</Technique>";
    // With the bounds the messages print, 2048 / 256 + 3 gives 11 documents: 8 use up the round
    // and 3 find it spent.
    const size_t documents = MAX_ROUND_SHADER_BUILDS / MAX_DOCUMENT_SHADER_BUILDS + 3;
    MetaEffectWork round("the test's round");
    // The round reaches the parsers through this scope and not as an argument, so it has to stay
    // in place for the reads of the loop.
    const MetaEffectWorkScope scope(&round);
    size_t builds = 0;
    size_t refusals = 0;
    for (size_t i = 0; i < documents; ++i) {
        Read read;
        ReadEffect(read, technique);
        builds += read.factory.compiles.size();
        for (const std::string &message : read.parsed.messages) {
            EXPECT_EQ("Effect E: pixel shader (unnamed) and the shaders past it are left out: the effect builds of "
                      "its round built the most shaders a round may build (2048)\n",
                      message);
            ++refusals;
        }
    }
    EXPECT_EQ(MAX_ROUND_SHADER_BUILDS, builds);
    EXPECT_EQ(MAX_ROUND_SHADER_BUILDS, round.GetShaderBuilds());
    EXPECT_EQ(3u, refusals);
}

namespace {

// An HLSL pixel shader whose handed text ("\n\n" and its source) is `bytes` long.
std::string HlslOfHandedSize(size_t bytes) {
    std::string source = "float4 main() : COLOR { return 0; }\n";
    // The two bytes taken off are the line breaks of the empty header. The source line itself has
    // 36 bytes, so a size under 38 would cut into it.
    source.resize(bytes - 2, ' ');
    return "<Code Type='hlsl'><![CDATA[" + source + "]]></Code>";
}

size_t HandedHlslBytes(const Read &read) {
    size_t bytes = 0;
    for (const auto &compile : read.factory.compiles)
        bytes += compile.hlsl ? compile.source.size() : 0;
    return bytes;
}

} // namespace

// The HLSL text one document hands the compiler is summed: past its bound
// the HLSL shaders are left out with one message, assembled ones still build.
TEST(EffectXmlShaders, HlslTextPastTheDocumentsAccountIsLeftOutWithOneMessage) {
    const size_t largest = MAX_DOCUMENT_COMPILE_TEXT / 4;
    // Ties the document's account to the limit of one shader: four of the largest texts, 4 * 16384
    // bytes, fill it exactly.
    ASSERT_EQ(HLSL_COMPILE_TEXT_LIMIT, largest);
    const std::string big = HlslOfHandedSize(largest);
    const std::string small = HlslOfHandedSize(64);
    // Kept in a variable because the cases below store its c_str(); it has to live as long as they
    // do.
    const std::string refused = "Effect E: pixel shader 'P' and the HLSL shaders past it are left out: the effect "
                                "compiled the most HLSL text an effect may compile (65536 bytes)\n";
    struct Case {
        const char *what;
        std::string codes;
        size_t hlslCompiles, hlslBytes, assembled;
        const char *message;  // nullptr: none
    };
    // A text that does not fit is refused, and the HLSL shaders after it are left out without a
    // further message. In the third case 3 * 16384 + 16383 bytes leave 1 byte, so the first text
    // of 64 bytes is refused and the second goes silently. The assembled shader after a refusal is
    // still built. The last case has 64 texts of 1024 bytes, which fill the account and at the
    // same time the 64 entries of the pass.
    const Case cases[] = {
        {"the account's bound in shaders of the largest text", Repeated(big, 4), 4, MAX_DOCUMENT_COMPILE_TEXT, 0,
         nullptr},
        {"one more, and a small one after it", Repeated(big, 5) + small, 4, MAX_DOCUMENT_COMPILE_TEXT, 0,
         refused.c_str()},
        {"a small one that passes the bound by its bytes", Repeated(big, 3) + HlslOfHandedSize(largest - 1) + small +
                                                               small,
         4, MAX_DOCUMENT_COMPILE_TEXT - 1, 0, refused.c_str()},
        {"assembled shaders past the refusal", Repeated(big, 5) + "<Code>ps_1_1</Code>", 4,
         MAX_DOCUMENT_COMPILE_TEXT, 1, refused.c_str()},
        {"many small shaders", Repeated(HlslOfHandedSize(1024), 64), 64, 64 * 1024, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Read read;
        ReadPass(read, "<PixelShader Name='P'>" + c.codes + "</PixelShader>");
        EXPECT_EQ(c.hlslCompiles + c.assembled, read.factory.compiles.size());
        EXPECT_EQ(c.hlslBytes, HandedHlslBytes(read));
        EXPECT_EQ(c.hlslCompiles + c.assembled, PassShaders(read, false));
        EXPECT_EQ(c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{},
                  read.parsed.messages);
    }
}

// The documents one round of effect builds reads share an account of the
// HLSL text they compile: a scene of many materials, each printing its own
// effect, compiles no more in all.
TEST(EffectXmlShaders, ARoundOfBuildsSharesItsHlslTextAccount) {
    const std::string pass =
        "<Pass><PixelShader Name='P'>" + Repeated(HlslOfHandedSize(HLSL_COMPILE_TEXT_LIMIT), 4) + "</PixelShader></Pass>";
    // 524288 / 65536 + 2 gives 10 documents: 8 of them fill the round and the last 2 are refused.
    // The refusals name the round, because each document's own account starts empty and would
    // still have had room.
    const size_t documents = MAX_ROUND_COMPILE_TEXT / MAX_DOCUMENT_COMPILE_TEXT + 2;
    MetaEffectWork round("the test's round");
    const MetaEffectWorkScope scope(&round);
    size_t bytes = 0;
    size_t refusals = 0;
    for (size_t i = 0; i < documents; ++i) {
        Read read;
        ReadEffect(read, "<Technique>" + pass + "</Technique>");
        bytes += HandedHlslBytes(read);
        for (const std::string &message : read.parsed.messages) {
            EXPECT_EQ("Effect E: pixel shader 'P' and the HLSL shaders past it are left out: the effect builds of its "
                      "round compiled the most HLSL text a round may compile (524288 bytes)\n",
                      message);
            ++refusals;
        }
    }
    EXPECT_EQ(MAX_ROUND_COMPILE_TEXT, bytes);
    EXPECT_EQ(MAX_ROUND_COMPILE_TEXT, round.GetCompileText());
    EXPECT_EQ(2u, refusals);
}

namespace {

// An HLSL pixel shader whose source holds `mark`.
std::string MarkedHlsl(const std::string &mark) {
    // The mark sits in a comment at the end, so the shaders are the same but for the word the
    // factory looks for.
    return "<Code Type='hlsl'>float4 main() : COLOR { return 1; } // " + mark + "</Code>";
}

std::vector<int64_t> AllowedMilliseconds(const Read &read) {
    std::vector<int64_t> allowed;
    for (const auto &compile : read.factory.compiles) {
        if (compile.hlsl)
            allowed.push_back(compile.allowedMicroseconds / 1000);
    }
    return allowed;
}

} // namespace

// Each compile is allowed its budget of processor time, or what the
// document's account has left when that is less. A compile stopped at its
// budget fails with its own line and the next compiles go on; one stopped
// at what the account had left spends the account, and the HLSL shaders past
// it are left out with one line, assembled ones still built.
TEST(EffectXmlShaders, CompilesShareTheDocumentsProcessorTime) {
    // The messages below spell these numbers out in milliseconds, so the test stops here if a
    // bound is changed.
    ASSERT_EQ(2000, HLSL_COMPILE_MICROSECONDS / 1000);
    ASSERT_EQ(4000, MAX_DOCUMENT_COMPILE_MICROSECONDS / 1000);
    const std::string budgetStop =
        "Effect E: pixel shader 'P': compile stopped: it used more than 2000 ms of processor time\n";
    const std::string accountStop = "Effect E: pixel shader 'P' and the HLSL shaders past it are left out: the effect "
                                    "compiled for the most time an effect may compile (4000 ms of processor time)\n";
    struct Case {
        const char *what;
        int64_t honestMicroseconds; // what each compile not stopped takes
        std::string codes;
        std::vector<int64_t> allowed; // ms, each compile handed to the factory
        size_t built;
        std::vector<std::string> messages;
    };
    // Each allowance is the smaller of 2000 and what is left of 4000. At 900 ms a compile, 4000,
    // 3100, 2200 and 1300 are left, which gives 2000, 2000, 2000 and 1300. At 1500 ms, 4000, 2500
    // and 1000 are left: the third compile is allowed 1000 but has no mark, so the factory lets it
    // finish and it counts as built. It spends the account, and the fourth is left out with the
    // message.
    const Case cases[] = {
        {"honest compiles within the account", 900000, Repeated(MarkedHlsl("ok"), 4), {2000, 2000, 2000, 1300}, 4, {}},
        {"the account shrinks the last allowance", 1500000, Repeated(MarkedHlsl("ok"), 4), {2000, 2000, 1000}, 3,
         {accountStop}},
        {"a compile stopped at its budget, the next goes on", 0, MarkedHlsl("slow") + MarkedHlsl("ok"), {2000, 2000}, 1,
         {budgetStop}},
        {"two stopped at their budget spend the account", 0,
         MarkedHlsl("slow") + MarkedHlsl("slow") + MarkedHlsl("ok") + "<Code>ps_1_1</Code>", {2000, 2000}, 1,
         {budgetStop, budgetStop, accountStop}},
        {"stopped at what the account had left", 1500000,
         MarkedHlsl("ok") + MarkedHlsl("ok") + MarkedHlsl("slow") + MarkedHlsl("ok") + "<Code>ps_1_1</Code>",
         {2000, 2000, 1000}, 3, {accountStop}},
    };
    // In the last case a marked compile meets the 1000 ms that remain after 2 * 1500. It gets the
    // account's message and not the budget's; the next HLSL shader adds no second line, and the
    // assembled one makes three built. In the case before it, two stops at the budget leave
    // nothing in the account, so the third HLSL shader is not handed to the factory.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Read read;
        read.factory.compileMicroseconds = c.honestMicroseconds;
        read.factory.stopWhenSourceHas = "slow";
        ReadPass(read, "<PixelShader Name='P'>" + c.codes + "</PixelShader>");
        EXPECT_EQ(c.allowed, AllowedMilliseconds(read));
        EXPECT_EQ(c.built, PassShaders(read, false));
        EXPECT_EQ(c.messages, read.parsed.messages);
    }
}

// The documents one round of effect builds reads share an account of the
// processor time their compiles take: a scene of many materials, each
// printing its own effect of a compile stopped at its budget, spends no more
// in all.
TEST(EffectXmlShaders, ARoundOfBuildsSharesItsCompileTime) {
    const std::string pass = "<Pass><PixelShader Name='P'>" + MarkedHlsl("slow") + "</PixelShader></Pass>";
    // 8000 / 2000 + 2 gives 6 documents of one compile each. The first four are stopped at 2000 ms
    // and spend the round; the last two are refused.
    const int64_t documents = MAX_ROUND_COMPILE_MICROSECONDS / HLSL_COMPILE_MICROSECONDS + 2;
    MetaEffectWork round("the test's round");
    const MetaEffectWorkScope scope(&round);
    int64_t allowed = 0;
    size_t refusals = 0;
    for (int64_t i = 0; i < documents; ++i) {
        Read read;
        // A stopped compile uses its whole allowance, so the sum of the allowances is the time
        // spent.
        read.factory.stopWhenSourceHas = "slow";
        ReadEffect(read, "<Technique>" + pass + "</Technique>");
        for (int64_t milliseconds : AllowedMilliseconds(read))
            allowed += milliseconds * 1000;
        for (const std::string &message : read.parsed.messages) {
            // Lines about the budget of a single compile are expected from the documents that
            // still get time, so just the refusals of the round are compared and counted.
            if (message.find("compile stopped") != std::string::npos)
                continue;
            EXPECT_EQ("Effect E: pixel shader 'P' and the HLSL shaders past it are left out: the effect builds of its "
                      "round compiled for the most time a round may compile (8000 ms of processor time)\n",
                      message);
            ++refusals;
        }
    }
    EXPECT_EQ(MAX_ROUND_COMPILE_MICROSECONDS, allowed);
    EXPECT_EQ(MAX_ROUND_COMPILE_MICROSECONDS, round.GetCompileMicroseconds());
    EXPECT_EQ(2u, refusals);
}

// A compiler that cannot be reached fails each HLSL shader with one line;
// assembled shaders still build.
TEST(EffectXmlShaders, MissingCompilerFailsHlslOnly) {
    // Replaces the HLSL path alone: assembled code does not go through CompileShader, so the base
    // class still builds it and one pixel shader remains.
    class MissingCompiler : public RecordingShaderFactory {
    public:
        HRESULT CompileShader(const std::string &, const char *, const char *, ShaderCompileTime &time,
                              std::vector<DWORD> &code, std::string &messages) override {
            time.usedMicroseconds = 100000;
            code.clear();
            messages = "the compile host Z:\\x.exe could not be started (error 2)";
            return SHADER_COMPILER_MISSING;
        }
    };
    MissingCompiler factory;
    EffectXmlParser parser(factory);
    const std::string text = "<Effect><Name>E</Name><Technique><Pass><PixelShader Name='P'>" + MarkedHlsl("a") +
                             "<Code>ps_1_1</Code>" + MarkedHlsl("b") + "</PixelShader></Pass></Technique></Effect>";
    Effect effect;
    parser.Parse(text.data(), text.size(), &effect);
    const std::string line =
        "Effect E: pixel shader 'P' is not compiled: the compile host Z:\\x.exe could not be started (error 2)\n";
    // Unlike a spent account, a compiler that cannot be started is reported for each HLSL shader
    // by its own line.
    EXPECT_EQ((std::vector<std::string>{line, line}), parser.GetMessageList());
    ASSERT_EQ(1, effect.GetTechniqueCount());
    EXPECT_EQ(1u, effect.GetTechnique(0).GetPass(0).GetPixelShaders().size());
}

// A technique draws every pass on every frame and each material built from
// an effect keeps every pass: a technique keeps a bounded number of passes
// and a document reads a bounded number, the rest left out with one message.
TEST(EffectXmlShaders, PassesPastTheirBoundsAreLeftOutWithOneMessage) {
    const std::string pass = "<Pass><RenderState State='ZENABLE' Value='TRUE'/></Pass>";
    // With the bounds the messages print this is 1024 / 64, so 16 full techniques use up the
    // document's passes.
    const size_t fullTechniques = MAX_DOCUMENT_PASSES / MAX_TECHNIQUE_PASSES;
    struct Case {
        const char *what;
        std::string techniques;
        std::vector<size_t> passes;  // each technique's
        const char *message;         // nullptr: none
    };
    // Passes in the messages are counted from 1, so pass 65 is the first one over the 64 of a
    // technique. A technique that finds the document's passes used up is still added, with no
    // pass. Disabled passes are not stored, which is why the technique's own bound is not reached,
    // but 1,024 of them use up the document's, and the pass refused after them is called pass 1
    // because the technique holds none.
    const Case cases[] = {
        {"a technique of as many passes as it may hold",
         "<Technique><Name>T</Name>" + Repeated(pass, MAX_TECHNIQUE_PASSES) + "</Technique>", {MAX_TECHNIQUE_PASSES},
         nullptr},
        {"a technique of 30,000 passes", "<Technique><Name>T</Name>" + Repeated("<Pass/>", 30000) + "</Technique>",
         {MAX_TECHNIQUE_PASSES},
         "Effect E: pass 65 of technique T and the passes past it are left out: its technique holds the most passes "
         "a technique may hold (64)\n"},
        {"full techniques up to the document's passes",
         Repeated("<Technique><Name>T</Name>" + Repeated(pass, MAX_TECHNIQUE_PASSES) + "</Technique>", fullTechniques),
         std::vector<size_t>(fullTechniques, MAX_TECHNIQUE_PASSES), nullptr},
        {"one technique past the document's passes",
         Repeated("<Technique><Name>T</Name>" + Repeated(pass, MAX_TECHNIQUE_PASSES) + "</Technique>",
                  fullTechniques) +
             "<Technique><Name>U</Name>" + pass + "</Technique>",
         [&] {
             std::vector<size_t> passes(fullTechniques, MAX_TECHNIQUE_PASSES);
             passes.push_back(0);
             return passes;
         }(),
         "Effect E: pass 1 of technique U and the passes past it are left out: the effect read the most passes an "
         "effect may hold (1024)\n"},
        {"disabled passes count toward the document's passes",
         "<Technique><Name>T</Name>" + Repeated("<Pass><Disabled/></Pass>", MAX_DOCUMENT_PASSES) + pass +
             "</Technique>",
         {0},
         "Effect E: pass 1 of technique T and the passes past it are left out: the effect read the most passes an "
         "effect may hold (1024)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Read read;
        ReadEffect(read, c.techniques);
        std::vector<size_t> passes;
        for (int32_t t = 0; t < read.parsed.effect.GetTechniqueCount(); ++t)
            passes.push_back(size_t(read.parsed.effect.GetTechnique(t).GetPassCount()));
        EXPECT_EQ(c.passes, passes);
        EXPECT_EQ(c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{},
                  read.parsed.messages);
    }
}
