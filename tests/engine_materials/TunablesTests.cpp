// Named components of effect variables as tunable parameters: one binding per
// named component, run at once and after every change, writing into the
// technique the material uses at that moment, and removed with the material.
#include <gtest/gtest.h>

#include "EngineTestHost.h"
#include "Engine/EffectParameterTunables.h"
#include "Engine/Material.h"
#include "Engine/TuningControl.h"
#include "MaterialTestSupport.h"
#include "TestEffects.h"

namespace {

// Checks how named components of shader constants become tuning parameters, on a small device with
// two effects mounted from a folder. The constants built here feed both effects: ParamX names one
// component (Red is Tint.x), ParamY another (Fade is Fade.y), and Params gives one name to all
// four of Glow, so a technique has 1 + 4 + 1 = 6 bindings. A typical test makes a material, binds
// it under a prefix, writes through a pointer from the tuning control, runs the bindings and reads
// the variable back from the technique.
std::string TunableConstants() {
    return "   <VertexShaderConstant Register=\"0\" Type=\"Float4\" Value=\"Variable:Tint\" ParamX=\"Red\"/>\n"
           "   <VertexShaderConstant Register=\"1\" Type=\"Float4\" Value=\"Variable:Glow\" Params=\"Glow\"/>\n"
           "   <VertexShaderConstant Register=\"2\" Type=\"Float4\" Value=\"Variable:Fade\" ParamY=\"Fade\"/>\n";
}

class TunablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        // Both techniques declare the same constants, so a test can switch between them and still
        // find each variable by name.
        m_effects.Add("tunable.xml", EffectFile("Basic.Tunable", {"Diffuse"},
                                                TechniqueXml("First", PassXml(TunableConstants())) +
                                                    TechniqueXml("Second", PassXml(TunableConstants()))));
        // Tint is read here as a shader constant and also as a render state, which lets a test
        // give it a DWORD value while its component still carries the name Red.
        m_effects.Add("dword.xml",
                      EffectFile("Basic.Dword", {"Light"},
                                 TechniqueXml("Main", PassXml(TunableConstants() + ReadsState("FOGCOLOR", "Tint")))));
        m_effects.Mount();
    }

    // The slot decides the effect: a diffuse map meets the condition of Basic.Tunable, a light map
    // that of Basic.Dword.
    std::unique_ptr<Material> MakeMaterial(int slot = MAP_SLOT_DIFFUSE) {
        std::unique_ptr<Material> material(new Material("m"));
        material->SetMapPresent(slot, true);
        material->Update();
        return material;
    }
    // Asks the material for its technique at each call, so after SetTechnique it reads the new
    // technique's value.
    const D3DXVECTOR4 &Vector(Material &material, const char *name) {
        return material.GetTechnique()->GetVariable(name)->GetVector();
    }

    EngineTestHost m_host{64, 64};
    EffectFolder m_effects{"tunables"};
    // A material made inside a test is destroyed before this member, so its bindings are removed
    // while the control still exists.
    TuningControl m_tuning;
};

TEST_F(TunablesTest, OneBindingPerNamedComponentRunAtOnce) {
    *m_tuning.GetFloat("Scene.Materials.m.Red", 0.75f) = 0.75f;
    *m_tuning.GetFloat("Scene.Materials.m.Glow", 0.5f) = 0.5f;
    std::unique_ptr<Material> material = MakeMaterial();
    const size_t before = m_tuning.GetBindingCount();
    // No update call follows: the values set above must already be in the technique when this
    // returns.
    material->BindTunables(m_tuning, "Scene.Materials.m.");
    EXPECT_EQ(before + 6, m_tuning.GetBindingCount()) << "Red, Fade and four times Glow";
    const D3DXVECTOR4 &tint = Vector(*material, "Tint");
    EXPECT_EQ(0.75f, tint.x);
    // Only ParamX is named on Tint, so y has no binding and stays 0.
    EXPECT_EQ(0.0f, tint.y);
    const D3DXVECTOR4 &glow = Vector(*material, "Glow");
    EXPECT_EQ(D3DXVECTOR4(0.5f, 0.5f, 0.5f, 0.5f), glow);
    // The test never asked for Fade, so binding itself created the parameter. Tint is only a
    // variable's name, not a component's, and gets none.
    EXPECT_TRUE(m_tuning.Exists("Scene.Materials.m.Fade"));
    EXPECT_FALSE(m_tuning.Exists("Scene.Materials.m.Tint"));
}

