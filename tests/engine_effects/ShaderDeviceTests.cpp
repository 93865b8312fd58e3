// Shaders of effect XML made with D3DX on Wine's device: assembled shaders
// (what the engine's effects draw with), HLSL vertex shaders (which Wine's
// compiler takes), and the device failures the reader must survive.

#include <gtest/gtest.h>

#include <string>

#include "EffectTestSupport.h"
#include "EngineTestHost.h"
#include "Engine/RenderStateManager.h"
#include "Engine/ShaderCompileHost.h"

namespace {

// The FLOAT3 position fills 12 bytes, so the texture coordinate starts at offset 12. The first
// test reads that offset back from the device, so changing a type or the order here changes what
// it must expect.
const char DECLARATION[] =
    "<Declaration><Stream><Register Number='0' Type='FLOAT3' Semantics='Position'/>"
    "<Register Number='1' Type='FLOAT2' Semantics='TexCoord'/></Stream></Declaration>";
// A Code element without a Type attribute is assembled; the HLSL tests set Type='hlsl'. Each of
// these two shaders is one instruction, just enough for the device to accept.
const char ASSEMBLED_VS[] = "<Code><![CDATA[vs_1_1\ndcl_position v0\nmov oPos, v0\n]]></Code>";
const char ASSEMBLED_PS[] = "<Code><![CDATA[ps_2_0\nmov oC0, c0\n]]></Code>";

// googletest builds a new fixture for each test, so each test has its own host and its own call
// counts. The COUNTING device is what lets tests count create calls and make the next one fail.
class ShaderDeviceTest : public testing::Test {
protected:
    ShaderDeviceTest() : m_host(64, 64, EngineTestHost::COUNTING) {}
    // An ASSERT cannot be used in a constructor, so readiness is checked here; a fatal failure in
    // SetUp keeps the test body from running without a device.
    void SetUp() override { ASSERT_TRUE(m_host.IsReady()) << m_host.Error(); }

    // Takes one or more Technique elements as text and wraps them in an effect named E, which is
    // why the expected messages begin with "Effect E:". The shaders are made through the device's
    // factory, so they reach m_host's counters.
    ParsedEffect Parse(const std::string &techniques) {
        return ParseEffectText("<Effect><Name>E</Name>" + techniques + "</Effect>", GetDeviceShaderFactory());
    }

    EngineTestHost m_host;
};

} // namespace

