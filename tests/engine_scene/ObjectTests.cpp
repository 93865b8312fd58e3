// The scene node: tree, world matrices, static nodes, names and prefixes,
// metadata, modifiers and the node module's matrix helpers.

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/ObjectModifier.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/SceneMetadata.h"
#include "SceneTestSupport.h"

#include "foundation/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace SceneFixtures;

namespace {

// In radians. It is a rounded float, so its cosine is not exactly zero and matrices built from it
// are compared within a tolerance.
const float kQuarterTurn = 1.5707964f;
// Small enough that a parse, copy or walk that recursed once per level ran it
// out within a few thousand levels.
const size_t kSmallStack = 256 * 1024;
// These limits reach RunOnSmallStack in milliseconds: one minute for each metadata document, four
// for the whole chain of a hundred thousand links.
const unsigned kMetadataTimeoutMs = 60 * 1000;
const unsigned kChainTimeoutMs = 240 * 1000;

// Records what it was applied to, and can run a step while applied.
class RecordingModifier : public ObjectModifier {
public:
    explicit RecordingModifier(const std::string &name = "Recording") : m_name(name) {}
    // The object is recorded before the hook runs, so inside the hook applied.size() already
    // counts the current call. The deferred test relies on this to recognise the first pass by a
    // size of 1.
    void Apply(Object *object) override {
        applied.push_back(object);
        if (onApply)
            onApply(object);
    }
    std::string GetName() const override { return m_name; }

    // One entry for each application, in call order, so a modifier applied in two frames has two.
    // The pointers are not owned.
    std::vector<Object *> applied;
    // May stay empty. Apply tests it first, because calling an empty std::function throws.
    std::function<void(Object *)> onApply;

private:
    std::string m_name;
};

// Does not override GetName, so it goes by the base class's name, which FindAndIndex looks up as
// "Undefined".
class UnnamedModifier : public ObjectModifier {
public:
    void Apply(Object *) override {}
};

} // namespace

// ---------------------------------------------------------------------------
// Tree and world matrices

TEST(ObjectTree, WorldMatricesFollowTheParents) {
    NodeSet nodes("node_tree");
    nodes.Update();
    // Base: T(10, 0, 0). Arm: Rz(90) T(0, 5, 0) under Base. Hand: T(1, 0, 0) under Arm.
    EXPECT_TRUE(MatricesNear(Translation(10, 0, 0), *nodes.Find("Base")->GetWorldMatrix()));
    // Vectors are rows here, so the child's matrix stands on the left: Rz(90) T(0, 5, 0) times
    // T(10, 0, 0) is Rz(90) T(10, 5, 0). With the factors swapped, the rotation would turn the
    // offset as well.
    EXPECT_TRUE(MatricesNear(Multiply(RotationZ(kQuarterTurn), Translation(10, 5, 0)),
                             *nodes.Find("Arm")->GetWorldMatrix()));
    // (1, 0, 0) turned a quarter about Z is (0, 1, 0), then moved by (10, 5, 0).
    const D3DXVECTOR3 &hand = *nodes.Find("Hand")->GetPosition();
    EXPECT_NEAR(10.0f, hand.x, 1e-5f);
    EXPECT_NEAR(6.0f, hand.y, 1e-5f);
    EXPECT_NEAR(0.0f, hand.z, 1e-5f);
    // The record's parent that names nothing leaves the node under the root.
    EXPECT_EQ(&nodes.Root(), nodes.Find("Orphan")->GetParent());
}

TEST(ObjectTree, PositionIsTheWorldMatrixRow) {
    NodeSet nodes("node_tree");
    nodes.Update();
    const Object &arm = *nodes.Find("Arm");
    // GetPosition must point into the world matrix itself, not at a copy. Its fourth row is _41 to
    // _44, so the float just behind the three of the vector is _44, which is 1 for these matrices.
    const float *row = reinterpret_cast<const float *>(arm.GetPosition());
    EXPECT_EQ(&arm.GetWorldMatrix()->_41, row);
    EXPECT_EQ(1.0f, row[3]);
    EXPECT_EQ(&arm.GetLocalMatrix()->_41, reinterpret_cast<const float *>(arm.GetLocalPosition()));
    // Arm's local matrix rotates first and translates last, so its translation row keeps the plain
    // (0, 5, 0).
    EXPECT_NEAR(5.0f, arm.GetLocalPosition()->y, 1e-6f);
}

TEST(ObjectTree, AddChildMovesANodeBetweenParents) {
    Object a("A"), b("B"), child("Child");
    a.AddChild(&child);
    EXPECT_TRUE(a.HasChild(&child));
    EXPECT_EQ("A", child.GetParentName());
    // There is no RemoveChild before this: AddChild itself has to take the node out of A's list,
    // or both parents would update it.
    b.AddChild(&child);
    EXPECT_FALSE(a.HasChild(&child));
    EXPECT_EQ(0u, a.GetChildCount());
    EXPECT_EQ(&b, child.GetParent());
    EXPECT_EQ("B", child.GetParentName());
    EXPECT_EQ(&child, b.GetChild(0));
    // An index just past the last child gives null.
    EXPECT_EQ(nullptr, b.GetChild(1));

    // RemoveChild leaves the child's parent pointer as it was.
    b.RemoveChild(&child);
    EXPECT_EQ(0u, b.GetChildCount());
    EXPECT_EQ(&b, child.GetParent());
}

