/*
 * Checks the Node settings tree: what its values answer, how slash paths find and create entries,
 * how subtrees are shared and freed, and how a tree is stored in the registry and in a text file.
 * Most tests flatten a tree with Dump and compare the string with a literal, so an entry that
 * appears or vanishes by accident shows as well as a wrong value. LogWatch marks a place in
 * GlobalLog before a load and reads what was logged after it. Registry tests work below a scratch
 * key, and file tests use a temporary file named after the running test, which the fixture
 * deletes.
 */
#include <gtest/gtest.h>

#include "foundation/Log.h"
#include "foundation/Node.h"
#include "foundation/Registry.h"
#include "ScratchRegistryKey.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>

namespace {

typedef Node::Value Value;

// Checked while compiling. A Value can still be copied, and the copy then points at the same
// subtree, which the ownership tests further down rely on.
static_assert(!std::is_copy_constructible<Node>::value, "a tree owns its subtrees");
static_assert(!std::is_copy_assignable<Node>::value, "a tree owns its subtrees");

// The whole tree as "path=type:value" items in key order; an empty subtree shows
// as "path/".
void DumpInto(const Node &node, const std::string &prefix, std::ostringstream &out) {
    for (const auto &entry : node.GetEntries()) {
        const Value &value = entry.second;
        std::string path = prefix + entry.first;
        // The digits below are written out instead of printed from the enum. They are the numbers
        // ValueAccessors expects from GetType and the ones in front of stored texts: 1 float, 2
        // int, 3 text, 4 unset.
        switch (value.GetType()) {
        case Value::TYPE_SUBTREE:
            // The recursion prints leaves, so a subtree without entries would leave no trace in
            // the dump if it had no item of its own.
            if (value.GetNode()->GetEntries().empty())
                out << path << "/;";
            else
                DumpInto(*value.GetNode(), path + "/", out);
            break;
        case Value::TYPE_FLOAT:
            // The stream's default precision of six significant digits applies: 0.5f shows as
            // "0.5", not as the "0.500000" of the stored form, and floats that differ further back
            // look equal.
            out << path << "=1:" << value.GetFloat() << ";";
            break;
        case Value::TYPE_INT:
            out << path << "=2:" << value.GetInt() << ";";
            break;
        case Value::TYPE_STRING:
            out << path << "=3:" << value.GetString() << ";";
            break;
        // An entry that a mere lookup created lands here, which is how the tests see that Get or
        // GetOrFallback left something behind.
        default:
            out << path << "=4;";
            break;
        }
    }
}

// The empty prefix keeps top-level keys free of a leading slash. A tree without entries gives an
// empty string.
std::string Dump(const Node &node) {
    std::ostringstream out;
    DumpInto(node, "", out);
    return out.str();
}

// What GlobalLog received since construction.
class LogWatch {
public:
    // The mark counts what was written so far and is not a position in the kept text, so it stays
    // right when the log drops old text. Create the watch after the setup and right before the
    // call under test, or unrelated messages are found too.
    LogWatch() : m_start(GlobalLog.GetWrittenSize()) {}
    std::string Text() const { return GlobalLog.GetTextSince(m_start); }

private:
    size_t m_start;
};

// Can be called only while a test runs, because current_test_info() is null otherwise. The
// fixtures call it from their constructors, where the test is already current. The process id
// keeps test programs that run at the same time off one another's files.
std::string TempFilePath(const char *stem) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(stem) + "-" + info->name() + "-" + std::to_string(GetCurrentProcessId()) + ".txt";
    // Names of parameterised tests contain a slash, as in
    // "ReadsEntriesUntilALineDoesNotFit/Empty", which Windows would take for a folder. The loop
    // runs before the folder is put in front, so the folder's own separators are not touched.
    for (char &c : name)
        if (c == '/')
            c = '_';
    return std::string(folder) + name;
}

// Binary mode keeps carriage returns visible, so a comparison also checks the line ends. A missing
// file gives an empty string, the same as an empty one.
std::string ReadFileBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

// Binary mode again, so that a "\n" is not turned into CR LF and the case with Windows line ends
// gets just the bytes it lists. The stream closes on return, before the test loads the file.
void WriteFileBytes(const std::string &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// --- Values ------------------------------------------------------------------

struct ValueCase {
    const char *name;
    // A function instead of a finished Value: the subtree case then allocates its Node when the
    // test runs and frees it at the end, instead of keeping one alive in the table.
    std::function<Value()> make;
    int type;
    int asInt;
    bool asBool;
    float asFloat;
    std::string asString;
    bool hasNode;
};

// GoogleTest finds this overload by the argument's type and uses it in failure messages. Without
// it the case would be printed as raw bytes.
void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.name; }

class ValueAccessors : public ::testing::TestWithParam<ValueCase> {};

// Asking for another type gives that type's zero value (0, false, 0.0f, empty text or null) and
// does not throw. A caller that must tell a stored 0 from a value of another type has to look at
// GetType.
TEST_P(ValueAccessors, GiveOnlyTheirOwnType) {
    const ValueCase &c = GetParam();
    Value value = c.make();
    EXPECT_EQ(value.GetType(), c.type);
    EXPECT_EQ(value.GetInt(), c.asInt);
    EXPECT_EQ(value.GetBool(), c.asBool);
    EXPECT_EQ(value.GetFloat(), c.asFloat);
    EXPECT_EQ(value.GetString(), c.asString);
    EXPECT_EQ(value.GetNode() != nullptr, c.hasNode);
}

// Nothing is converted between types: the text "1" gives 0 as an int, and the float 1.0 gives
// false as a bool. GetBool follows the int, so -3 is true.
INSTANTIATE_TEST_SUITE_P(Cases, ValueAccessors, ::testing::Values(
    ValueCase{"Unset", [] { return Value(); }, 4, 0, false, 0.0f, "", false},
    ValueCase{"Int", [] { return Value(7); }, 2, 7, true, 0.0f, "", false},
    ValueCase{"IntZero", [] { return Value(0); }, 2, 0, false, 0.0f, "", false},
    ValueCase{"IntNegative", [] { return Value(-3); }, 2, -3, true, 0.0f, "", false},
    ValueCase{"Float", [] { return Value(0.5f); }, 1, 0, false, 0.5f, "", false},
    ValueCase{"FloatOne", [] { return Value(1.0f); }, 1, 0, false, 1.0f, "", false},
    ValueCase{"String", [] { return Value(std::string("de")); }, 3, 0, false, 0.0f, "de", false},
    ValueCase{"NumberText", [] { return Value("1"); }, 3, 0, false, 0.0f, "1", false},
    ValueCase{"Subtree", [] { return Value(new Node()); }, 0, 0, false, 0.0f, "", true}));

