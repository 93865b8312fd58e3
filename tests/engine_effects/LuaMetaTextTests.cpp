#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "EffectTestSupport.h"
#include "Engine/LuaMetaText.h"

namespace {

// A Lua environment set up the way the effect manager sets up its own.
class LuaMetaTextTest : public testing::Test {
protected:
    LuaMetaTextTest() {
        if (GetLuaLibraryPatterns().empty()) {
            AddLuaLibraryPattern("?.lua");
            AddLuaLibraryPattern("?");
        }
        SetLuaLibraryStorage(&m_storage);
        SetCurrentMetaEffectName("Test.xml");
        m_lua.SetVariableTableName("Variable");
        m_lua.RegisterFunction(PrintToLog, "PrintToLog");
        m_lua.RegisterFunction(LoadLuaLibraries, "require");
        m_lua.RegisterFunction(LuaPrint, "print");
    }
    ~LuaMetaTextTest() override { SetLuaLibraryStorage(nullptr); }

    // Evaluates `source` and returns the output.
    std::string Run(const std::string &source, const LuaVariableMap &variables = LuaVariableMap()) {
        m_text.SetLuaState(&m_lua);
        m_text.SetText(source.data(), source.size());
        m_text.Parse();
        m_accessed = m_text.Update(variables);
        return m_text.GetOutput();
    }

    LuaState m_lua;
    MemoryStorage m_storage;
    CLuaMetaText m_text;
    LuaNameSet m_accessed;
};

struct SplitCase {
    const char *source;
    std::vector<std::string> literals;
    std::vector<std::string> chunks;
    std::string order;  // "L" literal, "C" chunk
};

} // namespace

TEST(MetaTextSplit, PiecesAndOrder) {
    const SplitCase cases[] = {
        {"a<lua>x</lua>b", {"a", "b"}, {"x"}, "LCL"},
        {"<lua>x</lua><lua>y</lua>", {}, {"x", "y"}, "CC"},
        {"a<lua>print(1)", {"a<lua>print(1)"}, {}, "L"},
        {"<lua><lua>x</lua>", {}, {"<lua>x"}, "C"},
        {"<lua>\r\nline1\nline2\n</lua>tail", {"tail"}, {"\r\nline1\nline2\n"}, "CL"},
        {"a</lua>b<lua></lua>", {"a</lua>b"}, {""}, "LC"},
        {"", {}, {}, ""},
        {"plain", {"plain"}, {}, "L"},
    };
    for (const SplitCase &c : cases) {
        std::vector<std::string> literals, chunks;
        std::vector<LuaChunkRef> order;
        SplitMetaText(c.source, "<lua>", "</lua>", literals, chunks, order);
        EXPECT_EQ(c.literals, literals) << c.source;
        EXPECT_EQ(c.chunks, chunks) << c.source;
        std::string kinds;
        for (const LuaChunkRef &ref : order)
            kinds += ref.isChunk ? 'C' : 'L';
        EXPECT_EQ(c.order, kinds) << c.source;
    }
}

TEST(MetaTextSplit, OtherTagsAreTakenLiterally) {
    std::vector<std::string> literals, chunks;
    std::vector<LuaChunkRef> order;
    SplitMetaText("x[.*]code[/.*]y", "[.*]", "[/.*]", literals, chunks, order);
    EXPECT_EQ((std::vector<std::string>{"code"}), chunks);
    SplitMetaText("abc", "", "", literals, chunks, order);
    EXPECT_TRUE(chunks.empty());
    EXPECT_EQ((std::vector<std::string>{"abc"}), literals);
}

TEST(MetaTextSplit, MegabyteTextSplits) {
    const std::string code = "x = 1 --" + std::string(1 << 20, 'a') + "\n";
    const std::string source = "<Effect>" + std::string(1 << 20, ' ') + "<lua>" + code + "</lua></Effect>";
    std::vector<std::string> literals, chunks;
    std::vector<LuaChunkRef> order;
    SplitMetaText(source, "<lua>", "</lua>", literals, chunks, order);
    ASSERT_EQ(1u, chunks.size());
    EXPECT_EQ(code, chunks[0]);
    ASSERT_EQ(2u, literals.size());
    EXPECT_EQ("</Effect>", literals[1]);
}

TEST_F(LuaMetaTextTest, ChunksPrintIntoTheOutput) {
    EXPECT_EQ("<A>ab1.5</A>", Run("<A><lua>print('a', 'b', 1.5)</lua></A>"));
    EXPECT_EQ("x10y", Run("x<lua>print(10)</lua>y"));
    EXPECT_TRUE(m_text.IsUpdated());
    // Line feeds get a carriage return; a printed pair stays one pair.
    EXPECT_EQ("\r\na\r\nb\r\n", Run("<lua>print('\\na\\nb\\r\\n')</lua>"));
    EXPECT_EQ("\r\n\r\n", ToCrLfLineEnds("\n\r\n"));
}

