// What drawing a scene writes into the log for as long as it is drawn: a
// complaint that comes back with every frame costs the scene's work after its
// load a thousand lines in all, and one line when the scene goes counts the
// rest.

#include "Engine/EffectVariable.h"
#include "Engine/Technique.h"
#include "foundation/LogLineBudget.h"

#include "MeshTestSupport.h"

class FrameLogTest : public MeshDeviceTest {};

// A skinned mesh whose palette is longer than its effect's bone array: each
// frame cuts it again, and said so in a line of its own every frame.
TEST_F(FrameLogTest, AComplaintOfEveryFrameIsBoundedForTheScenesLife) {
    MeshScene &scene = Load("skinned_mesh");
    GeomObject *strip = scene.Find("Strip");
    strip->SetSkinning(true);
    Technique *technique = strip->GetMesh(0)->GetMaterial()->GetTechnique();
    ASSERT_NE(technique, nullptr);
    technique->GetVariable("BoneMatrices")->SetArrayCapacity(4);
    const int frames = int(LOG_LINES_PER_FILE) + 200;
    LogSince log;
    ASSERT_TRUE(m_host.RunFrames(frames, [&](int) { scene.Get().Render(); }));
    EXPECT_EQ(log.CountLines("Error: constant float4 vector array too big (6 > 4)"), int(LOG_LINES_PER_FILE))
        << log.Text().substr(0, 500);
    EXPECT_EQ(log.CountLines(""), int(LOG_LINES_PER_FILE));
    scene.Reset();
    EXPECT_EQ(log.CountLines("200 more lines of messages about the scene after its load were left out"), 1)
        << log.Text().substr(log.Text().size() - 300);
}
