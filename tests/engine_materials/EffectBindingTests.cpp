// The effect binding of materials: map slots filled from scene-file records,
// the effect chosen for the present slots and a pattern, technique selection,
// the map variables of the technique, the fixed-function fallback and the
// reports of missing effects and techniques.
#include <gtest/gtest.h>

#include "EngineTestHost.h"
#include "Engine/EffectBinding.h"
#include "Engine/Material.h"
#include "Engine/Object.h"
#include "Engine/RenderStateManager.h"
#include "Engine/Scene.h"
#include "Engine/ScenePack.h"
#include "MaterialTestSupport.h"
#include "TestEffects.h"

namespace {

std::string DiffuseTechnique() {
    return TechniqueXml("Main", PassXml("   <Stage>\n" + MapStage("Diffuse") +
                                  "   <TextureStageState State=\"COLOROP\" Value=\"MODULATE\"/>\n"
                                  "   </Stage>\n"
                                  "   <Transform State=\"TEXTURE0\" Value=\"Variable:DiffuseTransformMatrix\"/>\n" +
                                  ReadsState("TEXTUREFACTOR", "TextureFactor") +
                                  "   <RenderState State=\"LIGHTING\" Value=\"FALSE\"/>\n"));
}

void AddBindingEffects(EffectFolder &effects) {
    effects.Add("diffuse.xml", EffectFile("Basic.Diffuse", {"Diffuse"}, DiffuseTechnique()));
    effects.Add("other.xml", EffectFile("Other.Diffuse", {"Diffuse"}, DiffuseTechnique()));
    effects.Add("light.xml",
                EffectFile("Basic.DiffuseLight", {"Light", "Diffuse"},
                           TechniqueXml("Main", PassXml("   <Stage>\n" + MapStage("Diffuse") + "   </Stage>\n   <Stage>\n" +
                                                  MapStage("Light") + "   </Stage>\n")) +
                               TechniqueXml("Alternative", PassXml(ReadsVector("Time", 0)) + PassXml(ReadsVector("Time", 0)))));
    effects.Add("environment.xml",
                EffectFile("Basic.Environment", {"Environment"},
                           TechniqueXml("Main", PassXml("   <Stage>\n" + MapStage("Environment") + "   </Stage>\n"))));
    effects.Add("alpha.xml", EffectFile("Basic.DiffuseAlphaMap", {"Diffuse", "Alpha"},
                                        TechniqueXml("Main", PassXml("   <Stage>\n" + MapStage("Alpha") + "   </Stage>\n"))));
    effects.Add("empty.xml", EffectFile("Basic.Empty", {"Diffuse2"}, ""));
    effects.Add("envalpha.xml", EffectFile("Basic.EnvAlpha", {"EnvironmentAlpha"}, TechniqueXml("Main", PassXml(""))));
    effects.Add("omni.xml", EffectFile("Basic.Omni", {"Diffuse", "Bump"},
                                       TechniqueXml("OmniPass", PassXml(ReadsVector("LightPosition", 0)))));
}

ScenePack::TextureMap MapRecord(const char *kind, const char *texture, int addressModes = 0, int channel = 0) {
    ScenePack::TextureMap message;
    message.set_typename_(kind);
    message.set_addressmodes(addressModes);
    message.set_texcoordchannel(channel);
    if (texture)
        message.add_texture(texture);
    return message;
}

ScenePack::Material MaterialRecord(const char *name, std::initializer_list<ScenePack::TextureMap> maps) {
    ScenePack::Material message;
    message.set_name(name);
    for (auto *color : {message.mutable_diffuse(), message.mutable_ambient(), message.mutable_specular(),
                        message.mutable_emissive()}) {
        color->set_r(0.5f);
        color->set_g(0.25f);
        color->set_b(1);
        color->set_a(1);
    }
    message.set_power(8);
    message.set_twosided(false);
    for (const ScenePack::TextureMap &map : maps)
        *message.add_texturemap() = map;
    return message;
}

class EffectBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        AddBindingEffects(m_effects);
        m_effects.Mount();
        ClearCubeTextureCache();
    }
    void TearDown() override {
        ClearCubeTextureCache();
        EffectBinding::SetCurrentGeometryObject(nullptr);
    }

    EngineTestHost m_host{64, 64, EngineTestHost::COUNTING};
    EffectFolder m_effects{"binding"};
    MountedFolder m_textures{SourcePath("engine/data/Textures")};
    Scene m_scene;
    TextureImageTable m_images;
};

