// Materials: construction from scene records, defaults and clones, the lazy
// update with meta effects evaluated on the material's own values and shared
// builds, colour-mix metadata, extra variables, effect reload notices, the
// states of a pass and the dump of compiled meta effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestHost.h"
#include "Engine/EffectManager.h"
#include "Engine/Material.h"
#include "Engine/RenderStateManager.h"
#include "Engine/Scene.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/ScenePack.h"
#include "MaterialTestSupport.h"
#include "TestEffects.h"
#include "tests/engine_scene_container/CostTestSupport.h"

namespace {

// A meta effect whose technique is named after the value its Lua reads, and
// whose pass leaves that value in the fog colour.
std::string MetaEffect(const std::string &name, const std::vector<std::string> &kinds, const std::string &input,
                       const std::string &prefix = "T") {
    // The condition gets one Texture element per kind, so a test picks the effect by marking just
    // those maps present. For {"Diffuse3"} and "Shade", a material whose Shade is 3 gets a
    // technique T3 with the fog colour 3.
    std::string text = "<Effect>\n<Name>" + name + "</Name>\n<Condition>";
    for (const std::string &kind : kinds)
        text += "<Texture>" + kind + "</Texture>";
    // The Lua prints the value into the XML as text. A pass therefore keeps the number of its
    // evaluation, and another value needs another run of the Lua, unlike the effects of FedEffect.
    return text + "</Condition>\n<lua>\nlocal v = Variable." + input +
           "\nprint('<Technique><Name>" + prefix + "' .. v .. '</Name><Pass>')\n"
           "print('<RenderState State=\"FOGCOLOR\" Value=\"' .. v .. '\"/>')\n"
           "print('</Pass></Technique>')\n</lua>\n</Effect>\n";
}

// A meta effect whose techniques are named after the value its Lua reads, and
// whose passes leave the extra variable "Tint" in the fog colour.
std::string FedEffect(const std::string &name, const std::vector<std::string> &kinds,
                      const std::string &input = "Mode") {
    std::string text = "<Effect>\n<Name>" + name + "</Name>\n<Condition>";
    for (const std::string &kind : kinds)
        text += "<Texture>" + kind + "</Texture>";
    // The Lua reads just the input; "Variable:Tint" goes into the XML as a reference. A new Tint
    // thus reaches the pass without an evaluation, while a new input makes one necessary. Two
    // techniques, F and G, give SetTechnique a second one to change to: input 0 yields F0 and G0.
    return text + "</Condition>\n<lua>\nlocal v = Variable." + input + "\n"
                  "for _, t in ipairs({'F', 'G'}) do\n"
                  "  print('<Technique><Name>' .. t .. v .. '</Name><Pass>')\n"
                  "  print('<RenderState State=\"FOGCOLOR\" Value=\"Variable:Tint\"/>')\n"
                  "  print('</Pass></Technique>')\n"
                  "end\n</lua>\n</Effect>\n";
}

// A scene record with alpharef and metadata left unset, for tests to add what they need.
// Neighbouring channels hold different values, so that a swapped colour or channel shows.
ScenePack::Material Record(const char *name) {
    ScenePack::Material message;
    message.set_name(name);
    auto set = [](ScenePack::Color *color, float r, float g, float b, float a) {
        color->set_r(r);
        color->set_g(g);
        color->set_b(b);
        color->set_a(a);
    };
    set(message.mutable_diffuse(), 0.1f, 0.2f, 0.3f, 0.4f);
    set(message.mutable_ambient(), 0.5f, 0.6f, 0.7f, 0.8f);
    set(message.mutable_specular(), 0.9f, 1.0f, 0.25f, 0.5f);
    set(message.mutable_emissive(), 0.125f, 0, 0, 1);
    message.set_power(12);
    // Set to false because a material made without a record is two-sided; the tests can so tell a
    // value taken from the record from that default.
    message.set_twosided(false);
    return message;
}

// Asking for the technique prepares a dirty material first, so the tests call this straight after
// a change, without Update. A missing technique yields "(none)", which fails the comparison
// instead of dereferencing null.
std::string TechniqueName(Material &material) {
    Technique *technique = material.GetTechnique();
    return technique ? technique->GetName() : std::string("(none)");
}

// Mounts a set of small effects that differ in the maps they ask for. A test steers the selection
// through SetMapPresent and reads the outcome from the technique's name or the fog colour.
class MaterialTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // device.
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        m_effects.Add("plain.xml", EffectFile("Basic.Plain", {"Diffuse"},
                                              TechniqueXml("Plain", PassXml(ReadsState("FOGCOLOR", "Shade")))));
        m_effects.Add("meta.xml", MetaEffect("Basic.Meta", {"Diffuse3"}, "Shade"));
        m_effects.Add("texcoord.xml", MetaEffect("Basic.TexCoord", {"Diffuse2"}, "Diffuse2TexCoordIndex"));
        // It asks for the same map as Basic.Plain but lies outside the pattern "Basic.*". A
        // material with a diffuse map reaches it once its colour-mix metadata has changed its
        // pattern to "MatDiffMix.*".
        m_effects.Add("mix.xml", MetaEffect("MatDiffMix.Diffuse", {"Diffuse"}, "MatDiffMixType", "Mix"));
        // Each run reads one name further than the values it was given.
        m_effects.Add("unstable.xml",
                      "<Effect>\n<Name>Basic.Unstable</Name>\n<Condition><Texture>Bump</Texture></Condition>\n"
                      "<lua>\nlocal i = 0\nwhile Variable['N' .. i] ~= 0 do i = i + 1 end\n"
                      "print('<Technique><Name>U' .. i .. '</Name><Pass></Pass></Technique>')\n</lua>\n</Effect>\n");
        // Each run of this Lua writes a line to the log, so counting those lines tells an
        // evaluation from a build taken out of the cache.
        m_effects.Add("counted.xml",
                      "<Effect>\n<Name>Basic.Counted</Name>\n<Condition><Texture>Diffuse</Texture><Texture>Diffuse2"
                      "</Texture></Condition>\n<lua>\nPrintToLog('evaluated')\nlocal v = Variable.Shade\n"
                      "print('<Technique><Name>C' .. v .. '</Name><Pass></Pass></Technique>')\n</lua>\n</Effect>\n");
        // The name carries path separators and parent folders, for the test that dumps the
        // evaluated text to a file named after the effect.
        m_effects.Add("escape.xml", MetaEffect("Basic.\\..\\..\\Escape", {"Light"}, "Shade"));
        m_effects.Add("ambient.xml", MetaEffect("Basic.AmbientMeta", {"Diffuse", "Light"}, "LightTexCoordIndex", "A"));
        m_effects.Add("fed.xml", FedEffect("Basic.Fed", {"Projection"}));
        // It asks for one map more than Basic.Fed, so adding the specular map moves a material
        // from that effect to this one.
        m_effects.Add("fedmore.xml", FedEffect("Basic.FedMore", {"Projection", "Specular"}));
        m_effects.Add("mixfed.xml", FedEffect("MatDiffMix.Fed", {"Projection"}, "MatDiffMixType"));
        m_effects.Add("omni.xml", EffectFile("Basic.Omni", {"Diffuse", "Light", "Bump"},
                                             TechniqueXml("OmniPass", PassXml(ReadsVector("LightPosition", 0)))));
        m_effects.Mount();
    }

    // Declared before the effects, so the host is built first and destroyed last. Materials local
    // to a test body are gone before either of them.
    EngineTestHost m_host{64, 64, EngineTestHost::COUNTING};
    EffectFolder m_effects{"material"};
};