TEST_F(TunablesTest, EditsWriteIntoTheTechniqueInUse) {
    std::unique_ptr<Material> material = MakeMaterial();
    material->BindTunables(m_tuning, "P.");
    *m_tuning.GetFloatPointer("P.Fade") = 0.25f;
    m_tuning.UpdateAllBindings();
    EXPECT_EQ(0.25f, Vector(*material, "Fade").y);
    EXPECT_EQ(0.0f, Vector(*material, "Fade").x);

    ASSERT_TRUE(material->SetTechnique("Second"));
    *m_tuning.GetFloatPointer("P.Fade") = 0.125f;
    // Runs the bindings of this one path only, in contrast to the full update above.
    m_tuning.UpdateBindings("P.Fade");
    EXPECT_EQ(0.125f, Vector(*material, "Fade").y) << "the binding finds the new technique";
}

TEST_F(TunablesTest, VariablesOfAnotherTypeIgnoreEdits) {
    std::unique_ptr<Material> material = MakeMaterial(MAP_SLOT_LIGHT);
    // Set before binding, because binding already writes once: that first run must leave the 7
    // alone just as the later edit must.
    material->GetTechnique()->GetVariable("Tint")->SetDWORD(7);
    material->BindTunables(m_tuning, "P.");
    *m_tuning.GetFloatPointer("P.Red") = 1;
    m_tuning.UpdateAllBindings();
    EXPECT_EQ(TVDWORD, material->GetTechnique()->GetVariable("Tint")->GetType());
    EXPECT_EQ(7u, material->GetTechnique()->GetVariable("Tint")->GetDWORD());
}

TEST_F(TunablesTest, BindingsGoWithTheMaterial) {
    // Counted before the material exists, so the same number must come back once it is gone.
    const size_t before = m_tuning.GetBindingCount();
    std::unique_ptr<Material> material = MakeMaterial();
    material->BindTunables(m_tuning, "P.");
    material->BindTunables(m_tuning, "P.");
    EXPECT_EQ(before + 6, m_tuning.GetBindingCount()) << "binding again under a prefix replaces the bindings";
    // Another prefix adds a second set beside the first: 6 + 6 = 12.
    material->BindTunables(m_tuning, "Q.");
    EXPECT_EQ(before + 12, m_tuning.GetBindingCount());
    material.reset();
    EXPECT_EQ(before, m_tuning.GetBindingCount());
    m_tuning.UpdateAllBindings();   // must not reach the destroyed material
}

TEST_F(TunablesTest, TechniqueBindingsAreRemovedWithTheirScope) {
    std::unique_ptr<Material> material = MakeMaterial();
    // A copy with variables of its own. It is declared outside the inner scope because the
    // bindings write into it until they are removed.
    Technique technique = *material->GetTechnique();
    const size_t before = m_tuning.GetBindingCount();
    {
        TechniqueTunables tunables(technique, m_tuning, "T.");
        EXPECT_EQ(before + 6, m_tuning.GetBindingCount());
        *m_tuning.GetFloatPointer("T.Red") = 0.5f;
        m_tuning.UpdateAllBindings();
        EXPECT_EQ(0.5f, technique.GetVariable("Tint")->GetVector().x);
        EXPECT_EQ(0.0f, Vector(*material, "Tint").x) << "the material's own technique is another";
    }
    EXPECT_EQ(before, m_tuning.GetBindingCount());
}

TEST_F(TunablesTest, SettersChangeNothingWithoutAUsedName) {
    std::unique_ptr<Material> material = MakeMaterial();
    SetMaterialParameter(material.get(), "Unused", 0, 1);
    EXPECT_EQ(0u, material->GetTechnique()->GetVariables().count("Unused"));
    // Component 2 is z, counted from 0 for x.
    SetMaterialParameter(material.get(), "Tint", 2, 0.5f);
    EXPECT_EQ(0.5f, Vector(*material, "Tint").z);

    // A binding that is not built (as after an effect selection, until its
    // technique is chosen) keeps its technique's values.
    material->GetBinding().ClearBuilt();
    // With the material not dirty and its technique still present, the cleared built mark is the
    // one thing left that can stop the next write.
    ASSERT_FALSE(material->IsDirty());
    ASSERT_NE(nullptr, material->GetBinding().GetTechnique());
    SetMaterialParameter(material.get(), "Tint", 2, 0.25f);
    EXPECT_EQ(0.5f, material->GetBinding().GetTechnique()->GetVariable("Tint")->GetVector().z);

    // No effect, so no technique: the call returns without touching anything.
    Material without("none");
    // Neither mounted effect has a condition on this slot, so no effect fits.
    without.SetMapPresent(MAP_SLOT_DIFFUSE3, true);
    SetMaterialParameter(&without, "Tint", 0, 1);
    EXPECT_FALSE(without.IsDirty());
    EXPECT_EQ(nullptr, without.GetBinding().GetTechnique());
}

} // namespace
