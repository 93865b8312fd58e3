/*
 * Checks that CLanguage loads a table of languages, text blocks and strings, lets a caller select
 * a language and a block, and returns translations as bytes of that language's code page. The
 * tables come from the built-in resource, from short XML texts loaded into an EmptyTable, from
 * resources that hold no usable table, and from a temporary file. One group parses the built-in
 * resource with TinyXML directly, so that errors in the data show up apart from errors in the
 * lookup. A lookup depends on what was selected before it, and a load changes the selection, so
 * the tests load first, then select language and block, then translate. LogWatch reads what the
 * global log gained since a given moment, and the misses expected there depend on whether
 * VELORAN_PLAYER is defined.
 */
#include <gtest/gtest.h>

#include "foundation/Language.h"
#include "foundation/Log.h"

#include <tinyxml.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Tags of the table's two blocks, compared exactly: "screensaver" or the shortened "Screensaver
// Settings" selects nothing.
const char kDialogBlock[] = "Screensaver Settings Dialog";
const char kPlayerBlock[] = "Screensaver";

// Resources of the test programs (foundation_tests.rc).
const int kNotXmlResource = 1101;
const int kNoLanguagesResource = 1102;
// A well-formed table with a language "xx" and a block "Only", in which "Yes" becomes "Oui"; the
// second-load test depends on these.
const int kOwnTableResource = 1103;
const int kEmptyResource = 1104;
// No resource may be given this id: EmptyTable and the MissingResource case need the search for it
// to fail.
const int kMissingResource = 999;

#ifdef VELORAN_PLAYER
// A player build is expected to keep misses out of the log, so Expected() turns a list of keys
// into an empty one.
const bool kLogsUntranslated = false;
#else
const bool kLogsUntranslated = true;
#endif

// What the global log received since it was constructed.
class LogWatch {
public:
    // Remembers how much was written before, so earlier tests' messages do not count. Construct it
    // just before the calls to be watched.
    LogWatch() : m_mark(GlobalLog.GetWrittenSize()) {}
    std::string Text() const { return GlobalLog.GetTextSince(m_mark); }
    // The keys of the "Can't translate string" lines written since construction.
    std::vector<std::string> UntranslatedKeys() const {
        // The key may be empty, which the window test needs for a control without text. Static, so
        // the pattern is compiled once for the many calls.
        static const std::regex line("Can't translate string \"([^\"\n]*)\"\n");
        std::vector<std::string> keys;
        // Kept in a variable because the regex iterators point into it; a temporary would be gone
        // before the loop read its matches.
        const std::string text = Text();
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
            keys.push_back((*it)[1]);
        return keys;
    }

private:
    size_t m_mark;
};

// Gives what this build should log for these misses: Expected({"Off"}) is {"Off"}, or an empty
// list when misses are not logged.
std::vector<std::string> Expected(std::vector<std::string> keys) {
    return kLogsUntranslated ? keys : std::vector<std::string>();
}

// Returns a copy of the resource's bytes in the running program, or an empty string if there is no
// such resource. The length comes from SizeofResource because raw resource data carries no
// terminator.
std::string ResourceText(int id) {
    HRSRC info = FindResourceA(nullptr, MAKEINTRESOURCEA(id), RT_RCDATA);
    if (!info)
        return std::string();
    const char *data = static_cast<const char *>(LockResource(LoadResource(nullptr, info)));
    return std::string(data, SizeofResource(nullptr, info));
}

// Converts in two calls: the first has no buffer and returns the size, the second fills a string
// of that size. If `lossy` is given, it tells whether some character had to be replaced by the
// default one.
std::string WideTo(const std::wstring &text, UINT codepage, bool *lossy = nullptr) {
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(codepage, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(size_t(n), '\0');
    // Windows rejects the used-default pointer when the target is UTF-8, so it is passed only on
    // request. The callers that convert to CP_ACP, which can be UTF-8, leave `lossy` out.
    WideCharToMultiByte(codepage, 0, text.data(), int(text.size()), &out[0], n, nullptr,
                        lossy ? &usedDefault : nullptr);
    if (lossy)
        *lossy = usedDefault != FALSE;
    return out;
}

// The same size-then-fill conversion in the other direction. With flags of 0, malformed UTF-8 is
// replaced rather than making the call fail.
std::wstring Utf8ToWide(const std::string &text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
    return out;
}

void LoadXml(CLanguage &language, const std::string &xml) { language.LoadText(xml.data(), xml.size()); }

// A table with no resource behind it: `CLanguage` built from a missing resource.
struct EmptyTable : CLanguage {
    // Leaves both lists empty, so what LoadXml adds is the whole table. Starting from the built-in
    // table would not do, since a load appends and then selects the first language of the joined
    // list.
    EmptyTable() : CLanguage("", kMissingResource) {}
};

// ---------------------------------------------------------------------------
// The built-in table

TEST(BuiltInLanguages, StartsInEnglishWithTheDialogBlock) {
    // English is the second language in the table, after "ru", so this also shows that
    // construction does not simply take the first one. A later call of Load does, as
    // SecondLoadAppendsAndSelectsTheFirstOfAll checks.
    CLanguage language("", LANGUAGE_RESOURCE_ID);
    ASSERT_TRUE(language.HasLanguage());
    EXPECT_EQ(language.GetLanguageTag(), "en");
    EXPECT_EQ(language.GetLanguageName(), "English");
    EXPECT_EQ(language.GetCodepage(), 1252u);
    EXPECT_EQ(language.GetTextBlockTag(), kDialogBlock);
}

struct LanguageCase {
    const char *tag;
    unsigned codepage;
    const char *name;   // UTF-8, as the table holds it
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside the
// struct; without it a failure would print the struct as raw bytes.
void PrintTo(const LanguageCase &c, std::ostream *os) { *os << c.tag; }

class BuiltInLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(BuiltInLanguage, HasItsCodepageAndName) {
    CLanguage language("", LANGUAGE_RESOURCE_ID);
    ASSERT_TRUE(language.SelectLanguage(GetParam().tag));
    EXPECT_EQ(language.GetLanguageTag(), GetParam().tag);
    EXPECT_EQ(language.GetCodepage(), GetParam().codepage);
    // The name stays UTF-8 and is not converted like a translation: the French row expects the two
    // bytes C3 A7, where code page 1252 would have the single byte E7.
    EXPECT_EQ(language.GetLanguageName(), GetParam().name);
}

// The tag becomes the end of the test's name, so it must be unique and hold only letters, digits
// or underscores. The French name is split into two literals because the "a" after \xA7 is a hex
// digit and would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(Table, BuiltInLanguage, ::testing::Values(
    LanguageCase{"ru", 1251, "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"},
    LanguageCase{"en", 1252, "English"},
    LanguageCase{"de", 1252, "Deutsch"},
    LanguageCase{"fr", 1252, "Fran\xC3\xA7" "ais"}),
    [](const ::testing::TestParamInfo<LanguageCase> &info) { return std::string(info.param.tag); });

