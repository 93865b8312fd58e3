// The scene's name-keyed tables: objects, materials, textures and the name
// patterns that choose smoothed normals.

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/Material.h"
#include "Engine/ObjectInformation.h"
#include "Engine/Scene.h"
#include "BenchClock.h"
#include "CostTestSupport.h"
#include "EngineTestHost.h"
#include "SceneTestSupport.h"

#include <algorithm>
#include <cstdio>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace SceneFixtures;

namespace {

// Counts its own destructions, so a test can see what the scene deletes.
class CountedObject : public Object {
public:
    CountedObject(const std::string &name, int *destroyed) : Object(name), m_destroyed(destroyed) {}
    ~CountedObject() override { ++*m_destroyed; }

private:
    int *m_destroyed;
};

std::unique_ptr<Light> MakeLight(const std::string &name) {
    ScenePack::Scene scene;
    return std::unique_ptr<Light>(new Light(*AddLight(scene, name, ScenePack::Light::POINT,
                                                      Identity())));
}

std::vector<std::string> Names(const std::vector<Object *> &objects) {
    std::vector<std::string> names;
    for (const Object *object : objects)
        names.push_back(object->GetName());
    return names;
}

} // namespace

TEST(SceneObjects, FoundByNameAndKind) {
    Scene scene;
    scene.AddObject(MakeLight("Lamp").release());
    scene.AddObject(new Camera("Eye"));
    scene.AddObject(new Object("Plain"));
    // A name greater than the light's, to show the kind test applies to one entry.
    scene.AddObject(new Object("Lamq"));

    EXPECT_NE(nullptr, scene.FindObject("Lamp", OBJECT_TYPE_PLAIN));
    EXPECT_NE(nullptr, scene.FindLight("Lamp"));
    EXPECT_EQ(nullptr, scene.FindObject("Lamp", OBJECT_TYPE_GEOMETRY));
    EXPECT_EQ(nullptr, scene.FindGeomObject("Lamp"));
    EXPECT_EQ(nullptr, scene.FindCamera("Lamp"));
    EXPECT_EQ("Eye", scene.FindCamera("Eye")->GetName());
    EXPECT_EQ(nullptr, scene.FindLight("Eye"));
    EXPECT_NE(nullptr, scene.FindObject("Plain", OBJECT_TYPE_PLAIN));
    EXPECT_EQ(nullptr, scene.FindObject("plain", OBJECT_TYPE_PLAIN));
    EXPECT_EQ(nullptr, scene.FindObject("Missing", OBJECT_TYPE_PLAIN));
}

TEST(SceneObjects, DuplicateNameIsRefusedAndLogged) {
    Scene scene;
    Object *first = new Object("Rock");
    scene.AddObject(first);
    scene.AddObject(nullptr);
    LogWatch log;
    std::unique_ptr<Object> second(new Object("Rock"));
    scene.AddObject(second.get());
    EXPECT_EQ(1, log.Count("ERROR: object \"Rock\" already exists in the scene!\n"));
    EXPECT_EQ(first, scene.FindObject("Rock", OBJECT_TYPE_PLAIN));
    EXPECT_EQ(1u, scene.GetObjects().size());
}

TEST(SceneObjects, BillboardPrefixesOnRegistration) {
    Scene scene;
    Object *locked = new Object("bb_Tree");
    Object *free = new Object("bb2_Cloud");
    Object *upper = new Object("BB_Tree");
    ScenePack::ObjectProperties record;
    SetObject(&record, "bb_FromFile");
    Object *fromFile = new Object(record);
    for (Object *object : {locked, free, upper, fromFile})
        scene.AddObject(object);
    EXPECT_TRUE(locked->IsBillboard());
    EXPECT_TRUE(free->IsBillboard());
    EXPECT_FALSE(free->IsBillboardAxisLocked());
    EXPECT_FALSE(upper->IsBillboard());
    EXPECT_TRUE(fromFile->IsBillboard());
    EXPECT_TRUE(fromFile->IsBillboardAxisLocked());
}

TEST(SceneObjects, DestructionDeletesEveryRegisteredObject) {
    int destroyed = 0;
    {
        Scene scene;
        scene.AddObject(new CountedObject("B", &destroyed));
        scene.AddObject(new CountedObject("A", &destroyed));
        CountedObject refused("A", &destroyed);
        scene.AddObject(&refused);
        EXPECT_EQ(0, destroyed);
    }
    // The two registered ones, then the refused one at the end of its scope.
    EXPECT_EQ(3, destroyed);
}

