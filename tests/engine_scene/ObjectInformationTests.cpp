// Pickable objects register with the one object-information manager while
// they live.

#include "Engine/Camera.h"
#include "Engine/ObjectInformation.h"
#include "SceneTestSupport.h"

#include <memory>
#include <string>

namespace {

class Pickable : public CObjectInformation {
public:
    explicit Pickable(const std::string &name) : m_name(name), m_position(1, 2, 3) {}
    const std::string &GetName() const override { return m_name; }
    unsigned GetVertexCount() const override { return 4; }
    unsigned GetTriangleCount() const override { return 2; }
    const D3DXVECTOR3 *GetPosition() const override { return &m_position; }
    bool IntersectRay(unsigned, unsigned, float *) override { return false; }
    bool IsVisible() const override { return true; }

private:
    std::string m_name;
    D3DXVECTOR3 m_position;
};

// Each test starts from a fresh manager and leaves none behind.
class ObjectInformationTest : public ::testing::Test {
protected:
    void SetUp() override { CObjectInformationManager::SetInstance(nullptr); }
    void TearDown() override { CObjectInformationManager::SetInstance(nullptr); }
    const std::vector<CObjectInformation *> &Registered() {
        return CObjectInformationManager::GetInstance()->GetInformation();
    }
};

} // namespace

TEST_F(ObjectInformationTest, ObjectsRegisterWhileTheyLive) {
    EXPECT_EQ(nullptr, CObjectInformationManager::GetInstancePointer());
    std::unique_ptr<Pickable> first(new Pickable("First"));
    EXPECT_NE(nullptr, CObjectInformationManager::GetInstancePointer());
    EXPECT_TRUE(first->enabled);
    Pickable second("Second");
    ASSERT_EQ(2u, Registered().size());
    first.reset();
    ASSERT_EQ(1u, Registered().size());
    EXPECT_EQ(&second, Registered()[0]);

    // A copy registers itself; assignment copies only the enabled flag.
    second.enabled = false;
    Pickable copy(second);
    EXPECT_FALSE(copy.enabled);
    EXPECT_EQ(2u, Registered().size());
    Pickable assigned("Assigned");
    assigned = second;
    EXPECT_FALSE(assigned.enabled);
    EXPECT_EQ(3u, Registered().size());
}

TEST_F(ObjectInformationTest, ObjectOutlivingTheManagerCreatesNoNewOne) {
    std::unique_ptr<Pickable> object(new Pickable("Late"));
    CObjectInformationManager::SetInstance(nullptr);
    object.reset();
    EXPECT_EQ(nullptr, CObjectInformationManager::GetInstancePointer());
}

TEST_F(ObjectInformationTest, InstanceOperations) {
    CObjectInformationManager *first = CObjectInformationManager::GetInstance();
    EXPECT_EQ(first, CObjectInformationManager::GetInstance());
    CObjectInformationManager *second = new CObjectInformationManager;
    EXPECT_EQ(first, CObjectInformationManager::ExchangeInstance(second));
    EXPECT_EQ(second, CObjectInformationManager::GetInstancePointer());
    delete first;
    // Removing what is not registered changes nothing.
    Pickable object("Object");
    second->RemoveInformation(nullptr);
    EXPECT_EQ(1u, second->GetInformation().size());
}

TEST_F(ObjectInformationTest, NullCameraKeepsTheLastOne) {
    CObjectInformationManager *manager = CObjectInformationManager::GetInstance();
    EXPECT_EQ(nullptr, manager->GetCamera());
    Camera camera("Eye");
    camera.SetWorldMatrix(ToMatrix(SceneFixtures::Translation(0, 0, 5)));
    camera.UpdateViewMatrix();
    manager->SetCamera(&camera);
    manager->SetCamera(nullptr);
    EXPECT_EQ(&camera, manager->GetCamera());
    EXPECT_TRUE(MatricesNear(*camera.GetViewMatrix(), manager->GetViewMatrix(), 0));
    EXPECT_TRUE(MatricesNear(*camera.GetProjectionMatrix(), manager->GetProjectionMatrix(), 0));
    EXPECT_EQ(nullptr, manager->GetPickedObject());
}