struct TranslationCase {
    const char *language;
    const char *block;
    const char *key;
    const char *expected;   // in the language's code page
};

void PrintTo(const TranslationCase &c, std::ostream *os) {
    *os << c.language << " / " << c.block << " / \"" << c.key << '"';
}

class BuiltInTranslation : public ::testing::TestWithParam<TranslationCase> {};

// Asks for the same key through TryTranslate and Translate, which must agree, and checks that a
// key that is found leaves no line in the log.
TEST_P(BuiltInTranslation, ComesOutInTheLanguagesCodepage) {
    const TranslationCase &c = GetParam();
    CLanguage language("", LANGUAGE_RESOURCE_ID);
    ASSERT_TRUE(language.SelectLanguage(c.language));
    ASSERT_TRUE(language.SelectTextBlock(c.block));
    LogWatch log;
    std::string out;
    // True means that an entry was found, not that the text changed: the English rows return their
    // own key and still have to succeed.
    EXPECT_TRUE(language.TryTranslate(c.key, out));
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(language.Translate(c.key), c.expected);
    EXPECT_TRUE(log.UntranslatedKeys().empty());
}

// There is no name generator here because the keys hold blanks and punctuation that test names may
// not contain. The rows are numbered, and PrintTo tells which one failed.
INSTANTIATE_TEST_SUITE_P(Table, BuiltInTranslation, ::testing::Values(
    TranslationCase{"de", kDialogBlock, "Off", "Aus"},
    TranslationCase{"ru", kDialogBlock, "Cancel", "\xCE\xF2\xEC\xE5\xED\xE0"},
    TranslationCase{"ru", kDialogBlock, "Show a blank screen on all monitors",
                    "\xCF\xEE\xEA\xE0\xE7\xFB\xE2\xE0\xF2\xFC \xF7\xB8\xF0\xED\xFB\xE9 \xFD\xEA\xF0"
                    "\xE0\xED \xED\xE0 \xE2\xF1\xE5\xF5 \xEC\xEE\xED\xE8\xF2\xEE\xF0\xE0\xF5"},
    TranslationCase{"ru", kDialogBlock, "%s %s Configuration",
                    "\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE0 %s %s"},
    TranslationCase{"fr", kDialogBlock, "Video mode selection", "Choix du mode vid\xE9o"},
    TranslationCase{"fr", kDialogBlock, "Cancel", "Annuler"},
    TranslationCase{"de", kDialogBlock, "5:4 (most LCDs 17-19\")", "5:4 (die meisten LCDs 17-19\")"},
    TranslationCase{"de", kDialogBlock, "Run at Windows startup", "Beim Windows-Start ausf\xFChren"},
    TranslationCase{"en", kDialogBlock, "Error!", "Error!"},
    TranslationCase{"ru", kPlayerBlock, "Exit", "\xC2\xFB\xF5\xEE\xE4"},
    TranslationCase{"fr", kPlayerBlock, "Settings...", "Param\xE8tres..."},
    TranslationCase{"fr", kPlayerBlock, "Wallpaper has been stopped.",
                    "Wallpaper a \xE9t\xE9 suspendu."},
    TranslationCase{"de", kPlayerBlock, "Stop", "Stopp"},
    TranslationCase{"en", kPlayerBlock, "Restart", "Restart"}));

// Every text that the programs pass through the table, by block.
struct NeededText {
    const char *block;
    const char *key;
};