TEST_F(MaterialTest, DefaultMaterial) {
    Material material;
    const D3DMATERIAL9 &colours = material.GetD3DMaterial();
    EXPECT_EQ(1.0f, colours.Diffuse.r);
    EXPECT_EQ(1.0f, colours.Diffuse.a);
    EXPECT_EQ(1.0f, colours.Ambient.g);
    EXPECT_EQ(0.0f, colours.Specular.r);
    EXPECT_EQ(0.0f, colours.Emissive.b);
    EXPECT_EQ(0.0f, colours.Power);
    EXPECT_EQ(1, material.GetTwoSided());
    EXPECT_EQ(0, material.GetAlphaRef());
    // A material starts dirty, which is why the other tests can ask for a pass or a technique
    // without calling Update first.
    EXPECT_TRUE(material.IsDirty());
    EXPECT_EQ("", material.GetName());
    EXPECT_EQ("Basic.*", material.GetEffectPattern());
    EXPECT_TRUE(material.GetMetadata().is_null());
    LogMark log;
    material.Print();
    EXPECT_TRUE(log.Contains("Material: \n")) << log.Text();
    EXPECT_TRUE(log.Contains("Maps: \n")) << log.Text();
}

TEST_F(MaterialTest, PrintNamesPresentMapsInNameOrder) {
    Material material("Brick");
    // The maps are set in an order other than the alphabetical one expected below, so output in
    // the order of setting would fail.
    material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
    material.SetMapPresent(MAP_SLOT_ALPHA, true);
    material.SetMapPresent(MAP_SLOT_ENV_ALPHA, true);
    LogMark log;
    material.Print();
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Material: Brick\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Maps: Alpha, Diffuse, EnvAlpha\n")) << text;
}

TEST_F(MaterialTest, SceneRecordFillsColoursAndFlags) {
    Scene scene;
    ScenePack::Material record = Record("Marble");
    record.set_alpharef(77);
    record.set_twosided(true);
    Material material(record, TextureImageTable(), scene);
    const D3DMATERIAL9 &colours = material.GetD3DMaterial();
    EXPECT_EQ("Marble", material.GetName());
    EXPECT_FLOAT_EQ(0.3f, colours.Diffuse.b);
    EXPECT_FLOAT_EQ(0.8f, colours.Ambient.a);
    EXPECT_FLOAT_EQ(0.25f, colours.Specular.b);
    EXPECT_FLOAT_EQ(0.125f, colours.Emissive.r);
    EXPECT_FLOAT_EQ(12, colours.Power);
    EXPECT_EQ(77, material.GetAlphaRef());
    EXPECT_EQ(1, material.GetTwoSided());

    // This record has no alpha reference, which reads as 0, and an explicit false for two-sided,
    // which must win over the default of 1.
    Material plain(Record("Plain"), TextureImageTable(), scene);
    EXPECT_EQ(0, plain.GetAlphaRef());
    EXPECT_EQ(0, plain.GetTwoSided());
}

TEST_F(MaterialTest, PassSetsTheMaterialAlphaReferenceAndCulling) {
    Scene scene;
    ScenePack::Material record = Record("m");
    record.set_alpharef(40);
    Material material(record, TextureImageTable(), scene);
    material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
    // No Update came before: BeginPass prepares the dirty material itself and then sets its
    // states.
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    D3DMATERIAL9 onDevice;
    m_host.Device()->GetMaterial(&onDevice);
    // All bytes of the structure are compared with what the device returns, so each colour and the
    // power are covered at once.
    EXPECT_EQ(0, std::memcmp(&onDevice, &material.GetD3DMaterial(), sizeof onDevice));
    RenderStateManager &states = *RenderStateManager::Instance();
    EXPECT_EQ(40u, states.GetRenderState(D3DRS_ALPHAREF));
    EXPECT_EQ(DWORD(D3DCULL_CCW), states.GetRenderState(D3DRS_CULLMODE));
    // Neither setter makes the material dirty, since culling and alpha reference do not take part
    // in choosing or evaluating the effect. The next BeginPass writes the new values, here no
    // culling and 9.
    material.SetTwoSided(1);
    material.SetAlphaRef(9);
    EXPECT_FALSE(material.IsDirty());
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    EXPECT_EQ(DWORD(D3DCULL_NONE), states.GetRenderState(D3DRS_CULLMODE));
    EXPECT_EQ(9u, states.GetRenderState(D3DRS_ALPHAREF));
}

