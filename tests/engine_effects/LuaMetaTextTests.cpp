#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include "EffectTestSupport.h"
#include "Engine/LuaMetaText.h"
#include "foundation/Storage.h"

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
        {"string.find(string.rep('a', 100000), string.rep('a?', 100000))", "pattern too complex"},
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
// endless chunk does.
TEST_F(LuaMetaTextTest, BacktrackingPatternEndsWithTheDefaultBudget) {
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
    for (const auto &c : cases) {
        LogWatch watch;
        EXPECT_EQ(c.result, Run(std::string("<lua>local function show(...) local t = {} "
                                            "for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end "
                                            "print(table.concat(t, ' ')) end show(") +
                                c.expression + ")</lua>"))
            << c.expression;
        EXPECT_EQ("", watch.Text()) << c.expression;
    }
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
