#include "LuaSandbox.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <random>
#include <string>

// A Lua error raised here leaves no C++ object with a destructor in the
// frames it unwinds: the fuzz build's Lua is C and unwinds by longjmp.

namespace {

typedef LuaState::Budget Budget;

// ---------------------------------------------------------------------------
// What work costs, in instructions. One instruction of the VM takes 5 to 10 ns
// on the machines this was measured on; the rates keep a chunk that spends its
// budget inside library functions within a small multiple of the time of one
// that spends it on instructions (bytes copied or scanned: 0.1 to 3 ns each;
// bytes Lua's string buffer adds one at a time: 4 to 17 ns; a table slot moved
// or a value pushed: 5 to 25 ns).

// Bytes Lua's string buffer builds one at a time (string.rep, upper, lower,
// reverse, format, gsub, os.date).
const int64_t BUFFER_BYTES_PER_INSTRUCTION = 4;
// A repeat of string.rep counts at least this many bytes, however short.
const int64_t REPEAT_BYTES = 1;
// Bytes the lexer reads (2 to 10 ns each; tokens and name look-ups are
// charged besides, by the parser itself).
const int64_t LEXED_BYTES_PER_INSTRUCTION = 2;
// One strftime conversion.
const int64_t CONVERSION_INSTRUCTIONS = 16;
// The most one string.format conversion of a number writes (lstrlib's MAX_ITEM).
const int64_t FORMAT_ITEM_BYTES = 512;
// Digits tonumber reads in a base other than 10 (strtoul, 10 to 15 ns each).
const double NUMBER_DIGITS_PER_INSTRUCTION = 0.5;
// Charges beyond this end any chunk; keeps the arithmetic far from overflow.
const double LARGEST_CHARGE = 1e15;

int64_t Instructions(double work) {
    if (!(work > 0))
        return 0;
    return int64_t(std::ceil(std::min(work, LARGEST_CHARGE)));
}

int64_t BytesWork(double bytes) { return Instructions(bytes / double(LUA_BYTES_PER_INSTRUCTION)); }
int64_t LexedWork(double bytes) { return Instructions(bytes / double(LEXED_BYTES_PER_INSTRUCTION)); }
int64_t BufferWork(double bytes) { return Instructions(bytes / double(BUFFER_BYTES_PER_INSTRUCTION)); }

// ---------------------------------------------------------------------------
// Bounds of the state: its allocator keeps the memory under the limit and
// counts what a running chunk allocates as work; a count hook counts its
// instructions and a call hook its calls, and both watch the time.

const int HOOK_MASK = LUA_MASKCOUNT | LUA_MASKCALL;
// Instructions between two calls of the count hook, at most.
const int HOOK_PERIOD = 1000;
// The count hook's period times the memory held stays under this: one
// instruction can scan a string as long as the memory (a comparison, a
// coercion to a number at 2.5 ns a byte, a concatenation whose result exists
// already), so the time between two checks stays under a tenth of a second.
const size_t PERIOD_WORK_BYTES = 32u << 20;
// The least memory the period is reckoned for: a state of effects' usual
// size keeps a period of several hundred instructions.
const size_t CHECK_MEMORY_FLOOR = 64u << 10;
// Allocations up to this size pass even when the chunk's work is spent, so
// that the error that ends it can still be made.
const size_t SMALL_ALLOCATION = 1024;

void Hook(lua_State *L, lua_Debug *ar);

// Sets the count hook's period on thread `L`. Other threads than the main one
// count every instruction: the allocator cannot reach them when the memory
// grows, and effects do not use coroutines.
void SetCountPeriod(lua_State *L, Budget &budget) {
    int64_t period = 1;
    if (!budget.stop && L == budget.mainThread) {
        budget.checkMemory = std::max(budget.memoryUsed * 2, CHECK_MEMORY_FLOOR);
        period = int64_t(std::max<size_t>(1, std::min<size_t>(HOOK_PERIOD, PERIOD_WORK_BYTES / budget.checkMemory)));
    }
    period = std::max<int64_t>(1, std::min(period, budget.chunkLeft));
    lua_sethook(L, Hook, HOOK_MASK, int(period));
}

// Stops the running chunk once its instructions or its time are spent; true
// when it is stopped. A stop is final: from then on the hook fires at every
// instruction and every call of the main thread, so code that catches the
// error (pcall, a coroutine) fails again at once.
bool IsStopped(Budget &budget) {
    if (budget.stop)
        return true;
    if (budget.chunkLeft > 0 && budget.clock() < budget.deadline)
        return false;
    budget.stop = budget.chunkLeft <= 0 ? "instruction limit reached" : "time limit reached";
    if (budget.mainThread)
        lua_sethook(budget.mainThread, Hook, HOOK_MASK, 1);
    return true;
}

// Ends the running chunk once it is stopped.
void EndIfSpent(lua_State *L, Budget &budget) {
    if (!IsStopped(budget))
        return;
    lua_sethook(L, Hook, HOOK_MASK, 1);
    // Without a position: the message reads the same wherever it ends a chunk.
    lua_pushstring(L, budget.stop);
    lua_error(L);
}

void Hook(lua_State *L, lua_Debug *ar) {
    Budget *budget = SandboxBudgetOf(L);
    if (!budget || !budget->running)
        return;
    if (ar->event == LUA_HOOKCOUNT) {
        budget->chunkLeft -= lua_gethookcount(L);
        SetCountPeriod(L, *budget);
    } else {
        budget->chunkLeft -= 1;
    }
    EndIfSpent(L, *budget);
}

// The string library's pattern matcher reports its steps here, since one
// match can run long inside a single instruction; they count as instructions.
// The hook is the program's, so states made elsewhere are left alone.
void CountPatternSteps(lua_State *L, int steps) { ChargeSandboxWork(L, steps); }

// The parser reports its work (tokens, name look-ups, jump lists joined) the
// same way, in units of about an instruction each.
void CountParseWork(lua_State *L, int units) { ChargeSandboxWork(L, units); }

// A long string made again (a concatenation whose result the state holds
// already) allocates nothing, but its bytes are copied, hashed and compared:
// the string table reports them.
void CountStringMadeAgain(lua_State *L, size_t length) { ChargeSandboxWork(L, BytesWork(double(length))); }

// A string converted to a number is read whole, and strtod takes time in the
// square of the digits it reads (at most LUA_NUMERALDIGITS of them): 800
// digits take about 45 microseconds.
const double NUMERAL_DIGITS_SQUARED_PER_INSTRUCTION = 128;

// Work inside one instruction or call that no other count sees (a walk over
// a table's empty slots, two strings compared, the values `...` copies, open
// upvalues looked through, a function's code read for an error message), in
// units of about an instruction each.
void CountCoreWork(lua_State *L, int units) { ChargeSandboxWork(L, units); }

void CountNumberText(lua_State *L, size_t length) {
    const double digits = double(std::min<size_t>(length, LUA_NUMERALDIGITS));
    ChargeSandboxWork(L, BytesWork(double(length)) + Instructions(digits * digits / NUMERAL_DIGITS_SQUARED_PER_INSTRUCTION));
}

// ---------------------------------------------------------------------------
// Library functions that charge their work: the original C function with a
// charge before it, or after it for work that only its result shows. They
// check their arguments as the original does, so errors read the same.
//
// The rest of what the sandbox leaves does constant work a call, or work in
// proportion to values already on the stack, or calls back (a call, which the
// call hook counts): assert, gcinfo, getmetatable, setmetatable, ipairs,
// pairs, pcall, rawequal, rawget, rawset, tostring (a string is returned as
// it is), type, the math library (max and min read their arguments),
// string.len, string.find, match and gmatch (the pattern matcher counts its
// steps, gsub's walks of its replacement and every walk of a class), the
// string.gfind stub, table.foreach, foreachi, getn and setn,
// coroutine.resume, yield, status and running, os.clock. next, and every
// walk over a table (pairs, table.foreach, maxn), reports the empty slots it
// passes, and a table length that Lua finds by a linear search the items it
// looked at, to the core's work hook (CountCoreWork).

// A string position as the string library reads it (negative counts from
// the end); 0 when before the start.
double StringPosition(lua_Integer position, size_t length) {
    double at = double(position);
    if (at < 0)
        at += double(length) + 1;
    return at >= 0 ? at : 0;
}

// The items from `first` to `last`; none when the range is empty.
double TableItems(double first, double last) { return last >= first ? last - first + 1 : 0; }

enum ChargeKind {
    CHARGE_REPEAT,        // string.rep
    CHARGE_WHOLE_STRING,  // string.upper, lower, reverse
    CHARGE_SUBSTRING,     // string.sub
    CHARGE_BYTES_OUT,     // string.byte
    CHARGE_ARGUMENTS,     // string.char
    CHARGE_FORMAT,        // string.format
    CHARGE_RESULT_TEXT,   // string.gsub: the text it built
    CHARGE_CONCAT,        // table.concat
    CHARGE_INSERT,        // table.insert
    CHARGE_REMOVE,        // table.remove
    CHARGE_UNPACK,        // unpack
    CHARGE_SELECT,        // select
    CHARGE_NUMBER_TEXT,   // tonumber
    CHARGE_LEVEL,         // getfenv, setfenv, error: the stack levels walked
};

struct ChargedFunction {
    const char *table;  // null for the base library
    const char *field;
    ChargeKind kind;
    int levelArgument;  // CHARGE_LEVEL: which argument is the level
};

const ChargedFunction CHARGED_FUNCTIONS[] = {
    {LUA_STRLIBNAME, "rep", CHARGE_REPEAT, 0},
    {LUA_STRLIBNAME, "upper", CHARGE_WHOLE_STRING, 0},
    {LUA_STRLIBNAME, "lower", CHARGE_WHOLE_STRING, 0},
    {LUA_STRLIBNAME, "reverse", CHARGE_WHOLE_STRING, 0},
    {LUA_STRLIBNAME, "sub", CHARGE_SUBSTRING, 0},
    {LUA_STRLIBNAME, "byte", CHARGE_BYTES_OUT, 0},
    {LUA_STRLIBNAME, "char", CHARGE_ARGUMENTS, 0},
    {LUA_STRLIBNAME, "format", CHARGE_FORMAT, 0},
    {LUA_STRLIBNAME, "gsub", CHARGE_RESULT_TEXT, 0},
    {LUA_TABLIBNAME, "concat", CHARGE_CONCAT, 0},
    {LUA_TABLIBNAME, "insert", CHARGE_INSERT, 0},
    {LUA_TABLIBNAME, "remove", CHARGE_REMOVE, 0},
    {nullptr, "unpack", CHARGE_UNPACK, 0},
    {nullptr, "select", CHARGE_SELECT, 0},
    {nullptr, "tonumber", CHARGE_NUMBER_TEXT, 0},
    {nullptr, "getfenv", CHARGE_LEVEL, 1},
    {nullptr, "setfenv", CHARGE_LEVEL, 1},
    {nullptr, "error", CHARGE_LEVEL, 2},
};

// The work of a call before it runs, read from its arguments.
int64_t WorkBefore(lua_State *L, const ChargedFunction &function) {
    switch (function.kind) {
    case CHARGE_REPEAT: {
        size_t length = 0;
        luaL_checklstring(L, 1, &length);
        const int count = luaL_checkint(L, 2);
        return count > 0 ? BufferWork(double(count) * double(std::max<size_t>(length, REPEAT_BYTES))) : 0;
    }
    case CHARGE_WHOLE_STRING: {
        size_t length = 0;
        luaL_checklstring(L, 1, &length);
        return BufferWork(double(length));
    }
    case CHARGE_SUBSTRING: {
        size_t length = 0;
        luaL_checklstring(L, 1, &length);
        const double first = std::max(1.0, StringPosition(luaL_checkinteger(L, 2), length));
        const double last = std::min(double(length), StringPosition(luaL_optinteger(L, 3, -1), length));
        return BytesWork(TableItems(first, last));
    }
    case CHARGE_BYTES_OUT: {
        size_t length = 0;
        luaL_checklstring(L, 1, &length);
        const lua_Integer from = luaL_optinteger(L, 2, 1);
        const double first = std::max(1.0, StringPosition(from, length));
        const double last = std::min(double(length), StringPosition(luaL_optinteger(L, 3, from), length));
        return Instructions(TableItems(first, last));
    }
    case CHARGE_ARGUMENTS:
        return lua_gettop(L);
    case CHARGE_FORMAT: {
        size_t length = 0;
        luaL_checklstring(L, 1, &length);
        double bytes = double(length);
        for (int i = 2; i <= lua_gettop(L); ++i)
            bytes += lua_type(L, i) == LUA_TSTRING ? double(lua_objlen(L, i)) : double(FORMAT_ITEM_BYTES);
        return BufferWork(bytes);
    }
    case CHARGE_CONCAT: {
        luaL_optlstring(L, 2, "", nullptr);
        luaL_checktype(L, 1, LUA_TTABLE);
        const int first = luaL_optint(L, 3, 1);
        const int last = luaL_opt(L, luaL_checkint, 4, luaL_getn(L, 1));
        return Instructions(TableItems(first, last));
    }
    case CHARGE_INSERT: {
        luaL_checktype(L, 1, LUA_TTABLE);
        const double end = double(luaL_getn(L, 1)) + 1;
        if (lua_gettop(L) != 3)
            return 1;
        // Elements from the position to the end move up one.
        return 1 + Instructions(end - double(luaL_checkint(L, 2)));
    }
    case CHARGE_REMOVE: {
        luaL_checktype(L, 1, LUA_TTABLE);
        const int end = luaL_getn(L, 1);
        const int position = luaL_optint(L, 2, end);
        return 1 + (position >= 1 ? Instructions(double(end) - double(position)) : 0);
    }
    case CHARGE_UNPACK: {
        luaL_checktype(L, 1, LUA_TTABLE);
        const int first = luaL_optint(L, 2, 1);
        const int last = luaL_opt(L, luaL_checkint, 3, luaL_getn(L, 1));
        // Past what the stack takes, unpack fails before it pushes anything.
        const double items = TableItems(first, last);
        return items <= LUAI_MAXCSTACK ? Instructions(items) : 0;
    }
    case CHARGE_SELECT:
        return lua_gettop(L);
    case CHARGE_NUMBER_TEXT:
        // In a base other than 10 the C library reads every digit, a call
        // or two each.
        if (lua_type(L, 1) != LUA_TSTRING)
            return 0;
        return luaL_optint(L, 2, 10) == 10 ? BytesWork(double(lua_objlen(L, 1)))
                                           : Instructions(double(lua_objlen(L, 1)) / NUMBER_DIGITS_PER_INSTRUCTION);
    case CHARGE_LEVEL:
        // lua_getstack walks at most as many levels as there are calls.
        return lua_isnumber(L, function.levelArgument)
                   ? Instructions(std::min(std::fabs(lua_tonumber(L, function.levelArgument)), double(LUAI_MAXCALLS)))
                   : 0;
    default:
        return 0;
    }
}

int ChargedCall(lua_State *L) {
    const lua_CFunction original = lua_tocfunction(L, lua_upvalueindex(1));
    const ChargedFunction &function = CHARGED_FUNCTIONS[lua_tointeger(L, lua_upvalueindex(2))];
    ChargeSandboxWork(L, WorkBefore(L, function));
    const int results = original(L);
    if (results > 0 && (function.kind == CHARGE_RESULT_TEXT || function.kind == CHARGE_CONCAT)) {
        // The text was built, or found built already: its bytes, once more.
        const int text = lua_gettop(L) - results + 1;
        const double bytes = lua_type(L, text) == LUA_TSTRING ? double(lua_objlen(L, text)) : 0;
        ChargeSandboxWork(L, function.kind == CHARGE_CONCAT ? BytesWork(bytes) : BufferWork(bytes));
    }
    return results;
}

// The comparison table.sort makes without a function of the caller's: every
// comparison is a call (a call, so the hook sees it), and the bytes of two
// strings compared count.
int ChargedLessThan(lua_State *L) {
    if (lua_type(L, 1) == LUA_TSTRING && lua_type(L, 2) == LUA_TSTRING)
        ChargeSandboxWork(L, BytesWork(double(std::min(lua_objlen(L, 1), lua_objlen(L, 2)))));
    lua_pushboolean(L, lua_lessthan(L, 1, 2));
    return 1;
}

// pcall and coroutine.resume: an error caught (a first result of false)
// costs SANDBOX_CAUGHT_ERROR_WORK.
int CaughtErrorsCharged(lua_State *L) {
    const lua_CFunction original = lua_tocfunction(L, lua_upvalueindex(1));
    const int results = original(L);
    if (results > 0 && !lua_toboolean(L, lua_gettop(L) - results + 1))
        ChargeSandboxWork(L, SANDBOX_CAUGHT_ERROR_WORK);
    return results;
}

int SortCharged(lua_State *L) {
    const lua_CFunction original = lua_tocfunction(L, lua_upvalueindex(1));
    luaL_checktype(L, 1, LUA_TTABLE);
    ChargeSandboxWork(L, Instructions(luaL_getn(L, 1)));
    if (lua_isnoneornil(L, 2)) {
        lua_settop(L, 1);
        lua_pushcfunction(L, ChargedLessThan);
    }
    return original(L);
}

// table.maxn, which walks the whole table: each entry counts.
int TableMaxN(lua_State *L) {
    const int BATCH = 256;
    lua_Number largest = 0;
    int unpaid = 0;
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TNUMBER)
            largest = std::max(largest, lua_tonumber(L, -1));
        if (++unpaid == BATCH) {
            ChargeSandboxWork(L, unpaid);
            unpaid = 0;
        }
    }
    ChargeSandboxWork(L, unpaid);
    lua_pushnumber(L, largest);
    return 1;
}

