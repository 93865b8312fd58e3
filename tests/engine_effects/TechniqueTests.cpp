/*
 * Checks how a pass keeps the variables its entries read, and how a technique keeps the named
 * variables behind them. An entry added without a variable gets a private one that holds the
 * literal, while an entry given a variable shares it. Copying a technique makes new named
 * variables but shares the passes, so an entry may point at the source's variable, and Resolve
 * must turn that into the one of the technique being read. PassReading builds the pass that
 * several technique tests start from.
 */
#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "Engine/Technique.h"

namespace {

D3DRENDERSTATETYPE RS(int state) { return D3DRENDERSTATETYPE(state); }

// A pass with one entry of each kind that reads the named variable "Tint".
Pass PassReading(Technique &technique, int passIndex) {
    // Declaring comes first because it records that this pass uses "Tint", which GetVariable alone
    // would not do. The index must be the one the pass will get from AddPass; callers pass 0 for a
    // technique that has no passes yet.
    technique.DeclareVariable("Tint", passIndex, "", "", "", "");
    const EffectVariablePtr tint = technique.GetVariable("Tint");
    // Tests reach these entries by position: render state 0 and vertex constant 0 read "Tint",
    // while render state 1 and pixel constant 0 hold literals.
    Pass pass;
    pass.AddRenderState(RS(60), 0, tint);
    pass.AddVertexShaderConstant(4, ShaderConstantFloat4, tint, 1);
    pass.AddRenderState(RS(27), 1, nullptr);
    // The literal has an empty name, which CopyNeverRebindsPrivateVariables relies on to make it
    // collide with a named variable.
    EffectVariable literal("", "");
    literal.SetVector(D3DXVECTOR4(0.5f, 0.25f, 0, 1));
    pass.AddLocalPixelShaderConstant(0, ShaderConstantFloat4, literal);
    return pass;
}

} // namespace

TEST(Pass, EntriesWithoutVariableGetPrivateOnesHoldingTheLiteral) {
    Pass pass;
    // With a null variable, the number before it is the literal that the entry's private variable
    // will hold.
    pass.AddTextureStageState(1, D3DTSS_COLOROP, 4, nullptr);
    pass.AddSamplerState(2, D3DSAMP_MAGFILTER, 2, nullptr);
    pass.AddRenderState(D3DRS_ZENABLE, 1, nullptr);
    pass.AddTexture(3, nullptr);
    pass.AddTransformationVariable(D3DTS_VIEW, nullptr);
    EffectVariable literal("lit", "Owner");
    literal.SetVector(D3DXVECTOR4(1, 2, 3, 4));
    pass.AddLocalPixelShaderConstant(5, ShaderConstantFloat4, literal);
    pass.AddLocalVertexShaderConstant(6, ShaderConstantMatrix, literal);

    // The cases refer to pointers inside the pass, so no entry may be added while they are in use.
    // A transformation has no literal to store and stays TVUndefined; a texture gets its type even
    // though it is null.
    const struct {
        const EffectVariablePtr &variable;
        const char *name;
        EffectVariableType type;
    } cases[] = {
        {pass.GetTextureStageStates()[0].variable, "LocalTextureStageState", TVDWORD},
        {pass.GetSamplerStates()[0].variable, "LocalSamplerState", TVDWORD},
        {pass.GetRenderStates()[0].variable, "LocalRenderState", TVDWORD},
        {pass.GetTextures()[0].variable, "LocalTexture", TVTexture},
        {pass.GetTransforms()[0].variable, "LocalTransformationVariable", TVUndefined},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.name, c.variable->GetName());
        EXPECT_EQ("", c.variable->GetOwnerName());
        EXPECT_EQ(c.type, c.variable->GetType());
    }
    EXPECT_EQ(4u, pass.GetTextureStageStates()[0].variable->GetDWORD());
    EXPECT_EQ(1u, pass.GetTextureStageStates()[0].stage);
    EXPECT_EQ(2u, pass.GetSamplerStates()[0].variable->GetDWORD());
    EXPECT_EQ(nullptr, pass.GetTextures()[0].variable->GetTexture());
    // A literal constant is a whole copy of the literal, names included.
    const EffectVariable &constant = *pass.GetPixelShaderConstants()[0].variable;
    EXPECT_EQ("lit", constant.GetName());
    EXPECT_EQ(3.0f, constant.GetVector().z);
    // A constant added from a literal is not an array, which is recorded as size 0.
    EXPECT_EQ(0u, pass.GetPixelShaderConstants()[0].arraySize);
    // The entry keeps the type it was added with, although the literal holds a vector and not a
    // matrix.
    EXPECT_EQ(ShaderConstantMatrix, pass.GetVertexShaderConstants()[0].type);
    // Both constants were added from one literal, yet each has its own copy, so changing one
    // cannot reach the other.
    EXPECT_NE(pass.GetPixelShaderConstants()[0].variable, pass.GetVertexShaderConstants()[0].variable);
}