// A text used in both blocks needs a row for each, as "Run at Windows startup" has, because a
// lookup searches the current block alone. The keys must match the programs' texts to the letter,
// including format conversions and punctuation.
const NeededText kNeededTexts[] = {
    // The settings dialog's controls.
    {kDialogBlock, "Use desktop settings"}, {kDialogBlock, "Video mode selection"},
    {kDialogBlock, "OK"}, {kDialogBlock, "Cancel"}, {kDialogBlock, "Products"},
    {kDialogBlock, "Please take a look at our web site for more great 3D screensavers"},
    {kDialogBlock, "Options"}, {kDialogBlock, "Exit on mouse move"}, {kDialogBlock, "Visit..."},
    {kDialogBlock, "Show a blank screen on all monitors"}, {kDialogBlock, "Monitor selection"},
    {kDialogBlock, "Widescreen emulation"}, {kDialogBlock, "Sound options"},
    {kDialogBlock, "Enable music"}, {kDialogBlock, "Animated Wallpaper options"},
    {kDialogBlock, "Edit Playlist..."}, {kDialogBlock, "Play my music"},
    {kDialogBlock, "Run at Windows startup"}, {kDialogBlock, "Off"},
    // Its messages, caption and trackbar formats and item texts.
    {kDialogBlock, "Veloran Screensaver"}, {kDialogBlock, "%s %s Configuration"}, {kDialogBlock, "Error!"},
    {kDialogBlock, "Error writing to the system registry. Please NOTE: You need to have sufficient "
                   "administrative rights to run this program successfully."},
    {kDialogBlock, "Can't find the main file! Please reinstall screensaver."},
    {kDialogBlock, "Can't start the screensaver! Error code: %u. Please try to restart your computer."},
    {kDialogBlock, "Gamma control: %.2f"}, {kDialogBlock, "Music volume: %.01i%%"},
    {kDialogBlock, "Sounds volume: %.01i%%"}, {kDialogBlock, "Graphics quality: %s"},
    {kDialogBlock, "Minimal"}, {kDialogBlock, "Low"}, {kDialogBlock, "Middle"},
    {kDialogBlock, "High"}, {kDialogBlock, "Maximal"},
    {kDialogBlock, "5:4 (most LCDs 17-19\")"}, {kDialogBlock, "4:3 (CRT, most LCDs 15, 20-21\")"},
    {kDialogBlock, "16:9 (widescreen LCDs)"}, {kDialogBlock, "16:10 (most widescreen LCDs)"},
    {kDialogBlock, "Autodetect"},
    // The playlist dialog.
    {kDialogBlock, "Playlist"}, {kDialogBlock, "Add..."}, {kDialogBlock, "Remove"},
    {kDialogBlock, "All supported files"}, {kDialogBlock, "Playlist Files"},
    // The player's tray menu and balloon.
    {kPlayerBlock, "Start"}, {kPlayerBlock, "Stop"}, {kPlayerBlock, "Restart"},
    {kPlayerBlock, "Settings..."}, {kPlayerBlock, "Run at Windows startup"}, {kPlayerBlock, "Exit"},
    {kPlayerBlock, "Wallpaper has been stopped."},
};

TEST(BuiltInLanguages, TranslateEveryTextTheProgramsShow) {
    CLanguage language("", LANGUAGE_RESOURCE_ID);
    for (const char *tag : {"ru", "en", "de", "fr"}) {
        ASSERT_TRUE(language.SelectLanguage(tag));
        for (const NeededText &text : kNeededTexts) {
            ASSERT_TRUE(language.SelectTextBlock(text.block));
            std::string out;
            EXPECT_TRUE(language.TryTranslate(text.key, out)) << tag << ": " << text.key;
            // Finding an entry does not show that it holds text, and an empty one would leave a
            // control blank.
            EXPECT_FALSE(out.empty()) << tag << ": " << text.key;
        }
    }
}

TEST(BuiltInLanguages, LeaveTheTextsThatInitialisationOverwritesUntranslated) {
    CLanguage language("", LANGUAGE_RESOURCE_ID);
    ASSERT_TRUE(language.SelectLanguage("de"));
    LogWatch log;
    // Here a miss is the wanted result: the table must hold no entry for these placeholders. The
    // output still receives the key, so a caller can show it without looking at the return value.
    for (const char *key : {"Slider3", "Gamma control: 1.0", "Music volume: 100%"}) {
        std::string out;
        EXPECT_FALSE(language.TryTranslate(key, out)) << key;
        EXPECT_EQ(out, key);
    }
    // Compared as a list, so the misses must be logged once each and in the order of the lookups.
    EXPECT_EQ(log.UntranslatedKeys(),
              Expected({"Slider3", "Gamma control: 1.0", "Music volume: 100%"}));
}

// The table as stored: the built-in resource parsed directly.
class BuiltInTableFile : public ::testing::Test {
protected:
    // A failed assertion here makes GoogleTest skip the test body, so the tests can use m_root
    // without checking it again.
    void SetUp() override {
        m_text = ResourceText(LANGUAGE_RESOURCE_ID);
        ASSERT_FALSE(m_text.empty());
        // Parse reads up to a zero byte; the resource has none of its own, and the copy in m_text
        // supplies it.
        m_document.Parse(m_text.c_str());
        ASSERT_FALSE(m_document.Error()) << m_document.ErrorDesc();
        m_root = m_document.FirstChildElement("Root");
        ASSERT_NE(m_root, nullptr);
    }