// collectgarbage: only "count" is left; a full collection over a large state
// costs far more than one call.
int CollectGarbageCount(lua_State *L) {
    const char *option = luaL_optstring(L, 1, "collect");
    if (std::strcmp(option, "count") != 0)
        return luaL_error(L, "collectgarbage options other than \"count\" are not available to effect files");
    const lua_CFunction original = lua_tocfunction(L, lua_upvalueindex(1));
    return original(L);
}

// A new thread counts from its first instruction on, so its creation pays for
// the instructions it may run before its hook first fires, and it counts
// every instruction (see SetCountPeriod).
int CreateCoroutine(lua_State *L) {
    Budget *budget = SandboxBudgetOf(L);
    if (budget && budget->running) {
        budget->chunkLeft -= HOOK_PERIOD;
        EndIfSpent(L, *budget);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    // coroutine.create gives the thread, coroutine.wrap a function holding it.
    lua_State *thread = lua_tothread(L, 1);
    if (!thread && lua_iscfunction(L, 1) && lua_getupvalue(L, 1, 1)) {
        thread = lua_tothread(L, -1);
        lua_pop(L, 1);
    }
    if (thread && budget)
        lua_sethook(thread, Hook, HOOK_MASK, 1);
    return lua_gettop(L);
}

// The error handler of "xpcall" runs before the error unwinds, so for the
// error that ends a chunk it would run inside the hook, where Lua counts no
// instructions: once the chunk must end the handler is left out and the error
// stays as it is.
int CallErrorHandler(lua_State *L) {
    const Budget *budget = SandboxBudgetOf(L);
    if (budget && budget->running && budget->stop)
        return 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// "xpcall" as the base library has it, with the handler behind CallErrorHandler.
int ProtectedCallWithHandler(lua_State *L) {
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_pushcclosure(L, CallErrorHandler, 1);
    lua_insert(L, 1);
    const int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    if (status != 0)
        ChargeSandboxWork(L, SANDBOX_CAUGHT_ERROR_WORK);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

// ---------------------------------------------------------------------------
// Loading text only: Lua's loader sends code whose first byte is the escape
// of precompiled chunks to its binary reader, whose checks do not make
// foreign bytecode safe. The lexer gets the text in pieces of at most
// SANDBOX_LOAD_PIECE bytes, each charged before it reads it, so the time and
// the budget are looked at between two pieces whatever the source hands over
// at once (the parser charges its own work besides).

struct TextOnlyReader {
    lua_Reader reader;
    void *data;
    bool started;
    // The chunk's name, which becomes a string of the state too.
    size_t nameLength;
    // What the source handed over and the lexer has not had yet.
    const char *rest;
    size_t restSize;
};

// Runs inside lua_load's protection, where a charge may end the load.
const char *ReadTextOnly(lua_State *L, void *data, size_t *size) {
    TextOnlyReader &text = *static_cast<TextOnlyReader *>(data);
    ChargeSandboxWork(L, BytesWork(double(text.nameLength)));
    text.nameLength = 0;
    if (text.restSize == 0) {
        size_t got = 0;
        const char *piece = text.reader(L, text.data, &got);
        if (!piece || got == 0) {
            *size = 0;
            return nullptr;
        }
        if (!text.started && piece[0] == LUA_SIGNATURE[0])
            luaL_error(L, "precompiled code is not accepted");
        text.started = true;
        text.rest = piece;
        text.restSize = got;
    }
    *size = std::min(text.restSize, SANDBOX_LOAD_PIECE);
    ChargeSandboxWork(L, LexedWork(double(*size)));
    const char *piece = text.rest;
    text.rest += *size;
    text.restSize -= *size;
    return piece;
}

int LoadText(lua_State *L, lua_Reader reader, void *data, const char *name) {
    TextOnlyReader text = {reader, data, false, std::strlen(name), nullptr, 0};
    return lua_load(L, ReadTextOnly, &text, name);
}

struct Piece {
    const char *data;
    size_t size;
};

const char *ReadPiece(lua_State *, void *data, size_t *size) {
    Piece &piece = *static_cast<Piece *>(data);
    *size = piece.size;
    piece.size = 0;
    return *size ? piece.data : nullptr;
}

// "loadstring" and "load" as the base library has them, taking text only.
int LoadResult(lua_State *L, int status) {
    if (status == 0)
        return 1;
    ChargeSandboxWork(L, SANDBOX_CAUGHT_ERROR_WORK);
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int LoadString(lua_State *L) {
    size_t size = 0;
    const char *code = luaL_checklstring(L, 1, &size);
    const char *name = luaL_optstring(L, 2, code);
    return LoadResult(L, LoadSandboxText(L, code, size, name));
}

// Calls the reader function (argument 1) for the next piece; the piece is kept
// in slot 3 while Lua reads it.
const char *ReadFromFunction(lua_State *L, void *, size_t *size) {
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "reader function must return a string");
    lua_replace(L, 3);
    return lua_tolstring(L, 3, size);
}

int LoadFromFunction(lua_State *L) {
    const char *name = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 3);
    return LoadResult(L, LoadText(L, ReadFromFunction, nullptr, name));
}

// ---------------------------------------------------------------------------
// Time: os.date and os.time keep to what Microsoft's C runtime takes, where a
// conversion C89 does not define or a time out of its range goes to the
// invalid-parameter handler, which ends the process by default.

const char C89_CONVERSIONS[] = "aAbBcdHIjmMpSUwWxXyYZ%";
const int64_t SECONDS_PER_DAY = 86400;
// The latest time the runtime converts: the 64-bit functions end with the
// year 3000, a 32-bit time_t early in 2038.
const int64_t LATEST_TIME = sizeof(time_t) >= 8 ? INT64_C(32535215999) : INT64_C(2147483647);

// Whether the runtime converts time `t`: UTC from 0 on, local time a day
// inside the range, so that no time zone moves it out.
bool IsConvertibleTime(double t, bool local) {
    const double margin = local ? double(SECONDS_PER_DAY) : 0;
    return t >= margin && t <= double(LATEST_TIME) - margin;
}

// Days from 1970-01-01 to the date (proleptic Gregorian, any year).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t &year, int64_t &month, int64_t &day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = yearOfEra + era * 400 + (month <= 2);
}

int64_t FloorDivide(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The seconds from 1970 of a date whose fields may lie out of their usual
// ranges, as mktime adds them up (before it takes the time zone into
// account). Fields within an int's range keep this far from overflow.
int64_t AddUpDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
    const int64_t months = month - 1;
    const int64_t years = FloorDivide(months, 12);
    const int64_t days = DaysFromCivil(year + years, months - years * 12 + 1, 1) + day - 1;
    return days * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
}

void SetField(lua_State *L, const char *key, int value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

int SandboxDate(lua_State *L) {
    const char *format = luaL_optstring(L, 1, "%c");
    const bool utc = *format == '!';
    if (utc)
        ++format;
    const bool table = std::strcmp(format, "*t") == 0;
    int64_t conversions = 0;
    if (!table) {
        for (const char *at = format; *at; ++at) {
            if (*at != '%')
                continue;
            const char conversion = *++at;
            if (conversion == '\0' || !std::strchr(C89_CONVERSIONS, conversion)) {
                const char specifier[3] = {'%', conversion, '\0'};
                return luaL_error(L, "invalid conversion specifier '%s'", specifier);
            }
            ++conversions;
        }
    }
    ChargeSandboxWork(L, BufferWork(double(std::strlen(format))) + conversions * CONVERSION_INSTRUCTIONS);

    double when = 0;
    if (lua_isnoneornil(L, 2))
        when = double(std::time(nullptr));
    else
        when = luaL_checknumber(L, 2);
    if (!IsConvertibleTime(when, !utc)) {
        lua_pushnil(L);
        return 1;
    }
    const time_t t = time_t(when);
    const struct tm *converted = utc ? std::gmtime(&t) : std::localtime(&t);
    if (!converted) {
        lua_pushnil(L);
        return 1;
    }
    const struct tm stamp = *converted;
    if (table) {
        lua_createtable(L, 0, 9);
        SetField(L, "sec", stamp.tm_sec);
        SetField(L, "min", stamp.tm_min);
        SetField(L, "hour", stamp.tm_hour);
        SetField(L, "day", stamp.tm_mday);
        SetField(L, "month", stamp.tm_mon + 1);
        SetField(L, "year", stamp.tm_year + 1900);
        SetField(L, "wday", stamp.tm_wday + 1);
        SetField(L, "yday", stamp.tm_yday + 1);
        lua_pushboolean(L, stamp.tm_isdst);
        lua_setfield(L, -2, "isdst");
        return 1;
    }
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (const char *at = format; *at; ++at) {
        if (*at != '%') {
            luaL_addchar(&buffer, *at);
            continue;
        }
        const char specifier[3] = {'%', *++at, '\0'};
        char text[200];
        const size_t length = std::strftime(text, sizeof(text), specifier, &stamp);
        luaL_addlstring(&buffer, text, length);
    }
    luaL_pushresult(&buffer);
    return 1;
}

// A field of os.time's table as an int: false when it is missing (an error
// unless it has a default) or out of an int's range.
bool ReadDateField(lua_State *L, const char *key, int fallback, int64_t &value) {
    lua_getfield(L, -1, key);
    // A string read as a number is charged by the conversion itself.
    bool inRange = true;
    if (lua_isnumber(L, -1)) {
        const lua_Number number = lua_tonumber(L, -1);
        inRange = number > -2147483648.0 && number < 2147483647.0;
        value = inRange ? int64_t(lua_tointeger(L, -1)) : 0;
    } else {
        if (fallback < 0)
            return luaL_error(L, "field '%s' missing in date table", key) != 0;
        value = fallback;
    }
    lua_pop(L, 1);
    return inRange;
}

int SandboxTime(lua_State *L) {
    time_t t = 0;
    if (lua_isnoneornil(L, 1)) {
        t = std::time(nullptr);
    } else {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_settop(L, 1);
        int64_t second = 0, minute = 0, hour = 0, day = 0, month = 0, year = 0;
        bool inRange = ReadDateField(L, "sec", 0, second);
        inRange = ReadDateField(L, "min", 0, minute) && inRange;
        inRange = ReadDateField(L, "hour", 12, hour) && inRange;
        inRange = ReadDateField(L, "day", -1, day) && inRange;
        inRange = ReadDateField(L, "month", -1, month) && inRange;
        inRange = ReadDateField(L, "year", -1, year) && inRange;
        lua_getfield(L, -1, "isdst");
        const int daylight = lua_isnil(L, -1) ? -1 : lua_toboolean(L, -1);
        lua_pop(L, 1);
        // mktime's own arithmetic on the fields, done here first: the runtime
        // only sees a date it takes, with every field in its usual range.
        const int64_t local = inRange ? AddUpDate(year, month, day, hour, minute, second) : -1;
        if (!IsConvertibleTime(double(local), true)) {
            lua_pushnil(L);
            return 1;
        }
        int64_t normalYear = 0, normalMonth = 0, normalDay = 0;
        CivilFromDays(FloorDivide(local, SECONDS_PER_DAY), normalYear, normalMonth, normalDay);
        const int64_t ofDay = local - FloorDivide(local, SECONDS_PER_DAY) * SECONDS_PER_DAY;
        struct tm fields = {};
        fields.tm_sec = int(ofDay % 60);
        fields.tm_min = int(ofDay / 60 % 60);
        fields.tm_hour = int(ofDay / 3600);
        fields.tm_mday = int(normalDay);
        fields.tm_mon = int(normalMonth - 1);
        fields.tm_year = int(normalYear - 1900);
        fields.tm_isdst = daylight;
        t = std::mktime(&fields);
    }
    if (t == time_t(-1))
        lua_pushnil(L);
    else
        lua_pushnumber(L, lua_Number(t));
    return 1;
}

// The difference of two times, worked out here: the runtime's difftime
// refuses negative times through the invalid-parameter handler.
int SandboxDifftime(lua_State *L) {
    const lua_Number later = luaL_checknumber(L, 1);
    const lua_Number earlier = luaL_optnumber(L, 2, 0);
    if (std::isfinite(later) && std::isfinite(earlier))
        lua_pushnumber(L, std::trunc(later) - std::trunc(earlier));
    else
        lua_pushnil(L);
    return 1;
}

// ---------------------------------------------------------------------------
// Opening the libraries.

// Stands in for the library functions effect code may not call.
int BlockedFunction(lua_State *L) {
    return luaL_error(L, "%s is not available to effect files", lua_tostring(L, lua_upvalueindex(1)));
}

// Pushes the library table, or the globals for a null name; false (nothing
// pushed) when there is none.
bool PushLibrary(lua_State *L, const char *table) {
    if (!table) {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
        return true;
    }
    lua_getglobal(L, table);
    if (lua_istable(L, -1))
        return true;
    lua_pop(L, 1);
    return false;
}

void Block(lua_State *L, const char *table, const char *field) {
    if (!PushLibrary(L, table))
        return;
    lua_pushstring(L, table ? (std::string(table) + "." + field).c_str() : field);
    lua_pushcclosure(L, BlockedFunction, 1);
    lua_setfield(L, -2, field);
    lua_pop(L, 1);
}

void SetFunction(lua_State *L, const char *table, const char *field, lua_CFunction function) {
    if (!PushLibrary(L, table))
        return;
    if (function)
        lua_pushcfunction(L, function);
    else
        lua_pushnil(L);
    lua_setfield(L, -2, field);
    lua_pop(L, 1);
}

// Replaces a library function by `wrapper` holding the original (and
// `upvalues` more values pushed before the call) as its upvalues.
void Wrap(lua_State *L, const char *table, const char *field, lua_CFunction wrapper, int upvalues = 0) {
    if (!PushLibrary(L, table)) {
        lua_pop(L, upvalues);
        return;
    }
    lua_getfield(L, -1, field);
    lua_insert(L, -2 - upvalues);
    lua_insert(L, -2 - upvalues);
    // Now: table, original, upvalues...
    lua_pushcclosure(L, wrapper, 1 + upvalues);
    lua_setfield(L, -2, field);
    lua_pop(L, 1);
}

} // namespace

void *SandboxAllocate(void *data, void *block, size_t oldSize, size_t newSize) {
    Budget &budget = *static_cast<Budget *>(data);
    if (newSize == 0) {
        std::free(block);
        budget.memoryUsed -= oldSize;
        return nullptr;
    }
    if (newSize > oldSize) {
        const size_t growth = newSize - oldSize;
        if (growth > budget.memoryLimit - std::min(budget.memoryUsed, budget.memoryLimit)) {
            // Refused memory stops the running chunk like its other bounds:
            // code that catches the error does not go on asking.
            if (budget.running) {
                budget.memoryRefused = true;
                if (!budget.stop)
                    budget.stop = "not enough memory";
                if (budget.mainThread)
                    lua_sethook(budget.mainThread, Hook, HOOK_MASK, 1);
            }
            return nullptr;
        }
        if (budget.running) {
            if ((budget.chunkLeft <= 0 || budget.stop) && growth > SMALL_ALLOCATION)
                return nullptr;
            budget.chunkLeft -= int64_t(growth / LUA_BYTES_PER_INSTRUCTION);
            budget.allocatedSinceCollection += growth;
        }
    }
    void *grown = std::realloc(block, newSize);
    if (grown) {
        budget.memoryUsed = budget.memoryUsed - oldSize + newSize;
        // Instructions that scan strings cost more now: the main thread's
        // count hook sets a shorter period at the next instruction.
        if (budget.running && budget.memoryUsed > budget.checkMemory && budget.mainThread) {
            budget.checkMemory = SIZE_MAX;
            lua_sethook(budget.mainThread, Hook, HOOK_MASK, 1);
        }
    }
    return grown;
}

lua_State *NewSandboxState(Budget &budget) {
    unsigned char key[LUA_HASHKEYSIZE];
    try {
        std::random_device source;
        for (size_t i = 0; i < sizeof(key); i += sizeof(unsigned int)) {
            const unsigned int word = source();
            std::memcpy(key + i, &word, std::min(sizeof(word), sizeof(key) - i));
        }
    } catch (const std::exception &) {
        // No random source: Lua's own key, of addresses and the time.
        return lua_newstate(SandboxAllocate, &budget);
    }
    return lua_newkeyedstate(SandboxAllocate, &budget, key);
}

LuaState::Budget *SandboxBudgetOf(lua_State *L) {
    void *data = nullptr;
    return lua_getallocf(L, &data) == SandboxAllocate ? static_cast<Budget *>(data) : nullptr;
}

void OpenSandboxLibraries(lua_State *L) {
    static const luaL_Reg libraries[] = {
        {"", luaopen_base},           {LUA_TABLIBNAME, luaopen_table},
        {LUA_MATHLIBNAME, luaopen_math}, {LUA_STRLIBNAME, luaopen_string},
        {LUA_OSLIBNAME, luaopen_os},
    };
    for (const luaL_Reg &library : libraries) {
        lua_pushcfunction(L, library.func);
        lua_pushstring(L, library.name);
        lua_call(L, 1, 0);
    }
    static const char *const blockedOs[] = {"execute", "remove", "rename", "exit",
                                            "tmpname", "getenv", "setlocale"};
    for (const char *field : blockedOs)
        Block(L, LUA_OSLIBNAME, field);
    Block(L, nullptr, "dofile");
    Block(L, nullptr, "loadfile");

    // Lua code is text only; `string.dump` would make bytecode. `newproxy`
    // makes userdata whose finalizer Lua runs without counting instructions.
    SetFunction(L, nullptr, "loadstring", LoadString);
    SetFunction(L, nullptr, "load", LoadFromFunction);
    SetFunction(L, nullptr, "xpcall", ProtectedCallWithHandler);
    SetFunction(L, nullptr, "newproxy", nullptr);
    SetFunction(L, LUA_STRLIBNAME, "dump", nullptr);
    SetFunction(L, LUA_TABLIBNAME, "maxn", TableMaxN);
    SetFunction(L, LUA_OSLIBNAME, "date", SandboxDate);
    SetFunction(L, LUA_OSLIBNAME, "time", SandboxTime);
    SetFunction(L, LUA_OSLIBNAME, "difftime", SandboxDifftime);

    for (size_t i = 0; i < sizeof(CHARGED_FUNCTIONS) / sizeof(CHARGED_FUNCTIONS[0]); ++i) {
        lua_pushinteger(L, lua_Integer(i));
        Wrap(L, CHARGED_FUNCTIONS[i].table, CHARGED_FUNCTIONS[i].field, ChargedCall, 1);
    }
    Wrap(L, LUA_TABLIBNAME, "sort", SortCharged);
    Wrap(L, nullptr, "pcall", CaughtErrorsCharged);
    Wrap(L, LUA_COLIBNAME, "resume", CaughtErrorsCharged);
    Wrap(L, nullptr, "collectgarbage", CollectGarbageCount);
    Wrap(L, LUA_COLIBNAME, "create", CreateCoroutine);
    Wrap(L, LUA_COLIBNAME, "wrap", CreateCoroutine);
    lua_sethook(L, Hook, HOOK_MASK, HOOK_PERIOD);
    lua_patternhook = CountPatternSteps;
    lua_parsehook = CountParseWork;
    lua_stringhook = CountStringMadeAgain;
    lua_numberhook = CountNumberText;
    lua_workhook = CountCoreWork;
}

void StartSandboxChunk(lua_State *L, LuaState::Budget &budget) {
    budget.mainThread = L;
    SetCountPeriod(L, budget);
}

void ChargeSandboxWork(lua_State *L, int64_t instructions) {
    Budget *budget = SandboxBudgetOf(L);
    if (!budget || !budget->running)
        return;
    budget->chunkLeft -= instructions;
    EndIfSpent(L, *budget);
}

bool SpendSandboxWork(lua_State *L, int64_t instructions) {
    Budget *budget = SandboxBudgetOf(L);
    if (!budget || !budget->running)
        return true;
    budget->chunkLeft -= instructions;
    return !IsStopped(*budget);
}

int LoadSandboxText(lua_State *L, const char *code, size_t size, const char *name) {
    Piece piece = {code, size};
    return LoadText(L, ReadPiece, &piece, name);
}

int LoadSandboxReader(lua_State *L, lua_Reader reader, void *data, const char *name) {
    return LoadText(L, reader, data, name);
}

int64_t SteadyClockMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
