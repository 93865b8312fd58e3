#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

#include "EffectTestSupport.h"
#include "Engine/EffectManager.h"

namespace {

// An effect bound to a Lua environment like the effect manager's.
class EffectTest : public testing::Test {
protected:
    EffectTest() : m_manager(&m_storage) { m_effect.GetMetaText().SetLuaState(&m_manager.GetLuaState()); }

    bool Load(const std::string &text) { return m_effect.Load(text.data(), text.size()); }

    MemoryStorage m_storage;
    EffectManager m_manager;
    Effect m_effect;
};

const char META_EFFECT[] =
    "<Effect>\n"
    "<Name>Meta</Name>\n"
    "<Condition><Texture Type='2D'>Diffuse</Texture><Texture>Light</Texture></Condition>\n"
    "<lua>print('<Technique><Name>', Variable.Quality > 0 and 'High' or 'Low', '</Name></Technique>')</lua>\n"
    "</Effect>\n";

} // namespace

TEST_F(EffectTest, TextWithoutChunksIsNoMetaEffect) {
    m_effect.SetName("Kept");
    m_effect.AddCondition("Diffuse", nullptr);
    EXPECT_FALSE(Load("<Effect><Name>Other</Name></Effect>"));
    EXPECT_FALSE(m_effect.IsMeta());
    EXPECT_EQ("Kept", m_effect.GetName());
    EXPECT_EQ(1u, m_effect.GetConditions().size());
}

TEST_F(EffectTest, LoadReadsTheNameAndConditionBlocks) {
    Technique technique;
    m_effect.AddTechnique(technique);
    EXPECT_TRUE(Load(META_EFFECT));
    EXPECT_TRUE(m_effect.IsMeta());
    EXPECT_FALSE(m_effect.IsBuilt());
    EXPECT_FALSE(m_effect.GetMetaText().IsUpdated());
    EXPECT_EQ("Meta", m_effect.GetName());
    EXPECT_EQ(0, m_effect.GetTechniqueCount());
    ASSERT_EQ(2u, m_effect.GetConditions().size());
    EXPECT_EQ(Effect::Condition("Diffuse", "2D"), m_effect.GetConditions()[0]);
    EXPECT_EQ(Effect::Condition("Light", ""), m_effect.GetConditions()[1]);
}

TEST_F(EffectTest, BlocksMustStandOnOneLine) {
    EXPECT_TRUE(Load("<Name>Split\n</Name><Condition>\n<Texture>Diffuse</Texture></Condition><lua></lua>"));
    EXPECT_EQ("", m_effect.GetName());
    EXPECT_TRUE(m_effect.GetConditions().empty());
    // The first one-line block counts, wherever it stands.
    EXPECT_TRUE(Load("<Name>\n</Name> <Name>Second</Name><lua></lua>"));
    EXPECT_EQ("Second", m_effect.GetName());
}

TEST_F(EffectTest, OnlyTheFirstBlockCounts) {
    LogWatch watch;
    EXPECT_TRUE(Load("<Name>A</Name><Name>B</Name>\n"
                     "<Condition><Texture>Diffuse</Texture></Condition>\n"
                     "<Condition><Texture>Bump</Texture></Condition><lua></lua>"));
    EXPECT_EQ("Error: second Condition block in meta effect \n", watch.Text());
    EXPECT_EQ("A", m_effect.GetName());
    ASSERT_EQ(1u, m_effect.GetConditions().size());
    EXPECT_EQ("Diffuse", m_effect.GetConditions()[0].first);
}

TEST_F(EffectTest, EvaluateAndBuild) {
    ASSERT_TRUE(Load(META_EFFECT));
    int32_t quality = 1;
    LuaVariableMap variables = {{"Quality", &quality}};
    EXPECT_TRUE(m_effect.GetMetaText().Update(variables).empty());
    m_effect.Build();
    EXPECT_TRUE(m_effect.IsBuilt());
    ASSERT_EQ(1, m_effect.GetTechniqueCount());
    EXPECT_EQ("High", m_effect.GetTechnique(0).GetName());
    EXPECT_EQ("Meta", m_effect.GetTechnique(0).GetOwnerName());
    // The build took its conditions again, from the output.
    EXPECT_EQ(2u, m_effect.GetConditions().size());

    quality = 0;
    m_effect.GetMetaText().Update(variables);
    m_effect.Build();
    ASSERT_EQ(1, m_effect.GetTechniqueCount());
    EXPECT_EQ("Low", m_effect.GetTechnique(0).GetName());
}

