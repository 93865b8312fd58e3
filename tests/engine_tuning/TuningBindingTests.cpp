/*
 * Checks a tree of float parameters addressed by dotted paths, the callbacks bound to them, the
 * redirects that move bindings to other paths, and the text filter that enables or disables
 * leaves. A binding keeps one entry under each path it names, and updates, counts and removals
 * work on those entries. Binding runs the callback at once, but writing through a returned pointer
 * runs nothing until an update call follows. The binding tests therefore bind Recorder callbacks,
 * drop the calls made so far with Take, act, and compare the text of the new calls, which pins
 * both arguments and order.
 */
#include <gtest/gtest.h>

#include "TuningTestSupport.h"
#include "tests/engine_scene_container/CostTestSupport.h"

#include <boost/bind/bind.hpp>

#include <regex>
#include <vector>

namespace {

// Records every call of the callbacks it hands out.
class Recorder {
public:
    // The callbacks handed out hold a pointer to this recorder but their own copy of the name, so
    // the recorder has to be alive, at the same address, whenever a binding runs.
    TuningControl::Callback1 One(const std::string &name) {
        return [this, name](float a) { Add(name, {a}); };
    }
    TuningControl::Callback2 Two(const std::string &name) {
        return [this, name](float a, float b) { Add(name, {a, b}); };
    }
    TuningControl::Callback3 Three(const std::string &name) {
        return [this, name](float a, float b, float c) { Add(name, {a, b, c}); };
    }
    TuningControl::Callback4 Four(const std::string &name) {
        return [this, name](float a, float b, float c, float d) { Add(name, {a, b, c, d}); };
    }
    TuningControl::Callback5 Five(const std::string &name) {
        return [this, name](float a, float b, float c, float d, float e) { Add(name, {a, b, c, d, e}); };
    }
    // "name(1,2) name(3)"
    std::string Take() {
        // Taking clears the text, so each expectation sees just the calls since the previous Take;
        // a test also uses it to discard calls it isn't about.
        std::string calls = m_calls;
        m_calls.clear();
        return calls;
    }

private:
    void Add(const std::string &name, const std::vector<float> &numbers) {
        if (!m_calls.empty())
            m_calls += ' ';
        m_calls += name + "(";
        for (size_t i = 0; i < numbers.size(); ++i) {
            char buffer[32];
            // %g drops trailing zeros, so 4.0f reads "4" in the expected strings. The longest
            // float it prints, with sign and exponent, fits the buffer together with the comma.
            std::snprintf(buffer, sizeof(buffer), "%s%g", i ? "," : "", numbers[i]);
            m_calls += buffer;
        }
        m_calls += ")";
    }
    std::string m_calls;
};

// Lists the leaves directly under the branch in the order the branch iterates them, without
// descending into sub-branches, so a test can check the order of creation.
std::vector<std::string> LeafNames(const TuningControl::CBranch &branch) {
    std::vector<std::string> names;
    for (const auto &leaf : branch.GetLeaves())
        names.push_back(leaf.first);
    return names;
}

} // namespace

TEST(TuningParameters, GetFloatCreatesWithTheDefaultOnce) {
    TuningControl tuning;
    float *number = tuning.GetFloat("A.b", 5.0f);
    EXPECT_EQ(*number, 5.0f);
    const TuningControl::CLeaf *leaf = tuning.GetRoot().FindLeafByPath({"A", "b"});
    ASSERT_NE(leaf, nullptr);
    EXPECT_TRUE(leaf->IsVisible());
    EXPECT_TRUE(leaf->GetValueList()[0].IsRegistered());
    EXPECT_TRUE(tuning.HasModifiedValues());
    // The second default, 7, is ignored: the same pointer comes back and the number stays 5. A
    // default counts only for the call that creates the parameter.
    EXPECT_EQ(tuning.GetFloat("A.b", 7.0f), number);
    EXPECT_EQ(*number, 5.0f);
}

