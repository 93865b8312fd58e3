/*
 * Feeds single lines to CStructLoader::ParseLine and compares the result, the tree the line leaves
 * and the exact text it logs. The two tables go through ExpectLine, which builds a new root,
 * loader and log capture for each case, so no case sees what another stored. The TuningLoader
 * tests send several lines through one loader and tree instead, to pin down what carries over from
 * line to line. The last test calls StepExponentOf directly, without a loader.
 */
#include <gtest/gtest.h>

#include "TuningTestSupport.h"

#include <cmath>

using Tuning::CBranch;
using Tuning::CStructLoader;

namespace {

// Expected once for each value after the first when the name has no "[]": "a.b 1; 2; 3" logs it
// twice and keeps the last value, 3.
const std::string M1 = "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n";
const std::string M3AB = "ошибка файла настроек: неуникальное имя параметра ...a.b\n";

// The word is repeated with its case unchanged, and the space before the line feed matters because
// logs are compared whole.
std::string M2(const std::string &word) { return "Ошибка файла настроек: неизвестный тип параметра: " + word + " \n"; }

// Both positions count from 1, and the column is the one just after the last element that was
// read. In "a.b 1 2 3" the value and the step take seven characters, so column 8 is reported. A
// tab moves to the next of columns 5, 9 and so on: in "a\t\t1 x" the 1 stands in column 9 and the
// report says 10.
std::string Report(int line, int column) {
    return "Get : Error: Expected command or object tag [Line: " + std::to_string(line) +
           "; Column: " + std::to_string(column) + "]\n";
}

// The tables fill the fields by position, and tree and log are both strings, so swapping those two
// would still compile.
struct LineCase {
    const char *line;
    // Matters for lines that begin with "#": 0 checks the line but stores nothing, 1 stores it as
    // an ordinary parameter, and 2 and 7 store it marked hidden. A line without the mark is stored
    // even in mode 0.
    int mode;
    // True also when trailing text is reported, as long as a value was read. The rejected cases in
    // both tables expect an empty tree and an empty log.
    bool accepted;
    std::string tree;
    std::string log;
};

// One line on an empty tree: whether it is accepted, the leaves it leaves
// and what it logs.
const LineCase kLines[] = {
    // Lines that change nothing.
    {"", 2, true, "", ""},
    {"\nLight.Range 5", 2, true, "", ""},
    {"\r", 2, true, "", ""},
    {"; comment \x80\xff", 2, true, "", ""},
    {"   \\ comment", 2, true, "", ""},
    {"/ comment", 2, true, "", ""},
    // Lines that are none of the kinds.
    {" \n", 2, false, "", ""},
    {"\t\r\n", 2, false, "", ""},
    {"\xEF\xBB\xBFLight.Range 5", 2, false, "", ""},
    {"@a 1", 2, false, "", ""},
    {"# free text", 2, false, "", ""},
    {"a.b", 2, false, "", ""},
    {"a.b -inf", 2, false, "", ""},
    {"a.b INF", 2, false, "", ""},
    {"a.b [ ] 1", 2, false, "", ""},
    {"a.b 1e", 2, false, "", ""},
    {"(a.b", 2, false, "", ""},
    {"%", 2, false, "", ""},
    {"%.a", 2, false, "", ""},
    // Parameter lines.
    {"Light.Range 5", 2, true, "Light.Range: 5\n", ""},
    {"2d.Offset 1", 2, true, "2d.Offset: 1\n", ""},
    {"Light . Range\t  5\r\n", 2, true, "Light.Range: 5\n", ""},
    {"a.b[] 1; 2; 3 0.01 <0, 10> (2) {Low = 1} {High = 3}", 2, true,
     "a.b: 1,2,3 step=-2 <0,10> prec=2 array {Low=1,High=3}\n", ""},
    {"a.b 1; 2; 3", 2, true, "a.b: 3\n", M1 + M1},
    {"a.b inf", 2, true, "a.b: 0\n", ""},
    {"a.b inf; inf", 2, true, "a.b: 0\n", Report(1, 8)},
    {"a 1 0.05", 2, true, "a: 1 step=-1\n", ""},
    {"a 1 50", 2, true, "a: 1 step=1\n", ""},
    {"a 1 1", 2, true, "a: 1\n", ""},
    {"a 1 0", 2, true, "a: 1\n", ""},
    {"a 1 -3", 2, true, "a: 1\n", ""},
    {"a 1 1e-10", 2, true, "a: 1 step=-10\n", ""},
    {"a 1 1e-11", 2, true, "a: 1\n", ""},
    {"a 1 0.1000000015", 2, true, "a: 1 step=-1\n", ""},
    {"a.b 1 <, 5>", 2, true, "a.b: 1 <,5>\n", ""},
    {"a.b 1 <,>", 2, true, "a.b: 1\n", ""},
    {"a.b 1 (int)", 2, true, "a.b: 1 prec=0 int\n", ""},
    {"a.b 1 (bool)", 2, true, "a.b: 1 prec=0 bool\n", ""},
    {"a.b 1 (float)", 2, true, "a.b: 1\n", ""},
    {"a.b 1 (Int)", 2, true, "a.b: 1\n", M2("Int")},
    {"a.b 1 (3)", 2, true, "a.b: 1 prec=3\n", ""},
    {"a.b 1 ( -2 )", 2, true, "a.b: 1 prec=-2\n", ""},
    {"a.b 1 (int) <0, 1>", 2, true, "a.b: 1 prec=0 int\n", Report(1, 12)},
    {"a.b 1 <0, 1> (int)", 2, true, "a.b: 1 <0,1> prec=0 int\n", ""},
    {"a.b 1 (int) (2)", 2, true, "a.b: 1 prec=0 int\n", Report(1, 12)},
    {"a.b 1 (2147483648)", 2, true, "a.b: 1\n", Report(1, 6)},
    {"a.b 1 {1 = 2}", 2, true, "a.b: 1\n", Report(1, 6)},
    {"a.b 1 2 3", 2, true, "a.b: 1\n", Report(1, 8)},
    {"a\t\t1 x", 2, true, "a: 1\n", Report(1, 10)},
    {"a.b\n1 x", 2, true, "a.b: 1\n", Report(2, 2)},
    // Elements that break off halfway keep what they had set.
    {"a.b 1 <1, 2", 2, true, "a.b: 1 <1,2>\n", Report(1, 6)},
    {"a.b 1 {Low = 1", 2, true, "a.b: 1 {Low=1}\n", Report(1, 6)},
    {"a.b 1 (3x", 2, true, "a.b: 1 prec=3\n", Report(1, 6)},
    {"a.b 1 (int", 2, true, "a.b: 1 prec=0 int\n", Report(1, 6)},
    // The "#" mark in each mode.
    {"# a . b [] 1 ; 2", 2, true, "a.b: 1,2 array hidden\n", ""},
    {"#a.b 1", 0, true, "", ""},
    {"#a.b 1 (Bad) x", 0, true, "", M2("Bad") + Report(1, 13)},
    {"#a.b", 0, false, "", ""},
    {"#a.b 1", 1, true, "a.b: 1\n", ""},
    {"#a.b 1", 7, true, "a.b: 1 hidden\n", ""},
    {"a.b 1", 0, true, "a.b: 1\n", ""},
    // Other line kinds.
    {"%a.b", 2, true, "", ""},
    {"%a.b[] trailing", 2, true, "", ""},
    {"(a.b) trailing", 2, true, "", ""},
};

// A loader on an empty tree.
class TuningLoader : public ::testing::Test {
protected:
    TuningLoader() : loader(&root) { root.SetRoot(); }
    // Must stay declared before loader, which is constructed with its address: members are built
    // in declaration order and destroyed in reverse.
    CBranch root;
    CStructLoader loader;
};

// One line on an empty tree: its result, the tree and the log as the case says.
void ExpectLine(const LineCase &c) {
    // A tree shared between cases would add the duplicate name message, since many of them define
    // a.b.
    CBranch root;
    root.SetRoot();
    CStructLoader loader(&root);
    TuningTest::LogCapture log;
    // EXPECT rather than ASSERT, so a wrong result still lets the tree and the log be compared;
    // the line is printed to identify the case.
    EXPECT_EQ(loader.ParseLine(c.line, c.mode), c.accepted) << c.line;
    EXPECT_EQ(TuningTest::DescribeTree(root), c.tree) << c.line;
    EXPECT_EQ(log.Text(), c.log) << c.line;
}

} // namespace

