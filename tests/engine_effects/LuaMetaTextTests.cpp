#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include "EffectTestSupport.h"
#include "Engine/LuaMetaText.h"
#include "foundation/LogLineBudget.h"
#include "foundation/SSSFileStorage.h"
#include "foundation/Storage.h"
#include "ThreadStack.h"

namespace {

// The seconds a chunk's output printed, or -1.
double PrintedSeconds(const std::string &output) { return output.empty() ? -1.0 : std::atof(output.c_str()); }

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

    // Evaluates a list of Lua expressions: their values as text, one blank
    // between two. Expects nothing in the log.
    std::string Show(const std::string &expressions) {
        LogWatch watch;
        const std::string output = Run("<lua>local function show(...) local t = {} "
                                       "for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end "
                                       "print(table.concat(t, ' ')) end show(" +
                                       expressions + ")</lua>");
        EXPECT_EQ("", watch.Text()) << expressions;
        return output;
    }

    // Times `timed` for `n` and for ten times `n` (the Lua variable `n`,
    // which `setup` reads too before the clock starts; a chunk needs "Now"),
    // best of three each, since on a busy machine the fastest run shows the
    // cost of the code. Empty when ten times as many take less than `ratio`
    // times as long (and `allowance` seconds); both times otherwise. Measured
    // again, three times at most, while past the bound: beside a second suite
    // the larger set alone can slow several times over, while a cost growing
    // with the square passes the bound every time.
    std::string TenfoldCost(const std::string &setup, const std::string &timed, int n, double ratio,
                            double allowance = 0.1) {
        const auto seconds = [&](int count) {
            double best = -1;
            for (int i = 0; i < 3; ++i) {
                const double printed = PrintedSeconds(Run("<lua>local n = " + std::to_string(count) + " " + setup +
                                                          " local start = Now() " + timed +
                                                          " print(Now() - start)</lua>"));
                best = best < 0 ? printed : std::min(best, printed);
            }
            return best;
        };
        std::string measured;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const double small = seconds(n);
            const double large = seconds(10 * n);
            if (small > 0 && large < ratio * small + allowance)
                return "";
            measured = std::to_string(small) + " s, ten times as many " + std::to_string(large) + " s";
        }
        return measured;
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

// A search for a library looks at a bounded number of the storage's names,
// libraries or not: a library past them is not found, with one line.
TEST_F(LuaMetaTextTest, RequireSearchStopsAtItsBoundOfNames) {
    m_storage.Put("Early.lua", "Early = 'early'");
    for (size_t i = 0; i < LUA_LIBRARY_SEARCHED_NAMES; ++i)
        m_storage.Put(std::to_string(i) + ".txt", "");
    m_storage.Put("Late.lua", "Late = 'late'");
    const size_t before = m_storage.GetNamesExamined();
    LogWatch watch;
    EXPECT_EQ("earlynil", Run("<lua>require('Early') require('Late') print(Early, tostring(Late))</lua>"));
    // Two searches a path ("?.lua" and "?"), each stopping at the bound.
    EXPECT_EQ(4 * LUA_LIBRARY_SEARCHED_NAMES, m_storage.GetNamesExamined() - before);
    for (const char *path : {"Early.lua", "Early", "Late.lua", "Late"})
        EXPECT_EQ(1u, watch.Count(std::string("Error LoadLuaLibraries: the search for '") + path + "' stopped after " +
                                  std::to_string(LUA_LIBRARY_SEARCHED_NAMES) + " names of a storage"))
            << watch.Text();
    EXPECT_EQ(4u, watch.Lines().size()) << watch.Text();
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
    bool FindAtMost(const char *, std::vector<std::string> *, size_t, bool &) override {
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
        const std::string chunk = std::string("print('a') ") + b.call + " print('b')";
        EXPECT_EQ("a", Run("<lua>" + chunk + "</lua>"));
        // The chunk's failure is all the log shows.
        const std::vector<std::string> lines = watch.Lines();
        ASSERT_EQ(3u, lines.size()) << b.name << "\n" << watch.Text();
        EXPECT_EQ(chunk, lines[1]);
        EXPECT_NE(std::string::npos, lines[2].find(std::string("]:1: ") + b.name + " is not available to effect files"))
            << b.name;
    }
}

// A refused function that the chunk calls and catches, again and again, adds
// nothing to the log.
TEST_F(LuaMetaTextTest, RefusedFunctionsCaughtByTheChunkLogNothing) {
    for (const char *call : {"pcall(os.getenv, 'PATH')", "pcall(os.execute)", "pcall(dofile, 'x.lua')",
                             "pcall(collectgarbage)", "pcall(os.date, '%Q')"}) {
        LogWatch watch;
        EXPECT_EQ("done", Run(std::string("<lua>for i = 1, 2000 do ") + call + " end print('done')</lua>")) << call;
        EXPECT_EQ("", watch.Text()) << call;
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

namespace {

// The bytecode of `code`, made by a plain Lua state outside the effects'
// environment.
std::string Precompiled(const char *code) {
    lua_State *L = luaL_newstate();
    std::string bytes;
    if (luaL_loadstring(L, code) == 0) {
        lua_dump(L,
                 [](lua_State *, const void *piece, size_t size, void *data) {
                     static_cast<std::string *>(data)->append(static_cast<const char *>(piece), size);
                     return 0;
                 },
                 &bytes);
    }
    lua_close(L);
    return bytes;
}

// `bytes` as a Lua string literal.
std::string LuaLiteral(const std::string &bytes) {
    std::string literal = "'";
    for (unsigned char c : bytes) {
        char escape[8];
        std::snprintf(escape, sizeof(escape), "\\%d", c);
        literal += escape;
    }
    return literal + "'";
}

} // namespace

TEST_F(LuaMetaTextTest, PrecompiledCodeIsRefusedWhereverCodeEnters) {
    const std::string bytecode = Precompiled("print('ran')");
    ASSERT_EQ('\033', bytecode.at(0));
    m_storage.Put("Binary.lua", bytecode);
    const std::string head = LuaLiteral(bytecode.substr(0, 1));
    const std::string rest = LuaLiteral(bytecode.substr(1));
    const std::string whole = LuaLiteral(bytecode);
    const std::string refused = "precompiled code is not accepted";
    const std::string logged = refused + " \n";
    const struct {
        std::string chunk;
        std::string logged;
    } cases[] = {
        {bytecode, "Error message: " + refused + "\n"},
        {"require('Binary')", "Error LoadLuaLibraries in file 'Binary.lua' = 1 \n"},
        {"local f, m = loadstring(" + whole + ") if f then f() else PrintToLog(m) end",
         logged},
        {"local done local f, m = load(function() if done then return nil end done = true return " + whole +
             " end) if f then f() else PrintToLog(m) end",
         logged},
        // The escape alone in the reader's first piece.
        {"local parts, i = {" + head + ", " + rest +
             "}, 0 local f, m = load(function() i = i + 1 return parts[i] end) "
             "if f then f() else PrintToLog(m) end",
         logged},
        {"local f = loadstring(string.dump(function() print('ran') end)) f()",
         "attempt to call field 'dump' (a nil value)"},
        {"local f = loadstring(('').dump(function() print('ran') end)) f()", "Error message: "},
    };
    for (const auto &c : cases) {
        LogWatch watch;
        EXPECT_EQ("next", Run("<lua>" + c.chunk + "</lua><lua>print('next')</lua>")) << c.chunk;
        EXPECT_TRUE(watch.Contains(c.logged)) << c.chunk << "\n" << watch.Text();
    }
}

TEST_F(LuaMetaTextTest, TextStillLoadsThroughLoadstringAndLoad) {
    EXPECT_EQ("2", Run("<lua>print(loadstring('return 1 + 1')())</lua>"));
    EXPECT_EQ("3", Run("<lua>local parts, i = {'return ', '3'}, 0 "
                       "print(load(function() i = i + 1 return parts[i] end)())</lua>"));
    EXPECT_EQ("4", Run("<lua>local parts, i = {'return ', '4'}, 0 "
                       "print(load(function() i = i + 1 return parts[i] end, 'named')())</lua>"));
    EXPECT_EQ("[string \"named\"]:1: '=' expected near '<eof>'",
              Run("<lua>print(select(2, loadstring('x', 'named')))</lua>"));
    EXPECT_NE(std::string::npos, Run("<lua>print(select(2, load(function() return {} end)))</lua>")
                                     .find("]:1: reader function must return a string"));
    m_storage.Put("Text.lua", "Text = 'text'");
    EXPECT_EQ("text", Run("<lua>require('Text') print(Text)</lua>"));
}

namespace {

int64_t FrozenClock() { return 0; }

// Small bounds, so that a chunk reaches them quickly.
const LuaBounds SMALL_BOUNDS = {100000, 400000, 1u << 20};

} // namespace

TEST_F(LuaMetaTextTest, ChunksPastTheirBoundsFailAndTheNextRuns) {
    m_lua.SetBounds(SMALL_BOUNDS);
    const std::string instructions = "instruction limit reached";
    const std::string memory = "not enough memory";
    const struct {
        const char *chunk;
        std::string error;
    } cases[] = {
        {"while true do end", instructions},
        {"local function f() return f() end f()", instructions},
        // Code that catches the error tries again.
        {"while true do pcall(function() while true do end end) end", instructions},
        {"local function f() while true do end end while true do pcall(pcall, f) end", instructions},
        {"xpcall(function() while true do end end, function() while true do end end) "
         "while true do end",
         instructions},
        {"xpcall(function() error('e') end, function() while true do end end) while true do end",
         instructions},
        // A finalizer would run uncounted, at a collection or when the state closes.
        {"local p = newproxy(true) getmetatable(p).__gc = function() while true do end end",
         "attempt to call global 'newproxy' (a nil value)"},
        // Other threads and functions called back from library code.
        {"coroutine.wrap(function() while true do end end)()", instructions},
        {"local co = coroutine.create(function() while true do end end) "
         "while true do coroutine.resume(co) end",
         instructions},
        {"string.gsub(string.rep('x', 1000), '.', function() while true do end end)", instructions},
        {"table.sort({3, 2, 1}, function(a, b) while true do end end)", instructions},
        {"load(function() while true do end end)", instructions},
        // The pattern matcher: deep recursion, and work inside one call.
        // (The pattern made by concatenation, which costs less than string.rep.)
        {"local p = 'a?' for i = 1, 17 do p = p .. p end string.find(string.rep('a', 100000), p)",
         "pattern too complex"},
        {"string.gsub(string.rep('a', 1000), string.rep('a*', 300), '')", "pattern too complex"},
        {"string.find(string.rep('a', 300), string.rep('.-', 6) .. 'b')", instructions},
        {"while true do pcall(string.match, string.rep('a', 300), string.rep('.-', 6) .. 'b') end",
         instructions},
        {"string.gsub(string.rep('a', 300), string.rep('.*', 6) .. 'b', '')", instructions},
        {"for w in string.gmatch(string.rep('a', 300), string.rep('a-', 6) .. 'b') do end", instructions},
        {"string.find(string.rep('(', 100000), '%b()')", instructions},
        {"string.find(string.rep('a', 100000), '[' .. string.rep('b', 100000) .. ']')", instructions},
        {"string.find(string.rep('a', 100000), string.rep('a', 50000) .. 'b', 1, true)", instructions},
        // Work done inside library functions counts too.
        {"while true do local x = string.rep('x', 500000) end", ""},
        {"while true do pcall(string.rep, 'x', 1000000000) end", instructions},
        // Memory.
        {"local s = 'x' for i = 1, 26 do s = s .. s end", memory},
        {"Kept = 'x' for i = 1, 26 do Kept = Kept .. Kept end", memory},
        {"local t = {} while true do t[#t + 1] = {} end", ""},
        {"local s = 'x' while true do pcall(function() s = s .. s end) end", ""},
        {"local s = string.rep('x', 100000) while true do print(s) end", "print output larger than"},
        {"load(function() return 'x' end)", ""},
    };
    for (const auto &c : cases) {
        LogWatch watch;
        const std::string output = Run(std::string("<lua>") + c.chunk + "</lua><lua>print('next')</lua>");
        EXPECT_EQ("next", output.substr(output.size() >= 4 ? output.size() - 4 : 0)) << c.chunk;
        const std::vector<std::string> lines = watch.Lines();
        ASSERT_GE(lines.size(), 3u) << c.chunk;
        EXPECT_EQ("Error CLuaMetaText::Update in block:", lines[0]) << c.chunk;
        EXPECT_EQ(c.chunk, lines[1]);
        EXPECT_EQ(0u, lines[2].find("Error message: ")) << c.chunk;
        if (c.error.empty()) {
            EXPECT_TRUE(lines[2].find(instructions) != std::string::npos ||
                        lines[2].find(memory) != std::string::npos)
                << c.chunk << ": " << lines[2];
        } else {
            EXPECT_NE(std::string::npos, lines[2].find(c.error)) << c.chunk << ": " << lines[2];
        }
        EXPECT_LE(m_lua.GetMemoryUsed(), SMALL_BOUNDS.memory) << c.chunk;
    }
}

// A match that would run for hours ends with the chunk's budget, as an
// endless chunk does (the time bound, on a clock that stands still, plays no
// part).
TEST_F(LuaMetaTextTest, BacktrackingPatternEndsWithTheDefaultBudget) {
    m_lua.SetClock(FrozenClock);
    for (const char *call : {"string.find", "string.match"}) {
        LogWatch watch;
        LARGE_INTEGER start, now, frequency;
        QueryPerformanceCounter(&start);
        EXPECT_EQ("next", Run(std::string("<lua>") + call +
                              "(string.rep('a', 300), string.rep('.-', 6) .. 'b')</lua><lua>print('next')</lua>"));
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        EXPECT_LT(double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart), 20.0) << call;
        EXPECT_EQ(1u, watch.Count("Error message: instruction limit reached\n")) << call;
    }
}

// Patterns within the bounds match as they always did.
TEST_F(LuaMetaTextTest, OrdinaryPatternsMatchAsBefore) {
    const struct {
        const char *expression;
        const char *result;
    } cases[] = {
        {"string.gsub('hello world', '(o)(%s?)', '[%1%2]')", "hell[o ]w[o]rld 2"},
        {"(function() local t = {} for k, v in string.gmatch('a=1, bb=22', '(%w+)=(%w+)') do "
         "t[#t + 1] = k .. ':' .. v end return table.concat(t, ',') end)()",
         "a:1,bb:22"},
        {"string.find('  key = value ', '^%s*(%S+)%s*=%s*(%S+)')", "1 13 key value"},
        {"string.find('x(a(b)c)y', '%b()')", "2 8"},
        {"string.gsub('THE (quick) fox', '%f[%a]%a+', 'W')", "W (W) W 3"},
        {"string.match('say \"hi\" now', '([\"\\'])(.-)%1')", "\" hi"},
        {"string.find('hello', '()ll()')", "3 4 3 5"},
        {"string.match('<a><b>', '<(.-)>'), string.match('<a><b>', '<(.*)>')", "a a><b"},
        {"string.gsub('a1-b2_c3', '[%d_-]', '')", "abc 5"},
        {"string.gsub('$x and $y', '%$(%w+)', {x = 'one'})", "one and $y 2"},
        {"string.gsub('abc', '%w', function(c) return c:upper() .. '.' end)", "A.B.C. 3"},
        {"string.find('a.b', '.', 1, true)", "2 2"},
        {"string.find(string.rep('a', 150), string.rep('a?', 150) .. '$')", "1 150"},
        {"string.match('2024-01-05', '^(%d+)-(%d+)-(%d+)$')", "2024 01 05"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, Show(c.expression)) << c.expression;
}

TEST_F(LuaMetaTextTest, MemoryBoundHoldsTheWholeState) {
    // Far more instructions than the doubling needs: memory ends it.
    const LuaBounds bounds = {DEFAULT_LUA_BOUNDS.chunkInstructions, DEFAULT_LUA_BOUNDS.updateInstructions,
                              1u << 20};
    m_lua.SetBounds(bounds);
    for (const char *chunk : {"local s = 'x' for i = 1, 22 do s = s .. s end print('done')",
                              "Kept = 'x' for i = 1, 22 do Kept = Kept .. Kept end print('done')",
                              "local t = {} for i = 1, 100000 do t[i] = i end print('done')",
                              "local t = {} for i = 1, 100000 do t[i] = {} end print('done')",
                              "local t = {} for i = 1, 100000 do t[i] = 'x' .. i end print('done')"}) {
        LogWatch watch;
        // After the failure the state still serves a chunk that needs memory.
        EXPECT_EQ("100000", Run(std::string("<lua>") + chunk +
                                "</lua><lua>print(#string.rep('y', 100000))</lua>"))
            << chunk;
        EXPECT_TRUE(watch.Contains("Error message: not enough memory\n")) << chunk;
        EXPECT_LE(m_lua.GetMemoryUsed(), bounds.memory) << chunk;
    }
}

TEST_F(LuaMetaTextTest, LogOutputIsBoundLikeMemory) {
    m_lua.SetBounds(SMALL_BOUNDS);
    LogWatch watch;
    // About 25 MB of log lines within the instruction bound.
    EXPECT_EQ("next", Run("<lua>local s = string.rep('x', 1000) while true do PrintToLog(s) end</lua>"
                          "<lua>PrintToLog(string.rep('y', 1000))</lua><lua>print('next')</lua>"));
    EXPECT_LT(watch.Text().size(), 2 * SMALL_BOUNDS.memory);
    // The bound is the update's: the next chunk has nothing left.
    EXPECT_EQ(2u, watch.Count("PrintToLog output larger than 1048576 bytes\n"));
    EXPECT_EQ(2u, watch.Count("Error CLuaMetaText::Update in block:\n"));
}

TEST_F(LuaMetaTextTest, InstructionBoundsArePerChunkAndPerUpdate) {
    // One instruction per loop round.
    const std::string round = "<lua>for i = 1, 60000 do end print('%')</lua>";
    m_lua.SetBounds(SMALL_BOUNDS);
    std::string source;
    for (const char *name : {"a", "b", "c", "d", "e", "f", "g"}) {
        std::string chunk = round;
        chunk.replace(chunk.find('%'), 1, name);
        source += chunk;
    }
    LogWatch watch;
    // Six chunks fit the update's bound, the seventh does not.
    EXPECT_EQ("abcdef", Run(source + "<lua>print('late')</lua>"));
    EXPECT_EQ(2u, watch.Count("Error message: instruction limit reached\n"));
    // A new update starts again.
    EXPECT_EQ("a", Run(source.substr(0, round.size())));
}

TEST_F(LuaMetaTextTest, CoroutinesCannotMultiplyTheBudget) {
    m_lua.SetBounds(SMALL_BOUNDS);
    // Each coroutine runs about 900 instructions and ends before its own count
    // reaches the hook.
    LogWatch watch;
    EXPECT_EQ("", Run("<lua>Rounds = 0 while true do Rounds = Rounds + 1 "
                      "coroutine.resume(coroutine.create(function() for i = 1, 900 do end end)) end</lua>"));
    EXPECT_TRUE(watch.Contains("Error CLuaMetaText::Update in block:\n"));
    EXPECT_EQ("", Run("<lua>Rounds = 0 while true do Rounds = Rounds + 1 "
                      "coroutine.wrap(function() for i = 1, 900 do end end)() end</lua>"));
    // What the coroutines ran stays within the chunk's bound.
    EXPECT_EQ("true", Run("<lua>Rounds = 0 while true do Rounds = Rounds + 1 "
                          "coroutine.resume(coroutine.create(function() for i = 1, 900 do end end)) end</lua>"
                          "<lua>print(tostring(Rounds * 900 <= " +
                          std::to_string(SMALL_BOUNDS.chunkInstructions) + "))</lua>"));
}

TEST_F(LuaMetaTextTest, DefaultBoundsEndAnEndlessChunk) {
    // The instructions, not the second, on a busy machine too.
    m_lua.SetClock(FrozenClock);
    EXPECT_EQ(DEFAULT_LUA_BOUNDS.chunkInstructions, m_lua.GetBounds().chunkInstructions);
    LogWatch watch;
    EXPECT_EQ("next", Run("<lua>while true do end</lua><lua>print('next')</lua>"));
    EXPECT_TRUE(watch.Contains("Error message: instruction limit reached\n"));
    EXPECT_EQ("next", Run("<lua>local s = 'x' while true do s = s .. s end</lua><lua>print('next')</lua>"));
    EXPECT_TRUE(watch.Contains("Error message: not enough memory\n"));
}

// The effects of the engine and of the demo scene, evaluated with a hundredth
// of the default bounds: the defaults stay far above what they use.
TEST_F(LuaMetaTextTest, OwnEffectsRunWithAHundredthOfTheBounds) {
    const LuaBounds hundredth = {DEFAULT_LUA_BOUNDS.chunkInstructions / 100,
                                 DEFAULT_LUA_BOUNDS.updateInstructions / 100, DEFAULT_LUA_BOUNDS.memory / 100};
    int evaluated = 0;
    for (const std::string &folder : {std::string(VELORAN_EFFECTS_DIR),
                                     std::string(VELORAN_EFFECTS_DIR) + "/../Scenes/Night"}) {
        Storage::CDiskStorage storage;
        storage.SetBasePath(folder.c_str());
        SetLuaLibraryStorage(&storage);
        std::vector<std::string> names;
        ASSERT_TRUE(storage.Find(".*\\.xml", &names)) << folder;
        for (const std::string &name : names) {
            Storage::IStorageFile *file = storage.Open(name.c_str());
            ASSERT_NE(nullptr, file) << name;
            std::string text(size_t(file->GetSize()), '\0');
            ASSERT_EQ(1, file->Read(&text[0], int(text.size())));
            storage.Close(file);
            if (text.find("<lua>") == std::string::npos)
                continue;
            m_lua.SetBounds(hundredth);
            LogWatch watch;
            const std::string output = Run(text);
            EXPECT_EQ("", watch.Text()) << name;
            EXPECT_NE(std::string::npos, output.find("<Technique>")) << name;
            ++evaluated;
        }
    }
    SetLuaLibraryStorage(&m_storage);
    EXPECT_GE(evaluated, 7);
}

// ---------------------------------------------------------------------------
// One budget for all work, time, and what the engine keeps for a chunk

namespace {

double Seconds() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

// Now(): the performance counter in seconds, for chunks that time chunks.
int PushSeconds(lua_State *L) {
    lua_pushnumber(L, Seconds());
    return 1;
}

// A clock the chunks drive themselves: Advance(seconds) moves it on.
int64_t g_fakeMicroseconds = 0;

int64_t FakeClock() { return g_fakeMicroseconds; }

int AdvanceFakeClock(lua_State *L) {
    g_fakeMicroseconds += int64_t(luaL_checknumber(L, 1) * 1e6);
    return 0;
}

// Whether the last chunk of a run failed with `error` and the one after it
// printed "next"; the message of the first failure otherwise.
std::string FailedWith(const LogWatch &watch, const std::string &output, const std::string &error) {
    const std::vector<std::string> lines = watch.Lines();
    std::string message;
    for (size_t i = 0; i + 2 < lines.size() && message.empty(); ++i)
        if (lines[i] == "Error CLuaMetaText::Update in block:")
            message = lines[i + 2];
    if (message.find(error) == std::string::npos)
        return "failed with \"" + message + "\"";
    if (output.size() < 4 || output.compare(output.size() - 4, 4, "next") != 0)
        return "the next chunk printed nothing";
    return "";
}

// Instructions enough for a chunk to set up a large table or string.
const LuaBounds CALL_BOUNDS = {1000000, 4000000, 4u << 20};

} // namespace

// Each chunk repeats one library call that does work out of proportion to its
// instructions: bytes built, copied, scanned or lexed, items joined, shifted,
// pushed, walked or compared, a repeat count however short the string; or a
// concatenation whose result the state holds already, which allocates nothing
// but copies, hashes and compares its bytes.
// Uncharged, each runs to its end within a second or so and prints "done";
// on a clock that stands still only the budget can end it.
TEST_F(LuaMetaTextTest, WorkInsideLibraryCallsIsCharged) {
    m_lua.SetBounds(CALL_BOUNDS);
    m_lua.SetClock(FrozenClock);
    const char *const cases[] = {
        "for i = 1, 300 do string.rep('', 1000000) end",
        "local s = string.rep('X', 65536) for i = 1, 2000 do s:upper() end",
        "local s = string.rep('x', 65536) for i = 1, 2000 do s:lower() end",
        "local s = string.rep('x', 65536) for i = 1, 2000 do s:reverse() end",
        "local s = string.rep('x', 65536) for i = 1, 4000 do s:sub(1, -1) end",
        "local s = string.rep('x', 65536) for i = 1, 2000 do string.format('%s', s) end",
        "local s = string.rep('x', 65536) for i = 1, 2000 do s:gsub('^', '') end",
        "local s = string.rep('x', 7000) for i = 1, 2000 do s:byte(1, -1) end",
        "local t = {} for i = 1, 7000 do t[i] = 65 end for i = 1, 2000 do string.char(unpack(t)) end",
        "local t = {} for i = 1, 7000 do t[i] = i end for i = 1, 2000 do select(1, unpack(t)) end",
        "local t = {} for i = 1, 16384 do t[i] = '' end for i = 1, 2000 do table.concat(t) end",
        "local t = {} for i = 1, 16384 do t[i] = i end for i = 1, 2000 do table.insert(t, 1, 0) table.remove(t, 1) end",
        "local t = {} table.insert(t, -67108864, 1)",
        "local t = {} for i = 1, 16384 do t[i] = i end for i = 1, 2000 do table.maxn(t) end",
        "local t, s = {}, string.rep('x', 65536) for i = 1, 200 do t[i] = s end table.sort(t)",
        "local s = string.rep(' ', 65536) .. '1' for i = 1, 2000 do tonumber(s) end",
        "local s = '--' .. string.rep('x', 65536) for i = 1, 2000 do loadstring(s, '=s') end",
        "local s = '--' .. string.rep('x', 65536) for i = 1, 2000 do "
        "local done load(function() if not done then done = true return s end end) end",
        "local f = string.rep('%c', 2048) for i = 1, 200 do os.date(f, 172800) end",
        "local e, s = '', string.rep('x', 1000000) for i = 1, 2000 do local u = e .. s end",
        // Numbers read from strings: 4,000 in one call, or one an instruction.
        "local t, s = {}, '1.' .. string.rep('1', 1000) for i = 1, 4000 do t[i] = s end math.max(unpack(t))",
        "local s = '1.' .. string.rep('1', 1000) for i = 1, 4000 do local x = s + 0 end",
    };
    for (const char *chunk : cases) {
        LogWatch watch;
        const std::string output = Run(std::string("<lua>") + chunk + " print('done')</lua><lua>print('next')</lua>");
        EXPECT_EQ("", FailedWith(watch, output, "instruction limit reached")) << chunk;
        EXPECT_EQ(std::string::npos, output.find("done")) << chunk;
    }
}

// Work within the budget reads as before: the charged functions give the
// results they always gave.
TEST_F(LuaMetaTextTest, ChargedFunctionsGiveTheirResults) {
    const struct {
        const char *expression;
        const char *result;
    } cases[] = {
        {"string.rep('ab', 3), string.rep('x', 0), string.rep('x', -1)", "ababab  "},
        {"('Mixed'):upper(), ('Mixed'):lower(), ('abc'):reverse()", "MIXED mixed cba"},
        {"('hello'):sub(2), ('hello'):sub(-3, -2), ('hello'):sub(4, 2)", "ello ll "},
        {"('AB'):byte(1, -1)", "65 66"},
        {"string.char(104, 105), string.format('%d-%s-%5.2f', 7, 'x', 2.5)", "hi 7-x- 2.50"},
        {"string.gsub('a b c', ' ', '_')", "a_b_c 2"},
        {"table.concat({1, 2, 3}, ', ', 2, 3), table.concat({})", "2, 3 "},
        {"(function() local t = {1, 2, 3} table.insert(t, 1, 0) table.insert(t, 9) "
         "return table.remove(t, 2), table.remove(t), table.concat(t, ',') end)()",
         "1 9 0,2,3"},
        {"unpack({1, 2, 3}, 2), select(2, 'a', 'b', 'c'), select('#', 1, 2)", "2 b 2"},
        {"table.maxn({1, 2, [10] = 3, [2.5] = 4}), table.maxn({})", "10 0"},
        {"(function() local t = {'b', 'c', 'a'} table.sort(t) local u = {3, 1, 2} "
         "table.sort(u, function(a, b) return a > b end) return table.concat(t), table.concat(u) end)()",
         "abc 321"},
        {"tonumber('  12  '), tonumber('ff', 16), tonumber('z', 36), tostring(tonumber('x'))", "12 255 35 nil"},
        {"loadstring('return 5')(), getfenv(1) == _G, select(2, pcall(error, 'e', 0))", "5 true e"},
        {"collectgarbage('count') > 0", "true"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, Show(c.expression)) << c.expression;
}

// collectgarbage keeps "count" only: a full collection over a large state
// costs far more than the call.
TEST_F(LuaMetaTextTest, CollectGarbageOnlyCounts) {
    for (const char *call : {"collectgarbage()", "collectgarbage('collect')", "collectgarbage('step', 100000)",
                             "collectgarbage('stop')", "collectgarbage('setpause', 1)"}) {
        LogWatch watch;
        const std::string output = Run(std::string("<lua>") + call + " print('done')</lua><lua>print('next')</lua>");
        EXPECT_EQ("", FailedWith(watch, output, "collectgarbage options other than \"count\" are not available"))
            << call;
        EXPECT_EQ("next", output) << call;
    }
}

// A failing chunk beside a state of 200,000 tables costs about what it costs
// beside a small one: only a chunk that ran out of memory is followed by a
// full collection (about 10 ms over such a state).
TEST_F(LuaMetaTextTest, FailingChunksBesideALargeStateStayCheap) {
    m_lua.RegisterFunction(PushSeconds, "Now");
    auto timeFailures = [this](const char *keep) {
        std::string source = std::string("<lua>") + keep + "</lua><lua>Start = Now()</lua>";
        for (int i = 0; i < 200; ++i)
            source += "<lua>error('x')</lua>";
        const std::string output = Run(source + "<lua>print(Now() - Start)</lua>");
        return output.empty() ? -1.0 : std::atof(output.c_str());
    };
    const double small = timeFailures("Kept = {}");
    const double large = timeFailures("Kept = {} for i = 1, 200000 do Kept[i] = {} end");
    EXPECT_LT(large, 4 * small + 0.25) << "small state " << small << " s, large " << large << " s";
    EXPECT_GT(small, 0.0);
    EXPECT_GT(large, 0.0);
}

// The time bound on a clock the chunks drive: a chunk ends at the first call,
// count or charge after a second, wherever its time went; one that keeps
// within its second runs to its end.
TEST_F(LuaMetaTextTest, ChunkPastItsTimeFailsAndTheNextRuns) {
    m_lua.SetClock(FakeClock);
    m_lua.RegisterFunction(AdvanceFakeClock, "Advance");
    // Instructions enough for a second or so of a tight loop.
    const LuaBounds bounds = {200000000, 800000000, 32u << 20};
    m_lua.SetBounds(bounds);
    const struct {
        const char *chunk;
        bool reached;
    } cases[] = {
        {"Advance(0.9) math.abs(1) Reached = true", true},
        {"Advance(0.6) Advance(0.6) math.abs(1) Reached = true", false},
        {"Advance(1.5) while true do end", false},
        {"Advance(1.5) while true do pcall(function() while true do end end) end", false},
        {"coroutine.wrap(function() Advance(1.5) while true do end end)()", false},
        {"string.gsub(string.rep('a', 100), 'a', function() Advance(0.1) end) Reached = true", false},
    };
    for (const auto &c : cases) {
        LogWatch watch;
        const std::string output =
            Run(std::string("<lua>Reached = false ") + c.chunk + "</lua><lua>print(tostring(Reached), 'next')</lua>");
        if (c.reached) {
            EXPECT_EQ("truenext", output) << c.chunk;
            EXPECT_EQ("", watch.Text()) << c.chunk;
        } else {
            EXPECT_EQ("", FailedWith(watch, output, "time limit reached")) << c.chunk;
            EXPECT_EQ("falsenext", output) << c.chunk;
        }
    }
}

// Once an update has run five seconds no chunk runs; a new update starts again.
TEST_F(LuaMetaTextTest, UpdatePastItsTimeRunsNoMoreChunks) {
    m_lua.SetClock(FakeClock);
    m_lua.RegisterFunction(AdvanceFakeClock, "Advance");
    std::string source;
    for (int i = 1; i <= 6; ++i)
        source += "<lua>Advance(0.9) print(" + std::to_string(i) + ")</lua>";
    LogWatch watch;
    EXPECT_EQ("12345", Run(source + "<lua>print('late')</lua>"));
    EXPECT_EQ(2u, watch.Count("Error message: time limit reached\n")) << watch.Text();
    EXPECT_EQ("1", Run("<lua>Advance(0.9) print(1)</lua>"));
}

// On the steady clock, with instructions enough for many seconds: an endless
// loop, and a loop whose one instruction reads a number of 32 million digits
// (80 ms each time, unseen by any count of instructions or calls), in the
// main thread and in a coroutine, each end about a second after they start.
TEST_F(LuaMetaTextTest, TimeBoundHoldsOnTheSteadyClock) {
    const LuaBounds bounds = {INT64_C(2000000000), INT64_C(8000000000), 128u << 20};
    m_lua.SetBounds(bounds);
    for (const char *chunk : {"while true do end",
                              "local s = '1' for i = 1, 25 do s = s .. s end while true do local x = s + 0 end",
                              "coroutine.wrap(function() local s = '1' for i = 1, 25 do s = s .. s end "
                              "while true do local x = s + 0 end end)()"}) {
        LogWatch watch;
        const double start = Seconds();
        const std::string output = Run(std::string("<lua>") + chunk + "</lua><lua>print('next')</lua>");
        const double elapsed = Seconds() - start;
        EXPECT_EQ("", FailedWith(watch, output, "time limit reached")) << chunk;
        EXPECT_LT(elapsed, 8.0) << chunk;
    }
}

// The names one evaluation reads through Variable are bounded in number and
// length; names read before still read.
TEST_F(LuaMetaTextTest, VariableNamesAreBounded) {
    int32_t level = 4;
    const LuaVariableMap variables = {{"Level", &level}, {"Empty", nullptr}};
    LogWatch watch;
    EXPECT_EQ("4 true", Run("<lua>for i = 1, 5000 do local x = Variable['v' .. i] end</lua>"
                            "<lua>print(Variable.Level, ' ', tostring(Variable.v1 == 0))</lua>",
                            variables));
    EXPECT_EQ(LUA_VARIABLE_NAMES - variables.size(), m_accessed.size());
    EXPECT_EQ(1u, watch.Count("more than 4096 Variable names read\n")) << watch.Text();

    LogWatch length;
    const std::string longest = "local x = Variable[string.rep('n', 256)]";
    EXPECT_EQ("", Run("<lua>" + longest + "</lua>"));
    EXPECT_EQ("", length.Text());
    Run("<lua>local x = Variable[string.rep('n', 257)]</lua>");
    EXPECT_TRUE(length.Contains("Variable name longer than 256 bytes\n")) << length.Text();
    EXPECT_TRUE(m_accessed.empty());
}

// Printed text and what PrintToLog writes are held to a megabyte an update,
// each line counted whole (PrintToLog's prefix and time stamp too) and every
// call as a line at least: the issue's 7,000 empty strings 300 times would
// write 2.1 million log lines.
TEST_F(LuaMetaTextTest, OutputIsBoundToAMegabyteAnUpdate) {
    // Half a million calls may take their time on a busy machine.
    m_lua.SetClock(FrozenClock);
    const struct {
        const char *chunk;
        const char *error;
    } cases[] = {
        {"local s = string.rep('x', 1000) while true do print(s) end", "print output larger than 1048576 bytes"},
        {"while true do print() end", "print output larger than 1048576 bytes"},
        {"while true do print('') end", "print output larger than 1048576 bytes"},
        {"local s = string.rep('\\n', 1000) for i = 1, 600 do print(s) end", "print output larger than 1048576 bytes"},
        {"while true do PrintToLog() end", "PrintToLog output larger than 1048576 bytes"},
        {"local t = {} for i = 1, 7000 do t[i] = '' end for i = 1, 300 do PrintToLog(unpack(t)) end",
         "PrintToLog output larger than 1048576 bytes"},
    };
    for (const auto &c : cases) {
        LogWatch watch;
        const std::string output = Run(std::string("<lua>") + c.chunk + "</lua>");
        EXPECT_EQ(1u, watch.Count(std::string(c.error) + "\n")) << c.chunk;
        EXPECT_LE(output.size(), 2 * LUA_OUTPUT_BYTES) << c.chunk;
        EXPECT_LE(watch.Lines().size(), LOG_LINES_PER_FILE) << c.chunk;
    }
}

// An evaluation writes at most about a thousand lines, then one line saying
// how many more there were; what a chunk writes itself takes at most half, so
// the lines of its failure still show.
TEST_F(LuaMetaTextTest, AnEvaluationWritesAThousandLinesAtMost) {
    std::string source;
    for (int i = 0; i < 400; ++i)
        source += "<lua>error('x')</lua>";
    LogWatch failures;
    Run(source);
    std::vector<std::string> lines = failures.Lines();
    ASSERT_EQ(LOG_LINES_PER_FILE + 1, lines.size());
    EXPECT_EQ("200 more lines of messages about meta effect Test.xml were left out", lines.back());

    LogWatch chatter;
    Run("<lua>for i = 1, 2000 do PrintToLog(i) end error('stop')</lua><lua>print('next')</lua>");
    lines = chatter.Lines();
    ASSERT_EQ(LOG_LINES_PER_FILE / 2 + 4, lines.size()) << chatter.Text();
    EXPECT_EQ("Test.xml(0) - 500 ", lines[LOG_LINES_PER_FILE / 2 - 1]);
    EXPECT_EQ("1500 more lines of messages about chunk 0 of meta effect Test.xml were left out",
              lines[LOG_LINES_PER_FILE / 2]);
    EXPECT_EQ("Error CLuaMetaText::Update in block:", lines[LOG_LINES_PER_FILE / 2 + 1]);
}

// require keeps the paths it tried for an update: names are bounded in
// length and the paths in number.
TEST_F(LuaMetaTextTest, RequiredNamesAreBounded) {
    m_storage.Put("Lib.lua", "Lib = true");
    const std::string longest = "require(string.rep('n', 256)) require('Lib') print(tostring(Lib))";
    EXPECT_EQ("true", Run("<lua>" + longest + "</lua>"));
    const struct {
        const char *chunk;
        const char *error;
    } cases[] = {
        {"require(string.rep('n', 257))", "library name longer than 256 bytes"},
        {"for i = 1, 100000 do require('L' .. i) end", "more than 1024 library paths required"},
    };
    for (const auto &c : cases) {
        LogWatch watch;
        const std::string output = Run(std::string("<lua>") + c.chunk + "</lua><lua>print('next')</lua>");
        EXPECT_EQ("", FailedWith(watch, output, c.error)) << c.chunk;
    }
}

// os.date takes the conversions C89 defines and nothing else (strftime would
// take any other to the C runtime's invalid-parameter handler, which ends the
// process on Windows); times and os.time fields the runtime cannot take read
// as nil.
TEST_F(LuaMetaTextTest, TimeFunctionsKeepToWhatTheRuntimeTakes) {
    // Every C89 conversion gives text, for local time and UTC.
    EXPECT_EQ("truetrue", Run("<lua>local all = '%a%A%b%B%c%d%H%I%j%m%M%p%S%U%w%W%x%X%y%Y%Z%%' "
                              "print(tostring(#os.date(all, 1e9) > 40), tostring(#os.date('!' .. all, 1e9) > 40))"
                              "</lua>"));
    EXPECT_EQ("1970-01-01 00:00:00 % 2001",
              Run("<lua>print(os.date('!%Y-%m-%d %H:%M:%S', 0), ' ', os.date('!%%'), ' ', os.date('!%Y', 1e9))</lua>"));
    for (const char *format : {"%Q", "%E", "%#", "%Ec", "%Oy", "%#c", "%5d", "%-d", "%", "ok %", "%n", "%t",
                               "%D", "%e", "%F", "%G", "%h", "%s", "%z", "%C", "%R", "%T", "%u", "%V"}) {
        LogWatch watch;
        const std::string quoted = std::string("'") + format + "'";
        const std::string output = Run("<lua>os.date(" + quoted + ")</lua><lua>print('next')</lua>");
        std::string specifier = format;
        specifier = specifier.substr(specifier.find('%'), 2);
        EXPECT_EQ("", FailedWith(watch, output, "invalid conversion specifier '" + specifier + "'")) << format;
    }
    const struct {
        const char *expression;
        const char *result;
    } cases[] = {
        {"os.date('%Y', -1)", "nil"},
        {"os.date('!%Y', -1)", "nil"},
        {"os.date('*t', -86400)", "nil"},
        {"os.date('%Y', 2^40)", "nil"},
        {"os.date('!%Y', 32535215999 + 1)", "nil"},
        {"os.date('%c', 1e300)", "nil"},
        {"os.date('%c', -1e300)", "nil"},
        {"os.date('%c', 0/0)", "nil"},
        {"os.date('%c', 1/0)", "nil"},
        {"os.date('!*t', 86400).day", "2"},
        {"os.time({year = 1e10, month = 1, day = 1})", "nil"},
        {"os.time({year = 3001, month = 1, day = 1})", "nil"},
        {"os.time({year = 1969, month = 12, day = 1})", "nil"},
        {"os.time({year = -2^40, month = 1, day = 1})", "nil"},
        {"os.time({year = 2000, month = 1, day = 2^31})", "nil"},
        {"os.time({year = 2000, month = 2^40, day = 1})", "nil"},
        {"os.time({year = 2000, month = 1, day = 1, hour = 0/0})", "nil"},
        {"os.time({year = 2000, month = 1, day = 1, sec = -2^40})", "nil"},
        {"os.time({year = 2000, month = 13, day = 1, hour = 0}) == "
         "os.time({year = 2001, month = 1, day = 1, hour = 0})",
         "true"},
        {"os.time({year = 2000, month = 3, day = 0}) == os.time({year = 2000, month = 2, day = 29})", "true"},
        {"os.time({year = 2000, month = 1, day = 2}) - os.time({year = 2000, month = 1, day = 1})", "86400"},
        {"os.date('%Y-%m-%d', os.time({year = 2024, month = 2, day = 29}))", "2024-02-29"},
        {"os.difftime(-1, 0)", "-1"},
        {"os.difftime(10.5, 2)", "8"},
        {"os.difftime(0/0, 0)", "nil"},
        {"os.difftime(1e300, -1e300)", "2e+300"},
    };
    for (const auto &c : cases) {
        LogWatch watch;
        EXPECT_EQ(c.result, Run(std::string("<lua>print(tostring(") + c.expression + "))</lua>")) << c.expression;
        EXPECT_EQ("", watch.Text()) << c.expression;
    }
}

// ---------------------------------------------------------------------------
// The parser, a stop, collections and the library's searches

namespace {

// A clock that moves on 10 ms each time it is read: a bound that reads it
// often enough ends a chunk whatever the chunk does.
int64_t g_tickingMicroseconds = 0;

int64_t TickingClock() { return g_tickingMicroseconds += 10000; }

} // namespace

// A chain of 'and' or 'or' terms joined each new jump to the list of all the
// earlier ones by walking it to its end: ten times the terms took a hundred
// times as long (80,000 terms 11 s). Best of three each.
TEST_F(LuaMetaTextTest, ChainedTermsParseInTimeOfTheirLength) {
    m_lua.SetClock(FrozenClock);
    m_lua.RegisterFunction(PushSeconds, "Now");
    for (const char *op : {" and a", " or a"})
        EXPECT_EQ("", TenfoldCost(std::string("local s = 'x = a' .. string.rep('") + op + "', n)", "loadstring(s)",
                                  10000, 30))
            << op;
}

// The parser reads a chunk's text in pieces and charges its own work: a
// load ends with the chunk's time or budget, wherever the text comes from,
// and the next chunk runs.
TEST_F(LuaMetaTextTest, ParsingEndsWithTheChunksBounds) {
    std::string longChunk;
    for (int i = 0; i < 40000; ++i)
        longChunk += "x = 1 ";
    const struct {
        std::string chunk;
        LuaClock clock;
        const char *error;
    } cases[] = {
        // Tokens: 60,000 of them, in 80 KB that cost 60,000 instructions to read.
        {"loadstring(string.rep('x=1 ', 20000)) print('done')", FrozenClock, "instruction limit reached"},
        // The time, read between pieces and as the parser charges its work.
        {"loadstring('x = a' .. string.rep(' and a', 20000)) print('done')", TickingClock, "time limit reached"},
        {"local s = string.rep('x = 1 ', 40000) local done "
         "load(function() if not done then done = true return s end end) print('done')",
         TickingClock, "time limit reached"},
        {longChunk + " print('done')", TickingClock, "time limit reached"},
    };
    for (const auto &c : cases) {
        m_lua.SetBounds(c.clock == FrozenClock ? SMALL_BOUNDS : DEFAULT_LUA_BOUNDS);
        m_lua.SetClock(c.clock);
        LogWatch watch;
        const std::string output = Run("<lua>" + c.chunk + "</lua><lua>print('next')</lua>");
        EXPECT_EQ("", FailedWith(watch, output, c.error)) << c.chunk.substr(0, 80);
        EXPECT_EQ("next", output) << c.chunk.substr(0, 80);
    }
}

// A stop is final: once a chunk is stopped by its time, instructions or
// memory, code that catches the error does not get on, and require searches,
// reads and runs nothing more for it.
TEST_F(LuaMetaTextTest, AStopIsFinal) {
    m_lua.SetBounds(SMALL_BOUNDS);
    m_lua.SetClock(FrozenClock);
    // 200 KB of code: the first load spends the chunk's budget.
    std::string library;
    for (int i = 0; i < 40000; ++i)
        library += "x = 1 ";
    m_storage.Put("Heavy.lua", library);
    const struct {
        const char *chunk;
        const char *error;
    } cases[] = {
        {"local s = 'x' pcall(function() for i = 1, 40 do s = s .. s end end) Reached = true", "not enough memory"},
        {"pcall(function() while true do end end) Reached = true", "instruction limit reached"},
        // Every case of the library's name: the storages find the same file.
        {"local names = {} for i = 0, 31 do local name = '' for b = 0, 4 do "
         "local c = string.sub('heavy', b + 1, b + 1) "
         "if math.floor(i / 2 ^ b) % 2 == 1 then c = string.upper(c) end name = name .. c end "
         "names[#names + 1] = name end "
         "for _, name in ipairs(names) do pcall(require, name) end Reached = true",
         "instruction limit reached"},
    };
    for (const auto &c : cases) {
        const size_t searches = m_storage.GetFindPatterns().size();
        LogWatch watch;
        const std::string output =
            Run(std::string("<lua>Reached = false ") + c.chunk + "</lua><lua>print(tostring(Reached), 'next')</lua>");
        EXPECT_EQ("", FailedWith(watch, output, c.error)) << c.chunk;
        EXPECT_EQ("falsenext", output) << c.chunk;
        EXPECT_EQ(0u, watch.Count("Error LoadLuaLibraries")) << c.chunk;
        // The first name's two paths at most.
        EXPECT_LE(m_storage.GetFindPatterns().size() - searches, 2u) << c.chunk;
    }
}

// A state full of what it still reaches, with chunks that each fail to get
// memory: one full collection, not one a chunk (a collection over a full
// state of 32 MB takes about 28 ms).
TEST_F(LuaMetaTextTest, RefusedMemoryCollectsOnceAnUpdate) {
    const LuaBounds bounds = {DEFAULT_LUA_BOUNDS.chunkInstructions, DEFAULT_LUA_BOUNDS.updateInstructions,
                              1u << 20};
    m_lua.SetBounds(bounds);
    m_lua.SetClock(FrozenClock);
    std::string source = "<lua>Kept = {} for i = 1, 1e9 do Kept[i] = {} end</lua>";
    for (int i = 0; i < 200; ++i)
        source += "<lua>local t = {} for i = 1, 100000 do t[i] = i end</lua>";
    LogWatch watch;
    Run(source);
    EXPECT_EQ(201u, watch.Count("Error message: not enough memory\n") +
                        watch.Count("more lines of messages about meta effect Test.xml were left out"))
        << watch.Text().substr(0, 400);
    EXPECT_LE(m_lua.GetFullCollections(), 2);
    EXPECT_GE(m_lua.GetFullCollections(), 1);
    EXPECT_LE(m_lua.GetMemoryUsed(), bounds.memory);
}

// Searches whose work grows with a string's length and not with the calls:
// a back-reference compares what its capture holds, a plain search scans the
// text, a pattern without specials is read for them, os.time reads a string
// field as a number. Uncharged each chunk runs to its end in about a second;
// on a clock that stands still only the budget can end it.
TEST_F(LuaMetaTextTest, SearchesAndConversionsAreCharged) {
    m_lua.SetBounds(CALL_BOUNDS);
    m_lua.SetClock(FrozenClock);
    const char *const cases[] = {
        "local s = string.rep('a', 20000) for i = 1, 10 do s:find('^(a*)%1b') end",
        "local s = string.rep('a', 1000000) for i = 1, 2000 do s:find('b', 1, true) end",
        "local s = string.rep('a', 1000000) for i = 1, 2000 do s:find('b') end",
        "local p = string.rep('b', 1000000) for i = 1, 1000 do ('a'):find(p) end",
        "local s = string.rep(' ', 500000) .. '1' for i = 1, 1000 do "
        "os.time({year = 2000, month = 1, day = 1, sec = s}) end",
    };
    for (const char *chunk : cases) {
        LogWatch watch;
        const std::string output = Run(std::string("<lua>") + chunk + " print('done')</lua><lua>print('next')</lua>");
        EXPECT_EQ("", FailedWith(watch, output, "instruction limit reached")) << chunk;
        EXPECT_EQ(std::string::npos, output.find("done")) << chunk;
    }
}

// Text refused for its length is refused before it is scanned or copied:
// print's and PrintToLog's look for line feeds, a Variable key's copy. 2,000
// refused calls with a text of 4 MB cost about what they cost with one of
// 128 KB (unmended about 2 s against a few tens of milliseconds).
TEST_F(LuaMetaTextTest, TextPastItsBoundIsRefusedBeforeItIsRead) {
    const LuaBounds bounds = {DEFAULT_LUA_BOUNDS.chunkInstructions, DEFAULT_LUA_BOUNDS.updateInstructions,
                              16u << 20, 64u << 10};
    m_lua.SetBounds(bounds);
    m_lua.SetClock(FrozenClock);
    m_lua.RegisterFunction(PushSeconds, "Now");
    for (const char *call : {"print(s)", "PrintToLog(s)", "local x = Variable[s]"}) {
        auto timeCalls = [&](int length) {
            return PrintedSeconds(Run("<lua>local s = string.rep('x', " + std::to_string(length) +
                                      ") local start = Now() for i = 1, 2000 do pcall(function() " + call +
                                      " end) end print(Now() - start)</lua>"));
        };
        const double small = timeCalls(128 << 10);
        const double large = timeCalls(4 << 20);
        EXPECT_GT(small, 0.0) << call;
        EXPECT_LT(large, 4 * small + 0.25) << call << ": 128 KB " << small << " s, 4 MB " << large << " s";
    }
}

// The C library's strtod takes time in the square of a numeral's digits
// (MinGW's: 10,000 digits 9 ms, 100,000 0.65 s, a million a minute), inside
// one conversion that no hook or clock sees: arithmetic on a string, a number
// a library function reads, tonumber, a numeral in loaded code. Ten times the
// digits now take about ten times as long. Best of three each.
TEST_F(LuaMetaTextTest, NumeralsConvertInTimeOfTheirLength) {
    m_lua.SetClock(FrozenClock);
    m_lua.RegisterFunction(PushSeconds, "Now");
    for (const char *timed : {"local x = s + 0", "math.floor(s)", "tonumber(s)", "loadstring('return ' .. s)"})
        EXPECT_EQ("", TenfoldCost("local s = '1.' .. string.rep('1', n)", timed, 10000, 25)) << timed;
}

// A numeral longer than the digits strtod is handed reads as the double it
// rounds to, wherever it is read: its first digits decide, and then whether
// any digit after them is not 0. strtod itself reads a 1 and 20,000 zeros
// times ten to the -20,000 as 10.
TEST_F(LuaMetaTextTest, LongNumeralsReadAsTheirValues) {
    // 1 + 2^-53, halfway between 1 and the next double.
    const std::string half = "1.00000000000000011102230246251565404236316680908203125";
    const struct {
        std::string numeral;
        const char *value;
    } cases[] = {
        {half + std::string(1000, '0'), "1"},
        {half + std::string(1000, '0') + "1", "1.0000000000000002"},
        {"1" + std::string(20000, '0') + "e-20000", "1"},
        {" 0." + std::string(1000, '0') + "25e1001 ", "2.5"},
    };
    for (const auto &c : cases) {
        const std::string expected = std::string(c.value) + " " + c.value + " " + c.value;
        EXPECT_EQ(expected, Show("(function(n) local function g(x) return string.format('%.17g', x) end "
                                 "return g(tonumber(n)), g(n + 0), g(loadstring('return ' .. n)()) end)('" +
                                 c.numeral + "')"))
            << c.numeral.substr(0, 60);
    }
}

// ---------------------------------------------------------------------------
// Hash chains

// Strings of 35 bytes that differ only in bytes a hash skips when it reads
// every other byte of a long string, kept and used as keys; numbers whose two
// words add up to the same sum, as keys and as the constants of loaded code.
// A hash that lets them share one chain makes each new one walk all the
// earlier ones: ten times as many took a hundred times as long (20,000 of
// them 1.4 s). Best of three each, on a clock that stands still; the larger
// set may take half a second besides (20,000 number keys took 0.11 to 0.36 s
// beside a second suite, where 2,000 took 1 to 3 ms).
TEST_F(LuaMetaTextTest, CollidingNamesAndNumbersCostTheirCount) {
    m_lua.SetClock(FrozenClock);
    m_lua.RegisterFunction(PushSeconds, "Now");
    const char *const cases[] = {
        "local pad, t = string.rep('x', 30), {} for i = 1, n do "
        "t[i] = string.char(i % 256, math.floor(i / 256) % 256, 120, math.floor(i / 65536), 120) .. pad end",
        "local pad, t = string.rep('x', 30), {} for i = 1, n do "
        "t[string.char(i % 256, math.floor(i / 256) % 256, 120, math.floor(i / 65536), 120) .. pad] = true end",
        "local t = {} for k = 1, n do t[2^52 + 2^51 - k * 4294967295] = true end",
        "local parts = {} for k = 1, n do parts[k] = string.format('%.17g', 2^52 + 2^51 - k * 4294967295) end "
        "assert(loadstring('return {' .. table.concat(parts, ',') .. '}'))",
    };
    for (const char *work : cases)
        EXPECT_EQ("", TenfoldCost("", work, 2000, 25, 0.5)) << work;
}

// Each state hashes with a key of its own: the same string and number keys
// come out of `pairs` in another order once the state is made again for the
// next evaluation. A hash without a key, or with one key for every state,
// gives the same order each time.
TEST_F(LuaMetaTextTest, EachStateHashesKeysItsOwnWay) {
    for (const char *key : {"'name' .. i", "i + 0.5"}) {
        const std::string chunk = std::string("<lua>local t = {} for i = 1, 64 do t[") + key +
                                  "] = true end for k in pairs(t) do print(k, ' ') end</lua>";
        const std::string first = Run(chunk);
        const std::string second = Run(chunk);
        EXPECT_EQ(first.size(), second.size()) << key;
        EXPECT_NE(first, second) << key;
    }
}

// Walks inside one library call or one instruction that no count of
// instructions, bytes or steps saw: gsub walks its replacement at every match
// (a `%1` of an empty match adds no byte), a bracket class is walked to its
// end at every attempt, `next` passes a table's empty slots, two long strings
// are compared, `...` copies every value it was given, a closure looks
// through the open upvalues, an error message's name is found by reading the
// function's locals and code. Uncharged, each chunk runs to its end in about
// a second; on a clock that stands still only the budget can end it.
TEST_F(LuaMetaTextTest, WalksInsideOneCallAreCharged) {
    m_lua.SetBounds(CALL_BOUNDS);
    m_lua.SetClock(FrozenClock);
    const char *const cases[] = {
        "local s, r = ('a'):rep(200), ('%1'):rep(20000) for i = 1, 10 do s:gsub('', r) end",
        "local s, r = ('a'):rep(200), ('%0'):rep(20000) for i = 1, 10 do s:gsub('', r) end",
        "local s, p = ('a'):rep(2000), '[a' .. ('b'):rep(20000) .. ']' for i = 1, 20 do s:gsub(p, '') end",
        "local s, p = ('a'):rep(2000), '%f[a' .. ('b'):rep(20000) .. ']x' for i = 1, 20 do s:find(p) end",
        "local t = {} for i = 1, 30000 do t[i * 2 + 0.5] = i end for i = 1, 30000 do t[i * 2 + 0.5] = nil end "
        "t.x = 1 for i = 1, 20000 do next(t) end",
        "local a = ('x'):rep(500000) local b, c = a .. 'b', a .. 'c' for i = 1, 3000 do local x = b < c end",
        "local t = {} for i = 1, 7000 do t[i] = i end "
        "local function g(...) local function h() end for i = 1, 30000 do h(...) end end g(unpack(t))",
        "local names = {} for i = 1, 190 do names[i] = 'v' .. i end "
        "local src = 'local ' .. table.concat(names, ',') .. ' = 1 local keep = {} ' "
        "for i = 1, 190 do src = src .. 'keep[' .. i .. '] = function() return ' .. names[i] .. ' end ' end "
        "src = src .. 'for i = 1, 20000 do local f = function() return ' .. table.concat(names, ',', 1, 60) .. ' end end' "
        "loadstring(src)()",
        "local f = loadstring('if false then ' .. ('do local a = 1 end '):rep(5000) .. ' end local t return t.x') "
        "for i = 1, 10000 do pcall(f) end",
    };
    for (const char *chunk : cases) {
        LogWatch watch;
        const std::string output = Run(std::string("<lua>") + chunk + " print('done')</lua><lua>print('next')</lua>");
        EXPECT_EQ("", FailedWith(watch, output, "instruction limit reached")) << chunk;
        EXPECT_EQ(std::string::npos, output.find("done")) << chunk;
    }
}

// Within the budget the replacements, classes and walks give what they
// always gave.
TEST_F(LuaMetaTextTest, ChargedWalksGiveTheirResults) {
    const struct {
        const char *expression;
        const char *result;
    } cases[] = {
        {"('ab'):gsub('', '<%0>'), ('ab'):gsub('(b)', '%1%1%%')", "<>a<>b<> abb% 1"},
        {"('x-y]z'):gsub('[%]%-]', '.'), ('abc'):find('[^ab]')", "x.y.z 3 3"},
        {"('THE (quick) fox'):find('%f[%a]%a+', 5)", "6 10"},
        {"(function() local t = {} for i = 1, 100 do t[i] = i end for i = 1, 99 do t[i] = nil end "
         "local k, v = next(t) return k, v, #t end)()",
         "100 100 0"},
        {"('abc' .. ('x'):rep(100)) < ('abc' .. ('x'):rep(100) .. 'y'), 'b\\0a' > 'b\\0'", "true true"},
        {"select('#', (function(...) return ... end)(1, 2, 3, nil))", "4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, Show(c.expression)) << c.expression;
}

// An error's position names its chunk from as much of the chunk's name as
// fits in the message, however long the name (by default a chunk's name is
// its text): ten times the name takes about as long.
TEST_F(LuaMetaTextTest, AnErrorReadsNoMoreOfAChunkNameThanItShows) {
    m_lua.SetClock(FrozenClock);
    m_lua.RegisterFunction(PushSeconds, "Now");
    for (const char *setup : {"local f = loadstring('error(\"e\") --' .. string.rep('x', n))",
                              "local f = loadstring('local x = nil + 1', '@' .. string.rep('x', n))"})
        EXPECT_EQ("", TenfoldCost(setup, "for i = 1, 2000 do pcall(f) end", 100000, 3)) << setup;
    EXPECT_EQ("[string \"error('e') --xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\"]:1: e",
              Show("select(2, pcall(loadstring(\"error('e') --\" .. string.rep('x', 100000))))"));
    EXPECT_EQ("...xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx:1: e",
              Show("select(2, pcall(loadstring(\"error('e')\", '@' .. string.rep('x', 100000))))"));
}

// Each further name of a multiple assignment is a level of the parser's
// recursion, and counts toward its limit of levels: a list nested in the
// value of another list has that much less room, so nesting them fails with
// a syntax error instead of running the stack out (forty lists of sixty
// names, each in the function the one before assigns, recursed 2,400 levels
// deep before).
TEST_F(LuaMetaTextTest, AssignedNamesCountAsParserLevels) {
    std::string names = "a";
    for (int i = 1; i < 60; ++i)
        names += ",a";
    std::string nested = "local a ";
    for (int depth = 0; depth < 40; ++depth)
        nested += names + " = function() ";
    nested += "return 1";
    for (int depth = 0; depth < 40; ++depth)
        nested += " end";
    std::string output;
    LogWatch watch;
    EXPECT_TRUE(RunOnSmallStack([&] { output = Run("<lua>" + nested + "</lua><lua>print('next')</lua>"); },
                                256u << 10, 60000));
    EXPECT_EQ("", FailedWith(watch, output, "variables in assignment")) << watch.Text();
    // A list of sixty names alone still parses.
    std::string fields = "t[1]", values = "1";
    for (int i = 2; i <= 60; ++i) {
        fields += ",t[" + std::to_string(i) + "]";
        values += "," + std::to_string(i);
    }
    EXPECT_EQ("1 60", Show("(function() local t = {} " + fields + " = " + values + " return t[1], t[60] end)()"));
}

namespace {

// An archive of Lua libraries: the index, then each entry's size and bytes.
std::string ArchiveOf(const std::vector<std::pair<std::string, std::string>> &entries) {
    const auto put = [](std::string &out, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char((value >> (8 * i)) & 0xFF);
    };
    size_t indexSize = 2;
    for (const auto &entry : entries)
        indexSize += 2 + entry.first.size() + 2 + 8;
    std::string index, data;
    put(index, entries.size(), 2);
    for (const auto &entry : entries) {
        put(index, entry.first.size(), 2);
        index += entry.first;
        put(index, 0, 2);
        put(index, 4 + indexSize + data.size(), 8);
        put(data, entry.second.size(), 4);
        data += entry.second;
    }
    std::string archive;
    put(archive, index.size(), 4);
    return archive + index + data;
}

// Holds one archive file, "libraries.sss", and counts the bytes read from it.
class CountingParent : public Storage::IStorage {
public:
    std::string archive;
    size_t bytesRead = 0;

    Storage::IStorageFile *Open(const char *name) override {
        if (std::string(name) != "libraries.sss")
            return nullptr;
        return new File(*this);
    }
    void Close(Storage::IStorageFile *file) override { delete file; }
    bool Find(const char *, std::vector<std::string> *) override { return false; }

private:
    class File : public Storage::CMemoryFile {
    public:
        explicit File(CountingParent &parent) : m_parent(parent) {
            SetBytes(reinterpret_cast<const unsigned char *>(parent.archive.data()), int(parent.archive.size()));
        }
        int Read(void *buffer, int count) override {
            m_parent.bytesRead += size_t(std::max(count, 0));
            return CMemoryFile::Read(buffer, count);
        }

    private:
        CountingParent &m_parent;
    };
};

} // namespace

// A library file larger than the state may hold is refused before it is
// read, wherever it is: an archive measures its entry before it copies the
// entry out.
TEST_F(LuaMetaTextTest, ALibraryPastTheMemoryBoundIsMeasuredBeforeItIsCopied) {
    const LuaBounds bounds = {DEFAULT_LUA_BOUNDS.chunkInstructions, DEFAULT_LUA_BOUNDS.updateInstructions, 1u << 20};
    m_lua.SetBounds(bounds);
    const std::string big = "--" + std::string(bounds.memory, 'x');
    CountingParent parent;
    parent.archive = ArchiveOf({{"Big.lua", big}, {"Small.lua", "Small = 'small'"}});
    Storage::CSSSFileStorage archive;
    ASSERT_TRUE(archive.OpenArchive(&parent, "libraries.sss"));
    Storage::CMetaStorage mounted;
    mounted.Mount(&archive, false);
    SetLuaLibraryStorage(&mounted);
    LogWatch watch;
    const size_t readBefore = parent.bytesRead;
    EXPECT_EQ("small", Run("<lua>require('Big') require('Small') print(Small)</lua>"));
    SetLuaLibraryStorage(&m_storage);
    EXPECT_EQ(1u, watch.Count("Error LoadLuaLibraries in file 'Big.lua' = 1 \n")) << watch.Text();
    EXPECT_LT(parent.bytesRead - readBefore, size_t(4096));
    EXPECT_EQ(0u, mounted.GetOpenFileCount());
}
