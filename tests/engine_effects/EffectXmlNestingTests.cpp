// The nesting bound in front of TinyXML, which parses elements recursively,
// and the one-line block search of meta effects, over hostile texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "EffectTestSupport.h"
#include "Engine/Effect.h"
#include "Engine/EffectManager.h"
#include "engine/src/Effects/EffectXmlText.h"

namespace {

// How deep TinyXML itself went: every element it starts stays in the tree,
// also when parsing stops inside it.
size_t TreeDepth(const TiXmlNode *node) {
    size_t deepest = 0;
    for (const TiXmlNode *child = node->FirstChild(); child; child = child->NextSibling()) {
        const size_t depth = TreeDepth(child) + (child->ToElement() ? 1 : 0);
        deepest = depth > deepest ? depth : deepest;
    }
    return deepest;
}

// The most attributes TinyXML gave one element of the tree.
size_t TreeAttributes(const TiXmlNode *node) {
    size_t most = 0;
    if (const TiXmlElement *element = node->ToElement()) {
        for (const TiXmlAttribute *attribute = element->FirstAttribute(); attribute;
             attribute = attribute->Next())
            ++most;
    }
    for (const TiXmlNode *child = node->FirstChild(); child; child = child->NextSibling())
        most = std::max(most, TreeAttributes(child));
    return most;
}

// Only for texts that TinyXML can take unguarded.
void TinyXmlParse(TiXmlDocument &document, const std::string &text) {
    std::string padded(text);
    padded.append(4, '\0');
    document.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
}

size_t TinyXmlDepth(const std::string &text) {
    TiXmlDocument document;
    TinyXmlParse(document, text);
    return TreeDepth(&document);
}

std::string Repeat(const std::string &piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Four levels (Effect, Technique, Pass, Stage) around what the Stage holds.
const size_t STAGE_DEPTH = 4;

std::string EffectWithStage(const std::string &prolog, const std::string &stage) {
    return prolog + "<Effect><Name>Deep</Name><Technique><Pass><Stage>" + stage +
           "</Stage></Pass></Technique></Effect>";
}

const char NESTING_MESSAGE[] = "Error: the effect text nests elements deeper than 256 levels\n";
const char ATTRIBUTES_MESSAGE[] = "Error: the effect text gives an element more than 256 attributes\n";

// `count` copies of `piece`, each with its "@" replaced by its number.
std::string Numbered(const std::string &piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        std::string numbered = piece;
        for (size_t at = numbered.find('@'); at != std::string::npos; at = numbered.find('@', at))
            numbered.replace(at, 1, std::to_string(i));
        text += numbered;
    }
    return text;
}

// The effect text is refused with `refusal`, or (without one) reads.
void ExpectRefusedOrRead(const std::string &text, const char *refusal) {
    ParsedEffect parsed = ParseEffectText(text);
    EXPECT_EQ(!refusal, parsed.result);
    EXPECT_EQ(refusal ? std::vector<std::string>{refusal} : std::vector<std::string>{}, parsed.messages);
    EXPECT_EQ(refusal ? "" : "Deep", parsed.effect.GetName());
}

double Seconds(const LARGE_INTEGER &start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

} // namespace

// A Stage holds `before`, then nested elements and their end tags, then
// `after`. Where TinyXML reads the nesting as elements (`live`) it must be counted
// as TinyXML counts it, so that one level past the bound is refused; where a
// node really holds it, it is text and the effect reads.
TEST(EffectXmlNesting, NodesThatEndWhereTinyXmlEndsThem) {
    const struct {
        const char *what;
        const char *prolog;
        const char *before;
        const char *after;
        size_t opened;  // elements `before` opens around the nesting
        bool live;
    } cases[] = {
        {"a \"<?\" node ends at its first \">\"", "", "<?x>", "?>", 0, true},
        {"so does a declaration inside an element", "", "<?xml version='1'>", "?>", 0, true},
        {"a declaration's quoted version holds \">\"", "", "<?xml version='>' ?>", "", 0, true},
        {"a comment holds the nesting", "", "<!-- ", " -->", 0, false},
        {"CDATA holds the nesting", "", "<![CDATA[", "]]>", 0, false},
        {"a \"<!\" node ends at its first \">\"", "", "<!x '>", "'", 0, true},
        {"\"<\" without a name starts an unknown node", "", "<1 '>", "'", 0, true},
        {"a quoted attribute value holds \">\"", "", "<b c='>' d=\"'>\">", "</b>", 1, true},
        {"an unquoted attribute value ends at \">\"", "", "<b c=x>", "</b>", 1, true},
        {"an entity in an attribute value steps over its quote", "", "<b c=\"&#x\" 'x;\">", "'</b>", 1,
         true},
        {"an entity in text steps over \"<!--\"", "", "&#x<!--x;", "-->", 0, true},
        {"in UTF-8 a sequence in text steps over \"<\"", "<?xml version='1.0'?>", "\xc3<!--", "-->", 0,
         true},
        {"a byte-order mark makes the text UTF-8", "\xef\xbb\xbf", "\xc3<!--", "-->", 0, true},
        {"a declared legacy encoding does not", "<?xml encoding='ISO-8859-1'?>", "\xc3<!--", "-->", 0,
         false},
        {"in UTF-8 a sequence steps over an attribute's quote", "<?xml version='1.0'?>",
         "<b c=\"\xc3\" '\">", "'</b>", 1, true},
    };
    const size_t nested = MAX_XML_DEPTH - STAGE_DEPTH + 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = EffectWithStage(
            c.prolog, c.before + Repeat("<a>", nested - c.opened) + Repeat("</a>", nested - c.opened) + c.after);
        const size_t tinyXml = TinyXmlDepth(text);
        EXPECT_EQ(c.live ? MAX_XML_DEPTH + 1 : STAGE_DEPTH + c.opened, tinyXml);
        EXPECT_EQ(tinyXml, XmlNestingDepth(text.data(), text.size()));

        ExpectRefusedOrRead(text, c.live ? NESTING_MESSAGE : nullptr);
    }
}

