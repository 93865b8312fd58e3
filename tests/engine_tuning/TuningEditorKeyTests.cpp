#include <gtest/gtest.h>

#include "TuningTestSupport.h"

#include <windows.h>

#include <cmath>

namespace {

// Holds Shift or Ctrl down in this thread's key state while it lives.
class HeldKey {
public:
    explicit HeldKey(int key) : m_key(key) { Set(0x80); }
    ~HeldKey() { Set(0); }

private:
    void Set(BYTE state) {
        BYTE keys[256];
        GetKeyboardState(keys);
        keys[m_key] = state;
        SetKeyboardState(keys);
    }
    int m_key;
};

const unsigned KEY_BACKSPACE = 8, KEY_TAB = 9, KEY_ENTER = 13, KEY_DELETE = 46, KEY_NUMPAD_PLUS = 107,
               KEY_NUMPAD_MINUS = 109, KEY_F5 = 116, KEY_F6 = 117, KEY_MINUS = 189, KEY_PERIOD = 190;

// An editor over a small tree, switched on, cursor on the root line:
//   0 - --------
//   1   + Light          (Range, Color[] with 3 values)
//   2   + Scene          (Exposure, Mode {Low, High})
//   3   + Tuning         (EnableDraw)
//   4     Speed          (int, min 0)
class TuningEditorKeys : public ::testing::Test {
protected:
    void SetUp() override {
        Tuning::CStructLoader &loader = tuning.GetStructLoader();
        for (const char *line : {"Light.Range 25 <0, 30>", "Light.Color[] 1; 2; 3", "Scene.Exposure 1.5 0.1",
                                 "Scene.Mode 0 {Low = 0} {High = 1}", "Speed 3 <0, > (int)", "Tuning.EnableDraw 1"})
            ASSERT_TRUE(loader.ParseLine(line, 2)) << line;
        for (const char *path : {"Light.Range", "Light.Color", "Scene.Exposure", "Scene.Mode", "Speed"})
            tuning.GetFloatPointer(path);
        tuning.GetRoot().SetExpanded(true);
        tuning.MoveCursor(0);
    }

    void Press(unsigned code, int times = 1) {
        for (int i = 0; i < times; ++i)
            tuning.OnKeyDown(code);
    }
    void Type(const char *keys) {
        for (const char *k = keys; *k; ++k)
            Press((unsigned char)*k);
    }
    // Moves the cursor onto the line of path.
    void GoTo(const char *path, int valueIndex = -1) {
        tuning.ExpandToPath(Tuning::SplitPath(path), valueIndex);
        ASSERT_EQ(tuning.GetCursor().path, path);
    }
    const Tuning::CLeaf &Leaf(const char *path) { return *tuning.GetRoot().FindLeafByPath(Tuning::SplitPath(path)); }
    float Number(const char *path, int index = 0) { return Leaf(path).GetValueList()[size_t(index)].GetFloat(); }

    TuningControl tuning;
};

} // namespace

TEST_F(TuningEditorKeys, KeysWaitForEnableDraw) {
    TuningControl fresh;
    ASSERT_TRUE(fresh.GetStructLoader().ParseLine("a.b 1", 2));
    fresh.GetRoot().SetExpanded(true);
    fresh.MoveCursor(0);
    std::vector<float> seen;
    fresh.BindParameter("Tuning.EnableDraw", [&seen](float n) { seen.push_back(n); });
    seen.clear();
    fresh.OnKeyDown('A');
    EXPECT_EQ(fresh.GetCursorLine(), 0);
    fresh.OnKeyDown('X');
    EXPECT_EQ(seen, std::vector<float>({1.0f}));
    fresh.OnKeyDown('A');
    EXPECT_EQ(fresh.GetCursorLine(), 1);
    fresh.OnKeyDown('X');
    EXPECT_EQ(seen, std::vector<float>({1.0f, 0.0f}));
    EXPECT_EQ(*fresh.GetFloatPointer("Tuning.EnableDraw"), 0.0f);
}