TEST(TuningGrammar, LineTable) {
    for (const LineCase &c : kLines)
        ExpectLine(c);
}

// The forms in which printf and other readers write infinities and NaN: none
// is read as a number. Where "inf" begins the first value it is the keyword
// (the value 0) and what follows it is trailing text; a value that is not
// there leaves the line without one.
const LineCase kNotNumbers[] = {
    {"a nan", 2, false, "", ""},
    {"a NaN", 2, false, "", ""},
    {"a -nan", 2, false, "", ""},
    {"a +inf", 2, false, "", ""},
    {"a Infinity", 2, false, "", ""},
    {"a -1.#IND", 2, true, "a: -1\n", Report(1, 6)},
    {"a 1.#INF", 2, true, "a: 1\n", Report(1, 5)},
    {"a infinity", 2, true, "a: 0\n", Report(1, 6)},
    {"a inf nan", 2, true, "a: 0\n", Report(1, 6)},
    {"a[] 1; nan", 2, true, "a: 1 array\n", Report(1, 6)},
    {"a 1 <nan, 2>", 2, true, "a: 1\n", Report(1, 4)},
};

// Reading stops at the first character that cannot continue the number. "a 1.#INF" gives 1 and a
// report at column 5, where the "#" stands.
TEST(TuningGrammar, NoWrittenFormOfInfinityOrNotANumberIsANumber) {
    for (const LineCase &c : kNotNumbers)
        ExpectLine(c);
}

