#include <gtest/gtest.h>

#include "foundation/StoragePattern.h"

#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <vector>

using Storage::CNamePattern;

namespace {

// The standard library's ECMAScript matcher is the reference for short names.
bool ReferenceMatch(const std::string &pattern, const std::string &name) {
    std::regex expression(pattern, std::regex::ECMAScript | std::regex::icase);
    return std::regex_match(name, expression);
}

struct PatternCase {
    const char *pattern;
    std::vector<std::string> names;
};

void PrintTo(const PatternCase &c, std::ostream *os) { *os << '"' << c.pattern << '"'; }

class PatternAgreesWithReference : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternAgreesWithReference, OnEveryName) {
    const PatternCase &c = GetParam();
    CNamePattern pattern(c.pattern);
    ASSERT_TRUE(pattern.IsValid()) << pattern.GetError();
    for (const std::string &name : c.names)
        EXPECT_EQ(pattern.Matches(name), ReferenceMatch(c.pattern, name)) << "name \"" << name << '"';
}

const std::vector<std::string> kFileNames = {
    "", "a", "A", "a.xml", "A.XML", "scene.Xml", "a.xml.bak", "xml", ".xml", "effects\\basic.fx",
    "Basic.lua", "basic.luac", "Lib.lua", "box+object", "Box+Camera", "cam+camera", "x y.txt",
    "line\nbreak", "tab\tname", "_under", "9lives", "a-b", "]", "a]b", "\xe9t\xe9.xml"};

INSTANTIATE_TEST_SUITE_P(Patterns, PatternAgreesWithReference, ::testing::Values(
    PatternCase{".*\\.xml", kFileNames},
    PatternCase{".*\\.XML", kFileNames},
    PatternCase{"xml", kFileNames},
    PatternCase{"", kFileNames},
    PatternCase{".*", kFileNames},
    PatternCase{".+", kFileNames},
    PatternCase{"a?", kFileNames},
    PatternCase{"(basic|lib)\\.lua", kFileNames},
    PatternCase{"(?:basic|lib)\\.lua[c]?", kFileNames},
    PatternCase{".*\\+camera", kFileNames},
    PatternCase{"[a-c]+\\.xml", kFileNames},
    PatternCase{"[^a]", kFileNames},
    PatternCase{"[^a-z.]+", kFileNames},
    PatternCase{"[A-Z]", kFileNames},
    PatternCase{"\\w+", kFileNames},
    PatternCase{"\\W", kFileNames},
    PatternCase{"\\d\\w+", kFileNames},
    PatternCase{"\\D.*", kFileNames},
    PatternCase{".*\\s.*", kFileNames},
    PatternCase{"[\\w.]+", kFileNames},
    PatternCase{"(ab|a)*b", kFileNames},
    PatternCase{"(\\w\\.)+xml", kFileNames},
    PatternCase{"(a|b|\\.)+", kFileNames},
    PatternCase{"a-b|_under", kFileNames},
    PatternCase{"a{1}", kFileNames},
    PatternCase{"x?m?l{1,}", kFileNames},
    PatternCase{"(a|\\.){2,3}.*", kFileNames},
    PatternCase{"a.{0,3}", kFileNames},
    PatternCase{"^a.*$", kFileNames},
    PatternCase{"a\\b.*", kFileNames},
    PatternCase{"\\bbox\\B.*", kFileNames},
    PatternCase{".*\\x2exml", kFileNames},
    PatternCase{".*\\u002Exml", kFileNames},
    PatternCase{"line\\nbreak", kFileNames},
    PatternCase{"tab\\tname|tab\\cIname", kFileNames},
    PatternCase{"a]b|\\]", kFileNames},
    PatternCase{"[]a]+", kFileNames},
    PatternCase{"[[:alpha:]]+", kFileNames},
    PatternCase{"[[:digit:][:alpha:]]+", kFileNames},
    PatternCase{"[[=a=]x]+|[[=b=]o]x\\+.*", kFileNames},
    PatternCase{".*?\\.xml", kFileNames},
    PatternCase{"(a*)*", kFileNames},
    PatternCase{"(|a)+", kFileNames},
    PatternCase{"\xc9t\xc9\\.xml", kFileNames}));

// Random patterns over a small grammar, checked against the reference.
std::string RandomPattern(std::mt19937 &random, int depth) {
    static const char *const atoms[] = {"a", "b", "A", ".", "[ab]", "[^a]", "\\w", "\\d", "x"};
    static const char *const quantifiers[] = {"", "", "*", "+", "?", "{2}", "{0,2}", "{1,}"};
    // Groups get bounded repeats only: nested unbounded repeats make the
    // backtracking reference take minutes (the table above has a few).
    static const char *const groupQuantifiers[] = {"", "", "?", "{2}", "{0,2}"};
    std::string out;
    int terms = int(random() % 3) + (depth > 0 ? 1 : 0);
    for (int i = 0; i < terms; ++i) {
        if (depth < 3 && random() % 4 == 0) {
            out += "(" + RandomPattern(random, depth + 1);
            if (random() % 2)
                out += "|" + RandomPattern(random, depth + 1);
            out += ")";
            out += groupQuantifiers[random() % (sizeof groupQuantifiers / sizeof *groupQuantifiers)];
        } else {
            out += atoms[random() % (sizeof atoms / sizeof *atoms)];
            out += quantifiers[random() % (sizeof quantifiers / sizeof *quantifiers)];
        }
    }
    return out;
}