TEST_F(EffectBindingTest, ChoosesTheEffectOfThePresentSlots) {
    struct Case {
        std::vector<int> slots;
        const char *effect;
    } const cases[] = {
        {{MAP_SLOT_DIFFUSE}, "Basic.Diffuse"},
        {{MAP_SLOT_DIFFUSE, MAP_SLOT_LIGHT}, "Basic.DiffuseLight"},
        {{MAP_SLOT_ENVIRONMENT}, "Basic.Environment"},
        {{MAP_SLOT_DIFFUSE, MAP_SLOT_ALPHA}, "Basic.DiffuseAlphaMap"},
        {{MAP_SLOT_DIFFUSE_ALPHA}, "Basic.Diffuse"},
        {{MAP_SLOT_ENV_ALPHA}, "Basic.EnvAlpha"},
        {{MAP_SLOT_DIFFUSE, MAP_SLOT_BUMP}, "Basic.Omni"},
    };
    for (const Case &c : cases) {
        Material material("m");
        for (int slot : c.slots)
            material.SetMapPresent(slot, true);
        material.Update();
        EXPECT_TRUE(material.GetBinding().IsEffectSelected()) << c.effect;
        EXPECT_EQ(c.effect, material.GetBinding().GetEffect().GetName());
        EXPECT_FALSE(material.IsDirty());
    }
}

TEST_F(EffectBindingTest, PatternChoosesAmongEffectsOfTheSameMaps) {
    Material material("m");
    material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
    material.SetEffectPattern("Other.*");
    EXPECT_EQ("Other.*", material.GetEffectPattern());
    EXPECT_TRUE(material.IsDirty());
    material.Update();
    EXPECT_EQ("Other.Diffuse", material.GetBinding().GetEffect().GetName());
    material.SetEffectPattern("Diffuse");   // matches part of a name only
    LogMark log;
    material.Update();
    EXPECT_TRUE(log.Contains("m: FAILED to find suitable effect \"Diffuse\" with maps: Diffuse\n")) << log.Text();
}

TEST_F(EffectBindingTest, MaterialWithoutEffectDrawsNothing) {
    LogMark log;
    Material material("Lonely");
    material.SetMapPresent(MAP_SLOT_DIFFUSE2, true);
    material.SetMapPresent(MAP_SLOT_LIGHT, true);
    EXPECT_EQ(0, material.GetPassCount());
    EXPECT_EQ(1, log.Count("Lonely: FAILED to find suitable effect \"Basic.*\" with maps: Diffuse2 Light\n"))
        << log.Text();
    m_host.Counting()->ResetCounts();
    EXPECT_EQ(E_FAIL, material.BeginPass(m_host.Device(), 0));
    EXPECT_EQ(0, m_host.Counting()->Calls(DeviceMethod::SetMaterial));
    EXPECT_EQ(0, m_host.Counting()->StateCalls());
}