TEST_F(MaterialTest, MetaEffectEvaluatedWithTheMaterialsValues) {
    Material material("m");
    material.SetMapPresent(MAP_SLOT_DIFFUSE3, true);
    EXPECT_EQ("T0", TechniqueName(material)) << "a name read for the first time reads 0";
    // Reading the name in Lua was enough to make the entry; nothing has set Shade so far.
    ASSERT_EQ(1u, material.GetExtraVariables().count("Shade"));
    EXPECT_TRUE(material.GetExtraVariables().at("Shade").readByLua);
    // The Lua input is a pointer to the value inside the table entry, not a copy. A value set
    // later is what the next evaluation reads, and the entry has to stay in place as long as the
    // binding exists.
    EXPECT_EQ(&material.GetExtraVariables().at("Shade").value, material.GetLuaBindings().at("Shade"));

    // Shade is now marked as read by Lua and changes from 0 to 3, so the material becomes dirty
    // and the next request for the technique evaluates T3.
    material.SetExtraVariable("Shade", 3);
    EXPECT_TRUE(material.IsDirty());
    EXPECT_EQ("T3", TechniqueName(material));
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    EXPECT_EQ(3u, RenderStateManager::Instance()->GetRenderState(D3DRS_FOGCOLOR));
}

TEST_F(MaterialTest, SettingAnExtraVariableMakesDirtyOnlyWhenLuaReadsANewValue) {
    Material material("m");
    material.SetMapPresent(MAP_SLOT_DIFFUSE3, true);
    // This evaluation creates Shade with the value 0 and marks it as read by Lua; the three cases
    // below depend on that.
    material.Update();
    material.SetExtraVariable("Shade", 0);
    EXPECT_FALSE(material.IsDirty()) << "the same value";
    material.SetExtraVariable("Other", 5);
    EXPECT_FALSE(material.IsDirty()) << "a name Lua does not read";
    material.SetExtraVariable("Shade", 1);
    EXPECT_TRUE(material.IsDirty());
}

TEST_F(MaterialTest, MaterialsWithEqualValuesShareOneBuild) {
    EffectManager *manager = m_effects.Manager();
    Material first("a"), second("b"), third("c");
    for (Material *material : {&first, &second, &third})
        material->SetMapPresent(MAP_SLOT_DIFFUSE3, true);
    // Set before the first preparation, so the third material differs from the others by its value
    // alone and needs a build of its own.
    third.SetExtraVariable("Shade", 5);
    first.Update();
    EXPECT_EQ(1u, manager->GetBuiltEffectCount());
    second.Update();
    EXPECT_EQ(1u, manager->GetBuiltEffectCount()) << "the second takes a copy of the first build";
    EXPECT_EQ("T0", TechniqueName(second));
    // Sharing a build must not share its variables: the pointers differ, so a value written for
    // one material cannot appear in the other's passes.
    EXPECT_NE(first.GetTechnique()->GetVariable("Shade").get(), second.GetTechnique()->GetVariable("Shade").get())
        << "each material has its own variables";
    third.Update();
    EXPECT_EQ(2u, manager->GetBuiltEffectCount());
    EXPECT_EQ("T5", TechniqueName(third));
    // The effect found by its maps serves as the unevaluated source for the builds. Evaluating it
    // in place would leave one material's values in what the others start from.
    EXPECT_FALSE(manager->FindEffect({"Diffuse3"}, "Basic.*")->GetMetaText().IsUpdated())
        << "the manager's effect is never evaluated itself";
}

TEST_F(MaterialTest, EqualValuesTakeTheBuildWithoutRunningLua) {
    // The materials differ in name and in Shade alone. The value is set before any evaluation, so
    // the material holds an entry that no Lua has read yet.
    auto make = [](const char *name, int32_t shade) {
        std::unique_ptr<Material> material(new Material(name));
        material->SetMapPresent(MAP_SLOT_DIFFUSE, true);
        material->SetMapPresent(MAP_SLOT_DIFFUSE2, true);
        material->SetExtraVariable("Shade", shade);
        return material;
    };
    std::unique_ptr<Material> first = make("a", 0), second = make("b", 0), third = make("c", 1);
    LogMark log;
    EXPECT_EQ("C0", TechniqueName(*first));
    const int once = log.Count("- evaluated");
    // In the first run Shade is not bound yet and reads 0. The material's own value is 0 too, so
    // the result already holds and no second run follows.
    EXPECT_EQ(1, once) << "the name read 0 in the first run, which is its value";
    EXPECT_EQ("C0", TechniqueName(*second));
    EXPECT_EQ(once, log.Count("- evaluated")) << "equal values: no Lua runs";
    // Taking a build without running Lua must still leave the material as if it had run: the name
    // marked as read and bound to the material's own value. Otherwise the change to 1 below would
    // go unnoticed.
    EXPECT_TRUE(second->GetExtraVariables().at("Shade").readByLua);
    EXPECT_EQ(&second->GetExtraVariables().at("Shade").value, second->GetLuaBindings().at("Shade"));
    second->SetExtraVariable("Shade", 1);
    EXPECT_TRUE(second->IsDirty()) << "the taken build still follows the value";
    EXPECT_EQ("C1", TechniqueName(*second));
    // The third material had the value 1 from the start and takes the build the second has just
    // made, which the count below confirms.
    EXPECT_EQ("C1", TechniqueName(*third));
    EXPECT_EQ(once * 2, log.Count("- evaluated")) << "one more build, for the value 1";
}

TEST_F(MaterialTest, EvaluationStopsWhenNamesKeepChanging) {
    Material material("Restless");
    // The effect's loop counts up while N0, N1 and so on are not 0. With 100 names set to 1, each
    // run finds one more unbound name that reads 0, so the values alone would not end the
    // evaluation within the limit.
    for (int i = 0; i < 100; ++i)
        material.SetExtraVariable("N" + std::to_string(i), 1);
    material.SetMapPresent(MAP_SLOT_BUMP, true);
    LogMark log;
    material.Update();
    // Giving up still counts as prepared. A material left dirty would repeat all the evaluations
    // at each use.
    EXPECT_FALSE(material.IsDirty());
    EXPECT_EQ(size_t(Material::MAX_META_EVALUATION_ROUNDS), material.GetLuaBindings().size());
    EXPECT_EQ(1, log.Count("Error: meta effect unstable.xml still reads new names after 16 evaluations in material "
                           "Restless\n"))
        << log.Text();
    // The first run reads N0 as 0 and yields U0; the second has N0 bound to 1, stops at N1 and
    // yields U1. The sixteenth passes N0 to N14, stops at N15 and yields U15, and N15 is the
    // sixteenth binding.
    EXPECT_EQ("U15", TechniqueName(material)) << "the last run had 16 names bound";
}