TEST_F(EffectTest, BuildLogsTheReadersMessages) {
    ASSERT_TRUE(Load("<Name>Noisy</Name><lua>print('<Effect><Technique><Pass>"
                     "<RenderState State=\"NOPE\" Value=\"1\"/></Pass></Technique></Effect>')</lua>"));
    m_effect.GetMetaText().Update(LuaVariableMap());
    LogWatch watch;
    m_effect.Build();
    const std::vector<std::string> lines = watch.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("Messages on load meta effect Noisy:", lines[0]);
    EXPECT_EQ(0u, lines[1].find("Error: Find: NOPE; expected: "));
    EXPECT_TRUE(m_effect.IsBuilt());

    // A failed parse still marks the effect built.
    ASSERT_TRUE(Load("<lua>print('not xml')</lua>"));
    m_effect.GetMetaText().Update(LuaVariableMap());
    m_effect.Build();
    EXPECT_TRUE(m_effect.IsBuilt());
    EXPECT_EQ(0, m_effect.GetTechniqueCount());
}

TEST_F(EffectTest, MakeMetaEffectWithoutStaticVariables) {
    ASSERT_TRUE(Load(META_EFFECT));
    LogWatch watch;
    MakeMetaEffectWithoutStaticVariables(&m_effect);
    EXPECT_EQ("Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n", watch.Text());
    ASSERT_EQ(1, m_effect.GetTechniqueCount());
    EXPECT_EQ("Low", m_effect.GetTechnique(0).GetName());

    // Updated and built: nothing runs again.
    int32_t quality = 1;
    LuaVariableMap variables = {{"Quality", &quality}};
    MakeMetaEffectWithoutStaticVariables(&m_effect, &variables);
    EXPECT_EQ("Low", m_effect.GetTechnique(0).GetName());
    m_effect.GetMetaText().Reset();
    LogWatch quiet;
    MakeMetaEffectWithoutStaticVariables(&m_effect, &variables);
    EXPECT_EQ("", quiet.Text());
    EXPECT_EQ("High", m_effect.GetTechnique(0).GetName());

    MakeMetaEffectWithoutStaticVariables(nullptr);
    Effect plain;
    MakeMetaEffectWithoutStaticVariables(&plain);
    EXPECT_FALSE(plain.IsBuilt());
}

TEST(Effect, ConditionsMatchKindsInAnyOrder) {
    Effect effect;
    effect.AddCondition("Diffuse", "2D");
    effect.AddCondition("Bump", nullptr);
    const struct {
        std::vector<std::string> kinds;
        bool matches;
    } cases[] = {
        {{"Diffuse", "Bump"}, true}, {{"Bump", "Diffuse"}, true}, {{"Diffuse"}, false},
        {{"Diffuse", "Bump", "Light"}, false}, {{"diffuse", "Bump"}, false}, {{}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.matches, effect.MatchesConditions(c.kinds));
    std::vector<std::string> kinds{"first"};
    effect.GetConditionKinds(kinds);
    EXPECT_EQ((std::vector<std::string>{"first", "Diffuse", "Bump"}), kinds);
    EXPECT_TRUE(Effect().MatchesConditions({}));
}

TEST(Effect, AddTechniqueTakesTheEffectsName) {
    Effect effect;
    effect.SetName("Owner");
    Technique technique;
    technique.GetVariable("Tint");
    effect.AddTechnique(technique);
    EXPECT_EQ("Owner", effect.GetTechnique(0).GetOwnerName());
    EXPECT_EQ("Owner", effect.GetTechnique(0).GetVariable("Tint")->GetOwnerName());
    EXPECT_NE(technique.GetVariable("Tint"), effect.GetTechnique(0).GetVariable("Tint"));
}

TEST(Effect, CopiesHaveTheirOwnVariables) {
    ParsedEffect parsed = ParseEffectText(
        "<Effect><Name>E</Name><Technique><Pass><RenderState State='TEXTUREFACTOR' Value='Variable:Tint'/>"
        "</Pass></Technique></Effect>");
    Effect material = parsed.effect;
    material.GetTechnique(0).SetDWORD("Tint", 5);
    EXPECT_EQ(TVUndefined, parsed.effect.GetTechnique(0).GetVariable("Tint")->GetType());
    const Technique &technique = material.GetTechnique(0);
    EXPECT_EQ(5u, technique.Resolve(*technique.GetPass(0).GetRenderStates()[0].variable).GetDWORD());
}

TEST(Effect, LoadFromFile) {
    const std::string name = "EffectTests_LoadFromFile" + std::to_string(GetCurrentProcessId()) + ".xml";
    const char *path = name.c_str();
    FILE *file = std::fopen(path, "wb");
    ASSERT_NE(nullptr, file);
    std::fputs("<Effect><Name>FromDisk</Name><Technique/></Effect>", file);
    std::fclose(file);
    Effect effect;
    EXPECT_TRUE(effect.LoadFromFile(path));
    EXPECT_EQ("FromDisk", effect.GetName());
    EXPECT_EQ(1, effect.GetTechniqueCount());
    std::remove(path);
    Effect missing;
    EXPECT_FALSE(missing.LoadFromFile(path));
}