TEST_F(EffectBindingTest, MissingEffectReportAtDrawIsWrittenOnce) {
    Material material("Owner");
    {
        EffectBinding binding(&material);
        binding.SetMapPresent(MAP_SLOT_DIFFUSE2, true);
        LogMark log;
        m_host.Counting()->SetTracing(true);
        binding.BeginPass(0);
        binding.BeginPass(0);
        EXPECT_EQ(1, log.Count("Owner: FAILED to find suitable effect \"Basic.*\" with maps: Diffuse2\n"))
            << "without an object being drawn the material is named: " << log.Text();
        EXPECT_EQ(1, binding.GetPassCount());
        // The fixed-function fallback draws the vertex colour.
        EXPECT_EQ(DWORD(D3DTOP_SELECTARG1), RenderStateManager::Instance()->GetTextureStageState(0, D3DTSS_COLOROP));
        EXPECT_EQ(DWORD(D3DTA_DIFFUSE), RenderStateManager::Instance()->GetTextureStageState(0, D3DTSS_COLORARG1));
        EXPECT_EQ(DWORD(D3DTOP_SELECTARG1), RenderStateManager::Instance()->GetTextureStageState(0, D3DTSS_ALPHAOP));
        EXPECT_EQ(DWORD(D3DTA_DIFFUSE), RenderStateManager::Instance()->GetTextureStageState(0, D3DTSS_ALPHAARG1));
        EXPECT_EQ(DWORD(D3DTOP_DISABLE), RenderStateManager::Instance()->GetTextureStageState(1, D3DTSS_COLOROP));
        EXPECT_EQ(DWORD(D3DTOP_DISABLE), RenderStateManager::Instance()->GetTextureStageState(1, D3DTSS_ALPHAOP));
    }
    Object drawn("Teapot");
    EffectBinding::SetCurrentGeometryObject(&drawn);
    EffectBinding binding(&material);
    binding.SetMapPresent(MAP_SLOT_DIFFUSE2, true);
    LogMark log;
    binding.BeginPass(0);
    EXPECT_EQ(1, log.Count("Teapot: FAILED to find suitable effect \"Basic.*\" with maps: Diffuse2\n"))
        << log.Text();
}

TEST_F(EffectBindingTest, EffectWithoutTechniqueIsReported) {
    LogMark log;
    Material material("m");
    material.SetMapPresent(MAP_SLOT_DIFFUSE2, true);
    EXPECT_EQ(0, material.GetPassCount());
    EXPECT_TRUE(log.Contains("Can't find valid technique in selected effect Basic.Empty\n")) << log.Text();
    EXPECT_FALSE(material.GetBinding().IsBuilt());
    EXPECT_EQ(nullptr, material.GetTechnique());
    EXPECT_EQ(1, material.GetBinding().GetPassCount()) << "no technique: one fixed-function pass";
}

TEST_F(EffectBindingTest, FailedSelectionKeepsTheEarlierEffect) {
    Material material("m");
    material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
    EXPECT_EQ(1, material.GetPassCount());
    material.SetMapPresent(MAP_SLOT_DIFFUSE2, true);
    LogMark log;
    EXPECT_EQ(1, material.GetPassCount());
    EXPECT_TRUE(log.Contains("m: FAILED to find suitable effect \"Basic.*\" with maps: Diffuse Diffuse2\n"));
    EXPECT_EQ("Basic.Diffuse", material.GetBinding().GetEffect().GetName());
    ASSERT_NE(nullptr, material.GetTechnique());
    EXPECT_EQ("Main", material.GetTechnique()->GetName());
}

TEST_F(EffectBindingTest, MapVariablesOfTheTechnique) {
    Material material(MaterialRecord("m", {MapRecord("Diffuse", "Diffuse.png", 0x24, 0x10001)}), m_images, m_scene);
    Technique *technique = material.GetTechnique();
    ASSERT_NE(nullptr, technique);
    IDirect3DBaseTexture9 *frame = material.GetDiffuseMap().GetFrames()[0];
    EffectVariable &texture = *technique->GetVariable("Diffuse");
    EXPECT_EQ(TVTexture, texture.GetType());
    EXPECT_EQ(frame, texture.GetTexture());
    struct Value {
        const char *name;
        DWORD value;
    } const values[] = {{"DiffuseTexCoordIndex", 1}, {"DiffuseAddressU", 2}, {"DiffuseAddressV", 3},
                        {"DiffuseTransformFlags", 0}};
    for (const Value &v : values) {
        EXPECT_EQ(TVDWORD, technique->GetVariable(v.name)->GetType()) << v.name;
        EXPECT_EQ(v.value, technique->GetVariable(v.name)->GetDWORD()) << v.name;
    }
    EXPECT_EQ(TVMatrix, technique->GetVariable("DiffuseTransformMatrix")->GetType());
    EXPECT_EQ(TVDWORD, technique->GetVariable("TextureFactor")->GetType());
    EXPECT_EQ(0xFF000000u, technique->GetVariable("TextureFactor")->GetDWORD());
    EXPECT_EQ(0u, technique->GetVariables().count("Diffuse2")) << "names no pass reads are not bound";
}

