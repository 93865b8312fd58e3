// Applying passes on Wine's Direct3D 9 device, through the counting wrapper
// that records what reaches the device.

#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "EngineTestHost.h"
#include "Engine/Effect.h"
#include "Engine/RenderStateManager.h"

namespace {

typedef CountingDevice::Call Call;

class PassApplyTest : public testing::Test {
protected:
    PassApplyTest() : m_host(64, 64, EngineTestHost::COUNTING) {}

    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        m_counting = m_host.Counting();
        m_counting->ResetCounts();
        m_counting->ClearTrace();
        m_counting->SetTracing(true);
    }

    // Made on the real device: a pixel shader and a vertex shader with its declaration.
    Microsoft::WRL::ComPtr<IDirect3DPixelShader9> PixelShader(const char *source) {
        std::vector<DWORD> code;
        std::string messages;
        EXPECT_EQ(S_OK, GetDeviceShaderFactory().AssembleShader(source, code, messages)) << messages;
        Microsoft::WRL::ComPtr<IDirect3DPixelShader9> shader;
        EXPECT_EQ(S_OK, m_host.RealDevice()->CreatePixelShader(code.data(), shader.GetAddressOf()));
        return shader;
    }
    Microsoft::WRL::ComPtr<IDirect3DVertexShader9> VertexShader() {
        std::vector<DWORD> code;
        std::string messages;
        EXPECT_EQ(S_OK, GetDeviceShaderFactory().AssembleShader(
                            "vs_1_1\ndcl_position v0\nmov oPos, v0\n", code, messages))
            << messages;
        Microsoft::WRL::ComPtr<IDirect3DVertexShader9> shader;
        EXPECT_EQ(S_OK, m_host.RealDevice()->CreateVertexShader(code.data(), shader.GetAddressOf()));
        return shader;
    }
    Microsoft::WRL::ComPtr<IDirect3DVertexDeclaration9> Declaration() {
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
        Microsoft::WRL::ComPtr<IDirect3DVertexDeclaration9> declaration;
        EXPECT_EQ(S_OK, m_host.RealDevice()->CreateVertexDeclaration(elements, declaration.GetAddressOf()));
        return declaration;
    }

    // The traced calls, as "Method(a,b,c)" texts in order, leaving out calls
    // whose first argument is none of the ones that matter here.
    std::vector<std::string> Trace() const {
        std::vector<std::string> calls;
        for (const Call &call : m_counting->GetTrace()) {
            std::string text = DeviceMethodName(call.method);
            switch (call.method) {
            case DeviceMethod::SetRenderState:
            case DeviceMethod::SetSamplerState:
                text += "(" + std::to_string(call.args[0]) + "," + std::to_string(call.args[1]) + ")";
                break;
            case DeviceMethod::SetTextureStageState:
                text += "(" + std::to_string(call.args[0]) + "," + std::to_string(call.args[1]) + "," +
                        std::to_string(call.args[2]) + ")";
                break;
            case DeviceMethod::SetTexture:
                text += "(" + std::to_string(call.args[0]) + ")";
                break;
            case DeviceMethod::SetVertexShaderConstantF:
            case DeviceMethod::SetPixelShaderConstantF:
                text += "(" + std::to_string(call.args[0]) + "," + std::to_string(call.args[1]) + ")";
                break;
            default:
                break;
            }
            calls.push_back(text);
        }
        return calls;
    }

    int Count(DeviceMethod method) const { return m_counting->Calls(method); }

    EngineTestHost m_host;
    CountingDevice *m_counting = nullptr;
};

} // namespace

TEST_F(PassApplyTest, EmptyPassClosesStageZeroAndUnbindsThePixelShader) {
    Pass pass;
    pass.Apply();
    // Stage 0 holds MODULATE by default, so both operations change.
    EXPECT_EQ((std::vector<std::string>{"SetTextureStageState(0,1,1)", "SetTextureStageState(0,4,1)",
                                        "SetTexture(0)", "SetPixelShader"}),
              Trace());
    EXPECT_EQ(0, Count(DeviceMethod::SetVertexShader));
    EXPECT_EQ(0, Count(DeviceMethod::SetVertexDeclaration));
    EXPECT_EQ(0, Count(DeviceMethod::SetVertexShaderConstantF));
}

