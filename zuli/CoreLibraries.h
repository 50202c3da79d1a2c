#pragma once

struct lua_State;

namespace zuli
{
// Prepares a fresh state: runs the built-in clock/metro script (globals `clock` and `metro`), registers the
// embedded library modules in package.preload, and runs the core script, which loads them into globals.
// Throws std::runtime_error naming the step that failed. Worker thread.
void loadCoreLibraries(lua_State* L);
} // namespace zuli