TEST_F(LuaMetaTextTest, FailingChunkIsLoggedAndKeepsWhatItPrinted) {
    LogWatch watch;
    EXPECT_EQ("<a>1</a><b>2</b>",
              Run("<a><lua>print(1) print(true)</lua></a><b><lua>print(2)</lua></b>"));
    EXPECT_EQ("Error CLuaMetaText::Update in block:\n"
              "print(1) print(true)\n"
              "Error message: incorrect argument\n",
              watch.Text());

    LogWatch syntax;
    Run("<lua>print(</lua>");
    const std::vector<std::string> lines = syntax.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("Error CLuaMetaText::Update in block:", lines[0]);
    EXPECT_EQ("print(", lines[1]);
    EXPECT_EQ(0u, lines[2].find("Error message: "));

    LogWatch table;
    Run("<lua>error({})</lua>");
    EXPECT_TRUE(table.Contains("Error message: (error object is a table value)\n"));
}

TEST_F(LuaMetaTextTest, VariablesReadTheMaterialsValues) {
    int32_t level = 3;
    int32_t negative = -1;
    LuaVariableMap variables = {{"Level", &level}, {"Negative", &negative}, {"Empty", nullptr}};
    EXPECT_EQ("3,-1,0,0", Run("<lua>print(Variable.Level, ',', Variable.Negative, ',', "
                              "Variable.Empty, ',', Variable.Missing)</lua>",
                              variables));
    EXPECT_EQ((LuaNameSet{"Missing"}), m_accessed);
    // Numbers as keys are looked up by their text.
    EXPECT_EQ("0", Run("<lua>print(Variable[7])</lua>", variables));
    EXPECT_EQ((LuaNameSet{"7"}), m_accessed);
    // The set is empty again after an update that reads only known names.
    level = 5;
    EXPECT_EQ("5", Run("<lua>print(Variable.Level)</lua>", variables));
    EXPECT_TRUE(m_accessed.empty());
    // A field a chunk assigns reads back without a lookup.
    EXPECT_EQ("9", Run("<lua>Variable.Other = 9 print(Variable.Other)</lua>", variables));
    EXPECT_TRUE(m_accessed.empty());
}

TEST_F(LuaMetaTextTest, GlobalsLiveForOneUpdate) {
    EXPECT_EQ("7", Run("<lua>function Seven() return 7 end</lua><lua>print(Seven())</lua>"));
    LogWatch watch;
    EXPECT_EQ("", Run("<lua>print(Seven())</lua>"));
    EXPECT_TRUE(watch.Contains("Error message:"));
}

TEST_F(LuaMetaTextTest, TextWithoutChunksLeavesTheStateAlone) {
    Run("<lua>Kept = 1</lua>");
    lua_State *before = m_lua.GetState();
    EXPECT_EQ("<Effect/>", Run("<Effect/>"));
    EXPECT_EQ(before, m_lua.GetState());
    EXPECT_TRUE(m_text.IsUpdated());
}

TEST_F(LuaMetaTextTest, UpdateWithoutLuaStateFailsWithItsMessage) {
    CLuaMetaText text;
    const std::string source = "<lua>print(1)</lua>";
    text.SetText(source.data(), source.size());
    text.Parse();
    LogWatch watch;
    EXPECT_TRUE(text.Update(LuaVariableMap()).empty());
    EXPECT_EQ("Error: CLuaMetaText::Update(): no Lua state to run the meta text of Test.xml\n",
              watch.Text());
    EXPECT_FALSE(text.IsUpdated());
    EXPECT_EQ("", text.GetOutput());
}

TEST_F(LuaMetaTextTest, PrintToLogNamesTheEffectAndChunk) {
    LogWatch watch;
    Run("<lua>x = 1</lua><lua>PrintToLog('hello', 42)</lua>");
    EXPECT_EQ("Test.xml(1) - hello \nTest.xml(1) - 42 \n", watch.Text());
}

TEST_F(LuaMetaTextTest, RequireRunsEachLibraryOncePerUpdate) {
    m_storage.Put("Colors.lua", "Count = (Count or 0) + 1 Red = 'ff0000'");
    EXPECT_EQ("1ff0000", Run("<lua>require('Colors') require('Colors') print(Count, Red)</lua>"));
    EXPECT_EQ("1", Run("<lua>require('Colors') print(Count)</lua>"));
    // A name found without the extension is run too.
    m_storage.Put("Plain", "Plain = 'yes'");
    EXPECT_EQ("yes", Run("<lua>require('Plain') print(Plain)</lua>"));
}

