// The Lua work of the meta effects that one scene load's materials evaluate,
// or one round of effect updates reaches, is one account: once it is spent no
// further evaluation runs, and one line names the round and how many it left
// out. Time runs on a clock the test drives.
#include <gtest/gtest.h>

#include <lauxlib.h>
#include <lua.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineTestHost.h"
#include "Engine/Material.h"
#include "Engine/MetaEffectWork.h"
#include "Engine/SceneLoadScope.h"
#include "MaterialTestSupport.h"
#include "TestEffects.h"

namespace {

int64_t g_microseconds = 0;
int g_evaluations = 0;

int64_t DrivenClock() { return g_microseconds; }

// Spend(seconds): counts an evaluation and moves the clock on.
int Spend(lua_State *L) {
    ++g_evaluations;
    g_microseconds += int64_t(luaL_checknumber(L, 1) * 1e6);
    return 0;
}

// A meta effect whose build differs per material (its Lua reads "Shade"),
// each evaluation running `work` first.
std::string SpendingEffect(const std::string &work) {
    return "<Effect>\n<Name>Basic.Spending</Name>\n<Condition><Texture>Diffuse</Texture></Condition>\n<lua>\n"
           "local v = Variable.Shade\n" + work + "\n"
           "print('<Technique><Name>S' .. v .. '</Name><Pass></Pass></Technique>')\n</lua>\n</Effect>\n";
}

class MetaEffectWorkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        g_microseconds = 0;
        g_evaluations = 0;
    }
    void TearDown() override {
        SetMetaEffectWorkBounds(DEFAULT_META_EFFECT_WORK_BOUNDS);
        m_materials.clear();
        m_effects.reset();
    }

    // Mounts the effect in a folder of its own, with a fresh effect manager
    // whose Lua runs on the driven clock, and prepares a first material
    // outside any round, so that what the manager evaluates for itself when
    // it first builds the effect is not counted.
    void MountEffect(const std::string &work) {
        m_materials.clear();
        m_effects.reset();
        m_effects.reset(new EffectFolder("work" + std::to_string(++m_folders)));
        m_effects->Add("spending.xml", SpendingEffect(work));
        m_effects->Mount();
        LuaState &lua = m_effects->Manager()->GetLuaState();
        lua.SetClock(DrivenClock);
        lua.RegisterFunction(Spend, "Spend");
        EXPECT_EQ("S0", TechniqueName(Make(0)));
        g_evaluations = 0;
    }

    Material &Make(int shade) {
        m_materials.emplace_back(new Material("M" + std::to_string(shade)));
        Material &material = *m_materials.back();
        material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
        material.SetExtraVariable("Shade", shade);
        return material;
    }

    static std::string TechniqueName(Material &material) {
        const Technique *technique = material.GetTechnique();
        return technique ? technique->GetName() : std::string();
    }

    EngineTestHost m_host{64, 64, EngineTestHost::COUNTING};
    std::unique_ptr<EffectFolder> m_effects;
    int m_folders = 0;
    std::vector<std::unique_ptr<Material>> m_materials;
};

const int MATERIALS = 10;

} // namespace