// GetValue and GetFloat differ in registration. Both find the parsed 3 and ignore the default 9,
// but only the GetFloat call turns the existing value into a registered one, seen through the
// pointer obtained earlier.
TEST(TuningParameters, GetValueLeavesAnExistingParameterUnregistered) {
    TuningControl tuning;
    ASSERT_TRUE(tuning.GetStructLoader().ParseLine("#A.b 3", 2));
    TuningControl::CValue *value = tuning.GetValue("A.b", 9.0f);
    EXPECT_EQ(value->GetFloat(), 3.0f);
    EXPECT_FALSE(value->IsRegistered());
    EXPECT_TRUE(tuning.GetRoot().FindLeafByPath({"A", "b"})->IsVisible());
    tuning.GetFloat("A.b", 9.0f);
    EXPECT_TRUE(value->IsRegistered());
}

// Leaves and branches have separate names: while "A" is only a branch it does not exist as a
// parameter, and asking for it adds a leaf "A" beside the branch instead of failing or replacing
// it.
TEST(TuningParameters, ABranchIsNotAParameter) {
    TuningControl tuning;
    tuning.GetFloat("A.b", 1.0f);
    EXPECT_TRUE(tuning.Exists("A.b"));
    EXPECT_FALSE(tuning.Exists("A"));
    EXPECT_FALSE(tuning.Exists("A.b.c"));
    EXPECT_EQ(*tuning.GetFloat("A", 1.0f), 1.0f);
    EXPECT_NE(tuning.GetRoot().FindLeaf("A"), nullptr);
    EXPECT_NE(tuning.GetRoot().FindBranch("A"), nullptr);
}

TEST(TuningParameters, GetFloatsCreatesAnArray) {
    TuningControl tuning;
    // A missing path becomes an array holding a single 0, whereas an existing array comes back
    // whole, with each of its elements registered.
    EXPECT_EQ(tuning.GetFloats("L"), std::vector<float>({0.0f}));
    EXPECT_TRUE(tuning.GetRoot().FindLeaf("L")->IsArray());
    ASSERT_TRUE(tuning.GetStructLoader().ParseLine("#M[] 1; 2", 2));
    EXPECT_EQ(tuning.GetFloats("M"), std::vector<float>({1.0f, 2.0f}));
    for (const TuningControl::CValue &value : tuning.GetRoot().FindLeaf("M")->GetValueList())
        EXPECT_TRUE(value.IsRegistered());
}

// Empty components count as names: "a..b" is three levels with an empty one in the middle, and the
// empty path is a leaf with an empty name at the root. The visible filter treats empty components
// differently and drops them.
TEST(TuningParameters, PathsAreNeverRefused) {
    TuningControl tuning;
    *tuning.GetFloat("a..b", 2.0f) = 3.0f;
    EXPECT_EQ(*tuning.GetFloat("a..b", 0.0f), 3.0f);
    EXPECT_NE(tuning.GetRoot().FindLeafByPath({"a", "", "b"}), nullptr);
    tuning.GetFloat("", 4.0f);
    EXPECT_NE(tuning.GetRoot().FindLeaf(""), nullptr);
}

// Code may ask for a path from outside input (an effect file's parameter
// names): a path deeper than the tree holds keeps its last levels as the name
// of one leaf, so the tree's walks stay within their depth.
TEST(TuningParameters, APathDeeperThanTheTreeHoldsKeepsItsLastLevelsAsOneName) {
    // Ten levels too many, so the last name has to absorb eleven: the first MAX_PATH_DEPTH - 1
    // levels stay branches, and the remaining 10 + 1 are joined with dots into the leaf's name.
    const size_t depth = Tuning::MAX_PATH_DEPTH + 10;
    const std::string path = TuningTest::DeepPath(depth, "p");
    TuningControl tuning;
    TuningTest::LogCapture log;
    float *number = tuning.GetFloat(path, 5.0f);
    EXPECT_EQ(TuningTest::DeepestLeaf(tuning.GetRoot()), Tuning::MAX_PATH_DEPTH);
    Tuning::PathComponents held(Tuning::MAX_PATH_DEPTH, "p");
    held.back() = TuningTest::DeepPath(depth - Tuning::MAX_PATH_DEPTH + 1, "p");
    const TuningControl::CLeaf *leaf = tuning.GetRoot().FindLeafByPath(held);
    ASSERT_NE(leaf, nullptr);
    *number = 6.0f;
    EXPECT_EQ(leaf->GetValueList()[0].GetFloat(), 6.0f);
    EXPECT_EQ(log.Text(), "TuningControl: parameter \"" + path + "\" has more than " +
                             std::to_string(Tuning::MAX_PATH_DEPTH) + " levels; its last levels form one name\n");

    // The same path finds the same parameter, and nothing more is logged.
    EXPECT_TRUE(tuning.Exists(path));
    EXPECT_EQ(tuning.GetFloat(path, 7.0f), number);
    EXPECT_EQ(*number, 6.0f);
    // Binding shortens the path in the same way as GetFloat does, so the callback receives the 6
    // written above and not the 0 of a newly created leaf.
    Recorder recorder;
    tuning.BindParameter(path, recorder.One("deep"));
    EXPECT_EQ(recorder.Take(), "deep(6)");
    EXPECT_EQ(TuningTest::DeepestLeaf(tuning.GetRoot()), Tuning::MAX_PATH_DEPTH);
    EXPECT_EQ(log.Text(), "TuningControl: parameter \"" + path + "\" has more than " +
                             std::to_string(Tuning::MAX_PATH_DEPTH) + " levels; its last levels form one name\n");

    // The tree holds the same bound whoever calls it.
    Tuning::CBranch root;
    // Here the path goes straight into a bare tree, without a TuningControl in front of it, so the
    // limit has to be kept by SetLeaf itself.
    root.SetRoot();
    root.SetLeaf(Tuning::SplitPath(TuningTest::DeepPath(depth, "q")), Tuning::CLeafDescription(), {1.0f});
    EXPECT_EQ(TuningTest::DeepestLeaf(root), Tuning::MAX_PATH_DEPTH);
}

