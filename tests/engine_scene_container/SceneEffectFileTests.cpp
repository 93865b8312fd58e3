// The effect files a scene's materials choose: the scene holds each file's
// build while it lives and is charged for it once against a share as large as
// its loads' share of materials, whenever its materials prepare themselves; a
// file past the share is left out with one line naming the scene, and a build
// that no live scene or material holds is gone.

#include "Engine/EffectManager.h"
#include "Engine/Material.h"
#include "Engine/SceneCosts.h"
#include "Engine/Technique.h"

#include "SceneContainerTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

using namespace SceneFixtures;

namespace {

// A plain effect named `name` for a material without maps, `padding` bytes of
// comment making it large.
std::string PaddedEffect(const std::string &name, size_t padding) {
    return "<Effect><Name>" + name + "</Name><Condition></Condition><!--" + std::string(padding, 'a') +
           "--><Technique><Name>Big</Name><Pass/></Technique></Effect>";
}

// The manager's build of the file, while someone holds it.
std::shared_ptr<Effect> BuildOf(const std::string &fileName) {
    const EffectManager *manager = EffectManager::PeekInstance();
    if (!manager)
        return nullptr;
    for (const EffectFileEntry &entry : manager->GetEffectFiles())
        if (entry.fileName == fileName)
            return entry.effect.lock();
    return nullptr;
}

class SceneEffectFileTest : public SceneDeviceTest {};

} // namespace

TEST_F(SceneEffectFileTest, ChosenFileIsChargedToTheSceneAndHeldWhileItLives) {
    TempFolder effects("scene-effect-files");
    const std::string text = PaddedEffect("Basic.Big", 64 * 1024);
    effects.Write("big.xml", text);
    MountedFolder mounted(effects.Path());
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    const uint64_t material = SceneMaterialCost(record.material(0));
    const uint64_t build = text.size() + EFFECT_BUILD_BYTES;
    const struct {
        const char *file;
        uint64_t share;
        bool chosen;
    } cases[] = {
        {"Roomy.scn", build, true},
        {"Tight.scn", build - 1, false},
    };
    for (const auto &c : cases) {
        WriteScene(c.file, record);
        Scene &scene = NewScene();
        scene.SetLoadShare(SCENE_COST_MATERIAL, std::max(c.share, material));
        LogMark mark;
        scene.Load(c.file);
        Material *plain = scene.FindMaterial("Plain");
        ASSERT_NE(nullptr, plain) << c.file;
        plain->GetPassCount();
        const Technique *technique = plain->GetTechnique();
        EXPECT_EQ(c.chosen, technique && technique->GetName() == "Big") << c.file;
        EXPECT_EQ(c.chosen, BuildOf("big.xml") != nullptr) << c.file;
        EXPECT_EQ(c.chosen ? 0 : 1, mark.Count("ERROR: effect file big.xml of scene file " + std::string(c.file) +
                                               " is left out: its " + std::to_string(build) + " bytes"))
            << mark.Text();
        EXPECT_EQ(0, mark.Count("FAILED to find suitable effect")) << mark.Text();
        EXPECT_EQ(c.chosen ? build : 0u, scene.GetEffectBuildBytes()) << c.file;
        // The records' own share is not taken.
        EXPECT_EQ(material, scene.GetLoadAccount().charged[SCENE_COST_MATERIAL]) << c.file;
        // Prepared again, the material takes the build the scene holds, or
        // is left out again without another line.
        plain->SetEffectPattern("Basic.*");
        plain->GetPassCount();
        EXPECT_EQ(c.chosen ? build : 0u, scene.GetEffectBuildBytes()) << c.file;
        EXPECT_EQ(c.chosen ? 0 : 1, mark.Count("ERROR:")) << mark.Text();
        m_scenes.pop_back();
        EXPECT_EQ(nullptr, BuildOf("big.xml")) << c.file;
    }
}

// Two scenes choosing the same file share its build, each charged for it;
// it lives until the last of them goes.
TEST_F(SceneEffectFileTest, ScenesChoosingOneFileShareItsBuild) {
    TempFolder effects("scene-effect-shared");
    const std::string text = PaddedEffect("Basic.Big", 1024);
    effects.Write("big.xml", text);
    MountedFolder mounted(effects.Path());
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    Scene &first = LoadScene(record, "First.scn");
    Scene &second = LoadScene(record, "Second.scn");
    first.FindMaterial("Plain")->GetPassCount();
    const std::shared_ptr<Effect> build = BuildOf("big.xml");
    ASSERT_NE(nullptr, build);
    second.FindMaterial("Plain")->GetPassCount();
    EXPECT_EQ(build, BuildOf("big.xml"));
    // Its text before it was read, and what its parts hold past that once built.
    const uint64_t charged = std::max<uint64_t>(text.size() + EFFECT_BUILD_BYTES,
                                                EffectManager::EstimateBuildBytes(*build, text.size()));
    EXPECT_GT(EffectManager::EstimateBuildBytes(*build, text.size()), text.size() + EFFECT_BUILD_BYTES);
    EXPECT_EQ(charged, first.GetEffectBuildBytes());
    EXPECT_EQ(charged, second.GetEffectBuildBytes());
    const std::weak_ptr<Effect> weak = build;
    m_scenes.erase(m_scenes.begin());
    EXPECT_EQ(build, BuildOf("big.xml"));
    m_scenes.clear();
    EXPECT_EQ(1, weak.use_count());  // the test's own
}