// A load's materials share its account, whichever bound they spend: the
// evaluations within it build their techniques, the rest run no Lua and take
// the effect without what its chunks print; one line for the load names the
// scene file and how many were left out.
TEST_F(MetaEffectWorkTest, ALoadsEvaluationsStopWhenItsAccountIsSpent) {
    // Spend counts the evaluations that start; the last of them runs out of
    // what the account has left and builds nothing.
    const struct {
        const char *what;
        const char *work;
        MetaEffectWorkBounds bounds;
        int started;  // -1: some, but not all
    } cases[] = {
        {"seconds", "Spend(0.5)", {INT64_C(1000000000), 2.0, 64u << 20}, 4},
        {"instructions", "Spend(0) for i = 1, 1000000 do end", {INT64_C(3500000), 1000.0, 64u << 20}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MountEffect(c.work);
        SetMetaEffectWorkBounds(c.bounds);
        LogMark log;
        int built = 0;
        {
            const SceneLoadScope load("Work.scn");
            for (int shade = 1; shade <= MATERIALS; ++shade) {
                Material &material = Make(shade);
                if (TechniqueName(material) == "S" + std::to_string(shade))
                    ++built;
            }
        }
        if (c.started >= 0) {
            EXPECT_EQ(c.started, g_evaluations);
        }
        EXPECT_GT(built, 0);
        EXPECT_LT(g_evaluations, MATERIALS);
        EXPECT_EQ(g_evaluations - 1, built);
        EXPECT_EQ(1, log.Count("Can't find valid technique")) << "only the one that ran out: " << log.Text();
        const std::string line = "Error: the meta effects of scene file Work.scn spent their Lua work";
        EXPECT_EQ(1, log.Count(line)) << log.Text();
        EXPECT_EQ(1, log.Count(": " + std::to_string(MATERIALS - g_evaluations) + " evaluations were left out\n"))
            << log.Text();
    }
}

// Outside a load nothing is counted over the evaluations; a later load opens
// an account of its own; an evaluation left out stands for no build, so a
// material of the same values evaluates in the next round.
TEST_F(MetaEffectWorkTest, EachRoundHasItsOwnAccountAndLeftOutEvaluationsAreNotCached) {
    MountEffect("Spend(0.5)");
    SetMetaEffectWorkBounds({INT64_C(1000000000), 1.0, 64u << 20});
    for (int shade = 1; shade <= 4; ++shade)
        EXPECT_EQ("S" + std::to_string(shade), TechniqueName(Make(shade)));
    EXPECT_EQ(4, g_evaluations);

    // The first load builds shade 11, runs out of its account in 12 and
    // leaves 13 out; the second finds 11 built, evaluates 12 anew (a build
    // cut short stands for nothing) and then 13, which runs out in its turn.
    const struct {
        int evaluations;
        int leftOut;
        const char *twelve;
    } rounds[] = {{2, 1, ""}, {2, 0, "S12"}};
    for (const auto &round : rounds) {
        g_evaluations = 0;
        LogMark log;
        {
            const SceneLoadScope load("Round.scn");
            for (int shade = 11; shade <= 13; ++shade)
                Make(shade).GetPassCount();
        }
        EXPECT_EQ(round.evaluations, g_evaluations);
        EXPECT_EQ(round.leftOut, log.Count("scene file Round.scn spent their Lua work")) << log.Text();
        EXPECT_EQ(round.leftOut, log.Count(": 1 evaluations were left out\n")) << log.Text();
        EXPECT_EQ(round.twelve, TechniqueName(*m_materials[m_materials.size() - 2]));
        EXPECT_EQ("", TechniqueName(*m_materials.back()));
    }
}

// The materials a round of effect updates reaches share its account, when
// they next prepare themselves; the line names the effect file.
TEST_F(MetaEffectWorkTest, ARoundOfEffectUpdatesHasOneAccount) {
    MountEffect("Spend(0.5)");
    for (int shade = 1; shade <= 6; ++shade)
        Make(shade).GetPassCount();
    SetMetaEffectWorkBounds({INT64_C(1000000000), 1.0, 64u << 20});
    m_effects->Add("spending.xml", SpendingEffect("Spend(0.5) -- edited"));
    ASSERT_TRUE(m_effects->StampLater("spending.xml"));

    LogMark log;
    m_effects->Manager()->UpdateEffectFile();
    g_evaluations = 0;
    int built = 0;
    for (size_t i = 0; i < m_materials.size(); ++i) {
        EXPECT_TRUE(m_materials[i]->IsDirty());
        if (TechniqueName(*m_materials[i]) == "S" + std::to_string(i))
            ++built;
    }
    // The first fills the account; the second runs out of it.
    EXPECT_EQ(2, g_evaluations);
    EXPECT_EQ(1, built);
    EXPECT_EQ(1, log.Count("Error: the meta effects of the update of effect file ")) << log.Text();
    EXPECT_EQ(1, log.Count("spending.xml spent their Lua work")) << log.Text();
    EXPECT_EQ(1, log.Count(": 5 evaluations were left out\n")) << log.Text();
}

// The evaluation that runs out of what its round has left builds nothing for
// its values, and caches nothing either: a material of the same values in a
// round with room evaluates them anew and builds its technique.
TEST_F(MetaEffectWorkTest, AnEvaluationCutShortByItsRoundIsNotCached) {
    const struct {
        const char *what;
        const char *work;
        MetaEffectWorkBounds bounds;
    } cases[] = {
        {"seconds", "Spend(0.4)", {INT64_C(1000000000), 1.0, 64u << 20}},
        {"instructions", "Spend(0) for i = 1, 1000000 do end", {INT64_C(3500000), 1000.0, 64u << 20}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MountEffect(c.work);
        SetMetaEffectWorkBounds(c.bounds);
        int cutShort = 0;
        {
            const SceneLoadScope load("Short.scn");
            for (int shade = 1; shade <= MATERIALS && cutShort == 0; ++shade) {
                Material &material = Make(shade);
                const int before = g_evaluations;
                const std::string technique = TechniqueName(material);
                if (g_evaluations > before && technique.empty())
                    cutShort = shade;
            }
        }
        ASSERT_GT(cutShort, 0) << "no evaluation ran out of its round";
        SetMetaEffectWorkBounds(DEFAULT_META_EFFECT_WORK_BOUNDS);
        g_evaluations = 0;
        {
            const SceneLoadScope load("Room.scn");
            EXPECT_EQ("S" + std::to_string(cutShort), TechniqueName(Make(cutShort)));
        }
        EXPECT_EQ(1, g_evaluations) << "evaluated anew";
    }
}
