// The scene's tunable bindings: each light's parameters under its name, the
// effect parameters of each material with the bump redirect, binding again
// and after effect rebuilds without piling up, and a tuning control that
// outlives its scene.

#include "Engine/EffectParameterTunables.h"
#include "Engine/Material.h"
#include "Engine/Technique.h"
#include "Engine/TuningControl.h"

#include "CostTestSupport.h"
#include "SceneContainerTestSupport.h"
#include "TestEffects.h"

using namespace SceneFixtures;

namespace {

// A constant whose components are named "Specular" and "Power".
std::string TunableEffect() {
    return EffectFile("Basic.Tunable", {},
                      TechniqueXml("Main", PassXml("   <VertexShaderConstant Register=\"0\" Type=\"Float4\" "
                                                   "Value=\"Variable:Shine\" ParamX=\"Specular\" ParamY=\"Power\"/>\n")));
}

ScenePack::Scene LampsAndMaterials() {
    ScenePack::Scene record;
    ScenePack::Light *lamp = AddLight(record, "Lamp 1.2", ScenePack::Light::POINT, Identity());
    lamp->set_attenconst(0.5f);
    lamp->set_attenlinear(0.25f);
    lamp->set_attenquad(0.125f);
    lamp->set_range(40);
    SetColor(lamp->mutable_diffuse(), 0.2f, 0.4f, 0.6f, 0.9f);
    AddLight(record, "Sun", ScenePack::Light::DIRECTIONAL, Identity());
    for (const char *name : {"Bump_Rock_Wall", "Bump_Rock", "Plain Stone.2"})
        AddMaterial(record, name, 1, 1, 1);
    return record;
}

// One constant per variable, each naming all four components "P<i>": four
// bindings a variable for every material drawn with it.
std::string FanOutEffect(int variables) {
    std::string constants;
    for (int i = 0; i < variables; ++i)
        constants += "   <VertexShaderConstant Register=\"0\" Type=\"Float4\" Value=\"Variable:V" + std::to_string(i) +
                     "\" Params=\"P" + std::to_string(i) + "\"/>\n";
    return EffectFile("Basic.Tunable", {}, TechniqueXml("Main", PassXml(constants)));
}

ScenePack::Scene Materials(int count) {
    ScenePack::Scene record;
    for (int i = 0; i < count; ++i)
        AddMaterial(record, Numbered("M", i), 1, 1, 1);
    return record;
}

float &Value(TuningControl &tuning, const std::string &path) { return *tuning.GetFloatPointer(path); }

void Edit(TuningControl &tuning, const std::string &path, float value) {
    Value(tuning, path) = value;
    tuning.UpdateBindings(path);
}

} // namespace

class SceneTunablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        m_effects.Add("tunable.xml", TunableEffect());
        m_effects.Mount();
    }
    // The next load's materials draw with this effect text.
    void UseEffect(const std::string &text) {
        m_scene.reset();
        EffectManager::DestroyInstance();
        m_effects.Add("tunable.xml", text);
    }
    // `materialShare`: the load's share of materials when not 0.
    Scene &Load(const ScenePack::Scene &record, uint64_t materialShare = 0) {
        m_files.Write("Tunables.scn", Serialize(record));
        m_scene.reset(new Scene());
        if (materialShare)
            m_scene->SetLoadShare(SCENE_COST_MATERIAL, materialShare);
        m_scene->Load("Tunables.scn");
        return *m_scene;
    }

    EngineTestHost m_host{64, 64};
    EffectFolder m_effects{"scene-tunables"};
    TempFolder m_files{"scene-tunables-files"};
    MountedFolder m_mount{m_files.Path()};
    TuningControl m_tuning;
    std::unique_ptr<Scene> m_scene;
};

