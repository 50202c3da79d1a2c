#pragma once

struct lua_State;

namespace zuli
{
// Instructions between two looks of the runtime's hook at its stop and interrupt requests.
inline constexpr int kRuntimeHookInterval = 1000;

// Sets the runtime's instruction-count hook on the state's main thread (coroutines inherit it) and replaces
// debug.sethook and debug.gethook. Lua gives each thread a single hook, so a script's hook shares it with the
// runtime's instead of replacing it: the runtime's hook calls the script's function for the events it asked for, and
// debug.gethook reports only what the script set. debug.sethook() therefore removes the script's hook and keeps the
// runtime's, so an endless loop can always be ended. (A script's own hook function runs, as in Lua, with hooks off
// while it runs.)
//
// Call once on a new state, after the standard libraries are open.
void installRuntimeHook(lua_State* L);

// For C functions that can run long without executing a Lua instruction (pattern matching over a long subject):
// raises the stop or interrupt error when one is pending, as the hook would, and then keeps raising it.
void raisePendingInterruption(lua_State* L);
} // namespace zuli
