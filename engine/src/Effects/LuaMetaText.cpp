#include "Engine/LuaMetaText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "Engine/MetaEffectWork.h"
#include "LuaSandbox.h"
#include "foundation/Log.h"
#include "foundation/LogLineBudget.h"
#include "foundation/Storage.h"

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
    // The longest name of `currentVariables`.
    size_t longestVariableName = 0;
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

// The text form of an error value on top of the stack, as much of it as a log
// line holds. Nothing is converted on the stack: this runs outside any
// protected call, where a full Lua state could not allocate the text.
std::string ErrorText(lua_State *L) {
    const int type = lua_type(L, -1);
    if (type == LUA_TSTRING) {
        size_t length = 0;
        const char *text = lua_tolstring(L, -1, &length);
        return std::string(text, std::min(length, size_t(LOG_MAX_TEXT)));
    }
    if (type == LUA_TNUMBER) {
        char text[64];
        std::snprintf(text, sizeof(text), LUA_NUMBER_FMT, lua_tonumber(L, -1));
        return text;
    }
    return std::string("(error object is a ") + lua_typename(L, type) + " value)";
}

int ReportPanic(lua_State *L) {
    LogPrintf(GlobalLog, "Error: unprotected error in the Lua state: %s\n", ErrorText(L).c_str());
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// LuaState

LuaState::LuaState() : m_state(nullptr), m_bounds(DEFAULT_LUA_BOUNDS) {
    m_budget.clock = SteadyClockMicroseconds;
    Open();
}

LuaState::~LuaState() { Close(); }

void LuaState::Close() {
    if (m_state)
        lua_close(m_state);
    m_state = nullptr;
    m_budget.mainThread = nullptr;
}

void LuaState::Open() {
    Close();
    m_budget.running = false;
    m_state = NewSandboxState(m_budget);
    if (!m_state) {
        LogPrintf(GlobalLog, "Error: LuaState::Open(): failed to create a Lua state\n");
        return;
    }
    lua_atpanic(m_state, ReportPanic);
    OpenSandboxLibraries(m_state);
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
    m_budget.outputLimit = bounds.output;
}

void LuaState::SetClock(LuaClock clock) { m_budget.clock = clock ? clock : SteadyClockMicroseconds; }

namespace {

int64_t Microseconds(double seconds) { return int64_t(std::min(seconds, 1e9) * 1e6); }

} // namespace

void LuaState::BeginUpdate() {
    m_budget.updateLeft = m_bounds.updateInstructions;
    m_budget.allocatedSinceCollection = 0;
    m_budget.fullCollections = 0;
    m_budget.updateDeadline = m_budget.clock() + Microseconds(m_bounds.updateSeconds);
}

int LuaState::RunChunk(const std::string &code) {
    if (!m_state)
        return LUA_ERRMEM;
    const int64_t now = m_budget.clock();
    const int64_t budget = std::min(m_bounds.chunkInstructions, m_budget.updateLeft);
    m_budget.chunkLeft = budget;
    m_budget.deadline = std::min(now + Microseconds(m_bounds.chunkSeconds), m_budget.updateDeadline);
    m_budget.stop = nullptr;
    m_budget.memoryRefused = false;
    m_budget.running = true;
    // Once the update's time is spent a chunk fails as it starts to load: a
    // protected place to make its error.
    if (now >= m_budget.updateDeadline)
        m_budget.stop = "time limit reached";
    StartSandboxChunk(m_state, m_budget);
    int status = LoadSandboxText(m_state, code.data(), code.size(), code.c_str());
    if (status == 0)
        status = lua_pcall(m_state, 0, 0, 0);
    m_budget.running = false;
    m_budget.updateLeft -= budget - std::max<int64_t>(m_budget.chunkLeft, 0);
    // What a chunk that ran out of memory left unreachable goes before the
    // next chunk needs the memory (Lua 5.1 does not collect when an allocation
    // fails); the update pays for walking what the state holds, and the
    // collection's time counts against the update's. Other failures leave the
    // collector to its pace, so that many failing chunks beside a large state
    // do not each pay a full collection; and a state that is full of what it
    // still reaches gets one collection an update, and another only once its
    // chunks have allocated as much as it may hold since the last (a chunk
    // that fails to grow the string table of a full state allocates next to
    // nothing). The collection runs outside any protected call and may make a
    // smaller string table, so the bound stands aside while it runs; no
    // finalizer can run.
    const bool collect = m_budget.fullCollections == 0 || m_budget.allocatedSinceCollection >= m_budget.memoryLimit;
    if (m_budget.memoryRefused && collect && m_budget.clock() < m_budget.updateDeadline) {
        m_budget.updateLeft -= int64_t(m_budget.memoryUsed / LUA_BYTES_PER_INSTRUCTION);
        const size_t limit = m_budget.memoryLimit;
        m_budget.memoryLimit = SIZE_MAX;
        lua_gc(m_state, LUA_GCCOLLECT, 0);
        m_budget.memoryLimit = limit;
        m_budget.allocatedSinceCollection = 0;
        ++m_budget.fullCollections;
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

namespace {

const std::string &EmptyText() {
    static const std::string empty;
    return empty;
}

} // namespace

CLuaMetaText::CLuaMetaText() : m_updated(false), m_leftOut(false), m_cutShort(false), m_luaState(nullptr) {
    std::shared_ptr<Parts> parts = std::make_shared<Parts>();
    parts->source = std::make_shared<const std::string>();
    parts->openTag = "<lua>";
    parts->closeTag = "</lua>";
    m_parts = parts;
}

void CLuaMetaText::Parse() {
    if (m_parts->parsed)
        return;
    std::shared_ptr<Parts> parts = std::make_shared<Parts>();
    parts->source = m_parts->source;
    parts->openTag = m_parts->openTag;
    parts->closeTag = m_parts->closeTag;
    parts->parsed = true;
    std::vector<std::string> chunks;
    SplitMetaText(*parts->source, parts->openTag, parts->closeTag, parts->literals, chunks, parts->order);
    parts->chunks.reserve(chunks.size());
    for (std::string &code : chunks)
        parts->chunks.emplace_back(std::move(code), std::string());
    m_parts = parts;
}

LuaNameSet CLuaMetaText::Update(const LuaVariableMap &variables) {
    m_leftOut = false;
    m_cutShort = false;
    MetaEffectWork *work = HasChunks() && m_luaState ? MetaEffectWork::GetCurrent() : nullptr;
    if (!work) {
        LuaNameSet names = Evaluate(variables);
        m_cutShort = false;
        return names;
    }
    if (!work->HasRoom()) {
        work->LeaveOut();
        LeaveOut();
        return LuaNameSet();
    }
    // The update runs within what the account has left; the state's own
    // bounds come back whatever happens.
    struct BoundsBack {
        LuaState &state;
        const LuaBounds bounds;
        ~BoundsBack() { state.SetBounds(bounds); }
    } back{*m_luaState, m_luaState->GetBounds()};
    LuaBounds within = back.bounds;
    within.updateInstructions = std::min(within.updateInstructions, work->GetInstructionsLeft());
    within.updateSeconds = std::min(within.updateSeconds, work->GetSecondsLeft());
    m_luaState->SetBounds(within);
    const int64_t start = m_luaState->Now();
    LuaNameSet names = Evaluate(variables);
    // A chunk that failed while the round held the state below its own
    // bounds may have failed for the round alone.
    m_cutShort = m_cutShort && (within.updateInstructions < back.bounds.updateInstructions ||
                            within.updateSeconds < back.bounds.updateSeconds);
    work->Charge(within.updateInstructions - m_luaState->GetUpdateInstructionsLeft(), m_luaState->Now() - start,
                 GetOutput().size());
    return names;
}

void CLuaMetaText::LeaveOut() {
    m_leftOut = true;
    m_cutShort = false;
    // Every update left out gives the same text: it is joined once for the
    // source and its copies, whatever number of them are left out.
    if (!m_parts->literalOutput)
        m_parts->literalOutput = JoinOutput({});
    m_output = m_parts->literalOutput;
    m_updated = true;
}

void CLuaMetaText::SetOutput(const std::vector<std::string> &printed) { m_output = JoinOutput(printed); }

std::shared_ptr<const std::string> CLuaMetaText::JoinOutput(const std::vector<std::string> &printed) const {
    std::shared_ptr<std::string> output = std::make_shared<std::string>();
    for (const LuaChunkRef &ref : m_parts->order) {
        if (!ref.isChunk)
            *output += m_parts->literals[ref.index];
        else if (ref.index < printed.size())
            *output += printed[ref.index];
    }
    return output;
}

LuaNameSet CLuaMetaText::Evaluate(const LuaVariableMap &variables) {
    LuaGlue &glue = Glue();
    CLogLineBudget logBudget("meta effect " + glue.currentMetaEffectName);
    if (HasChunks()) {
        if (!m_luaState) {
            LogPrintf(GlobalLog,
                      "Error: CLuaMetaText::Update(): no Lua state to run the meta text of %s\n",
                      glue.currentMetaEffectName.c_str());
            m_cutShort = true;
            return LuaNameSet();
        }
        m_luaState->Reset();
        if (!m_luaState->GetState()) {
            m_cutShort = true;
            return LuaNameSet();
        }
        m_luaState->BeginUpdate();
    }
    glue.loadedLibraries.clear();
    glue.newAccessedVariables.clear();
    SetCurrentLuaVariables(&variables);
    glue.printed = 0;
    glue.logged = 0;

    const std::vector<std::pair<std::string, std::string>> &chunks = m_parts->chunks;
    std::vector<std::string> printed(chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        lua_State *L = m_luaState->GetState();
        const std::string &code = chunks[i].first;
        glue.printBuffer.clear();
        glue.currentChunkIndex = int(i);
        // What a chunk writes itself (PrintToLog, its libraries' failures)
        // takes at most half of the evaluation's lines, so that the lines of
        // its failure and of the chunks after it still have room.
        int status = 0;
        {
            CLogLineBudget chunkLog("chunk " + std::to_string(i) + " of meta effect " + glue.currentMetaEffectName,
                                    LOG_LINES_PER_FILE / 2);
            status = m_luaState->RunChunk(code);
        }
        if (status != 0) {
            m_cutShort = true;
            LogPrintf(GlobalLog, "Error CLuaMetaText::Update in block:\n");
            // The code as it stands, without time stamps, as much as a log
            // line holds.
            const std::string text = code.substr(0, std::min(code.find('\0'), size_t(LOG_MAX_TEXT))) + "\n";
            LogWrite(GlobalLog, text.c_str());
            LogPrintf(GlobalLog, "Error message: %s\n", ErrorText(L).c_str());
            lua_settop(L, 0);
        }
        printed[i] = ToCrLfLineEnds(glue.printBuffer);
    }
    glue.currentVariables = nullptr;

    SetOutput(printed);
    m_updated = true;
    return glue.newAccessedVariables;
}

void CLuaMetaText::SetText(const char *text, size_t length) {
    std::shared_ptr<Parts> parts = std::make_shared<Parts>();
    parts->source = std::make_shared<const std::string>(text ? text : "", text ? length : 0);
    parts->openTag = m_parts->openTag;
    parts->closeTag = m_parts->closeTag;
    m_parts = parts;
    m_updated = false;
}

void CLuaMetaText::SetTags(const std::pair<std::string, std::string> &tags) {
    std::shared_ptr<Parts> parts = std::make_shared<Parts>();
    parts->source = m_parts->source;
    parts->openTag = tags.first;
    parts->closeTag = tags.second;
    m_parts = parts;
    m_updated = false;
}

void CLuaMetaText::Reset() {
    m_output.reset();
    m_updated = false;
    m_leftOut = false;
    m_cutShort = false;
}

const std::string &CLuaMetaText::GetOutput() const { return m_output ? *m_output : EmptyText(); }

const std::string &CLuaMetaText::GetSource() const { return *m_parts->source; }

// ---------------------------------------------------------------------------
// The glue

void SetLuaLibraryStorage(Storage::IStorage *storage) { Glue().libraryStorage = storage; }

Storage::IStorage *GetLuaLibraryStorage() { return Glue().libraryStorage; }

void AddLuaLibraryPattern(const std::string &pattern) { Glue().libraryPatterns.push_back(pattern); }

const std::vector<std::string> &GetLuaLibraryPatterns() { return Glue().libraryPatterns; }

void ClearLoadedLuaLibraries() { Glue().loadedLibraries.clear(); }

void SetCurrentLuaVariables(const LuaVariableMap *variables) {
    LuaGlue &glue = Glue();
    glue.currentVariables = variables;
    glue.longestVariableName = 0;
    if (variables) {
        for (const auto &entry : *variables)
            glue.longestVariableName = std::max(glue.longestVariableName, entry.first.size());
    }
}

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

// The time stamp LogPrintf puts before every line, "hh:mm:ss:mmmm - ".
const size_t LOG_STAMP_SIZE = 16;

// Counts `bytes` more of one kind of an update's output; a Lua error once
// they would pass the output bound.
void CountOutput(lua_State *L, size_t &written, size_t bytes, const char *what) {
    const LuaState::Budget *budget = SandboxBudgetOf(L);
    if (budget && bytes > budget->outputLimit - std::min(written, budget->outputLimit))
        luaL_error(L, "%s output larger than %d bytes", what, int(budget->outputLimit));
    written += bytes;
}

size_t CountLineFeeds(const char *text, size_t length) {
    size_t count = 0;
    const char *const end = text + length;
    for (const char *at = text; (at = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)))); ++at)
        ++count;
    return count;
}

} // namespace

