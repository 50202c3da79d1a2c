#pragma once

struct lua_State;

namespace zuli
{
class LuaRuntime;

// Installs the global tables `zuli` (clock and metro internals) and `k` (loops and engine) and the global `print`
// into a fresh state. Every function of `zuli` and `k` carries the runtime's address as its one upvalue.
// Worker thread.
void registerApi(lua_State* L, LuaRuntime& runtime);
} // namespace zuli
