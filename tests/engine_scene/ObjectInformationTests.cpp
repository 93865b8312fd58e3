// Pickable objects register with the one object-information manager while
// they live.

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/ObjectInformation.h"
#include "SceneTestSupport.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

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

namespace {

// Seconds that `count` objects take to go, in the order they registered (as
// a scene's objects do); the least of a few rounds.
double SecondsToUnregister(size_t count) {
    double least = 1e9;
    for (int round = 0; round < 7; ++round) {
        std::vector<std::unique_ptr<Pickable>> objects;
        objects.reserve(count);
        for (size_t i = 0; i < count; ++i)
            objects.emplace_back(new Pickable("P"));
        const auto start = std::chrono::steady_clock::now();
        objects.clear();
        least = std::min(least, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return least;
}

} // namespace

TEST_F(ObjectInformationTest, ManyObjectsGoInTimeProportionalToTheirNumber) {
    // Ten times the objects: about ten times the time when each goes in
    // constant time, a hundred times when each search or shift walks the list.
    const double few = SecondsToUnregister(5000);
    const double many = SecondsToUnregister(50000);
    EXPECT_LT(many, 40 * few) << few << " s for 5,000 objects, " << many << " s for 50,000";
    EXPECT_TRUE(Registered().empty());

    // The ones that stay keep their order while others go around them.
    std::vector<std::unique_ptr<Pickable>> objects;
    for (int i = 0; i < 10; ++i)
        objects.emplace_back(new Pickable("P" + std::to_string(i)));
    for (int i = 0; i < 10; i += 2)
        objects[size_t(i)].reset();
    const auto names = [this] {
        std::vector<std::string> result;
        for (const CObjectInformation *object : Registered())
            result.push_back(object->GetName());
        return result;
    };
    EXPECT_EQ((std::vector<std::string>{"P1", "P3", "P5", "P7", "P9"}), names());
    objects[3].reset();
    objects[9].reset();
    Pickable late("Late");
    objects[5].reset();
    EXPECT_EQ((std::vector<std::string>{"P1", "P7", "Late"}), names());
    // Removing twice changes nothing more.
    CObjectInformationManager *manager = CObjectInformationManager::GetInstance();
    manager->RemoveInformation(objects[1].get());
    manager->RemoveInformation(objects[1].get());
    EXPECT_EQ((std::vector<std::string>{"P7", "Late"}), names());
}

namespace {

// A geometry object that every pick hits at the distance it was given.
class Target : public GeomObject {
public:
    Target(const std::string &name, float distance) : GeomObject(name), m_distance(distance) {}
    bool IntersectRay(unsigned, unsigned, float *distance) override {
        *distance = m_distance;
        return true;
    }

private:
    float m_distance;
};

// A pickable object (not a geometry object, so a pick chooses it without
// marking anything) that every pick hits at the distance it was given.
class Hit : public Pickable {
public:
    explicit Hit(float distance) : Pickable("Hit"), m_distance(distance) {}
    bool IntersectRay(unsigned, unsigned, float *distance) override {
        *distance = m_distance;
        return true;
    }

private:
    float m_distance;
};

// Seconds a pick over `count` hits takes (the least of a few), registered
// farthest first, so each hit is nearer than all before it.
double SecondsToPick(size_t count) {
    std::vector<std::unique_ptr<Hit>> targets;
    for (size_t i = 0; i < count; ++i)
        targets.emplace_back(new Hit(float(count - i)));
    CObjectInformationManager *manager = CObjectInformationManager::GetInstance();
    double least = 1e9;
    for (int round = 0; round < 7; ++round) {
        const auto start = std::chrono::steady_clock::now();
        manager->PickObjects(0, 7, 7);
        least = std::min(least, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return least;
}

} // namespace

TEST_F(ObjectInformationTest, APickOrdersItsHitsInOneSort) {
    // Ten times the hits: about ten times the time when they are sorted once,
    // a hundred times when each is put in its place among the others.
    // Measured again, three times at most, while a busy machine slows the
    // many alone; a cost growing with the square passes the bound every time.
    double few = 0, many = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        few = SecondsToPick(5000);
        many = SecondsToPick(50000);
        if (many < 30 * std::max(few, 0.001))
            break;
    }
    // The few take a fraction of a millisecond, within the processor's caches
    // where the many are not: they count as a millisecond at least. Putting
    // each of the many in its place takes a good part of a second.
    EXPECT_LT(many, 30 * std::max(few, 0.001)) << few * 1e3 << " ms for 5,000 hits, " << many * 1e3 << " ms for 50,000";

    // Nearest first, equal distances in the order they registered; each pick
    // at the same place takes the next, and after the last the first again.
    Target distant("Far", 3), nearFirst("NearFirst", 1), middle("Middle", 2), nearSecond("NearSecond", 1);
    Target behind("Behind", -1);
    CObjectInformationManager *manager = CObjectInformationManager::GetInstance();
    std::vector<std::string> picked;
    for (int i = 0; i < 5; ++i) {
        manager->PickObjects(0, 3, 4);
        picked.push_back(manager->GetPickedObject() ? manager->GetPickedObject()->GetName() : "");
    }
    EXPECT_EQ((std::vector<std::string>{"NearFirst", "NearSecond", "Middle", "Far", "NearFirst"}), picked);
    manager->SetPickedObject(nullptr);
}
