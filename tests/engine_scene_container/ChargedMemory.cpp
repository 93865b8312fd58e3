// What a scene's parts hold against what the scene's account charged for
// them, counted on the C++ heap: this program counts the bytes of every block
// operator new hands out and takes back, so a test reads how much more a scene
// holds with a kind of part than without it. Each kind a file can multiply
// (metadata of every kind of node and of materials, the lights' exclusions,
// the static-object tree a host builds after the load) holds no more than the
// account charged for it, so a load's budget bounds what it makes.

#include "Engine/OctreeManager.h"
#include "Engine/SceneLoadScope.h"

#include "SceneContainerTestSupport.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

std::atomic<int64_t> g_heapBytes(0);

void *TakeBlock(size_t size) {
    void *block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    g_heapBytes += int64_t(_msize(block));
    return block;
}

void GiveBlock(void *block) {
    if (!block)
        return;
    g_heapBytes -= int64_t(_msize(block));
    std::free(block);
}

} // namespace

void *operator new(size_t size) { return TakeBlock(size); }
void *operator new[](size_t size) { return TakeBlock(size); }
void operator delete(void *block) noexcept { GiveBlock(block); }
void operator delete[](void *block) noexcept { GiveBlock(block); }
void operator delete(void *block, size_t) noexcept { GiveBlock(block); }
void operator delete[](void *block, size_t) noexcept { GiveBlock(block); }

using namespace SceneFixtures;

namespace {

// What the heap's own bookkeeping and a few containers that grow once may add.
const int64_t SLACK_BYTES = 256 * 1024;
// A case makes at least this much, so a part that is not charged shows.
const int64_t LEAST_CASE_BYTES = 4 << 20;

std::string Numbered(const char *prefix, int number) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%06d", prefix, number);
    return text;
}

// An array of `count` copies of `item`.
std::string ArrayOf(int count, const std::string &item) {
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + item;
    return text + "]";
}

// An object of `count` members of long keys.
std::string ObjectOfMembers(int count, const std::string &value) {
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += (i ? ",\"" : "\"") + Numbered("a key of some length, number ", i) + "\":" + value;
    return text + "}";
}

class ChargedMemoryTest : public SceneDeviceTest {
protected:
    struct Held {
        int64_t bytes;     // the heap's bytes the scene holds
        int64_t charged;   // what its account charged, all kinds together
    };

    // Loads the record into a new scene, lets `after` build on it as a host
    // does after the load, and reads what the heap holds more than before
    // and what the scene's account charged; the scene goes again.
    Held Hold(const ScenePack::Scene &record, const std::function<void(Scene &)> &after = nullptr) {
        const int64_t before = g_heapBytes;
        Scene &scene = LoadScene(record, "Held.scn");
        if (after)
            after(scene);
        const int64_t bytes = g_heapBytes - before;
        int64_t charged = 0;
        for (uint64_t kind : scene.GetLoadAccount().charged)
            charged += int64_t(kind);
        m_scenes.clear();
        return Held{bytes, charged};
    }
};

} // namespace

TEST_F(ChargedMemoryTest, TheHeapCountsWhatTheEngineHolds) {
    const int64_t before = g_heapBytes;
    std::unique_ptr<char[]> block(new char[1 << 20]);
    EXPECT_GE(g_heapBytes - before, 1 << 20);
    block.reset();
    EXPECT_LT(g_heapBytes - before, 1024);
}