TEST_F(PassApplyTest, StatesInOrderAndTheNextStageClosed) {
    Pass pass;
    pass.AddSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR, nullptr);
    pass.AddTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1, nullptr);
    pass.AddRenderState(D3DRS_ZENABLE, D3DZB_FALSE, nullptr);
    pass.AddRenderState(D3DRS_LIGHTING, FALSE, nullptr);
    pass.Apply();
    // Stage 2 is closed already (the device's defaults), so only its texture goes.
    EXPECT_EQ((std::vector<std::string>{"SetRenderState(7,0)", "SetRenderState(137,0)",
                                        "SetTextureStageState(0,1,2)", "SetSamplerState(1,5)",
                                        "SetTexture(2)", "SetPixelShader"}),
              Trace());
}

TEST_F(PassApplyTest, StageSevenClosesNothing) {
    Pass pass;
    pass.AddTexture(7, nullptr);
    pass.Apply();
    EXPECT_EQ((std::vector<std::string>{"SetTexture(7)", "SetPixelShader"}), Trace());
}

TEST_F(PassApplyTest, UnchangedStatesCostNoCallAndNoUndo) {
    RenderStateManager *manager = RenderStateManager::Instance();
    const DWORD zenable = manager->GetRenderState(D3DRS_ZENABLE);
    Pass pass;
    pass.AddRenderState(D3DRS_ZENABLE, zenable, nullptr);
    pass.AddRenderState(D3DRS_FOGENABLE, TRUE, nullptr);
    manager->PushStates();
    pass.Apply();
    EXPECT_EQ(1, Count(DeviceMethod::SetRenderState));
    m_counting->ClearTrace();
    manager->PopStates();
    // Only the changed state is put back.
    std::vector<std::string> restored;
    for (const std::string &call : Trace())
        if (call.find("SetRenderState") == 0)
            restored.push_back(call);
    EXPECT_EQ((std::vector<std::string>{"SetRenderState(28,0)"}), restored);
}

TEST_F(PassApplyTest, FirstMatchingPixelShaderAfterItsConstants) {
    const auto a = PixelShader("ps_2_0\nmov oC0, c0\n");
    const auto b = PixelShader("ps_2_0\nmov oC0, c1\n");
    EffectVariablePtr mode = std::make_shared<EffectVariable>("Mode", "");
    mode->SetDWORD(0);
    EffectVariablePtr color = std::make_shared<EffectVariable>("Color", "");
    Pass pass;
    pass.AddPixelShader(a.Get(), 1, mode);
    pass.AddPixelShader(b.Get(), 0, nullptr);
    pass.AddPixelShaderConstant(3, ShaderConstantFloat4, color, 1);

    for (DWORD value : {0u, 1u}) {
        m_counting->ClearTrace();
        mode->SetDWORD(value);
        pass.Apply();
        const std::vector<std::string> trace = Trace();
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ("SetPixelShaderConstantF(3,1)", trace[trace.size() - 2]);
        EXPECT_EQ("SetPixelShader", trace.back());
        Microsoft::WRL::ComPtr<IDirect3DPixelShader9> bound;
        m_host.RealDevice()->GetPixelShader(bound.GetAddressOf());
        EXPECT_EQ(value == 1 ? a.Get() : b.Get(), bound.Get());
    }

    // No entry matches: no shader and no constants.
    Pass only;
    only.AddPixelShader(a.Get(), 5, mode);
    only.AddPixelShaderConstant(3, ShaderConstantFloat4, color, 1);
    m_counting->ResetCounts();
    only.Apply();
    EXPECT_EQ(0, Count(DeviceMethod::SetPixelShaderConstantF));
    Microsoft::WRL::ComPtr<IDirect3DPixelShader9> bound;
    m_host.RealDevice()->GetPixelShader(bound.GetAddressOf());
    EXPECT_EQ(nullptr, bound.Get());
}

