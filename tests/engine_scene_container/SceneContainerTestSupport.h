#pragma once
// What the scene container's device tests share: the engine test host with the
// counting device, the engine's effects and textures mounted, a fresh effect
// manager and vertex-buffer grouping, and a folder of scene files of the test's
// own mounted into the main storage.

#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/ScenePack.h"

#include "EngineTestHost.h"
#include "MaterialTestSupport.h"
#include "MeshFixtures.h"
#include "SceneFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class SceneDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        EffectManager::DestroyInstance();
        GeomObjectPart::ResetGroups();
        Mesh::SetTangentCacheEnabled(false);
    }
    void TearDown() override {
        m_scenes.clear();
        EffectManager::DestroyInstance();
    }

    // Writes the record as a file of the scene folder.
    void WriteScene(const std::string &name, const ScenePack::Scene &record) {
        m_folder.Write(name, SceneFixtures::Serialize(record));
    }
    Scene &NewScene() {
        m_scenes.emplace_back(new Scene());
        return *m_scenes.back();
    }
    // A new scene with the record loaded from a file of that name.
    Scene &LoadScene(const ScenePack::Scene &record, const std::string &name = "Test.scn",
                     uint64_t loadBudget = SCENE_LOAD_BUDGET_BYTES) {
        WriteScene(name, record);
        Scene &scene = NewScene();
        scene.SetLoadBudget(loadBudget);
        scene.Load(name);
        return scene;
    }

    size_t MountedStorageCount() const { return Storage::GetMainStorage()->GetStorages().size(); }

    EngineTestHost m_host{64, 64, EngineTestHost::COUNTING};
    MountedFolder m_effects{SourcePath("engine/data/Effects")};
    MountedFolder m_textures{SourcePath("engine/data/Textures")};
    TempFolder m_folder{"scene-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    MountedFolder m_sceneFiles{m_folder.Path()};
    std::vector<std::unique_ptr<Scene>> m_scenes;
};

// A load budget no test scene reaches, for the tests that time loads and
// frames of more parts than the engine's own budget admits.
const uint64_t TIMING_LOAD_BUDGET = uint64_t(1) << 40;

inline GeomObject *FindGeometry(const Scene &scene, const std::string &name) {
    return static_cast<GeomObject *>(scene.FindGeomObject(name));
}

// A geometry object of one quad (2 x 2, facing +z) in the material.
inline ScenePack::GeomObject *AddQuadObject(ScenePack::Scene &scene, const std::string &name,
                                            const std::string &material, const MatrixValues &local,
                                            const std::string &parent = "", float size = 2.0f) {
    ScenePack::GeomObject *object = SceneFixtures::AddNode(scene, name, parent, local);
    SceneFixtures::AddShapeMesh(SceneFixtures::AddMeshFrame(object, 0), material,
                                SceneFixtures::QuadShape(size, size));
    return object;
}

// A red quad filling the view of a camera in front of it ("Quad" of material
// "Red", camera "Eye"), lit by one lamp ("Lamp").
inline ScenePack::Scene LitQuadWithCamera() {
    using namespace SceneFixtures;
    ScenePack::Scene record;
    AddMaterial(record, "Red", 1, 0, 0);
    AddQuadObject(record, "Quad", "Red", Identity(), "", 20.0f);
    AddLight(record, "Lamp", ScenePack::Light::POINT, Translation(0, 0, 3));
    AddPerspectiveCamera(record, "Eye", Translation(0, 0, 5), 1.0f, 1.0f, 0.5f, 50.0f);
    return record;
}
