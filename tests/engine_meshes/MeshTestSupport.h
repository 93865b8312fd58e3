#pragma once
// What the device tests of meshes share: a scene built from fixture records on
// the engine test host (materials first, then geometry objects linked by parent
// name, all owned by the scene), the engine's effect and texture folders
// mounted, and small readers of a mesh's vertex bytes.

#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/RenderStateManager.h"
#include "Engine/Scene.h"
#include "Engine/ScenePack.h"

#include "EngineTestHost.h"
#include "MaterialTestSupport.h"
#include "MeshFixtures.h"
#include "SceneFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The objects of a scene record built as the loader builds them, in a scene
// that owns them.
class MeshScene {
public:
    MeshScene() : m_scene(new Scene()) {}
    explicit MeshScene(const ScenePack::Scene &record) : MeshScene() { Build(record); }
    explicit MeshScene(const std::string &fixture) : MeshScene() {
        ScenePack::Scene record;
        if (!SceneFixtures::BuildFixture(fixture, record))
            ADD_FAILURE() << "no fixture " << fixture;
        Build(record);
    }

    void Build(const ScenePack::Scene &record) {
        for (const ScenePack::Material &material : record.material())
            m_scene->SetMaterial(material.name(), new Material(material, m_images, *m_scene));
        // Registering hangs an object below the root, which renames its
        // parent; the file's parent names are read first.
        std::vector<GeomObject *> built;
        std::vector<std::string> parents;
        for (const ScenePack::GeomObject &object : record.geomobject()) {
            built.push_back(new GeomObject(object, m_scene.get()));
            parents.push_back(built.back()->GetParentName());
            m_scene->AddObject(built.back());
        }
        for (size_t i = 0; i < built.size(); ++i)
            if (Object *parent = m_scene->FindObject(parents[i], OBJECT_TYPE_PLAIN))
                parent->AddChild(built[i]);
        m_scene->GetRoot()->UpdateTree();
    }

    GeomObject *Find(const std::string &name) const {
        return static_cast<GeomObject *>(m_scene->FindObject(name, OBJECT_TYPE_GEOMETRY));
    }
    Scene &Get() { return *m_scene; }
    void Reset() { m_scene.reset(); }

private:
    std::unique_ptr<Scene> m_scene;
    TextureImageTable m_images;
};

// The engine's effects and textures mounted, a fresh effect manager, and a
// host of its own. Scenes made by a test go before the host.
class MeshDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        EffectManager::DestroyInstance();
        Mesh::SetOptimizeOnLoad(true);
        Mesh::SetTangentCacheEnabled(false);
    }
    void TearDown() override {
        m_scenes.clear();
        EffectManager::DestroyInstance();
    }

    MeshScene &Load(const std::string &fixture) {
        m_scenes.emplace_back(new MeshScene(fixture));
        return *m_scenes.back();
    }
    MeshScene &Load(const ScenePack::Scene &record) {
        m_scenes.emplace_back(new MeshScene(record));
        return *m_scenes.back();
    }

    EngineTestHost m_host{64, 64, EngineTestHost::COUNTING};
    MountedFolder m_effects{SourcePath("engine/data/Effects")};
    MountedFolder m_textures{SourcePath("engine/data/Textures")};
    std::vector<std::unique_ptr<MeshScene>> m_scenes;
};

inline D3DXVECTOR3 VertexPosition(const uint8_t *vertices, uint32_t stride, uint32_t index) {
    D3DXVECTOR3 position;
    std::memcpy(&position, vertices + size_t(index) * stride, 12);
    return position;
}

inline D3DXVECTOR3 VertexNormal(const uint8_t *vertices, const Mesh &mesh, uint32_t index) {
    D3DXVECTOR3 normal;
    std::memcpy(&normal, vertices + size_t(index) * mesh.GetVertexSize() + mesh.GetLayout().normalOffset, 12);
    return normal;
}

inline ::testing::AssertionResult VectorNear(const D3DXVECTOR3 &expected, const D3DXVECTOR3 &actual,
                                             float tolerance = 1e-5f) {
    const D3DXVECTOR3 difference = expected - actual;
    if (D3DXVec3Length(&difference) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z
                                         << "), expected (" << expected.x << ", " << expected.y << ", "
                                         << expected.z << ")";
}
