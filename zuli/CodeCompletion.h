#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct lua_State;

namespace zuli
{
// What the editor asks completion for: the whole source and a 1-based cursor (line, and column in bytes).
struct CompletionRequest
{
    std::string requestId;
    std::string code;
    std::int32_t line = 1;
    std::int32_t column = 1;
    std::string filename;
    std::int32_t maxItems = 64;
};

struct CompletionItem
{
    std::string label;
    // "module" for a table, "function" for a Lua or C function, "variable" for anything else.
    std::string kind;
    std::string detail;
    std::string insertText;
};

// Local name -> the global it stands for, from lines such as "local t = clock.transport" (t -> clock).
using AliasMap = std::unordered_map<std::string, std::string>;

// Every function here runs on the script runtime's worker thread, which owns the Lua state.

// The word (ASCII letters, digits, '_', '.', ':') that ends at the cursor, never reaching back past the line's
// start. A cursor below line or column 1 gives the empty word.
std::string prefixAtCursor(const std::string& code, std::int32_t line, std::int32_t column);

// The code from its start up to the cursor; all of it for a cursor below line or column 1.
std::string textBeforeCursor(const std::string& code, std::int32_t line, std::int32_t column);

// Member lines ("local a = b.c") map their name to the last such line's table; plain lines ("local a = b") add
// names not mapped yet. The text is scanned as text, not parsed as Lua.
AliasMap findLocalAliases(const std::string& text);

// The string keys of the global table that start with prefix, at most limit of them in traversal order, then
// sorted by label. Throws std::runtime_error when Lua fails (out of memory, a stop request).
std::vector<CompletionItem> collectGlobalCandidates(lua_State* L, const std::string& prefix, std::int32_t limit);

// The same walk over the global table called name (looked up as one name, dots included); no items when that
// global is not a table.
std::vector<CompletionItem> collectTableCandidates(lua_State* L, const std::string& name, const std::string& member,
                                                   std::int32_t limit);
} // namespace zuli
