// The engine's values in effect variables, against numbers worked by hand from
// the render-state manager's transforms and states, the device's material and
// clip plane, the first enabled light and the binding's clock; and the
// normalization cube map.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "EngineTestHost.h"
#include "Engine/Camera.h"
#include "Engine/EffectBinding.h"
#include "Engine/Light.h"
#include "Engine/Material.h"
#include "Engine/ScenePack.h"
#include "Engine/RenderStateManager.h"
#include "MaterialTestSupport.h"
#include "TestEffects.h"

using Microsoft::WRL::ComPtr;

namespace {

const char *const VECTOR_NAMES[] = {
    "WorldViewProjectionMatrix", "ViewProjectionMatrix",  "WorldViewMatrix",       "WorldMatrix",
    "InverseWorldMatrix",        "EyePosition",           "TextureFactor",         "InverseTransposeWorldMatrix",
    "NormalizationCubeMap",      "LightPosition",         "LightRangeValues",      "LightMaterialAmbient",
    "LightMaterialDiffuse",      "LightMaterialSpecular", "MaterialDiffuse",       "EnvironmentType",
    "InverseTransposeWorldViewMatrix", "SpecularType",    "InverseTransposeViewMatrix", "FogColor",
    "FogDensity",                "FogLinearParameters",   "Ambient",               "AmbientColor",
    "Time",                      "ProjectionMatrix",      "ViewMatrix",            "DepthBias",
    "ClipPlane",                 "FogParams",
};

DWORD Bits(float value) {
    DWORD bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

void ExpectVector(const D3DXVECTOR4 &expected, const EffectVariable &variable, const char *name) {
    EXPECT_EQ(TVVector, variable.GetType()) << name;
    const D3DXVECTOR4 &v = variable.GetVector();
    EXPECT_NEAR(expected.x, v.x, 1e-5f) << name;
    EXPECT_NEAR(expected.y, v.y, 1e-5f) << name;
    EXPECT_NEAR(expected.z, v.z, 1e-5f) << name;
    EXPECT_NEAR(expected.w, v.w, 1e-5f) << name;
}

void ExpectMatrix(const D3DXMATRIX &expected, const EffectVariable &variable, const char *name) {
    EXPECT_EQ(TVMatrix, variable.GetType()) << name;
    const D3DXMATRIX actual(variable.GetMatrix());
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column)
            EXPECT_NEAR(expected(row, column), actual(row, column), 1e-5f) << name << " " << row << column;
    }
}

D3DXMATRIX Translation(float x, float y, float z) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

D3DXMATRIX Transposed(const D3DXMATRIX &m) {
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &m);
    return t;
}

class EngineVariablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        m_clock.Set(0);
        std::string all;
        int reg = 0;
        for (const char *name : VECTOR_NAMES)
            all += ReadsVector(name, reg++);
        m_effects.Add("all.xml", EffectFile("Engine.All", {"Specular"}, TechniqueXml("Main", PassXml(all))));
        m_effects.Add("two.xml", EffectFile("Engine.Two", {"Diffuse3"},
                                            TechniqueXml("Main", PassXml(ReadsMatrix("WorldMatrix", 0) +
                                                                   ReadsVector("Time", 4) +
                                                                   "   <Stage><TextureStageState State=\"COLOROP\" "
                                                                   "Value=\"Variable:ViewMatrix2\"/></Stage>\n"))));
        m_effects.Mount();

        RenderStateManager &states = *RenderStateManager::Instance();
        D3DXMATRIX world = Translation(1, 2, 3), view = Translation(0, 0, 5), projection;
        D3DXMatrixScaling(&projection, 2, 3, 0.5f);
        states.SetTransform(D3DTS_WORLD, &world);
        states.SetTransform(D3DTS_VIEW, &view);
        states.SetTransform(D3DTS_PROJECTION, &projection);
        states.SetRenderState(D3DRS_FOGSTART, Bits(10));
        states.SetRenderState(D3DRS_FOGEND, Bits(110));
        states.SetRenderState(D3DRS_FOGDENSITY, Bits(0.25f));
        states.SetRenderState(D3DRS_FOGCOLOR, 0x80FF4000);
        states.SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        states.SetRenderState(D3DRS_AMBIENT, 0x00204060);
        states.SetRenderState(D3DRS_DEPTHBIAS, Bits(0.5f));
        const float plane[4] = {0, 1, 0, -2};
        states.SetClipPlane(0, plane);
        states.SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    }
    void TearDown() override { ReleaseNormalizationCubeMap(); }

    // A material on the all-variables effect, drawn once.
    Material &Drawn() {
        m_material.reset(new Material("m"));
        D3DMATERIAL9 &colours = m_material->GetD3DMaterial();
        colours.Diffuse = {0.5f, 0.25f, 1, 1};
        colours.Ambient = {0.5f, 0.25f, 1, 1};
        colours.Specular = {1, 0.5f, 0.25f, 1};
        m_material->SetEffectPattern("Engine.*");
        m_material->SetMapPresent(MAP_SLOT_SPECULAR, true);
        EXPECT_EQ(S_OK, m_material->BeginPass(m_host.Device(), 0));
        return *m_material;
    }
    EffectVariable &Variable(const char *name) { return *m_material->GetTechnique()->GetVariable(name); }
    static EffectVariable &Variable2(Material &material, const char *name) {
        return *material.GetTechnique()->GetVariable(name);
    }

    EngineTestHost m_host{64, 64, EngineTestHost::COUNTING};
    GlobalClock m_clock;
    EffectFolder m_effects{"engine"};
    std::unique_ptr<Material> m_material;
};

TEST_F(EngineVariablesTest, TransformsAndTheirProducts) {
    Drawn();
    D3DXMATRIX projection;
    D3DXMatrixScaling(&projection, 2, 3, 0.5f);
    ExpectMatrix(Transposed(Translation(1, 2, 3)), Variable("WorldMatrix"), "WorldMatrix");
    ExpectMatrix(Transposed(Translation(-1, -2, -3)), Variable("InverseWorldMatrix"), "InverseWorldMatrix");
    // The inverse-transpose names get the plain inverse: offsets in the fourth row.
    ExpectMatrix(Translation(-1, -2, -3), Variable("InverseTransposeWorldMatrix"), "InverseTransposeWorldMatrix");
    ExpectMatrix(Translation(-1, -2, -8), Variable("InverseTransposeWorldViewMatrix"), "InvTWorldView");
    ExpectMatrix(Translation(0, 0, -5), Variable("InverseTransposeViewMatrix"), "InvTView");
    ExpectMatrix(Transposed(Translation(1, 2, 8)), Variable("WorldViewMatrix"), "WorldViewMatrix");
    ExpectMatrix(Transposed(Translation(0, 0, 5)), Variable("ViewMatrix"), "ViewMatrix");
    ExpectMatrix(projection, Variable("ProjectionMatrix"), "ProjectionMatrix");
    D3DXMATRIX viewProjection(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0.5f, 0, 0, 0, 2.5f, 1);
    ExpectMatrix(Transposed(viewProjection), Variable("ViewProjectionMatrix"), "ViewProjectionMatrix");
    D3DXMATRIX all(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0.5f, 0, 2, 6, 4, 1);
    ExpectMatrix(Transposed(all), Variable("WorldViewProjectionMatrix"), "WorldViewProjectionMatrix");
}

