// Billboards and the current up vector seen through the free-flying controlled
// camera: whatever frame it navigates in, nodes turn to it as they turn to a
// scene camera with the same view.

#include "Engine/ControlledCamera.h"
#include "CameraTestSupport.h"
#include "SceneFixtures.h"

#include <memory>
#include <vector>

using namespace SceneFixtures;

namespace {

D3DXMATRIX ToD3D(const MatrixValues &values) { return D3DXMATRIX(values.data()); }

// The navigation position of a scene-frame point.
D3DXVECTOR3 Navigation(float x, float y, float z) { return D3DXVECTOR3(x, z, y); }

// A scene camera with the view of `camera`: its node's world matrix is the
// inverse view with the look axis turned back to the node's local -Z.
void PlaceLike(Camera &scene, const CControlledCamera &camera) {
    D3DXMATRIX world;
    D3DXMatrixInverse(&world, nullptr, camera.GetViewMatrix());
    world._31 = -world._31;
    world._32 = -world._32;
    world._33 = -world._33;
    scene.SetLocalMatrix(world);
    scene.SetWorldMatrix(world);
    scene.UpdateViewMatrix();
}

// Billboards of the three kinds below one root, each with a rotation and scale
// of its own, built as the scene builds them from their records.
class Billboards {
public:
    void Add(const std::string &name, const MatrixValues &local) {
        ScenePack::ObjectProperties record;
        SetObject(&record, name, "", local);
        std::unique_ptr<Object> node(new Object(record));
        if (name.compare(0, 3, "bb_") == 0) {
            node->SetBillboard(true);
        } else if (name.compare(0, 4, "bb2_") == 0) {
            node->SetBillboard(true);
            node->MakeFreeBillboard();
        }
        m_root.AddChild(node.get());
        m_nodes.push_back(std::move(node));
    }
    // The world matrices of the nodes turned to `camera`, in the order added.
    std::vector<D3DXMATRIX> TurnedTo(Camera &camera) {
        Object::SetCurrentCamera(&camera);
        m_root.UpdateTree();
        Object::SetCurrentCamera(nullptr);
        std::vector<D3DXMATRIX> worlds;
        for (const std::unique_ptr<Object> &node : m_nodes)
            worlds.push_back(*node->GetWorldMatrix());
        return worlds;
    }
    const Object &Node(size_t i) const { return *m_nodes[i]; }

private:
    Object m_root{"Root"};
    std::vector<std::unique_ptr<Object>> m_nodes;
};

MatrixValues Turned(float turn, float scale, float x, float y, float z) {
    return Multiply(Multiply(Scaling(scale, scale, scale), RotationZ(turn)), Translation(x, y, z));
}

D3DXVECTOR3 Row(const D3DXMATRIX &m, int row) {
    D3DXVECTOR3 axis(m.m[row][0], m.m[row][1], m.m[row][2]);
    D3DXVec3Normalize(&axis, &axis);
    return axis;
}

class ControlledCameraBillboardTest : public ControlledCameraTest {
protected:
    void TearDown() override {
        Object::SetCurrentCamera(nullptr);
        ControlledCameraTest::TearDown();
    }
};

} // namespace

TEST_F(ControlledCameraBillboardTest, AFreeBillboardFacesItWithItsUpAndDoesNotRoll) {
    // Standing at scene (0, -30, 5), looking level along +Y.
    CControlledCamera camera;
    camera.SetPersistStates(false);
    camera.SetPosition(Navigation(0, -30, 5));
    camera.UpdateViewMatrix();
    Billboards nodes;
    nodes.Add("bb2_Ahead", Turned(0.9f, 2, 0, 20, 5));
    nodes.Add("bb2_Aside", Turned(-0.4f, 1, 15, 10, 12));
    const std::vector<D3DXMATRIX> worlds = nodes.TurnedTo(camera);

    // Straight ahead: local Y at the camera, local Z up, local X = d x up; the
    // node's own turn is dropped, its scale and place kept.
    EXPECT_TRUE(MatricesNear(ToD3D(Multiply(Scaling(-2, -2, 2), Translation(0, 20, 5))), worlds[0]));

    // Off to the side and above: local Y at the camera, local X level, local Z
    // on the upper side.
    D3DXVECTOR3 toCamera = D3DXVECTOR3(0, -30, 5) - D3DXVECTOR3(15, 10, 12);
    D3DXVec3Normalize(&toCamera, &toCamera);
    EXPECT_TRUE(VectorsNear(toCamera, Row(worlds[1], 1)));
    EXPECT_NEAR(0.0f, Row(worlds[1], 0).z, 1e-5f) << "rolled";
    EXPECT_GT(Row(worlds[1], 2).z, 0.9f);
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(15, 10, 12), GetMatrixTranslation(worlds[1])));

    // The current up vector is the scene's up.
    Object::SetCurrentCamera(&camera);
    EXPECT_TRUE(VectorsNear(D3DXVECTOR3(0, 0, 1), Camera::GetCurrentUpVector()));
}

TEST_F(ControlledCameraBillboardTest, NodesTurnAsToASceneCameraWithTheSameView) {
    Camera scene("Scene");
    CControlledCamera *camera = CControlledCamera::GetInstance(&scene);
    camera->SetPersistStates(false);
    Billboards nodes;
    nodes.Add("bb2_Moon", Turned(0.3f, 3, 30, 110, 38));
    nodes.Add("bb2_Low", Turned(1.2f, 1, -6, 4, -3));
    nodes.Add("bb_Pine", Turned(0.5f, 1, -22, 10, 0));
    nodes.Add("bb3Sign", Turned(-0.7f, 1, 4, 12, 2));

    const struct {
        float pitch, yaw;
    } views[] = {{0, 0}, {0, 0.8f}, {-0.3f, -1.1f}, {0.5f, 2.6f}};
    for (const auto &view : views) {
        SCOPED_TRACE(testing::Message() << "pitch " << view.pitch << " yaw " << view.yaw);
        D3DXMATRIX pitch, yaw;
        D3DXMatrixRotationX(&pitch, view.pitch);
        D3DXMatrixRotationY(&yaw, view.yaw);
        camera->SetPosition(Navigation(2, -30, 5));
        camera->SetOrientation(pitch * yaw);
        PlaceLike(scene, *camera);
        ASSERT_TRUE(MatricesNear(*scene.GetViewMatrix(), *camera->GetViewMatrix()));

        const std::vector<D3DXMATRIX> expected = nodes.TurnedTo(scene);
        const std::vector<D3DXMATRIX> seen = nodes.TurnedTo(*camera);
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(MatricesNear(expected[i], seen[i], 1e-4f)) << nodes.Node(i).GetName();

        Object::SetCurrentCamera(&scene);
        const D3DXVECTOR3 sceneUp = Camera::GetCurrentUpVector();
        Object::SetCurrentCamera(camera);
        EXPECT_TRUE(VectorsNear(sceneUp, Camera::GetCurrentUpVector()));
        Object::SetCurrentCamera(nullptr);
    }
}
