// The per-light technique "OmniPass": the ambient technique's passes first,
// then the technique's passes for every enabled light, with the light's values,
// depth writes only in the first pass and the depth bias after it.
#include <gtest/gtest.h>

#include <cstring>

#include "EngineTestHost.h"
#include "Engine/EffectBinding.h"
#include "Engine/Material.h"
#include "Engine/RenderStateManager.h"
#include "MaterialTestSupport.h"
#include "TestEffects.h"

namespace {

// Each pass leaves its number in the fog colour, so a test sees which ran.
std::string MarkedPass(int mark, const std::string &extra = std::string()) {
    // The mark goes into the XML as decimal text and comes back from D3DRS_FOGCOLOR as a plain
    // DWORD; extra is placed after the fog state, inside the same pass.
    return PassXml("   <RenderState State=\"FOGCOLOR\" Value=\"" + std::to_string(mark) + "\"/>\n" + extra);
}

// Direct3D 9 takes the float depth bias as its bit pattern in a DWORD, so expected values have to
// be compared as bits, not converted: 0.25f is 0x3E800000. The memcpy does this without breaking
// the aliasing rules.
DWORD Bits(float value) {
    DWORD bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

class PerLightTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        // Its only map is Diffuse, so a material without that map gets no ambient passes from it.
        // The mark 100 keeps its pass apart from the light passes, which count from 1.
        m_effects.Add("ambient.xml",
                      EffectFile("Basic.Ambient", {"Diffuse"},
                                 TechniqueXml("Main", MarkedPass(100, "   <Stage>\n" + MapStage("Diffuse") +
                                                                          "   </Stage>\n" +
                                                                          ReadsState("TEXTUREFACTOR", "TextureFactor")))));
        // Two passes per light, each reading a different light variable, so a test can tell that
        // both see the values of the same light.
        m_effects.Add("omni.xml",
                      EffectFile("Basic.Omni", {"Diffuse", "Bump"},
                                 TechniqueXml("OmniPass", MarkedPass(1, ReadsVector("LightPosition", 0)) +
                                                              MarkedPass(2, ReadsVector("LightMaterialDiffuse", 1)))));
        m_effects.Add("lower.xml", EffectFile("Basic.Lower", {"Diffuse", "Light"},
                                              TechniqueXml("omnipass", MarkedPass(1) + MarkedPass(2))));
        m_effects.Add("noambient.xml", EffectFile("Basic.NoAmbient", {"Bump"}, TechniqueXml("OmniPass", MarkedPass(1))));
        m_effects.Mount();
        // The bias is set through a free function and is not held by the fixture, so it is put
        // back here; one test leaves it at 0.25.
        SetPerLightDepthBias(DEFAULT_PER_LIGHT_DEPTH_BIAS);
    }
    // Lights are switched on in the shared render state manager; one left on would add light
    // passes to the next test's material.
    void TearDown() override {
        for (DWORD slot = 0; slot < 8; ++slot)
            RenderStateManager::Instance()->LightEnable(slot, FALSE);
    }

    // x identifies the light in two places: it is the position's x and, divided by ten, the red of
    // the diffuse colour. A light made with x = 2 gives position 2 and red 0.2.
    void EnableLight(DWORD slot, float x) {
        D3DLIGHT9 light = {};
        light.Type = D3DLIGHT_POINT;
        light.Diffuse = {x / 10, 0.5f, 0.25f, 1};
        light.Position = {x, 0, 0};
        light.Range = 100;
        light.Attenuation0 = 1;
        light.Attenuation1 = 0.5f;
        RenderStateManager::Instance()->SetLight(slot, &light);
        RenderStateManager::Instance()->LightEnable(slot, TRUE);
    }

    // Diffuse and Bump together select Basic.Omni, with Basic.Ambient for the ambient pass. The
    // fixture owns the material, so the reference holds until the next call replaces it.
    Material &PerLightMaterial() {
        m_material.reset(new Material("Shiny"));
        m_material->SetMapPresent(MAP_SLOT_DIFFUSE, true);
        m_material->SetMapPresent(MAP_SLOT_BUMP, true);
        m_material->Update();
        return *m_material;
    }

    // Members are destroyed in reverse order: the material goes before the effects it uses, and
    // both before the host with its device.
    EngineTestHost m_host{64, 64};
    EffectFolder m_effects{"perlight"};
    std::unique_ptr<Material> m_material;
};