TEST(Pass, EntryWithVariableSharesItAndIgnoresTheLiteral) {
    EffectVariablePtr shared = std::make_shared<EffectVariable>("Blend", "Glow");
    Pass pass;
    pass.AddRenderState(D3DRS_SRCBLEND, 5, shared);
    EXPECT_EQ(shared, pass.GetRenderStates()[0].variable);
    // The literal 5 was not written to the shared variable, which still has no type. A value set
    // later is seen through the pass, since both hold the same object.
    EXPECT_EQ(TVUndefined, shared->GetType());
    shared->SetDWORD(2);
    EXPECT_EQ(2u, pass.GetRenderStates()[0].variable->GetDWORD());
}

TEST(Pass, VertexInputFlags) {
    // The bits are 1 for Position, 2 for Normal, 4 for TexCoord, 8 for Tangent and 16 for
    // Binormal. Names are matched with their case, and one that is not known sets bit 1:
    // "TEXCOORD" gives 1 and not 4, and "tangent" does not ask for tangents.
    const struct {
        std::vector<std::string> semantics;
        DWORD flags;
    } cases[] = {
        {{"Normal", "Tangent"}, 2 | 8},
        {{"Position", "TexCoord", "Binormal"}, 1 | 4 | 16},
        {{"TEXCOORD"}, 1},
        {{"tangent", "Color"}, 1},
        {{}, 0},
    };
    for (const auto &c : cases) {
        Pass pass;
        pass.SetVertexInput(c.semantics);
        EXPECT_EQ(c.flags, pass.GetVertexInputs());
        EXPECT_EQ((c.flags & 8) != 0, pass.NeedsTangents());
    }
    Pass pass;
    // A second call adds to the flags instead of replacing them: 8 and then 2 make 10. Only Clear
    // takes them back to 0.
    pass.SetVertexInput({"Tangent"});
    pass.SetVertexInput({"Normal"});
    EXPECT_EQ(DWORD(10), pass.GetVertexInputs());
    pass.Clear();
    EXPECT_EQ(DWORD(0), pass.GetVertexInputs());
}

TEST(Pass, ShaderEntriesHoldTheirOwnReferences) {
    RecordingShaderFactory factory;
    // The count is shared by all factories, so the test compares with what was alive at the start
    // and not with zero.
    const int live = RecordingShaderFactory::LiveObjects();
    {
        Microsoft::WRL::ComPtr<IDirect3DVertexShader9> shader;
        Microsoft::WRL::ComPtr<IDirect3DVertexDeclaration9> declaration;
        Microsoft::WRL::ComPtr<IDirect3DPixelShader9> pixel;
        factory.CreateVertexShader({}, shader.GetAddressOf());
        factory.CreateVertexDeclaration({}, declaration.GetAddressOf());
        factory.CreatePixelShader({}, pixel.GetAddressOf());
        Pass pass;
        pass.AddVertexShader(shader.Get(), declaration.Get(), 0, nullptr);
        pass.AddPixelShader(pixel.Get(), 0, nullptr);
        // After these resets the pass alone holds the three objects; had it stored bare pointers,
        // the count would fall back to its start.
        shader.Reset();
        declaration.Reset();
        pixel.Reset();
        EXPECT_EQ(live + 3, RecordingShaderFactory::LiveObjects());
        {
            // Copying adds references, not objects, and Clear gives up only the references of the
            // pass it is called on. The count therefore stays at three more until the copies go
            // out of scope.
            Pass copy = pass;
            Pass assigned;
            assigned = copy;
            pass.Clear();
            EXPECT_EQ(live + 3, RecordingShaderFactory::LiveObjects());
        }
    }
    EXPECT_EQ(live, RecordingShaderFactory::LiveObjects());
}