// --- Paths -------------------------------------------------------------------

struct PathCase {
    const char *path;
    const char *dump;
};

void PrintTo(const PathCase &c, std::ostream *os) { *os << '"' << c.path << '"'; }

class NodePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(NodePath, CreatesWhatIsMissing) {
    const PathCase &c = GetParam();
    Node tree;
    // Get returns a reference to the stored entry, so the assignment changes the tree itself.
    tree.Get(c.path) = Value(5);
    EXPECT_EQ(Dump(tree), c.dump);
    EXPECT_EQ(tree.Get(c.path).GetInt(), 5);
    EXPECT_EQ(Dump(tree), c.dump) << "a second lookup creates nothing";
}

// Empty parts count as keys except at the end. "a//b" is a, then a subtree with the empty key,
// then b; "/a" starts with the empty key. A final slash is dropped, so "a/" is the leaf a, and an
// empty path is a leaf with the empty key.
INSTANTIATE_TEST_SUITE_P(Cases, NodePath, ::testing::Values(
    PathCase{"Volume", "Volume=2:5;"},
    PathCase{"a/b/c", "a/b/c=2:5;"},
    PathCase{"a//b", "a//b=2:5;"},
    PathCase{"/a", "/a=2:5;"},
    PathCase{"a/", "a=2:5;"},
    PathCase{"", "=2:5;"}));

TEST(Node, MissingPathBecomesSubtreesAndUnsetLeaf) {
    Node tree;
    Value &leaf = tree.Get("a/b/c");
    EXPECT_EQ(leaf.GetType(), Value::TYPE_UNSET);
    EXPECT_TRUE(tree.IsSubtree("a"));
    EXPECT_TRUE(tree.IsSubtree("a/b"));
    // The last part of the path becomes an unset leaf, not an empty subtree, so it still takes a
    // value but no children.
    EXPECT_FALSE(tree.IsSubtree("a/b/c"));
    EXPECT_EQ(Dump(tree), "a/b/c=4;");
    // Equal addresses show that the second lookup found the entry and did not replace it, so the
    // reference from the first call still holds.
    EXPECT_EQ(&tree.Get("a/b/c"), &leaf);
}

TEST(Node, TrailingSlashAddressesTheValueInFrontOfIt) {
    Node tree;
    tree.Get("Monitors/Count") = Value(2);
    Value &monitors = tree.Get("Monitors/");
    EXPECT_EQ(monitors.GetType(), Value::TYPE_SUBTREE);
    EXPECT_EQ(&monitors, &tree.Get("Monitors"));
    ASSERT_NE(monitors.GetNode(), nullptr);
    EXPECT_EQ(monitors.GetNode()->Get("Count").GetInt(), 2);
}

TEST(Node, AssignmentReplacesTheStoredValue) {
    Node tree;
    tree.Get("Language") = Value("de");
    tree.Get("Language") = Value(3);
    EXPECT_EQ(tree.Get("Language").GetType(), Value::TYPE_INT);
    // The text is gone once the int is stored: a value holds one type at a time.
    EXPECT_EQ(tree.Get("Language").GetString(), "");
    EXPECT_EQ(tree.Get("Language").GetInt(), 3);
}

TEST(Node, KeysAreCaseSensitiveAndWalkedInByteOrder) {
    Node tree;
    tree.Get("b") = Value(1);
    tree.Get("B") = Value(2);
    tree.Get("a") = Value(3);
    tree.Get("_") = Value(4);
    // The byte values are B 66, _ 95, a 97 and b 98. The order matters beyond the dump, since
    // saving walks the entries in it too.
    EXPECT_EQ(Dump(tree), "B=2:2;_=2:4;a=2:3;b=2:1;");
}

struct ThroughLeafCase {
    const char *name;
    std::function<void(Node &)> fill;
    const char *path;
};

void PrintTo(const ThroughLeafCase &c, std::ostream *os) { *os << c.name; }

class NodeThroughLeaf : public ::testing::TestWithParam<ThroughLeafCase> {};

TEST_P(NodeThroughLeaf, ThrowsKeyNotFoundAndChangesNothing) {
    const ThroughLeafCase &c = GetParam();
    Node tree;
    c.fill(tree);
    // Taken after the fill and compared after the failed lookup, so parts of the path created
    // before the throw would be noticed.
    std::string before = Dump(tree);
    EXPECT_THROW(tree.Get(c.path), Node::KeyNotFound);
    // IsSubtree answers false for a path that makes Get throw, so it can be used to test a path
    // first.
    EXPECT_FALSE(tree.IsSubtree(c.path));
    EXPECT_EQ(Dump(tree), before);
}

// An entry that exists but is unset also blocks the path: once "Empty" was looked up, "Empty/x"
// throws and does not turn it into a subtree. In "Stopped/x/y" the first leaf is enough, however
// many parts follow.
INSTANTIATE_TEST_SUITE_P(Cases, NodeThroughLeaf, ::testing::Values(
    ThroughLeafCase{"Int", [](Node &t) { t.Get("Stopped") = Value(1); }, "Stopped/x"},
    ThroughLeafCase{"IntDeeper", [](Node &t) { t.Get("Stopped") = Value(0); }, "Stopped/x/y"},
    ThroughLeafCase{"Float", [](Node &t) { t.Get("Gamma") = Value(0.5f); }, "Gamma/x"},
    ThroughLeafCase{"Text", [](Node &t) { t.Get("Language") = Value("de"); }, "Language/x"},
    ThroughLeafCase{"Unset", [](Node &t) { t.Get("Empty"); }, "Empty/x"},
    ThroughLeafCase{"Nested", [](Node &t) { t.Get("Sub/Leaf") = Value(2); }, "Sub/Leaf/x"},
    ThroughLeafCase{"EmptyKeyLeaf", [](Node &t) { t.Get("") = Value(2); }, "/x"}));

struct SubtreeCase {
    const char *path;
    bool expected;
};

void PrintTo(const SubtreeCase &c, std::ostream *os) { *os << '"' << c.path << '"'; }

class NodeIsSubtree : public ::testing::TestWithParam<SubtreeCase> {};

TEST_P(NodeIsSubtree, AnswersWithoutCreating) {
    const SubtreeCase &c = GetParam();
    Node tree;
    tree.Get("s/t") = Value(1);
    tree.Get("s/u/v") = Value(2);
    tree.Get("leaf") = Value("x");
    std::string before = Dump(tree);
    EXPECT_EQ(tree.IsSubtree(c.path), c.expected);
    EXPECT_EQ(Dump(tree), before);
}