TEST_F(TuningEditorKeys, TheFirstKeyCreatesEnableDrawSwitchedOff) {
    TuningControl fresh;
    fresh.OnKeyDown('A');
    ASSERT_TRUE(fresh.Exists("Tuning.EnableDraw"));
    EXPECT_EQ(*fresh.GetFloatPointer("Tuning.EnableDraw"), 0.0f);
    EXPECT_TRUE(fresh.GetRoot().FindLeafByPath({"Tuning", "EnableDraw"})->GetValueList()[0].IsRegistered());
    // No cursor node yet: keys that act on it do nothing.
    fresh.OnKeyDown('X');
    for (unsigned code : {KEY_ENTER, KEY_TAB, unsigned('W'), unsigned('N'), KEY_NUMPAD_PLUS, unsigned('5')})
        fresh.OnKeyDown(code);
    {
        HeldKey shift(VK_SHIFT);
        fresh.OnKeyDown(KEY_DELETE);
    }
    EXPECT_EQ(fresh.GetCursor().node, nullptr);
    EXPECT_EQ(*fresh.GetFloatPointer("Tuning.EnableDraw"), 1.0f);
    EXPECT_FALSE(fresh.GetRoot().FindLeafByPath({"Tuning", "EnableDraw"})->IsHidden());
}

TEST_F(TuningEditorKeys, CursorStaysInsideTheLines) {
    Press('Q');
    EXPECT_EQ(tuning.GetCursorLine(), 0);
    EXPECT_EQ(tuning.GetCursor().valueIndex, -1);
    Press('A', 10);
    EXPECT_EQ(tuning.GetCursorLine(), 4);
    EXPECT_EQ(tuning.GetCursor().path, "Speed");
    EXPECT_TRUE(Leaf("Speed").HasCursor());
    Press('Q');
    EXPECT_EQ(tuning.GetCursor().path, "Tuning");
    EXPECT_FALSE(Leaf("Speed").HasCursor());
}

TEST_F(TuningEditorKeys, TabOpensAndClosesBranchesAndArrays) {
    Press(KEY_TAB);
    EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 1);
    Press(KEY_TAB);
    EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 5);
    Press('A');
    Press(KEY_TAB);
    EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 7);
    Press('A', 2);
    EXPECT_EQ(tuning.GetCursor().path, "Light.Color");
    EXPECT_EQ(tuning.GetCursor().valueIndex, -1);
    Press(KEY_TAB);
    EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 10);
    Press('A');
    EXPECT_EQ(tuning.GetCursor().valueIndex, 0);
    Press(KEY_TAB); // on a value: nothing
    EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 10);
}

TEST_F(TuningEditorKeys, FunctionKeysExpandAndCollapseEverything) {
    Press(KEY_F5);
    EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 1 + (1 + 1 + 4) + (1 + 2) + (1 + 1) + 1);
    GoTo("Scene.Mode");
    Press(KEY_F6);
    EXPECT_TRUE(tuning.GetRoot().IsExpanded());
    EXPECT_FALSE(Leaf("Light.Color").IsExpanded());
    EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 5);
    EXPECT_EQ(tuning.GetCursorLine(), 0);
    EXPECT_EQ(tuning.GetCursor().path, "");
}

TEST_F(TuningEditorKeys, TypingANumberAndEnter) {
    std::vector<float> seen;
    tuning.BindParameter("Scene.Exposure", [&seen](float n) { seen.push_back(n); });
    seen.clear();
    GoTo("Scene.Exposure");
    Type("1");
    Press(KEY_PERIOD);
    Type("5");
    Press(KEY_NUMPAD_MINUS); // makes the text unreadable as a whole
    EXPECT_EQ(Leaf("Scene.Exposure").GetValueList()[0].ToText(), "1.5-");
    EXPECT_TRUE(seen.empty());
    Press(KEY_ENTER);
    EXPECT_EQ(Number("Scene.Exposure"), 1.5f);
    EXPECT_EQ(seen, std::vector<float>({1.5f}));
    Press(KEY_MINUS);
    Type("2");
    Press(KEY_ENTER);
    EXPECT_EQ(Number("Scene.Exposure"), -2.0f);

    GoTo("Speed");
    Press(KEY_MINUS);
    Press(KEY_ENTER);
    EXPECT_EQ(Number("Speed"), 3.0f);
    EXPECT_EQ(Leaf("Speed").GetValueList()[0].GetEditText(), "");
}