TEST(SceneObjects, ASceneOfTenTimesTheObjectsGoesInAboutTenTimesAsLong) {
    // Geometry objects register with the object information manager while they
    // live; the scene deletes them in name order, here the order they came in.
    double seconds[2] = {0, 0};
    MeasureGrowth(seconds, [&] {
        for (int size = 0; size < 2; ++size) {
            const int n = size == 0 ? 10000 : 100000;
            double shortest = 1e30;
            for (int run = 0; run < 2; ++run) {
                const size_t registered = CObjectInformationManager::GetInstance()->GetInformation().size();
                std::unique_ptr<Scene> scene(new Scene());
                for (int i = 0; i < n; ++i) {
                    char name[32];
                    std::snprintf(name, sizeof name, "Object%07d", i);
                    scene->AddObject(new GeomObject(name));
                }
                const double start = WallSeconds();
                scene.reset();
                shortest = std::min(shortest, WallSeconds() - start);
                ASSERT_EQ(registered, CObjectInformationManager::GetInstance()->GetInformation().size());
            }
            seconds[size] = shortest;
        }
    });
    EXPECT_LT(seconds[1], TEN_TIMES_THE_ITEMS_AT_MOST * std::max(seconds[0], SHORTEST_COMPARED_SECONDS))
        << seconds[0] * 1e3 << " ms for 10,000 objects, " << seconds[1] * 1e3 << " ms for 100,000";
}

TEST(SceneObjects, ForEachMatchesWholeNamesInNameOrder) {
    Scene scene;
    for (const char *name : {"Tree2", "Rock", "Tree1", "MyTree", "Trees"})
        scene.AddObject(new Object(name));
    std::vector<Object *> visited;
    scene.ForEachObject("Tree\\d", [&](Object *object) { visited.push_back(object); });
    EXPECT_EQ((std::vector<std::string>{"Tree1", "Tree2"}), Names(visited));

    std::vector<int> values;
    scene.ForEachObject("Tree.*", std::function<void(Object *, int)>(
                                      [&](Object *, int value) { values.push_back(value); }),
                        7);
    EXPECT_EQ((std::vector<int>{7, 7, 7}), values);

    // A pattern that does not compile matches nothing and says so.
    LogWatch log;
    visited.clear();
    scene.ForEachObject("Tree[", [&](Object *object) { visited.push_back(object); });
    EXPECT_TRUE(visited.empty());
    EXPECT_EQ(1, log.Count("FAILED to compile name pattern: Tree["));

    // An empty callable is the caller's error.
    EXPECT_THROW(scene.ForEachObject("Nothing", std::function<void(Object *)>()),
                 std::bad_function_call);
}

TEST(SceneNamePatterns, WholeNamesAgainstEachPattern) {
    Scene scene;
    EXPECT_FALSE(scene.MatchesNamePattern("Rock1"));
    scene.AddNamePattern("Rock.*");
    scene.AddNamePattern("Tree");
    struct Case {
        const char *name;
        bool matches;
    };
    const Case cases[] = {{"Rock1", true}, {"Rock", true},    {"Tree", true},
                          {"Trees", false}, {"MyRock", false}, {"rock1", false},
                          {"", false}};
    for (const Case &c : cases)
        EXPECT_EQ(c.matches, scene.MatchesNamePattern(c.name)) << c.name;
    scene.AddNamePattern("(");
    EXPECT_TRUE(scene.MatchesNamePattern("Tree"));
    EXPECT_FALSE(scene.MatchesNamePattern("Bush"));
}

// ---------------------------------------------------------------------------
// Materials

namespace {

class CountedMaterial : public Material {
public:
    explicit CountedMaterial(int *destroyed) : m_destroyed(destroyed) {}
    ~CountedMaterial() override { ++*m_destroyed; }

private:
    int *m_destroyed;
};

std::vector<Material *> s_visited;
void *s_userValue = nullptr;

void VisitMaterial(Material *material) { s_visited.push_back(material); }
void VisitMaterialWith(Material *material, void *userValue) {
    s_visited.push_back(material);
    s_userValue = userValue;
}

} // namespace

