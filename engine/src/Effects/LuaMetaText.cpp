#include "Engine/LuaMetaText.h"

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

// The text form of an error value on top of the stack.
std::string ErrorText(lua_State *L) {
    const int type = lua_type(L, -1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER)
        return ArgumentText(L, -1);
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

} // namespace

// ---------------------------------------------------------------------------
// LuaState

LuaState::LuaState() : m_state(nullptr) { Open(); }

LuaState::~LuaState() { Close(); }

void LuaState::Close() {
    if (m_state)
        lua_close(m_state);
    m_state = nullptr;
}

void LuaState::Open() {
    Close();
    m_state = luaL_newstate();
    if (!m_state) {
        LogPrintf(GlobalLog, "Error: LuaState::Open(): failed to create a Lua state\n");
        return;
    }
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
    }
    glue.loadedLibraries.clear();
    glue.newAccessedVariables.clear();
    glue.currentVariables = &variables;

    for (size_t i = 0; i < m_chunks.size(); ++i) {
        lua_State *L = m_luaState->GetState();
        const std::string &code = m_chunks[i].first;
        glue.printBuffer.clear();
        glue.currentChunkIndex = int(i);
        int status = luaL_loadbuffer(L, code.data(), code.size(), code.c_str());
        if (status == 0)
            status = lua_pcall(L, 0, 0, 0);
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

int PrintToLog(lua_State *L) {
    return GuardedCall(L, [L]() {
        const int count = lua_gettop(L);
        for (int i = 1; i <= count; ++i) {
            CheckTextArgument(L, i);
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
        const int count = lua_gettop(L);
        for (int i = 1; i <= count; ++i) {
            CheckTextArgument(L, i);
            Glue().printBuffer += ArgumentText(L, i);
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
        int status = read ? luaL_loadbuffer(L, code.data(), code.size(), code.c_str()) : 1;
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
