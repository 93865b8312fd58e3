// One quad per kind of material drawn on Wine's device with the engine's own
// effects and textures (engine/data), read back from the back buffer: a diffuse
// map, a diffuse map with an alpha map, a light map, an environment cube map,
// and a normal map lit by a light; and a tunable effect parameter that changes
// the colour drawn.
#include <gtest/gtest.h>

#include "EngineTestHost.h"
#include "Engine/Camera.h"
#include "Engine/EffectManager.h"
#include "Engine/Material.h"
#include "Engine/RenderStateManager.h"
#include "Engine/Scene.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/ScenePack.h"
#include "Engine/TuningControl.h"
#include "MaterialTestSupport.h"
#include "TestEffects.h"

namespace {

struct QuadVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};
const DWORD QUAD_FVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// The whole 64 x 64 back buffer, facing the camera (-z), texture coordinates
// from the top left.
const QuadVertex QUAD[4] = {
    {-1, 1, 0.5f, 0, 0, -1, 0, 0},
    {1, 1, 0.5f, 0, 0, -1, 1, 0},
    {-1, -1, 0.5f, 0, 0, -1, 0, 1},
    {1, -1, 0.5f, 0, 0, -1, 1, 1},
};

const D3DCOLOR NAVY = 0xFF000080;

ScenePack::TextureMap MapRecord(const char *kind, const char *texture, int channel = 0) {
    ScenePack::TextureMap message;
    message.set_typename_(kind);
    message.set_addressmodes(0);
    message.set_texcoordchannel(channel);
    message.add_texture(texture);
    return message;
}

ScenePack::Material MaterialRecord(const char *name, float diffuse, std::initializer_list<ScenePack::TextureMap> maps) {
    ScenePack::Material message;
    message.set_name(name);
    for (auto *color : {message.mutable_diffuse(), message.mutable_ambient(), message.mutable_specular(),
                        message.mutable_emissive()}) {
        color->set_r(diffuse);
        color->set_g(diffuse);
        color->set_b(diffuse);
        color->set_a(1);
    }
    message.mutable_specular()->set_r(0);
    message.mutable_emissive()->set_r(0);
    message.set_power(0);
    message.set_twosided(true);
    for (const ScenePack::TextureMap &map : maps)
        *message.add_texturemap() = map;
    return message;
}

// An effect of the test's own: the diffuse map of slot "Diffuse2" times a
// colour whose components are tunable parameters.
const char *const TINTED_EFFECT = R"(<Effect>
<Name>BasicTinted</Name>
<Condition><Texture>Diffuse2</Texture></Condition>
<Technique><Name>Tinted</Name><Pass>
  <Stage><Texture Value="Variable:Diffuse2"/></Stage>
  <RenderState State="LIGHTING" Value="FALSE"/>
  <VertexShaderConstant Register="0" Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
  <PixelShaderConstant Register="0" Type="Float4" Value="Variable:Tint" ParamX="TintRed" ParamY="TintGreen"
    ParamZ="TintBlue" ParamW="TintAlpha"/>
  <VertexShader>
    <Declaration><Stream>
      <Register Number="0" Type="FLOAT3" Semantics="Position"/>
      <Register Number="1" Type="FLOAT3" Semantics="Normal"/>
      <Register Number="2" Type="FLOAT2" Semantics="TexCoord"/>
    </Stream></Declaration>
    <Code><![CDATA[vs_1_1
dcl_position v0
dcl_texcoord v2
m4x4 oPos, v0, c0
mov oT0, v2
]]></Code>
  </VertexShader>
  <PixelShader><Code><![CDATA[ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r0, r0, c0
mov oC0, r0
]]></Code></PixelShader>
</Pass></Technique>
</Effect>
)";

// Drawn per light over the ambient effect of no maps, the engine's Basic.xml.
const char *const OMNI_BUMP_EFFECT = R"(<Effect>
<Name>BasicOmniBump</Name>
<Condition><Texture>Bump</Texture></Condition>
<Technique><Name>OmniPass</Name><Pass>
  <RenderState State="LIGHTING" Value="FALSE"/>
</Pass></Technique>
</Effect>
)";

class MaterialDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        EffectManager::DestroyInstance();
        ClearCubeTextureCache();
        m_extra.Write("Tinted.xml", TINTED_EFFECT);
        m_extra.Write("OmniBump.xml", OMNI_BUMP_EFFECT);
        m_effects.reset(new MountedFolder(SourcePath("engine/data/Effects")));
        m_extraMount.reset(new MountedFolder(m_extra.Path()));

        RenderStateManager &states = *RenderStateManager::Instance();
        D3DXMATRIX identity, projection;
        D3DXMatrixIdentity(&identity);
        D3DXMatrixOrthoLH(&projection, 2, 2, 0.1f, 10);
        states.SetTransform(D3DTS_WORLD, &identity);
        states.SetTransform(D3DTS_VIEW, &identity);
        states.SetTransform(D3DTS_PROJECTION, &projection);
    }
    void TearDown() override {
        m_materials.clear();
        m_extraMount.reset();
        m_effects.reset();
        EffectManager::DestroyInstance();
        ClearCubeTextureCache();
        EnvironmentMap::ViewCamera = nullptr;
        for (DWORD slot = 0; slot < 8; ++slot)
            RenderStateManager::Instance()->LightEnable(slot, FALSE);
        SetPerLightDepthBias(DEFAULT_PER_LIGHT_DEPTH_BIAS);
    }

    Material &Make(const ScenePack::Material &record) {
        m_materials.emplace_back(new Material(record, m_images, m_scene));
        return *m_materials.back();
    }

    // Draws the quad with every pass of the material, as a mesh does.
    void Draw(Material &material) {
        IDirect3DDevice9 *device = m_host.Device();
        RenderStateManager &states = *RenderStateManager::Instance();
        const int passes = material.GetPassCount();
        ASSERT_GT(passes, 0) << material.GetName();
        for (int pass = 0; pass < passes; ++pass) {
            states.PushStates();
            device->SetVertexShader(nullptr);
            device->SetFVF(QUAD_FVF);
            ASSERT_EQ(S_OK, material.BeginPass(device, pass));
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, QUAD, sizeof(QuadVertex));
            states.PopStates();
        }
    }

    void DrawFrame(Material &material) {
        ASSERT_TRUE(m_host.RunFrames(1, [&](int) { Draw(material); }, NAVY));
    }

    void ExpectPixel(int x, int y, D3DCOLOR expected, int tolerance = 3) {
        const D3DCOLOR pixel = m_host.ReadPixel(x, y);
        EXPECT_TRUE(PixelNear(pixel, expected, tolerance))
            << "pixel (" << x << ", " << y << ") is " << std::hex << pixel << ", expected " << expected;
    }

    EngineTestHost m_host{64, 64};
    // Outlives the materials, which remove their tunable bindings when they go.
    TuningControl m_tuning;
    TempFolder m_extra{"draw"};
    MountedFolder m_textures{SourcePath("engine/data/Textures")};
    std::unique_ptr<MountedFolder> m_effects;
    std::unique_ptr<MountedFolder> m_extraMount;
    Scene m_scene;
    TextureImageTable m_images;
    std::vector<std::unique_ptr<Material>> m_materials;
};

TEST_F(MaterialDrawTest, DiffuseMap) {
    Material &material = Make(MaterialRecord("Diffuse", 1, {MapRecord("Diffuse", "Diffuse.png")}));
    DrawFrame(material);
    ExpectPixel(16, 16, 0xFF0000);
    ExpectPixel(48, 16, 0x00FF00);
    ExpectPixel(16, 48, 0x0000FF);
    ExpectPixel(48, 48, 0xFFFFFF);
}

TEST_F(MaterialDrawTest, DiffuseMapWithAlphaMap) {
    Material &material =
        Make(MaterialRecord("Glass", 1, {MapRecord("Diffuse", "Diffuse.png"), MapRecord("Alpha", "Mask.png")}));
    ASSERT_EQ(0x21u, material.GetPresentMapMask());
    DrawFrame(material);
    EXPECT_EQ("BasicDiffuseAlpha", material.GetBinding().GetEffect().GetName());
    ExpectPixel(16, 16, 0xFF0000);
    ExpectPixel(48, 16, 0x00FF00);
    // Clear where the alpha map is 0.
    ExpectPixel(16, 48, NAVY & 0xFFFFFF);
    ExpectPixel(48, 48, NAVY & 0xFFFFFF);
}

TEST_F(MaterialDrawTest, LightMap) {
    Material &material =
        Make(MaterialRecord("Lit", 1, {MapRecord("Diffuse", "Diffuse.png"), MapRecord("Light", "Light.png")}));
    DrawFrame(material);
    EXPECT_EQ("BasicDiffuseLight", material.GetBinding().GetEffect().GetName());
    ExpectPixel(16, 16, 0xFF0000);
    ExpectPixel(48, 16, 0x004000);
    ExpectPixel(16, 48, 0x0000FF);
    ExpectPixel(48, 48, 0x404040);
}

// A map whose texture the scene load's account has no room for is left out, and
// the material draws as one without it: here the diffuse map alone, green not
// darkened by the light map.
TEST_F(MaterialDrawTest, AMapPastTheLoadsBudgetIsLeftOutAndTheRestDraws) {
    ScenePack::TextureMap light = MapRecord("Light", "Light.png");
    light.set_width(1024);
    light.set_height(1024);
    Material *material = nullptr;
    {
        SceneLoadScope load("Budget.scn");
        load.SetShare(SCENE_COST_TEXTURE, 1 << 20);
        material = &Make(MaterialRecord("Lit", 1, {MapRecord("Diffuse", "Diffuse.png"), light}));
        EXPECT_EQ(1u, load.GetRefusedParts());
    }
    DrawFrame(*material);
    EXPECT_EQ("BasicDiffuse", material->GetBinding().GetEffect().GetName());
    ExpectPixel(16, 16, 0xFF0000);
    ExpectPixel(48, 16, 0x00FF00);
    ExpectPixel(16, 48, 0x0000FF);
    ExpectPixel(48, 48, 0xFFFFFF);
}

