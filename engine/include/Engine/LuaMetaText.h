#pragma once
// Meta texts: effect XML with Lua chunks between "<lua>" and "</lua>". An
// update runs every chunk in a fresh Lua 5.1 state; what a chunk prints takes
// its place, so the result is plain effect XML. Chunks read the material's
// values through the global table `Variable`.
//
// The Lua environment is a sandbox: effect files come from any mounted folder,
// so chunks get the base, table, math, string and os libraries without the
// functions that run commands, touch files, read the environment or end the
// process (`os.execute`, `os.remove`, `os.rename`, `os.exit`, `os.tmpname`,
// `os.getenv`, `os.setlocale`, `dofile`, `loadfile`), and `collectgarbage`
// beyond "count". Calling one is a Lua error, which the chunk's failure logs
// if nothing catches it. `os.date` takes only the conversions C89 defines, and
// times the C runtime cannot take read as nil. "require" loads libraries from
// the library storage only, by their literal names. Lua code is taken as text
// only: precompiled code (which Lua 5.1 does not check for safety) is refused
// wherever code enters, and `string.dump` is gone. Every chunk runs within
// bounds of work, memory and time (`LuaBounds`); a chunk past them fails like
// any failing chunk. What the engine keeps for an evaluation is bounded too:
// the printed text, the text PrintToLog writes, the names read through
// `Variable` and the libraries required. An evaluation writes at most about a
// thousand log lines (CLogLineBudget).
//
// One evaluation runs at a time (render thread only): the glue below is
// program-wide state.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lua_State;
typedef int (*lua_CFunction)(lua_State *L);

namespace Storage {
class IStorage;
}

// The static variables of an evaluation: name -> the material's value (may be
// null, which reads as 0).
typedef std::map<std::string, int32_t *> LuaVariableMap;
typedef std::set<std::string> LuaNameSet;

// What Lua code may use. A chunk (with the libraries it requires) may run
// `chunkInstructions` instructions, all chunks of one update together
// `updateInstructions`; work done inside library functions and the parser
// counts too (memory allocated, one instruction per
// `LUA_BYTES_PER_INSTRUCTION` bytes; each step of the pattern matcher; bytes
// copied, scanned and lexed, tokens and name look-ups, items moved and
// compared, each call). The whole Lua state may hold `memory` bytes; memory
// refused stops a chunk as its other bounds do, and a stopped chunk stays
// stopped whatever catches the error.
// One update may print `output` bytes and write as many to the log through
// PrintToLog. A chunk ends after `chunkSeconds` of wall time, and no chunk
// runs once the update has run `updateSeconds`. The engine's own effects and
// those of the demo scene run at most 166 instructions in a chunk (about 1,300
// with their allocations counted) and hold at most 46 KB: the defaults are
// thousands of times that, and an endless chunk still ends within a fraction
// of a second.
const int64_t LUA_BYTES_PER_INSTRUCTION = 16;
const size_t LUA_OUTPUT_BYTES = 1u << 20;

struct LuaBounds {
    int64_t chunkInstructions;
    int64_t updateInstructions;
    size_t memory;
    size_t output = LUA_OUTPUT_BYTES;
    double chunkSeconds = 1.0;
    double updateSeconds = 5.0;
};

const LuaBounds DEFAULT_LUA_BOUNDS = {10000000, 40000000, 32u << 20};

// Distinct names one evaluation may read through `Variable` (those the
// material gives and new ones together), and the longest new name; past
// either a new name fails the chunk. The material and the effect manager's
// cache of builds keep the names, so they are bounded where they are read.
const size_t LUA_VARIABLE_NAMES = 4096;
const size_t LUA_VARIABLE_NAME_LENGTH = 256;
// Distinct library paths one evaluation may try through "require", and the
// longest library name.
const size_t LUA_LIBRARY_PATHS = 1024;
const size_t LUA_LIBRARY_NAME_LENGTH = 256;
// The names a search of the library storage for one path looks at in each
// storage, libraries or not: a folder is searched name by name (about 66 us a
// name under Wine, so a folder of 200,000 other files took 13 s a search).
// Past them the search stops with one line, and a library further on is not
// found.
const size_t LUA_LIBRARY_SEARCHED_NAMES = 16384;