TEST_F(EngineVariablesTest, FogAmbientDepthBiasClipPlaneAndTime) {
    m_clock.Set(0);
    Material &material = Drawn();
    ExpectVector(D3DXVECTOR4(1, 64.0f / 255, 0, 128.0f / 255), Variable("FogColor"), "FogColor");
    ExpectVector(D3DXVECTOR4(0.25f, 0.25f, 0.25f, 0.25f), Variable("FogDensity"), "FogDensity");
    ExpectVector(D3DXVECTOR4(0.01f, 110, 0, 0), Variable("FogLinearParameters"), "FogLinearParameters");
    ExpectVector(D3DXVECTOR4(3, 0.25f, 0.01f, 110), Variable("FogParams"), "FogParams");
    EXPECT_EQ(TVDWORD, Variable("Ambient").GetType());
    EXPECT_EQ(0x00204060u, Variable("Ambient").GetDWORD());
    ExpectVector(D3DXVECTOR4(32.0f / 255, 64.0f / 255, 96.0f / 255, 0), Variable("AmbientColor"), "AmbientColor");
    ExpectVector(D3DXVECTOR4(0.5f, 0, 0, 0), Variable("DepthBias"), "DepthBias");
    ExpectVector(D3DXVECTOR4(0, 1, 0, -2), Variable("ClipPlane"), "ClipPlane");
    ExpectVector(D3DXVECTOR4(0.5f, 0.25f, 1, 1), Variable("MaterialDiffuse"), "MaterialDiffuse");
    ExpectVector(D3DXVECTOR4(0, 0, 0, 0), Variable("EyePosition"), "EyePosition without a camera");
    ExpectVector(D3DXVECTOR4(0, 0, 0, 0), Variable("Time"), "Time");

    RenderStateManager::Instance()->SetRenderState(D3DRS_CLIPPLANEENABLE, 2);
    m_clock.Set(2.5f);
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    ExpectVector(D3DXVECTOR4(0, 0, 0, 1), Variable("ClipPlane"), "ClipPlane of a disabled plane 0");
    ExpectVector(D3DXVECTOR4(2.5f, 2.5f, 2.5f, 2.5f), Variable("Time"), "Time");
}

TEST_F(EngineVariablesTest, EyePositionOfTheAppliedCamera) {
    Camera camera("Eye");
    camera.SetWorldMatrix(Translation(1, -2, 7));
    camera.Apply();
    Drawn();
    ExpectVector(D3DXVECTOR4(1, -2, 7, 0), Variable("EyePosition"), "EyePosition");
}

TEST_F(EngineVariablesTest, TextureFactorAndMapKinds) {
    Material &material = Drawn();
    EXPECT_EQ(0xFF000000u, Variable("TextureFactor").GetDWORD());
    EXPECT_EQ(2u, Variable("EnvironmentType").GetDWORD());
    EXPECT_EQ(2u, Variable("SpecularType").GetDWORD());

    material.GetDiffuseAlphaMap().SetFactorAlpha(0x11);
    material.GetProjectionMap().SetFactorAlpha(0x22);
    material.GetDiffuseMap().SetFactorAlpha(0x33);
    ComPtr<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(D3D_OK, m_host.Device()->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                                         cube.GetAddressOf(), nullptr));
    material.GetSpecularMap().SetCubeTexture(cube.Get());
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    EXPECT_EQ(0x11000000u, Variable("TextureFactor").GetDWORD()) << "slot 7 when 0 and 9 are absent";
    EXPECT_EQ(3u, Variable("SpecularType").GetDWORD());
    EXPECT_EQ(2u, Variable("EnvironmentType").GetDWORD());
    // Presence of slots 9 and 0 takes their maps first (the effect stays chosen
    // until the next update).
    material.GetBinding().SetMapPresent(MAP_SLOT_PROJECTION, true);
    material.GetBinding().BeginPass(0);
    EXPECT_EQ(0x22000000u, Variable("TextureFactor").GetDWORD());
    material.GetBinding().SetMapPresent(MAP_SLOT_DIFFUSE, true);
    material.GetBinding().BeginPass(0);
    EXPECT_EQ(0x33000000u, Variable("TextureFactor").GetDWORD());
}

