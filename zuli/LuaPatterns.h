#pragma once

struct lua_State;

namespace zuli
{
// Replaces string.find, string.match, string.gmatch and string.gsub by versions that behave exactly like Lua's own
// (the same patterns, results and error texts) but look at the runtime's stop and interrupt requests while they
// work. Lua's matcher runs in C without executing Lua instructions, so the count hook never sees it, and a pattern
// that backtracks over a long subject could run for hours.
//
// Call once on a new state, after the standard libraries are open and before any script runs.
void installInterruptiblePatterns(lua_State* L);
} // namespace zuli
