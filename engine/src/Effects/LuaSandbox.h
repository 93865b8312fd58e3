#pragma once
// The Lua sandbox of meta effects: what a state made by `LuaState` offers
// effect code, and the bounds it runs under.
//
// One budget holds all work: the count hook counts instructions, the
// allocator counts memory a chunk allocates, and every library function left
// in the sandbox whose single call could do work out of proportion to that
// (bytes copied, scanned, compared or lexed; items shifted, sorted, joined or
// pushed; a repeat count) charges the work before it does it, or after it for
// what only its result tells. A call hook sees every call, C functions too, so
// the wall time is checked at every call, at every count hook and at every
// charge; the count hook fires more often the more memory the state holds,
// since one instruction (a comparison, a coercion, a concatenation) can scan
// a whole string.
//
// Pure logic: no windows.h, so the native fuzz build links it as it is.

#include <cstddef>
#include <cstdint>

#include "Engine/LuaMetaText.h"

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

// The allocator of sandboxed states; `data` is the state's LuaState::Budget.
void *SandboxAllocate(void *data, void *block, size_t oldSize, size_t newSize);
// A new state with SandboxAllocate over `budget`, or null. Its hashes of
// strings and numbers take a key drawn from the system's random source for
// this state alone, so no effect file can choose names or numbers that fall
// into one chain of Lua's string table or of a table.
lua_State *NewSandboxState(LuaState::Budget &budget);
// The budget of a state made with SandboxAllocate, or null.
LuaState::Budget *SandboxBudgetOf(lua_State *L);
// Opens the sandbox's libraries in a new state made with SandboxAllocate.
void OpenSandboxLibraries(lua_State *L);
// Sets the hooks of the main thread for a chunk about to run.
void StartSandboxChunk(lua_State *L, LuaState::Budget &budget);
// Charges `instructions` of work to the running chunk: a Lua error once its
// instructions or its time are spent, or once it has been stopped (a stop is
// final). Nothing for states made elsewhere.
void ChargeSandboxWork(lua_State *L, int64_t instructions);
// Charges like ChargeSandboxWork but raises nothing, for C++ code that must
// let go of what it holds first: false once the running chunk must end, whose
// error ChargeSandboxWork(L, 0) then raises.
bool SpendSandboxWork(lua_State *L, int64_t instructions);
// Loads Lua text (never precompiled code). The parser reads it in pieces of a
// few kilobytes and charges the bytes and its own work to the running chunk,
// so a load ends, as a chunk does, once the chunk's bounds are spent.
int LoadSandboxText(lua_State *L, const char *code, size_t size, const char *name);
// Loads Lua text that `reader` hands out, as LoadSandboxText does.
int LoadSandboxReader(lua_State *L, lua_Reader reader, void *data, const char *name);
// What an error caught costs, in instructions: the exception that carries it
// unwinds through the C++ runtime, 2 to 4 microseconds under Wine. Charged
// wherever code goes on after an error (pcall, xpcall, coroutine.resume,
// loadstring and load of text that does not parse, a failing library).
const int64_t SANDBOX_CAUGHT_ERROR_WORK = 1000;
// The most one load hands the parser at a time.
const size_t SANDBOX_LOAD_PIECE = 4096;
// The steady clock in microseconds, the default of LuaState::SetClock.
int64_t SteadyClockMicroseconds();