TEST_F(TuningEditorKeys, StepsStopAtTheLimitsAndCandidatesCycle) {
    GoTo("Speed");
    Press('S', 5);
    EXPECT_EQ(Number("Speed"), 0.0f);
    Press('W');
    EXPECT_EQ(Number("Speed"), 1.0f);
    Press('D'); // an int leaf never steps by less than 1
    Press('W');
    EXPECT_EQ(Number("Speed"), 2.0f);
    Press('E');
    Press('W');
    EXPECT_EQ(Number("Speed"), 12.0f);

    GoTo("Scene.Mode");
    std::vector<float> seen;
    tuning.BindParameter("Scene.Mode", [&seen](float n) { seen.push_back(n); });
    seen.clear();
    EXPECT_TRUE(Leaf("Scene.Mode").GetCandidateMode(0));
    Press('W');
    EXPECT_EQ(Leaf("Scene.Mode").GetValueList()[0].ToText(), "High");
    Press('W');
    EXPECT_EQ(Leaf("Scene.Mode").GetValueList()[0].ToText(), "Low");
    Press('N');
    EXPECT_FALSE(Leaf("Scene.Mode").GetCandidateMode(0));
    Press('W');
    EXPECT_EQ(Leaf("Scene.Mode").GetValueList()[0].ToText(), "1.0000000000");
    Press('N');
    EXPECT_EQ(Leaf("Scene.Mode").GetValueList()[0].ToText(), "High");
    EXPECT_EQ(seen, std::vector<float>({1.0f, 0.0f, 0.0f, 1.0f, 1.0f}));

    GoTo("Light.Range");
    Press('N'); // no candidates: stays off
    EXPECT_FALSE(Leaf("Light.Range").GetCandidateMode(0));
}

TEST_F(TuningEditorKeys, ArrayValuesAreInsertedAndRemoved) {
    GoTo("Light.Color");
    Press(KEY_NUMPAD_PLUS); // collapsed: nothing
    EXPECT_EQ(Leaf("Light.Color").GetValueList().size(), 3u);
    Press(KEY_TAB);
    Press(KEY_NUMPAD_PLUS);
    EXPECT_EQ(TuningTest::Describe(Leaf("Light.Color")), "0,1,2,3 array");
    EXPECT_EQ(tuning.GetCursor().valueIndex, 0);
    Press('A', 2);
    Press(KEY_NUMPAD_PLUS);
    EXPECT_EQ(TuningTest::Describe(Leaf("Light.Color")), "0,1,2,0,3 array");
    EXPECT_EQ(tuning.GetCursor().valueIndex, 3);
    Press('Q', 3);
    ASSERT_EQ(tuning.GetCursor().valueIndex, 0);
    {
        HeldKey shift(VK_SHIFT);
        Press(KEY_DELETE, 6);
    }
    EXPECT_EQ(TuningTest::Describe(Leaf("Light.Color")), "3 array");
    EXPECT_EQ(tuning.GetCursor().valueIndex, 0);
    EXPECT_EQ(tuning.GetCursor().path, "Light.Color");
}

TEST_F(TuningEditorKeys, ShiftDeleteHidesUntilCodeAsksAgain) {
    GoTo("Light");
    {
        HeldKey shift(VK_SHIFT);
        Press(KEY_DELETE);
        Press('W'); // Shift with any other key does nothing
    }
    EXPECT_TRUE(Leaf("Light.Range").IsHidden());
    EXPECT_TRUE(Leaf("Light.Color").IsHidden());
    EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 4);
    EXPECT_EQ(tuning.GetCursor().path, "Scene");
    tuning.GetFloat("Light.Range", 0.0f);
    EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 5);
    EXPECT_TRUE(Leaf("Light.Color").IsHidden());
}