int PrintToLog(lua_State *L) {
    return GuardedCall(L, [L]() {
        LuaGlue &glue = Glue();
        const int count = lua_gettop(L);
        // Each argument is a line of the log: the time stamp, the effect and
        // chunk, the text, and a stamp more for each line feed in it. A call
        // counts as a line even with nothing to write.
        char chunk[16];
        std::snprintf(chunk, sizeof(chunk), "%i", glue.currentChunkIndex);
        const size_t line = LOG_STAMP_SIZE + glue.currentMetaEffectName.size() + std::strlen(chunk) +
                            std::strlen("() - ") + std::strlen(" \n");
        if (count == 0)
            CountOutput(L, glue.logged, line, "PrintToLog");
        for (int i = 1; i <= count; ++i) {
            CheckTextArgument(L, i);
            size_t length = 0;
            const char *text = lua_tolstring(L, i, &length);
            // The text's length is held to the bound before its line feeds
            // are looked for.
            CountOutput(L, glue.logged, line + length, "PrintToLog");
            CountOutput(L, glue.logged, LOG_STAMP_SIZE * CountLineFeeds(text, length), "PrintToLog");
            LogPrintf(GlobalLog, "%s(%i) - %s \n", glue.currentMetaEffectName.c_str(), glue.currentChunkIndex, text);
        }
        return 0;
    });
}