// A clock for the time bounds, in microseconds.
typedef int64_t (*LuaClock)();

class LuaState {
public:
    LuaState();
    ~LuaState();

    // Opens a fresh state with the sandboxed libraries.
    void Open();
    void SetVariableTableName(const std::string &name);
    // Installs the variable table; nothing while its name is empty.
    void InstallVariableTable();
    void RegisterFunction(lua_CFunction function, const std::string &name);
    // Sets every registered function as its global again, in registration order.
    void RegisterFunctions();
    // Close, open, install the variable table, register the functions.
    void Reset();

    // The bounds of the chunks run from now on.
    void SetBounds(const LuaBounds &bounds);
    const LuaBounds &GetBounds() const { return m_bounds; }
    // The clock of the time bounds (tests drive their own); null for the
    // steady clock.
    void SetClock(LuaClock clock);
    // The clock's time now, in microseconds.
    int64_t Now() const { return m_budget.clock(); }
    // Starts the budgets of an update: every chunk after this shares
    // `updateInstructions` and `updateSeconds`.
    void BeginUpdate();
    // Loads `code` as text and runs it within the bounds. Nonzero (a Lua
    // status) when loading or running failed; the error value is then on top
    // of the stack.
    int RunChunk(const std::string &code);
    // Instructions the running or last update has left.
    int64_t GetUpdateInstructionsLeft() const { return m_budget.updateLeft; }
    // Bytes the Lua state holds now.
    size_t GetMemoryUsed() const { return m_budget.memoryUsed; }
    // Full collections made after refused memory in this update.
    int GetFullCollections() const { return m_budget.fullCollections; }

    lua_State *GetState() const { return m_state; }

    // What the state's allocator and hooks keep: the memory held, the work
    // and time left to the running chunk.
    struct Budget {
        size_t memoryUsed = 0;
        size_t memoryLimit = DEFAULT_LUA_BOUNDS.memory;
        size_t outputLimit = DEFAULT_LUA_BOUNDS.output;
        int64_t chunkLeft = 0;
        int64_t updateLeft = 0;
        bool running = false;
        // Why the running chunk ends, once it must: its error message.
        const char *stop = nullptr;
        // The allocator refused the running chunk memory.
        bool memoryRefused = false;
        // Bytes chunks allocated since the last full collection after
        // refused memory, and how many such collections this update made.
        size_t allocatedSinceCollection = 0;
        int fullCollections = 0;
        // Memory past which the allocator makes the main thread's count hook
        // fire at the next instruction (the hook's period depends on it).
        size_t checkMemory = 0;
        lua_State *mainThread = nullptr;
        LuaClock clock = nullptr;
        int64_t deadline = 0;
        int64_t updateDeadline = 0;
    };

private:
    LuaState(const LuaState &) = delete;
    LuaState &operator=(const LuaState &) = delete;

    void Close();

    struct RegisteredFunction {
        lua_CFunction function;
        std::string name;
    };

    lua_State *m_state;
    LuaBounds m_bounds;
    Budget m_budget;
    std::vector<RegisteredFunction> m_functions;
    std::string m_variableTableName;
};

// Where a meta text's pieces stand: a literal piece or a chunk, by index.
struct LuaChunkRef {
    bool isChunk;
    uint32_t index;
};

// A meta text's source and its split are the effect file's: copies share
// them, so that a material's copy of an effect costs nothing for its text. An
// update's output is the copy's own, shared again with the copies made of it.
class CLuaMetaText {
public:
    CLuaMetaText();

    // Splits the source into literal pieces and chunks (once for a source and
    // its tags, whichever copy asks first).
    void Parse();
    // Runs every chunk and rebuilds the output; returns the names that chunks
    // read through `Variable` and that `variables` lacks. A text with chunks
    // needs a Lua state: without one the update fails with a log line and the
    // text stays as it was. The update runs within what the thread's current
    // account of meta-effect work (MetaEffectWork) has left and is charged to
    // it; once that is spent, it is left out: the output is the literal text
    // alone, as if every chunk had failed (one text for every update left out
    // of the same source), and nothing is logged.
    LuaNameSet Update(const LuaVariableMap &variables);
    // True when the last update was left out.
    bool IsLeftOut() const { return m_leftOut; }
    // True when the last update stands for its values: it was not left out,
    // nor cut short by the round (MetaEffectWork) it ran in. An update whose
    // chunk failed while the round held it below the state's own bounds
    // counts as cut short: the same values may build in full with room.
    bool IsComplete() const { return m_updated && !m_leftOut && !m_cutShort; }
    // Gives the output of an update left out (the literal text alone, shared
    // by every copy of the source) without running anything.
    void LeaveOut();
    // True when both copies hold one output, the same text object: copies of
    // one update, or updates left out of the same split source.
    bool SharesOutput(const CLuaMetaText &other) const { return m_output && m_output == other.m_output; }