    // Collects the texts of all blocks in file order; a key that stands in two blocks appears
    // twice. The pointers belong to m_document and are valid as long as the fixture.
    std::vector<const TiXmlElement *> Vars() const {
        std::vector<const TiXmlElement *> vars;
        for (const TiXmlElement *block = m_root->FirstChildElement("TextBlock"); block;
             block = block->NextSiblingElement("TextBlock"))
            for (const TiXmlElement *var = block->FirstChildElement("Var"); var;
                 var = var->NextSiblingElement("Var"))
                vars.push_back(var);
        return vars;
    }

    std::string m_text;
    TiXmlDocument m_document;
    // Points into m_document, which owns the element.
    const TiXmlElement *m_root = nullptr;
};

TEST_F(BuiltInTableFile, StartsWithByteOrderMarkAndDeclaration) {
    // The byte order mark takes the first three bytes, so the 38 characters of the declaration
    // start at offset 3.
    EXPECT_EQ(m_text.compare(0, 3, "\xEF\xBB\xBF"), 0);
    EXPECT_EQ(m_text.compare(3, 38, "<?xml version=\"1.0\" encoding=\"utf-8\"?>"), 0);
}

TEST_F(BuiltInTableFile, ListsTheLanguagesAndBlocksInOrder) {
    std::vector<std::string> languages, blocks;
    const TiXmlElement *list = m_root->FirstChildElement("Languages");
    ASSERT_NE(list, nullptr);
    for (const TiXmlElement *e = list->FirstChildElement("Language"); e;
         e = e->NextSiblingElement("Language"))
        languages.push_back(e->Attribute("Tag"));
    for (const TiXmlElement *e = m_root->FirstChildElement("TextBlock"); e;
         e = e->NextSiblingElement("TextBlock"))
        blocks.push_back(e->Attribute("Tag"));
    // The order matters as well as the content: a repeated load selects the first language and the
    // first block, here "ru" and the dialog's.
    EXPECT_EQ(languages, (std::vector<std::string>{"ru", "en", "de", "fr"}));
    EXPECT_EQ(blocks, (std::vector<std::string>{kDialogBlock, kPlayerBlock}));
}

TEST_F(BuiltInTableFile, EveryTextHasOneStringPerLanguageAndEnglishEqualsTheKey) {
    for (const TiXmlElement *var : Vars()) {
        const std::string key = var->Attribute("Tag");
        // A multiset, so that a doubled string is noticed: "de", "de", "en", "fr", "ru" would pass
        // as a set, and the lookup would quietly use the later one. It is sorted, so the order of
        // the strings in the file is free.
        std::multiset<std::string> langs;
        for (const TiXmlElement *s = var->FirstChildElement("String"); s;
             s = s->NextSiblingElement("String")) {
            langs.insert(s->Attribute("Lang"));
            if (std::string(s->Attribute("Lang")) == "en") {
                EXPECT_EQ(s->Attribute("Text"), key);
            }
        }
        EXPECT_EQ(langs, (std::multiset<std::string>{"de", "en", "fr", "ru"})) << key;
    }
}

// Translations of format texts are formatted with the key's arguments.
TEST_F(BuiltInTableFile, TranslationsKeepTheKeysFormatConversions) {
    // Matches a percent sign, then flags, width and precision, then a letter or a second percent
    // sign: "Music volume: %.01i%%" gives "%.01i" and "%%". A blank counts as a flag, so a plain
    // percent sign in a text has to be doubled; "100% sure" would give "% s".
    static const std::regex conversion("%[-+ #0-9.]*[a-zA-Z%]");
    auto conversions = [](const std::string &text) {
        std::vector<std::string> found;
        for (std::sregex_iterator it(text.begin(), text.end(), conversion), end; it != end; ++it)
            found.push_back(it->str());
        return found;
    };
    // The conversions are compared in order, because printf-style arguments go by position: a
    // translation that swapped %s and %u would read each argument as the wrong type.
    for (const TiXmlElement *var : Vars()) {
        const std::string key = var->Attribute("Tag");
        for (const TiXmlElement *s = var->FirstChildElement("String"); s;
             s = s->NextSiblingElement("String"))
            EXPECT_EQ(conversions(s->Attribute("Text")), conversions(key))
                << key << " (" << s->Attribute("Lang") << ")";
    }
}

TEST_F(BuiltInTableFile, TranslationsFitTheirLanguagesCodepage) {
    CLanguage language("", LANGUAGE_RESOURCE_ID);
    for (const TiXmlElement *var : Vars()) {
        for (const TiXmlElement *s = var->FirstChildElement("String"); s;
             s = s->NextSiblingElement("String")) {
            ASSERT_TRUE(language.SelectLanguage(s->Attribute("Lang")));
            // Starts as true, so the check below fails unless WideTo really sets it.
            bool lossy = true;
            // The converted text is not needed, just the flag. The code page is taken from
            // CLanguage, so the text is tried against the number the class read for that language.
            WideTo(Utf8ToWide(s->Attribute("Text")), language.GetCodepage(), &lossy);
            EXPECT_FALSE(lossy) << s->Attribute("Text");
        }
    }
}

// ---------------------------------------------------------------------------
// Selection and lookup

TEST(LanguageSelection, UnknownTagKeepsTheCurrentLanguage) {
    CLanguage language("", LANGUAGE_RESOURCE_ID);
    ASSERT_TRUE(language.SelectLanguage("de"));
    // Near misses: other case, unknown, empty, and a trailing blank. A tag is neither trimmed nor
    // folded to one case.
    for (const char *tag : {"DE", "xx", "", "de "}) {
        EXPECT_FALSE(language.SelectLanguage(tag)) << '"' << tag << '"';
        EXPECT_EQ(language.GetLanguageTag(), "de");
    }
    // The tag alone could be right while lookups had moved elsewhere, so a German text is fetched
    // too.
    EXPECT_EQ(language.Translate("Off"), "Aus");
}