TEST_F(TuningEditorKeys, TheNameFilter) {
    GoTo("Light.Color");
    {
        HeldKey control(VK_CONTROL);
        Type("LIG");
    }
    EXPECT_EQ(tuning.GetVisibleFilter().GetText(), "LIG");
    EXPECT_FALSE(Leaf("Speed").IsEnabled());
    EXPECT_FALSE(Leaf("Scene.Mode").IsEnabled());
    EXPECT_TRUE(Leaf("Light.Range").IsEnabled());
    EXPECT_EQ(tuning.GetRoot().GetVisibleLineCount(), 4);
    EXPECT_EQ(tuning.GetCursor().path, "Light.Color");
    Press(KEY_BACKSPACE);
    EXPECT_EQ(tuning.GetVisibleFilter().GetText(), "LI");
    EXPECT_EQ(tuning.GetCursor().path, "Light.Color");

    Press(KEY_DELETE);
    EXPECT_EQ(tuning.GetVisibleFilter().GetText(), "");
    EXPECT_TRUE(Leaf("Speed").IsEnabled());
    EXPECT_EQ(tuning.GetCursor().path, "Light.Color");
    EXPECT_TRUE(tuning.GetRoot().FindBranch("Light")->IsExpanded());

    // Codes 97 to 122 (the numeric keypad, F1 to F11) type small letters,
    // which match no name.
    HeldKey control(VK_CONTROL);
    Press(KEY_PERIOD);
    Press(KEY_MINUS);
    Press(KEY_F5);
    Press(97);
    Press(KEY_TAB); // no filter character: ignored
    EXPECT_EQ(tuning.GetVisibleFilter().GetText(), "_ta");
    EXPECT_FALSE(Leaf("Light.Range").IsEnabled());
}

TEST_F(TuningEditorKeys, DetailsBackgroundAndSwitches) {
    EXPECT_TRUE(tuning.GetShowDetails());
    Press('I');
    EXPECT_FALSE(tuning.GetShowDetails());
    std::vector<float> seen;
    tuning.BindParameter("Tuning.EnableBackground", [&seen](float n) { seen.push_back(n); });
    seen.clear();
    Press('Z');
    EXPECT_EQ(*tuning.GetFloatPointer("Tuning.EnableBackground"), 1.0f);
    Press('Z');
    EXPECT_EQ(*tuning.GetFloatPointer("Tuning.EnableBackground"), 0.0f);
    EXPECT_TRUE(seen.empty());
}

TEST_F(TuningEditorKeys, TheChangeListenerHearsEveryEdit) {
    struct Listener : TuningControl::CChangeListener {
        void OnValueChanged(const std::string &path, float &number) override {
            heard += path + "=" + std::to_string(int(number)) + " ";
        }
        std::string heard;
    } listener;
    tuning.SetChangeListener(&listener);
    GoTo("Speed");
    Press('W');
    Type("7");
    Press(KEY_ENTER);
    Press('X');
    EXPECT_EQ(listener.heard, "Speed=4 Speed=7 Tuning.EnableDraw=0 ");
    tuning.SetChangeListener(nullptr);
}

TEST_F(TuningEditorKeys, OverlayStyleParametersAndTheirOrder) {
    TuningControl fresh;
    TuningControl::COverlayStyle style = fresh.LoadOverlayStyle("Tuning");
    EXPECT_EQ(style.FontScale, 1.0f);
    EXPECT_EQ(style.Branches.r, 0.0f);
    EXPECT_EQ(style.Branches.a, 1.0f);
    EXPECT_FALSE(style.EnableBackground);
    EXPECT_EQ(style.ShowedParametersDispl, 0);
    std::string order;
    const TuningControl::CBranch &branch = *fresh.GetRoot().FindBranch("Tuning");
    for (const auto &leaf : branch.GetLeaves())
        order += leaf.first + " ";
    EXPECT_EQ(order, "EnableBackground FontScale TabShift ShowedParametersDispl ");
    std::string colors;
    for (const auto &color : branch.FindBranch("Colors")->GetBranches()) {
        colors += color.first + ":";
        for (const auto &leaf : color.second.GetLeaves())
            colors += leaf.first;
        colors += " ";
    }
    EXPECT_EQ(colors, "ActiveAdd:bgr Branches:bgr Leaves:bgr Values:bgr Details:bgr BackgroundColor:bgr Path:bgr "
                      "Filter:bgr ");

    *fresh.GetFloatPointer("Tuning.EnableBackground") = NAN;
    *fresh.GetFloatPointer("Tuning.TabShift") = 12.9f;
    *fresh.GetFloatPointer("Tuning.ShowedParametersDispl") = -2.5f;
    *fresh.GetFloatPointer("Tuning.Colors.ActiveAdd.g") = 0.25f;
    style = fresh.LoadOverlayStyle("Tuning");
    EXPECT_TRUE(style.EnableBackground);
    EXPECT_EQ(style.TabShift, 12);
    EXPECT_EQ(style.ShowedParametersDispl, -2);
    EXPECT_EQ(style.ActiveAdd.g, 0.25f);
}
