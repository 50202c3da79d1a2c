#pragma once

struct lua_State;

namespace zuli
{
// Replaces every way a script loads code from a string or a file (load, loadfile, dofile and the Lua-file searcher
// of require) by a version that accepts source text only. A precompiled chunk is refused with Lua's own "attempt to
// load a binary chunk" error: Lua does not check precompiled code, and a damaged chunk crashes the process. Text
// chunks load exactly as before. Native modules (package.loadlib and require's C searchers) are left as they are.
//
// Call once on a new state, after the standard libraries are open and before any script runs.
void installTextOnlyLoaders(lua_State* L);
} // namespace zuli
