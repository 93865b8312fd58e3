#include "Engine/LuaMetaText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "foundation/Log.h"
#include "foundation/Storage.h"

// The product's Lua is compiled as C++ (a Lua error unwinds C++ frames); a
// build against a C Lua (the native fuzz build) says so.
#ifdef VELORAN_LUA_C_LINKAGE
extern "C" {
#endif
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#ifdef VELORAN_LUA_C_LINKAGE
}
#endif

namespace {

// The program-wide state of the Lua glue: one evaluation runs at a time.
struct LuaGlue {
    std::string currentMetaEffectName;
    int currentChunkIndex = 0;
    std::string printBuffer;
    // What the running update printed and wrote to the log through PrintToLog.
    size_t printed = 0;
    size_t logged = 0;
    const LuaVariableMap *currentVariables = nullptr;
    LuaNameSet newAccessedVariables;
    LuaNameSet loadedLibraries;
    std::vector<std::string> libraryPatterns;
    Storage::IStorage *libraryStorage = nullptr;
};

LuaGlue &Glue() {
    static LuaGlue glue;
    return glue;
}

// Runs the body of a Lua C function so that no C++ exception crosses Lua's C
// frames: a standard exception becomes a Lua error. Lua's own errors pass.
template <class Body>
int GuardedCall(lua_State *L, Body body) {
    std::string failure;
    try {
        return body();
    } catch (const std::exception &e) {
        failure = e.what();
    }
    return luaL_error(L, "%s", failure.c_str());
}

// "incorrect argument" unless the argument is a string or a number.
void CheckTextArgument(lua_State *L, int index) {
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        lua_pushstring(L, "incorrect argument");
        lua_error(L);
    }
}

std::string ArgumentText(lua_State *L, int index) {
    size_t length = 0;
    const char *text = lua_tolstring(L, index, &length);
    return std::string(text ? text : "", length);
}

// The text form of an error value on top of the stack. Nothing is converted on
// the stack: this runs outside any protected call, where a full Lua state
// could not allocate the text.
std::string ErrorText(lua_State *L) {
    const int type = lua_type(L, -1);
    if (type == LUA_TSTRING)
        return ArgumentText(L, -1);
    if (type == LUA_TNUMBER) {
        char text[64];
        std::snprintf(text, sizeof(text), LUA_NUMBER_FMT, lua_tonumber(L, -1));
        return text;
    }
    return std::string("(error object is a ") + lua_typename(L, type) + " value)";
}

// Stands in for the library functions effect code may not call.
int BlockedFunction(lua_State *L) {
    const char *name = lua_tostring(L, lua_upvalueindex(1));
    LogPrintf(GlobalLog, "Error: %s(%i) called %s, which effect files may not use\n",
              Glue().currentMetaEffectName.c_str(), Glue().currentChunkIndex, name);
    return luaL_error(L, "%s is not available to effect files", name);
}

void Block(lua_State *L, const char *table, const char *field) {
    const std::string name = table ? std::string(table) + "." + field : std::string(field);
    if (table)
        lua_getglobal(L, table);
    else
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1)) {
        lua_pushstring(L, name.c_str());
        lua_pushcclosure(L, BlockedFunction, 1);
        lua_setfield(L, -2, field);
    }
    lua_pop(L, 1);
}

// ---------------------------------------------------------------------------
// Bounds of the Lua state: its allocator keeps the memory under the limit and
// counts what a running chunk allocates as work; a count hook counts its
// instructions.

// Instructions between two calls of the count hook.
const int HOOK_PERIOD = 1000;
// Allocations up to this size pass even when the chunk's work is spent, so
// that the error that ends it can still be made.
const size_t SMALL_ALLOCATION = 1024;