TEST(TuningBindings, OneParameterRunsAtOnceAndOnEveryUpdate) {
    TuningControl tuning;
    Recorder calls;
    tuning.BindParameter("x", calls.One("f"));
    EXPECT_EQ(calls.Take(), "f(0)");
    *tuning.GetFloatPointer("x") = 4.0f;
    tuning.UpdateAllBindings();
    EXPECT_EQ(calls.Take(), "f(4)");
    tuning.UpdateBindings("x");
    // Nothing is bound to "y", so this update adds no call, and the single f(4) below comes from
    // the update of "x".
    tuning.UpdateBindings("y");
    EXPECT_EQ(calls.Take(), "f(4)");
}

// The leaves appear as r, q, p although the callback still receives its arguments as p, q, r. Code
// that shows or saves the tree in creation order sees the reversed order.
TEST(TuningBindings, SeveralParametersCreateTheirLeavesLastFirst) {
    TuningControl tuning;
    Recorder calls;
    tuning.BindParameters3("p", "q", "r", calls.Three("g"));
    EXPECT_EQ(calls.Take(), "g(0,0,0)");
    EXPECT_EQ(LeafNames(tuning.GetRoot()), std::vector<std::string>({"r", "q", "p"}));
    *tuning.GetFloatPointer("q") = 2.0f;
    tuning.UpdateAllBindings();
    // Updating everything goes entry by entry, so a binding of three parameters runs three times
    // with the same arguments; updating "q" alone runs it once.
    EXPECT_EQ(calls.Take(), "g(0,2,0) g(0,2,0) g(0,2,0)");
    tuning.UpdateBindings("q");
    EXPECT_EQ(calls.Take(), "g(0,2,0)");
}

TEST(TuningBindings, TwoFourAndFiveParametersInArgumentOrder) {
    TuningControl tuning;
    ASSERT_TRUE(tuning.GetStructLoader().ParseLine("v.a 1", 2));
    ASSERT_TRUE(tuning.GetStructLoader().ParseLine("v.b 2", 2));
    ASSERT_TRUE(tuning.GetStructLoader().ParseLine("v.c 3", 2));
    ASSERT_TRUE(tuning.GetStructLoader().ParseLine("v.d 4", 2));
    ASSERT_TRUE(tuning.GetStructLoader().ParseLine("v.e 5", 2));
    Recorder calls;
    tuning.BindParameters2("v.b", "v.a", calls.Two("two"));
    tuning.BindParameters4("v.a", "v.b", "v.c", "v.d", calls.Four("four"));
    tuning.BindParameters5("v.e", "v.d", "v.c", "v.b", "v.a", calls.Five("five"));
    EXPECT_EQ(calls.Take(), "two(2,1) four(1,2,3,4) five(5,4,3,2,1)");
    tuning.UpdateBindings("v.c");
    // The two-parameter binding names only v.a and v.b, so a change of v.c leaves it alone.
    EXPECT_EQ(calls.Take(), "four(1,2,3,4) five(5,4,3,2,1)");
    // A binding that names a path twice runs twice for it.
    tuning.BindParameters2("v.a", "v.a", calls.Two("twice"));
    calls.Take();
    tuning.UpdateBindings("v.a");
    // Under one path the callbacks run by number of parameters first and in binding order within
    // that: "twice" was bound last, yet runs before "four" and "five".
    EXPECT_EQ(calls.Take(), "two(2,1) twice(1,1) twice(1,1) four(1,2,3,4) five(5,4,3,2,1)");
}