TEST(SceneMaterials, FoundByNameAndIndexInNameOrder) {
    int destroyed = 0;
    Scene scene;
    Material *stone = new CountedMaterial(&destroyed);
    Material *bark = new CountedMaterial(&destroyed);
    Material *water = new CountedMaterial(&destroyed);
    scene.SetMaterial("Stone", stone);
    scene.SetMaterial("Bark", bark);
    scene.SetMaterial("Water", water);
    EXPECT_EQ(stone, scene.FindMaterial("Stone"));
    EXPECT_EQ(nullptr, scene.FindMaterial("stone"));
    ASSERT_EQ(3u, scene.GetMaterialCount());
    EXPECT_EQ(bark, scene.GetMaterialByIndex(0));
    EXPECT_EQ(stone, scene.GetMaterialByIndex(1));
    EXPECT_EQ(water, scene.GetMaterialByIndex(2));
    EXPECT_EQ(nullptr, scene.GetMaterialByIndex(3));
    EXPECT_EQ("Bark", scene.MaterialsBegin()->first);

    s_visited.clear();
    scene.ForEachMaterial("(Stone|Water)", VisitMaterial);
    EXPECT_EQ((std::vector<Material *>{stone, water}), s_visited);
    s_visited.clear();
    int marker = 0;
    scene.ForEachMaterial("B.*", VisitMaterialWith, &marker);
    EXPECT_EQ(std::vector<Material *>{bark}, s_visited);
    EXPECT_EQ(&marker, s_userValue);
    scene.ForEachMaterial(".*", static_cast<void (*)(Material *)>(nullptr));
}

TEST(SceneMaterials, ReplacedMaterialLivesUntilTheScene) {
    int destroyed = 0;
    {
        Scene scene;
        Material *first = new CountedMaterial(&destroyed);
        Material *second = new CountedMaterial(&destroyed);
        scene.SetMaterial("Stone", first);
        scene.SetMaterial("Stone", second);
        EXPECT_EQ(second, scene.FindMaterial("Stone"));
        EXPECT_EQ(1u, scene.GetMaterialCount());
        // A mesh may still draw with the first one.
        EXPECT_EQ(0, destroyed);
        // Setting the entry's own material again changes nothing.
        scene.SetMaterial("Stone", second);
        // One material under two names is still one material.
        scene.SetMaterial("Granite", second);
    }
    EXPECT_EQ(2, destroyed);
}

// ---------------------------------------------------------------------------
// Textures

namespace {

// A texture of Wine's device with one reference of the test's own beside the
// one it hands to the scene.
IDirect3DTexture9 *MakeTexture(IDirect3DDevice9 *device) {
    IDirect3DTexture9 *texture = nullptr;
    if (FAILED(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
        return nullptr;
    texture->AddRef();
    return texture;
}

// The references left after the test drops its own.
ULONG ReferencesBesidesOurs(IDirect3DTexture9 *texture) {
    texture->AddRef();
    return texture->Release() - 1;
}

} // namespace

TEST(SceneTextures, RegisteredFoundReplacedAndReleased) {
    EngineTestHost host;
    ASSERT_TRUE(host.IsReady()) << host.Error();
    IDirect3DTexture9 *diffuse = MakeTexture(host.Device());
    IDirect3DTexture9 *light = MakeTexture(host.Device());
    IDirect3DTexture9 *replacement = MakeTexture(host.Device());
    ASSERT_TRUE(diffuse && light && replacement);
    {
        Scene scene;
        // The same name under two map kinds is two entries.
        scene.RegisterTexture("Stone.png", 1, diffuse);
        scene.RegisterTexture("Stone.png", 5, light);
        EXPECT_EQ(diffuse, scene.GetTexture("Stone.png", 1));
        EXPECT_EQ(light, scene.GetTexture("Stone.png", 5));
        EXPECT_EQ(nullptr, scene.GetTexture("Stone.png", 2));
        EXPECT_EQ(nullptr, scene.GetTexture("stone.png", 1));
        EXPECT_EQ(1u, ReferencesBesidesOurs(diffuse));

        // A second texture under the same key takes the entry; the first
        // stays alive, since a map may still draw with it.
        scene.RegisterTexture("Stone.png", 1, replacement);
        EXPECT_EQ(replacement, scene.GetTexture("Stone.png", 1));
        EXPECT_EQ(1u, ReferencesBesidesOurs(diffuse));
        EXPECT_EQ(1u, ReferencesBesidesOurs(replacement));
    }
    // The scene released every reference it was given, once.
    EXPECT_EQ(0u, diffuse->Release());
    EXPECT_EQ(0u, light->Release());
    EXPECT_EQ(0u, replacement->Release());
}
