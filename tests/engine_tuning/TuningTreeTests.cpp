#include <gtest/gtest.h>

#include "TuningTestSupport.h"

#include <climits>
#include <functional>

using Tuning::CBranch;
using Tuning::CLeaf;
using Tuning::CLeafDescription;
using Tuning::CLineCursor;
using Tuning::CValue;
using Tuning::PathComponents;

namespace {

CLeafDescription Description(int type = Tuning::VALUE_FLOAT) {
    CLeafDescription description;
    description.type = type;
    return description;
}

CLeaf &Add(CBranch &root, const std::string &path, const std::vector<float> &numbers = {0.0f},
           const CLeafDescription &description = CLeafDescription()) {
    return root.SetLeaf(Tuning::SplitPath(path), description, numbers);
}

class TuningTree : public ::testing::Test {
protected:
    TuningTree() { root.SetRoot(); }
    CBranch root;
};

} // namespace

TEST_F(TuningTree, ListsKeepCreationOrderAndBranchAndLeafMayShareAName) {
    Add(root, "Z.b");
    Add(root, "A.c");
    Add(root, "Z.a");
    Add(root, "Z");
    ASSERT_EQ(root.GetBranches().size(), 2u);
    EXPECT_EQ(root.GetBranches().front().first, "Z");
    EXPECT_EQ(root.GetBranches().back().first, "A");
    EXPECT_EQ(root.GetBranches().front().second.GetLeaves().front().first, "b");
    EXPECT_EQ(root.GetBranches().front().second.GetLeaves().back().first, "a");
    ASSERT_NE(root.FindLeaf("Z"), nullptr);
    ASSERT_NE(root.FindBranch("Z"), nullptr);
    EXPECT_EQ(root.FindLeafByPath({"Z", "a"}), &root.GetBranches().front().second.GetLeaves().back().second);
    EXPECT_EQ(root.FindLeafByPath({"Z", "x"}), nullptr);
    EXPECT_EQ(root.FindLeafByPath({"Q", "a"}), nullptr);
    EXPECT_EQ(root.FindBranchByPath({}), &root);
    EXPECT_EQ(root.FindBranchByPath({"A", "c"}), nullptr);
}

TEST_F(TuningTree, SetLeafAgainReplacesDescriptionAndValues) {
    CLeafDescription limited;
    limited.hasMin = true;
    limited.min = 1.0f;
    CLeaf &leaf = Add(root, "a.b", {1.0f, 2.0f}, limited);
    *leaf.GetFloatPointer() = 9.0f;
    CLeaf &again = Add(root, "a.b", {5.0f});
    EXPECT_EQ(&leaf, &again);
    EXPECT_EQ(TuningTest::Describe(leaf), "5");
    EXPECT_FALSE(leaf.GetValueList()[0].IsRegistered());
    EXPECT_EQ(leaf.GetValueList()[0].GetLoadedValue(), 5.0f);
}

TEST_F(TuningTree, DescriptionIsNormalisedForItsType) {
    CLeafDescription description;
    description.stepExponent = -3;
    description.precision = -2;
    description.type = Tuning::VALUE_INT;
    EXPECT_EQ(TuningTest::Describe(Add(root, "i", {1}, description)), "1 prec=0 int");
    description.type = Tuning::VALUE_BOOL;
    description.stepExponent = 2;
    description.precision = 3;
    EXPECT_EQ(TuningTest::Describe(Add(root, "b", {1}, description)), "1 prec=0 bool");
    description.type = Tuning::VALUE_FLOAT;
    EXPECT_EQ(TuningTest::Describe(Add(root, "f", {1}, description)), "1 step=2 prec=3");

    CLeaf &leaf = *root.FindLeaf("i");
    leaf.ChangeStepExponent(-1);
    EXPECT_EQ(leaf.GetDescription().stepExponent, 0);
    leaf.ChangeStepExponent(2);
    EXPECT_EQ(leaf.GetDescription().stepExponent, 2);
}