TEST_F(MaterialTest, NamesThatReadZeroNeedNoSecondRun) {
    Material material("m");
    material.SetMapPresent(MAP_SLOT_BUMP, true);
    // N0 and N1 are 1 and N2 is not set. Runs one and two stop at names whose real value is 1 and
    // have to be repeated; the third stops at N2, whose value is the 0 it read, and so its result
    // U2 stands.
    material.SetExtraVariable("N0", 1);
    material.SetExtraVariable("N1", 1);
    LogMark log;
    material.Update();
    EXPECT_EQ("U2", TechniqueName(material));
    EXPECT_EQ(3u, material.GetLuaBindings().size()) << "N0, N1 and the N2 that stopped the loop";
    EXPECT_FALSE(log.Contains("still reads new names"));
}

// The names a meta effect reads are bounded where the material and the
// manager's cache of builds keep them: an evaluation reads at most
// LUA_VARIABLE_NAMES, and of the names earlier builds of the file read (which
// evaluations elsewhere may have made, each within the bound) the material
// binds before its first run only as many.
TEST_F(MaterialTest, NamesAMetaEffectReadsAreBounded) {
    // The technique is printed before the loop, so it is in the output whatever happens to the
    // reads past the bound. The 5000 names have to outnumber LUA_VARIABLE_NAMES for the bound to
    // show.
    m_effects.Add("names.xml",
                  "<Effect>\n<Name>Basic.Names</Name>\n<Condition><Texture>Specular</Texture></Condition>\n"
                  "<lua>\nprint('<Technique><Name>N</Name><Pass></Pass></Technique>')\n"
                  "for i = 1, 5000 do local x = Variable['a' .. i] end\n</lua>\n</Effect>\n");
    EffectManager *manager = m_effects.Manager();
    Material reader("reader");
    reader.SetMapPresent(MAP_SLOT_SPECULAR, true);
    EXPECT_EQ("N", TechniqueName(reader));
    EXPECT_EQ(LUA_VARIABLE_NAMES, reader.GetLuaBindings().size());
    ASSERT_EQ(1u, manager->GetBuiltEffectCount());
    // The second part of a build's key is the table of names and values it was evaluated with, so
    // the bound on names also limits the size of the key.
    EXPECT_EQ(LUA_VARIABLE_NAMES, manager->GetBuiltEffects().begin()->first.second.size());

    // Two more builds, whose names with the first pass the bound; neither's
    // values are the next material's.
    const std::shared_ptr<Effect> effect = manager->FindEffectByName("Basic.Names");
    ASSERT_NE(nullptr, effect);
    for (const std::string prefix : {"x", "y"}) {
        // Mode is 7 here and not set in the material below, so neither of these builds can match
        // it. All the other names are 0.
        std::map<std::string, int32_t> values = {{"Mode", 7}};
        // The loop runs on the size of the table, which already counts Mode, so each build holds
        // exactly LUA_VARIABLE_NAMES names. The two prefixes keep the sets apart but for Mode, and
        // together with the first build they come to well over the bound.
        for (int i = 1; values.size() < LUA_VARIABLE_NAMES; ++i)
            values[prefix + std::to_string(i)] = 0;
        manager->AddBuiltEffect(effect->GetFileName(), values, *effect);
    }
    Material late("late");
    late.SetMapPresent(MAP_SLOT_SPECULAR, true);
    // The first build read a1 as 0, so it does not fit either. The material has to evaluate by
    // itself, choosing from more known names than it may bind.
    late.SetExtraVariable("a1", 1);
    EXPECT_EQ("N", TechniqueName(late));
    EXPECT_EQ(LUA_VARIABLE_NAMES, late.GetLuaBindings().size());
    for (const auto &build : manager->GetBuiltEffects())
        EXPECT_LE(build.first.second.size(), LUA_VARIABLE_NAMES);
}

TEST_F(MaterialTest, TexCoordChangeEvaluatesTheMetaEffectAgain) {
    Material material("m");
    material.SetMapPresent(MAP_SLOT_DIFFUSE2, true);
    EXPECT_EQ("T0", TechniqueName(material));
    ASSERT_EQ(1u, material.GetLuaBindings().count("Diffuse2TexCoordIndex"));
    // Texture coordinate inputs point into the cache of the binding and not into the extra
    // variables, so they follow the map without anyone setting a variable.
    const int32_t *input = material.GetLuaBindings().at("Diffuse2TexCoordIndex");
    EXPECT_EQ(&material.GetBinding().GetTexCoordCache().at(MAP_SLOT_DIFFUSE2), input)
        << "the input reads the binding's cache";

    material.GetDiffuse2Map().SetTexCoordChannel(1);
    // Nobody tells the material that the channel of its map has changed. Beginning a pass finds it
    // out and leaves the material dirty, and the next request for the technique evaluates T1.
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    EXPECT_TRUE(material.IsDirty());
    EXPECT_EQ("T1", TechniqueName(material));
}

TEST_F(MaterialTest, ExtraVariablesAreWrittenIntoTheTechnique) {
    Material material("m");
    material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
    material.Update();
    // No Lua reads Shade in the plain effect, so the material stays clean. The value waits in the
    // table until BeginPass writes it into the technique's variable.
    material.SetExtraVariable("Shade", 0x00ABCDEF);
    EXPECT_FALSE(material.IsDirty());
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    EXPECT_EQ(0x00ABCDEFu, RenderStateManager::Instance()->GetRenderState(D3DRS_FOGCOLOR))
        << "the plain effect's pass reads the extra variable";
    // A plain effect empties the table at every update.
    material.SetEffectPattern("Basic.*");
    // The fog colour variable set above lives in the same table, so whoever sets extra variables
    // on a plain effect has to set them again after an update.
    material.Update();
    EXPECT_TRUE(material.GetExtraVariables().empty());
}