TEST_F(EngineVariablesTest, SingleLightValuesFromTheFirstEnabledLight) {
    RenderStateManager &states = *RenderStateManager::Instance();
    Drawn();
    ExpectVector(D3DXVECTOR4(0, 0, 0, 1), Variable("LightMaterialDiffuse"), "no light");
    EXPECT_EQ(TVUndefined, Variable("LightPosition").GetType()) << "no light: the position is not written";
    // Ambient term without a light: (G + 0) x material ambient.
    ExpectVector(D3DXVECTOR4(32.0f / 255 * 0.5f, 64.0f / 255 * 0.25f, 96.0f / 255, 0), Variable("LightMaterialAmbient"),
                 "ambient without light");

    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = {0.5f, 1, 0.25f, 1};
    light.Specular = {1, 1, 0.5f, 0.5f};
    light.Ambient = {0.1f, 0.2f, 0.3f, 1};
    light.Position = {4, 5, 6};
    light.Range = 50;
    light.Attenuation0 = 1;
    light.Attenuation1 = 0.5f;
    light.Attenuation2 = 0.25f;
    states.SetLight(1, &light);
    states.LightEnable(1, TRUE);
    ASSERT_EQ(S_OK, m_material->BeginPass(m_host.Device(), 0));
    states.LightEnable(1, FALSE);
    ExpectVector(D3DXVECTOR4(4, 5, 6, 0), Variable("LightPosition"), "LightPosition");
    ExpectVector(D3DXVECTOR4(1, 0.5f, 0.25f, 0.08f), Variable("LightRangeValues"), "LightRangeValues");
    ExpectVector(D3DXVECTOR4((32.0f / 255 + 0.1f) * 0.5f, (64.0f / 255 + 0.2f) * 0.25f, 96.0f / 255 + 0.3f, 0),
                 Variable("LightMaterialAmbient"), "LightMaterialAmbient");
    ExpectVector(D3DXVECTOR4(0.25f, 0.25f, 0.25f, 1), Variable("LightMaterialDiffuse"), "LightMaterialDiffuse");
    ExpectVector(D3DXVECTOR4(3.3f, 1.65f, 0.4125f, 1.65f), Variable("LightMaterialSpecular"), "LightMaterialSpecular");
}

// Two point lights of the scene's list on device slots 0 and 1.
class SceneLights {
public:
    SceneLights() {
        // The first light turned a quarter about y: it shines along -x.
        Add("First", 1, 2, 3, float(D3DX_PI / 2), 10, 0.5f, D3DCOLORVALUE{1, 0.5f, 0.25f, 1});
        Add("Second", -4, 0, 8, 0, 20, 4, D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 1});
        m_list.Update();
    }
    ~SceneLights() {
        for (DWORD slot = 0; slot < 8; ++slot)
            RenderStateManager::Instance()->LightEnable(slot, FALSE);
        RenderStateManager::Instance()->SetLightList(nullptr);
    }

private:
    void Add(const char *name, float x, float y, float z, float turn, float range, float smooth,
             D3DCOLORVALUE colour) {
        ScenePack::Light record;
        record.mutable_object()->set_name(name);
        record.set_type(ScenePack::Light::POINT);
        for (auto *c : {record.mutable_diffuse(), record.mutable_specular(), record.mutable_ambient()}) {
            c->set_r(colour.r);
            c->set_g(colour.g);
            c->set_b(colour.b);
            c->set_a(colour.a);
        }
        record.set_range(range);
        record.set_attenconst(1);
        record.set_attenlinear(0.25f);
        record.set_attenquad(0);
        m_lights.emplace_back(new Light(record));
        Light &light = *m_lights.back();
        D3DXMATRIX rotation, identity;
        D3DXMatrixRotationY(&rotation, turn);
        D3DXMatrixIdentity(&identity);
        light.Enable();
        light.SetLocalMatrix(rotation * Translation(x, y, z));
        light.UpdateWorldTransform(identity);
        light.SetShaderAttenuationSmooth(smooth);
        m_list.Add(&light, true);
    }

    std::vector<std::unique_ptr<Light>> m_lights;
    SceneLightList m_list;
};