TEST_F(TuningTree, VisibilityOfEmptyBranchesAndHiddenLeaves) {
    EXPECT_TRUE(root.IsVisible());
    EXPECT_FALSE(root.IsHidden());
    EXPECT_EQ(root.GetVisibleLineCount(), 1);

    CLeafDescription hidden;
    hidden.hidden = true;
    Add(root, "Empty.x", {0}, hidden);
    CBranch &empty = *root.FindBranch("Empty");
    EXPECT_TRUE(empty.IsHidden());
    EXPECT_FALSE(empty.IsVisible());
    EXPECT_EQ(empty.GetVisibleLineCount(), 0);

    Add(root, "Light.Spot.Range");
    Add(root, "Light.Spot.Angle");
    Add(root, "Light.Ambient");
    CBranch &light = *root.FindBranch("Light");
    light.Hide();
    EXPECT_TRUE(light.IsHidden());
    EXPECT_FALSE(light.IsVisible());

    root.FindLeafByPath({"Light", "Spot", "Angle"})->GetFloatPointer();
    EXPECT_TRUE(light.IsVisible());
    EXPECT_TRUE(light.FindBranch("Spot")->IsVisible());
    EXPECT_TRUE(light.FindLeaf("Ambient")->IsHidden());
    EXPECT_TRUE(light.FindBranch("Spot")->FindLeaf("Range")->IsHidden());
}

TEST_F(TuningTree, SetExpandedAllLeavesTheRootAlone) {
    Add(root, "A.B.x");
    CLeafDescription array;
    array.array = true;
    CLeaf &list = Add(root, "A.list", {1, 2}, array);
    root.SetExpanded(true);
    root.SetExpandedAll(true);
    EXPECT_TRUE(list.IsExpanded());
    EXPECT_TRUE(root.FindBranchByPath({"A", "B"})->IsExpanded());
    root.SetExpandedAll(false);
    EXPECT_TRUE(root.IsExpanded());
    EXPECT_FALSE(root.FindBranch("A")->IsExpanded());
    EXPECT_FALSE(root.FindBranchByPath({"A", "B"})->IsExpanded());
    EXPECT_FALSE(list.IsExpanded());
}

TEST_F(TuningTree, LineCursorWalksBranchesLeavesAndArrayValues) {
    Add(root, "B.first");
    Add(root, "B.second");
    CBranch &branch = *root.FindBranch("B");
    branch.SetExpanded(true);
    struct Case {
        int line;
        const char *path;
        int valueIndex;
    } cases[] = {{0, "B", -1}, {1, "B.first", 0}, {2, "B.second", 0}};
    for (const Case &c : cases) {
        CLineCursor cursor = branch.GetLineCursor(c.line, "B");
        ASSERT_NE(cursor.node, nullptr) << c.line;
        EXPECT_EQ(cursor.path, c.path);
        EXPECT_EQ(cursor.valueIndex, c.valueIndex);
    }
    CLineCursor past = branch.GetLineCursor(3, "B");
    EXPECT_EQ(past.node, nullptr);
    EXPECT_EQ(past.valueIndex, 0);
    EXPECT_EQ(past.path, "");

    CLeafDescription array;
    array.array = true;
    CLeaf &list = Add(root, "list", {1, 2, 3}, array);
    list.SetExpanded(true);
    EXPECT_EQ(list.GetVisibleLineCount(), 4);
    for (int line = 0; line < 4; ++line)
        EXPECT_EQ(list.GetLineCursor(line, "list").valueIndex, line - 1);
}