TEST(ObjectTree, ChildrenUpdateOnlyWhileTheParentHasChildren) {
    Object root("Root"), child("Child");
    root.AddChild(&child);
    D3DXMATRIX moved = ToMatrix(Translation(1, 2, 3));
    child.SetLocalMatrix(moved);
    root.UpdateTree();
    EXPECT_TRUE(MatricesNear(Translation(1, 2, 3), *child.GetWorldMatrix()));
    // The update reaches a node through its parent's child list. Once taken out, the child keeps
    // the world matrix of the last pass, (1, 2, 3), although its local matrix changes to (7, 7, 7)
    // below.
    root.RemoveChild(&child);
    child.SetLocalMatrix(ToMatrix(Translation(7, 7, 7)));
    root.UpdateTree();
    EXPECT_TRUE(MatricesNear(Translation(1, 2, 3), *child.GetWorldMatrix()));
}

TEST(ObjectTree, ForEachDescendantVisitsChildrenBeforeGrandchildren) {
    Object root("Root"), a("A"), b("B"), a1("A1");
    root.AddChild(&a);
    root.AddChild(&b);
    a.AddChild(&a1);
    std::vector<std::string> visited;
    // The walk goes level by level. A depth-first walk would give A, A1, B instead, and the deep
    // chain test counts on the deepest node coming last.
    root.ForEachDescendant([&](Object *object) { visited.push_back(object->GetName()); });
    EXPECT_EQ((std::vector<std::string>{"A", "B", "A1"}), visited);
}

TEST(ObjectTree, PrintTreeIndentsEachLevel) {
    Object root("Root"), a("A"), a1("A1");
    root.AddChild(&a);
    a.AddChild(&a1);
    LogWatch log;
    // The prefix opens each line and one tab for each level follows it, with the root at level 0.
    root.PrintTree("> ");
    EXPECT_EQ(1, log.Count("> Root\n"));
    EXPECT_EQ(1, log.Count("> \tA\n"));
    EXPECT_EQ(1, log.Count("> \t\tA1\n"));
}

TEST(ObjectTree, StaticNodeKeepsItsWorldUntilMadeDynamic) {
    Object root("Root"), parent("Parent"), child("Child");
    root.AddChild(&parent);
    parent.AddChild(&child);
    root.UpdateTree();
    // The child is frozen with the identity it got from the update above, so the parent's move to
    // z = 9 must not reach it.
    child.SetStatic(true);
    parent.SetLocalMatrix(ToMatrix(Translation(0, 0, 9)));
    root.UpdateTree();
    EXPECT_TRUE(MatricesNear(Identity(), *child.GetWorldMatrix()));

    // Making the parent dynamic makes the whole subtree dynamic.
    parent.SetStatic(true);
    parent.MakeDynamic();
    EXPECT_FALSE(child.IsStatic());
    root.UpdateTree();
    EXPECT_TRUE(MatricesNear(Translation(0, 0, 9), *child.GetWorldMatrix()));

    // Setting a matrix or a position ends the static state too.
    child.SetStatic(true);
    child.SetLocalPosition(1, 0, 0);
    EXPECT_FALSE(child.IsStatic());
    child.SetStatic(true);
    child.SetWorldMatrix(ToMatrix(Identity()));
    EXPECT_FALSE(child.IsStatic());
}

TEST(ObjectTree, DistancesUseTheTableRoot) {
    Object node("Node");
    node.SetLocalPosition(1, 2, 2);
    // The world matrix is set directly, with no update after it, so the two positions differ: the
    // world one is (3, 0, 4), at distance 5 from the origin, the local one (1, 2, 2), at distance
    // 3.
    node.SetWorldMatrix(ToMatrix(Translation(3, 0, 4)));
    // The tolerance is a ten-thousandth of the expected length, which leaves room for an
    // approximate square root. The zero distance below must still be exact.
    EXPECT_NEAR(5.0f, node.DistanceTo(0, 0, 0), 5e-4f);
    EXPECT_NEAR(3.0f, node.LocalDistanceTo(0, 0, 0), 3e-4f);
    EXPECT_EQ(0.0f, node.DistanceTo(3, 0, 4));
}

// ---------------------------------------------------------------------------
// Records, names and metadata

TEST(ObjectRecord, TakesNameParentAndFirstFrame) {
    ScenePack::ObjectProperties record;
    SetObject(&record, "Crate", "Shelf", Translation(1, 2, 3));
    Object node(record);
    EXPECT_EQ("Crate", node.GetName());
    // No node called Shelf exists here. The record's parent is kept as a name, and this test does
    // not link it to a node.
    EXPECT_EQ("Shelf", node.GetParentName());
    EXPECT_TRUE(MatricesNear(Translation(1, 2, 3), *node.GetLocalMatrix()));
    EXPECT_FLOAT_EQ(1.0f / 30.0f, node.GetFrameTime());
    // The frame time comes with the record; a node built from a name alone has zero.
    EXPECT_EQ(0.0f, Object("Plain").GetFrameTime());
    EXPECT_EQ(OBJECT_TYPE_PLAIN, node.GetType());
    EXPECT_FALSE(node.HasAnimation());
    // The record's matrix counts as one frame, and a single frame is not an animation.
    EXPECT_EQ(1u, node.GetFrameCount());
}