TEST(LanguageSelection, UnknownBlockKeepsTheCurrentBlock) {
    CLanguage language("", LANGUAGE_RESOURCE_ID);
    ASSERT_TRUE(language.SelectLanguage("de"));
    ASSERT_TRUE(language.SelectTextBlock(kPlayerBlock));
    EXPECT_FALSE(language.SelectTextBlock("screensaver"));
    EXPECT_FALSE(language.SelectTextBlock("Screensaver Settings"));
    EXPECT_EQ(language.GetTextBlockTag(), kPlayerBlock);
    EXPECT_EQ(language.Translate("Stop"), "Stopp");
}

TEST(LanguageLookup, KeyOutsideTheCurrentBlockComesBackAndIsLogged) {
    CLanguage language("", LANGUAGE_RESOURCE_ID);
    ASSERT_TRUE(language.SelectLanguage("de"));
    ASSERT_TRUE(language.SelectTextBlock(kPlayerBlock));
    LogWatch log;
    // Starts with other text to show that a miss replaces the output rather than leaving or
    // extending it.
    std::string out = "stale";
    // "Off" stands in the dialog's block, but the player's block is current, and a miss there does
    // not go on to the other blocks.
    EXPECT_FALSE(language.TryTranslate("Off", out));
    EXPECT_EQ(out, "Off");
    // A key with conversions must come back and reach the log as it stands. Used as a format
    // itself, its %s would read an argument that was never passed.
    EXPECT_EQ(language.Translate("100% sure %s"), "100% sure %s");
    EXPECT_EQ(log.UntranslatedKeys(), Expected({"Off", "100% sure %s"}));
}

TEST(LanguageLookup, AnsiKeyWithAccentsMatchesTheUtf8Tag) {
    const std::string table =
        "<Root><Languages><Language Tag='fr' Codepage='1252' Name='Fran\xC3\xA7" "ais'/></Languages>"
        "<TextBlock Tag='B'><Var Tag='Caf\xC3\xA9 cr\xC3\xA8me'><String Lang='fr' Text='cr\xC3\xA8me "
        "caf\xC3\xA9'/></Var></TextBlock></Root>";
    EmptyTable language;
    LoadXml(language, table);
    ASSERT_EQ(language.GetLanguageTag(), "fr");

    // Made from UTF-16 at run time, since the bytes of an ANSI key depend on the system's code
    // page.
    const std::string ansiKey = WideTo(L"Caf\u00E9 cr\u00E8me", CP_ACP);
    // On a 1252 system the bytes are known, E9 and E8 for the accented letters, so the helper's
    // own result can be checked.
    if (GetACP() == 1252) {
        ASSERT_EQ(ansiKey, "Caf\xE9 cr\xE8me");
    }
    std::string out;
    EXPECT_TRUE(language.TryTranslate(ansiKey, out));
    // The result is in the language's code page, 1252, whatever the system's is.
    EXPECT_EQ(out, "cr\xE8me caf\xE9");

    // Keys are ANSI: the UTF-8 bytes of the same words are other characters.
    if (GetACP() != CP_UTF8) {
        LogWatch log;
        EXPECT_FALSE(language.TryTranslate("Caf\xC3\xA9 cr\xC3\xA8me", out));
        EXPECT_EQ(log.UntranslatedKeys().size(), kLogsUntranslated ? 1u : 0u);
    }
}

TEST(LanguageLookup, CharactersTheCodepageLacksAreReplaced) {
    const std::string table =
        "<Root><Languages><Language Tag='de' Codepage='1252' Name='Deutsch'/></Languages>"
        "<TextBlock Tag='B'><Var Tag='Name'><String Lang='de' Text='\xD0\x98mya'/></Var>"
        "</TextBlock></Root>";
    EmptyTable language;
    LoadXml(language, table);
    // One question mark replaces one character, although that character takes two bytes in the
    // table's UTF-8.
    EXPECT_EQ(language.Translate("Name"), "?mya");
}

TEST(LanguageLookup, LaterStringOfTheSameLanguageWins) {
    const std::string table =
        "<Root><Languages><Language Tag='de' Codepage='1252' Name='Deutsch'/></Languages>"
        "<TextBlock Tag='B'><Var Tag='Off'><String Lang='de' Text='Aus'/>"
        "<String Lang='de' Text='Ausgeschaltet'/></Var></TextBlock></Root>";
    EmptyTable language;
    // No selection is needed after this: loading selects the first language and the first block,
    // here the only ones.
    LoadXml(language, table);
    EXPECT_EQ(language.Translate("Off"), "Ausgeschaltet");
    // The little-used wide route takes the first.
    EXPECT_EQ(language.TranslateW("Off"), L"Aus");
}

