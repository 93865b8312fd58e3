// Materials whose meta-effect evaluations a spent round leaves out hold
// nothing of their own for them: each takes the one build of the effect's
// literal text, which every such material shares, and keeps none of the
// names earlier evaluations read. A scene of many of them over a large
// effect file costs a small constant per material, in memory and in time,
// whatever the size of the file; the round still writes its one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "EngineTestHost.h"
#include "PeakMemory.h"
#include "Engine/Material.h"
#include "Engine/MetaEffectWork.h"
#include "Engine/SceneLoadScope.h"
#include "MaterialTestSupport.h"
#include "TestEffects.h"

namespace {

// A round whose work is spent before its first evaluation.
const MetaEffectWorkBounds SPENT_ROUND = {0, 1000.0, 64u << 20};

// A meta effect of about `bytes` bytes whose one technique is literal text:
// passes reading 512 variables each. Its Lua reads "Shade" and adds a pass, so
// an evaluation left out gives the technique without that pass.
std::string LiteralTechniqueEffect(const std::string &name, size_t bytes) {
    std::string text = "<Effect>\n<Name>" + name + "</Name>\n<Condition><Texture>Diffuse</Texture></Condition>\n"
                       "<Technique><Name>Literal</Name>\n";
    AppendLargePasses(text, bytes);
    return text + "<lua>\nif Variable.Shade then print('<Pass></Pass>') end\n</lua>\n</Technique>\n</Effect>\n";
}

// A small meta effect whose evaluation for shade 0 reads 2,000 names of 200
// bytes and more.
std::string ManyNamesEffect(const std::string &name) {
    return "<Effect>\n<Name>" + name + "</Name>\n<Condition><Texture>Diffuse</Texture></Condition>\n<lua>\n"
           "if Variable.Shade == 0 then\n"
           "  for i = 1, 2000 do local _ = Variable[string.rep('n', 200) .. i] end\n"
           "end\n"
           "print('<Technique><Name>Names</Name><Pass></Pass></Technique>')\n</lua>\n</Effect>\n";
}

// More than a material of its own maps and variables may take; a copy of a
// megabyte's effect text, or of 2,000 long names, takes far more.
const size_t BYTES_PER_MATERIAL_BOUND = 64 * 1024;
const size_t HEAP_SLACK = 4 << 20;

class LeftOutEvaluationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        m_effects.Add("small.xml", LargeMetaEffect("Basic.Small", 100 * 1024));
        m_effects.Add("large.xml", LargeMetaEffect("Basic.Large", 1024 * 1024));
        m_effects.Add("literal.xml", LiteralTechniqueEffect("Basic.Literal", 1024 * 1024));
        m_effects.Add("names.xml", ManyNamesEffect("Basic.Names"));
        m_effects.Add("omni.xml", EffectFile("Basic.Omni", {"Diffuse", "Bump"},
                                             TechniqueXml("OmniPass", PassXml(ReadsVector("LightPosition", 0)))));
        m_effects.Mount();
    }
    void TearDown() override {
        SetMetaEffectWorkBounds(DEFAULT_META_EFFECT_WORK_BOUNDS);
        m_materials.clear();
    }

    // A material of the shade over the effect; with an ambient pattern it
    // draws per light with the plain "OmniPass" effect, and the ambient
    // effect is the one evaluated.
    Material &Prepare(int shade, const std::string &pattern, const std::string &ambient = std::string()) {
        m_materials.emplace_back(new Material("M" + std::to_string(m_materials.size())));
        Material &material = *m_materials.back();
        material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
        if (ambient.empty()) {
            material.SetEffectPattern(pattern);
        } else {
            material.SetMapPresent(MAP_SLOT_BUMP, true);
            material.SetEffectPattern("Basic\\.Omni");
            material.SetAmbientEffectPattern(ambient);
        }
        material.SetExtraVariable("Shade", shade);
        material.GetPassCount();
        return material;
    }

    EngineTestHost m_host{64, 64, EngineTestHost::COUNTING};
    EffectFolder m_effects{"leftout"};
    std::vector<std::unique_ptr<Material>> m_materials;
};

} // namespace