// The empty path is false although the tree itself has entries: it asks for an entry with the
// empty key, which this tree lacks, not for the root.
INSTANTIATE_TEST_SUITE_P(Cases, NodeIsSubtree, ::testing::Values(
    SubtreeCase{"s", true},
    SubtreeCase{"s/", true},
    SubtreeCase{"s/u", true},
    SubtreeCase{"s/t", false},
    SubtreeCase{"s/u/v", false},
    SubtreeCase{"leaf", false},
    SubtreeCase{"missing", false},
    SubtreeCase{"missing/x", false},
    SubtreeCase{"s/missing", false},
    SubtreeCase{"s/missing/x", false},
    SubtreeCase{"", false}));

TEST(NodeGetOrFallback, MissingPathGivesTheFallbackAndLeavesAnUnsetEntry) {
    Node tree;
    tree.Get("ModeWidth") = Value(1024);
    Value &value = tree.GetOrFallback("ModeWidth1", "ModeWidth");
    // The result is the fallback's own entry and not a copy, so writing through it would change
    // "ModeWidth" and not "ModeWidth1".
    EXPECT_EQ(&value, &tree.Get("ModeWidth"));
    EXPECT_EQ(value.GetInt(), 1024);
    // The first path is looked up as Get does it, which leaves ModeWidth1 behind as an unset
    // entry. It stays out of the registry on saving, since unset values have no stored form there.
    EXPECT_EQ(Dump(tree), "ModeWidth=2:1024;ModeWidth1=4;");
}

TEST(NodeGetOrFallback, SetPathGivesItsOwnValue) {
    Node tree;
    tree.Get("ModeWidth") = Value(1024);
    tree.Get("ModeWidth1") = Value(800);
    Value &value = tree.GetOrFallback("ModeWidth1", "ModeWidth");
    EXPECT_EQ(&value, &tree.Get("ModeWidth1"));
    EXPECT_EQ(value.GetInt(), 800);
}

// The fallback depends on the type being unset, not on the value being empty or zero. A text set
// to "" therefore wins over the fallback.
TEST(NodeGetOrFallback, SetButEmptyTextIsNotUnset) {
    Node tree;
    tree.Get("Name") = Value("fallback");
    tree.Get("Name1") = Value("");
    EXPECT_EQ(tree.GetOrFallback("Name1", "Name").GetType(), Value::TYPE_STRING);
    EXPECT_EQ(tree.GetOrFallback("Name1", "Name").GetString(), "");
}

TEST(NodeGetOrFallback, BothMissingCreatesBoth) {
    Node tree;
    Value &value = tree.GetOrFallback("a/b", "c");
    EXPECT_EQ(value.GetType(), Value::TYPE_UNSET);
    EXPECT_EQ(&value, &tree.Get("c"));
    EXPECT_EQ(Dump(tree), "a/b=4;c=4;");
}

TEST(NodeGetOrFallback, ThroughLeafStillThrows) {
    Node tree;
    tree.Get("a") = Value(1);
    EXPECT_THROW(tree.GetOrFallback("a/x", "a"), Node::KeyNotFound);
    // "b" is missing, so the fallback is looked up, and that path may throw just like the first.
    EXPECT_THROW(tree.GetOrFallback("b", "a/x"), Node::KeyNotFound);
}

// --- Ownership ---------------------------------------------------------------

TEST(NodeOwnership, DestroyingATreeFreesEverySubtree) {
    // The ownership tests compare with the count at their start, because Nodes may be alive
    // elsewhere in the process.
    int base = Node::GetInstanceCount();
    {
        Node tree;
        tree.Get("a/b/c") = Value(1);
        tree.Get("a/d/e") = Value(2);
        tree.Get("f/g") = Value(3);
        EXPECT_EQ(Node::GetInstanceCount(), base + 5);   // tree, a, b, d, f
    }
    EXPECT_EQ(Node::GetInstanceCount(), base);
}

TEST(NodeOwnership, SubtreeCopiedIntoSecondEntryIsFreedOnce) {
    int base = Node::GetInstanceCount();
    {
        Node tree;
        tree.Get("a/x") = Value(7);
        tree.Get("b") = tree.Get("a");
        // This Value is built from a raw pointer that two entries already own. It has to join
        // those owners; counting the Node separately would free it twice when the tree goes.
        tree.Get("c") = Value(tree.Get("a").GetNode());
        EXPECT_EQ(tree.Get("b").GetNode(), tree.Get("a").GetNode());
        EXPECT_EQ(tree.Get("c/x").GetInt(), 7);
        // The count is two, the tree and one subtree, although three entries lead to that subtree.
        EXPECT_EQ(Node::GetInstanceCount(), base + 2);
    }
    EXPECT_EQ(Node::GetInstanceCount(), base);
}

TEST(NodeOwnership, SubtreeSharedBetweenTreesOutlivesTheFirst) {
    int base = Node::GetInstanceCount();
    {
        Node second;
        {
            Node first;
            first.Get("Monitors/Count") = Value(2);
            // Copying the Value shares the Node. When first dies at the end of the block, the
            // subtree lives on through second, which leaves second and "Monitors" as the two
            // counted Nodes.
            second.Get("Copy") = first.Get("Monitors");
        }
        EXPECT_EQ(second.Get("Copy/Count").GetInt(), 2);
        EXPECT_EQ(Node::GetInstanceCount(), base + 2);
    }
    EXPECT_EQ(Node::GetInstanceCount(), base);
}

TEST(NodeOwnership, SubtreeReplacedByLeafIsFreed) {
    int base = Node::GetInstanceCount();
    Node tree;
    tree.Get("a/b/c") = Value(1);
    EXPECT_EQ(Node::GetInstanceCount(), base + 3);
    tree.Get("a") = Value(5);
    // Three Nodes existed: tree, a and b. Storing the int releases a, which takes b with it, and
    // only the root is left.
    EXPECT_EQ(Node::GetInstanceCount(), base + 1);
}

TEST(NodeOwnership, CopiedValueKeepsItsSubtree) {
    std::unique_ptr<Node> tree(new Node());
    tree->Get("Sub/x") = Value(9);
    // The copy is an owner in its own right, so the subtree stays valid after the whole tree is
    // destroyed on the next line.
    Value copy = tree->Get("Sub");
    tree.reset();
    ASSERT_NE(copy.GetNode(), nullptr);
    EXPECT_EQ(copy.GetNode()->Get("x").GetInt(), 9);
}

// --- Stored text form --------------------------------------------------------