// Every new preparation gives the material a new copy of its effect; the
// extra variables write into that copy's technique, which the device shows.
TEST_F(MaterialTest, ExtraVariablesFeedTheTechniqueOfEveryPreparation) {
    // One way of changing a material: the change to apply, whether it must make the material
    // dirty, and the effect and technique expected afterwards. The change text labels failures,
    // and null metadata leaves the record without any.
    struct Case {
        const char *change;
        const char *metadata;
        std::function<void(Material &)> apply;
        bool prepares;  // the change makes the material prepare itself again
        const char *effect;
        const char *technique;
    } const cases[] = {
        {"a new value of a name the Lua reads", nullptr, [](Material &m) { m.SetExtraVariable("Mode", 1); }, true,
         "Basic.Fed", "F1"},
        {"SetMapPresent", nullptr, [](Material &m) { m.SetMapPresent(MAP_SLOT_SPECULAR, true); }, true,
         "Basic.FedMore", "F0"},
        {"SetEffectPattern", nullptr, [](Material &m) { m.SetEffectPattern("Basic.Fed"); }, true, "Basic.Fed",
         "F0"},
        // The colour-mix step of the update puts back the value of the metadata.
        {"a colour-mix value", "{\"diffuseMixMode\": \"ADD\"}",
         [](Material &m) { m.SetExtraVariable("MatDiffMixType", 1); }, true, "MatDiffMix.Fed", "F3"},
        {"SetTechnique", nullptr, [](Material &m) { EXPECT_TRUE(m.SetTechnique("G0")); }, false, "Basic.Fed",
         "G0"},
    };
    // The colour is read back from the device and not from the render state manager, so a value
    // that went no further than the manager would not pass.
    IDirect3DDevice9 *device = m_host.RealDevice();
    auto fogColour = [device]() {
        // A start value that no case expects, so a failed read cannot pass for a right colour.
        DWORD value = 0xDEADBEEF;
        device->GetRenderState(D3DRS_FOGCOLOR, &value);
        return value;
    };
    for (const Case &c : cases) {
        Scene scene;
        ScenePack::Material record = Record("m");
        if (c.metadata)
            record.set_metadata(c.metadata);
        Material material(record, TextureImageTable(), scene);
        // The projection map alone selects Basic.Fed, or MatDiffMix.Fed for the case whose
        // metadata changes the pattern.
        material.SetMapPresent(MAP_SLOT_PROJECTION, true);
        material.SetExtraVariable("Tint", 0x111111);
        ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0)) << c.change;
        // The first pass ties Tint to a variable of the present copy of the effect. A tie kept
        // past the change would write into a technique that is no longer drawn.
        EXPECT_EQ(0x111111u, fogColour()) << c.change;

        c.apply(material);
        EXPECT_EQ(c.prepares, material.IsDirty()) << c.change;
        // Set while the material may still be dirty: the value has to outlive the preparation
        // inside BeginPass and arrive in the new copy's technique.
        material.SetExtraVariable("Tint", 0x222222);
        ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0)) << c.change;
        EXPECT_EQ(c.effect, material.GetBinding().GetEffect().GetName()) << c.change;
        // In the colour-mix case the change sets the type to 1, but the update restores 3, the
        // type of "ADD", before the Lua reads it, so the name is F3 and not F1.
        EXPECT_EQ(c.technique, TechniqueName(material)) << c.change;
        EXPECT_EQ(0x222222u, fogColour()) << c.change;
        // Nothing is prepared between this value and the last one, so this checks that the tie
        // made after the change still reaches the technique in use.
        material.SetExtraVariable("Tint", 0x333333);
        ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0)) << c.change;
        EXPECT_EQ(0x333333u, fogColour()) << c.change;
    }
}

TEST_F(MaterialTest, ExtraVariableOfAnotherTypeKeepsItsValue) {
    Material material("m");
    material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
    material.Update();
    // The variable in the technique becomes a vector, while the entry in the material's table
    // holds an integer.
    material.GetTechnique()->GetVariable("Shade")->SetVector(D3DXVECTOR4(1, 2, 3, 4));
    material.SetExtraVariable("Shade", 7);
    // Binding is called directly, without a pass. It must leave a variable of another type alone:
    // had the 7 been written, the type or the y of 2 would be lost.
    material.BindExtraVariables();
    EXPECT_EQ(TVVector, material.GetTechnique()->GetVariable("Shade")->GetType());
    EXPECT_EQ(2.0f, material.GetTechnique()->GetVariable("Shade")->GetVector().y);
}

TEST_F(MaterialTest, EffectUpdateNoticesConcernOnlyTheMaterialsEffects) {
    Material material("m");
    material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
    material.Update();
    material.SetExtraVariable("Shade", 1);
    ASSERT_EQ(S_OK, material.BeginPass(m_host.Device(), 0));
    // After a pass the entry holds the technique's variable it writes to. The notice at the end of
    // this part has to drop it.
    ASSERT_TRUE(material.GetExtraVariables().at("Shade").variable);
    auto other = std::make_shared<Effect>();
    other->SetName("Basic.Other");
    material.OnEffectUpdate(other);
    EXPECT_FALSE(material.IsDirty());
    material.OnEffectUpdate(nullptr);
    EXPECT_FALSE(material.IsDirty());
    // A different object with the same name: the notice is matched by name, as a reloaded effect
    // need not be the object the material was prepared from.
    auto same = std::make_shared<Effect>();
    same->SetName("Basic.Plain");
    material.OnEffectUpdate(same);
    EXPECT_TRUE(material.IsDirty());
    EXPECT_FALSE(material.GetExtraVariables().at("Shade").variable) << "bound again at the next pass";

    // Without maps this material finds no effect, so its effect names are empty and equal the
    // empty name of the new effect.
    Material fresh("n");
    auto unnamed = std::make_shared<Effect>();
    fresh.Update();
    fresh.OnEffectUpdate(unnamed);
    EXPECT_TRUE(fresh.IsDirty()) << "no effect and no ambient effect: an empty name concerns it";
}

TEST_F(MaterialTest, ChangedEffectFileReachesTheMaterial) {
    Material material("m");
    material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
    EXPECT_EQ("Plain", TechniqueName(material));
    // The file keeps its name, effect name and condition and changes its technique alone, so the
    // selection stays the same and only a fresh build can bring "Edited".
    m_effects.Add("plain.xml", EffectFile("Basic.Plain", {"Diffuse"}, TechniqueXml("Edited", PassXml(""))));
    ASSERT_TRUE(m_effects.StampLater("plain.xml"));
    m_effects.Manager()->UpdateEffectFile();
    // The test has not touched the material since the edit. It became dirty through the notice it
    // gets as an observer of the manager.
    EXPECT_TRUE(material.IsDirty());
    EXPECT_EQ("Edited", TechniqueName(material));
}