const float *ArrayEntry(const EffectVariable &variable, uint32_t index) {
    return variable.GetVectorArray() + 4 * index;
}

void ExpectEntry(const EffectVariable &variable, uint32_t index, float x, float y, float z, float w) {
    ASSERT_LT(index, variable.GetVectorArrayCount()) << variable.GetName();
    const float *entry = ArrayEntry(variable, index);
    EXPECT_NEAR(x, entry[0], 1e-5f) << variable.GetName() << "[" << index << "]";
    EXPECT_NEAR(y, entry[1], 1e-5f) << variable.GetName() << "[" << index << "]";
    EXPECT_NEAR(z, entry[2], 1e-5f) << variable.GetName() << "[" << index << "]";
    EXPECT_NEAR(w, entry[3], 1e-5f) << variable.GetName() << "[" << index << "]";
}

TEST_F(EngineVariablesTest, LightArraysFromTheSceneLightList) {
    std::string arrays;
    int reg = 0;
    for (const char *name : {"LightPosition", "LightMaterialDiffuse", "LightMaterialSpecular", "LightMaterialAmbient",
                             "LightRange", "LightDirection", "ShaderLightParameters"}) {
        arrays += ReadsArray(name, reg, 4);
        reg += 4;
    }
    arrays += ReadsArray("LightRangeValues", reg, 1);
    m_effects.Add("arrays.xml", EffectFile("Engine.Arrays", {"Alpha"}, TechniqueXml("Main", PassXml(arrays))));
    EffectManager::DestroyInstance();
    SceneLights lights;
    Material material("m");
    material.GetD3DMaterial().Diffuse = {0.5f, 1, 1, 1};
    material.GetD3DMaterial().Specular = {1, 0.5f, 1, 1};
    material.GetD3DMaterial().Ambient = {1, 1, 0.5f, 1};
    material.SetEffectPattern("Engine.*");
    material.SetMapPresent(MAP_SLOT_ALPHA, true);
    LogMark log;
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    Technique &technique = *material.GetTechnique();
    EffectVariable &position = *technique.GetVariable("LightPosition");
    EXPECT_EQ(TVVectorArray, position.GetType());
    ASSERT_EQ(4u, position.GetVectorArrayCount());
    ExpectEntry(position, 0, 1, 2, 3, 1);
    ExpectEntry(position, 1, -4, 0, 8, 1);
    ExpectEntry(position, 2, FLT_MAX, FLT_MAX, FLT_MAX, 0);
    ExpectEntry(position, 3, FLT_MAX, FLT_MAX, FLT_MAX, 0);

    EffectVariable &diffuse = *technique.GetVariable("LightMaterialDiffuse");
    ASSERT_EQ(4u, diffuse.GetVectorArrayCount());
    ExpectEntry(diffuse, 0, 0.5f, 0.5f, 0.25f, 1);
    ExpectEntry(diffuse, 1, 0.25f, 0.5f, 0.5f, 1);
    ExpectEntry(diffuse, 3, 0, 0, 0, 0);

    EffectVariable &specular = *technique.GetVariable("LightMaterialSpecular");
    ASSERT_EQ(2u, specular.GetVectorArrayCount()) << "as many as there are lights";
    ExpectEntry(specular, 0, 1, 0.25f, 0.25f, 1);

    EffectVariable &ambient = *technique.GetVariable("LightMaterialAmbient");
    ASSERT_EQ(2u, ambient.GetVectorArrayCount());
    ExpectEntry(ambient, 1, 32.0f / 255 + 0.5f, 64.0f / 255 + 0.5f, (96.0f / 255 + 0.5f) * 0.5f, 0);

    EffectVariable &range = *technique.GetVariable("LightRange");
    ASSERT_EQ(4u, range.GetVectorArrayCount());
    EXPECT_EQ(10.0f, ArrayEntry(range, 0)[2]);
    EXPECT_EQ(20.0f, ArrayEntry(range, 1)[0]);
    EXPECT_EQ(0.0f, ArrayEntry(range, 2)[0]);

    EffectVariable &direction = *technique.GetVariable("LightDirection");
    ASSERT_EQ(4u, direction.GetVectorArrayCount());
    ExpectEntry(direction, 0, -1, 0, 0, 0);
    ExpectEntry(direction, 1, 0, 0, -1, 0);
    ExpectEntry(direction, 2, 0, 0, 0, 0);

    EffectVariable &parameters = *technique.GetVariable("ShaderLightParameters");
    ASSERT_EQ(2u, parameters.GetVectorArrayCount());
    ExpectEntry(parameters, 0, -0.1f, -2, 21, 1.0f / 21);
    ExpectEntry(parameters, 1, -0.05f, -0.25f, 6, 1.0f / 6);

    EffectVariable &rangeValues = *technique.GetVariable("LightRangeValues");
    EXPECT_EQ(1u, rangeValues.GetVectorArrayCount()) << "cut to the capacity";
    ExpectEntry(rangeValues, 0, 1, 0.25f, 0, 0.16f);
    EXPECT_TRUE(log.Contains("Error: constant float4 vector array too big (2 > 1) [Engine.Arrays: LightRangeValues]\n"))
        << log.Text();
}