int LuaPrint(lua_State *L) {
    return GuardedCall(L, [L]() {
        LuaGlue &glue = Glue();
        // A call counts as a line end at least; a line feed gets a carriage
        // return in the output.
        CountOutput(L, glue.printed, 2, "print");
        const int count = lua_gettop(L);
        for (int i = 1; i <= count; ++i) {
            CheckTextArgument(L, i);
            size_t length = 0;
            const char *text = lua_tolstring(L, i, &length);
            CountOutput(L, glue.printed, length, "print");
            CountOutput(L, glue.printed, CountLineFeeds(text, length), "print");
            glue.printBuffer.append(text, length);
        }
        return 0;
    });
}

namespace {

enum VariableRead { VARIABLE_READ, VARIABLE_NAME_TOO_LONG, VARIABLE_NAMES_TOO_MANY };

// The material's value of a name (0 for a new one, which joins the new names
// while there is room for it).
VariableRead ReadVariable(const std::string &name, lua_Number &value) {
    LuaGlue &glue = Glue();
    value = 0;
    const LuaVariableMap *variables = glue.currentVariables;
    auto found = variables ? variables->find(name) : LuaVariableMap::const_iterator();
    if (variables && found != variables->end()) {
        if (found->second)
            value = lua_Number(*found->second);
        return VARIABLE_READ;
    }
    if (glue.newAccessedVariables.count(name))
        return VARIABLE_READ;
    if (name.size() > LUA_VARIABLE_NAME_LENGTH)
        return VARIABLE_NAME_TOO_LONG;
    if ((variables ? variables->size() : 0) + glue.newAccessedVariables.size() >= LUA_VARIABLE_NAMES)
        return VARIABLE_NAMES_TOO_MANY;
    glue.newAccessedVariables.insert(name);
    return VARIABLE_READ;
}

} // namespace