struct FormatCase {
    const char *name;
    std::function<Value()> make;
    bool stored;
    std::string text;
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

class StoredText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StoredText, CarriesTheTypeInFront) {
    const FormatCase &c = GetParam();
    // Filled beforehand to show that the output is left alone when FormatStoredValue returns
    // false. Callers have to check the result and not the text.
    std::string text = "previous";
    EXPECT_EQ(Node::FormatStoredValue(c.make(), text), c.stored);
    EXPECT_EQ(text, c.stored ? c.text : std::string("previous"));
}

// Floats get six digits after the point, so 0.1234567 is stored as 0.123457 and loses precision.
// Empty text has no stored form, although ParseStoredValue accepts "3: " as one.
INSTANTIATE_TEST_SUITE_P(Cases, StoredText, ::testing::Values(
    FormatCase{"Half", [] { return Value(0.5f); }, true, "1: 0.500000"},
    FormatCase{"FloatRounded", [] { return Value(0.1234567f); }, true, "1: 0.123457"},
    FormatCase{"FloatNegative", [] { return Value(-2.0f); }, true, "1: -2.000000"},
    FormatCase{"Fifty", [] { return Value(50); }, true, "2: 50"},
    FormatCase{"IntNegative", [] { return Value(-7); }, true, "2: -7"},
    FormatCase{"Language", [] { return Value("de"); }, true, "3: de"},
    FormatCase{"TextWithTab", [] { return Value("a\tb"); }, true, "3: a\tb"},
    FormatCase{"EmptyText", [] { return Value(""); }, false, ""},
    FormatCase{"Unset", [] { return Value(); }, false, ""},
    FormatCase{"Subtree", [] { return Value(new Node()); }, false, ""}));

struct ParseCase {
    const char *name;
    std::string data;
    Node::StoredForm form;
    std::function<Value()> expected;   // the value after parsing over Value(1234)
};

void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class StoredParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StoredParse, ReadsTypeAndValue) {
    const ParseCase &c = GetParam();
    Node parsed;
    Node expected;
    // A known value to parse over: a failed parse must leave 1234 standing, not clear it.
    parsed.Get("v") = Value(1234);
    EXPECT_EQ(Node::ParseStoredValue(c.data, parsed.Get("v")), c.form);
    expected.Get("v") = c.expected();
    EXPECT_EQ(Dump(parsed), Dump(expected));
}

// The expected value of the cases in which parsing or loading changes nothing. It must equal the
// default that the tests put in first.
Value Untouched() { return Value(1234); }

// The front has to be a digit from 1 to 3, a colon and a blank, or the form is unknown. If the
// front fits but the number cannot be read or is out of range, it is a bad number: 2147483647
// loads and 2147483648 does not. Ints take C prefixes, so 010 is 8 and 0x10 is 16. The data ends
// at the first tab or zero byte, and blanks before a text are skipped. Strings with a zero inside
// are given a length, since the literal would otherwise end there.
INSTANTIATE_TEST_SUITE_P(Cases, StoredParse, ::testing::Values(
    ParseCase{"Float", "1: 0.500000", Node::STORED_VALUE, [] { return Value(0.5f); }},
    ParseCase{"FloatShort", "1: 2", Node::STORED_VALUE, [] { return Value(2.0f); }},
    ParseCase{"Int", "2: 50", Node::STORED_VALUE, [] { return Value(50); }},
    ParseCase{"Octal", "2: 010", Node::STORED_VALUE, [] { return Value(8); }},
    ParseCase{"Hex", "2: 0x10", Node::STORED_VALUE, [] { return Value(16); }},
    ParseCase{"NegativeHex", "2: -0x10", Node::STORED_VALUE, [] { return Value(-16); }},
    ParseCase{"IntMax", "2: 2147483647", Node::STORED_VALUE, [] { return Value(2147483647); }},
    ParseCase{"IntMin", "2: -2147483648", Node::STORED_VALUE, [] { return Value(int(-2147483647 - 1)); }},
    ParseCase{"IntCutAtTab", "2: 7\t9", Node::STORED_VALUE, [] { return Value(7); }},
    ParseCase{"Text", "3: de", Node::STORED_VALUE, [] { return Value("de"); }},
    ParseCase{"TextCutAtTab", "3: one\ttwo", Node::STORED_VALUE, [] { return Value("one"); }},
    ParseCase{"TextEmpty", "3: ", Node::STORED_VALUE, [] { return Value(""); }},
    ParseCase{"TextLeadingBlanksSkipped", "3:   de", Node::STORED_VALUE, [] { return Value("de"); }},
    ParseCase{"TextKeepsInnerBlanks", "3: C:\\Program Files\\x y", Node::STORED_VALUE,
              [] { return Value("C:\\Program Files\\x y"); }},
    ParseCase{"WithTerminator", std::string("2: 5\0", 5), Node::STORED_VALUE, [] { return Value(5); }},
    ParseCase{"TextEndsAtZero", std::string("3: ab\0cd", 8), Node::STORED_VALUE, [] { return Value("ab"); }},
    ParseCase{"TypeUnset", "4: 5", Node::STORED_UNKNOWN, Untouched},
    ParseCase{"TypeSubtree", "0: 5", Node::STORED_UNKNOWN, Untouched},
    ParseCase{"NoBlank", "2:5", Node::STORED_UNKNOWN, Untouched},
    ParseCase{"NoColon", "25", Node::STORED_UNKNOWN, Untouched},
    ParseCase{"TwoDigits", "12: 5", Node::STORED_UNKNOWN, Untouched},
    ParseCase{"Letter", "x: 5", Node::STORED_UNKNOWN, Untouched},
    ParseCase{"PlainText", "C:\\Games", Node::STORED_UNKNOWN, Untouched},
    ParseCase{"Empty", "", Node::STORED_UNKNOWN, Untouched},
    ParseCase{"TypeOnly", "2:", Node::STORED_UNKNOWN, Untouched},
    ParseCase{"IntWord", "2: abc", Node::STORED_BAD_NUMBER, Untouched},
    ParseCase{"IntNothing", "2: ", Node::STORED_BAD_NUMBER, Untouched},
    ParseCase{"IntTooBig", "2: 99999999999", Node::STORED_BAD_NUMBER, Untouched},
    ParseCase{"IntJustTooBig", "2: 2147483648", Node::STORED_BAD_NUMBER, Untouched},
    ParseCase{"FloatWord", "1: half", Node::STORED_BAD_NUMBER, Untouched},
    ParseCase{"FloatNothing", "1: ", Node::STORED_BAD_NUMBER, Untouched},
    ParseCase{"FloatTooBig", "1: 1e999", Node::STORED_BAD_NUMBER, Untouched}));

