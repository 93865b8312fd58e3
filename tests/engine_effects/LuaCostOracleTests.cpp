// The cost oracle of the Lua sandbox: every library function and every
// operation an effect chunk reaches, called with extreme arguments, takes time
// within a constant of the work charged for it. The constant is the time of a
// charged unit of ordinary instructions, measured in the same run; a walk that
// nothing charges (a replacement walked at every match, a class walked at
// every attempt, a table's empty slots passed at every call) takes thousands
// of times that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "BenchClock.h"
#include "Engine/LuaMetaText.h"

#include <lua.h>

namespace {

// Bounds far above what any case needs: every chunk runs to its end, so the
// time measured is the whole call's and the charge is the whole call's.
const LuaBounds ORACLE_BOUNDS = {int64_t(1) << 40, int64_t(1) << 42, 96u << 20, 1u << 20, 1e9, 1e9};

int64_t StandingClock() { return 0; }

// What a chunk cost: the shortest of a few runs, and what it was charged.
struct Cost {
    double seconds = 1e30;
    int64_t charged = 0;
    std::string error;
    double PerUnit() const { return seconds / double(std::max<int64_t>(charged, 1)); }
};

// Runs `setup` once in a fresh state, then times `timed` `runs` times.
Cost Measure(const std::string &setup, const std::string &timed, int runs = 3) {
    Cost cost;
    LuaState lua;
    lua.SetBounds(ORACLE_BOUNDS);
    lua.SetClock(StandingClock);
    lua.Open();
    lua.BeginUpdate();
    if (lua.RunChunk(setup) != 0) {
        cost.error = "setup failed";
        return cost;
    }
    for (int run = 0; run < runs; ++run) {
        const int64_t before = lua.GetUpdateInstructionsLeft();
        const double start = WallSeconds();
        const int status = lua.RunChunk(timed);
        const double seconds = WallSeconds() - start;
        if (status != 0) {
            const char *message = lua_tostring(lua.GetState(), -1);
            cost.error = message ? message : "failed";
            return cost;
        }
        cost.seconds = std::min(cost.seconds, seconds);
        cost.charged = before - lua.GetUpdateInstructionsLeft();
    }
    return cost;
}

// Ordinary instructions: what a charged unit takes when it is one.
const char BASE_CHUNK[] = "local x = 0 for i = 1, 3000000 do x = x + i end";

// A call may take this many times the time of a charged unit of ordinary
// instructions for each unit it is charged. Calls that build long strings
// (each new string's bytes are copied and hashed, a buffer's pieces again at
// each level it joins them) take up to about ten times as long a unit as
// ordinary instructions measured beside them; a walk that is not charged
// takes fifty to thousands of times as long.
const double UNIT_TIMES_AT_MOST = 40.0;

// A long string made afresh: what a charged unit takes when the call's time
// goes to new memory (the allocator, the system's zeroed pages) rather than
// instructions. On a busy machine that time swells far more than the
// instructions' (a unit of it 5 to 7 times a unit of instructions alone, 12
// beside two more suites).
const char FRESH_MEMORY_SETUP[] = "S = ('x'):rep(1000)";
const char FRESH_MEMORY_CHUNK[] = "string.rep(S, 8000)";

// A call whose time is new memory may take this many times a unit of the
// fresh-memory chunk measured beside it, when it passes the bound of
// instructions.
const double FRESH_MEMORY_TIMES_AT_MOST = 8.0;

struct OracleCase {
    const char *what;
    const char *setup;
    const char *timed;
    // Builds megabytes of new strings: judged against new memory as well.
    bool freshMemory = false;
};

// Each case's timed chunk takes about 0.05 to 0.3 s charged; uncharged ones
// take that long for next to no charge.
const OracleCase CASES[] = {
    // The string library: patterns, replacements and classes.
    {"gsub: a capture of an empty match in a long replacement", "S = ('a'):rep(200) R = ('%1'):rep(20000)",
     "S:gsub('', R)"},
    {"gsub: the whole match, empty, in a long replacement", "S = ('a'):rep(200) R = ('%0'):rep(20000)",
     "S:gsub('', R)"},
    {"gsub: escaped percents in a long replacement", "S = ('a'):rep(200) R = ('%%'):rep(2000)", "S:gsub('', R)"},
    {"gsub: a long class matching at its first byte", "S = ('a'):rep(2000) P = '[a' .. ('b'):rep(20000) .. ']'",
     "S:gsub(P, '')"},
    {"find: a long class at every position", "S = ('a'):rep(2000) P = '[' .. ('b'):rep(20000) .. ']'",
     "S:find(P)"},
    {"find: a long class with escapes", "S = ('a'):rep(2000) P = '[a' .. ('%d'):rep(10000) .. ']x'",
     "S:find(P)"},
    {"match: a long class repeated", "S = ('a'):rep(2000) P = '[a' .. ('b'):rep(20000) .. ']-x'", "S:match(P)"},
    {"find: a long frontier class", "S = ('a'):rep(2000) P = '%f[a' .. ('b'):rep(20000) .. ']x'", "S:find(P)"},
    {"gmatch: a long class", "S = ('a'):rep(2000) P = '[a' .. ('b'):rep(20000) .. ']'",
     "for c in S:gmatch(P) do end"},
    {"find: backtracking", "S = ('a'):rep(300)", "S:find(('.-'):rep(3) .. 'b')"},
    {"find: a back-reference", "S = ('a'):rep(20000)", "for i = 1, 4 do S:find('^(a*)%1b') end"},
    {"find: a long plain text over the same text", "S = ('a'):rep(1000000)",
     "for i = 1, 20 do S:find(S .. 'b', 1, true) end"},
    {"find: the same long string over itself", "S = ('ab'):rep(100000) P = ('ab'):rep(1000) .. 'c'",
     "for i = 1, 2 do S:find(P, 1, true) end"},
    {"rep: the empty string many times", "", "string.rep('', 3000000)"},
    {"rep: a long result", "S = ('x'):rep(1000)", "string.rep(S, 8000)"},
    {"format: quoted escapes", "S = ('\"'):rep(1000000)", "string.format('%q', S)", true},
    {"format: many items", "T = {} for i = 1, 7000 do T[i] = i end F = ('%d'):rep(7000)",
     "for i = 1, 10 do string.format(F, unpack(T)) end"},
    {"upper, lower, reverse, sub, byte", "S = ('x'):rep(1000000)",
     "S:upper() S:lower() S:reverse() S:sub(2) for i = 1, 5 do S:byte(1, 7000) end"},
    {"char: many arguments", "T = {} for i = 1, 7000 do T[i] = 65 end", "for i = 1, 50 do string.char(unpack(T)) end"},
    {"comparison: long strings equal to their last byte",
     "A = ('x'):rep(1000000) B = A .. 'b' C = A .. 'c'", "for i = 1, 200 do local x = B < C end"},
    {"comparison: long strings with zero bytes", "A = ('x\\0'):rep(500000) B = A .. 'b' C = A .. 'c'",
     "for i = 1, 50 do local x = B <= C end"},
    {"concatenation: a result made again", "A = ('x'):rep(500000)", "for i = 1, 200 do local c = A .. A end"},
    {"tostring and tonumber: long texts", "S = (' '):rep(1000000) .. '1' H = ('f'):rep(1000000)",
     "for i = 1, 10 do tonumber(S) tonumber(H, 16) tostring(S) end"},
    {"arithmetic on a long numeral", "S = '1.' .. ('1'):rep(100000)", "for i = 1, 50 do local x = S + 0 end"},
    // The table library and the base library's walks.
    {"next: an emptied table", "T = {} for i = 1, 200000 do T[i * 2 + 0.5] = i end "
                               "for i = 1, 200000 do T[i * 2 + 0.5] = nil end T.last = 1",
     "for i = 1, 200 do next(T) end"},
    {"pairs: an emptied table", "T = {} for i = 1, 200000 do T[i] = i end for i = 1, 200000 do T[i] = nil end",
     "for i = 1, 200 do for k in pairs(T) do end end"},
    {"table.foreach and maxn: an emptied table",
     "T = {} for i = 1, 200000 do T[-i] = i end for i = 1, 200000 do T[-i] = nil end",
     "for i = 1, 100 do table.foreach(T, type) table.maxn(T) end"},
    {"indexing: a chain of __index tables", "T = {} for i = 1, 99 do T = setmetatable({}, {__index = T}) end",
     "for i = 1, 20000 do local x = T.missing T.missing = nil end"},
    {"table.insert and remove at the front", "T = {} for i = 1, 20000 do T[i] = i end",
     "for i = 1, 50 do table.insert(T, 1, 0) table.remove(T, 1) end"},
    {"table.sort: strings with a long common start", "T = {} local s = ('x'):rep(10000) for i = 1, 300 do "
                                                     "T[i] = s .. (i % 7) end",
     "table.sort(T)"},
    {"table.sort: numbers and a comparison of its own", "T = {} for i = 1, 20000 do T[i] = (i * 7919) % 20011 end",
     "table.sort(T, function(a, b) return a > b end)"},
    {"table.concat: long items", "T = {} local s = ('x'):rep(1000) for i = 1, 5000 do T[i] = s end",
     "for i = 1, 4 do table.concat(T, ',') end", true},
    {"unpack and select: many values", "T = {} for i = 1, 7000 do T[i] = i end",
     "for i = 1, 100 do select('#', unpack(T)) select(-1, unpack(T)) end"},
    // Calls, varargs, closures and coroutines.
    {"varargs: many values passed on", "T = {} for i = 1, 7000 do T[i] = i end "
                                       "function G(...) local function h() end for i = 1, 300 do h(...) end end",
     "G(unpack(T))"},
    {"coroutines: many values resumed and yielded", "T = {} for i = 1, 7000 do T[i] = i end",
     "local co = coroutine.wrap(function(...) for i = 1, 100 do coroutine.yield(...) end end) "
     "for i = 1, 100 do co(unpack(T)) end"},
    {"closures: many open upvalues looked through",
     "local names = {} for i = 1, 190 do names[i] = 'v' .. i end "
     "local src = 'local ' .. table.concat(names, ',') .. ' = 1 local keep = {} ' "
     "for i = 1, 190 do src = src .. 'keep[' .. i .. '] = function() return ' .. names[i] .. ' end ' end "
     "src = src .. 'for i = 1, 2000 do local f = function() return ' .. table.concat(names, ',', 1, 60) .. ' end end' "
     "Make = assert(loadstring(src))",
     "Make()"},
    {"getfenv and setfenv: deep levels",
     "function Deep(n) if n == 0 then for i = 1, 300 do getfenv(150) setfenv(150, getfenv(150)) end "
     "else Deep(n - 1) end end",
     "Deep(160)"},
    // Errors: messages, positions and names.
    {"error: a long message caught", "M = ('x'):rep(100000)", "for i = 1, 300 do pcall(error, M) end"},
    {"error: a name found in a long function's code",
     "F = assert(loadstring('if false then ' .. ('do local a = 1 end '):rep(30000) .. ' end local t return t.x'))",
     "for i = 1, 300 do pcall(F) end"},
    {"error: a bad argument named from a long function's code",
     "F = assert(loadstring('if false then ' .. ('do local a = 1 end '):rep(30000) .. ' end return string.rep()'))",
     "for i = 1, 300 do pcall(F) end"},
    {"error: a position in a chunk named by its long text",
     "F = assert(loadstring('error(\"e\") --' .. ('x'):rep(1000000)))", "for i = 1, 2000 do pcall(F) end"},
    {"error: a position in a chunk of a long file name",
     "F = assert(loadstring('local x = nil + 1', '@' .. ('x'):rep(1000000)))", "for i = 1, 2000 do pcall(F) end"},
    {"error: a handler of xpcall", "F = function() error('e') end",
     "for i = 1, 3000 do xpcall(F, function(m) return m end) end"},
    // The parser.
    {"loadstring: a long chain of terms", "S = 'return a' .. (' or a'):rep(20000)", "loadstring(S)"},
    {"loadstring: many names in nested functions",
     "S = 'local a ' .. ('return function() '):rep(150) .. ('a = a '):rep(2000) .. ('end '):rep(150)",
     "loadstring(S)"},
    {"loadstring: a long comment and a long string", "S = '--[==[' .. ('x'):rep(1000000) .. ']==] return [[' .. "
                                                     "('y'):rep(1000000) .. ']]'",
     "loadstring(S)"},
    {"loadstring: a syntax error in long text", "S = 'x = ' .. ('y'):rep(1000000) .. ' +'",
     "for i = 1, 10 do loadstring(S) end"},
    // The math and os libraries.
    {"math: numbers read from long texts", "T = {} local s = '1.' .. ('1'):rep(1000) for i = 1, 4000 do T[i] = s end",
     "math.max(unpack(T)) math.floor(T[1])"},
    {"os.date: a long format", "F = ('%c'):rep(2000)", "for i = 1, 20 do os.date(F, 172800) end"},
    {"os.time: a long field", "S = (' '):rep(500000) .. '1'",
     "for i = 1, 20 do os.time({year = 2000, month = 1, day = 1, sec = S}) end"},
};

} // namespace