void *BoundedAllocate(void *data, void *block, size_t oldSize, size_t newSize) {
    LuaState::Budget &budget = *static_cast<LuaState::Budget *>(data);
    if (newSize == 0) {
        std::free(block);
        budget.memoryUsed -= oldSize;
        return nullptr;
    }
    if (newSize > oldSize) {
        const size_t growth = newSize - oldSize;
        if (budget.memoryUsed + growth > budget.memoryLimit)
            return nullptr;
        if (budget.running) {
            if (budget.chunkLeft <= 0 && growth > SMALL_ALLOCATION)
                return nullptr;
            budget.chunkLeft -= int64_t(growth / LUA_BYTES_PER_INSTRUCTION);
        }
    }
    void *grown = std::realloc(block, newSize);
    if (grown)
        budget.memoryUsed = budget.memoryUsed - oldSize + newSize;
    return grown;
}

// The budget of a state made by `LuaState`, or null.
LuaState::Budget *BudgetOf(lua_State *L) {
    void *data = nullptr;
    return lua_getallocf(L, &data) == BoundedAllocate ? static_cast<LuaState::Budget *>(data) : nullptr;
}

int HookPeriod(int64_t left) { return int(std::max<int64_t>(1, std::min<int64_t>(HOOK_PERIOD, left))); }

// Counts the instructions of every thread of the state. Once the chunk's
// budget is spent the hook fires at every instruction, so that code which
// catches the error (pcall, a coroutine) fails again at its next instruction.
void CountInstructions(lua_State *L, lua_Debug *) {
    LuaState::Budget *budget = BudgetOf(L);
    if (!budget || !budget->running)
        return;
    budget->chunkLeft -= lua_gethookcount(L);
    lua_sethook(L, CountInstructions, LUA_MASKCOUNT, HookPeriod(budget->chunkLeft));
    if (budget->chunkLeft <= 0)
        luaL_error(L, "instruction limit reached");
}

// The string library's pattern matcher reports its steps here, since one
// match can run long inside a single instruction; they count as instructions.
// The hook is the program's, so states made elsewhere are left alone.
void CountPatternSteps(lua_State *L, int steps) {
    LuaState::Budget *budget = BudgetOf(L);
    if (!budget || !budget->running)
        return;
    budget->chunkLeft -= steps;
    if (budget->chunkLeft <= 0) {
        // Without a position, as the count hook's error has at a chunk's top.
        lua_pushstring(L, "instruction limit reached");
        lua_error(L);
    }
}

// A new thread counts from its first instruction on, so its creation pays for
// the instructions it may run before its hook first fires.
int CreateCoroutine(lua_State *L) {
    LuaState::Budget *budget = BudgetOf(L);
    if (budget && budget->running) {
        budget->chunkLeft -= HOOK_PERIOD;
        if (budget->chunkLeft <= 0)
            return luaL_error(L, "instruction limit reached");
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

void WrapCoroutineFunction(lua_State *L, const char *field) {
    lua_getglobal(L, LUA_COLIBNAME);
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, field);
        lua_pushcclosure(L, CreateCoroutine, 1);
        lua_setfield(L, -2, field);
    }
    lua_pop(L, 1);
}