TEST_F(ShaderDeviceTest, AssembledShadersAreMadeOnTheDevice) {
    // The second pass has no code of its own: it links to the shaders that the first pass named V
    // and P.
    ParsedEffect parsed = Parse(std::string("<Technique><Pass><VertexShader Name='V'>") + DECLARATION +
                                ASSEMBLED_VS + "</VertexShader><PixelShader Name='P'>" + ASSEMBLED_PS +
                                "</PixelShader></Pass><Pass><VertexShader Link='V'/><PixelShader Link='P'/>"
                                "</Pass></Technique>");
    // The streamed messages[0] is evaluated only when the expectation fails, that is when there is
    // a message to read, so an empty list is not indexed.
    EXPECT_TRUE(parsed.messages.empty()) << parsed.messages[0];
    ASSERT_EQ(1, parsed.effect.GetTechniqueCount());
    const Technique &technique = parsed.effect.GetTechnique(0);
    ASSERT_EQ(2, technique.GetPassCount());
    const Pass &first = technique.GetPass(0);
    ASSERT_EQ(1u, first.GetVertexShaders().size());
    ASSERT_EQ(1u, first.GetPixelShaders().size());
    // A link yields the very same device object, not a second shader made from the same code.
    EXPECT_EQ(first.GetVertexShaders()[0].shader.Get(), technique.GetPass(1).GetVertexShaders()[0].shader.Get());
    // The flags come from the Semantics of the declaration: one bit for Position and one for
    // TexCoord.
    EXPECT_EQ(DWORD(VertexInputPosition | VertexInputTexCoord), first.GetVertexInputs());

    // The declaration the device made is the one the effect described.
    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
    // The array has one place more than MAXD3DDECLLENGTH because the device also writes the end
    // marker, and counts it: two registers give a count of 3.
    UINT count = 0;
    ASSERT_EQ(S_OK, first.GetVertexShaders()[0].declaration->GetDeclaration(elements, &count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(D3DDECLUSAGE_TEXCOORD, elements[1].Usage);
    EXPECT_EQ(12, elements[1].Offset);

    // The pass holds its own references: the objects outlive the reader.
    IDirect3DVertexShader9 *shader = first.GetVertexShaders()[0].shader.Get();
    // A COM reference count can be read only from what AddRef and Release return. Adding one gives
    // 3, releasing it gives 2 and leaves the count as it was.
    shader->AddRef();
    EXPECT_EQ(2u, shader->Release());  // the two passes
}

TEST_F(ShaderDeviceTest, DeviceFailuresAreNamedAndDropTheTechnique) {
    // One case for each kind of object the technique below needs, so whichever call is armed to
    // fail is one that the parse makes.
    const struct {
        DeviceMethod method;
        std::string message;
    } cases[] = {
        {DeviceMethod::CreateVertexDeclaration, "Effect E: Failed to create vertex declaration: D3DERR_INVALIDCALL\n"},
        {DeviceMethod::CreateVertexShader, "Effect E: Failed to create vertex shader: D3DERR_INVALIDCALL\n"},
        {DeviceMethod::CreatePixelShader, "Effect E: Failed to create pixel shader: D3DERR_INVALIDCALL\n"},
    };
    for (const auto &c : cases) {
        m_host.Counting()->FailNext(c.method, D3DERR_INVALIDCALL);
        ParsedEffect parsed = Parse(std::string("<Technique><Name>Dropped</Name><Pass><VertexShader>") +
                                    DECLARATION + ASSEMBLED_VS + "</VertexShader><PixelShader>" + ASSEMBLED_PS +
                                    "</PixelShader></Pass></Technique><Technique><Name>Kept</Name></Technique>");
        // A failure gives exactly one message and costs only its own technique. "Kept" has no
        // passes and asks nothing of the device, so it survives and moves to index 0.
        EXPECT_EQ((std::vector<std::string>{c.message}), parsed.messages);
        ASSERT_EQ(1, parsed.effect.GetTechniqueCount());
        EXPECT_EQ("Kept", parsed.effect.GetTechnique(0).GetName());
    }
}

TEST_F(ShaderDeviceTest, ShaderWithoutAnyDeclarationNeverReachesTheDevice) {
    // Counting starts afresh here, so the zeros below speak of this parse alone.
    m_host.Counting()->ResetCounts();
    ParsedEffect parsed = Parse(std::string("<Technique><Pass><VertexShader>") + ASSEMBLED_VS +
                                "</VertexShader></Pass></Technique>");
    // The message has the same heading as a failed device call, but its reason comes from the
    // reader, which stops before asking the device. The technique is dropped here too.
    EXPECT_EQ((std::vector<std::string>{
                  "Effect E: Failed to create vertex declaration: no Declaration before the shader\n"}),
              parsed.messages);
    EXPECT_EQ(0, m_host.Counting()->Calls(DeviceMethod::CreateVertexDeclaration));
    EXPECT_EQ(0, m_host.Counting()->Calls(DeviceMethod::CreateVertexShader));
    EXPECT_EQ(0, parsed.effect.GetTechniqueCount());
}

TEST_F(ShaderDeviceTest, AssemblyErrorIsReported) {
    // The first line is a valid version, so the error comes from the second. No CDATA is needed,
    // as the text holds no character special to XML.
    ParsedEffect parsed = Parse(std::string("<Technique><Pass><VertexShader>") + DECLARATION +
                                "<Code>vs_1_1\nnot an instruction</Code></VertexShader></Pass></Technique>");
    // Only the start of the message is compared, because the rest is the assembler's own wording.
    // Unlike a device failure, an assembly error keeps the technique and its pass; just the shader
    // is left out.
    ASSERT_EQ(1u, parsed.messages.size());
    EXPECT_EQ(0u, parsed.messages[0].find("Error in vertex shader: "));
    ASSERT_EQ(1, parsed.effect.GetTechniqueCount());
    EXPECT_TRUE(parsed.effect.GetTechnique(0).GetPass(0).GetVertexShaders().empty());
}

// Each macro is the one before it twice: D3DX would assemble 2^16 instructions
// from these 300 bytes (and 2^30 from 500), all inside one call.
TEST_F(ShaderDeviceTest, MacrosThatDoubleNeverReachD3DX) {
    std::string code = "<Code><![CDATA[vs_1_1\ndcl_position v0\n#define a0 mov oPos, v0\n";
    // Round 1 writes "#define a1 a0 a0", round 2 "#define a2 a1 a1", and so on: a2 stands for 4
    // instructions, a16 for 65536.
    for (int i = 1; i <= 16; ++i)
        code += "#define a" + std::to_string(i) + " a" + std::to_string(i - 1) + " a" + std::to_string(i - 1) + "\n";
    code += "a16\n]]></Code>";
    ParsedEffect parsed = Parse(std::string("<Technique><Pass><VertexShader>") + DECLARATION + code +
                                "</VertexShader></Pass></Technique>");
    ASSERT_EQ(1u, parsed.messages.size());
    // One message for the whole shader: the 16 further #define lines are not reported one by one.
    EXPECT_EQ("Error in vertex shader: line 3 uses the preprocessor, which shaders cannot\n", parsed.messages[0]);
    ASSERT_EQ(1, parsed.effect.GetTechniqueCount());
    EXPECT_TRUE(parsed.effect.GetTechnique(0).GetPass(0).GetVertexShaders().empty());
    EXPECT_EQ(0, m_host.Counting()->Calls(DeviceMethod::CreateVertexShader));
}

TEST_F(ShaderDeviceTest, HlslVertexShaderCompilesWithItsConstantDeclarations) {
    // The body uses the generated declaration of WorldViewProjectionMatrix.
    ParsedEffect parsed = Parse(
        std::string("<Technique><Pass>"
                    "<VertexShaderConstant Type='Matrix' Value='Variable:WorldViewProjectionMatrix'/>"
                    "<VertexShader>") +
        DECLARATION +
        "<Code Type='hlsl'><![CDATA[float4 main(float4 position : POSITION) : POSITION\n"
        "{\n    return mul(position, WorldViewProjectionMatrix);\n}\n]]></Code></VertexShader>"
        "</Pass></Technique>");
    // Were the constant not declared for the shader, the matrix name in its body would be unknown
    // to the compiler and there would be a message here, as in HlslCompileErrorIsReported.
    EXPECT_TRUE(parsed.messages.empty()) << parsed.messages[0];
    ASSERT_EQ(1, parsed.effect.GetTechniqueCount());
    EXPECT_EQ(1u, parsed.effect.GetTechnique(0).GetPass(0).GetVertexShaders().size());
}

// Without its compile host an HLSL shader fails with one line naming the
// host; assembled shaders still build, and once the host's path is given
// back HLSL compiles again.
TEST_F(ShaderDeviceTest, WithoutTheCompileHostOnlyHlslFails) {
    const std::string hlsl = "<Code Type='hlsl'><![CDATA[float4 main(float4 p : POSITION) : POSITION\n"
                             "{\n    return p;\n}\n]]></Code>";
    // The new path matters only when a host is started, so any host that is already running is
    // stopped as well; otherwise it could still serve the compile below.
    SetShaderCompilerPath(L"Z:\\no\\such\\folder\\veloran-shader-compiler.exe");
    GetShaderCompileHost().Stop();
    // One VertexShader element with two Code elements: the HLSL one fails and the assembled one
    // builds, which gives one message and one shader from a single parse.
    ParsedEffect parsed =
        Parse("<Technique><Pass><VertexShader>" + std::string(DECLARATION) + hlsl + ASSEMBLED_VS +
              "</VertexShader></Pass></Technique>");
    // The path is process-wide state, so it is given back before the first ASSERT: a failing
    // ASSERT leaves the test at once, and later tests would then run with the wrong path.
    SetShaderCompilerPath(L"");
    ASSERT_EQ(1u, parsed.messages.size());
    // The comparison ends at "(error " because the number after it comes from the system.
    // "(unnamed)" stands where the name would be, as this element has no Name.
    EXPECT_EQ(0u, parsed.messages[0].find("Effect E: vertex shader (unnamed) is not compiled: the compile host "
                                          "Z:\\no\\such\\folder\\veloran-shader-compiler.exe could not be "
                                          "started (error "))
        << parsed.messages[0];
    ASSERT_EQ(1, parsed.effect.GetTechniqueCount());
    EXPECT_EQ(1u, parsed.effect.GetTechnique(0).GetPass(0).GetVertexShaders().size());

    // This parse has the HLSL code alone, so the one shader expected below can only come from a
    // compile that worked. No call restarts the host; asking for the compile is enough.
    ParsedEffect again = Parse("<Technique><Pass><VertexShader>" + std::string(DECLARATION) + hlsl +
                               "</VertexShader></Pass></Technique>");
    EXPECT_TRUE(again.messages.empty()) << again.messages[0];
    EXPECT_EQ(1u, again.effect.GetTechnique(0).GetPass(0).GetVertexShaders().size());
}

// Wine's compiler words its messages without the "(line,column):" position
// that D3DX gives on Windows, so only the heading reaches the message here; the
// formatting of positioned messages is tested with a recording factory.
TEST_F(ShaderDeviceTest, HlslCompileErrorIsReported) {
    ParsedEffect parsed = Parse(
        std::string("<Technique><Pass><VertexShader>") + DECLARATION +
        "<Code Type='hlsl'><![CDATA[float4 main(float4 p : POSITION) : POSITION\n"
        "{\n    return undeclared;\n}\n]]></Code></VertexShader></Pass></Technique>");
    // As with an assembly error, the technique and its pass stay and only the shader is missing,
    // so GetTechnique(0) and GetPass(0) are there to be read.
    ASSERT_EQ(1u, parsed.messages.size());
    EXPECT_EQ(0u, parsed.messages[0].find("Error in vertex shader: ")) << parsed.messages[0];
    EXPECT_TRUE(parsed.effect.GetTechnique(0).GetPass(0).GetVertexShaders().empty());
}

// Declarations and definitions take no slot, but the device keeps each: a
// shader of more than its bound never reaches the device, one of exactly the
// bound does. D3DX assembles a constant defined again, so one instruction and
// the same 256 constants over and over make either.
TEST_F(ShaderDeviceTest, ShaderOfTooManyDefinitionsNeverReachesTheDevice) {
    // The first round builds a shader exactly at the bound, the second one with a single
    // definition more, so a check that is off by one fails in one of them.
    for (size_t extra = 0; extra < 2; ++extra) {
        SCOPED_TRACE(extra ? "one past" : "at the bound");
        std::string code = "<Code><![CDATA[vs_3_0\ndcl_position v0\ndcl_position o0\n";
        // The two dcl lines above count as well, so the loop adds the limit less 2, plus extra,
        // definitions. Register numbers wrap after c255, because vs_3_0 code cannot rely on more
        // constants than that.
        for (size_t i = 0; i + 2 < SHADER_DECLARATION_LIMIT + extra; ++i)
            code += "def c" + std::to_string(i % 256) + ", 1, 2, 3, 4\n";
        code += "mov o0, v0\n]]></Code>";
        m_host.Counting()->ResetCounts();
        ParsedEffect parsed =
            Parse("<Technique><Pass><VertexShader Name='Defs'>" + std::string(DECLARATION) + code +
                  "</VertexShader></Pass></Technique>");
        // The refused shader does not drop the technique, so this holds in both rounds and the
        // pass can be read below.
        ASSERT_EQ(1, parsed.effect.GetTechniqueCount());
        const size_t made = parsed.effect.GetTechnique(0).GetPass(0).GetVertexShaders().size();
        if (!extra) {
            EXPECT_TRUE(parsed.messages.empty()) << parsed.messages[0];
            EXPECT_EQ(1, m_host.Counting()->Calls(DeviceMethod::CreateVertexShader));
            EXPECT_EQ(1u, made);
            continue;
        }
        // The message gives the count found and then the bound. The count takes in both dcl lines,
        // hence the limit plus 1.
        EXPECT_EQ((std::vector<std::string>{"Effect E: vertex shader 'Defs': " +
                                            std::to_string(SHADER_DECLARATION_LIMIT + 1) +
                                            " declarations and definitions are more than a shader may have (" +
                                            std::to_string(SHADER_DECLARATION_LIMIT) + ")\n"}),
                  parsed.messages);
        EXPECT_EQ(0, m_host.Counting()->Calls(DeviceMethod::CreateVertexShader));
        EXPECT_EQ(0u, made);
    }
}

// A shader longer than its model allows never reaches the device; one of
// exactly that length does. D3DX assembles either.
TEST_F(ShaderDeviceTest, ShaderPastItsModelsLengthNeverReachesTheDevice) {
    // Each line is one instruction, and a dcl in the head takes no slot, so the number of repeated
    // lines is the number that is held against the limit.
    const struct {
        bool vertex;
        const char *head;
        const char *line;
        size_t limit;
        const char *model;
    } cases[] = {
        {true, "vs_1_1\ndcl_position v0\n", "mov oPos, v0\n", 128, "vs_1_1"},
        {true, "vs_2_0\ndcl_position v0\n", "mov oPos, v0\n", 256, "vs_2_0"},
        {false, "ps_1_1\n", "mov r0, c0\n", 12, "ps_1_1"},
        {false, "ps_2_0\n", "mov oC0, c0\n", 96, "ps_2_0"},
    };
    for (const auto &c : cases) {
        for (size_t extra = 0; extra < 2; ++extra) {
            SCOPED_TRACE(std::string(c.model) + (extra ? " one past" : " at the limit"));
            std::string code = std::string("<Code><![CDATA[") + c.head;
            // For ps_1_1 this writes 12 lines in the first round and 13 in the second.
            for (size_t i = 0; i < c.limit + extra; ++i)
                code += c.line;
            code += "]]></Code>";
            const std::string element = c.vertex ? "VertexShader" : "PixelShader";
            m_host.Counting()->ResetCounts();
            // Only the vertex shader is given a declaration, since without one it would be refused
            // before its length mattered; a pixel shader takes none.
            ParsedEffect parsed = Parse("<Technique><Pass><" + element + " Name='Long'>" +
                                        (c.vertex ? DECLARATION : "") + code + "</" + element +
                                        "></Pass></Technique>");
            // The counter and the list of shaders read below must be those of the kind being made,
            // or the zeros of the refused round would prove nothing.
            const DeviceMethod create = c.vertex ? DeviceMethod::CreateVertexShader : DeviceMethod::CreatePixelShader;
            ASSERT_EQ(1, parsed.effect.GetTechniqueCount());
            const Pass &pass = parsed.effect.GetTechnique(0).GetPass(0);
            const size_t made = c.vertex ? pass.GetVertexShaders().size() : pass.GetPixelShaders().size();
            if (!extra) {
                EXPECT_TRUE(parsed.messages.empty()) << parsed.messages[0];
                EXPECT_EQ(1, m_host.Counting()->Calls(create));
                EXPECT_EQ(1u, made);
                continue;
            }
            // For ps_1_1 this reads "Effect E: pixel shader 'Long': 13 instructions are more than
            // ps_1_1 allows (12)".
            EXPECT_EQ((std::vector<std::string>{"Effect E: " + std::string(c.vertex ? "vertex" : "pixel") +
                                                " shader 'Long': " + std::to_string(c.limit + 1) +
                                                " instructions are more than " + c.model + " allows (" +
                                                std::to_string(c.limit) + ")\n"}),
                      parsed.messages);
            EXPECT_EQ(0, m_host.Counting()->Calls(create));
            EXPECT_EQ(0u, made);
        }
    }
}