TEST_F(SceneTunablesTest, LightParametersLiveUnderTheLightsNameWithItsValuesAsDefaults) {
    Scene &scene = Load(LampsAndMaterials());
    Light *lamp = scene.FindLight("Lamp 1.2");
    ASSERT_NE(lamp, nullptr);
    scene.BindTunables(&m_tuning, "Scene.");
    const std::string base = "Scene.Lamp_1_2.";
    const struct {
        const char *name;
        float value;
    } defaults[] = {{"AttenuationConst", 0.5f}, {"AttenuationLinear", 0.25f}, {"AttenuationQuadratic", 0.125f},
                    {"Range", 40.0f}, {"Enable", 1.0f}, {"Color.r", 0.2f},
                    {"Color.g", 0.4f}, {"Color.b", 0.6f}};
    for (const auto &d : defaults) {
        ASSERT_TRUE(m_tuning.Exists(base + d.name)) << d.name;
        EXPECT_FLOAT_EQ(Value(m_tuning, base + d.name), d.value) << d.name;
    }
    EXPECT_TRUE(m_tuning.Exists(base + "ShaderAttenuationSmooth"));
    EXPECT_TRUE(m_tuning.Exists("Scene.Sun.Enable"));

    Edit(m_tuning, base + "AttenuationLinear", 2.0f);
    EXPECT_FLOAT_EQ(lamp->GetDeviceLight().Attenuation1, 2.0f);
    EXPECT_FLOAT_EQ(lamp->GetDeviceLight().Attenuation0, 0.5f);
    Edit(m_tuning, base + "Range", 77);
    EXPECT_FLOAT_EQ(lamp->GetShaderRange(), 77);
    EXPECT_FLOAT_EQ(lamp->GetDeviceLight().Range, 40) << "the fixed-function range stays";
    Edit(m_tuning, base + "ShaderAttenuationSmooth", 0.3f);
    EXPECT_FLOAT_EQ(lamp->GetShaderAttenuationSmooth(), 0.3f);

    Edit(m_tuning, base + "Enable", 0.5f);
    EXPECT_FALSE(lamp->IsEnabled());
    Edit(m_tuning, base + "Enable", 0.51f);
    EXPECT_TRUE(lamp->IsEnabled());

    Edit(m_tuning, base + "Color.g", 0.8f);
    const D3DLIGHT9 &light = lamp->GetDeviceLight();
    EXPECT_FLOAT_EQ(light.Diffuse.g, 0.8f);
    EXPECT_FLOAT_EQ(light.Specular.g, 0.8f);
    EXPECT_FLOAT_EQ(light.Diffuse.r, 0.2f);
    EXPECT_FLOAT_EQ(light.Diffuse.a, 1.0f);
    EXPECT_FLOAT_EQ(light.Specular.a, 1.0f);
}

TEST_F(SceneTunablesTest, AValueFromTheParameterFileKeepsItsValueAndTakesEffectAtOnce) {
    *m_tuning.GetFloat("Scene.Lamp_1_2.Range", 5) = 5;
    *m_tuning.GetFloat("Scene.Lamp_1_2.Enable", 0) = 0;
    Scene &scene = Load(LampsAndMaterials());
    scene.BindTunables(&m_tuning, "Scene.");
    EXPECT_FLOAT_EQ(Value(m_tuning, "Scene.Lamp_1_2.Range"), 5);
    EXPECT_FLOAT_EQ(scene.FindLight("Lamp 1.2")->GetShaderRange(), 5);
    EXPECT_FALSE(scene.FindLight("Lamp 1.2")->IsEnabled());
}

TEST_F(SceneTunablesTest, MaterialParametersAndTheBumpRedirect) {
    Scene &scene = Load(LampsAndMaterials());
    scene.BindTunables(&m_tuning, "Scene.");
    EXPECT_TRUE(m_tuning.Exists("Scene.Materials.Plain_Stone_2.Specular"));
    EXPECT_TRUE(m_tuning.Exists("Scene.Materials.Bump_Rock.Power")) << "no group: not moved";
    EXPECT_TRUE(m_tuning.Exists("BumpMaterials.Rock.Specular"));
    EXPECT_EQ(m_tuning.ApplyRedirect("Scene.Materials.Bump_Rock_Wall.Specular"), "BumpMaterials.Rock.Specular");
    EXPECT_EQ(m_tuning.ApplyRedirect("Scene.Materials.Bump_Rock.Power"), "");

    Material *wall = scene.FindMaterial("Bump_Rock_Wall");
    ASSERT_NE(wall->GetTechnique(), nullptr);
    Edit(m_tuning, "BumpMaterials.Rock.Specular", 0.75f);
    EXPECT_FLOAT_EQ(wall->GetTechnique()->GetVariable("Shine")->GetVector().x, 0.75f);
    Edit(m_tuning, "Scene.Materials.Plain_Stone_2.Power", 3.0f);
    EXPECT_FLOAT_EQ(scene.FindMaterial("Plain Stone.2")->GetTechnique()->GetVariable("Shine")->GetVector().y, 3.0f);
}