TEST(LanguageLookup, TextWithoutStringForTheLanguageKeepsTheKey) {
    const std::string table =
        "<Root><Languages><Language Tag='de' Codepage='1252' Name='Deutsch'/>"
        "<Language Tag='fr' Codepage='1252' Name='Fr'/></Languages>"
        "<TextBlock Tag='B'><Var Tag='Off'><String Lang='de' Text='Aus'/></Var></TextBlock></Root>";
    EmptyTable language;
    LoadXml(language, table);
    // Selecting depends on the list of languages, not on whether strings exist, so this succeeds
    // for a language without any.
    ASSERT_TRUE(language.SelectLanguage("fr"));
    std::string out;
    // The German string is not used in place of the absent French one; the key is.
    EXPECT_FALSE(language.TryTranslate("Off", out));
    EXPECT_EQ(out, "Off");
}

TEST(LanguageLookup, AttributeValuesMayHoldMarkup) {
    // Strict XML forbids a bare "<" in an attribute value, but TinyXML accepts it. A stricter
    // parser would need such tables to be escaped.
    const std::string table =
        "<Root><Languages><Language Tag='de' Codepage='1252' Name='Deutsch'/></Languages>"
        "<TextBlock Tag='B'><Var Tag='See <a>site</a>'><String Lang='de' Text='Siehe <a>Seite</a>'/>"
        "</Var></TextBlock></Root>";
    EmptyTable language;
    LoadXml(language, table);
    EXPECT_EQ(language.Translate("See <a>site</a>"), "Siehe <a>Seite</a>");
}

struct CodepageCase {
    const char *attribute;
    unsigned expected;
};

void PrintTo(const CodepageCase &c, std::ostream *os) { *os << '"' << c.attribute << '"'; }

class LanguageCodepage : public ::testing::TestWithParam<CodepageCase> {};

TEST_P(LanguageCodepage, ReadsTheDecimalNumberOrZero) {
    const std::string table = std::string("<Root><Languages><Language Tag='x' Codepage='") +
                              GetParam().attribute + "' Name='X'/></Languages></Root>";
    EmptyTable language;
    LoadXml(language, table);
    // A code page that cannot be read does not discard the language; it is kept with 0.
    ASSERT_TRUE(language.HasLanguage());
    EXPECT_EQ(language.GetCodepage(), GetParam().expected);
}

// Whatever is not a usable number gives 0: "cp1252" is not searched for digits, "-1" does not wrap
// to a huge unsigned value, and 99999999999, too large for 32 bits, is not cut down to its low
// bits.
INSTANTIATE_TEST_SUITE_P(Table, LanguageCodepage, ::testing::Values(
    CodepageCase{"1251", 1251}, CodepageCase{"65001", 65001}, CodepageCase{"", 0},
    CodepageCase{"cp1252", 0}, CodepageCase{"-1", 0}, CodepageCase{"99999999999", 0}));

TEST(LanguageLookup, CodepageZeroMeansTheSystemCodepage) {
    const std::string table =
        "<Root><Languages><Language Tag='x' Codepage='none' Name='X'/></Languages>"
        "<TextBlock Tag='B'><Var Tag='Off'><String Lang='x' Text='\xC3\xA9t\xC3\xA9'/></Var>"
        "</TextBlock></Root>";
    EmptyTable language;
    LoadXml(language, table);
    // 0 is also the value of CP_ACP. The expected bytes are converted through the same code page,
    // so the test does not depend on the system's setting.
    EXPECT_EQ(language.Translate("Off"), WideTo(L"\u00E9t\u00E9", CP_ACP));
}

TEST(LanguageLookup, WideRoute) {
    CLanguage language("", LANGUAGE_RESOURCE_ID);
    ASSERT_TRUE(language.SelectLanguage("ru"));
    ASSERT_TRUE(language.SelectTextBlock(kPlayerBlock));
    EXPECT_EQ(language.TranslateW("Exit"), L"\u0412\u044B\u0445\u043E\u0434");
    EXPECT_EQ(language.TranslateNarrow("Exit"), "\xC2\xFB\xF5\xEE\xE4");
    // "Off" is not in the player's block. On a miss these two calls return a fixed text, unlike
    // Translate, which returns the key.
    EXPECT_EQ(language.TranslateW("Off"), L"translate me!");
    EXPECT_EQ(language.TranslateNarrow("Off"), "translate me!");
}

// ---------------------------------------------------------------------------
// Loading

struct BrokenTableCase {
    const char *name;
    int resource;
};

void PrintTo(const BrokenTableCase &c, std::ostream *os) { *os << c.name; }

class BrokenTable : public ::testing::TestWithParam<BrokenTableCase> {};