TEST_F(MaterialDrawTest, EnvironmentCubeMap) {
    Material &material = Make(MaterialRecord("Mirror", 1, {MapRecord("Environment", "Sky_cube.dds")}));
    DrawFrame(material);
    EXPECT_EQ("BasicEnvironment", material.GetBinding().GetEffect().GetName());
    // Straight back at the camera: the -z face.
    ExpectPixel(32, 32, 0xFFFF00, 8);

    // Seen through a camera, the reflection is turned into the world's axes
    // (z up): the same ray meets the -y face.
    Camera camera("Eye");
    EnvironmentMap::ViewCamera = &camera;
    DrawFrame(material);
    ExpectPixel(32, 32, 0xFF00FF, 8);
}

TEST_F(MaterialDrawTest, NormalMapLitPerLight) {
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = {2, 2, 2, 1};
    light.Position = {0, 0, -100};
    light.Range = 1000;
    light.Attenuation0 = 1;
    RenderStateManager::Instance()->SetLight(0, &light);
    RenderStateManager::Instance()->LightEnable(0, TRUE);
    Material &material =
        Make(MaterialRecord("Bumpy", 0.25f, {MapRecord("Diffuse", "Sky_px.png"), MapRecord("Bump", "Normal.png")}));
    DrawFrame(material);
    ASSERT_TRUE(material.IsPerLight());
    EXPECT_EQ(2, material.GetPassCount());
    // Ambient: red x 0.25; the light adds red x 0.25 x 2 x (N . L).
    ExpectPixel(16, 32, 0xBF0000, 4);
    ExpectPixel(48, 32, 0xA60000, 4);

    RenderStateManager::Instance()->LightEnable(0, FALSE);
    DrawFrame(material);
    ExpectPixel(16, 32, 0x400000, 4);
}

// Basic.xml draws "Bright" unless its Lua reads a "Dimmed" other than 0. A
// per-light material evaluates it as its ambient effect, where "Dimmed" reads
// 0; a material that draws with it and whose "Dimmed" is 1 must not take that
// build, and follows later changes of the value.
TEST_F(MaterialDrawTest, CachedBuildsAreKeyedByEveryNameTheirLuaRead) {
    const D3DCOLOR BRIGHT = D3DCOLOR_XRGB(0, 204, 102), DIM = D3DCOLOR_XRGB(0, 102, 51);
    auto make = [this](const char *name) -> Material & {
        m_materials.emplace_back(new Material(name));
        m_materials.back()->GetD3DMaterial().Diffuse = {0, 0.8f, 0.4f, 1};
        return *m_materials.back();
    };
    Material &omni = make("Omni");
    omni.SetMapPresent(MAP_SLOT_BUMP, true);
    DrawFrame(omni);
    ASSERT_TRUE(omni.IsPerLight());
    EXPECT_EQ("Basic", omni.GetBinding().GetAmbientEffectName());
    EXPECT_EQ("Bright", omni.GetAmbientTechnique()->GetName());
    ExpectPixel(32, 32, BRIGHT);

    Material &plain = make("Plain");
    plain.SetExtraVariable("Dimmed", 1);
    DrawFrame(plain);
    EXPECT_EQ("Basic", plain.GetBinding().GetEffect().GetName());
    ExpectPixel(32, 32, DIM);

    const struct {
        int32_t dimmed;
        D3DCOLOR colour;
    } changes[] = {{0, BRIGHT}, {1, DIM}, {0, BRIGHT}};
    for (const auto &change : changes) {
        plain.SetExtraVariable("Dimmed", change.dimmed);
        EXPECT_TRUE(plain.IsDirty()) << "Dimmed " << change.dimmed;
        DrawFrame(plain);
        ExpectPixel(32, 32, change.colour);
    }
    DrawFrame(omni);
    ExpectPixel(32, 32, BRIGHT);
}

TEST_F(MaterialDrawTest, TunableParameterChangesTheColourDrawn) {
    TuningControl &tuning = m_tuning;
    Material &material = Make(MaterialRecord("Tinted", 1, {MapRecord("Diffuse2", "Light.png")}));
    material.BindTunables(tuning, "Materials.Tinted.");
    struct Component {
        const char *name;
        float value;
    } const tint[] = {{"TintRed", 1}, {"TintGreen", 0.5f}, {"TintBlue", 0.25f}, {"TintAlpha", 1}};
    for (const Component &component : tint) {
        float *value = tuning.GetFloatPointer(std::string("Materials.Tinted.") + component.name);
        ASSERT_NE(nullptr, value) << component.name;
        *value = component.value;
    }
    tuning.UpdateAllBindings();
    DrawFrame(material);
    ExpectPixel(16, 32, 0xFF8040);
    ExpectPixel(48, 32, 0x402010);

    *tuning.GetFloatPointer("Materials.Tinted.TintGreen") = 1;
    tuning.UpdateBindings("Materials.Tinted.TintGreen");
    DrawFrame(material);
    ExpectPixel(16, 32, 0xFFFF40);
}

} // namespace
