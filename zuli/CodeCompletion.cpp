#include "CodeCompletion.h"

#include "LuaRuntime.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <regex>
#include <stdexcept>

namespace zuli
{
namespace
{
// A name longer than this is no global anyone completes; cutting it keeps the alias scan's recursion shallow.
constexpr std::size_t kMaxScannedNameLength = 255;

bool isWordByte(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_';
}

bool isPrefixByte(unsigned char byte)
{
    return isWordByte(byte) || byte == '.' || byte == ':';
}

// The class "\s" matches in the alias patterns.
bool isSpaceByte(unsigned char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

struct CursorSpan
{
    std::size_t lineStart = 0;
    std::size_t cursor = 0;
};

CursorSpan locateCursor(const std::string& code, std::int32_t line, std::int32_t column)
{
    CursorSpan span;
    for (std::int32_t current = 1; current < line; ++current)
    {
        const auto feed = code.find('\n', span.lineStart);
        if (feed == std::string::npos)
            break; // fewer lines than asked: stay on the last one
        span.lineStart = feed + 1;
    }
    const auto feed = code.find('\n', span.lineStart);
    const std::size_t lineEnd = feed == std::string::npos ? code.size() : feed;
    span.cursor = span.lineStart + std::min(lineEnd - span.lineStart, static_cast<std::size_t>(column) - 1);
    return span;
}

// libstdc++'s regex matcher recurses once per repeated character, so a long run of spaces or name bytes in a
// large document could exhaust the worker's stack. Each run of white space becomes one byte (a line feed when
// it held one) and names are cut short; the patterns match the same lines in the result.
std::string scannableText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (isSpaceByte(byte))
        {
            bool hasFeed = false;
            for (; i < text.size() && isSpaceByte(static_cast<unsigned char>(text[i])); ++i)
                hasFeed = hasFeed || text[i] == '\n';
            out.push_back(hasFeed ? '\n' : ' ');
        }
        else if (isWordByte(byte))
        {
            const std::size_t start = i;
            while (i < text.size() && isWordByte(static_cast<unsigned char>(text[i])))
                ++i;
            out.append(text, start, std::min(i - start, kMaxScannedNameLength));
        }
        else
        {
            out.push_back(text[i++]);
        }
    }
    return out;
}

const char* kindOf(int luaType)
{
    if (luaType == LUA_TTABLE)
        return "module";
    if (luaType == LUA_TFUNCTION)
        return "function";
    return "variable";
}

struct WalkJob
{
    const std::string* tableName; // null: the global table itself
    const std::string* prefix;
    std::size_t limit;
    std::vector<CompletionItem>* items;
};

bool appendItem(std::vector<CompletionItem>& items, const char* key, std::size_t length, const char* kind) noexcept
{
    try
    {
        items.push_back({std::string(key, length), kind, {}, {}});
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// Runs under lua_pcall: the lookup of a named global may run an __index metamethod, and Lua errors long-jump.
// Nothing with a destructor lives in this frame.
int walkTrampoline(lua_State* L)
{
    auto* job = static_cast<WalkJob*>(lua_touserdata(L, 1));
    if (job->tableName == nullptr)
        lua_pushglobaltable(L);
    else if (lua_getglobal(L, job->tableName->c_str()) != LUA_TTABLE)
        return 0;
    const std::string& prefix = *job->prefix;
    lua_pushnil(L);
    while (lua_next(L, -2) != 0)
    {
        // Only string keys: lua_tolstring would turn a number key into a string and break the traversal.
        if (lua_type(L, -2) == LUA_TSTRING)
        {
            std::size_t length = 0;
            const char* key = lua_tolstring(L, -2, &length);
            if (length >= prefix.size() && std::memcmp(key, prefix.data(), prefix.size()) == 0 &&
                !appendItem(*job->items, key, length, kindOf(lua_type(L, -1))))
                return luaL_error(L, "not enough memory");
        }
        lua_pop(L, 1);
        if (job->items->size() >= job->limit)
            break;
    }
    return 0;
}

std::vector<CompletionItem> walkTable(lua_State* L, const std::string* tableName, const std::string& prefix,
                                      std::int32_t limit)
{
    std::vector<CompletionItem> items;
    WalkJob job{tableName, &prefix, static_cast<std::size_t>(std::max(limit, 1)), &items};
    const int top = lua_gettop(L);
    lua_pushcfunction(L, walkTrampoline);
    lua_pushlightuserdata(L, &job);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK)
    {
        std::string message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "completion failed";
        lua_settop(L, top);
        throw std::runtime_error(message);
    }
    lua_settop(L, top);
    std::sort(items.begin(), items.end(),
              [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
    return items;
}
} // namespace

std::string prefixAtCursor(const std::string& code, std::int32_t line, std::int32_t column)
{
    if (line < 1 || column < 1)
        return {};
    const CursorSpan span = locateCursor(code, line, column);
    std::size_t start = span.cursor;
    while (start > span.lineStart && isPrefixByte(static_cast<unsigned char>(code[start - 1])))
        --start;
    return code.substr(start, span.cursor - start);
}

std::string textBeforeCursor(const std::string& code, std::int32_t line, std::int32_t column)
{
    if (line < 1 || column < 1)
        return code;
    return code.substr(0, locateCursor(code, line, column).cursor);
}

AliasMap findLocalAliases(const std::string& text)
{
    static const std::regex memberPattern(
        R"((?:^|\n)\s*local\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([A-Za-z_][A-Za-z0-9_]*)\s*[:.]\s*[A-Za-z_][A-Za-z0-9_]*)",
        std::regex::ECMAScript);
    static const std::regex plainPattern(
        R"((?:^|\n)\s*local\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([A-Za-z_][A-Za-z0-9_]*))", std::regex::ECMAScript);
    const std::string scanned = scannableText(text);
    AliasMap aliases;
    const std::sregex_iterator end;
    for (std::sregex_iterator match(scanned.begin(), scanned.end(), memberPattern); match != end; ++match)
        aliases[(*match)[1].str()] = (*match)[2].str();
    for (std::sregex_iterator match(scanned.begin(), scanned.end(), plainPattern); match != end; ++match)
        aliases.emplace((*match)[1].str(), (*match)[2].str());
    return aliases;
}

std::vector<CompletionItem> collectGlobalCandidates(lua_State* L, const std::string& prefix, std::int32_t limit)
{
    return walkTable(L, nullptr, prefix, limit);
}

std::vector<CompletionItem> collectTableCandidates(lua_State* L, const std::string& name, const std::string& member,
                                                   std::int32_t limit)
{
    return walkTable(L, &name, member, limit);
}

std::vector<CompletionItem> LuaRuntime::complete(const CompletionRequest& request)
{
    if (state == nullptr || stopRequested.load(std::memory_order_relaxed))
        return {};
    beginLuaWork();
    // Completion must keep working while a script holds all it may.
    AllocationGrace grace(memory);
    const std::int32_t limit = std::max(request.maxItems, 1);
    const std::string prefix = prefixAtCursor(request.code, request.line, request.column);
    const auto split = prefix.find_last_of(".:");
    if (split != std::string::npos && split > 0)
    {
        const std::string base = prefix.substr(0, split);
        const std::string member = prefix.substr(split + 1);
        auto items = collectTableCandidates(state, base, member, limit);
        if (!items.empty())
            return items;
        const AliasMap aliases = findLocalAliases(textBeforeCursor(request.code, request.line, request.column));
        if (const auto alias = aliases.find(base); alias != aliases.end())
            return collectTableCandidates(state, alias->second, member, limit);
    }
    return collectGlobalCandidates(state, prefix, limit);
}
} // namespace zuli