TEST_F(TuningTree, LineOfPath) {
    Add(root, "A.x");
    Add(root, "A.y");
    CLeafDescription array;
    array.array = true;
    Add(root, "A.list", {1, 2, 3}, array);
    Add(root, "top");
    root.SetExpanded(true);
    root.FindBranch("A")->SetExpanded(true);
    struct Case {
        PathComponents path;
        int valueIndex;
        int line;
    } cases[] = {
        {{}, 0, 0},
        {{"A"}, 0, 1},
        {{"A", "x"}, 0, 2},
        {{"A", "y"}, 0, 3},
        {{"A", "list"}, -1, 4},
        {{"A", "list"}, 1, 6},
        {{"top"}, 0, 5},                // list is collapsed: one line
        {{"A", "missing"}, 0, 1},       // the deepest branch found
        {{"Missing", "x"}, 0, INT_MIN}, // a missing inner branch
    };
    for (const Case &c : cases)
        EXPECT_EQ(root.GetLineOfPath(c.path, c.valueIndex), c.line) << ::testing::PrintToString(c.path);

    // Leaves the filter disabled are not shown: INT_MIN at the level where
    // the path ends, negative above it.
    root.ApplyFilter({"X"});
    EXPECT_EQ(root.GetLineOfPath({"top"}, 0), INT_MIN);
    EXPECT_LT(root.GetLineOfPath({"A", "y"}, 0), 0);
    EXPECT_EQ(root.GetLineOfPath({"A", "x"}, 0), 2);
}

TEST_F(TuningTree, FilterMatchesSuccessiveLevels) {
    for (const char *path : {"Lights.One.Color", "Lights.Two", "Scene.SpotLight", "Scene.Range", "Scene.Other",
                             "Scene.Ranges.Far", "Scene.Ranges.Near", "Other.Range", "RootRange"})
        Add(root, path);
    auto enabled = [this]() {
        std::string text;
        std::function<void(const CBranch &, const std::string &)> walk = [&](const CBranch &b,
                                                                          const std::string &path) {
            for (const auto &child : b.GetBranches())
                walk(child.second, Tuning::JoinPath(path, child.first));
            for (const auto &child : b.GetLeaves())
                if (child.second.IsEnabled())
                    text += Tuning::JoinPath(path, child.first) + " ";
        };
        walk(root, "");
        return text;
    };

    root.ClearFilterMatches();
    root.ApplyFilter({"LIGHT"});
    EXPECT_EQ(enabled(), "Lights.One.Color Lights.Two Scene.SpotLight ");
    EXPECT_TRUE(root.HasFilterMatch());
    EXPECT_TRUE(root.FindBranch("Scene")->IsExpanded());

    root.ClearFilterMatches();
    root.ApplyFilter({"SCENE", "RANGE"});
    EXPECT_EQ(enabled(), "Scene.Ranges.Far Scene.Ranges.Near Scene.Range ");

    root.ClearFilterMatches();
    root.ApplyFilter({"", "TWO"});
    EXPECT_EQ(enabled(), "Lights.Two ");

    root.ClearFilterMatches();
    root.ApplyFilter({});
    EXPECT_EQ(enabled(), "Lights.One.Color Lights.Two Scene.Ranges.Far Scene.Ranges.Near Scene.SpotLight "
                         "Scene.Range Scene.Other Other.Range RootRange ");

    // SetExpanded clears the marks the filter left below.
    root.ApplyFilter({"NEAR"});
    EXPECT_TRUE(root.FindBranchByPath({"Scene", "Ranges"})->IsExpanded());
    root.FindBranch("Scene")->SetExpanded(false);
    EXPECT_FALSE(root.FindBranchByPath({"Scene", "Ranges"})->IsExpanded());
}