    void SetText(const char *text, size_t length);
    void SetTags(const std::pair<std::string, std::string> &tags);
    void Reset();

    const std::string &GetOutput() const;
    const std::string &GetSource() const;
    void SetLuaState(LuaState *state) { m_luaState = state; }
    LuaState *GetLuaState() const { return m_luaState; }
    bool HasChunks() const { return !m_parts->chunks.empty(); }
    bool IsUpdated() const { return m_updated; }

    // The pieces of the last split, for inspection (the chunks' second texts
    // stay empty: what a chunk printed goes into the output only).
    const std::vector<std::string> &GetLiteralPieces() const { return m_parts->literals; }
    const std::vector<std::pair<std::string, std::string>> &GetChunks() const { return m_parts->chunks; }
    const std::vector<LuaChunkRef> &GetOrder() const { return m_parts->order; }

    // `Effect::Load` clears the updated flag when it takes a new source.
    void ClearUpdated() { m_updated = false; }

private:
    struct Parts {
        std::shared_ptr<const std::string> source;
        std::string openTag;
        std::string closeTag;
        bool parsed = false;
        std::vector<std::string> literals;
        std::vector<std::pair<std::string, std::string>> chunks;
        std::vector<LuaChunkRef> order;
        // The output of every update left out (the literal pieces alone),
        // joined by the first such update and shared by all that follow.
        mutable std::shared_ptr<const std::string> literalOutput;
    };

    LuaNameSet Evaluate(const LuaVariableMap &variables);
    // The output: the literal pieces, and what each chunk printed (nothing
    // for a chunk past the end of `printed`).
    void SetOutput(const std::vector<std::string> &printed);
    std::shared_ptr<const std::string> JoinOutput(const std::vector<std::string> &printed) const;

    bool m_updated;
    bool m_leftOut;
    bool m_cutShort;
    LuaState *m_luaState;
    std::shared_ptr<const Parts> m_parts;
    std::shared_ptr<const std::string> m_output;
};

// Splits `source` at every chunk between `openTag` and the first `closeTag`
// after it (tags compared literally). A linear scan: any length of text or
// chunk splits without recursion.
void SplitMetaText(const std::string &source, const std::string &openTag,
                   const std::string &closeTag, std::vector<std::string> &literals,
                   std::vector<std::string> &chunks, std::vector<LuaChunkRef> &order);

// The Lua glue's program-wide state and its functions.
void SetLuaLibraryStorage(Storage::IStorage *storage);
Storage::IStorage *GetLuaLibraryStorage();
void AddLuaLibraryPattern(const std::string &pattern);
const std::vector<std::string> &GetLuaLibraryPatterns();
void ClearLoadedLuaLibraries();
void SetCurrentLuaVariables(const LuaVariableMap *variables);
const LuaNameSet &GetNewAccessedVariables();
void SetCurrentMetaEffectName(const std::string &name);
const std::string &GetCurrentMetaEffectName();
const std::string &GetLuaPrintBuffer();
// The pattern with every "?" replaced by the name.
std::string ExpandLuaLibraryPattern(const std::string &pattern, const std::string &name);
// A carriage return before every line feed that has none.
std::string ToCrLfLineEnds(const std::string &text);
// The text as a storage search pattern that matches exactly that name.
std::string EscapeSearchPattern(const std::string &text);

// The C functions the effect manager registers: "PrintToLog", "require",
// "print", and the variable table's index function.
int PrintToLog(lua_State *L);
int LoadLuaLibraries(lua_State *L);
int LuaPrint(lua_State *L);
int LuaVariableIndex(lua_State *L);