// Value messages come first, then the unknown type, then the trailing text, and the duplicate name
// last. The second line has one surplus value, hence a single M1, and "(Bad)" ends in column 15,
// hence column 16.
TEST_F(TuningLoader, MessagesComeInReadingOrder) {
    ASSERT_TRUE(loader.ParseLine("a.b 1 <0, 5>", 2));
    TuningTest::LogCapture log;
    ASSERT_TRUE(loader.ParseLine("#a.b 1; 2 (Bad) x", 2));
    EXPECT_EQ(log.Text(), M1 + M2("Bad") + Report(1, 16) + M3AB);
    // The later line replaces the description entirely, limits included.
    EXPECT_EQ(TuningTest::DescribeTree(root), "a.b: 2 hidden\n");
}

TEST_F(TuningLoader, CommentedLineInModeZeroStoresNothingAndReportsNoDuplicate) {
    ASSERT_TRUE(loader.ParseLine("a.b 1", 2));
    TuningTest::LogCapture log;
    // Accepted although a.b already exists: the value stays 1, and the empty log shows that the
    // duplicate message belongs to storing, not to reading the name.
    ASSERT_TRUE(loader.ParseLine("#a.b 5", 0));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(TuningTest::DescribeTree(root), "a.b: 1\n");
}

TEST_F(TuningLoader, ExpandedNodeLinesActOnNodesThatExist) {
    EXPECT_TRUE(loader.ParseLine("%a.b", 2));
    EXPECT_TRUE(loader.ParseLine("%a.c[]", 2));
    // ASSERT, because the lines below dereference the nodes that this line and the next one
    // create.
    ASSERT_TRUE(loader.ParseLine("a.b.x 1", 2));
    ASSERT_TRUE(loader.ParseLine("a.c[] 1; 2", 2));
    // The "%" lines above came before these nodes existed; they were accepted but are not
    // remembered for nodes created later.
    EXPECT_FALSE(root.FindBranchByPath({"a", "b"})->IsExpanded());
    EXPECT_FALSE(root.FindLeafByPath({"a", "c"})->IsExpanded());

    EXPECT_TRUE(loader.ParseLine("% a . b", 2));
    EXPECT_TRUE(loader.ParseLine("%a.c []", 2));
    EXPECT_TRUE(root.FindBranchByPath({"a", "b"})->IsExpanded());
    // Only the last node of the path is expanded, not the branches leading to it.
    EXPECT_FALSE(root.FindBranch("a")->IsExpanded());
    EXPECT_TRUE(root.FindLeafByPath({"a", "c"})->IsExpanded());
    // Without "[]" the path names a branch, so a leaf there is not expanded.
    EXPECT_TRUE(loader.ParseLine("%a.b.x", 2));
    EXPECT_FALSE(root.FindLeafByPath({"a", "b", "x"})->IsExpanded());
}

// A later cursor line replaces the earlier one, a parameter line leaves it alone, and the unclosed
// "(e" is rejected without overwriting c.d.
TEST_F(TuningLoader, TheLastCursorLineStaysInTheLoader) {
    EXPECT_TRUE(loader.ParseLine("(a.b)", 2));
    EXPECT_TRUE(loader.ParseLine("( c . d ) ", 2));
    EXPECT_TRUE(loader.ParseLine("x 1", 2));
    EXPECT_FALSE(loader.ParseLine("(e", 2));
    EXPECT_EQ(loader.GetCursorPath(), Tuning::PathComponents({"c", "d"}));
}

// The first line fails only after its mark and path have been read, as it has no value. Neither
// may leak into the next lines: the cursor path is x alone, and y is not hidden.
TEST_F(TuningLoader, ARejectedLineLeavesNothingBehind) {
    EXPECT_FALSE(loader.ParseLine("#a.b.c", 2));
    EXPECT_TRUE(loader.ParseLine("(x)", 2));
    EXPECT_EQ(loader.GetCursorPath(), Tuning::PathComponents({"x"}));
    EXPECT_TRUE(loader.ParseLine("y 1", 2));
    EXPECT_EQ(TuningTest::DescribeTree(root), "y: 1\n");
}

// The exponent is the decimal logarithm cut toward zero: 0.05 has about -1.3 and gives -1, 50 has
// about 1.7 and gives 1. Zero, negative steps, NaN and 1e-11 give 0, and infinity gives 38, the
// same as 1e38.
TEST(TuningGrammar, StepExponents) {
    struct Case {
        float step;
        int exponent;
    } cases[] = {{0.05f, -1}, {50.0f, 1}, {1.0f, 0}, {0.0f, 0}, {-3.0f, 0}, {1e-10f, -10}, {1e-11f, 0},
                 {0.1000000015f, -1}, {100.0f, 2}, {1e38f, 38}, {INFINITY, 38}, {NAN, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(Tuning::StepExponentOf(c.step), c.exponent) << c.step;
}