TEST(ObjectRecord, BillboardPrefixes) {
    NodeSet nodes("node_tree");
    const Object &sign = *nodes.Find("bb3Sign");
    EXPECT_TRUE(sign.IsBillboard());
    EXPECT_TRUE(sign.IsBillboardUpFollow());
    // The other prefixes are the scene's to apply; the record alone sets nothing.
    EXPECT_FALSE(nodes.Find("bb_Tree")->IsBillboard());
    // The axis lock is set independently of the billboard state: this node has the first without
    // the second.
    EXPECT_TRUE(nodes.Find("bb_Tree")->IsBillboardAxisLocked());
    EXPECT_FALSE(nodes.Find("BB_NotABillboard")->IsBillboard());
    // The constructor that takes just a name does not read the prefix, so the same "bb3" makes no
    // billboard here.
    EXPECT_FALSE(Object("bb3Plain").IsBillboard());
}

TEST(ObjectRecord, MetadataIsParsedJson) {
    NodeSet nodes("node_tree");
    // The reference is const, and nlohmann's const operator[] must not be given a missing key, so
    // the fixture has to hold each key read below.
    const nlohmann::json &metadata = nodes.Find("Base")->GetMetadata();
    EXPECT_EQ("base", metadata["kind"]);
    EXPECT_EQ(2, metadata["tags"][1]);
    EXPECT_DOUBLE_EQ(2.5, metadata["weight"].get<double>());
    // A node without metadata answers with a JSON null, the same value that refused metadata
    // leaves behind.
    EXPECT_TRUE(nodes.Find("Arm")->GetMetadata().is_null());
}

TEST(ObjectRecord, BadMetadataLogsOnceAndLeavesItEmpty) {
    const char *const bad[] = {"{\"unclosed\": [1, 2", "{\"a\": 1 /* comments are not JSON */}",
                               "", "nul", "{} trailing"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        ScenePack::ObjectProperties record;
        SetObject(&record, "Broken");
        record.set_metadata(text);
        LogWatch log;
        std::unique_ptr<Object> node;
        // Bad metadata must not escape as an exception. The check is fatal because the lines below
        // use the node.
        ASSERT_NO_THROW(node.reset(new Object(record)));
        EXPECT_TRUE(node->GetMetadata().is_null());
        EXPECT_EQ(1, log.Count("FAILED to parse metadata of object \"Broken\""));
        // Counting line ends proves that the message above is the whole log, with no second line
        // from the parser.
        EXPECT_EQ(1, log.Count("\n"));
    }
}