TEST_F(PassApplyTest, ConstantsByType) {
    const auto shader = VertexShader();
    const auto declaration = Declaration();
    EffectVariablePtr never = std::make_shared<EffectVariable>("Never", "");
    EffectVariablePtr vector = std::make_shared<EffectVariable>("Vector", "");
    vector->SetVector(D3DXVECTOR4(1, 2, 3, 4));
    EffectVariablePtr matrices = std::make_shared<EffectVariable>("Matrices", "");
    matrices->SetArrayCapacity(4);
    EffectVariablePtr rows = std::make_shared<EffectVariable>("Rows", "");
    rows->SetArrayCapacity(6);
    float data[64];
    for (int i = 0; i < 64; ++i)
        data[i] = float(i);

    Pass pass;
    pass.AddVertexShader(shader.Get(), declaration.Get(), 0, nullptr);
    pass.AddVertexShaderConstant(10, ShaderConstantMatrix, never, 1);
    pass.AddVertexShaderConstant(14, ShaderConstantFloat4, vector, 1);
    pass.AddVertexShaderConstant(20, ShaderConstantMatrixArray, matrices, 4);
    pass.AddVertexShaderConstant(40, ShaderConstantMatrixArray4x3, rows, 6);
    pass.AddVertexShaderConstant(50, ShaderConstantFloat4Array, rows, 6);

    matrices->SetMatrixArray(data, 0);
    rows->SetVectorArray(data, 0);
    pass.Apply();
    std::vector<std::string> constants;
    for (const std::string &call : Trace())
        if (call.find("SetVertexShaderConstantF") == 0)
            constants.push_back(call);
    EXPECT_EQ((std::vector<std::string>{"SetVertexShaderConstantF(10,4)", "SetVertexShaderConstantF(14,1)"}),
              constants);
    // A matrix never written is the identity.
    float sent[16] = {};
    m_host.RealDevice()->GetVertexShaderConstantF(10, sent, 4);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, sent[i]);
    m_host.RealDevice()->GetVertexShaderConstantF(14, sent, 1);
    EXPECT_EQ(3.0f, sent[2]);

    matrices->SetMatrixArray(data, 2);
    rows->SetVectorArray(data, 3);
    m_counting->ClearTrace();
    pass.Apply();
    constants.clear();
    for (const std::string &call : Trace())
        if (call.find("SetVertexShaderConstantF") == 0)
            constants.push_back(call);
    EXPECT_EQ((std::vector<std::string>{"SetVertexShaderConstantF(10,4)", "SetVertexShaderConstantF(14,1)",
                                        "SetVertexShaderConstantF(20,8)", "SetVertexShaderConstantF(40,3)",
                                        "SetVertexShaderConstantF(50,3)"}),
              constants);
    m_host.RealDevice()->GetVertexShaderConstantF(27, sent, 1);
    EXPECT_EQ(28.0f, sent[0]);
}

TEST_F(PassApplyTest, VertexPartOnlyWhenAShaderMatches) {
    const auto shader = VertexShader();
    const auto declaration = Declaration();
    EffectVariablePtr mode = std::make_shared<EffectVariable>("Mode", "");
    mode->SetDWORD(2);
    EffectVariablePtr vector = std::make_shared<EffectVariable>("Vector", "");
    Pass pass;
    pass.AddVertexShader(shader.Get(), declaration.Get(), 1, mode);
    pass.AddVertexShaderConstant(0, ShaderConstantFloat4, vector, 1);
    pass.Apply();
    EXPECT_EQ(0, Count(DeviceMethod::SetVertexShader));
    EXPECT_EQ(0, Count(DeviceMethod::SetVertexDeclaration));
    EXPECT_EQ(0, Count(DeviceMethod::SetVertexShaderConstantF));
    for (const std::string &call : Trace())
        EXPECT_EQ(std::string::npos, call.find(",11,")) << call;

    // Matching: constants, the texture coordinates of every stage, shader, declaration.
    RenderStateManager::Instance()->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, 0);
    RenderStateManager::Instance()->SetTextureStageState(5, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    mode->SetDWORD(1);
    m_counting->ClearTrace();
    pass.Apply();
    const std::vector<std::string> trace = Trace();
    const std::vector<std::string> tail(trace.end() - 5, trace.end());
    EXPECT_EQ((std::vector<std::string>{"SetVertexShaderConstantF(0,1)", "SetTextureStageState(3,11,3)",
                                        "SetTextureStageState(5,24,0)", "SetVertexShader",
                                        "SetVertexDeclaration"}),
              tail);
    Microsoft::WRL::ComPtr<IDirect3DVertexDeclaration9> bound;
    m_host.RealDevice()->GetVertexDeclaration(bound.GetAddressOf());
    EXPECT_EQ(declaration.Get(), bound.Get());
}

