#pragma once

#include <lua.hpp>

#include <string>

namespace zuli::testing
{
// What a stock Lua state with the standard libraries answers for a chunk that returns one text: the reference the
// runtime's replaced library functions are held to. The chunk name matches the runtime fixture's ("test").
inline std::string stockLuaAnswer(const std::string& chunk)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string answer;
    if ((luaL_loadbuffer(L, chunk.data(), chunk.size(), "test") || lua_pcall(L, 0, 1, 0)) == LUA_OK &&
        lua_isstring(L, -1))
        answer = lua_tostring(L, -1);
    else
        answer = std::string("stock Lua failed: ") + (lua_isstring(L, -1) ? lua_tostring(L, -1) : "?");
    lua_close(L);
    return answer;
}

// Lua's precompiled form of source, as string.dump makes it.
inline std::string precompiledChunk(const char* source)
{
    lua_State* L = luaL_newstate();
    luaL_loadstring(L, source);
    std::string bytes;
    lua_dump(
        L,
        [](lua_State*, const void* data, size_t size, void* out)
        {
            static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
            return 0;
        },
        &bytes, 0);
    lua_close(L);
    return bytes;
}

// A chunk defining describe(ok, ...): each result as type:value, or the error text, so two states compare exactly.
inline constexpr const char* kDescribeResults = R"lua(
local function describe(ok, ...)
    if not ok then return 'error: ' .. tostring((...)) end
    local values = table.pack(...)
    local parts = {}
    for i = 1, values.n do
        local v = values[i]
        parts[#parts + 1] = type(v) .. ':' .. (type(v) == 'function' and 'fn' or tostring(v))
    end
    return table.concat(parts, ',')
end
)lua";
} // namespace zuli::testing