// The enabled slots have gaps, so a light's place in the order differs from its slot. The count is
// 1 ambient pass + 3 lights * 2 passes = 7.
TEST_F(PerLightTest, PassesOfThreeLightsAfterTheAmbientPass) {
    EnableLight(0, 1);
    EnableLight(2, 2);
    EnableLight(5, 3);
    Material &material = PerLightMaterial();
    ASSERT_TRUE(material.IsPerLight());
    ASSERT_NE(nullptr, material.GetAmbientTechnique());
    EXPECT_EQ(1, material.GetAmbientTechnique()->GetPassCount());
    EXPECT_EQ("Basic.Ambient", material.GetBinding().GetAmbientEffectName());
    ASSERT_EQ(7, material.GetPassCount());
    // The ambient pass counts as the first light's: (0 - 1) / 2 is 0.

    RenderStateManager &states = *RenderStateManager::Instance();
    // Pass 3 belongs to light (3 - 1) / 2 = 1, the second enabled one, in slot 2; pass 6 gives 2,
    // slot 5. The first row's lightX is not compared, as the ambient pass reads no light variable.
    struct Expected {
        DWORD mark;
        int slot;
        float lightX;
    } const passes[] = {{100, 0, 0}, {1, 0, 1}, {2, 0, 1}, {1, 2, 2}, {2, 2, 2}, {1, 5, 3}, {2, 5, 3}};
    for (int pass = 0; pass < 7; ++pass) {
        ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), pass));
        EXPECT_EQ(passes[pass].mark, states.GetRenderState(D3DRS_FOGCOLOR)) << "pass " << pass;
        EXPECT_EQ(passes[pass].slot, material.GetBinding().GetLightSlotForPass(pass)) << "pass " << pass;
        EXPECT_EQ(pass == 0 ? DWORD(TRUE) : DWORD(FALSE), states.GetRenderState(D3DRS_ZWRITEENABLE)) << pass;
        EXPECT_EQ(pass == 0 ? 0u : Bits(-0.001f), states.GetRenderState(D3DRS_DEPTHBIAS)) << pass;
        if (pass > 0) {
            const D3DXVECTOR4 &position = material.GetTechnique()->GetVariable("LightPosition")->GetVector();
            EXPECT_EQ(passes[pass].lightX, position.x) << "pass " << pass;
            const D3DXVECTOR4 &diffuse = material.GetTechnique()->GetVariable("LightMaterialDiffuse")->GetVector();
            EXPECT_FLOAT_EQ(passes[pass].lightX / 10, diffuse.x) << "material diffuse (1) times light diffuse";
        }
    }
}

TEST_F(PerLightTest, HostSetsTheDepthBiasOfLaterPasses) {
    EnableLight(0, 1);
    Material &material = PerLightMaterial();
    // Set after the material was updated: the bias is taken when a pass begins, not when the
    // material is prepared.
    SetPerLightDepthBias(0.25f);
    EXPECT_EQ(0.25f, GetPerLightDepthBias());
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 2));
    EXPECT_EQ(Bits(0.25f), RenderStateManager::Instance()->GetRenderState(D3DRS_DEPTHBIAS));
    // Going back to pass 0 after a biased pass shows that the first pass writes a zero bias itself
    // and does not rely on what was there before.
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    EXPECT_EQ(0u, RenderStateManager::Instance()->GetRenderState(D3DRS_DEPTHBIAS));
}

TEST_F(PerLightTest, AmbientPassDrawsTheAmbientColourThroughTheTextureFactor) {
    EnableLight(0, 1);
    RenderStateManager &states = *RenderStateManager::Instance();
    // The ambient colour must be in the render state before BeginPass, which copies it into the
    // technique's TextureFactor variable and from there into the state.
    states.SetRenderState(D3DRS_AMBIENT, 0x00302010);
    Material &material = PerLightMaterial();
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    EXPECT_EQ(0x00302010u, states.GetRenderState(D3DRS_TEXTUREFACTOR));
    EXPECT_EQ(0x00302010u, material.GetAmbientTechnique()->GetVariable("TextureFactor")->GetDWORD());
    EXPECT_EQ(DWORD(D3DTA_TFACTOR), states.GetTextureStageState(0, D3DTSS_COLORARG2));
    EXPECT_EQ(DWORD(FALSE), states.GetRenderState(D3DRS_LIGHTING));
}