TEST_F(PassApplyTest, TechniquePassesLeaveTheDeviceAsFound) {
    ParsedEffect parsed = ParseEffectText(
        "<Effect><Name>E</Name><Technique>"
        "<Pass><RenderState State='ALPHABLENDENABLE' Value='TRUE'/><RenderState State='SRCBLEND' Value='SRCALPHA'/>"
        "<Stage><TextureStageState State='COLOROP' Value='MODULATE2X'/>"
        "<SamplerState State='ADDRESSU' Value='CLAMP'/></Stage></Pass>"
        "<Pass><RenderState State='ZWRITEENABLE' Value='FALSE'/><RenderState State='FOGDENSITY' Value='0.5'/>"
        "<Stage/><Stage><TextureStageState State='COLORARG1' Value='TFACTOR'/></Stage></Pass>"
        "</Technique></Effect>");
    ASSERT_TRUE(parsed.messages.empty());
    Technique &technique = parsed.effect.GetTechnique(0);
    IDirect3DDevice9 *device = m_host.RealDevice();
    const D3DRENDERSTATETYPE states[] = {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_ZWRITEENABLE,
                                         D3DRS_FOGDENSITY};
    DWORD before[4];
    for (int i = 0; i < 4; ++i)
        device->GetRenderState(states[i], &before[i]);
    DWORD op0, arg1, address;
    device->GetTextureStageState(0, D3DTSS_COLOROP, &op0);
    device->GetTextureStageState(1, D3DTSS_COLORARG1, &arg1);
    device->GetSamplerState(0, D3DSAMP_ADDRESSU, &address);

    RenderStateManager *manager = RenderStateManager::Instance();
    int callbacks = 0;
    technique.SetPassCallback([&callbacks](Technique &) { ++callbacks; });
    manager->PushStates();
    for (int i = 0; i < technique.GetPassCount(); ++i)
        technique.ApplyPass(i);
    DWORD changed = 0;
    device->GetRenderState(D3DRS_FOGDENSITY, &changed);
    EXPECT_EQ(0x3F000000u, changed);
    manager->PopStates();
    EXPECT_EQ(2, callbacks);

    for (int i = 0; i < 4; ++i) {
        DWORD after = 0;
        device->GetRenderState(states[i], &after);
        EXPECT_EQ(before[i], after) << states[i];
        EXPECT_EQ(before[i], manager->GetRenderState(states[i]));
    }
    DWORD value = 0;
    device->GetTextureStageState(0, D3DTSS_COLOROP, &value);
    EXPECT_EQ(op0, value);
    device->GetTextureStageState(1, D3DTSS_COLORARG1, &value);
    EXPECT_EQ(arg1, value);
    device->GetSamplerState(0, D3DSAMP_ADDRESSU, &value);
    EXPECT_EQ(address, value);
}

TEST_F(PassApplyTest, FindValidTechnique) {
    ParsedEffect parsed = ParseEffectText(
        "<Effect><Name>Choice</Name>"
        "<Technique><Name>First</Name><Pass><RenderState State='ZENABLE' Value='FALSE'/></Pass></Technique>"
        "<Technique><Name>Second</Name><Pass/><Pass/></Technique>"
        "<Technique><Name>Empty</Name></Technique></Effect>");
    Effect &effect = parsed.effect;
    EXPECT_EQ("First", effect.FindValidTechnique().GetName());
    // Each pass was applied inside its own undo level.
    EXPECT_EQ(0, RenderStateManager::Instance()->GetUndoDepth());
    EXPECT_EQ(uint32_t(D3DZB_TRUE), RenderStateManager::Instance()->GetRenderState(D3DRS_ZENABLE));

    m_counting->ResetCounts();
    m_counting->FailNext(DeviceMethod::ValidateDevice, D3DERR_UNSUPPORTEDTEXTUREFILTER, 2);
    EXPECT_EQ("Empty", effect.FindValidTechnique().GetName());
    EXPECT_EQ(2, Count(DeviceMethod::ValidateDevice));

    // A technique without passes comes first when it stands first.
    Effect empty;
    empty.SetName("Nothing");
    LogWatch watch;
    Technique &none = empty.FindValidTechnique();
    EXPECT_EQ(0, none.GetPassCount());
    EXPECT_EQ("Error: Can't find valid technique in effect Nothing\n", watch.Text());

    // No technique validates: the message and the empty technique.
    ParsedEffect strict = ParseEffectText(
        "<Effect><Name>Strict</Name><Technique><Pass/></Technique><Technique><Pass/></Technique></Effect>");
    m_counting->FailNext(DeviceMethod::ValidateDevice, D3DERR_CONFLICTINGRENDERSTATE, 2);
    LogWatch failed;
    EXPECT_EQ(&none, &strict.effect.FindValidTechnique());
    EXPECT_EQ("Error: Can't find valid technique in effect Strict\n", failed.Text());
}