TEST_F(EngineVariablesTest, SingleValuesOfTheLightOfThePass) {
    m_effects.Add("single.xml", EffectFile("Engine.Single", {"Alpha"},
                                           TechniqueXml("Main", PassXml(ReadsVector("LightRange", 0) +
                                                                        ReadsVector("LightDirection", 1) +
                                                                        ReadsVector("ShaderLightParameters", 2)))));
    EffectManager::DestroyInstance();
    Material material("m");
    material.SetEffectPattern("Engine.*");
    material.SetMapPresent(MAP_SLOT_ALPHA, true);
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    EXPECT_EQ(TVUndefined, Variable2(material, "LightRange").GetType()) << "no scene light list: not written";
    SceneLights lights;
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    ExpectVector(D3DXVECTOR4(10, 10, 10, 10), Variable2(material, "LightRange"), "LightRange");
    ExpectVector(D3DXVECTOR4(-0.1f, -2, 21, 1.0f / 21), Variable2(material, "ShaderLightParameters"),
                 "ShaderLightParameters");
    ExpectVector(D3DXVECTOR4(-1, 0, 0, 0), Variable2(material, "LightDirection"), "LightDirection");
}

TEST_F(EngineVariablesTest, OnlyNamesThatPassesReadAreBoundInNameOrder) {
    Material material("m");
    material.SetEffectPattern("Engine.*");
    material.SetMapPresent(MAP_SLOT_DIFFUSE3, true);
    material.Update();
    const std::vector<BoundEngineVariable> &bound = material.GetBinding().GetBoundEngineVariables();
    ASSERT_EQ(2u, bound.size());
    EXPECT_EQ(EV_TIME, bound[0].id);
    EXPECT_EQ(EV_WORLD_MATRIX, bound[1].id);
    EXPECT_EQ("Time", bound[0].variable->GetName());
    EXPECT_EQ(material.GetTechnique()->GetVariable("WorldMatrix").get(), bound[1].variable.get());
}

