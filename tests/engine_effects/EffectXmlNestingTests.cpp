// The nesting bound in front of TinyXML, which parses elements recursively,
// and the one-line block search of meta effects, over hostile texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "EffectTestSupport.h"
#include "PeakMemory.h"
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

// Every node TinyXML keeps under `node`, attributes included.
size_t TreeNodes(const TiXmlNode *node) {
    size_t count = 0;
    for (const TiXmlNode *child = node->FirstChild(); child; child = child->NextSibling()) {
        ++count;
        if (const TiXmlElement *element = child->ToElement()) {
            for (const TiXmlAttribute *attribute = element->FirstAttribute(); attribute;
                 attribute = attribute->Next())
                ++count;
        }
        count += TreeNodes(child);
    }
    return count;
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

size_t TinyXmlNodes(const std::string &text) {
    TiXmlDocument document;
    TinyXmlParse(document, text);
    return TreeNodes(&document);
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
const char NODES_MESSAGE[] = "Error: the effect text has more than 65536 nodes\n";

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

// Texts pieced together from what decides where nodes end: the counts must
// never fall short of how deep TinyXML goes and how many nodes it keeps. They
// may exceed them only where TinyXML stops at an attribute given twice, which
// is not followed, and where it drops a text node that reads as blank.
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
        const XmlTextShape counted = MeasureXmlText(text.data(), text.size());
        TiXmlDocument document;
        TinyXmlParse(document, text);
        ASSERT_GE(counted.depth, TreeDepth(&document)) << "text: " << text;
        ASSERT_GE(counted.nodes, TreeNodes(&document)) << "text: " << text;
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

// `count` pieces between `before` and `after`, in a Stage or (`prolog`)
// before the Effect element.
struct NodePieces {
    const char *what;
    bool prolog;
    const char *before;
    const char *piece;
    const char *after;

    std::string Text(size_t count) const {
        const std::string pieces = before + Repeat(piece, count) + after;
        return prolog ? EffectWithStage(pieces, "") : EffectWithStage("", pieces);
    }
};

// Every kind of node TinyXML builds counts, at any level: where the pieces
// become nodes, the most pieces within the bound read and one more is
// refused; the count equals TinyXML's own up to the bound. Where a node holds
// them, they are no nodes and any number of them reads.
TEST(EffectXmlNodes, CountedAsTinyXmlBuildsThem) {
    const NodePieces cases[] = {
        {"empty elements", false, "", "<a/>", ""},
        {"elements with end tags", false, "", "<a></a>", ""},
        {"text between elements", false, "", "x<a/>", ""},
        {"attributes of many elements", false, "", "<a b='1' c='2'/>", ""},
        {"comments", false, "", "<!--c-->", ""},
        {"CDATA", false, "", "<![CDATA[c]]>", ""},
        {"\"<!\" nodes", false, "", "<!x>", ""},
        {"\"<?\" nodes", false, "", "<?x?>", ""},
        {"declarations", false, "", "<?xml version='1'?>", ""},
        {"\"<\" without a name", false, "", "<1>", ""},
        {"comments before the effect", true, "", "<!--c-->", ""},
        {"elements before the effect", true, "", "<a/>", ""},
        {"a \"<?\" node ends at its first \">\"", false, "<?x>", "<a/>", "?>"},
        {"an entity in text steps over \"<!--\"", false, "&#x<!--x;", "<a/>", "-->"},
        {"a comment holds them", false, "<!--", "<a/>", "-->"},
        {"CDATA holds them", false, "<![CDATA[", "<a/>", "]]>"},
        {"an attribute value holds them", false, "<b c='", "<a/>", "'/>"},
    };
    for (const NodePieces &c : cases) {
        SCOPED_TRACE(c.what);
        // The first piece may also cut the text around it in two.
        const size_t first = TinyXmlNodes(c.Text(1));
        const size_t unit = TinyXmlNodes(c.Text(2)) - first;
        const size_t within = unit ? 1 + (MAX_XML_NODES - first) / unit : MAX_XML_NODES + 1;
        for (const size_t count : {within, within + 1}) {
            const std::string text = c.Text(count);
            const size_t tinyXml = TinyXmlNodes(text);
            EXPECT_EQ(first + (count - 1) * unit, tinyXml);
            const bool over = tinyXml > MAX_XML_NODES;
            EXPECT_EQ(unit > 0 && count > within, over);
            EXPECT_EQ(over ? MAX_XML_NODES + 1 : tinyXml, MeasureXmlText(text.data(), text.size()).nodes);
            ExpectRefusedOrRead(text, over ? NODES_MESSAGE : nullptr);
        }
    }
}

// A refused effect file beside a fine one: finding the effect "Deep" of
// `name` takes under ten seconds (several times what a busy machine takes for
// the linear read; a walk that grows with the square of the text takes far
// longer) and
// logs `refusal` under the file's name, and the other effect still loads.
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
    EXPECT_LT(Seconds(start), 10.0);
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

// What the guard refuses in a text, as XML and as a Lua expression that
// prints it, with what its line says.
struct HostileText {
    const char *what;
    std::string xml;
    const char *lua;
    const char *refusal;
};

// Every way an effect text reaches TinyXML is guarded: a plain effect file
// through the effect manager, a meta effect's Name and Condition blocks, its
// printed output (which per-light techniques build as well), and the two
// loaders of a file of the file system. Each refuses with its line.
TEST(EffectXmlGuard, EveryWayIntoTinyXmlRefusesWithItsLine) {
    const HostileText hostiles[] = {
        {"more nodes than the bound", Repeat("<a/>", MAX_XML_NODES), "string.rep('<a/>', 65536)",
         "has more than 65536 nodes"},
        {"a zero byte", std::string("a\0b", 3), "'a\\0b'", "has a zero byte"},
    };
    MemoryStorage storage;
    EffectManager manager(&storage);
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string path =
        std::string(temp) + "veloran-hostile-effect-" + std::to_string(GetCurrentProcessId()) + ".xml";
    for (const HostileText &h : hostiles) {
        SCOPED_TRACE(h.what);
        const std::string refusal = h.refusal;
        const std::string plain = "<Effect><Name>Deep</Name>" + h.xml + "</Effect>";
        ExpectFileRefusedAndTheOthersLoad("hostile.xml", plain, "Error: the effect text " + refusal);

        for (const std::string block : {"Name", "Condition"}) {
            Effect effect;
            effect.GetMetaText().SetLuaState(&manager.GetLuaState());
            effect.SetFileName("block.xml");
            const std::string text = "<" + block + ">" + h.xml + "</" + block + "><lua></lua>";
            LogWatch watch;
            ASSERT_TRUE(effect.Load(text.data(), text.size()));
            EXPECT_EQ("Error: the " + block + " block of meta effect block.xml " + refusal + "\n", watch.Text());
            EXPECT_EQ("", effect.GetName());
            EXPECT_TRUE(effect.GetConditions().empty());
        }

        Effect printing;
        printing.GetMetaText().SetLuaState(&manager.GetLuaState());
        const std::string meta =
            std::string("<Name>Printed</Name><lua>print('<Effect><Technique/>' .. ") + h.lua + " .. '</Effect>')</lua>";
        ASSERT_TRUE(printing.Load(meta.data(), meta.size()));
        EXPECT_TRUE(printing.GetMetaText().Update(LuaVariableMap()).empty());
        LogWatch printed;
        printing.Build();
        EXPECT_EQ((std::vector<std::string>{"Messages on load meta effect Printed:", "Error: the effect text " + refusal, ""}),
                  printed.Lines());
        EXPECT_EQ(0, printing.GetTechniqueCount());

        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << plain;
        }
        Effect fromFile;
        LogWatch loaded;
        EXPECT_FALSE(fromFile.LoadFromFile(path.c_str()));
        EXPECT_EQ("Error: the effect file " + path + " " + refusal + "\n", loaded.Text());
        EXPECT_EQ("", fromFile.GetName());
        EffectXmlParser parser;
        Effect parsed;
        EXPECT_FALSE(parser.LoadFile(path.c_str(), &parsed));
        EXPECT_EQ(std::vector<std::string>{"Error: the effect text " + refusal + "\n"}, parser.GetMessageList());
        EXPECT_EQ("", parsed.GetName());
        DeleteFileA(path.c_str());
    }
}

// A plain effect file of 4.2 million sibling elements, as large as an effect
// file may be (16 MiB), beside a fine one: reading the headers of both
// (pugixml builds a whole tree) and then building the large one (refused by
// the guard) each grow the process's peak by a few times the file, where, for
// twice as many elements, TinyXML's tree took about 2 GB and pugixml's about
// 600 MB. The large file's header still gives its name, which stands at
// its start. Runs in a process of its own under ctest, so the peak is its own.
TEST(EffectXmlNodes, AFileOfMillionsOfElementsStaysWithinAMemoryBound) {
    const size_t elements = size_t(MAX_EFFECT_FILE_BYTES) / 4 - 16;
    std::string text = "<Effect><Name>Huge</Name>";
    text.reserve(text.size() + 4 * elements + 16);
    for (size_t i = 0; i < elements; ++i)
        text += "<a/>";
    text += "</Effect>";
    const SIZE_T bound = 6 * text.size();
    MemoryStorage storage;
    storage.Put("huge.xml", text);
    storage.Put("fine.xml", "<Effect><Name>Fine</Name><Technique><Name>T</Name></Technique></Effect>");
    text = std::string();
    EffectManager manager(&storage);

    LogWatch watch;
    const SIZE_T before = PeakWorkingSet();
    ASSERT_GT(before, 0u) << "the process's memory cannot be read";
    const std::shared_ptr<Effect> fine = manager.FindEffect({}, "Fine");
    const SIZE_T headers = PeakWorkingSet() - before;
    ASSERT_TRUE(fine);
    EXPECT_EQ(1, fine->GetTechniqueCount());
    const std::shared_ptr<Effect> huge = manager.FindEffect({}, "Huge");
    const SIZE_T built = PeakWorkingSet() - before;
    std::printf("a file of %u MB: reading the headers grew the peak by %u MB, building it by %u MB in all\n",
                unsigned((4 * elements) >> 20), unsigned(headers >> 20), unsigned(built >> 20));
    ASSERT_TRUE(huge);
    EXPECT_EQ(0, huge->GetTechniqueCount());
    EXPECT_EQ((std::vector<std::string>{"Messages on load effect file huge.xml:",
                                        "Error: the effect text has more than 65536 nodes", ""}),
              watch.Lines());
    EXPECT_LT(headers, bound) << "reading the headers grew the peak by " << (headers >> 20) << " MB";
    EXPECT_LT(built, bound) << "building the effect grew the peak by " << (built >> 20) << " MB";
}

// A character reference whose digits hide the first byte of a four-byte
// sequence puts TinyXML's position stamp, which steps over sequences by that
// byte, three bytes ahead of its parsing; the next character is a two-byte
// one holding `second`, over which the parsing steps. The reference ends a
// text of 100 KB, and many elements follow.
std::string StampText(char second) {
    return "<?xml version='1.0'?><Effect><Name>Stamp</Name><Technique><Name>T</Name><Pass><a>" +
           std::string(100000, 'y') + "&#x\xf0x;\xc3" + std::string(1, second) + "</a>" +
           Numbered("<b c='@ 0123456789012345678901234567'/>", 5000) + "</Pass></Technique></Effect>";
}

// The fastest of a few parses of the text, in seconds.
double BestParseSeconds(const std::string &text) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        ParseEffectText(text);
        best = std::min(best, Seconds(start));
    }
    return best;
}

