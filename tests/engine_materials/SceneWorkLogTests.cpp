// What a host's work on a scene after its load writes into the log: binding
// its tunables runs through every material, and each may complain; the scene's
// work after its load writes a thousand lines in all, and one line when the
// scene goes counts the rest.
#include <gtest/gtest.h>

#include "EngineTestHost.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/TuningControl.h"
#include "MaterialTestSupport.h"
#include "TestEffects.h"
#include "foundation/LogLineBudget.h"

namespace {

class SceneWorkLogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_host.IsReady()) << m_host.Error(); }

    EngineTestHost m_host{64, 64};
    EffectFolder m_effects{"scene-work-log"};
    TuningControl m_tuning;
};

// An effect names a parameter deeper than the tuning tree holds: each material
// that binds it wrote a line, and a scene file may hold 16,384 materials.
TEST_F(SceneWorkLogTest, BindingTunablesWritesWithinTheScenesBound) {
    std::string deep;
    for (int level = 0; level < 70; ++level)
        deep += "L" + std::to_string(level) + ".";
    m_effects.Add("deep.xml",
                  EffectFile("Basic.Deep", {"Diffuse"},
                             TechniqueXml("Main", PassXml("   <VertexShaderConstant Register=\"0\" Type=\"Float4\" "
                                                          "Value=\"Variable:Tint\" ParamX=\"" +
                                                          deep + "Red\"/>\n"))));
    m_effects.Mount();
    const int materials = int(LOG_LINES_PER_FILE) + 100;
    std::unique_ptr<Scene> scene(new Scene());
    for (int i = 0; i < materials; ++i) {
        Material *material = new Material("M" + std::to_string(i));
        material->SetMapPresent(MAP_SLOT_DIFFUSE, true);
        scene->SetMaterial(material->GetName(), material);
    }
    LogMark log;
    scene->BindTunables(&m_tuning, "Scene.");
    // The lines are some 380 bytes long: the bytes run out first.
    const int written = log.Count("levels; its last levels form one name\n");
    EXPECT_EQ(written, 695) << log.Text().substr(0, 300);
    EXPECT_LE(log.Text().size(), LOG_BYTES_PER_FILE + 16 * LOG_LINES_PER_FILE);
    scene.reset();
    EXPECT_EQ(log.Count(" - " + std::to_string(materials - written) +
                        " more lines of messages about the scene after its load were left out\n"),
              1);
}

} // namespace