int LuaVariableIndex(lua_State *L) {
    return GuardedCall(L, [L]() {
        const int type = lua_type(L, 2);
        if (type != LUA_TSTRING && type != LUA_TNUMBER) {
            lua_pushnil(L);
            return 1;
        }
        // A key longer than any name it could read is refused before it is
        // copied.
        const LuaGlue &glue = Glue();
        if (lua_objlen(L, 2) > std::max(LUA_VARIABLE_NAME_LENGTH, glue.longestVariableName))
            return luaL_error(L, "Variable name longer than %d bytes", int(LUA_VARIABLE_NAME_LENGTH));
        lua_Number value = 0;
        switch (ReadVariable(ArgumentText(L, 2), value)) {
        case VARIABLE_NAME_TOO_LONG:
            return luaL_error(L, "Variable name longer than %d bytes", int(LUA_VARIABLE_NAME_LENGTH));
        case VARIABLE_NAMES_TOO_MANY:
            return luaL_error(L, "more than %d Variable names read", int(LUA_VARIABLE_NAMES));
        default:
            break;
        }
        lua_pushnumber(L, value);
        return 1;
    });
}

namespace {

// Work charged for one search of the library storage, beside the bytes of
// its pattern: a storage lists its names for it.
const int64_t LIBRARY_SEARCH_INSTRUCTIONS = 1000;

// Hands a library file to the parser a piece at a time, through a buffer of
// its own, so that no copy of the file is made outside the state's memory.
struct LibraryReader {
    Storage::IStorageFile *file;
    int left;
    bool failed;
    char piece[SANDBOX_LOAD_PIECE];
};

const char *ReadLibraryPiece(lua_State *, void *data, size_t *size) {
    LibraryReader &reader = *static_cast<LibraryReader *>(data);
    const int count = std::min(reader.left, int(sizeof(reader.piece)));
    *size = 0;
    if (count <= 0 || reader.failed)
        return nullptr;
    if (!reader.file->Read(reader.piece, count)) {
        // Ends the text where the file ends; the load fails below.
        reader.failed = true;
        return nullptr;
    }
    reader.left -= count;
    *size = size_t(count);
    return reader.piece;
}

// Loads and runs one library file. Lua status: nonzero with the error on top
// of the stack when loading or running failed.
int RunLibraryFile(lua_State *L, Storage::IStorageFile &file, const std::string &name) {
    LibraryReader reader = {&file, std::max(file.GetSize(), 0), false, {}};
    int status = LoadSandboxReader(L, ReadLibraryPiece, &reader, ("@" + name).c_str());
    if (status == 0 && reader.failed) {
        lua_pop(L, 1);
        lua_pushstring(L, "cannot read the library file");
        status = LUA_ERRFILE;
    }
    if (status == 0)
        status = lua_pcall(L, 0, 0, 0);
    return status;
}

enum RequireResult { REQUIRE_DONE, REQUIRE_TOO_MANY_PATHS, REQUIRE_STOPPED };

// Runs every file of the library storage whose name is `path`. A file larger
// than the state may hold is not read, nor copied out of an archive. Once the
// chunk is stopped nothing more is searched, read or run.
RequireResult RunLibraryFiles(lua_State *L, Storage::IStorage &storage, const std::string &path) {
    const LuaState::Budget *budget = SandboxBudgetOf(L);
    const std::string pattern = EscapeSearchPattern(path);
    if (!SpendSandboxWork(L, LIBRARY_SEARCH_INSTRUCTIONS + int64_t(pattern.size())))
        return REQUIRE_STOPPED;
    std::vector<std::string> found;
    bool stopped = false;
    const bool searched = storage.FindAtMost(pattern.c_str(), &found, LUA_LIBRARY_SEARCHED_NAMES, stopped);
    if (stopped)
        LogPrintf(GlobalLog,
                  "Error LoadLuaLibraries: the search for '%s' stopped after %u names of a storage: it looks at no "
                  "more\n",
                  path.c_str(), unsigned(LUA_LIBRARY_SEARCHED_NAMES));
    if (!searched)
        return REQUIRE_DONE;
    for (const std::string &name : found) {
        if (!SpendSandboxWork(L, 1))
            return REQUIRE_STOPPED;
        const int64_t largest = budget ? int64_t(std::min<uint64_t>(budget->memoryLimit, INT64_MAX)) : INT64_MAX;
        bool tooLarge = false;
        Storage::IStorageFile *file = storage.OpenAtMost(name.c_str(), largest, tooLarge);
        if (!file && !tooLarge)
            continue;
        int status = 1;
        if (file)
            status = RunLibraryFile(L, *file, name);
        else
            lua_pushnil(L);
        storage.Close(file);
        if (status != 0) {
            lua_pop(L, 1);
            if (!SpendSandboxWork(L, SANDBOX_CAUGHT_ERROR_WORK))
                return REQUIRE_STOPPED;
            LogPrintf(GlobalLog, "Error LoadLuaLibraries in file '%s' = %i \n", name.c_str(), 1);
        }
    }
    return REQUIRE_DONE;
}

// Runs the library files a name gives through the patterns, those not run in
// this update yet.
RequireResult RequireLibrary(lua_State *L, const std::string &name) {
    LuaGlue &glue = Glue();
    for (const std::string &pattern : std::vector<std::string>(glue.libraryPatterns)) {
        const std::string path = ExpandLuaLibraryPattern(pattern, name);
        if (glue.loadedLibraries.count(path))
            continue;
        if (glue.loadedLibraries.size() >= LUA_LIBRARY_PATHS)
            return REQUIRE_TOO_MANY_PATHS;
        glue.loadedLibraries.insert(path);
        if (glue.libraryStorage && RunLibraryFiles(L, *glue.libraryStorage, path) == REQUIRE_STOPPED)
            return REQUIRE_STOPPED;
    }
    return REQUIRE_DONE;
}

} // namespace

int LoadLuaLibraries(lua_State *L) {
    return GuardedCall(L, [L]() {
        const int count = lua_gettop(L);
        for (int i = 1; i <= count; ++i) {
            CheckTextArgument(L, i);
            size_t length = 0;
            lua_tolstring(L, i, &length);
            if (length > LUA_LIBRARY_NAME_LENGTH)
                return luaL_error(L, "library name longer than %d bytes", int(LUA_LIBRARY_NAME_LENGTH));
            const RequireResult result = RequireLibrary(L, ArgumentText(L, i));
            if (result == REQUIRE_TOO_MANY_PATHS)
                return luaL_error(L, "more than %d library paths required", int(LUA_LIBRARY_PATHS));
            // A stopped chunk's error, raised with nothing of ours left to
            // let go of.
            if (result == REQUIRE_STOPPED)
                ChargeSandboxWork(L, 0);
        }
        return 0;
    });
}