TEST_F(EffectBindingTest, StillMapsAreWrittenOnlyWhenChanged) {
    Material material(MaterialRecord("m", {MapRecord("Diffuse", "Diffuse.png")}), m_images, m_scene);
    Technique *technique = material.GetTechnique();
    ASSERT_NE(nullptr, technique);
    EffectVariable &addressU = *technique->GetVariable("DiffuseAddressU");
    addressU.SetDWORD(9);
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    EXPECT_EQ(9u, addressU.GetDWORD()) << "an unchanged map is not written again";
    material.GetDiffuseMap().SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    EXPECT_EQ(DWORD(D3DTADDRESS_CLAMP), addressU.GetDWORD());
    EXPECT_EQ(DWORD(D3DTADDRESS_CLAMP), RenderStateManager::Instance()->GetSamplerState(0, D3DSAMP_ADDRESSU));
}

TEST_F(EffectBindingTest, TechniqueByName) {
    Material material("m");
    material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
    material.SetMapPresent(MAP_SLOT_LIGHT, true);
    ASSERT_NE(nullptr, material.GetTechnique());
    EXPECT_EQ("Main", material.GetTechnique()->GetName());
    EXPECT_TRUE(material.SetTechnique("Alternative"));
    EXPECT_EQ("Alternative", material.GetTechnique()->GetName());
    EXPECT_EQ(2, material.GetPassCount());
    const std::vector<BoundEngineVariable> &bound = material.GetBinding().GetBoundEngineVariables();
    ASSERT_EQ(1u, bound.size()) << "engine variables bound again";
    EXPECT_EQ(material.GetTechnique()->GetVariable("Time").get(), bound[0].variable.get());
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 1));
    EXPECT_EQ(TVVector, material.GetTechnique()->GetVariable("Time")->GetType());
    EXPECT_FALSE(material.SetTechnique("Alternative"));
    EXPECT_FALSE(material.SetTechnique("Nope"));
    EXPECT_EQ("Alternative", material.GetTechnique()->GetName());
    material.SetEffectPattern("Basic.*");
    material.Update();
    EXPECT_EQ("Main", material.GetTechnique()->GetName());
    EXPECT_TRUE(material.SetTechnique("Alternative")) << "a new selection forgets the remembered name";
}

TEST_F(EffectBindingTest, SlotsFilledFromSceneFileMaps) {
    struct Case {
        std::vector<ScenePack::TextureMap> maps;
        uint32_t mask;
    };
    const Case cases[] = {
        {{MapRecord("Diffuse", "Diffuse.png")}, 0x1},
        {{MapRecord("Diffuse", "Diffuse.png", 2), MapRecord("Alpha", "Mask.png")}, 0x80},
        {{MapRecord("Alpha", "Mask.png"), MapRecord("Diffuse", "Diffuse.png", 2)}, 0x21},
        {{MapRecord("Diffuse", "Diffuse.png"), MapRecord("Alpha", "Mask.png")}, 0x21},
        {{MapRecord("DiffuseAlpha", "DiffuseAlpha.tga")}, 0x80},
        {{MapRecord("Environment", "Sky_cube.dds")}, 0x10},
        {{MapRecord("Light", "Nope.png")}, 0x0},
        {{MapRecord("EnvAlpha", "Mask.png"), MapRecord("Bump", "Normal.png")}, 0x108},
        {{MapRecord("Diffuse2", "Checker.png"), MapRecord("Diffuse3", "Light.png")}, 0x6},
    };
    int row = 0;
    for (const Case &c : cases) {
        ScenePack::Material record = MaterialRecord("m", {});
        for (const ScenePack::TextureMap &map : c.maps)
            *record.add_texturemap() = map;
        Scene scene;
        Material material(record, m_images, scene);
        EXPECT_EQ(c.mask, material.GetPresentMapMask()) << "row " << row;
        EXPECT_EQ((c.mask & 0xA0) != 0, material.HasAlpha()) << "row " << row;
        ++row;
    }
}