TEST_F(TuningTree, LimitsTypeAndCandidates) {
    CLeafDescription d;
    d.hasMin = true;
    d.min = 5.0f;
    d.hasMax = true;
    d.max = 3.0f;
    CValue &limited = Add(root, "limited", {0}, d).GetFirstValue();
    limited.Set(4.0f);
    EXPECT_EQ(limited.GetFloat(), 3.0f);

    CLeaf &flag = Add(root, "flag", {0}, Description(Tuning::VALUE_BOOL));
    struct Step {
        float from;
        int direction;
        float to;
    } steps[] = {{0, 1, 1}, {0, -1, 1}, {1, 1, 1}, {1, -1, 0}};
    for (const Step &s : steps) {
        flag.GetFirstValue().SetUnlimited(s.from);
        flag.StepValue(0, s.direction);
        EXPECT_EQ(flag.GetFirstValue().GetFloat(), s.to) << s.from << " " << s.direction;
    }

    EXPECT_EQ(Add(root, "int", {-2.7f}, Description(Tuning::VALUE_INT)).GetFirstValue().ToText(), "-2");
    EXPECT_EQ(Add(root, "bool", {0.5f}, Description(Tuning::VALUE_BOOL)).GetFirstValue().ToText(), "true");
    EXPECT_EQ(Add(root, "bool0", {1e-11f}, Description(Tuning::VALUE_BOOL)).GetFirstValue().ToText(), "false");
    EXPECT_EQ(Add(root, "float", {0.1f}).GetFirstValue().ToText(), "0.1000000015");
    EXPECT_EQ(Add(root, "huge", {3e9f}, Description(Tuning::VALUE_INT)).GetFirstValue().GetInt(), INT_MAX);

    CLeafDescription named;
    named.candidates = {{"A", 0.0f}, {"B", 1.0f}, {"C", 2.0f}};
    named.precision = 0;
    CLeaf &choice = Add(root, "choice", {1.0f}, named);
    CValue &value = choice.GetFirstValue();
    EXPECT_TRUE(value.GetCandidateMode());
    EXPECT_EQ(value.ToText(), "B");
    const char *cycle[] = {"A", "C"};
    for (const char *name : cycle) {
        choice.StepValue(0, -1);
        EXPECT_EQ(value.ToText(), name);
    }
    choice.StepValue(0, 1);
    EXPECT_EQ(value.ToText(), "A");
    value.SetUnlimited(1.5f); // exactly half a tolerance away from B and C
    EXPECT_EQ(value.FindCandidate(), -1);
    EXPECT_EQ(value.ToText(), "--Undefined--");
    choice.StepValue(0, 1);
    EXPECT_EQ(value.ToText(), "A");
    value.SetUnlimited(1.5f);
    choice.StepValue(0, -1);
    EXPECT_GE(value.FindCandidate(), 0);

    CLeaf &plain = Add(root, "plain", {0.0f});
    EXPECT_FALSE(plain.SetCandidateMode(0, true));
}

TEST_F(TuningTree, StepUsesTheStepExponentAndStopsAtLimits) {
    CLeafDescription d;
    d.stepExponent = -1;
    d.hasMin = true;
    d.min = 0.0f;
    CLeaf &leaf = Add(root, "x", {0.25f}, d);
    leaf.StepValue(0, 1);
    EXPECT_FLOAT_EQ(leaf.GetFirstValue().GetFloat(), 0.35f);
    for (int i = 0; i < 10; ++i)
        leaf.StepValue(0, -1);
    EXPECT_EQ(leaf.GetFirstValue().GetFloat(), 0.0f);
    leaf.StepValue(7, 1); // not a value of the leaf
    EXPECT_EQ(leaf.GetFirstValue().GetFloat(), 0.0f);
}

TEST_F(TuningTree, ParseEditText) {
    CValue &value = Add(root, "x", {7.0f}).GetFirstValue();
    struct Case {
        const char *text;
        bool result;
        float number;
    } cases[] = {{"1.5x", false, 1.5f}, {"x", false, 1.5f}, {"  -2.5", true, -2.5f}, {"", false, -2.5f}};
    for (const Case &c : cases) {
        for (const char *p = c.text; *p; ++p)
            value.AppendEditChar(*p);
        value.SetCandidateMode(true);
        EXPECT_EQ(value.ParseEditText(), c.result) << c.text;
        EXPECT_EQ(value.GetFloat(), c.number) << c.text;
        EXPECT_EQ(value.GetEditText(), "");
        EXPECT_FALSE(value.GetCandidateMode());
    }
}

TEST_F(TuningTree, EditTextShowsUntilParsed) {
    CValue &value = Add(root, "x", {7.0f}).GetFirstValue();
    value.AppendEditChar('-');
    value.AppendEditChar('3');
    EXPECT_EQ(value.ToText(), "-3");
    EXPECT_EQ(value.ToNumberText(), "7.0000000000");
}