// --- Registry form -----------------------------------------------------------

class NodeRegistry : public ::testing::TestWithParam<HKEY> {
protected:
    NodeRegistry() : m_scratch(GetParam()) {}
    void TearDown() override { SetWow64Override(-1); }

    // Covers the three stored types, two values without a stored form (empty text and unset) and
    // subtrees two levels deep. The save and load tests both depend on this mix.
    static void FillSample(Node &tree) {
        tree.Get("GammaControl") = Value(0.5f);
        tree.Get("MusicVolumePercentage") = Value(50);
        tree.Get("Language") = Value("de");
        tree.Get("EmptyText") = Value("");
        tree.Get("NotSet");
        tree.Get("Monitor/ModeWidth") = Value(1024);
        tree.Get("Monitor/Deeper/Name") = Value("Wide screen");
    }

    // Gives a marker instead of failing, so one comparison covers presence, type and text. A value
    // that is not REG_SZ comes back with its type in front, for example "<type 4>" for a
    // REG_DWORD.
    std::string Stored(const std::string &relative, const std::string &name) const {
        DWORD type = 0;
        std::string bytes;
        if (!m_scratch.QueryRaw(relative, name, type, bytes))
            return "<missing>";
        // The registry may keep a terminating zero behind the text.
        if (type == REG_SZ && !bytes.empty() && bytes.back() == '\0')
            bytes.pop_back();
        return (type == REG_SZ ? "" : "<type " + std::to_string(type) + ">") + bytes;
    }

    ScratchRegistryKey m_scratch;
};

TEST_P(NodeRegistry, SaveWritesOneTypedTextPerLeafAndSubKeysForSubtrees) {
    Node tree;
    FillSample(tree);
    ASSERT_TRUE(tree.SaveToRegistry(m_scratch.Root(), m_scratch.Path()));
    EXPECT_EQ(Stored("", "GammaControl"), "1: 0.500000");
    EXPECT_EQ(Stored("", "MusicVolumePercentage"), "2: 50");
    EXPECT_EQ(Stored("", "Language"), "3: de");
    EXPECT_EQ(Stored("", "EmptyText"), "<missing>");
    EXPECT_EQ(Stored("", "NotSet"), "<missing>");
    // A subtree becomes a subkey and leaves no value of its own name in the parent key.
    EXPECT_EQ(Stored("", "Monitor"), "<missing>");
    EXPECT_EQ(Stored("Monitor", "ModeWidth"), "2: 1024");
    EXPECT_EQ(Stored("Monitor\\Deeper", "Name"), "3: Wide screen");
}

TEST_P(NodeRegistry, LoadPutsStoredValuesOverDefaults) {
    Node saved;
    FillSample(saved);
    ASSERT_TRUE(saved.SaveToRegistry(m_scratch.Root(), m_scratch.Path()));

    Node loaded;
    loaded.Get("GammaControl") = Value(1.0f);
    loaded.Get("MusicVolumePercentage") = Value(100);
    loaded.Get("EmptyText") = Value("default text");
    loaded.Get("NotSet") = Value(3);
    loaded.Get("OnlyDefault") = Value(11);
    ASSERT_TRUE(loaded.LoadFromRegistry(m_scratch.Root(), m_scratch.Path()));
    // Loading merges. Stored values replace the defaults, and Language and Monitor appear although
    // they had none. EmptyText and NotSet were not written by the save, so their defaults stay, as
    // does OnlyDefault.
    EXPECT_EQ(Dump(loaded),
              "EmptyText=3:default text;GammaControl=1:0.5;Language=3:de;"
              "Monitor/Deeper/Name=3:Wide screen;Monitor/ModeWidth=2:1024;"
              "MusicVolumePercentage=2:50;NotSet=2:3;OnlyDefault=2:11;");
}

TEST_P(NodeRegistry, SaveOverwritesHeldValuesAndLeavesOthers) {
    m_scratch.SetRaw("", "MusicVolumePercentage", REG_SZ, "2: 99");
    m_scratch.SetRaw("", "Stopped", REG_SZ, "2: 1");
    m_scratch.SetRaw("", "PlayList", REG_SZ, "a.ogg\n");
    Node tree;
    tree.Get("MusicVolumePercentage") = Value(50);
    // Empty text is not written, and saving does not delete what is there. Clearing a setting in
    // the tree therefore leaves the old registry value in place.
    tree.Get("PlayList") = Value("");
    ASSERT_TRUE(tree.SaveToRegistry(m_scratch.Root(), m_scratch.Path()));
    EXPECT_EQ(Stored("", "MusicVolumePercentage"), "2: 50");
    EXPECT_EQ(Stored("", "Stopped"), "2: 1");
    EXPECT_EQ(Stored("", "PlayList"), "a.ogg\n");
}

TEST_P(NodeRegistry, LoadOfMissingKeyFailsAndKeepsTheTree) {
    Node tree;
    tree.Get("Stopped") = Value(0);
    // Relies on the scratch key not existing until something is written to it.
    EXPECT_FALSE(tree.LoadFromRegistry(m_scratch.Root(), m_scratch.Path()));
    EXPECT_EQ(Dump(tree), "Stopped=2:0;");
}

INSTANTIATE_TEST_SUITE_P(Roots, NodeRegistry, ::testing::Values(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE),
                         [](const ::testing::TestParamInfo<HKEY> &info) {
                             return std::string(info.param == HKEY_CURRENT_USER ? "CurrentUser" : "LocalMachine");
                         });