TEST(Technique, DeclareVariableRecordsPassesAndKeepsTheFirstComponentNames) {
    Technique technique;
    technique.SetOwnerName("Glow");
    technique.DeclareVariable("Color", 0, "R", "G", "B", "A");
    // The second declaration adds pass 2 to the usage, but its component name "X" is ignored: the
    // names from the first one stay.
    technique.DeclareVariable("Color", 2, "X", "", "", "");
    const VariableEntry &entry = technique.GetVariables().at("Color");
    EXPECT_EQ("R", entry.componentNames[0]);
    EXPECT_EQ("A", entry.componentNames[3]);
    EXPECT_EQ("Glow", entry.variable->GetOwnerName());
    EXPECT_EQ((std::set<int32_t>{0, 2}), technique.GetUsage().at("Color"));
    EXPECT_TRUE(technique.IsVariableUsedInPass(2, "Color"));
    EXPECT_FALSE(technique.IsVariableUsedInPass(1, "Color"));
}

TEST(Technique, SettersByNameNeverCreateAVariable) {
    Technique technique;
    technique.SetOwnerName("Glow");
    LogWatch watch;
    // Setting an unknown name logs an error and leaves the map empty, so a misspelt name cannot
    // add a variable.
    technique.SetVector("Tint", D3DXVECTOR4(1, 0, 0, 1));
    technique.SetDWORD("Count", 3);
    EXPECT_EQ("Error: Can't find variable \"Tint\" in effect \"Glow\"\n"
              "Error: Can't find variable \"Count\" in effect \"Glow\"\n",
              watch.Text());
    EXPECT_TRUE(technique.GetVariables().empty());

    // GetVariable creates it, without recording a use.
    EffectVariablePtr &tint = technique.GetVariable("Tint");
    EXPECT_EQ("Glow", tint->GetOwnerName());
    EXPECT_FALSE(technique.IsVariableUsed("Tint"));
    EXPECT_EQ(tint, technique.GetVariable("Tint"));
    technique.SetVector("Tint", D3DXVECTOR4(1, 0, 0, 1));
    EXPECT_EQ(1.0f, tint->GetVector().x);
    // The variable already holds a vector, and setting a DWORD does not change its type.
    technique.SetDWORD("Tint", 4);
    EXPECT_EQ(TVVector, tint->GetType());
}

TEST(Technique, ArraySettersByNameKeepTheCapacityCheck) {
    Technique technique;
    technique.SetOwnerName("Skin");
    technique.GetVariable("Bones")->SetArrayCapacity(2);
    // Room for three matrices of 16 floats, as many as the call below names, so the source is
    // large enough even though the variable takes only two.
    float data[48] = {};
    LogWatch watch;
    technique.SetMatrixArray("Bones", data, 3);
    EXPECT_EQ("Error: constant float4x4 matrix array too big (3 > 2) [Skin: Bones]\n", watch.Text());
    // Too many matrices are cut to the capacity, not refused: the first two are stored and the
    // error is logged.
    EXPECT_EQ(2u, technique.GetVariable("Bones")->GetMatrixArrayCount());
}

TEST(Technique, CopyHasItsOwnNamedVariablesAndSharesLiterals) {
    Technique source;
    source.SetOwnerName("Glow");
    source.AddPass(PassReading(source, 0));
    source.SetVector("Tint", D3DXVECTOR4(1, 0, 0, 1));

    Technique copy = source;
    // Setting the copy's "Tint" must leave the source's alone: the source keeps x = 1 and the copy
    // has y = 1.
    copy.SetVector("Tint", D3DXVECTOR4(0, 1, 0, 1));
    EXPECT_NE(source.GetVariable("Tint"), copy.GetVariable("Tint"));
    // What each technique's passes read (the body's passes are shared).
    EXPECT_EQ(1.0f, source.Resolve(*source.GetPass(0).GetRenderStates()[0].variable).GetVector().x);
    EXPECT_EQ(1.0f, copy.Resolve(*copy.GetPass(0).GetRenderStates()[0].variable).GetVector().y);
    // Resolve returns the copy's own variable itself, not one of equal value, so later sets by
    // name reach what the pass reads.
    EXPECT_EQ(copy.GetVariable("Tint").get(), &copy.Resolve(*copy.GetPass(0).GetVertexShaderConstants()[0].variable));
    EXPECT_EQ("Glow", copy.GetVariable("Tint")->GetOwnerName());
    // Literal states and literal constants stay the same objects.
    EXPECT_EQ(source.GetPass(0).GetRenderStates()[1].variable,
              copy.GetPass(0).GetRenderStates()[1].variable);
    EXPECT_EQ(source.GetPass(0).GetPixelShaderConstants()[0].variable,
              copy.GetPass(0).GetPixelShaderConstants()[0].variable);
    EXPECT_EQ(source.GetUsage(), copy.GetUsage());

    // Assignment does the same; assigning a technique to itself changes nothing.
    Technique assigned;
    assigned = source;
    EXPECT_NE(source.GetVariable("Tint"), assigned.GetVariable("Tint"));
    // The pointer is kept to show that self-assignment does not even replace the variables, which
    // a plain copy of the map would do.
    const EffectVariablePtr before = assigned.GetVariable("Tint");
    Technique &self = assigned;
    assigned = self;
    EXPECT_EQ(before, assigned.GetVariable("Tint"));
}