TEST(TuningBindings, BoostBindCallbacks) {
    struct Light {
        void SetRange(float range) { this->range = range; }
        // The weights 1, 10 and 100 give each channel its own digit, so a G of 1 must yield 10;
        // swapped arguments would yield 1 or 100.
        void SetColor(float r, float g, float b) { color = r + 10 * g + 100 * b; }
        float range = -1.0f;
        float color = -1.0f;
    } light;
    TuningControl tuning;
    ASSERT_TRUE(tuning.GetStructLoader().ParseLine("Light.Range 25", 2));
    using boost::placeholders::_1;
    using boost::placeholders::_2;
    using boost::placeholders::_3;
    tuning.BindParameter("Light.Range", boost::bind(&Light::SetRange, &light, _1));
    tuning.BindParameters3("Light.R", "Light.G", "Light.B", boost::bind(&Light::SetColor, &light, _1, _2, _3));
    EXPECT_EQ(light.range, 25.0f);
    // The change from -1 to 0 shows that the bound member ran during binding, with three newly
    // created zeros.
    EXPECT_EQ(light.color, 0.0f);
    *tuning.GetFloatPointer("Light.G") = 1.0f;
    tuning.UpdateAllBindings();
    EXPECT_EQ(light.color, 10.0f);
}

// Only a one-parameter callback receives the number passed in. A callback of several parameters
// reads the stored values, so with 7 stored and 2 passed the calls are f(2) and g(7,0), and the
// stored 7 is still there for the second notification.
TEST(TuningBindings, NotifyValueChangedPassesTheNumberItIsGiven) {
    struct Listener : TuningControl::CChangeListener {
        void OnValueChanged(const std::string &path, float &number) override {
            seen += path + "=" + std::to_string(int(number)) + " ";
        }
        std::string seen;
    } listener;
    TuningControl tuning;
    Recorder calls;
    tuning.BindParameter("x", calls.One("f"));
    tuning.BindParameters2("x", "y", calls.Two("g"));
    calls.Take();
    *tuning.GetFloatPointer("x") = 7.0f;
    tuning.NotifyValueChanged(2.0f, "x");
    EXPECT_EQ(calls.Take(), "f(2) g(7,0)");
    tuning.SetChangeListener(&listener);
    tuning.NotifyValueChanged(3.0f, "x");
    EXPECT_EQ(listener.seen, "x=3 ");
    EXPECT_EQ(calls.Take(), "f(3) g(7,0)");
}

// The entry is stored even though its first run throws, so the count is 1 and the next update
// throws again. Code that catches the exception still has the binding to remove.
TEST(TuningBindings, ACallbackWithoutTargetRaisesWhenItRuns) {
    TuningControl tuning;
    EXPECT_THROW(tuning.BindParameter("x", TuningControl::Callback1()), boost::bad_function_call);
    EXPECT_EQ(tuning.GetBindingCount(), 1u);
    EXPECT_THROW(tuning.UpdateAllBindings(), boost::bad_function_call);
}

TEST(TuningBindings, RemoveBindingsByPatternKeepsTheOtherEntriesOfABinding) {
    TuningControl tuning;
    Recorder calls;
    tuning.BindParameters3("p", "q", "r", calls.Three("g"));
    tuning.BindParameter("q", calls.One("f"));
    calls.Take();
    // The pattern takes away f and the middle entry of g. The entries of g under p and r remain,
    // so a full update runs g twice, still with all three arguments, because the leaf "q" itself
    // is kept.
    tuning.RemoveBindings("q");
    tuning.UpdateAllBindings();
    EXPECT_EQ(calls.Take(), "g(0,0,0) g(0,0,0)");
    EXPECT_NE(tuning.GetRoot().FindLeaf("q"), nullptr);
    EXPECT_THROW(tuning.RemoveBindings("("), std::regex_error);
    // The invalid pattern throws without removing anything: the two entries left are those of g
    // under p and r.
    EXPECT_EQ(tuning.GetBindingCount(), 2u);
}