namespace {

// `levels` arrays inside one another, the innermost holding `inner`.
std::string NestedArrays(size_t levels, const std::string &inner = "") {
    // For example, 3 levels around "1" give [[[1]]].
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// `levels` objects inside one another under the key "a", the innermost {"a": 1}.
std::string NestedObjects(size_t levels) {
    // For example, 2 levels give {"a":{"a":1}}.
    std::string text;
    for (size_t i = 0; i < levels; ++i)
        text += "{\"a\":";
    return text + "1" + std::string(levels, '}');
}

// An array of `count` - 1 values `item` (the array itself is one value more).
std::string ArrayOfValues(size_t count, const std::string &item) {
    // For example, a count of 4 with item "0" gives [0,0,0]: three items and the array make four
    // values. A count of 1 gives the empty array.
    std::string text = "[";
    for (size_t i = 1; i < count; ++i)
        text += (i > 1 ? "," : "") + item;
    return text + "]";
}

} // namespace

// The cases come in pairs around each bound, the last text accepted and the first refused. The two
// quotes count as bytes: 262142 characters make exactly 262144 bytes and pass, one more makes
// 262145 and fails.
TEST(ObjectRecord, MetadataPastItsBoundsIsRefusedWithOneLine) {
    const size_t maxValues = SCENE_METADATA_MAX_VALUES;
    const struct Case {
        const char *what;
        std::string text;
        const char *problem;   // null: accepted
    } cases[] = {
        {"64 levels of arrays", NestedArrays(64, "1"), nullptr},
        {"65 levels of arrays", NestedArrays(65), "it is nested deeper than 64 levels"},
        {"64 levels of objects", NestedObjects(64), nullptr},
        {"65 levels of objects", NestedObjects(65), "it is nested deeper than 64 levels"},
        {"120,000 levels", NestedArrays(120000), "it is nested deeper than 64 levels"},
        {"as many values as allowed", ArrayOfValues(maxValues, "0"), nullptr},
        {"one value more", ArrayOfValues(maxValues + 1, "0"), "it holds more than 16384 values"},
        {"empty objects", ArrayOfValues(maxValues + 1, "{}"), "it holds more than 16384 values"},
        {"as many bytes as allowed", "\"" + std::string(SCENE_METADATA_MAX_BYTES - 2, 'x') + "\"", nullptr},
        {"one byte more", "\"" + std::string(SCENE_METADATA_MAX_BYTES - 1, 'x') + "\"",
         "it has 262145 bytes, more than 262144"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScenePack::ObjectProperties record;
        SetObject(&record, "Meta");
        record.set_metadata(c.text);
        LogWatch log;
        std::unique_ptr<Object> node;
        // A parse or a copy that recursed per level would run this stack out.
        ASSERT_TRUE(RunOnSmallStack(
            [&] {
                // Parse and copy both run on the small stack, and the copy is destroyed there too.
                // The node outlives the lambda so that its metadata and the log can be checked
                // afterwards.
                node.reset(new Object(record));
                Object copy(*node, "MetaCopy");
            },
            kSmallStack, kMetadataTimeoutMs));
        if (!c.problem) {
            EXPECT_FALSE(node->GetMetadata().is_null());
            // Accepted metadata must leave the log without a single line.
            EXPECT_EQ(0, log.Count("\n")) << log.Text();
            continue;
        }
        EXPECT_TRUE(node->GetMetadata().is_null());
        // The line ends right after the problem. Inside a load, the scene file's name would stand
        // before the line end.
        EXPECT_EQ(1, log.Count(std::string("FAILED to parse metadata of object \"Meta\": ") + c.problem + "\n"))
            << log.Text();
        EXPECT_EQ(1, log.Count("\n"));
    }
}

TEST(ObjectRecord, MetadataTakesTimeInProportionToItsValues) {
    // Arrays of empty objects, ten times as many in the second; each kept.
    const auto secondsToParse = [](size_t count) {
        // The record and its text are built once, outside the timed rounds, so just the node's
        // construction is measured.
        ScenePack::ObjectProperties record;
        SetObject(&record, "Wide");
        record.set_metadata(ArrayOfValues(count, "{}"));
        double least = 1e9;
        for (int round = 0; round < 5; ++round) {
            const auto start = std::chrono::steady_clock::now();
            Object node(record);
            least = std::min(least, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            // The array itself is one of the counted values, so it holds count - 1 items. This
            // also shows that the metadata was kept; a quick refusal would make the timing
            // meaningless.
            EXPECT_EQ(count - 1, node.GetMetadata().size());
        }
        return least;
    };
    // Measured again, three times at most, while a busy machine slows the
    // many alone; a cost growing with the square passes the bound every time.
    double few = 0, many = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        few = secondsToParse(1600);
        // 16000 stays below the 16384 values one document may hold, so both sizes are parsed in
        // full.
        many = secondsToParse(16000);
        if (many < 30 * std::max(few, 0.001))
            break;
    }
    // The few take a fraction of a millisecond, within the processor's caches
    // where the many are not: they count as a millisecond at least.
    EXPECT_LT(many, 30 * std::max(few, 0.001)) << few << " s for 1,600 values, " << many << " s for 16,000";
}

TEST(ObjectRecord, MetadataOfOneLoadIsBoundTogether) {
    // Each document well inside its own bound; together past the load's.
    const size_t perObject = 16000;
    const std::string text = ArrayOfValues(perObject, "0");
    // With the bound of 1048576 values, 65 documents of 16000 fit and use 1040000, which leaves
    // 8576.
    const size_t fit = SCENE_METADATA_MAX_LOAD_VALUES / perObject;
    ScenePack::ObjectProperties record;
    SetObject(&record, "Part");
    record.set_metadata(text);
    std::vector<std::unique_ptr<Object>> nodes;
    LogWatch log;
    {
        const SceneLoadScope load("Many.scn");
        // Runs once more than fits: the 66th document needs 16000 values and finds 8576.
        for (size_t i = 0; i <= fit; ++i)
            nodes.emplace_back(new Object(record));
        // The refused document must take nothing from what is left, so the remainder is still
        // 8576.
        EXPECT_EQ(SCENE_METADATA_MAX_LOAD_VALUES - fit * perObject, load.GetMetadataValuesLeft());
    }
    // The nodes keep their metadata after the load has ended.
    for (size_t i = 0; i < fit; ++i)
        ASSERT_FALSE(nodes[i]->GetMetadata().is_null()) << i;
    EXPECT_TRUE(nodes[fit]->GetMetadata().is_null());
    EXPECT_EQ(1, log.Count("FAILED to parse metadata of object \"Part\": the scene's metadata holds more than "
                           "1048576 values (scene file Many.scn)\n"))
        << log.Text();
    EXPECT_EQ(1, log.Count("\n"));
    // A new load starts with the whole bound again, and code outside a load has only the document's.
    {
        const SceneLoadScope load("Next.scn");
        EXPECT_FALSE(Object(record).GetMetadata().is_null());
    }
    EXPECT_FALSE(Object(record).GetMetadata().is_null());
}

// What a node's metadata will hold is charged to the load's share of the
// node's kind before it is built: a light's to the lights', a camera's to the
// cameras', a geometry object's to the objects'. Past the share the node is
// built without it, after the account's one line, and nothing stays charged.
TEST(ObjectRecord, MetadataIsChargedToItsNodesShareAndLeftOutPastIt) {
    // The array holds 999 objects of one member each. Key and text are both too long for the
    // fifteen characters that common std::string implementations keep inside the object, so each
    // needs memory of its own.
    const std::string text = ArrayOfValues(1000, "{\"a key longer than fifteen\": \"a value longer than fifteen\"}");
    // The expected charge comes from the same measure for all three kinds, so what is compared
    // below is the account it goes to.
    const uint64_t bytes = MeasureSceneMetadata(text);
    // Each of the 1,000 values, its member, its key and its text.
    EXPECT_GT(bytes, 1000u * (sizeof(nlohmann::json) + 2 * 32));
    // The three nodes share one name and one text, so the cases differ just in the kind of node.
    // The scene has to outlive the lambdas below, which build from its records by reference.
    ScenePack::Scene scene;
    AddLight(scene, "Meta", ScenePack::Light::POINT, Identity())->mutable_object()->set_metadata(text);
    AddPerspectiveCamera(scene, "Meta", Identity(), 1.0f, 1.0f, 0.5f, 50.0f)->mutable_object()->set_metadata(text);
    AddNode(scene, "Meta")->mutable_object()->set_metadata(text);
    const struct Case {
        const char *node;
        SceneCost kind;
        // Returns a new node that the caller owns.
        std::function<Object *()> make;
    } cases[] = {
        {"light", SCENE_COST_LIGHT, [&] { return new Light(scene.light(0)); }},
        {"camera", SCENE_COST_CAMERA, [&] { return new Camera(scene.camera(0)); }},
        {"object", SCENE_COST_OBJECT, [&] { return new GeomObject(scene.geomobject(0), nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        {
            // This load ends with its block, before the tight one begins, so each account starts
            // from zero.
            const SceneLoadScope load("Meta.scn");
            const std::unique_ptr<Object> node(c.make());
            EXPECT_EQ(node->GetMetadata().size(), 999u);
            EXPECT_EQ(load.GetCharged(c.kind), bytes);
            EXPECT_EQ(load.GetChargedTotal(), bytes) << "no other kind is charged";
        }
        SceneLoadScope tight("Tight.scn");
        // One byte less than the metadata needs: the smallest shortage must already refuse it.
        tight.SetShare(c.kind, bytes - 1);
        LogWatch log;
        const std::unique_ptr<Object> node(c.make());
        EXPECT_TRUE(node->GetMetadata().is_null());
        // The refusal comes before anything is charged, so the total stays at zero and not at a
        // part of the bytes.
        EXPECT_EQ(tight.GetChargedTotal(), 0u);
        EXPECT_EQ(1, log.Count("ERROR: metadata of " + std::string(c.node) + " \"Meta\" of scene file Tight.scn is left "
                               "out: its " + std::to_string(bytes) + " bytes would take the load's " +
                               DescribeSceneCost(c.kind) + " past their " + std::to_string(bytes - 1) + " bytes\n"))
            << log.Text();
        EXPECT_EQ(1, log.Count("\n")) << log.Text();
    }
}

// The estimate grows with what the parse builds, for each way a text builds it.
TEST(ObjectRecord, MetadataIsChargedForWhatItsTextBuilds) {
    // A count of 1001 gives 1000 items, which is why the least values multiply by 1000.
    const struct Case {
        const char *what;
        std::string text;
        uint64_t least;   // what the values' slots and texts alone take
    } cases[] = {
        {"numbers", ArrayOfValues(1001, "12"), 1000 * sizeof(nlohmann::json)},
        {"empty arrays", ArrayOfValues(1001, "[]"), 1000 * (sizeof(nlohmann::json) + sizeof(nlohmann::json::array_t))},
        {"empty objects", ArrayOfValues(1001, "{}"),
         1000 * (sizeof(nlohmann::json) + sizeof(nlohmann::json::object_t))},
        {"long strings", ArrayOfValues(1001, "\"" + std::string(100, 's') + "\""),
         1000 * (sizeof(nlohmann::json) + sizeof(std::string) + 100)},
        {"members of long keys", "{" + [] {
             // The number at the end makes each key different. Equal keys would fall together into
             // one member, and the object would hold far less than its text suggests.
             std::string members;
             for (int i = 0; i < 1000; ++i)
                 members += (i ? ",\"" : "\"") + std::string(100, 'k') + std::to_string(i) + "\":0";
             return members;
         }() + "}",
         1000 * (sizeof(nlohmann::json) + sizeof(std::string) + 100)},
        {"nested arrays", NestedArrays(64, "1"), 64 * (sizeof(nlohmann::json) + sizeof(nlohmann::json::array_t))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t bytes = MeasureSceneMetadata(c.text);
        EXPECT_GT(bytes, c.least);
        // Not more than a few times what they take.
        EXPECT_LT(bytes, 8 * c.least);
        // A new load for each case, so the charge read below belongs to this text alone.
        const SceneLoadScope load("Meta.scn");
        ScenePack::ObjectProperties record;
        SetObject(&record, "Meta");
        record.set_metadata(c.text);
        Object node(record);
        EXPECT_FALSE(node.GetMetadata().is_null());
        // The load is charged exactly what was measured, and a plain Object counts towards the
        // objects' share.
        EXPECT_EQ(load.GetCharged(SCENE_COST_OBJECT), bytes);
    }
}

TEST(ObjectRecord, BadMetadataInALoadNamesTheSceneFile) {
    ScenePack::ObjectProperties record;
    SetObject(&record, "Broken");
    record.set_metadata("{\"unclosed\": [1, 2");
    LogWatch log;
    {
        const SceneLoadScope load("Broken.scn");
        EXPECT_TRUE(Object(record).GetMetadata().is_null());
    }
    // The parser's own reason stands between this opening and the file name at the end, so the two
    // are looked for separately. The single line end shows that they are on the same line.
    EXPECT_EQ(1, log.Count("FAILED to parse metadata of object \"Broken\": "));
    EXPECT_EQ(1, log.Count(" (scene file Broken.scn)\n"));
    EXPECT_EQ(1, log.Count("\n"));
}

TEST(ObjectRecord, CopyTakesANewNameAndTheSourcesParent) {
    NodeSet nodes("node_tree");
    Object &base = *nodes.Find("Base");
    Object &arm = *nodes.Find("Arm");
    RecordingModifier modifier;
    arm.AddModifier(&modifier);
    Object copy(arm, "ArmCopy");
    EXPECT_EQ("ArmCopy", copy.GetName());
    // Copying also enters the copy in the parent's child list, beside the source. Children and
    // modifiers stay with the source.
    EXPECT_EQ(&base, copy.GetParent());
    EXPECT_TRUE(base.HasChild(&copy));
    EXPECT_TRUE(base.HasChild(&arm));
    EXPECT_EQ(0u, copy.GetChildCount());
    EXPECT_EQ(0, copy.GetModifierCount());
    EXPECT_TRUE(MatricesNear(*arm.GetLocalMatrix(), *copy.GetLocalMatrix()));
    // The copy is a local that goes before the node set does, so it is taken out of Base's list
    // first. The same holds for baseCopy under the root.
    base.RemoveChild(&copy);

    // Metadata is copied, not shared.
    Object baseCopy(base, "BaseCopy");
    EXPECT_EQ("base", baseCopy.GetMetadata()["kind"]);
    EXPECT_NE(&base.GetMetadata(), &baseCopy.GetMetadata());
    nodes.Root().RemoveChild(&baseCopy);

    // A source without a parent gives a copy without one.
    Object lone("Lone");
    Object loneCopy(lone, "LoneCopy");
    EXPECT_EQ(nullptr, loneCopy.GetParent());
}

// ---------------------------------------------------------------------------
// Modifiers

TEST(ObjectModifiers, AppliedInOrderBeforeTheChildren) {
    Object root("Root"), child("Child");
    root.AddChild(&child);
    std::vector<std::string> order;
    RecordingModifier first("First"), second("Second");
    first.onApply = [&](Object *) { order.push_back("first"); };
    second.onApply = [&](Object *) { order.push_back("second"); };
    RecordingModifier onChild("OnChild");
    onChild.onApply = [&](Object *) { order.push_back("child"); };
    root.AddModifier(&first);
    root.AddModifier(&second);
    child.AddModifier(&onChild);
    root.UpdateTree();
    EXPECT_EQ((std::vector<std::string>{"first", "second", "child"}), order);
    // The modifier receives the node it was added to.
    EXPECT_EQ(&root, first.applied.at(0));
}

TEST(ObjectModifiers, DeferredModifierJoinsFromTheNextFrame) {
    Object node("Node");
    RecordingModifier adder("Adder"), added("Added");
    adder.onApply = [&](Object *object) {
        // Just the first application adds; otherwise the second update would add the same modifier
        // again.
        if (adder.applied.size() == 1)
            object->AddModifierDeferred(&added);
    };
    node.AddModifier(&adder);
    node.UpdateTree();
    EXPECT_EQ(0u, added.applied.size());
    // The deferred modifier is in the list by the end of the update, yet the pass that added it
    // did not apply it.
    EXPECT_EQ(2, node.GetModifierCount());
    node.UpdateTree();
    EXPECT_EQ(1u, added.applied.size());
}

TEST(ObjectModifiers, APassWalksTheListAsItStood) {
    Object node("Node");
    RecordingModifier remover("Remover"), other("Other");
    // Removes itself from the list while the pass is walking it. A walk by index over the live
    // list would then step over the modifier behind it.
    remover.onApply = [&](Object *object) { object->RemoveModifier(&remover); };
    node.AddModifier(&remover);
    node.AddModifier(&other);
    node.UpdateTree();
    // The second modifier still had its turn in the same pass, although the list shrank to one.
    EXPECT_EQ(1u, other.applied.size());
    EXPECT_EQ(1, node.GetModifierCount());
}

TEST(ObjectModifiers, FindAndIndex) {
    Object node("Node");
    RecordingModifier a("Noise"), b("Sway"), c("Noise");
    UnnamedModifier unnamed;
    node.AddModifier(&a);
    node.AddModifier(&b);
    node.AddModifier(&c);
    node.AddModifier(&unnamed);
    EXPECT_EQ(&a, node.FindModifier("Noise", 0));
    // With two modifiers called "Noise", 0 finds the first and -1 the second, while -2 and 1 find
    // nothing. So the number is not a plain index among the matches, nor does it count back from
    // the end, where -2 would be the first.
    EXPECT_EQ(&c, node.FindModifier("Noise", -1));
    EXPECT_EQ(nullptr, node.FindModifier("Noise", -2));
    EXPECT_EQ(nullptr, node.FindModifier("Noise", 1));
    EXPECT_EQ(&unnamed, node.FindModifier("Undefined", 0));
    EXPECT_EQ(nullptr, node.FindModifier("Missing", 0));
    EXPECT_EQ(&b, node.GetModifier(1));
    // GetModifier takes a plain position in the list, and both sides out of range give null: the
    // four modifiers stand at 0 to 3.
    EXPECT_EQ(nullptr, node.GetModifier(-1));
    EXPECT_EQ(nullptr, node.GetModifier(4));
    // With the first "Noise" gone, 0 finds the one that was second.
    node.RemoveModifier(&a);
    EXPECT_EQ(&c, node.FindModifier("Noise", 0));
}

// ---------------------------------------------------------------------------
// Matrix helpers

TEST(ObjectMatrices, DecomposeSplitsScaleRotationTranslation) {
    // Scale, then rotation, then translation, the order in which the parts multiply back to the
    // matrix. The three scales differ, so mixed-up axes would show, and the translation comes last
    // and stays unscaled.
    const MatrixValues m = Multiply(Multiply(Scaling(2, 3, 4), RotationZ(0.5f)),
                                    Translation(7, 8, 9));
    D3DXMATRIX scale, rotation, translation;
    DecomposeMatrix(ToMatrix(m), &scale, &rotation, &translation);
    EXPECT_TRUE(MatricesNear(Scaling(2, 3, 4), scale));
    EXPECT_TRUE(MatricesNear(RotationZ(0.5f), rotation));
    EXPECT_TRUE(MatricesNear(Translation(7, 8, 9), translation));
}

TEST(ObjectMatrices, LerpIsElementWise) {
    D3DXMATRIX out;
    LerpMatrix(ToMatrix(Translation(0, 0, 0)), ToMatrix(Multiply(Scaling(3, 3, 3), Translation(4, 8, 0))),
               0.25f, &out);
    // A quarter of the way: the diagonal goes from 1 to 3 and reaches 1.5, and the translation (4,
    // 8, 0) reaches (1, 2, 0).
    EXPECT_TRUE(MatricesNear(Multiply(Scaling(1.5f, 1.5f, 1.5f), Translation(1, 2, 0)), out));
}

TEST(ObjectMatrices, PrintMatrixWritesFourRows) {
    LogWatch log;
    PrintMatrix(GlobalLog, ToMatrix(Translation(1.5f, -2, 3)));
    EXPECT_EQ(1, log.Count("1.000000 0.000000 0.000000 0.000000\n"));
    // The translation is the fourth row, as vectors are rows.
    EXPECT_EQ(1, log.Count("1.500000 -2.000000 3.000000 1.000000\n"));
    EXPECT_EQ(4, log.Count("\n"));
}

// ---------------------------------------------------------------------------
// Deep trees: the walks keep their own stack

TEST(ObjectTreeDepth, AChainOfAHundredThousandWalksOnASmallStack) {
    const size_t depth = 100000;
    const std::string bottomName = "Link" + std::to_string(depth);
    // Collected on the small stack and checked after it has ended. Each starting value checked
    // below is one the check rejects, so a step that did not run cannot pass.
    struct Seen {
        float bottomZ = 0;
        size_t descendants = 0;
        bool playing = false, stillPlaying = true, bottomStatic = true, followerStarted = true;
        bool bottomStaticAfterMakeDynamic = true, bottomVisible = true;
        double bottomSpeed = 0;
        size_t copies = 0;
        std::string deepestCopy, log;
    } seen;
    const bool ended = RunOnSmallStack(
        [&] {
            // Built by code, not the loader: each link one step along z below the one before.
            std::vector<std::unique_ptr<GeomObject>> chain;
            chain.emplace_back(new GeomObject("Link0"));
            // Counts up to depth inclusive, so the chain has depth links below the top and the
            // last is the one named in bottomName.
            for (size_t i = 1; i <= depth; ++i) {
                chain.emplace_back(new GeomObject("Link" + std::to_string(i)));
                chain[i]->SetLocalMatrix(ToMatrix(Translation(0, 0, 1)));
                chain[i - 1]->AddChild(chain[i].get());
            }
            GeomObject &top = *chain.front(), &bottom = *chain.back();
            // The one link that is given keyframes. The frame at 0 repeats the link's own offset,
            // so it does not move the bottom away from z = depth.
            bottom.AddFrame(0, ToMatrix(Translation(0, 0, 1)));
            bottom.AddFrame(1000, ToMatrix(Translation(0, 0, 2)));

            top.UpdateTree();
            seen.bottomZ = bottom.GetPosition()->z;
            top.ForEachDescendant([&](Object *) { ++seen.descendants; });

            // Static from top to bottom, so playing from the top must clear the flag all the way
            // down to the link that has the keyframes.
            for (auto &link : chain)
                link->SetStatic(true);
            top.PlayAnimation(0, 1000, 1, -1, true, false, 0);
            seen.playing = top.IsAnimationPlaying();
            seen.bottomStatic = bottom.IsStatic();
            top.SetAnimationSpeed(2);
            seen.bottomSpeed = bottom.GetAnimationSpeed();
            top.StopAnimation(true, false);
            seen.stillPlaying = top.IsAnimationPlaying();
            // Reaches the bottom link too, which then must not start when the top plays.
            top.SetAnimationFollowsParent(false, true);
            top.PlayAnimationBlended(0, 1000, 1, 0.5f, -1, true, false, 0);
            seen.followerStarted = bottom.GetAnimationRecord().playing;

            // The play above ended the static state, so it is set again to give MakeDynamic
            // something to clear.
            for (auto &link : chain)
                link->SetStatic(true);
            top.MakeDynamic();
            seen.bottomStaticAfterMakeDynamic = bottom.IsStatic();
            top.SetVisible(false, true);
            seen.bottomVisible = bottom.IsVisible();
            D3DXVECTOR3 bound;
            // The result is not compared: what counts is that this walk, too, ends on the small
            // stack.
            top.GetWorldBoundsMax(&bound, true);

            top.PrintTree("> ");
            // The text is copied out here and searched after the run.
            seen.log = GlobalLog.GetText();

            // The caller owns the new tree. The suffix is added to the name of each link, not just
            // the top's.
            std::unique_ptr<GeomObject> copy(top.Clone("_copy", nullptr, nullptr, false, false, true, true));
            std::vector<std::unique_ptr<Object>> copies;
            // Takes ownership of each copied descendant without deleting any during the walk,
            // which still needs their child lists. The top of the copy is not among them; it has
            // its own pointer.
            copy->ForEachDescendant([&](Object *object) { copies.emplace_back(object); });
            seen.copies = copies.size();
            if (!copies.empty())
                seen.deepestCopy = copies.back()->GetName();
            // The links go in the order they came, as a scene's objects do.
            copies.clear();
            copy.reset();
            chain.clear();
        },
        kSmallStack, kChainTimeoutMs);
    // Fatal, because the collected values mean nothing unless the run came to its end.
    ASSERT_TRUE(ended) << "the walks did not run to their end";
    // Compared exactly: the sum adds ones, and a float holds each whole number up to 100000
    // without rounding.
    EXPECT_EQ(float(depth), seen.bottomZ) << "the update reached the bottom";
    EXPECT_EQ(depth, seen.descendants);
    EXPECT_TRUE(seen.playing) << "the bottom link plays with its chain";
    EXPECT_FALSE(seen.bottomStatic);
    EXPECT_EQ(2.0, seen.bottomSpeed);
    EXPECT_FALSE(seen.stillPlaying);
    EXPECT_FALSE(seen.followerStarted) << "a link that does not follow stays still";
    EXPECT_FALSE(seen.bottomStaticAfterMakeDynamic);
    EXPECT_FALSE(seen.bottomVisible);
    EXPECT_EQ(depth, seen.copies);
    EXPECT_EQ(bottomName + "_copy", seen.deepestCopy);
    // Past 64 levels the indent stays at 64 tabs and the line gives the level.
    const std::string tabs(size_t(Object::MAX_PRINTED_INDENT), '\t');
    EXPECT_NE(std::string::npos, seen.log.find("> " + tabs + "[" + std::to_string(depth) + "] " + bottomName + "\n"));
    // No line may hold a 65th tab, however deep its node.
    EXPECT_EQ(std::string::npos, seen.log.find(tabs + "\t"));
}

TEST(ObjectTreeDepth, PrintTreeGivesTheLevelPastTheIndentBound) {
    std::vector<std::unique_ptr<Object>> chain;
    chain.emplace_back(new Object("L0"));
    // Two levels past the bound of 64, so the last links are L65 and L66.
    const size_t levels = size_t(Object::MAX_PRINTED_INDENT) + 2;
    for (size_t i = 1; i <= levels; ++i) {
        chain.emplace_back(new Object("L" + std::to_string(i)));
        chain[i - 1]->AddChild(chain[i].get());
    }
    Object sibling("Sibling");
    // Stands beside L2 at level 2 and was added after it, so it is printed with two tabs.
    chain[1]->AddChild(&sibling);
    LogWatch log;
    chain[0]->PrintTree("# ");
    const std::string tabs(size_t(Object::MAX_PRINTED_INDENT), '\t');
    EXPECT_EQ(1, log.Count("# L0\n"));
    EXPECT_EQ(1, log.Count("# \t\tL2\n"));
    // The bound itself still prints without a number; the level in brackets starts at 65.
    EXPECT_EQ(1, log.Count("# " + tabs + "L64\n"));
    EXPECT_EQ(1, log.Count("# " + tabs + "[65] L65\n"));
    EXPECT_EQ(1, log.Count("# " + tabs + "[66] L66\n"));
    // The sibling of L2 follows L2's whole subtree.
    const std::string text = log.Text();
    // Printing goes depth first, unlike ForEachDescendant: the sibling waits until L2's last
    // descendant is written.
    EXPECT_LT(text.find("[66] L66\n"), text.find("# \t\tSibling\n"));
    // One line for each node: levels + 1 links, as L0 counts too, and the sibling.
    EXPECT_EQ(size_t(levels + 2), size_t(log.Count("\n")));
}