TEST(LuaCostOracle, EveryCallTakesTimeWithinAConstantOfItsCharge) {
    for (const OracleCase &c : CASES) {
        // The unit measured next to each case, so that both see the machine
        // as busy as it is.
        const Cost base = Measure("", BASE_CHUNK);
        ASSERT_EQ("", base.error);
        ASSERT_GT(base.charged, 1000000);
        const double unit = base.PerUnit();
        Cost cost = Measure(c.setup, c.timed);
        // A busy machine can slow one case alone: measured again before it
        // counts, as the shortest of every run.
        for (int attempt = 0; attempt < 2 && cost.error.empty() && cost.PerUnit() > UNIT_TIMES_AT_MOST * unit;
             ++attempt) {
            const Cost again = Measure(c.setup, c.timed);
            cost.seconds = std::min(cost.seconds, again.seconds);
        }
        EXPECT_EQ("", cost.error) << c.what;
        double freshUnit = 0;
        if (c.freshMemory && cost.PerUnit() >= UNIT_TIMES_AT_MOST * unit) {
            const Cost fresh = Measure(FRESH_MEMORY_SETUP, FRESH_MEMORY_CHUNK);
            ASSERT_EQ("", fresh.error);
            freshUnit = fresh.PerUnit();
        }
        EXPECT_TRUE(cost.PerUnit() < UNIT_TIMES_AT_MOST * unit ||
                    cost.PerUnit() < FRESH_MEMORY_TIMES_AT_MOST * freshUnit)
            << c.what << ": " << cost.seconds << " s for " << cost.charged << " units charged ("
            << cost.PerUnit() / unit << " times a unit of instructions, " << unit * 1e9 << " ns; "
            << (freshUnit > 0 ? cost.PerUnit() / freshUnit : 0.0) << " times a unit of new memory)";
        std::printf("%-60s %9.4f s %12lld units %7.2f\n", c.what, cost.seconds, (long long)cost.charged,
                    cost.PerUnit() / unit);
    }
}