// Every material is an effect observer while it lives. A scene of ten times
// the materials (a mesh naming none gets one of its own) makes them and lets
// them go in about ten times the time, and those left are told in the order
// they came.
TEST_F(MaterialTest, TenTimesTheMaterialsComeAndGoInAboutTenTimesTheTime) {
    const EffectUpdateManager &observers = *m_effects.Manager();
    // The list may hold observers from elsewhere, so the checks below count from this size.
    const size_t before = observers.GetObservers().size();
    double seconds[2] = {0, 0};
    MeasureGrowth(seconds, [&] {
        for (int size = 0; size < 2; ++size) {
            const int n = size == 0 ? 2000 : 20000;
            // Larger than any measured time, so the first run replaces it. The least of three runs
            // is kept, which leaves out those slowed by other work.
            seconds[size] = 1e30;
            for (int run = 0; run < 3; ++run) {
                LARGE_INTEGER start, end, frequency;
                QueryPerformanceCounter(&start);
                std::vector<std::unique_ptr<Material>> materials;
                for (int i = 0; i < n; ++i)
                    materials.emplace_back(new Material("m" + std::to_string(i)));
                // Every other one first, then the rest from the last.
                for (size_t i = 0; i < materials.size(); i += 2)
                    materials[i].reset();
                // The order is checked in a single run of the small size. The check falls within
                // the timed span, but the least time can come from the other two runs.
                if (run == 0 && size == 0) {
                    std::vector<EffectUpdateObserver *> expected;
                    for (const std::unique_ptr<Material> &material : materials)
                        if (material)
                            expected.push_back(material.get());
                    // The first entries, as many as were there before, are skipped. What follows
                    // must be the materials with odd numbers, still in the order they were made
                    // although their neighbours have left.
                    const std::list<EffectUpdateObserver *> &listed = observers.GetObservers();
                    EXPECT_EQ(std::vector<EffectUpdateObserver *>(std::next(listed.begin(), std::ptrdiff_t(before)),
                                                                   listed.end()),
                              expected);
                }
                // The vector shrinks from its end, so these leave the list last to first, after
                // the others left first to last. A search through the list from either side would
                // make one of the two slow.
                while (!materials.empty())
                    materials.pop_back();
                QueryPerformanceCounter(&end);
                QueryPerformanceFrequency(&frequency);
                seconds[size] =
                    std::min(seconds[size], double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
                // Every material must have left the list. One that stayed would be a dangling
                // pointer, told of the next effect change.
                ASSERT_EQ(observers.GetObservers().size(), before);
            }
        }
    });
    // Ten times the items take about ten times as long when each costs the
    // same, a hundred times when each costs as many as there are.
    EXPECT_LT(seconds[1], TEN_TIMES_THE_ITEMS_AT_MOST * std::max(seconds[0], SHORTEST_COMPARED_SECONDS))
        << seconds[0] * 1e3 << " ms for 2,000 materials, " << seconds[1] * 1e3 << " ms for 20,000";
}

TEST_F(MaterialTest, CloneOwnsItsMapsVariablesAndLuaInputs) {
    std::unique_ptr<Material> source(new Material("Source"));
    source->SetMapPresent(MAP_SLOT_DIFFUSE3, true);
    source->SetExtraVariable("Shade", 4);
    source->Update();
    ASSERT_EQ("T4", TechniqueName(*source));

    Material clone(*source, "Clone");
    EXPECT_EQ("Clone", clone.GetName());
    EXPECT_TRUE(clone.IsDirty());
    // A copied binding would keep pointing at the source, so the clone has to set its own back
    // pointer, and likewise the map pointers checked next.
    EXPECT_EQ(&clone, clone.GetBinding().GetMaterial());
    EXPECT_EQ(&clone.GetBinding().GetDiffuseMap(), clone.GetBinding().GetMap(MAP_SLOT_DIFFUSE));
    // The same holds for the Lua inputs: each must point at the value in the clone's own table,
    // though the source's bindings pointed at the source's.
    for (const auto &binding : clone.GetLuaBindings())
        EXPECT_EQ(&clone.GetExtraVariables().at(binding.first).value, binding.second) << binding.first;
    EXPECT_EQ(4, clone.GetExtraVariables().at("Shade").value);

    clone.GetDiffuse3Map().SetAddressModes(D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR);
    EXPECT_EQ(DWORD(D3DTADDRESS_WRAP), source->GetDiffuse3Map().GetAddressU());
    clone.SetExtraVariable("Shade", 6);
    EXPECT_EQ("T6", TechniqueName(clone));
    EXPECT_EQ("T4", TechniqueName(*source));
    EXPECT_NE(source->GetTechnique(), clone.GetTechnique());

    // With the source gone, a pointer left into it would be read by the evaluation or the pass
    // below.
    source.reset();
    clone.SetExtraVariable("Shade", 8);
    EXPECT_EQ("T8", TechniqueName(clone));
    ASSERT_EQ(S_OK, clone.BeginPass(m_host.Device(), 0));
    EXPECT_EQ(8u, RenderStateManager::Instance()->GetRenderState(D3DRS_FOGCOLOR));
}

TEST_F(MaterialTest, CloneWhoseSelectionFailsStillPointsAtItself) {
    std::unique_ptr<Material> source(new Material("Source"));
    source->SetMapPresent(MAP_SLOT_DIFFUSE3, true);
    source->SetExtraVariable("Shade", 2);
    source->Update();
    // No effect matches this pattern, so the selection made while constructing the clone fails.
    // The clone then rests on what it copied, and that path has to redirect its pointers as well.
    source->SetEffectPattern("Nothing.*");
    LogMark log;
    Material clone(*source, "Clone");
    EXPECT_TRUE(log.Contains("Source: FAILED to find suitable effect \"Nothing.*\" with maps: Diffuse3\n"))
        << "the selection of a clone names the source: " << log.Text();
    for (const auto &binding : clone.GetLuaBindings())
        EXPECT_EQ(&clone.GetExtraVariables().at(binding.first).value, binding.second) << binding.first;
    source.reset();
    // Although no effect was found, the clone still has one pass, from the build copied with the
    // value 2.
    EXPECT_EQ(1, clone.GetPassCount());
    ASSERT_EQ(S_OK, clone.BeginPass(m_host.Device(), 0));
    EXPECT_EQ(2u, RenderStateManager::Instance()->GetRenderState(D3DRS_FOGCOLOR)) << "the copied build";
    clone.SetExtraVariable("Shade", 9);
    clone.SetEffectPattern("Basic.*");
    EXPECT_EQ("T9", TechniqueName(clone)) << "evaluated with the clone's own values";
}

TEST_F(MaterialTest, AmbientMetaEffectIsEvaluatedPerMaterial) {
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = {1, 1, 1, 1};
    light.Range = 10;
    light.Attenuation0 = 1;
    RenderStateManager::Instance()->SetLight(0, &light);
    RenderStateManager::Instance()->LightEnable(0, TRUE);
    Material one("one"), two("two");
    // The three maps select Basic.Omni as the main effect, while Basic.AmbientMeta, which asks for
    // diffuse and light, supplies the ambient technique.
    for (Material *material : {&one, &two}) {
        material->SetMapPresent(MAP_SLOT_DIFFUSE, true);
        material->SetMapPresent(MAP_SLOT_LIGHT, true);
        material->SetMapPresent(MAP_SLOT_BUMP, true);
    }
    one.GetLightMap().SetTexCoordChannel(1);
    two.GetLightMap().SetTexCoordChannel(2);
    ASSERT_NE(nullptr, one.GetAmbientTechnique());
    ASSERT_NE(nullptr, two.GetAmbientTechnique());
    // The names are read after both materials were prepared. With one shared evaluation, the
    // second material's channel 2 would have turned the first name into A2.
    EXPECT_EQ("A1", one.GetAmbientTechnique()->GetName());
    EXPECT_EQ("A2", two.GetAmbientTechnique()->GetName());
    EXPECT_EQ("A1", one.GetAmbientTechnique()->GetName()) << "the second material left the first alone";
    std::shared_ptr<Effect> shared = m_effects.Manager()->FindEffect({"Diffuse", "Light"}, "Basic.*");
    ASSERT_TRUE(shared);
    EXPECT_FALSE(shared->GetMetaText().IsUpdated()) << "the shared effect was not evaluated in place";

    // A material that draws with the same file as its main effect evaluates it
    // with its own values.
    Material main("main");
    main.SetMapPresent(MAP_SLOT_DIFFUSE, true);
    main.SetMapPresent(MAP_SLOT_LIGHT, true);
    main.GetLightMap().SetTexCoordChannel(3);
    // Without a bump map Basic.Omni does not fit, so the file of the ambient technique becomes the
    // main effect and reads channel 3.
    EXPECT_EQ("A3", TechniqueName(main));
    // The light was switched on in the manager reached through Instance(), not in an object of
    // this test, so it is switched off again.
    RenderStateManager::Instance()->LightEnable(0, FALSE);
}

TEST_F(MaterialTest, ColourMixMetadata) {
    // One metadata text with its outcome: whether it turns colour mixing on, the type and index
    // then expected, and the line logged, null for none. Modes are matched by case, and an unknown
    // one counts as type 1, like MULTIPLY. An index is cut towards zero (2.7 gives 2, -4.9 gives
    // -4), held within 32 bits (1e20 gives 2147483647), and true counts as 1; a text gives 0 and
    // an error.
    struct Case {
        const char *metadata;
        bool mix;
        int32_t type, index;
        const char *error;
    } const cases[] = {
        {"{\"diffuseMixMode\": \"OVERLAY\"}", true, 2, 0, nullptr},
        {"{\"diffuseMixMode\": \"MULTIPLY\", \"diffuseMixIndex\": 3}", true, 1, 3, nullptr},
        {"{\"diffuseMixMode\": \"SCREEN\", \"diffuseMixIndex\": 2.7}", true, 5, 2, nullptr},
        {"{\"diffuseMixMode\": \"ADD\", \"diffuseMixIndex\": true}", true, 3, 1, nullptr},
        {"{\"diffuseMixMode\": \"COLOR\", \"diffuseMixIndex\": -4.9}", true, 4, -4, nullptr},
        {"{\"diffuseMixMode\": \"COLOR\", \"diffuseMixIndex\": 1e20}", true, 4, 2147483647, nullptr},
        {"{\"diffuseMixMode\": \"overlay\"}", true, 1, 0, "Error: Unknown color mix mode: overlay in material m.\n"},
        {"{\"diffuseMixMode\": 5}", true, 1, 0, "Error: Unknown color mix mode: 5 in material m.\n"},
        {"{\"diffuseMixMode\": \"ADD\", \"diffuseMixIndex\": \"x\"}", true, 3, 0,
         "Error: material m: diffuseMixIndex \"x\" is not a number\n"},
        {"[\"diffuseMixMode\"]", false, 0, 0, nullptr},
        {"17", false, 0, 0, nullptr},
        {"null", false, 0, 0, nullptr},
        {"{\"other\": 1}", false, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        Scene scene;
        ScenePack::Material record = Record("m");
        record.set_metadata(c.metadata);
        // Marked before the construction, so that errors from reading the record are caught as
        // well as those from the update.
        LogMark log;
        Material material(record, TextureImageTable(), scene);
        material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
        material.Update();
        // Metadata that is no object, or lacks the mode, is no error: the material keeps the
        // ordinary pattern and effect, and there are no mix variables to check.
        if (!c.mix) {
            EXPECT_EQ("Basic.*", material.GetEffectPattern()) << c.metadata;
            EXPECT_EQ("Basic.Plain", material.GetBinding().GetEffect().GetName()) << c.metadata;
            continue;
        }
        EXPECT_EQ("MatDiffMix.*", material.GetEffectPattern()) << c.metadata;
        EXPECT_EQ("MatDiffMix.Diffuse", material.GetBinding().GetEffect().GetName()) << c.metadata;
        const Material::ExtraVariableTable &extra = material.GetExtraVariables();
        ASSERT_EQ(1u, extra.count("MatDiffMixType")) << c.metadata;
        EXPECT_EQ(c.type, extra.at("MatDiffMixType").value) << c.metadata;
        EXPECT_EQ(c.index, extra.at("MatDiffMixIndex").value) << c.metadata;
        // The type is what mix.xml reads in its Lua, which also puts it into the technique's name.
        // The index is stored as well, but this effect does not read it.
        EXPECT_TRUE(extra.at("MatDiffMixType").readByLua) << c.metadata;
        EXPECT_EQ("Mix" + std::to_string(c.type), TechniqueName(material)) << c.metadata;
        if (c.error)
            EXPECT_TRUE(log.Contains(c.error)) << c.metadata << ": " << log.Text();
        else
            EXPECT_FALSE(log.Contains("Error")) << c.metadata << ": " << log.Text();
    }
}

// A material a scene load made names the scene file in the lines it writes,
// also when it prepares itself after the load.
TEST_F(MaterialTest, LinesOfAMaterialALoadMadeNameTheSceneFile) {
    Scene scene;
    ScenePack::Material record = Record("m");
    record.set_metadata("{\"diffuseMixMode\": \"overlay\", \"diffuseMixIndex\": \"x\"}");
    std::unique_ptr<Material> material;
    {
        // The scope ends before the update below. The material must have kept the file name from
        // its construction, as no load is active when it writes its lines.
        const SceneLoadScope load("Mix.scn");
        material.reset(new Material(record, TextureImageTable(), scene));
    }
    material->SetMapPresent(MAP_SLOT_DIFFUSE, true);
    LogMark log;
    material->Update();
    EXPECT_EQ(1, log.Count("Error: Unknown color mix mode: overlay in material m. (scene file Mix.scn)\n")) << log.Text();
    EXPECT_EQ(1, log.Count("Error: material m: diffuseMixIndex \"x\" is not a number (scene file Mix.scn)\n"))
        << log.Text();
}

TEST_F(MaterialTest, InvalidMetadataIsLoggedAndIgnored) {
    Scene scene;
    ScenePack::Material record = Record("Broken");
    // The object is not closed, so the whole text is rejected, including the valid mode at its
    // start.
    record.set_metadata("{\"diffuseMixMode\": \"ADD\",");
    LogMark log;
    Material material(record, TextureImageTable(), scene);
    EXPECT_TRUE(log.Contains("Error: material Broken: metadata is not valid JSON: ")) << log.Text();
    // One line break in the log means one line: the failed metadata is reported once and causes no
    // further message.
    EXPECT_EQ(1, log.Count("\n"));
    EXPECT_TRUE(material.GetMetadata().is_null());
    material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
    // After the error the material behaves as one without metadata and draws with the plain
    // effect.
    EXPECT_EQ(1, material.GetPassCount());
    EXPECT_EQ("Basic.Plain", material.GetBinding().GetEffect().GetName());

    ScenePack::Material commented = Record("Commented");
    // The JSON would be valid without the comment. Comments are rejected and not skipped, so the
    // mode has no effect here either.
    commented.set_metadata("{/* no comments */ \"diffuseMixMode\": \"ADD\"}");
    LogMark second;
    Material withComment(commented, TextureImageTable(), scene);
    EXPECT_TRUE(second.Contains("Error: material Commented: metadata is not valid JSON")) << second.Text();
}

TEST_F(MaterialTest, CompiledMetaEffectPathsStayInsideTheFolder) {
    // An effect name and the file it must map to. Separators and colons each become an underscore,
    // so "C:\boot" gives "C__boot"; dots and spaces at the end do too, so ".." gives "__", while
    // other dots stay. An empty name becomes "_". Names that Windows reserves for devices get an
    // underscore in front, in either case and with an extension, but "console" is not one of them.
    struct Case {
        const char *name, *path;
    } const cases[] = {
        {"Basic.Meta", "CompiledMetaEffects\\Basic.Meta.xml"},
        {"..\\..\\Windows\\evil", "CompiledMetaEffects\\.._.._Windows_evil.xml"},
        {"C:\\boot", "CompiledMetaEffects\\C__boot.xml"},
        {"../up/", "CompiledMetaEffects\\.._up_.xml"},
        {"..", "CompiledMetaEffects\\__.xml"},
        {"", "CompiledMetaEffects\\_.xml"},
        {"CON", "CompiledMetaEffects\\_CON.xml"},
        {"nul.txt", "CompiledMetaEffects\\_nul.txt.xml"},
        {"com1", "CompiledMetaEffects\\_com1.xml"},
        {"console", "CompiledMetaEffects\\console.xml"},
        {"a:stream", "CompiledMetaEffects\\a_stream.xml"},
        {"name. ", "CompiledMetaEffects\\name__.xml"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.path, Material::GetCompiledMetaEffectPath(c.name)) << c.name;
}

TEST_F(MaterialTest, DumpWritesTheEvaluatedTextInsideTheFolder) {
    // The dump goes below the current folder: one of this test's own.
    TempFolder work("dump");
    // The current folder belongs to the whole process, so it is saved here and put back at the end
    // for the tests that follow.
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(work.Path().c_str()));
    // The switch is static and so applies to all materials. It is on just for this one evaluation.
    Material::SetDumpCompiledMetaEffects(true);
    Material material("m");
    // The light map alone selects the effect whose name contains parent folders.
    material.SetMapPresent(MAP_SLOT_LIGHT, true);
    material.Update();
    Material::SetDumpCompiledMetaEffects(false);
    const std::string path = Material::GetCompiledMetaEffectPath("Basic.\\..\\..\\Escape");
    const std::string dumped = ReadWholeFile(path);
    EXPECT_NE(std::string::npos, dumped.find("<Technique><Name>T0</Name>")) << path;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("..\\Escape.xml"));
    // The file goes before its folder, as Windows removes empty folders only, and TempFolder does
    // not clear subfolders. The current folder is restored last, so that the destructor can remove
    // a folder the process no longer stands in.
    DeleteFileA(path.c_str());
    RemoveDirectoryA("CompiledMetaEffects");
    SetCurrentDirectoryA(previous);
}

} // namespace