TEST_P(BrokenTable, LeavesNoLanguageAndReturnsKeysWithoutLogging) {
    // Started before construction, so loading is covered too. UntranslatedKeys picks out the lines
    // about misses, so other messages from loading would not fail the test.
    LogWatch log;
    CLanguage language("", GetParam().resource);
    EXPECT_FALSE(language.HasLanguage());
    EXPECT_EQ(language.GetLanguageTag(), "");
    EXPECT_EQ(language.GetLanguageName(), "");
    EXPECT_EQ(language.GetCodepage(), 0u);
    EXPECT_FALSE(language.SelectLanguage("de"));
    std::string out;
    EXPECT_FALSE(language.TryTranslate("Off", out));
    EXPECT_EQ(out, "Off");
    EXPECT_EQ(language.TranslateW("Off"), L"translate me!");
    // Without a language a miss is not reported; otherwise a table that failed to load would log a
    // line for each text shown.
    EXPECT_TRUE(log.UntranslatedKeys().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenTable, ::testing::Values(
    BrokenTableCase{"MissingResource", kMissingResource},
    BrokenTableCase{"NotXml", kNotXmlResource},
    BrokenTableCase{"RootWithoutLanguages", kNoLanguagesResource},
    BrokenTableCase{"EmptyResource", kEmptyResource}),
    [](const ::testing::TestParamInfo<BrokenTableCase> &info) { return std::string(info.param.name); });

TEST(LanguageLoading, TableWithoutBlocksTranslatesNothingSilently) {
    EmptyTable language;
    LoadXml(language, "<Root><Languages><Language Tag='de' Codepage='1252' Name='D'/></Languages></Root>");
    ASSERT_TRUE(language.HasLanguage());
    EXPECT_EQ(language.GetTextBlockTag(), "");
    // A language without a block is treated like no language at all: the key comes back and
    // nothing is logged.
    LogWatch log;
    EXPECT_EQ(language.Translate("Off"), "Off");
    EXPECT_TRUE(log.UntranslatedKeys().empty());
}

TEST(LanguageLoading, SecondLoadAppendsAndSelectsTheFirstOfAll) {
    CLanguage language("", LANGUAGE_RESOURCE_ID);
    ASSERT_TRUE(language.SelectLanguage("de"));
    // The new entries join the old ones, and the earlier choice of "de" is lost, so a caller has
    // to select again after a load.
    language.Load("", kOwnTableResource);
    EXPECT_EQ(language.GetLanguageTag(), "ru");
    EXPECT_EQ(language.GetTextBlockTag(), kDialogBlock);

    ASSERT_TRUE(language.SelectLanguage("xx"));
    ASSERT_TRUE(language.SelectTextBlock("Only"));
    EXPECT_EQ(language.Translate("Yes"), "Oui");
    // The first table's language and block still work together after the second table's were used.
    ASSERT_TRUE(language.SelectLanguage("de"));
    ASSERT_TRUE(language.SelectTextBlock(kDialogBlock));
    EXPECT_EQ(language.Translate("Off"), "Aus");
}

TEST(LanguageLoading, FailedSecondLoadKeepsTheListsButSelectsNothing) {
    CLanguage language("", LANGUAGE_RESOURCE_ID);
    language.Load("", kNotXmlResource);
    // A failed load drops the selection but not the entries read earlier, so selecting language
    // and block again is enough to recover.
    EXPECT_FALSE(language.HasLanguage());
    EXPECT_EQ(language.Translate("Off"), "Off");
    ASSERT_TRUE(language.SelectLanguage("de"));
    ASSERT_TRUE(language.SelectTextBlock(kDialogBlock));
    EXPECT_EQ(language.Translate("Off"), "Aus");
}

class LanguageFile : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
        char path[MAX_PATH];
        // With 0 as the number, Windows picks an unused name and creates the file, so it already
        // exists, empty, before Write is called.
        ASSERT_NE(GetTempFileNameA(folder, "lng", 0, path), 0u);
        m_path = path;
    }
    void TearDown() override { DeleteFileA(m_path.c_str()); }
    void Write(const std::string &text) {
        // Binary mode keeps the bytes as given; text mode would turn each newline into two
        // characters.
        FILE *file = std::fopen(m_path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        // Closing flushes the text, so CLanguage finds the whole of it when it opens the file.
        std::fclose(file);
    }
    std::string m_path;
};

TEST_F(LanguageFile, ExistingFileIsReadInsteadOfTheResource) {
    Write("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<Root><Languages><Language Tag='en' Codepage='1252' Name='E'/></Languages>"
          "<TextBlock Tag='F'><Var Tag='Off'><String Lang='en' Text='From file'/></Var></TextBlock></Root>");
    CLanguage language(m_path.c_str(), LANGUAGE_RESOURCE_ID);
    EXPECT_EQ(language.GetLanguageName(), "E");
    EXPECT_EQ(language.Translate("Off"), "From file");
    // The file replaces the resource and is not merged with it: "de" exists in the built-in table
    // but cannot be selected here.
    EXPECT_FALSE(language.SelectLanguage("de"));
}

TEST_F(LanguageFile, UnreadableFileFallsBackToTheResource) {
    // The elements are never closed, so the file opens but does not parse, and the built-in table
    // has to be used instead.
    Write("<Root><Languages>");
    CLanguage language(m_path.c_str(), LANGUAGE_RESOURCE_ID);
    EXPECT_EQ(language.GetLanguageName(), "English");
    ASSERT_TRUE(language.SelectLanguage("de"));
    EXPECT_EQ(language.Translate("Off"), "Aus");
}

TEST(LanguageLoading, MissingFileFallsBackToTheResource) {
    CLanguage language("C:\\no such folder\\Languages.xml", LANGUAGE_RESOURCE_ID);
    EXPECT_EQ(language.GetLanguageTag(), "en");
    ASSERT_TRUE(language.SelectLanguage("fr"));
    EXPECT_EQ(language.Translate("Cancel"), "Annuler");
}

TEST(ProgramLanguage, IsTheBuiltInTableInEnglish) {
    CLanguage &language = GetLanguage();
    // Both calls must return the same object, so a language selected in one place holds for the
    // whole program.
    EXPECT_EQ(&language, &GetLanguage());
    EXPECT_EQ(language.GetLanguageTag(), "en");
    EXPECT_EQ(language.GetTextBlockTag(), kDialogBlock);
    EXPECT_EQ(language.Translate("Can't find the main file! Please reinstall screensaver."),
              "Can't find the main file! Please reinstall screensaver.");
    ASSERT_TRUE(language.SelectLanguage("de"));
    EXPECT_EQ(language.Translate("Off"), "Aus");
    // The object is shared by the process, so English is restored for whatever runs later. The
    // check before it is an EXPECT, which lets a failure there still reach this line.
    ASSERT_TRUE(language.SelectLanguage("en"));
}