// With a zero as that second byte the stamp stopped on it for good, and
// every later node walked the text again from the text's start to the zero:
// time that grows with the square of the text. The text is refused, in no more than twice the time the
// same text with a letter there takes to read.
TEST(EffectXmlGuard, AZeroByteCostsNoMoreThanTheTextWithoutIt) {
    const std::string letter = StampText('A');
    const std::string zero = StampText('\0');
    ASSERT_EQ(letter.size(), zero.size());
    const ParsedEffect read = ParseEffectText(letter);
    EXPECT_TRUE(read.result);
    EXPECT_EQ("Stamp", read.effect.GetName());
    EXPECT_TRUE(read.messages.empty());
    const ParsedEffect refused = ParseEffectText(zero);
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(std::vector<std::string>{"Error: the effect text has a zero byte\n"}, refused.messages);

    const double withLetter = BestParseSeconds(letter);
    const double withZero = BestParseSeconds(zero);
    std::printf("%u bytes: %.2f ms with a letter, %.2f ms with a zero\n", unsigned(zero.size()),
                withLetter * 1000, withZero * 1000);
    EXPECT_LT(withZero, 2 * withLetter);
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
    // A look for the closing tag past its line walks the rest of the text at
    // each tag: 120,000 walks of up to 1.3 MB, over a minute.
    EXPECT_LT(seconds, 10.0);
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