// The error handler of "xpcall" runs before the error unwinds, so for the
// error raised by the count hook it would run inside the hook, where Lua
// counts no instructions: once the budget is spent the handler is left out
// and the error stays as it is.
int CallErrorHandler(lua_State *L) {
    const LuaState::Budget *budget = BudgetOf(L);
    if (budget && budget->running && budget->chunkLeft <= 0)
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
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

// Loading text only: Lua's loader sends code whose first byte is the escape
// of precompiled chunks to its binary reader, whose checks do not make
// foreign bytecode safe.
struct TextOnlyReader {
    lua_Reader reader;
    void *data;
    bool started;
};

const char *ReadTextOnly(lua_State *L, void *data, size_t *size) {
    TextOnlyReader &text = *static_cast<TextOnlyReader *>(data);
    const char *piece = text.reader(L, text.data, size);
    if (!text.started && piece && *size > 0) {
        text.started = true;
        if (piece[0] == LUA_SIGNATURE[0])
            luaL_error(L, "precompiled code is not accepted");
    }
    return piece;
}

int LoadText(lua_State *L, lua_Reader reader, void *data, const char *name) {
    TextOnlyReader text = {reader, data, false};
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

int LoadTextBuffer(lua_State *L, const char *code, size_t size, const char *name) {
    Piece piece = {code, size};
    return LoadText(L, ReadPiece, &piece, name);
}

// "loadstring" and "load" as the base library has them, taking text only.
int LoadResult(lua_State *L, int status) {
    if (status == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int LoadString(lua_State *L) {
    size_t size = 0;
    const char *code = luaL_checklstring(L, 1, &size);
    const char *name = luaL_optstring(L, 2, code);
    return LoadResult(L, LoadTextBuffer(L, code, size, name));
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

int ReportPanic(lua_State *L) {
    LogPrintf(GlobalLog, "Error: unprotected error in the Lua state: %s\n", ErrorText(L).c_str());
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// LuaState

LuaState::LuaState()
    : m_state(nullptr), m_bounds(DEFAULT_LUA_BOUNDS),
      m_budget{0, DEFAULT_LUA_BOUNDS.memory, 0, 0, false} {
    Open();
}

LuaState::~LuaState() { Close(); }

void LuaState::Close() {
    if (m_state)
        lua_close(m_state);
    m_state = nullptr;
}

void LuaState::Open() {
    Close();
    m_budget.running = false;
    m_state = lua_newstate(BoundedAllocate, &m_budget);
    if (!m_state) {
        LogPrintf(GlobalLog, "Error: LuaState::Open(): failed to create a Lua state\n");
        return;
    }
    lua_atpanic(m_state, ReportPanic);
    static const luaL_Reg libraries[] = {
        {"", luaopen_base},           {LUA_TABLIBNAME, luaopen_table},
        {LUA_MATHLIBNAME, luaopen_math}, {LUA_STRLIBNAME, luaopen_string},
        {LUA_OSLIBNAME, luaopen_os},
    };
    for (const luaL_Reg &library : libraries) {
        lua_pushcfunction(m_state, library.func);
        lua_pushstring(m_state, library.name);
        lua_call(m_state, 1, 0);
    }
    static const char *const blockedOs[] = {"execute", "remove", "rename", "exit",
                                            "tmpname", "getenv", "setlocale"};
    for (const char *field : blockedOs)
        Block(m_state, LUA_OSLIBNAME, field);
    Block(m_state, nullptr, "dofile");
    Block(m_state, nullptr, "loadfile");

    // Lua code is text only; `string.dump` would make bytecode. `newproxy`
    // makes userdata whose finalizer Lua runs without counting instructions.
    static const luaL_Reg replaced[] = {
        {"loadstring", LoadString}, {"load", LoadFromFunction}, {"xpcall", ProtectedCallWithHandler}};
    for (const luaL_Reg &function : replaced) {
        lua_pushcfunction(m_state, function.func);
        lua_setglobal(m_state, function.name);
    }
    lua_pushnil(m_state);
    lua_setglobal(m_state, "newproxy");
    lua_getglobal(m_state, LUA_STRLIBNAME);
    lua_pushnil(m_state);
    lua_setfield(m_state, -2, "dump");
    lua_pop(m_state, 1);
    WrapCoroutineFunction(m_state, "create");
    WrapCoroutineFunction(m_state, "wrap");
    lua_sethook(m_state, CountInstructions, LUA_MASKCOUNT, HOOK_PERIOD);
    lua_patternhook = CountPatternSteps;
}

void LuaState::SetVariableTableName(const std::string &name) {
    m_variableTableName = name;
    InstallVariableTable();
}

void LuaState::InstallVariableTable() {
    if (m_variableTableName.empty() || !m_state)
        return;
    lua_newtable(m_state);
    lua_setglobal(m_state, m_variableTableName.c_str());
    lua_pushcfunction(m_state, LuaVariableIndex);
    lua_setglobal(m_state, "__variable_index");
    lua_getglobal(m_state, m_variableTableName.c_str());
    lua_newtable(m_state);
    lua_getglobal(m_state, "__variable_index");
    lua_setfield(m_state, -2, "__index");
    lua_setmetatable(m_state, -2);
    lua_pop(m_state, 1);
}

void LuaState::RegisterFunction(lua_CFunction function, const std::string &name) {
    m_functions.push_back(RegisteredFunction{function, name});
    if (m_state) {
        lua_pushcfunction(m_state, function);
        lua_setglobal(m_state, name.c_str());
    }
}

void LuaState::RegisterFunctions() {
    if (!m_state)
        return;
    for (const RegisteredFunction &entry : m_functions) {
        lua_pushcfunction(m_state, entry.function);
        lua_setglobal(m_state, entry.name.c_str());
    }
}

void LuaState::Reset() {
    Close();
    Open();
    InstallVariableTable();
    RegisterFunctions();
}

void LuaState::SetBounds(const LuaBounds &bounds) {
    m_bounds = bounds;
    m_budget.memoryLimit = bounds.memory;
}

void LuaState::BeginUpdate() { m_budget.updateLeft = m_bounds.updateInstructions; }

int LuaState::RunChunk(const std::string &code) {
    if (!m_state)
        return LUA_ERRMEM;
    const int64_t budget = std::min(m_bounds.chunkInstructions, m_budget.updateLeft);
    m_budget.chunkLeft = budget;
    m_budget.running = true;
    lua_sethook(m_state, CountInstructions, LUA_MASKCOUNT, HookPeriod(budget));
    int status = LoadTextBuffer(m_state, code.data(), code.size(), code.c_str());
    if (status == 0)
        status = lua_pcall(m_state, 0, 0, 0);
    m_budget.running = false;
    m_budget.updateLeft -= budget - std::max<int64_t>(m_budget.chunkLeft, 0);
    // What a failed chunk left unreachable goes before the next chunk needs
    // the memory (Lua 5.1 does not collect when an allocation fails). The
    // collection runs outside any protected call and may make a smaller string
    // table, so the bound stands aside while it runs; no finalizer can run.
    if (status != 0) {
        const size_t limit = m_budget.memoryLimit;
        m_budget.memoryLimit = SIZE_MAX;
        lua_gc(m_state, LUA_GCCOLLECT, 0);
        m_budget.memoryLimit = limit;
    }
    return status;
}

// ---------------------------------------------------------------------------
// Meta texts

void SplitMetaText(const std::string &source, const std::string &openTag,
                   const std::string &closeTag, std::vector<std::string> &literals,
                   std::vector<std::string> &chunks, std::vector<LuaChunkRef> &order) {
    literals.clear();
    chunks.clear();
    order.clear();
    size_t position = 0;
    while (!openTag.empty() && !closeTag.empty()) {
        const size_t open = source.find(openTag, position);
        if (open == std::string::npos)
            break;
        const size_t codeStart = open + openTag.size();
        const size_t close = source.find(closeTag, codeStart);
        if (close == std::string::npos)
            break;
        if (open > position) {
            order.push_back(LuaChunkRef{false, uint32_t(literals.size())});
            literals.push_back(source.substr(position, open - position));
        }
        order.push_back(LuaChunkRef{true, uint32_t(chunks.size())});
        chunks.push_back(source.substr(codeStart, close - codeStart));
        position = close + closeTag.size();
    }
    if (position < source.size()) {
        order.push_back(LuaChunkRef{false, uint32_t(literals.size())});
        literals.push_back(source.substr(position));
    }
}

CLuaMetaText::CLuaMetaText()
    : m_updated(false), m_luaState(nullptr), m_openTag("<lua>"), m_closeTag("</lua>") {}

void CLuaMetaText::Parse() {
    std::vector<std::string> chunks;
    SplitMetaText(m_source, m_openTag, m_closeTag, m_literals, chunks, m_order);
    m_chunks.clear();
    m_chunks.reserve(chunks.size());
    for (std::string &code : chunks)
        m_chunks.emplace_back(std::move(code), std::string());
}

LuaNameSet CLuaMetaText::Update(const LuaVariableMap &variables) {
    LuaGlue &glue = Glue();
    if (HasChunks()) {
        if (!m_luaState) {
            LogPrintf(GlobalLog,
                      "Error: CLuaMetaText::Update(): no Lua state to run the meta text of %s\n",
                      glue.currentMetaEffectName.c_str());
            return LuaNameSet();
        }
        m_luaState->Reset();
        if (!m_luaState->GetState())
            return LuaNameSet();
        m_luaState->BeginUpdate();
    }
    glue.loadedLibraries.clear();
    glue.newAccessedVariables.clear();
    glue.currentVariables = &variables;
    glue.printed = 0;
    glue.logged = 0;

    for (size_t i = 0; i < m_chunks.size(); ++i) {
        lua_State *L = m_luaState->GetState();
        const std::string &code = m_chunks[i].first;
        glue.printBuffer.clear();
        glue.currentChunkIndex = int(i);
        const int status = m_luaState->RunChunk(code);
        if (status != 0) {
            LogPrintf(GlobalLog, "Error CLuaMetaText::Update in block:\n");
            GlobalLog.Write(code.c_str());
            GlobalLog.Write("\n");
            LogPrintf(GlobalLog, "Error message: %s\n", ErrorText(L).c_str());
            lua_settop(L, 0);
        }
        m_chunks[i].second = ToCrLfLineEnds(glue.printBuffer);
    }
    glue.currentVariables = nullptr;

    m_output.clear();
    for (const LuaChunkRef &ref : m_order)
        m_output += ref.isChunk ? m_chunks[ref.index].second : m_literals[ref.index];
    m_updated = true;
    return glue.newAccessedVariables;
}

void CLuaMetaText::SetText(const char *text, size_t length) {
    m_source.assign(text ? text : "", text ? length : 0);
    m_updated = false;
}

void CLuaMetaText::SetTags(const std::pair<std::string, std::string> &tags) {
    m_openTag = tags.first;
    m_closeTag = tags.second;
    m_updated = false;
}

void CLuaMetaText::Reset() {
    m_output.clear();
    m_updated = false;
}

// ---------------------------------------------------------------------------
// The glue

void SetLuaLibraryStorage(Storage::IStorage *storage) { Glue().libraryStorage = storage; }

Storage::IStorage *GetLuaLibraryStorage() { return Glue().libraryStorage; }

void AddLuaLibraryPattern(const std::string &pattern) { Glue().libraryPatterns.push_back(pattern); }

const std::vector<std::string> &GetLuaLibraryPatterns() { return Glue().libraryPatterns; }

void ClearLoadedLuaLibraries() { Glue().loadedLibraries.clear(); }

void SetCurrentLuaVariables(const LuaVariableMap *variables) { Glue().currentVariables = variables; }

const LuaNameSet &GetNewAccessedVariables() { return Glue().newAccessedVariables; }

void SetCurrentMetaEffectName(const std::string &name) { Glue().currentMetaEffectName = name; }

const std::string &GetCurrentMetaEffectName() { return Glue().currentMetaEffectName; }

const std::string &GetLuaPrintBuffer() { return Glue().printBuffer; }

std::string ExpandLuaLibraryPattern(const std::string &pattern, const std::string &name) {
    std::string path;
    for (char c : pattern) {
        if (c == '?')
            path += name;
        else
            path += c;
    }
    return path;
}

std::string ToCrLfLineEnds(const std::string &text) {
    std::string result;
    result.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            result += '\r';
        result += text[i];
    }
    return result;
}

std::string EscapeSearchPattern(const std::string &text) {
    static const char special[] = "\\^$.|?*+()[]{}";
    std::string pattern;
    for (char c : text) {
        if (c != '\0' && std::char_traits<char>::find(special, sizeof(special) - 1, c))
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

namespace {

// Counts `length` more bytes of one kind of an update's output; a Lua error
// once they would pass the memory bound, which holds the output like the
// state itself.
void CountOutput(lua_State *L, size_t &written, size_t length, const char *what) {
    const LuaState::Budget *budget = BudgetOf(L);
    if (budget && written + length > budget->memoryLimit)
        luaL_error(L, "%s output larger than %d bytes", what, int(budget->memoryLimit));
    written += length;
}

} // namespace

int PrintToLog(lua_State *L) {
    return GuardedCall(L, [L]() {
        const int count = lua_gettop(L);
        for (int i = 1; i <= count; ++i) {
            CheckTextArgument(L, i);
            size_t length = 0;
            lua_tolstring(L, i, &length);
            CountOutput(L, Glue().logged, length, "PrintToLog");
            const std::string text = ArgumentText(L, i);
            LogPrintf(GlobalLog, "%s(%i) ", Glue().currentMetaEffectName.c_str(),
                      Glue().currentChunkIndex);
            LogPrintf(GlobalLog, "- %s \n", text.c_str());
        }
        return 0;
    });
}

int LuaPrint(lua_State *L) {
    return GuardedCall(L, [L]() {
        LuaGlue &glue = Glue();
        const int count = lua_gettop(L);
        for (int i = 1; i <= count; ++i) {
            CheckTextArgument(L, i);
            size_t length = 0;
            const char *text = lua_tolstring(L, i, &length);
            CountOutput(L, glue.printed, length, "print");
            glue.printBuffer.append(text, length);
        }
        return 0;
    });
}

int LuaVariableIndex(lua_State *L) {
    return GuardedCall(L, [L]() {
        const int type = lua_type(L, 2);
        if (type != LUA_TSTRING && type != LUA_TNUMBER) {
            lua_pushnil(L);
            return 1;
        }
        const std::string name = ArgumentText(L, 2);
        LuaGlue &glue = Glue();
        lua_Number value = 0;
        const LuaVariableMap *variables = glue.currentVariables;
        auto found = variables ? variables->find(name) : LuaVariableMap::const_iterator();
        if (variables && found != variables->end()) {
            if (found->second)
                value = lua_Number(*found->second);
        } else {
            glue.newAccessedVariables.insert(name);
        }
        lua_pushnumber(L, value);
        return 1;
    });
}

namespace {

// Runs every file of the library storage whose name is `path`.
void RunLibraryFiles(lua_State *L, Storage::IStorage &storage, const std::string &path) {
    std::vector<std::string> found;
    if (!storage.Find(EscapeSearchPattern(path).c_str(), &found))
        return;
    for (const std::string &name : found) {
        Storage::IStorageFile *file = storage.Open(name.c_str());
        if (!file)
            continue;
        const int size = file->GetSize();
        std::string code(size_t(size > 0 ? size : 0), '\0');
        const int read = size > 0 ? file->Read(&code[0], size) : 1;
        storage.Close(file);
        int status = read ? LoadTextBuffer(L, code.data(), code.size(), code.c_str()) : 1;
        if (status == 0)
            status = lua_pcall(L, 0, 0, 0);
        if (status != 0) {
            LogPrintf(GlobalLog, "Error LoadLuaLibraries in file '%s' = %i \n", name.c_str(), 1);
            lua_pop(L, read ? 1 : 0);
        }
    }
}

} // namespace

int LoadLuaLibraries(lua_State *L) {
    return GuardedCall(L, [L]() {
        LuaGlue &glue = Glue();
        const int count = lua_gettop(L);
        for (int i = 1; i <= count; ++i) {
            CheckTextArgument(L, i);
            const std::string name = ArgumentText(L, i);
            for (const std::string &pattern : std::vector<std::string>(glue.libraryPatterns)) {
                const std::string path = ExpandLuaLibraryPattern(pattern, name);
                if (!glue.loadedLibraries.insert(path).second)
                    continue;
                if (glue.libraryStorage)
                    RunLibraryFiles(L, *glue.libraryStorage, path);
            }
        }
        return 0;
    });
}