TEST(Technique, CopyNeverRebindsPrivateVariables) {
    // A named variable whose name equals a private variable's (or the empty
    // name of a literal constant) must not take over the literal.
    Technique source;
    source.GetVariable("LocalRenderState")->SetDWORD(99);
    source.GetVariable("")->SetVector(D3DXVECTOR4(9, 9, 9, 9));
    source.AddPass(PassReading(source, 0));
    Technique copy = source;
    // Had the copy matched entries to variables by name, these would read 99 and 9 in place of the
    // literals 1 and 0.5.
    EXPECT_EQ(1u, copy.GetPass(0).GetRenderStates()[1].variable->GetDWORD());
    EXPECT_EQ(0.5f, copy.GetPass(0).GetPixelShaderConstants()[0].variable->GetVector().x);
}

TEST(Technique, CopyRebindsMatchVariables) {
    Technique source;
    source.DeclareVariable("Mode", 0, "", "", "", "");
    Pass pass;
    // The shader may be null, as only the match variable is of interest: it is a third place where
    // an entry refers to a named variable, beside states and constants.
    pass.AddPixelShader(nullptr, 1, source.GetVariable("Mode"));
    source.AddPass(pass);
    Technique copy = source;
    const EffectVariable *mode = copy.GetVariable("Mode").get();
    EXPECT_EQ(mode, &copy.Resolve(*copy.GetPass(0).GetPixelShaders()[0].matchVariable));
    EXPECT_NE(source.GetVariable("Mode").get(), mode);
}

TEST(Technique, ClearKeepsOwnerNameAndCallbackAndTakesANewSerial) {
    Technique technique;
    technique.SetOwnerName("Glow");
    technique.SetName("Main");
    int calls = 0;
    technique.SetPassCallback([&calls](Technique &) { ++calls; });
    technique.AddPass(PassReading(technique, 0));
    technique.Clear();
    // The serial is read after a first Clear, so the second one works on an empty technique and
    // must still raise it by exactly one.
    const uint32_t serial = technique.GetSerial();
    technique.Clear();
    EXPECT_EQ(serial + 1, technique.GetSerial());
    EXPECT_EQ("", technique.GetName());
    EXPECT_EQ("Glow", technique.GetOwnerName());
    EXPECT_EQ(0, technique.GetPassCount());
    EXPECT_TRUE(technique.GetVariables().empty());
    EXPECT_TRUE(technique.GetUsage().empty());
    // Out-of-range passes run the callback and apply nothing.
    technique.ApplyPass(-1);
    technique.ApplyPass(0);
    // The callback outlived both calls to Clear, and these did not run it themselves: the two
    // calls come from the two ApplyPass lines.
    EXPECT_EQ(2, calls);
}

TEST(Technique, OwnerNameReachesEveryVariable) {
    Technique technique;
    technique.GetVariable("A");
    technique.DeclareVariable("B", 0, "", "", "", "");
    // The owner is set after both variables exist, one made by GetVariable and one by
    // DeclareVariable, so the new name has to be passed on to each.
    technique.SetOwnerName("Renamed");
    EXPECT_EQ("Renamed", technique.GetVariable("A")->GetOwnerName());
    EXPECT_EQ("Renamed", technique.GetVariable("B")->GetOwnerName());
}

// One pass that reads tangents is enough, wherever it stands: the first pass alone gives false,
// and adding the second turns the answer to true.
TEST(Technique, NeedsTangentsWhenAnyPassReadsThem) {
    Technique technique;
    Pass plain;
    plain.SetVertexInput({"Position"});
    technique.AddPass(plain);
    EXPECT_FALSE(technique.NeedsTangents());
    Pass tangents;
    tangents.SetVertexInput({"Tangent"});
    technique.AddPass(tangents);
    EXPECT_TRUE(technique.NeedsTangents());
}

TEST(Technique, PrintVariables) {
    Technique technique;
    technique.GetVariable("Count")->SetDWORD(3);
    // The watch starts after the value is set, so its text holds only what PrintVariables writes.
    // The spaces before the line ends of the first and last line are part of that text.
    LogWatch watch;
    technique.PrintVariables();
    EXPECT_EQ("Variables========================= \n"
              ">>> Count >>>TVDWORD:3\n"
              "================================== \n",
              watch.Text());
}