TEST(NamePattern, RandomPatternsAgreeWithReference) {
    std::mt19937 random(20261216);
    static const char alphabet[] = "abAB1x_.";
    for (int round = 0; round < 1000; ++round) {
        std::string text = RandomPattern(random, 0);
        CNamePattern pattern(text.c_str());
        ASSERT_TRUE(pattern.IsValid()) << text << ": " << pattern.GetError();
        for (int n = 0; n < 12; ++n) {
            std::string name;
            int length = int(random() % 7);
            for (int i = 0; i < length; ++i)
                name += alphabet[random() % (sizeof alphabet - 1)];
            ASSERT_EQ(pattern.Matches(name), ReferenceMatch(text, name))
                << "pattern \"" << text << "\" name \"" << name << '"';
        }
    }
}

class InvalidPattern : public ::testing::TestWithParam<const char *> {};

TEST_P(InvalidPattern, IsRejectedAndMatchesNothing) {
    CNamePattern pattern(GetParam());
    EXPECT_FALSE(pattern.IsValid());
    EXPECT_FALSE(pattern.GetError().empty());
    EXPECT_FALSE(pattern.Matches(""));
    EXPECT_FALSE(pattern.Matches("a"));
}

INSTANTIATE_TEST_SUITE_P(Patterns, InvalidPattern, ::testing::Values(
    "(", "a)", "[a", "[b-a]", "*a", "a**", "+", "a{2", "a{3,2}", "a{x}", "\\", "^*",
    "\\xZZ", "\\u12", "(?=a)a", "(?!a).", "(a)\\1", "[[:nosuch:]]", "a{1001}", "\\c1",
    "[[=ab=]]", "[[=a]", "[[.a]", "[[.=.]"));

// An equivalence class or a collating element of one character stands for it
// (the reference library here refuses collating elements, so no comparison).
TEST(NamePattern, OneCharacterCollatingElementsAndEquivalenceClasses) {
    CNamePattern pattern("[[.+.][=a=]]+\\.xml");
    ASSERT_TRUE(pattern.IsValid()) << pattern.GetError();
    EXPECT_TRUE(pattern.Matches("+A+a.XML"));
    EXPECT_FALSE(pattern.Matches("+b.xml"));
    EXPECT_FALSE(pattern.Matches(".xml"));
}

TEST(NamePattern, NullPatternIsInvalid) {
    CNamePattern pattern(nullptr);
    EXPECT_FALSE(pattern.IsValid());
    EXPECT_FALSE(pattern.Matches("x"));
}

TEST(NamePattern, DashAfterAClassEscapeIsLiteral) {
    CNamePattern pattern("[\\d-z]");
    ASSERT_TRUE(pattern.IsValid()) << pattern.GetError();
    for (const char *name : {"0", "9", "-", "z", "Z"})
        EXPECT_TRUE(pattern.Matches(name)) << name;
    for (const char *name : {"a", "y", "", "0z"})
        EXPECT_FALSE(pattern.Matches(name)) << name;
}

TEST(NamePattern, WholeNameOnly) {
    CNamePattern pattern(".*\\.xml");
    EXPECT_TRUE(pattern.Matches("effects.XML"));
    EXPECT_FALSE(pattern.Matches("effects.xml.bak"));
    EXPECT_FALSE(pattern.Matches("xml"));
    CNamePattern part("xml");
    EXPECT_FALSE(part.Matches("a.xml"));
}

TEST(NamePattern, RepeatsThatWouldBeTooLargeAreRejected) {
    EXPECT_TRUE(CNamePattern("a{1000}").IsValid());
    CNamePattern nested("((a{1000}){1000}){1000}");
    EXPECT_FALSE(nested.IsValid());
    std::string deep(CNamePattern::MAX_DEPTH + 5, '(');
    deep += std::string(CNamePattern::MAX_DEPTH + 5, ')');
    EXPECT_FALSE(CNamePattern(deep.c_str()).IsValid());
}

// Names of tens of thousands of characters: a recursive matcher runs out of
// stack on these; the automaton takes them in one pass.
struct LongNameCase {
    const char *pattern;
    std::string name;
    bool matches;
};

void PrintTo(const LongNameCase &c, std::ostream *os) { *os << '"' << c.pattern << "\" on " << c.name.size(); }

class LongName : public ::testing::TestWithParam<LongNameCase> {};

TEST_P(LongName, MatchesWithoutExhaustingTheStack) {
    const LongNameCase &c = GetParam();
    CNamePattern pattern(c.pattern);
    ASSERT_TRUE(pattern.IsValid());
    EXPECT_EQ(pattern.Matches(c.name), c.matches);
}

INSTANTIATE_TEST_SUITE_P(Names, LongName, ::testing::Values(
    LongNameCase{".*\\.xml", std::string(200000, 'a') + ".xml", true},
    LongNameCase{".*\\.xml", std::string(200000, 'a') + ".xm", false},
    LongNameCase{"(a|b)*c", std::string(100000, 'a') + "c", true},
    LongNameCase{"(?:a+)+b", std::string(50000, 'a'), false},
    LongNameCase{"[^.]*\\.LUA", std::string(65535, 'x') + ".lua", true},
    LongNameCase{"(a*)*b", std::string(30, 'a'), false}));

TEST(NamePattern, NestedRepeatsDoNotBacktrack) {
    // A backtracking matcher takes exponential time on this; here it is linear.
    CNamePattern pattern("(a|aa)*(a|aa)*b");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pattern.Matches(std::string(5000, 'a')));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