// After a material evaluated outside any round, each material of another
// shade a spent load makes is left out: past the first, which makes what
// they share, each adds no more than a material's own bytes, draws with the literal text's build (the technique without the
// Lua's pass, or none), binds none of the names the first evaluation read,
// and the load writes its one line counting all of them.
TEST_F(LeftOutEvaluationTest, ALeftOutMaterialHoldsNoCopyOfItsOwn) {
    const struct {
        const char *what;
        const char *pattern;
        const char *technique;  // "" for none
    } cases[] = {
        {"a megabyte of effect text", "Basic\\.Large", ""},
        {"a megabyte of literal technique", "Basic\\.Literal", "Literal"},
        {"names the first evaluation read", "Basic\\.Names", ""},
    };
    const int MATERIALS = 200;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_materials.clear();
        const Material &first = Prepare(0, c.pattern);
        ASSERT_NE(nullptr, first.GetBinding().GetTechnique());
        const int firstPasses = first.GetBinding().GetTechnique()->GetPassCount();

        SetMetaEffectWorkBounds(SPENT_ROUND);
        LogMark log;
        size_t perMaterial = 0;
        int made = 0;
        {
            const SceneLoadScope load("LeftOut.scn");
            // The first material left out makes what the rest share.
            Prepare(1000000, c.pattern);
            const size_t before = PrivateBytes();
            // It stops as soon as the materials hold more than the bound
            // allows, so that a copy per material shows after a few.
            while (made < MATERIALS) {
                Prepare(++made, c.pattern);
                const size_t now = PrivateBytes();
                const size_t grown = now > before ? now - before : 0;
                perMaterial = grown / size_t(made);
                if (grown > size_t(made) * BYTES_PER_MATERIAL_BOUND + HEAP_SLACK)
                    break;
            }
        }
        SetMetaEffectWorkBounds(DEFAULT_META_EFFECT_WORK_BOUNDS);
        EXPECT_LT(perMaterial, BYTES_PER_MATERIAL_BOUND) << "bytes per material after " << made;
        std::printf("%s: %u bytes per material left out, over %d\n", c.what, unsigned(perMaterial), made);

        const Material &last = *m_materials.back();
        EXPECT_TRUE(last.GetLuaBindings().empty()) << last.GetLuaBindings().size() << " names bound";
        const Technique *technique = last.GetBinding().GetTechnique();
        EXPECT_EQ(c.technique, std::string(technique ? technique->GetName() : ""));
        if (technique) {
            EXPECT_EQ(firstPasses - 1, technique->GetPassCount()) << "the literal passes, without the Lua's";
        }
        EXPECT_EQ(1, log.Count("Error: the meta effects of scene file LeftOut.scn spent their Lua work")) << log.Text();
        EXPECT_EQ(1, log.Count(": " + std::to_string(made + 1) + " evaluations were left out\n")) << log.Text();
        EXPECT_EQ(0, log.Count("Can't find valid technique")) << log.Text();
    }
}