TEST_F(SceneTunablesTest, BindingAgainAndEffectRebuildsReplaceTheScenesBindings) {
    Scene &scene = Load(LampsAndMaterials());
    scene.BindTunables(&m_tuning, "Scene.");
    const size_t bindings = m_tuning.GetBindingCount();
    const size_t redirects = m_tuning.GetRedirectCount();
    ASSERT_GT(bindings, 0u);
    EXPECT_EQ(redirects, 1u);
    scene.BindTunables(&m_tuning, "Scene.");
    EXPECT_EQ(m_tuning.GetBindingCount(), bindings);
    for (int i = 0; i < 3; ++i)
        scene.OnEffectUpdate(nullptr);
    EXPECT_EQ(m_tuning.GetBindingCount(), bindings);
    EXPECT_EQ(m_tuning.GetRedirectCount(), redirects);

    // The scene is told after every material that existed when it was bound.
    const std::list<EffectUpdateObserver *> &observers = EffectManager::GetInstance(Storage::GetMainStorage())->GetObservers();
    EXPECT_EQ(observers.back(), &scene);
    EXPECT_EQ(std::count(observers.begin(), observers.end(), &scene), 1);
}

TEST_F(SceneTunablesTest, AnEffectRebuildBindsMaterialsUnderTheScenePrefixOnlyWhenBound) {
    Scene &scene = Load(LampsAndMaterials());
    scene.OnEffectUpdate(nullptr);
    EXPECT_EQ(m_tuning.GetBindingCount(), 0u);
    EXPECT_FALSE(m_tuning.Exists("Scene.Materials.Plain_Stone_2.Specular"));

    scene.BindTunables(&m_tuning, "Host.");
    EXPECT_TRUE(m_tuning.Exists("Host.Materials.Plain_Stone_2.Specular"));
    EXPECT_FALSE(m_tuning.Exists("Scene.Materials.Plain_Stone_2.Specular"));
    scene.OnEffectUpdate(nullptr);
    EXPECT_TRUE(m_tuning.Exists("Scene.Materials.Plain_Stone_2.Specular"));
    EXPECT_TRUE(m_tuning.Exists("Host.Lamp_1_2.Range"));
    EXPECT_FALSE(m_tuning.Exists("Scene.Lamp_1_2.Range")) << "light bindings are not renewed";
}

TEST_F(SceneTunablesTest, ATuningControlThatOutlivesTheSceneReachesNothingOfIt) {
    Scene &scene = Load(LampsAndMaterials());
    scene.BindTunables(&m_tuning, "Scene.");
    ASSERT_GT(m_tuning.GetBindingCount(), 0u);
    m_scene.reset();
    EXPECT_EQ(m_tuning.GetBindingCount(), 0u);
    m_tuning.UpdateAllBindings();
    Edit(m_tuning, "Scene.Lamp_1_2.Range", 9);
}

// Binding a light replaces its bindings and a scene that goes takes its
// lights' bindings back: each costs as much as the light's own bindings, so a
// scene of ten times the lights binds and goes in about ten times the time.
TEST_F(SceneTunablesTest, TenTimesTheLightsBindAndGoInAboutTenTimesTheTime) {
    double seconds[2] = {0, 0};
    for (int size = 0; size < 2; ++size) {
        const int n = size == 0 ? 500 : 5000;
        ScenePack::Scene record;
        for (int i = 0; i < n; ++i)
            AddLight(record, Numbered("Lamp", i), ScenePack::Light::POINT, Identity());
        seconds[size] = ShortestSeconds(
            2,
            [&] {
                m_scene.reset();
                Load(record);
            },
            [&] {
                m_scene->BindTunables(&m_tuning, "Scene.");
                m_scene.reset();
            });
        EXPECT_EQ(m_tuning.GetBindingCount(), 0u);
    }
    EXPECT_LT(seconds[1], TEN_TIMES_THE_ITEMS_AT_MOST * seconds[0])
        << seconds[0] * 1e3 << " ms for 500 lights, " << seconds[1] * 1e3 << " ms for 5,000";
}

// An effect of a few hundred bytes can name thousands of tunable variables
// and a scene can draw many materials with it: a technique binds at most
// TUNABLE_VARIABLES_PER_TECHNIQUE variables, a scene SCENE_TUNABLE_BINDINGS
// bindings in all, each cap with one line.
TEST_F(SceneTunablesTest, BindingsOfManyVariablesTimesManyMaterialsAreBounded) {
    const size_t perMaterial = 4 * TUNABLE_VARIABLES_PER_TECHNIQUE;
    const struct {
        int variables, materials;
        size_t bindings;
        int techniqueLines, sceneLines;
    } cases[] = {
        {10, 3, 3 * 40, 0, 0},
        {int(TUNABLE_VARIABLES_PER_TECHNIQUE), 2, 2 * perMaterial, 0, 0},
        {int(TUNABLE_VARIABLES_PER_TECHNIQUE) + 1, 2, 2 * perMaterial, 2, 0},
        {2000, 3, 3 * perMaterial, 3, 0},
        // The last material that binds fills the scene's bindings before it
        // reaches its technique's cap, so it has no line of its own.
        {300, int(SCENE_TUNABLE_BINDINGS / perMaterial) + 6, SCENE_TUNABLE_BINDINGS,
         int(SCENE_TUNABLE_BINDINGS / perMaterial) - 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.variables) + " variables, " + std::to_string(c.materials) + " materials");
        UseEffect(FanOutEffect(c.variables));
        Scene &scene = Load(Materials(c.materials));
        LogMark log;
        scene.BindTunables(&m_tuning, "Scene.");
        EXPECT_EQ(c.bindings, m_tuning.GetBindingCount());
        EXPECT_EQ(c.techniqueLines, log.Count("binds 256 variables at most; the rest are left out"));
        EXPECT_EQ(c.sceneLines, log.Count("scene file Tunables.scn: 65536 bindings of tunable parameters bound; those of"));
        scene.OnEffectUpdate(nullptr);
        EXPECT_EQ(c.bindings, m_tuning.GetBindingCount()) << "a rebuild binds as many again";
    }
}