TEST(TuningBindings, RemoveBindingsOfAnOwner) {
    TuningControl tuning;
    Recorder calls;
    int material = 0, other = 0;
    tuning.BindParameter("m.a", calls.One("a"), &material);
    tuning.BindParameters2("m.a", "m.b", calls.Two("ab"), &material);
    tuning.BindParameter("m.a", calls.One("kept"), &other);
    tuning.BindParameter("m.a", calls.One("free"));
    calls.Take();
    tuning.RemoveBindingsOf(&material);
    // A null owner matches nothing, so the binding made without an owner survives this call, as
    // "free(0)" below shows.
    tuning.RemoveBindingsOf(nullptr);
    tuning.UpdateAllBindings();
    EXPECT_EQ(calls.Take(), "kept(0) free(0)");
}

// Materials whose names collide bind the same paths: removing one owner's
// bindings costs what they are, not every binding under their paths.
TEST(TuningBindings, RemovingOwnersOfOnePathCostsTheirBindings) {
    double seconds[2] = {0, 0};
    MeasureGrowth(seconds, [&] {
        for (int size = 0; size < 2; ++size) {
            const int owners = size == 0 ? 500 : 5000;
            // The address of each element serves as an owner's identity, so the vector gets its
            // full size here and is not resized while the bindings exist.
            std::vector<int> tokens(owners);
            std::unique_ptr<TuningControl> tuning;
            seconds[size] = ShortestSeconds(
                3,
                [&] {
                    // The timed step removes every binding, so each repetition needs a newly
                    // filled control. Each owner adds two entries under "m.a" and one under "m.b",
                    // which makes 10,000 entries under "m.a" for 5,000 owners; searching them all
                    // for each owner would cost about a hundred times the small case.
                    tuning.reset(new TuningControl);
                    for (int &token : tokens) {
                        tuning->BindParameter("m.a", [](float) {}, &token);
                        tuning->BindParameters2("m.a", "m.b", [](float, float) {}, &token);
                    }
                },
                [&] {
                    // The last bound goes first, as objects made in order are destroyed.
                    for (auto token = tokens.rbegin(); token != tokens.rend(); ++token)
                        tuning->RemoveBindingsOf(&*token);
                });
            EXPECT_EQ(0u, tuning->GetBindingCount());
        }
    });
    // The smaller time is raised to a minimum before it is multiplied, so that a first measurement
    // near zero doesn't set a limit made of timer noise.
    EXPECT_LT(seconds[1], TEN_TIMES_THE_ITEMS_AT_MOST * std::max(seconds[0], SHORTEST_COMPARED_SECONDS))
        << seconds[0] << " s for 500 owners, " << seconds[1] << " s for 5,000";
}

// Redirects move a binding to its new path; removing it by owner still finds it.
TEST(TuningBindings, RemovingAnOwnerAfterARedirect) {
    TuningControl tuning;
    Recorder calls;
    int owner = 0, other = 0;
    tuning.BindParameter("m.a", calls.One("moved"), &owner);
    tuning.BindParameter("m.a", calls.One("kept"), &other);
    // The rule is applied to the existing bindings as it is added, so both owners' entries are
    // already under "n.a" when the removal runs.
    tuning.AddRedirect("m\\.a", "n.a");
    calls.Take();
    tuning.RemoveBindingsOf(&owner);
    EXPECT_EQ(1u, tuning.GetBindingCount());
    tuning.UpdateBindings("n.a");
    EXPECT_EQ(calls.Take(), "kept(0)");
}