// No light is enabled here and the effect itself reads only two of these variables, so the rest
// must come from the binding.
TEST_F(PerLightTest, EightLightVariablesAreMadeInTheTechnique) {
    Material &material = PerLightMaterial();
    const Technique &technique = *material.GetTechnique();
    for (const char *name : EffectBinding::LIGHT_VARIABLE_NAMES)
        EXPECT_TRUE(technique.HasVariable(name)) << name;
}

// One ambient pass + 0 lights * 2 passes = 1. Pass 1 would belong to the first enabled light, and
// as there is none its slot is -1.
TEST_F(PerLightTest, WithoutLightsOnlyTheAmbientPassesRun) {
    Material &material = PerLightMaterial();
    EXPECT_EQ(1, material.GetPassCount());
    EXPECT_EQ(-1, material.GetBinding().GetLightSlotForPass(1));
}

TEST_F(PerLightTest, LightsSwitchedOffBeforeALightPassAreReported) {
    EnableLight(3, 7);
    Material &material = PerLightMaterial();
    ASSERT_EQ(3, material.GetPassCount());
    // Pass 1 must run while the light is on: it fills the variables with x = 7, which pass 2 still
    // finds after the light has gone.
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 1));
    RenderStateManager::Instance()->LightEnable(3, FALSE);
    LogMark log;
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 2));
    EXPECT_EQ(1, log.Count("FAILED to setup advanced lighting technique: can't find any light source for material "
                           "Shiny.\n"))
        << log.Text();
    EXPECT_EQ(2u, RenderStateManager::Instance()->GetRenderState(D3DRS_FOGCOLOR)) << "the pass is still applied";
    EXPECT_EQ(7.0f, material.GetTechnique()->GetVariable("LightPosition")->GetVector().x) << "the last light's values";
}

// The name is compared with case, so "omnipass" keeps its own two passes whatever lights are on,
// and pass 1 is simply the second of them, with mark 2. The ambient technique is then still there
// to ask, but has no passes.
TEST_F(PerLightTest, NameInOtherCaseIsAnOrdinaryTechnique) {
    EnableLight(0, 1);
    Material material("m");
    material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
    material.SetMapPresent(MAP_SLOT_LIGHT, true);
    EXPECT_EQ(2, material.GetPassCount());
    EXPECT_FALSE(material.IsPerLight());
    EXPECT_EQ(0, material.GetAmbientTechnique()->GetPassCount());
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 1));
    EXPECT_EQ(2u, RenderStateManager::Instance()->GetRenderState(D3DRS_FOGCOLOR));
}

// With Bump alone Basic.NoAmbient is chosen, and Basic.Ambient does not fit because it needs
// Diffuse. The list after "maps:" is empty here, since Bump is not named in it.
TEST_F(PerLightTest, MissingAmbientEffectIsReported) {
    EnableLight(0, 1);
    LogMark log;
    Material material("Dull");
    material.SetMapPresent(MAP_SLOT_BUMP, true);
    EXPECT_EQ(1, material.GetPassCount()) << "one light pass, no ambient pass";
    EXPECT_EQ(1, log.Count("Dull: FAILED to find suitable ambient effect \"Basic.*\" with maps:\n")) << log.Text();
    EXPECT_EQ("", material.GetBinding().GetAmbientEffectName());
}

TEST_F(PerLightTest, AmbientPatternChoosesTheAmbientEffect) {
    EnableLight(0, 1);
    m_material.reset(new Material("m"));
    m_material->SetMapPresent(MAP_SLOT_DIFFUSE, true);
    m_material->SetMapPresent(MAP_SLOT_BUMP, true);
    // The pattern has to be in place before GetPassCount prepares the material, so
    // PerLightMaterial, which updates at once, is not used.
    m_material->SetAmbientEffectPattern("Nothing.*");
    LogMark log;
    // No ambient effect matches the pattern, so only the one light's two passes remain: 0 + 1 * 2.
    EXPECT_EQ(2, m_material->GetPassCount());
    EXPECT_TRUE(log.Contains("m: FAILED to find suitable ambient effect \"Nothing.*\" with maps: Diffuse\n"))
        << log.Text();
}

} // namespace