TEST_F(EngineVariablesTest, NormalizationCubeMap) {
    Drawn();
    EffectVariable &variable = Variable("NormalizationCubeMap");
    EXPECT_EQ(TVTexture, variable.GetType());
    IDirect3DCubeTexture9 *cube = GetNormalizationCubeMap();
    ASSERT_NE(nullptr, cube);
    EXPECT_EQ(static_cast<IDirect3DBaseTexture9 *>(cube), variable.GetTexture());
    D3DSURFACE_DESC desc;
    cube->GetLevelDesc(0, &desc);
    EXPECT_EQ(256u, desc.Width);
    EXPECT_EQ(D3DFMT_X8R8G8B8, desc.Format);
    EXPECT_EQ(1u, cube->GetLevelCount());
    struct Texel {
        int face, x, y;
        DWORD rgb;
    } const texels[] = {
        {0, 0, 0, 0xC9C9C9},     // (1, 1, 1) normalised
        {4, 128, 128, 0x8080FF}, // (0, 0, 1)
        {1, 128, 128, 0x008080}, // (-1, 0, 0)
        {2, 128, 128, 0x80FF80}, // (0, 1, 0)
        {3, 128, 128, 0x800080}, // (0, -1, 0)
        {5, 128, 128, 0x808000}, // (0, 0, -1)
    };
    for (const Texel &t : texels) {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(D3D_OK, cube->LockRect(D3DCUBEMAP_FACES(t.face), 0, &locked, nullptr, D3DLOCK_READONLY));
        DWORD value = reinterpret_cast<const DWORD *>(static_cast<unsigned char *>(locked.pBits) +
                                                      t.y * locked.Pitch)[t.x];
        cube->UnlockRect(D3DCUBEMAP_FACES(t.face), 0);
        EXPECT_EQ(t.rgb, value & 0xFFFFFF) << "face " << t.face;
    }
    // Made once for every binding.
    Material other("o");
    other.SetEffectPattern("Engine.*");
    other.SetMapPresent(MAP_SLOT_SPECULAR, true);
    ASSERT_EQ(S_OK, other.BeginPass(m_host.Device(), 0));
    EXPECT_EQ(cube, GetNormalizationCubeMap());
}

// The device refuses the cube map: one line, the variable holds no texture,
// and no binding asks the device again until the cube map is released.
TEST_F(EngineVariablesTest, NormalizationCubeMapThatCannotBeCreated) {
    ReleaseNormalizationCubeMap();
    CountingDevice &counting = *m_host.Counting();
    counting.FailNext(DeviceMethod::CreateCubeTexture, D3DERR_OUTOFVIDEOMEMORY);
    const int before = counting.Calls(DeviceMethod::CreateCubeTexture);
    LogMark log;
    Drawn();
    EXPECT_EQ(1, log.Count("Failed to create normalization cube map: D3DERR_OUTOFVIDEOMEMORY\n")) << log.Text();
    EXPECT_EQ(nullptr, GetNormalizationCubeMap());
    EffectVariable &variable = Variable("NormalizationCubeMap");
    EXPECT_EQ(TVTexture, variable.GetType());
    EXPECT_EQ(nullptr, variable.GetTexture());

    Material other("o");
    other.SetEffectPattern("Engine.*");
    other.SetMapPresent(MAP_SLOT_SPECULAR, true);
    ASSERT_EQ(S_OK, other.BeginPass(m_host.Device(), 0));
    ASSERT_EQ(S_OK, m_material->BeginPass(m_host.Device(), 0));
    EXPECT_EQ(1, counting.Calls(DeviceMethod::CreateCubeTexture) - before) << "never tried again";
    EXPECT_EQ(1, log.Count("Failed to create normalization cube map")) << log.Text();
    EXPECT_EQ(nullptr, Variable2(other, "NormalizationCubeMap").GetTexture());

    // Released, the failure is forgotten: the next pass makes it.
    ReleaseNormalizationCubeMap();
    ASSERT_EQ(S_OK, other.BeginPass(m_host.Device(), 0));
    ASSERT_NE(nullptr, GetNormalizationCubeMap());
    EXPECT_EQ(static_cast<IDirect3DBaseTexture9 *>(GetNormalizationCubeMap()),
              Variable2(other, "NormalizationCubeMap").GetTexture());
}

} // namespace