TEST(TuningBindings, ACallbackMayRemoveBindingsWhileTheyRun) {
    TuningControl tuning;
    Recorder calls;
    int owner = 0;
    // This binding has to come first: its callback runs during binding too, when the owner has
    // nothing to lose. Bound after "b" and "c", it would remove them before the update under test.
    tuning.BindParameter("a", [&](float) { tuning.RemoveBindingsOf(&owner); });
    tuning.BindParameter("b", calls.One("b"), &owner);
    tuning.BindParameter("c", calls.One("c"), &owner);
    calls.Take();
    tuning.UpdateAllBindings();
    // The entries of "b" and "c" were due in this same update but are gone by their turn, so a
    // removal takes effect within the running pass.
    EXPECT_EQ(calls.Take(), "");
    EXPECT_EQ(tuning.GetBindingCount(), 1u);
    // A binding made inside a run waits for the next run.
    tuning.BindParameter("d", [&](float) { tuning.BindParameter("e", calls.One("e")); });
    calls.Take();
    tuning.UpdateBindings("d");
    // Running "d" binds "e" once more, and the one call recorded is the immediate run of that new
    // binding; the earlier "e" does not run.
    EXPECT_EQ(calls.Take(), "e(0)");
}

TEST(TuningRedirects, FormatExpansion) {
    TuningControl tuning;
    // In the format, & stands for the whole path and \1 to \9 for groups, where an unmatched or
    // missing group gives nothing. Any other escaped character stands for itself, and a lone
    // backslash at the end vanishes. For "ac.rest" the groups are "a", empty and "rest", hence
    // "arest".
    tuning.AddRedirect("(a)(b)?c\\.(.*)", "[&] \\1\\2\\3 \\x\\\\ \\9\\");
    EXPECT_EQ(tuning.ApplyRedirect("ac.rest"), "[ac.rest] arest x\\ ");
    EXPECT_EQ(tuning.ApplyRedirect("abc.d"), "[abc.d] abd x\\ ");
    // The pattern has to match the whole path, so the leading x prevents a match, and an empty
    // result means that no rule applies.
    EXPECT_EQ(tuning.ApplyRedirect("xac.d"), "");
    tuning.AddRedirect(".*", "first");
    tuning.AddRedirect(".*", "second");
    // Rules are tried in the order they were added and the first match wins.
    EXPECT_EQ(tuning.ApplyRedirect("anything"), "first");
}