TEST_F(EffectBindingTest, CombinedDiffuseAndAlphaAskForADiffuseEffect) {
    Material material(MaterialRecord("m", {MapRecord("Diffuse", "Diffuse.png", 2), MapRecord("Alpha", "Mask.png")}),
                      m_images, m_scene);
    ASSERT_TRUE(material.IsMapPresent(MAP_SLOT_DIFFUSE_ALPHA));
    EXPECT_EQ("Diffuse.pngMask.png", material.GetDiffuseAlphaMap().GetName());
    material.Update();
    EXPECT_EQ("Basic.Diffuse", material.GetBinding().GetEffect().GetName());
    ASSERT_NE(nullptr, material.GetTechnique());
    EXPECT_EQ(material.GetDiffuseAlphaMap().GetFrames()[0], material.GetTechnique()->GetVariable("Diffuse")->GetTexture());
}

TEST_F(EffectBindingTest, UnknownMapKindsAreReported) {
    LogMark log;
    Material material(MaterialRecord("Stone", {MapRecord("Projection", "Diffuse.png"),
                                               MapRecord("Specular", "Diffuse.png"), MapRecord("diffuse", nullptr)}),
                      m_images, m_scene);
    EXPECT_EQ(0u, material.GetPresentMapMask());
    EXPECT_EQ(1, log.Count("ERROR: material Stone, unknown map id Projection\n"));
    EXPECT_EQ(1, log.Count("ERROR: material Stone, unknown map id Specular\n"));
    EXPECT_EQ(1, log.Count("ERROR: material Stone, unknown map id diffuse\n"));
}

TEST_F(EffectBindingTest, SwitchedOffMapKindsAreSkippedSilently) {
    Material::SetMapKindEnabled(MAP_SLOT_LIGHT, false);
    EXPECT_FALSE(Material::IsMapKindEnabled(MAP_SLOT_LIGHT));
    EXPECT_TRUE(Material::IsMapKindEnabled(MAP_SLOT_DIFFUSE));
    LogMark log;
    Material without(MaterialRecord("m", {MapRecord("Diffuse", "Diffuse.png"), MapRecord("Light", "Light.png")}),
                     m_images, m_scene);
    Material::SetMapKindEnabled(MAP_SLOT_LIGHT, true);
    EXPECT_EQ(0x1u, without.GetPresentMapMask());
    EXPECT_EQ("", log.Text());
    Material with(MaterialRecord("m", {MapRecord("Diffuse", "Diffuse.png"), MapRecord("Light", "Light.png")}),
                  m_images, m_scene);
    EXPECT_EQ(0x41u, with.GetPresentMapMask());
}

TEST_F(EffectBindingTest, GetMapKindByNameIsExact) {
    EXPECT_EQ(0, GetMapKindByName("Diffuse"));
    EXPECT_EQ(7, GetMapKindByName("DiffuseAlpha"));
    EXPECT_EQ(8, GetMapKindByName("EnvAlpha"));
    EXPECT_EQ(10, GetMapKindByName("Specular"));
    EXPECT_EQ(11, GetMapKindByName("EnvironmentAlpha"));
    EXPECT_EQ(11, GetMapKindByName("diffuse"));
    EXPECT_EQ(11, GetMapKindByName(""));
    EXPECT_STREQ("Diffuse", GetMapSlotName(7));
    EXPECT_STREQ("EnvironmentAlpha", GetMapSlotName(8));
}

} // namespace