TEST(EffectXmlNesting, TheIssuesShapeAtTheBoundReads) {
    const size_t nested = MAX_XML_DEPTH - STAGE_DEPTH;
    const std::string text =
        EffectWithStage("", "<?x>" + Repeat("<a>", nested) + "?>" + Repeat("</a>", nested));
    ParsedEffect parsed = ParseEffectText(text);
    EXPECT_TRUE(parsed.result);
    EXPECT_EQ("Deep", parsed.effect.GetName());
    EXPECT_TRUE(parsed.messages.empty());
}

// Texts pieced together from what decides where nodes end: the count must
// never fall short of how deep TinyXML goes. It may exceed it only where
// TinyXML stops at an attribute given twice, which is not followed.
TEST(EffectXmlNesting, NeverCountsLessThanTinyXmlGoes) {
    const std::vector<std::string> pieces = {
        "<a", "<b", ">", "</a>", "</b>", "/>", " ", "'", "\"", "=", "x", "c=", "d=", "<?xml", "<?x", "?>",
        "<!--", "-->", "<![CDATA[", "]]>", "<!", "\xc3", "\xe2\x82", "\xef\xbb\xbf", "&#x", "x;", "&#",
        "#1;", "&amp;", "encoding='UTF-8'", "encoding=\"latin\"", " version='1'", "<a>", "<b>", "\n", "<",
        "_", "\x80", "&quot;", std::string(1, '\0')};
    std::mt19937 random(26);
    for (int round = 0; round < 10000; ++round) {
        std::string text;
        const size_t count = 1 + random() % 60;
        for (size_t i = 0; i < count; ++i)
            text += pieces[random() % pieces.size()];
        const size_t counted = XmlNestingDepth(text.data(), text.size());
        const size_t reached = TinyXmlDepth(text);
        ASSERT_GE(counted, reached) << "text: " << text;
    }
}