// ---------------------------------------------------------------------------
// Windows

class TranslateWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_language.SelectLanguage("de"));
        ASSERT_TRUE(m_language.SelectTextBlock(kDialogBlock));
    }
    void TearDown() override {
        // Newest first, so children go before their parents. Destroying a parent also destroys its
        // children, which would leave dead handles in the list.
        for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
            DestroyWindow(*it);
    }
    HWND Create(const char *className, const char *text, DWORD style, HWND parent) {
        HWND window = CreateWindowExA(0, className, text, style, 0, 0, 200, 30, parent, nullptr,
                                      GetModuleHandleA(nullptr), nullptr);
        // ASSERT cannot be used in a function that returns a value, so tests check HasFailure()
        // once their windows are made.
        EXPECT_NE(window, nullptr) << text;
        m_windows.push_back(window);
        return window;
    }
    static std::string TextOf(HWND window) {
        char text[1024];
        int n = GetWindowTextA(window, text, sizeof(text));
        // The returned length leaves out the terminator, and it is 0 both for an empty text and
        // for a failed call.
        return std::string(text, n > 0 ? size_t(n) : 0);
    }

    // A new table for each test, so a language selected in one does not carry over to the next.
    CLanguage m_language{"", LANGUAGE_RESOURCE_ID};
    std::vector<HWND> m_windows;
};

TEST_F(TranslateWindows, TranslatesTheWindowAndItsDirectChildren) {
    HWND dialog = Create("STATIC", "Options", WS_POPUP, nullptr);
    HWND ok = Create("BUTTON", "OK", WS_CHILD | BS_DEFPUSHBUTTON, dialog);
    HWND check = Create("BUTTON", "Exit on mouse move", WS_CHILD | BS_AUTOCHECKBOX, dialog);
    HWND slider = Create("STATIC", "Slider3", WS_CHILD, dialog);
    HWND empty = Create("STATIC", "", WS_CHILD, dialog);
    HWND group = Create("BUTTON", "Sound options", WS_CHILD | BS_GROUPBOX, dialog);
    // Its parent is the group box, not the dialog, which puts it one level below the windows that
    // are translated.
    HWND grandchild = Create("BUTTON", "Cancel", WS_CHILD, group);
    ASSERT_FALSE(HasFailure());

    LogWatch log;
    m_language.TranslateWindow(dialog);

    EXPECT_EQ(TextOf(dialog), "Optionen");
    EXPECT_EQ(TextOf(ok), "OK");
    EXPECT_EQ(TextOf(check), "Bei Mausbewegung beenden");
    EXPECT_EQ(TextOf(group), "Soundoptionen");
    EXPECT_EQ(TextOf(slider), "Slider3");
    EXPECT_EQ(TextOf(empty), "");
    // "Cancel" has a German text, so finding it unchanged shows that this window was not visited.
    EXPECT_EQ(TextOf(grandchild), "Cancel");

    std::vector<std::string> logged = log.UntranslatedKeys();
    // Sorted so that the test does not depend on the order in which the children are visited.
    std::sort(logged.begin(), logged.end());
    // The control without text is looked up as well and logged as an empty key. "OK" is absent
    // because its entry was found, although its German text is the same.
    EXPECT_EQ(logged, Expected({"", "Slider3"}));
}

TEST_F(TranslateWindows, RussianTextsAreSetInItsCodepage) {
    ASSERT_TRUE(m_language.SelectLanguage("ru"));
    HWND dialog = Create("STATIC", "Playlist", WS_POPUP, nullptr);
    HWND cancel = Create("BUTTON", "Cancel", WS_CHILD, dialog);
    ASSERT_FALSE(HasFailure());
    m_language.TranslateWindow(dialog);
    // The A functions carry the bytes through a single-byte system code page unchanged.
    if (GetACP() != CP_UTF8) {
        EXPECT_EQ(TextOf(cancel), "\xCE\xF2\xEC\xE5\xED\xE0");
    }
    // Holds for a UTF-8 system code page too, where the exact bytes cannot be compared: the text
    // must at least have changed.
    EXPECT_NE(TextOf(cancel), "Cancel");
}

TEST_F(TranslateWindows, NullWindowTouchesNoTopLevelWindow) {
    // Visible and with a text that has a translation, so it would change if it were reached.
    HWND top = Create("STATIC", "Cancel", WS_POPUP | WS_VISIBLE, nullptr);
    ASSERT_FALSE(HasFailure());
    // Brings the window to the top of the Z order without moving or resizing it, so a walk through
    // the top-level windows would meet it early.
    SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    LogWatch log;
    // Windows functions such as EnumChildWindows take a null parent to mean the desktop. Passed on
    // to one of them, null would give translations to top-level windows, other programs' among
    // them.
    m_language.TranslateWindow(nullptr);
    EXPECT_EQ(TextOf(top), "Cancel");
    EXPECT_TRUE(log.UntranslatedKeys().empty());
}

} // namespace
