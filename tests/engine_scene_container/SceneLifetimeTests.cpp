// Scenes one after the other under one render-state manager: what the engine
// keeps engine-wide (the current light list, the published and applied
// cameras) must not point into a scene that is gone, so the next scene loads,
// binds and draws without reading it.

#include "Engine/Camera.h"
#include "Engine/ObjectModifiers.h"
#include "Engine/RenderStateManager.h"
#include "Engine/TexMap.h"
#include "Engine/TuningControl.h"

#include "CostTestSupport.h"
#include "SceneContainerTestSupport.h"

using namespace SceneFixtures;

namespace {

// A quad alone: no camera, no light.
ScenePack::Scene QuadAlone() {
    ScenePack::Scene record;
    AddMaterial(record, "Green", 0, 1, 0);
    AddQuadObject(record, "Other", "Green", Identity(), "", 20.0f);
    return record;
}

} // namespace

class SceneLifetimeTest : public SceneDeviceTest {
protected:
    std::unique_ptr<Scene> Loaded(const std::string &name, const ScenePack::Scene &record,
                                  uint64_t loadBudget = SCENE_LOAD_BUDGET_BYTES) {
        WriteScene(name, record);
        std::unique_ptr<Scene> scene(new Scene());
        scene->SetLoadBudget(loadBudget);
        scene->Load(name);
        return scene;
    }
    void Frames(Scene &scene, int count) {
        m_host.RunFrames(count, [&](int) { scene.Render(); });
    }
};

TEST_F(SceneLifetimeTest, TheNextSceneFindsNothingOfTheOneDestroyedBeforeIt) {
    RenderStateManager &manager = *RenderStateManager::Instance();
    TuningControl tuning;
    std::unique_ptr<Scene> first = Loaded("First.scn", LitQuadWithCamera());
    Camera *eye = first->GetCurrentCamera();
    ASSERT_NE(eye, nullptr);
    // A host may point the projector at a scene camera.
    ProjectionMap::ProjectorCamera = eye;
    Frames(*first, 2);
    ASSERT_EQ(manager.GetLightList(), first->GetLightList());
    ASSERT_EQ(manager.GetLightList()->GetActiveLightCount(), 1);
    ASSERT_EQ(EnvironmentMap::ViewCamera, eye);
    ASSERT_EQ(ProjectionMap::ViewCamera, eye);

    first.reset();
    EXPECT_EQ(manager.GetLightList(), nullptr) << "the first scene's light list is gone";
    EXPECT_EQ(EnvironmentMap::ViewCamera, nullptr);
    EXPECT_EQ(ProjectionMap::ViewCamera, nullptr);
    EXPECT_EQ(ProjectionMap::ProjectorCamera, nullptr);
    EXPECT_EQ(Object::GetCurrentCamera(), nullptr);
    EXPECT_EQ(Camera::GetApplied(), nullptr);
    EXPECT_EQ(MaxNoiseModifier::GetCurrentCamera(), nullptr);

    // Loading and binding prepare the second scene's materials, which read the
    // current light list; a scene without a camera leaves the camera slots alone.
    std::unique_ptr<Scene> second = Loaded("Second.scn", QuadAlone());
    second->BindTunables(&tuning, "Scene.");
    EXPECT_EQ(manager.GetLightList(), nullptr);
    Frames(*second, 2);
    EXPECT_EQ(manager.GetLightList(), second->GetLightList());
    EXPECT_EQ(second->GetLightList()->GetActiveLightCount(), 0);
    EXPECT_EQ(EnvironmentMap::ViewCamera, nullptr);
    EXPECT_EQ(ProjectionMap::ViewCamera, nullptr);
    second.reset();
    EXPECT_EQ(manager.GetLightList(), nullptr);
}