// A Stage holds `before`, then one past the bound of `piece`s (its "@"
// numbered), then `after`. Where TinyXML reads the pieces as attributes of one
// element (`live`) they must be counted as TinyXML counts them, and the text
// is refused; where a node holds them, the effect reads.
TEST(EffectXmlAttributes, CountedAsTinyXmlReadsThem) {
    const struct {
        const char *what;
        const char *prolog;
        const char *before;
        const char *piece;
        const char *after;
        bool live;
    } cases[] = {
        {"quoted values", "", "<b", " a@='1'", "/>", true},
        {"a double-quoted value holds \"'\" and \">\"", "", "<b", " a@=\"'>\"", "/>", true},
        {"unquoted values", "", "<b", " a@=1", "/>", true},
        {"an entity in a value steps over its quote", "", "<b", " a@=\"&#x\" z@='x;\"", "/>", true},
        {"&quot; does not end a value", "", "<b", " a@=\"&quot; z@=&quot;\"", "/>", true},
        {"in UTF-8 a sequence in a value steps over its quote", "<?xml version='1.0'?>", "<b",
         " a@=\"\xc3\" z@='\"", "/>", true},
        {"after a byte-order mark too", "\xef\xbb\xbf", "<b", " a@=\"\xc3\" z@='\"", "/>", true},
        {"a comment holds them", "", "<!-- <b", " a@='1'", "/> -->", false},
        {"CDATA holds them", "", "<![CDATA[<b", " a@='1'", "/>]]>", false},
        {"a declaration's are not an element's", "", "<?xml version='1'", " a@='1'", "?>", false},
        {"a \"<?\" node ends at its first \">\"", "", "<?x><b", " a@='1'", "/>?>", true},
        {"a \"<!\" node ends at its first \">\"", "", "<!x '><b", " a@='1'", "/>'", true},
        {"an entity in text steps over \"<!--\"", "", "&#x<!--x;<b", " a@='1'", "/>-->", true},
        {"in UTF-8 a sequence in text steps over \"<\"", "<?xml version='1.0'?>", "\xc3<!--<b", " a@='1'",
         "/>-->", true},
        {"a declared legacy encoding does not", "<?xml encoding='ISO-8859-1'?>", "\xc3<!--<b", " a@='1'",
         "/>-->", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text =
            EffectWithStage(c.prolog, c.before + Numbered(c.piece, MAX_XML_ATTRIBUTES + 1) + c.after);
        TiXmlDocument document;
        TinyXmlParse(document, text);
        EXPECT_FALSE(document.Error()) << document.ErrorDesc();
        const size_t tinyXml = TreeAttributes(&document);
        EXPECT_EQ(c.live ? MAX_XML_ATTRIBUTES + 1 : 0, tinyXml);
        EXPECT_EQ(tinyXml, MeasureXmlText(text.data(), text.size()).attributes);

        ExpectRefusedOrRead(text, c.live ? ATTRIBUTES_MESSAGE : nullptr);
    }
}

TEST(EffectXmlAttributes, AnElementAtTheBoundReads) {
    const std::string text = EffectWithStage("", "<b" + Numbered(" a@='1'", MAX_XML_ATTRIBUTES) + "/>");
    EXPECT_EQ(MAX_XML_ATTRIBUTES, MeasureXmlText(text.data(), text.size()).attributes);
    ParsedEffect parsed = ParseEffectText(text);
    EXPECT_TRUE(parsed.result);
    EXPECT_EQ("Deep", parsed.effect.GetName());
    EXPECT_TRUE(parsed.messages.empty());
}

// A refused effect file beside a fine one: finding the effect "Deep" of
// `name` takes under two seconds and logs `refusal` under the file's name,
// and the other effect still loads.
void ExpectFileRefusedAndTheOthersLoad(const std::string &name, const std::string &text,
                                       const std::string &refusal) {
    MemoryStorage storage;
    EffectManager manager(&storage);
    storage.Put(name, text);
    storage.Put("fine.xml", "<Effect><Name>Fine</Name><Technique><Name>T</Name></Technique></Effect>");
    LogWatch watch;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    const std::shared_ptr<Effect> refused = manager.FindEffect({}, "Deep");
    EXPECT_LT(Seconds(start), 2.0);
    ASSERT_TRUE(refused);
    EXPECT_EQ(0, refused->GetTechniqueCount());
    EXPECT_EQ((std::vector<std::string>{"Messages on load effect file " + name + ":", refusal, ""}),
              watch.Lines());
    const std::shared_ptr<Effect> fine = manager.FindEffect({}, "Fine");
    ASSERT_TRUE(fine);
    ASSERT_EQ(1, fine->GetTechniqueCount());
    EXPECT_EQ("T", fine->GetTechnique(0).GetName());
}

// 40,000 attributes on one element (about 500 KB) took TinyXML seconds, as
// it checks each against all earlier ones.
TEST(EffectXmlAttributes, ManyAttributesAreRefusedFast) {
    ExpectFileRefusedAndTheOthersLoad("wide.xml",
                                      EffectWithStage("", "<b" + Numbered(" attribute@='1'", 40000) + "/>"),
                                      "Error: the effect text gives an element more than 256 attributes");
}

// A plain effect file nested past the bound is refused with its messages under
// the file's name; the other effects still load.
TEST(EffectXmlNesting, DeepFileIsRefusedAndTheOthersLoad) {
    const size_t nested = 100000;
    ExpectFileRefusedAndTheOthersLoad(
        "deep.xml", EffectWithStage("", "<?x>" + Repeat("<a>", nested) + "?>" + Repeat("</a>", nested)),
        "Error: the effect text nests elements deeper than 256 levels");
}

// 120,000 opening Condition tags in a Lua comment, none closed (1.3 MB): the
// closing tag is looked for on its line only.
TEST(EffectMetaBlocks, ManyOpeningTagsLoadFast) {
    MemoryStorage storage;
    EffectManager manager(&storage);
    Effect effect;
    effect.GetMetaText().SetLuaState(&manager.GetLuaState());
    const std::string text = "<Effect><Name>Many</Name>\n<lua>-- " + Repeat("<Condition>", 120000) +
                             "\n</lua></Effect>\n";
    ASSERT_GT(text.size(), 1300000u);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    EXPECT_TRUE(effect.Load(text.data(), text.size()));
    const double seconds = Seconds(start);
    EXPECT_LT(seconds, 2.0);
    EXPECT_EQ("Many", effect.GetName());
    EXPECT_TRUE(effect.GetConditions().empty());
}

// A block counts only with its closing tag on the line of its opening one;
// line feeds and carriage returns both end lines.
TEST(EffectMetaBlocks, BlocksEndOnTheirLine) {
    const struct {
        const char *text;
        const char *name;
        std::vector<std::string> kinds;
    } cases[] = {
        {"<Name>A\r</Name><Condition><Texture>D</Texture>\r\n</Condition>", "", {}},
        {"<Name><Name>\n<Name>B</Name>", "B", {}},
        {"<Condition><Condition>\n<Condition><Texture>D</Texture></Condition>", "", {"D"}},
        {"<Name>A\n</Name><Name>C</Name>", "C", {}},
        {"<Name>A</Name\n>", "", {}},
    };
    MemoryStorage storage;
    EffectManager manager(&storage);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Effect effect;
        effect.GetMetaText().SetLuaState(&manager.GetLuaState());
        const std::string text = std::string(c.text) + "<lua></lua>";
        LogWatch watch;
        ASSERT_TRUE(effect.Load(text.data(), text.size()));
        EXPECT_EQ(c.name, effect.GetName());
        std::vector<std::string> kinds;
        effect.GetConditionKinds(kinds);
        EXPECT_EQ(c.kinds, kinds);
        EXPECT_EQ("", watch.Text());
    }
}