TEST(TuningRedirects, TheSceneRuleMovesBumpMaterials) {
    TuningControl tuning;
    Recorder calls;
    tuning.BindParameter("Scene.Materials.bump_stone_a.Strength", calls.One("stone"));
    tuning.BindParameter("Scene.Materials.wood.Strength", calls.One("wood"));
    *tuning.GetFloatPointer("Scene.Materials.bump_stone_a.Strength") = 3.0f;
    calls.Take();
    // The lazy first group stops at the next underscore, so "bump_stone_a.Strength" gives "stone"
    // and "Strength". A name without a second underscore doesn't match.
    tuning.AddRedirect(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
    // The value stays behind: the binding now reads a new parameter that starts at 0, not the 3
    // set on the old path, whose leaf remains but is hidden.
    EXPECT_EQ(calls.Take(), "stone(0)");
    EXPECT_TRUE(tuning.GetRoot().FindLeafByPath({"Scene", "Materials", "bump_stone_a", "Strength"})->IsHidden());
    EXPECT_TRUE(tuning.Exists("BumpMaterials.stone.Strength"));
    *tuning.GetFloatPointer("BumpMaterials.stone.Strength") = 8.0f;
    tuning.UpdateAllBindings();
    EXPECT_EQ(calls.Take(), "stone(8) wood(0)");
    // Bindings made later stay where they are until the next AddRedirect.
    tuning.BindParameter("Scene.Materials.Bump_iron_b.Strength", calls.One("iron"));
    EXPECT_EQ(calls.Take(), "iron(0)");
    EXPECT_FALSE(tuning.Exists("BumpMaterials.iron.Strength"));
    // This rule matches none of the paths, but adding it applies all the rules again, and that
    // moves the iron binding. The stone binding's new path no longer matches the scene rule, so it
    // isn't run again.
    tuning.AddRedirect("nothing", "x");
    EXPECT_EQ(calls.Take(), "iron(0)");
    EXPECT_TRUE(tuning.Exists("BumpMaterials.iron.Strength"));
}

// A rule whose result is empty, or the path itself, moves nothing.
TEST(TuningRedirects, RulesThatMoveNothing) {
    struct Case {
        const char *pattern;
        // The first format names a group the pattern lacks and so expands to nothing; the other
        // two rebuild "a.b" itself. In each case the binding must not run and its leaf must not be
        // hidden.
        const char *format;
    } cases[] = {{"a\\.(.*)", "\\5"}, {"a\\.b|c", "&"}, {"(a)\\.(b)", "\\1.\\2"}};
    for (const Case &c : cases) {
        TuningControl tuning;
        Recorder calls;
        tuning.BindParameter("a.b", calls.One("f"));
        calls.Take();
        tuning.AddRedirect(c.pattern, c.format);
        EXPECT_EQ(calls.Take(), "") << c.pattern;
        EXPECT_FALSE(tuning.GetRoot().FindLeafByPath({"a", "b"})->IsHidden()) << c.pattern;
        EXPECT_EQ(tuning.GetBindingCount(), 1u);
        tuning.UpdateBindings("a.b");
        EXPECT_EQ(calls.Take(), "f(0)") << c.pattern;
    }
}

TEST(TuningRedirects, RulesThatFormACycleMoveEachBindingOnce) {
    TuningControl tuning;
    Recorder calls;
    tuning.AddRedirect("b", "a");
    tuning.BindParameter("a", calls.One("a"));
    tuning.BindParameter("b", calls.One("b"));
    *tuning.GetFloatPointer("b") = 2.0f;
    calls.Take();
    tuning.AddRedirect("a", "b");
    // The two bindings swap paths while the values stay put: callback "b" now reads "a", which is
    // 0, and callback "a" reads "b", which is 2. Following the rules until none matched would
    // never end.
    EXPECT_EQ(calls.Take(), "b(0) a(2)");
    tuning.UpdateBindings("a");
    EXPECT_EQ(calls.Take(), "b(0)");
    EXPECT_EQ(tuning.GetBindingCount(), 2u);
    tuning.AddRedirect("c", "d");
    // Adding an unrelated rule applies the cycle once more, so both bindings return to their first
    // paths.
    EXPECT_EQ(calls.Take(), "a(0) b(2)");
}

TEST(TuningRedirects, AnInvalidPatternChangesNothing) {
    TuningControl tuning;
    Recorder calls;
    tuning.BindParameter("a", calls.One("a"));
    EXPECT_THROW(tuning.AddRedirect("[", "b"), std::regex_error);
    // The exception leaves no rule behind, and the control still accepts the valid rule added
    // next.
    EXPECT_EQ(tuning.ApplyRedirect("a"), "");
    tuning.AddRedirect("a", "b");
    EXPECT_EQ(tuning.ApplyRedirect("a"), "b");
}

TEST(TuningFilter, TextIsRebuiltFromItsComponents) {
    TuningControl tuning;
    struct Case {
        const char *typed;
        const char *text;
        Tuning::PathComponents components;
    } cases[] = {
        {"LI..CO", "LI.CO", {"LI", "CO"}},
        {"LI.", "LI.", {"LI"}},
        {"LI-CO", "LI", {"LI"}},
        {"A . B", "A.B", {"A", "B"}},
        {"...", "", {}},
        {"", "", {}},
    };
    for (const Case &c : cases) {
        tuning.GetVisibleFilter().SetText(c.typed);
        EXPECT_EQ(tuning.GetVisibleFilter().GetText(), c.text) << c.typed;
        EXPECT_EQ(tuning.GetVisibleFilter().GetComponents(), c.components) << c.typed;
    }
}

TEST(TuningFilter, TypingAndBackspace) {
    TuningControl tuning;
    tuning.GetFloat("Lights.Spot", 0);
    tuning.GetFloat("Scene.Range", 0);
    TuningControl::CVisibleFilter &filter = tuning.GetVisibleFilter();
    for (char c : std::string("LIG"))
        filter.AppendChar(c);
    EXPECT_EQ(filter.GetText(), "LIG");
    // Each typed character applies the filter at once. "LIG" disables Scene.Range and keeps
    // Lights.Spot, so letter case doesn't matter.
    EXPECT_FALSE(tuning.GetRoot().FindLeafByPath({"Scene", "Range"})->IsEnabled());
    EXPECT_TRUE(tuning.GetRoot().FindLeafByPath({"Lights", "Spot"})->IsEnabled());
    filter.Backspace();
    EXPECT_EQ(filter.GetText(), "LI");
    filter.Clear();
    EXPECT_TRUE(tuning.GetRoot().FindLeafByPath({"Scene", "Range"})->IsEnabled());
    // Backspace on an empty filter has nothing to remove and must leave it empty.
    filter.Backspace();
    EXPECT_EQ(filter.GetText(), "");
}