TEST_F(SceneLifetimeTest, ALightListThatGoesIsNoLongerTheCurrentOne) {
    RenderStateManager &manager = *RenderStateManager::Instance();
    SceneLightList hostList;
    std::unique_ptr<Scene> scene = Loaded("Lit.scn", LitQuadWithCamera());
    Frames(*scene, 1);
    ASSERT_EQ(manager.GetLightList(), scene->GetLightList());

    // The scene's own list is deleted in favour of the host's.
    scene->UseLightList(&hostList);
    EXPECT_EQ(manager.GetLightList(), nullptr);
    Frames(*scene, 1);
    EXPECT_EQ(manager.GetLightList(), &hostList);
    EXPECT_EQ(hostList.GetActiveLightCount(), 1);

    // The host's list outlives the scene and stays current, without its lights.
    scene.reset();
    EXPECT_EQ(manager.GetLightList(), &hostList);
    EXPECT_TRUE(hostList.GetLights().empty());
    EXPECT_EQ(hostList.GetActiveLightCount(), 0);
    EXPECT_EQ(hostList.GetActiveLight(0), nullptr);

    {
        SceneLightList passing;
        passing.Update();
        EXPECT_EQ(manager.GetLightList(), &passing);
    }
    EXPECT_EQ(manager.GetLightList(), nullptr);
    // A list that is not the current one leaves the current one alone.
    hostList.Update();
    { SceneLightList other; }
    EXPECT_EQ(manager.GetLightList(), &hostList);
}

TEST_F(SceneLifetimeTest, ALightListLeftForAnotherKeepsNoneOfTheScenesLights) {
    SceneLightList first, second;
    std::unique_ptr<Scene> scene = Loaded("Lit.scn", LitQuadWithCamera());
    Light *lamp = scene->FindLight("Lamp");
    ASSERT_NE(lamp, nullptr);
    scene->UseLightList(&first);
    ASSERT_EQ(first.GetLights(), std::vector<Light *>{lamp});
    Frames(*scene, 1);
    ASSERT_EQ(first.GetActiveLightCount(), 1);

    // The first host list outlives the scene: once left, it holds none of its lights.
    scene->UseLightList(&second);
    EXPECT_TRUE(first.GetLights().empty());
    EXPECT_EQ(first.GetActiveLight(0), nullptr);
    EXPECT_EQ(second.GetLights(), std::vector<Light *>{lamp});
    Frames(*scene, 1);
    EXPECT_EQ(second.GetActiveLightCount(), 1);
    EXPECT_EQ(lamp->GetDeviceIndex(), 0);

    scene.reset();
    EXPECT_TRUE(first.GetLights().empty());
    EXPECT_TRUE(second.GetLights().empty());
    EXPECT_EQ(second.GetActiveLightCount(), 0);
}

// A scene takes its lights out of a host's list in one pass when it leaves the
// list for another and when it goes, whatever the lights the list holds beside
// them: ten times the lights go in about ten times the time.
TEST_F(SceneLifetimeTest, TenTimesTheLightsLeaveAHostListInAboutTenTimesTheTime) {
    double seconds[2] = {0, 0};
    MeasureGrowth(seconds, [&] {
        for (int size = 0; size < 2; ++size) {
            const int n = size == 0 ? 2000 : 20000;
            ScenePack::Scene record;
            for (int i = 0; i < n; ++i)
                AddLight(record, Numbered("Lamp", i), ScenePack::Light::POINT, Identity());
            SceneLightList lists[2];
            Light hostLamp(record.light(0));
            for (SceneLightList &list : lists)
                list.Add(&hostLamp, true);
            std::unique_ptr<Scene> scene = Loaded("Lamps.scn", record, TIMING_LOAD_BUDGET);
            scene->UseLightList(&lists[1]);
            int next = 0;
            // A switch takes milliseconds, a time slice lost to a busy machine
            // as much again: the shortest of many runs is one that lost none.
            seconds[size] = ShortestSeconds(21, [] {}, [&] {
                scene->UseLightList(&lists[next]);
                next = 1 - next;
            });
            // The list left keeps only the host's own light; the other has the scene's after it.
            ASSERT_EQ(lists[next].GetLights(), std::vector<Light *>{&hostLamp});
            ASSERT_EQ(lists[1 - next].GetLights().size(), size_t(n + 1));
            EXPECT_EQ(lists[1 - next].GetLights()[1], scene->FindLight(Numbered("Lamp", 0)));
            EXPECT_EQ(lists[1 - next].GetLights().back(), scene->FindLight(Numbered("Lamp", n - 1)));
            scene.reset();
            EXPECT_EQ(lists[1 - next].GetLights(), std::vector<Light *>{&hostLamp});
        }
    });
    EXPECT_LT(seconds[1], TEN_TIMES_THE_ITEMS_AT_MOST * std::max(seconds[0], SHORTEST_COMPARED_SECONDS))
        << seconds[0] * 1e3 << " ms for 2,000 lights, " << seconds[1] * 1e3 << " ms for 20,000";
}