// Binding costs as much as the bindings it makes: ten times the variables
// and ten times the materials (a hundred times the pairs) bind in about ten
// times the time.
TEST_F(SceneTunablesTest, TenTimesTheVariablesAndMaterialsBindInAboutTenTimesTheTime) {
    double seconds[2] = {0, 0};
    MeasureGrowth(seconds, [&] {
        for (int size = 0; size < 2; ++size) {
            const int variables = size == 0 ? 300 : 3000;
            const int materials = size == 0 ? 8 : 80;
            UseEffect(FanOutEffect(variables));
            Load(Materials(materials));
            seconds[size] = ShortestSeconds(
                2, [&] {}, [&] { m_scene->BindTunables(&m_tuning, "Scene."); });
        }
    });
    EXPECT_LT(seconds[1], TEN_TIMES_THE_ITEMS_AT_MOST * std::max(seconds[0], SHORTEST_COMPARED_SECONDS))
        << seconds[0] * 1e3 << " ms for 300 variables and 8 materials, " << seconds[1] * 1e3 << " ms for ten times both";
}

// The bindings are kept on behalf of the scene's loads: they charge the
// material share of the account the scene keeps of them, a rebind in place of
// what it replaces, and a scene binds no more than that share has room for,
// with the scene's one line.
TEST_F(SceneTunablesTest, BindingsAreChargedToTheScenesAccountAndBoundedByItsRoom) {
    UseEffect(FanOutEffect(10));
    const ScenePack::Scene record = Materials(5);
    const auto charged = [this] { return m_scene->GetLoadAccount().charged[SCENE_COST_MATERIAL]; };

    Load(record);
    const uint64_t loaded = charged();
    ASSERT_GT(loaded, 0u);
    m_scene->BindTunables(&m_tuning, "Scene.");
    EXPECT_EQ(5u * 40, m_tuning.GetBindingCount());
    EXPECT_EQ(loaded + 5 * 40 * SCENE_TUNABLE_BINDING_BYTES, charged());
    m_scene->OnEffectUpdate(nullptr);
    m_scene->BindTunables(&m_tuning, "Scene.");
    EXPECT_EQ(5u * 40, m_tuning.GetBindingCount());
    EXPECT_EQ(loaded + 5 * 40 * SCENE_TUNABLE_BINDING_BYTES, charged()) << "bound again, charged once";

    const struct {
        uint64_t room;  // past what the load charged
        size_t bindings;
        int lines;
    } cases[] = {
        {5 * 40 * SCENE_TUNABLE_BINDING_BYTES, 5 * 40, 0},
        {90 * SCENE_TUNABLE_BINDING_BYTES + SCENE_TUNABLE_BINDING_BYTES - 1, 90, 1},
        {SCENE_TUNABLE_BINDING_BYTES - 1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bindings);
        m_scene.reset();
        ASSERT_EQ(0u, m_tuning.GetBindingCount());
        Load(record, loaded + c.room);
        ASSERT_EQ(loaded, charged());
        LogMark log;
        m_scene->BindTunables(&m_tuning, "Scene.");
        EXPECT_EQ(c.bindings, m_tuning.GetBindingCount());
        EXPECT_EQ(loaded + c.bindings * SCENE_TUNABLE_BINDING_BYTES, charged());
        EXPECT_EQ(c.lines, log.Count("scene file Tunables.scn: " + std::to_string(c.bindings) +
                                     " bindings of tunable parameters bound; those of "));
        m_scene->OnEffectUpdate(nullptr);
        EXPECT_EQ(c.bindings, m_tuning.GetBindingCount()) << "a rebuild binds as many again";
        EXPECT_EQ(loaded + c.bindings * SCENE_TUNABLE_BINDING_BYTES, charged());
    }
    m_scene.reset();
}