TEST_F(TuningTree, InsertAndRemoveValues) {
    CLeafDescription d;
    d.array = true;
    d.hasMin = true;
    d.min = 1.0f;
    d.candidates = {{"Zero", 0.0f}};
    CLeaf &leaf = Add(root, "list", {5.0f}, d);
    leaf.InsertValue(0);
    leaf.InsertValue(-1);
    ASSERT_EQ(leaf.GetValueList().size(), 3u);
    EXPECT_EQ(TuningTest::Describe(leaf), "0,5,0 <1,> array {Zero=0}");
    EXPECT_TRUE(leaf.GetCandidateMode(0));
    EXPECT_FALSE(leaf.GetValueList()[0].IsRegistered());
    leaf.RemoveValue(1);
    leaf.RemoveValue(0);
    leaf.RemoveValue(0);
    EXPECT_EQ(TuningTest::Describe(leaf), "0 <1,> array {Zero=0}");
}

TEST_F(TuningTree, SetDescriptionKeepsValuesAndMovesTheirRules) {
    CLeaf &leaf = Add(root, "x", {3.0f, 4.0f});
    CLeafDescription d;
    d.hasMax = true;
    d.max = 1.0f;
    leaf.SetDescription(d);
    EXPECT_EQ(TuningTest::Describe(leaf), "3,4 <,1>");
    leaf.GetValues()[1].ApplyLimits();
    EXPECT_EQ(leaf.GetValueList()[1].GetFloat(), 1.0f);
}

TEST_F(TuningTree, ModifiedValuesOfEnabledLeaves) {
    CLeaf &leaf = Add(root, "A.x", {1.0f});
    EXPECT_FALSE(root.HasModifiedValues());
    leaf.GetFirstValue().SetUnlimited(1.0f + 1.1920929e-7f);
    EXPECT_FALSE(root.HasModifiedValues());
    leaf.GetFirstValue().SetUnlimited(1.001f);
    EXPECT_TRUE(root.HasModifiedValues());
    leaf.SetEnabled(false);
    EXPECT_FALSE(root.HasModifiedValues());
}

TEST_F(TuningTree, CursorFlagsClearThroughTheTree) {
    CLeaf &leaf = Add(root, "A.B.x");
    leaf.SetCursor(true);
    root.FindBranch("A")->SetCursor(true);
    root.ClearCursor();
    EXPECT_FALSE(leaf.HasCursor());
    EXPECT_FALSE(root.FindBranch("A")->HasCursor());
}

TEST(TuningValue, UnknownTypeShowsEmptyTextAndLogsTheCheck) {
    CLeafDescription d;
    d.type = 7;
    CValue value(1.0f, &d, false);
    TuningTest::LogCapture log;
    EXPECT_EQ(value.ToText(), "");
    EXPECT_NE(log.Text().find("Error in "), std::string::npos);
    EXPECT_NE(log.Text().find(", line "), std::string::npos);
}

TEST(TuningValue, MixActiveColor) {
    Tuning::CColor base = {0.8f, 0.2f, 0.2f, 0.5f};
    Tuning::CColor active = {0.5f, 0.5f, 0.5f, 1.0f};
    Tuning::CColor mixed = Tuning::MixActiveColor(base, active, true);
    EXPECT_FLOAT_EQ(mixed.r, 1.0f);
    EXPECT_FLOAT_EQ(mixed.g, 0.7f);
    EXPECT_FLOAT_EQ(mixed.b, 0.7f);
    EXPECT_FLOAT_EQ(mixed.a, 1.0f);
    Tuning::CColor same = Tuning::MixActiveColor(base, active, false);
    EXPECT_EQ(same.a, 0.5f);
    EXPECT_EQ(same.g, 0.2f);
}

TEST(TuningPath, SplitKeepsEmptyComponents) {
    EXPECT_EQ(Tuning::SplitPath("a..b"), PathComponents({"a", "", "b"}));
    EXPECT_EQ(Tuning::SplitPath(".a."), PathComponents({"", "a", ""}));
    EXPECT_EQ(Tuning::SplitPath(""), PathComponents({""}));
}