TEST(EffectMetaBlocks, DeepBlockIsRefusedWithItsLine) {
    MemoryStorage storage;
    EffectManager manager(&storage);
    Effect effect;
    effect.GetMetaText().SetLuaState(&manager.GetLuaState());
    effect.SetFileName("deep.xml");
    const std::string text = "<Name><?x>" + Repeat("<a>", MAX_XML_DEPTH) + "?></Name>\n"
                             "<Condition><Texture>Diffuse</Texture></Condition><lua></lua>";
    LogWatch watch;
    ASSERT_TRUE(effect.Load(text.data(), text.size()));
    EXPECT_EQ("Error: the Name block of meta effect deep.xml nests elements deeper than 256 levels\n",
              watch.Text());
    EXPECT_EQ("", effect.GetName());
    std::vector<std::string> kinds;
    effect.GetConditionKinds(kinds);
    EXPECT_EQ(std::vector<std::string>{"Diffuse"}, kinds);
}

TEST(EffectMetaBlocks, WideBlockIsRefusedWithItsLine) {
    MemoryStorage storage;
    EffectManager manager(&storage);
    Effect effect;
    effect.GetMetaText().SetLuaState(&manager.GetLuaState());
    effect.SetFileName("wide.xml");
    const std::string text = "<Condition><Texture" + Numbered(" a@='1'", MAX_XML_ATTRIBUTES + 1) +
                             ">Diffuse</Texture></Condition>\n<Name>Wide</Name><lua></lua>";
    LogWatch watch;
    ASSERT_TRUE(effect.Load(text.data(), text.size()));
    EXPECT_EQ("Error: the Condition block of meta effect wide.xml gives an element more than 256 attributes\n",
              watch.Text());
    EXPECT_EQ("Wide", effect.GetName());
    std::vector<std::string> kinds;
    effect.GetConditionKinds(kinds);
    EXPECT_TRUE(kinds.empty());
}

TEST(EffectMetaBlocks, FindOneLineBlockFromAPosition) {
    const std::string text = "<Name>A</Name> <Name>B\n</Name><Name>C</Name>";
    size_t start = 0;
    size_t length = 0;
    ASSERT_TRUE(FindOneLineBlock(text, "Name", 0, start, length));
    EXPECT_EQ("<Name>A</Name>", text.substr(start, length));
    ASSERT_TRUE(FindOneLineBlock(text, "Name", start + length, start, length));
    EXPECT_EQ("<Name>C</Name>", text.substr(start, length));
    EXPECT_FALSE(FindOneLineBlock(text, "Name", start + length, start, length));
}