// The work of a left-out material does not grow with its effect's text:
// materials over a megabyte's text take about as long as over a tenth of
// it, both when the material's own effect is left out and when the ambient
// effect of a per-light material is. (Built per material, the larger takes
// about ten times as long.)
TEST_F(LeftOutEvaluationTest, ALeftOutMaterialTakesNoLongerOverTenTimesTheText) {
    const struct {
        const char *what;
        bool perLight;
    } cases[] = {{"its own effect", false}, {"its ambient effect", true}};
    const char *const patterns[2] = {"Basic\\.Small", "Basic\\.Large"};
    const int MATERIALS = 20;
    // Equal costs read within this of each other on a busy machine; ten
    // times the work does not.
    const double TEN_TIMES_THE_TEXT_AT_MOST = 4.0;
    // Twenty materials left out take well under a millisecond alone; built
    // per material they took 0.03-0.06 s over the smaller text.
    const double SHORTEST_COMPARED_SECONDS = 0.005;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        double seconds[2] = {0, 0};
        for (int attempt = 0; attempt < 3; ++attempt) {
            for (int size = 0; size < 2; ++size) {
                const std::string pattern = patterns[size];
                seconds[size] = 1e30;
                for (int run = 0; run < 3; ++run) {
                    m_materials.clear();
                    SetMetaEffectWorkBounds(SPENT_ROUND);
                    const SceneLoadScope load("LeftOut.scn");
                    // The first material of the round builds what the rest
                    // share.
                    Prepare(1, pattern, c.perLight ? pattern : std::string());
                    const double start = WallSeconds();
                    for (int i = 0; i < MATERIALS; ++i)
                        Prepare(2 + i, pattern, c.perLight ? pattern : std::string());
                    seconds[size] = std::min(seconds[size], WallSeconds() - start);
                }
                m_materials.clear();
            }
            if (seconds[1] < TEN_TIMES_THE_TEXT_AT_MOST * std::max(seconds[0], SHORTEST_COMPARED_SECONDS))
                break;
        }
        EXPECT_LT(seconds[1], TEN_TIMES_THE_TEXT_AT_MOST * std::max(seconds[0], SHORTEST_COMPARED_SECONDS))
            << "100 KB: " << seconds[0] << " s, 1 MB: " << seconds[1] << " s for " << MATERIALS << " materials";
        std::printf("%s left out, %d materials: %.4f s over 100 KB, %.4f s over 1 MB\n", c.what, MATERIALS,
                    seconds[0], seconds[1]);

        // What was timed: materials whose evaluation (of their own effect or
        // of the ambient one) the round left out, drawn per light or not.
        SetMetaEffectWorkBounds(SPENT_ROUND);
        LogMark log;
        {
            const SceneLoadScope load("Timed.scn");
            const Material &material = Prepare(1, patterns[1], c.perLight ? patterns[1] : std::string());
            EXPECT_EQ(c.perLight, material.IsPerLight());
            EXPECT_EQ(c.perLight ? "Basic.Large" : "", material.GetBinding().GetAmbientEffectName());
        }
        EXPECT_EQ(1, log.Count("scene file Timed.scn spent their Lua work (0 instructions, 0.0 s, 0 bytes of effect "
                               "text in 0 evaluations): 1 evaluations were left out\n"))
            << log.Text();
        m_materials.clear();
    }
}

// The names that materials of one load keep for their meta effect (here the
// 2,000 long names of the cached build each takes) count against the load's
// account: past it, a material lets go of them, draws as if left out, and the
// load writes one line. Ten times the materials then hold about the same
// bytes, not ten times them; the first materials keep their names.
TEST_F(LeftOutEvaluationTest, TheNamesMaterialsOfOneLoadKeepAreBounded) {
    Prepare(0, "Basic\\.Names");
    ASSERT_GT(m_materials.back()->GetLuaBindings().size(), size_t(2000));
    // Room for about six materials' names.
    MetaEffectWorkBounds bounds = DEFAULT_META_EFFECT_WORK_BOUNDS;
    bounds.keptNameBytes = 4u << 20;
    SetMetaEffectWorkBounds(bounds);

    const int COUNTS[2] = {10, 100};
    size_t grown[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        m_materials.clear();
        LogMark log;
        {
            const SceneLoadScope load("Names" + std::to_string(i) + ".scn");
            const size_t before = PrivateBytes();
            for (int made = 0; made < COUNTS[i]; ++made)
                Prepare(0, "Basic\\.Names");
            const size_t now = PrivateBytes();
            grown[i] = now > before ? now - before : 0;
        }
        EXPECT_GT(m_materials.front()->GetLuaBindings().size(), size_t(2000)) << "the first keep their names";
        EXPECT_TRUE(m_materials.back()->GetLuaBindings().empty()) << m_materials.back()->GetLuaBindings().size();
        EXPECT_EQ(nullptr, m_materials.back()->GetBinding().GetTechnique()) << "what the literal text gives";
        EXPECT_EQ(1, log.Count("Error: the materials of scene file Names" + std::to_string(i) +
                               ".scn keep more names for their meta effects than"))
            << log.Text();
        std::printf("%d materials of 2,000 names: %u bytes grown\n", COUNTS[i], unsigned(grown[i]));
    }
    SetMetaEffectWorkBounds(DEFAULT_META_EFFECT_WORK_BOUNDS);
    EXPECT_LT(grown[1], 3 * grown[0] + HEAP_SLACK) << COUNTS[0] << " materials: " << grown[0] << " bytes, "
                                                  << COUNTS[1] << ": " << grown[1];
}