// The same scene with and without a kind of part: what the part adds to the
// heap is within what it adds to the account.
TEST_F(ChargedMemoryTest, WhatAPartHoldsIsWithinWhatItIsCharged) {
    const int nodes = 24;
    const struct Case {
        const char *what;
        std::function<void(ScenePack::Scene &, bool with)> add;
    } cases[] = {
        {"object metadata of numbers",
         [](ScenePack::Scene &record, bool with) {
             for (int i = 0; i < nodes; ++i)
                 if (with)
                     AddNode(record, Numbered("Node", i))->mutable_object()->set_metadata(ArrayOf(16000, "7"));
                 else
                     AddNode(record, Numbered("Node", i));
         }},
        {"object metadata of empty objects and arrays",
         [](ScenePack::Scene &record, bool with) {
             for (int i = 0; i < nodes; ++i) {
                 ScenePack::GeomObject *node = AddNode(record, Numbered("Node", i));
                 if (with)
                     node->mutable_object()->set_metadata(ArrayOf(8000, "{},[]"));
             }
         }},
        {"object metadata of long keys and strings",
         [](ScenePack::Scene &record, bool with) {
             for (int i = 0; i < nodes; ++i) {
                 ScenePack::GeomObject *node = AddNode(record, Numbered("Node", i));
                 if (with)
                     node->mutable_object()->set_metadata(
                         ObjectOfMembers(2500, "\"" + std::string(40, 'v') + "\""));
             }
         }},
        {"light metadata",
         [](ScenePack::Scene &record, bool with) {
             for (int i = 0; i < nodes; ++i) {
                 ScenePack::Light *light = AddLight(record, Numbered("Lamp", i), ScenePack::Light::POINT, Identity());
                 if (with)
                     light->mutable_object()->set_metadata(ArrayOf(16000, "{}"));
             }
         }},
        {"camera metadata",
         [](ScenePack::Scene &record, bool with) {
             for (int i = 0; i < nodes; ++i) {
                 ScenePack::Camera *camera =
                     AddPerspectiveCamera(record, Numbered("Eye", i), Identity(), 1.0f, 1.0f, 0.5f, 50.0f);
                 if (with)
                     camera->mutable_object()->set_metadata(ArrayOf(16000, "{}"));
             }
         }},
        {"material metadata",
         [](ScenePack::Scene &record, bool with) {
             for (int i = 0; i < nodes; ++i) {
                 ScenePack::Material *material = AddMaterial(record, Numbered("Paint", i), 1, 1, 1);
                 if (with)
                     material->set_metadata(ArrayOf(16000, "{}"));
             }
         }},
        {"lights excluding objects",
         [](ScenePack::Scene &record, bool with) {
             for (int i = 0; i < 2000; ++i)
                 AddNode(record, Numbered("Excluded object of a long name ", i));
             for (int i = 0; i < 100; ++i) {
                 ScenePack::Light *light = AddLight(record, Numbered("Shade", i), ScenePack::Light::POINT, Identity());
                 for (int k = 0; with && k < 2000; ++k)
                     light->add_excludedobject(Numbered("Excluded object of a long name ", k));
             }
         }},
    };
    // The effects, the buffer pools and the tables the first load makes.
    Hold(LitQuadWithCamera());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScenePack::Scene without = LitQuadWithCamera(), with = LitQuadWithCamera();
        c.add(without, false);
        c.add(with, true);
        const Held base = Hold(without);
        const Held held = Hold(with);
        const int64_t bytes = held.bytes - base.bytes, charged = held.charged - base.charged;
        std::printf("%s: %.1f MB held, %.1f MB charged\n", c.what, bytes / 1048576.0, charged / 1048576.0);
        EXPECT_GT(bytes, LEAST_CASE_BYTES) << "the case makes too little to show";
        EXPECT_LE(bytes, charged + SLACK_BYTES) << bytes << " bytes held, " << charged << " charged";
    }
}

// The static-object tree a host builds after the load charges the scene's
// account for what it holds, and a tree built again gives back what the tree
// it replaces was charged.
TEST_F(ChargedMemoryTest, TheStaticObjectTreeBuiltAfterTheLoadHoldsWithinItsCharge) {
    ScenePack::Scene record = LitQuadWithCamera();
    for (int i = 0; i < 6000; ++i) {
        const float x = float(i % 80) * 3, y = float(i / 80) * 3;
        AddQuadObject(record, Numbered("Stone", i), "Red", Translation(x, y, float(i % 7)), "", 0.5f);
    }
    const struct Case {
        const char *what;
        int builds;
        int kind;
        int depth;
    } cases[] = {
        {"an octree of depth 6", 1, OCTREE_OCTREE, 6},
        {"a quadtree of depth 9", 1, OCTREE_QUADTREE, 9},
        {"an octree of depth 6 built three times", 3, OCTREE_OCTREE, 6},
    };
    Hold(LitQuadWithCamera());
    const Held base = Hold(record);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t statics = 0;
        const Held held = Hold(record, [&](Scene &scene) {
            for (int i = 0; i < c.builds; ++i)
                scene.BuildStaticOctree(c.kind, c.depth);
            statics = scene.GetOctreeManager().GetStaticObjectCount();
        });
        EXPECT_EQ(statics, 6001u) << "every stone, and the quad, is in the tree";
        const int64_t bytes = held.bytes - base.bytes, charged = held.charged - base.charged;
        std::printf("%s: %.1f MB held, %.1f MB charged\n", c.what, bytes / 1048576.0, charged / 1048576.0);
        EXPECT_GT(bytes, 1 << 20) << "the case makes too little to show";
        EXPECT_LE(bytes, charged + SLACK_BYTES) << bytes << " bytes held, " << charged << " charged";
    }
}