struct LoadCase {
    const char *name;
    DWORD type;
    std::string data;
    std::function<Value()> expected;   // over the default Value(1234)
    bool logged;
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class NodeRegistryLoad : public ::testing::TestWithParam<LoadCase> {
protected:
    ScratchRegistryKey m_scratch;
};

TEST_P(NodeRegistryLoad, ReadsStoredFormOfAnyRegistryType) {
    const LoadCase &c = GetParam();
    // The neighbours "Before" and "After" show that a value that cannot be read does not end the
    // load.
    m_scratch.SetRaw("", "Before", REG_SZ, "2: 1");
    m_scratch.SetRaw("", "Value", c.type, c.data);
    m_scratch.SetRaw("", "After", REG_SZ, "2: 2");

    Node loaded;
    Node expected;
    loaded.Get("Value") = Value(1234);
    LogWatch log;
    ASSERT_TRUE(loaded.LoadFromRegistry(m_scratch.Root(), m_scratch.Path()));
    expected.Get("After") = Value(2);
    expected.Get("Before") = Value(1);
    expected.Get("Value") = c.expected();
    EXPECT_EQ(Dump(loaded), Dump(expected));
    // The message quotes the value's name, so searching for the name with its quotes does not hit
    // other log text.
    EXPECT_EQ(log.Text().find("\"Value\"") != std::string::npos, c.logged) << log.Text();
}

// The registry type plays no part: binary data in the stored form loads like text, and a REG_DWORD
// is passed over because its bytes do not start with a type front. Values of unknown form are
// skipped silently, while bad numbers are logged. 4294967296 is 2 to the power of 32 and must be
// refused, not wrapped to 0.
INSTANTIATE_TEST_SUITE_P(Cases, NodeRegistryLoad, ::testing::Values(
    LoadCase{"Int", REG_SZ, "2: 50", [] { return Value(50); }, false},
    LoadCase{"Octal", REG_SZ, "2: 010", [] { return Value(8); }, false},
    LoadCase{"Hex", REG_SZ, "2: 0x10", [] { return Value(16); }, false},
    LoadCase{"Float", REG_SZ, "1: 0.250000", [] { return Value(0.25f); }, false},
    LoadCase{"Text", REG_SZ, "3: fr", [] { return Value("fr"); }, false},
    LoadCase{"TextCutAtTab", REG_SZ, "3: left\tright", [] { return Value("left"); }, false},
    LoadCase{"TextEmpty", REG_SZ, "3: ", [] { return Value(""); }, false},
    LoadCase{"Terminated", REG_SZ, std::string("2: 5\0", 5), [] { return Value(5); }, false},
    LoadCase{"ExpandSz", REG_EXPAND_SZ, "2: 6", [] { return Value(6); }, false},
    LoadCase{"Binary", REG_BINARY, "3: bytes", [] { return Value("bytes"); }, false},
    LoadCase{"TypeUnset", REG_SZ, "4: 5", Untouched, false},
    LoadCase{"NoBlank", REG_SZ, "2:5", Untouched, false},
    LoadCase{"PlainText", REG_SZ, "C:\\Games\\Veloran", Untouched, false},
    LoadCase{"Empty", REG_SZ, "", Untouched, false},
    LoadCase{"Dword", REG_DWORD, std::string("\x05\0\0\0", 4), Untouched, false},
    LoadCase{"IntWord", REG_SZ, "2: many", Untouched, true},
    LoadCase{"IntTooBig", REG_SZ, "2: 4294967296", Untouched, true},
    LoadCase{"FloatWord", REG_SZ, "1: half", Untouched, true}));

struct LengthCase {
    // Counts the text alone, without the three characters of the type front.
    size_t length;
    bool loads;
};

void PrintTo(const LengthCase &c, std::ostream *os) { *os << c.length; }

class NodeRegistryTextLength : public ::testing::TestWithParam<LengthCase> {
protected:
    ScratchRegistryKey m_scratch;
};

TEST_P(NodeRegistryTextLength, IsWrittenWholeAndReadBackOnlyWhenItFits) {
    const LengthCase &c = GetParam();
    std::string text(c.length, 'x');
    // A different last character exposes a lost or shifted end. It needs a length of at least 1,
    // as back() is undefined on an empty string.
    text.back() = 'y';
    Node saved;
    saved.Get("Text") = Value(text);
    ASSERT_TRUE(saved.SaveToRegistry(m_scratch.Root(), m_scratch.Path()));
    std::string stored;
    // Saving has no such limit: the longer texts are stored in full as well, and it is the load
    // that leaves them out and keeps the default.
    ASSERT_TRUE(m_scratch.QueryText("", "Text", stored));
    EXPECT_TRUE(SameText(stored, "3: " + text));

    Node loaded;
    loaded.Get("Text") = Value("default");
    ASSERT_TRUE(loaded.LoadFromRegistry(m_scratch.Root(), m_scratch.Path()));
    EXPECT_TRUE(SameText(loaded.Get("Text").GetString(), c.loads ? text : std::string("default")));
}

// Data written by other programs may or may not carry the terminating zero; the
// limit counts the text only.
TEST_P(NodeRegistryTextLength, LimitIgnoresAStoredTerminator) {
    const LengthCase &c = GetParam();
    std::string text(c.length, 'x');
    m_scratch.SetRaw("", "Bare", REG_SZ, "3: " + text);
    // The zero is appended as a string of length 1, because "\0" as a literal would add nothing.
    // With 2045 characters the data is 2049 bytes long and still loads.
    m_scratch.SetRaw("", "Terminated", REG_SZ, "3: " + text + std::string(1, '\0'));
    Node loaded;
    loaded.Get("Bare") = Value("default");
    loaded.Get("Terminated") = Value("default");
    ASSERT_TRUE(loaded.LoadFromRegistry(m_scratch.Root(), m_scratch.Path()));
    std::string expected = c.loads ? text : std::string("default");
    EXPECT_TRUE(SameText(loaded.Get("Bare").GetString(), expected));
    EXPECT_TRUE(SameText(loaded.Get("Terminated").GetString(), expected));
}

// With the type front, 2045 characters make a stored text of 2048, the longest that is read back.
// One more makes 2049, and the default stays.
INSTANTIATE_TEST_SUITE_P(Cases, NodeRegistryTextLength, ::testing::Values(
    LengthCase{1, true}, LengthCase{2044, true}, LengthCase{2045, true},
    LengthCase{2046, false}, LengthCase{10000, false}));

struct NameLengthCase {
    size_t length;
    bool loads;
};

void PrintTo(const NameLengthCase &c, std::ostream *os) { *os << c.length; }

class NodeRegistryNameLength : public ::testing::TestWithParam<NameLengthCase> {
protected:
    ScratchRegistryKey m_scratch;
};

TEST_P(NodeRegistryNameLength, LoadsOnlyNamesThatFitTheBuffer) {
    const NameLengthCase &c = GetParam();
    std::string name(c.length, 'n');
    m_scratch.SetRaw("", name, REG_SZ, "2: 3");
    m_scratch.SetRaw("", "Other", REG_SZ, "2: 4");
    Node loaded;
    ASSERT_TRUE(loaded.LoadFromRegistry(m_scratch.Root(), m_scratch.Path()));
    EXPECT_EQ(loaded.Get("Other").GetInt(), 4);
    // Looks in GetEntries because Get would create the missing name and so spoil both this check
    // and the size below.
    EXPECT_EQ(loaded.GetEntries().count(name) == 1, c.loads);
    EXPECT_EQ(loaded.GetEntries().size(), c.loads ? 2u : 1u);
}

// 2047 characters and a terminating zero make 2048. A longer name is skipped, and the other value
// of the key still loads.
INSTANTIATE_TEST_SUITE_P(Cases, NodeRegistryNameLength, ::testing::Values(
    NameLengthCase{2047, true}, NameLengthCase{2048, false}));

class NodeRegistryShape : public ::testing::Test {
protected:
    // Some tests here force the view with 1 or 0. The override outlives the test that set it, so
    // without this reset Nodes in later tests would be built with it.
    void TearDown() override { SetWow64Override(-1); }
    ScratchRegistryKey m_scratch;
};

TEST_F(NodeRegistryShape, SubKeyReplacesLeafOfTheSameName) {
    m_scratch.SetRaw("Monitor", "ModeWidth", REG_SZ, "2: 800");
    m_scratch.CreateKey("EmptyKey");
    Node tree;
    tree.Get("Monitor") = Value(1);
    tree.Get("EmptyKey") = Value("leaf");
    ASSERT_TRUE(tree.LoadFromRegistry(m_scratch.Root(), m_scratch.Path()));
    // The registry's shape wins over the tree's: a subkey turns a leaf of its name into a subtree,
    // even when the subkey is empty.
    EXPECT_EQ(Dump(tree), "EmptyKey/;Monitor/ModeWidth=2:800;");
}

TEST_F(NodeRegistryShape, SubKeyMergesIntoExistingSubtree) {
    m_scratch.SetRaw("Monitor", "ModeWidth", REG_SZ, "2: 800");
    Node tree;
    tree.Get("Monitor/ModeWidth") = Value(1024);
    tree.Get("Monitor/ModeHeight") = Value(768);
    ASSERT_TRUE(tree.LoadFromRegistry(m_scratch.Root(), m_scratch.Path()));
    // An existing subtree is kept and filled, unlike the leaf in the previous test, so ModeHeight
    // survives although the registry does not have it.
    EXPECT_EQ(Dump(tree), "Monitor/ModeHeight=2:768;Monitor/ModeWidth=2:800;");
}

TEST_F(NodeRegistryShape, ValueWhosePathGoesThroughALeafIsLoggedAndSkipped) {
    m_scratch.SetRaw("", "Stopped", REG_SZ, "2: 1");
    m_scratch.SetRaw("", "Stopped/x", REG_SZ, "2: 2");
    m_scratch.SetRaw("", "Language", REG_SZ, "3: ru");
    Node tree;
    // Set before the load so that "Stopped/x" meets a leaf whatever order the registry lists the
    // values in.
    tree.Get("Stopped") = Value(0);
    tree.Get("Language") = Value("en");
    LogWatch log;
    bool loaded = false;
    // Get throws KeyNotFound for such a path. The load has to catch it for that one value and
    // still return true, or one odd name would cost the remaining settings.
    EXPECT_NO_THROW(loaded = tree.LoadFromRegistry(m_scratch.Root(), m_scratch.Path()));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(Dump(tree), "Language=3:ru;Stopped=2:1;");
    std::string text = log.Text();
    EXPECT_NE(text.find("\"Stopped/x\""), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(NodeRegistryShape, SubKeyWhosePathGoesThroughALeafIsLoggedAndSkipped) {
    // The registry separates keys with a backslash, so "Stopped/x" is the name of a single key.
    // The tree reads the slash as a path, which then runs into the leaf "Stopped".
    m_scratch.SetRaw("Stopped/x", "Inner", REG_SZ, "2: 2");
    m_scratch.SetRaw("Zeta", "Inner", REG_SZ, "2: 3");
    m_scratch.SetRaw("", "Stopped", REG_SZ, "2: 1");
    Node tree;
    tree.Get("Stopped") = Value(0);
    LogWatch log;
    bool loaded = false;
    EXPECT_NO_THROW(loaded = tree.LoadFromRegistry(m_scratch.Root(), m_scratch.Path()));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(Dump(tree), "Stopped=2:1;Zeta/Inner=2:3;");
    EXPECT_NE(log.Text().find("\"Stopped/x\""), std::string::npos) << log.Text();
}

TEST_F(NodeRegistryShape, SlashInNamesAddressesNestedValues) {
    m_scratch.SetRaw("", "Monitor/ModeWidth", REG_SZ, "2: 640");
    Node tree;
    ASSERT_TRUE(tree.LoadFromRegistry(m_scratch.Root(), m_scratch.Path()));
    // One flat value becomes an entry inside a subtree. Saving this tree would write it into a
    // subkey "Monitor", not back under the name with the slash.
    EXPECT_EQ(Dump(tree), "Monitor/ModeWidth=2:640;");
}

TEST_F(NodeRegistryShape, SaveStopsAtTheFirstFailure) {
    // Key names are limited to 255 characters, so this subtree cannot be written.
    std::string tooLong(300, 'm');
    Node tree;
    tree.Get("a") = Value(1);
    tree.Get(tooLong + "/x") = Value(2);
    tree.Get("z") = Value(3);
    // Entries are saved in key order: "a" is written, the long name fails, and "z" is not reached.
    // What was written before the failure stays, so false can mean a half-saved tree.
    EXPECT_FALSE(tree.SaveToRegistry(m_scratch.Root(), m_scratch.Path()));
    EXPECT_TRUE(m_scratch.HasValue("", "a"));
    EXPECT_FALSE(m_scratch.HasValue("", "z"));
}

TEST_F(NodeRegistryShape, SaveFailsWhenTheKeyCannotBeCreated) {
    Node tree;
    tree.Get("a") = Value(1);
    EXPECT_FALSE(tree.SaveToRegistry(m_scratch.Root(), m_scratch.Below(std::string(300, 'k'))));
}

TEST_F(NodeRegistryShape, ViewFlagFollowsIsWow64AtConstruction) {
    SetWow64Override(1);
    Node wide;
    wide.Get("Sub/Leaf") = Value(1);
    // Changed before the checks on purpose: wide and its subtree, both created under 1, must keep
    // their answer, which shows that the flag is fixed at construction.
    SetWow64Override(0);
    Node plain;
    EXPECT_TRUE(wide.Uses64BitView());
    EXPECT_TRUE(wide.Get("Sub").GetNode()->Uses64BitView());
    EXPECT_FALSE(plain.Uses64BitView());
}

// In a 64-bit process KEY_WOW64_64KEY names the process's own view, so a tree
// that asks for it must land exactly where a plain open looks.
TEST_F(NodeRegistryShape, TreeWithThe64BitViewRoundTrips) {
    SetWow64Override(1);
    Node saved;
    saved.Get("CurMonitor") = Value(1);
    saved.Get("Monitor/Name") = Value("Left");
    ASSERT_TRUE(saved.Uses64BitView());
    ASSERT_TRUE(saved.SaveToRegistry(m_scratch.Root(), m_scratch.Path()));
    std::string stored;
    ASSERT_TRUE(m_scratch.QueryText("Monitor", "Name", stored));
    EXPECT_EQ(stored, "3: Left");

    Node loaded;
    ASSERT_TRUE(loaded.LoadFromRegistry(m_scratch.Root(), m_scratch.Path()));
    EXPECT_EQ(Dump(loaded), "CurMonitor=2:1;Monitor/Name=3:Left;");
}

// --- Text-file form ----------------------------------------------------------

class NodeFile : public ::testing::Test {
protected:
    NodeFile() : m_path(TempFilePath("node")) {}
    // Runs even after a failed ASSERT has left the test body. If the test created no file, the
    // call fails without harm.
    ~NodeFile() override { DeleteFileA(m_path.c_str()); }
    std::string m_path;
};

TEST_F(NodeFile, SaveWritesThreeLinesPerLeafDepthFirst) {
    Node tree;
    tree.Get("Count") = Value(50);
    tree.Get("Sub/Volume") = Value(0.5f);
    tree.Get("Sub/Name") = Value("de");
    tree.Get("Sub/Deeper/Empty") = Value("");
    tree.Get("Unset");
    tree.SaveToFile(m_path);
    // An entry is its full path, its type number and its value, one per line; an unset one has no
    // value line. Unlike the registry form, empty text and unset entries are written too. The
    // bytes show plain line feeds without carriage returns.
    EXPECT_EQ(ReadFileBytes(m_path),
              "Count\n2\n50\n"
              "Sub/Deeper/Empty\n3\n\n"
              "Sub/Name\n3\nde\n"
              "Sub/Volume\n1\n0.5\n"
              "Unset\n4\n");
}

TEST_F(NodeFile, RoundTripsEveryStoredType) {
    Node saved;
    saved.Get("Count") = Value(-50);
    saved.Get("Gamma") = Value(1.25f);
    saved.Get("Sub/Name") = Value("Wide screen");
    saved.Get("Sub/Deeper/Empty") = Value("");
    saved.Get("Unset");
    saved.SaveToFile(m_path);

    Node loaded;
    loaded.Get("Unset") = Value(7);
    loaded.Get("Sub/Deeper/Empty") = Value("default");
    ASSERT_TRUE(loaded.LoadFromFile(m_path));
    // Empty text is in the file and replaces the default, which the registry form cannot do. The
    // unset entry carries no value, so the 7 stays.
    EXPECT_EQ(Dump(loaded), "Count=2:-50;Gamma=1:1.25;Sub/Deeper/Empty=3:;Sub/Name=3:Wide screen;Unset=2:7;");
}

TEST_F(NodeFile, LoadOfMissingFileFails) {
    Node tree;
    tree.Get("a") = Value(1);
    EXPECT_FALSE(tree.LoadFromFile(m_path + ".missing"));
    EXPECT_EQ(Dump(tree), "a=2:1;");
}

TEST_F(NodeFile, SaveIntoMissingFolderWritesNothing) {
    Node tree;
    tree.Get("a") = Value(1);
    std::string path = m_path + ".folder\\inner.txt";
    tree.SaveToFile(path);
    // The missing folder is not created, and the save does not throw.
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

struct FileLoadCase {
    const char *name;
    std::string content;
    std::string dump;
    bool logged;
};

void PrintTo(const FileLoadCase &c, std::ostream *os) { *os << c.name; }

class NodeFileLoad : public ::testing::TestWithParam<FileLoadCase> {
protected:
    NodeFileLoad() : m_path(TempFilePath("nodeload")) {}
    ~NodeFileLoad() override { DeleteFileA(m_path.c_str()); }
    std::string m_path;
};

TEST_P(NodeFileLoad, ReadsEntriesUntilALineDoesNotFit) {
    const FileLoadCase &c = GetParam();
    WriteFileBytes(m_path, c.content);
    Node tree;
    LogWatch log;
    bool loaded = false;
    EXPECT_NO_THROW(loaded = tree.LoadFromFile(m_path));
    // The result tells that the file could be opened, not that it was read to the end: cases that
    // stop early expect true as well and keep the entries read up to there.
    EXPECT_TRUE(loaded);
    EXPECT_EQ(Dump(tree), c.dump);
    EXPECT_EQ(log.Text().find("\"A/b\"") != std::string::npos, c.logged) << log.Text();
}

// A type without a value, such as 4 or 7, takes two lines, so the line after it is the next path.
// A path or text of 200 characters, a bad number or a missing value ends the load, and B behind it
// is lost. A path through a leaf is only skipped: its value line is still read, or C would be
// taken apart wrongly. A path of 199 characters still loads.
INSTANTIATE_TEST_SUITE_P(Cases, NodeFileLoad, ::testing::Values(
    FileLoadCase{"Empty", "", "", false},
    FileLoadCase{"Windows line ends", "A\r\n2\r\n1\r\nB\r\n3\r\nx y\r\n", "A=2:1;B=3:x y;", false},
    FileLoadCase{"UnknownTypeHasNoValueLine", "X\n7\nY\n2\n5\n", "Y=2:5;", false},
    FileLoadCase{"UnsetHasNoValueLine", "X\n4\nY\n1\n0.25\n", "Y=1:0.25;", false},
    FileLoadCase{"LongPathStops", "A\n2\n1\n" + std::string(200, 'p') + "\n2\n2\nB\n2\n3\n", "A=2:1;", false},
    FileLoadCase{"PathOf199Loads", std::string(199, 'p') + "\n2\n2\n", std::string(199, 'p') + "=2:2;", false},
    FileLoadCase{"LongTextStops", "A\n2\n1\nT\n3\n" + std::string(200, 't') + "\nB\n2\n3\n", "A=2:1;", false},
    FileLoadCase{"BadNumberStops", "A\n2\n1\nN\n2\nmany\nB\n2\n3\n", "A=2:1;", false},
    FileLoadCase{"ThroughLeafLoggedAndSkipped", "A\n2\n1\nA/b\n2\n2\nC\n2\n3\n", "A=2:1;C=2:3;", true},
    FileLoadCase{"TruncatedEntry", "A\n2\n1\nB\n2\n", "A=2:1;", false}),
    [](const ::testing::TestParamInfo<FileLoadCase> &info) {
        std::string name = info.param.name;
        // Test names may hold letters, digits and underscores, and one of the case names has
        // blanks. std::remove moves the kept characters forward, and erase cuts off the rest.
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        return name;
    });

} // namespace