TEST_F(LuaMetaTextTest, RequireTakesTheNameLiterally) {
    m_storage.Put("aXb.lua", "Loaded = 'aXb'");
    m_storage.Put("Evil.lua", "Loaded = 'Evil'");
    EXPECT_EQ("nil", Run("<lua>require('a.b') require('.*') require('E(vil') print(tostring(Loaded))</lua>"));
    // The storage was asked for exactly those names.
    const std::vector<std::string> &patterns = m_storage.GetFindPatterns();
    EXPECT_NE(patterns.end(), std::find(patterns.begin(), patterns.end(), "a\\.b\\.lua"));
    EXPECT_NE(patterns.end(), std::find(patterns.begin(), patterns.end(), "\\.\\*"));
    EXPECT_NE(patterns.end(), std::find(patterns.begin(), patterns.end(), "E\\(vil"));
    // Case does not matter to the storages.
    EXPECT_EQ("aXb", Run("<lua>require('AXB') print(Loaded)</lua>"));
}

TEST_F(LuaMetaTextTest, FailingLibraryIsLoggedAndRequireGoesOn) {
    m_storage.Put("Broken.lua", "this is not lua");
    m_storage.Put("Good.lua", "Good = 1");
    LogWatch watch;
    EXPECT_EQ("1", Run("<lua>require('Broken', 'Good') print(Good)</lua>"));
    EXPECT_EQ("Error LoadLuaLibraries in file 'Broken.lua' = 1 \n", watch.Text());
    EXPECT_EQ(0u, m_storage.GetOpenCount());
}

TEST_F(LuaMetaTextTest, WrongArgumentsFailTheChunk) {
    for (const char *call : {"print(nil)", "PrintToLog({})", "require(false)"}) {
        LogWatch watch;
        Run(std::string("<lua>") + call + "</lua>");
        EXPECT_TRUE(watch.Contains("Error message: incorrect argument\n")) << call;
    }
}

namespace {

class ThrowingStorage : public MemoryStorage {
public:
    bool Find(const char *, std::vector<std::string> *) override {
        throw std::runtime_error("storage broke");
    }
};

} // namespace

TEST_F(LuaMetaTextTest, NoCppExceptionCrossesLua) {
    ThrowingStorage storage;
    SetLuaLibraryStorage(&storage);
    LogWatch watch;
    EXPECT_EQ("before", Run("<lua>print('before') require('Anything') print('after')</lua>"));
    // The chunk failed with the exception's text as its Lua error.
    EXPECT_TRUE(watch.Contains("\"]:1: storage broke\n"));
}

TEST_F(LuaMetaTextTest, SandboxRefusesCommandsFilesAndTheEnvironment) {
    const struct {
        const char *call;
        const char *name;
    } blocked[] = {
        {"os.execute('echo hi')", "os.execute"}, {"os.remove('x')", "os.remove"},
        {"os.rename('x', 'y')", "os.rename"},    {"os.exit(1)", "os.exit"},
        {"os.tmpname()", "os.tmpname"},          {"os.getenv('PATH')", "os.getenv"},
        {"os.setlocale('C')", "os.setlocale"},   {"dofile('x.lua')", "dofile"},
        {"loadfile('x.lua')", "loadfile"},
    };
    for (const auto &b : blocked) {
        LogWatch watch;
        EXPECT_EQ("a", Run(std::string("<lua>print('a') ") + b.call + " print('b')</lua>"));
        const std::string line = std::string("Error: Test.xml(0) called ") + b.name +
                                 ", which effect files may not use\n";
        EXPECT_EQ(1u, watch.Count(line)) << b.name;
        EXPECT_TRUE(watch.Contains(std::string("]:1: ") + b.name + " is not available to effect files\n"))
            << b.name;
    }
}

TEST_F(LuaMetaTextTest, SandboxKeepsTimeAndLeavesOutIoPackageDebug) {
    EXPECT_EQ("numbernumberstringnumber",
              Run("<lua>print(type(os.time()), type(os.clock()), type(os.date('%Y')), "
                  "type(os.difftime(2, 1)))</lua>"));
    EXPECT_EQ("nilnilnil", Run("<lua>print(tostring(io), tostring(package), tostring(debug))</lua>"));
    EXPECT_EQ("3", Run("<lua>print(string.len('abc'))</lua>"));
    EXPECT_EQ("2", Run("<lua>print(math.max(1, 2))</lua>"));
    EXPECT_EQ("a,b", Run("<lua>print(table.concat({'a', 'b'}, ','))</lua>"));
}

TEST(LuaGlue, ExpandAndEscape) {
    EXPECT_EQ("Lib.lua", ExpandLuaLibraryPattern("?.lua", "Lib"));
    EXPECT_EQ("a/a", ExpandLuaLibraryPattern("?/?", "a"));
    EXPECT_EQ("plain", EscapeSearchPattern("plain"));
    EXPECT_EQ("\\^a\\$\\|\\?\\+\\(\\)\\[\\]\\{\\}\\\\", EscapeSearchPattern("^a$|?+()[]{}\\"));
}
