#include "TextOnlyLoaders.h"

#include <lua.hpp>

#include <cstddef>

namespace zuli
{
namespace
{
// The stack slot that keeps the reader function's last piece alive while Lua parses it.
constexpr int kReaderPieceSlot = 5;

// The requested mode without the binary letter; Lua then refuses a precompiled chunk itself. Pushes the result.
const char* textOnly(lua_State* L, const char* mode)
{
    return luaL_gsub(L, mode, "b", "");
}

const char* readPiece(lua_State* L, void*, std::size_t* size)
{
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "reader function must return a string");
    lua_replace(L, kReaderPieceSlot);
    return lua_tolstring(L, kReaderPieceSlot, size);
}

// The loaded function with env as its first upvalue, or fail and the message.
int finishLoad(lua_State* L, int status, int envIndex)
{
    if (status != LUA_OK)
    {
        luaL_pushfail(L);
        lua_insert(L, -2);
        return 2;
    }
    if (envIndex != 0)
    {
        lua_pushvalue(L, envIndex);
        if (lua_setupvalue(L, -2, 1) == nullptr)
            lua_pop(L, 1);
    }
    return 1;
}

// load (chunk [, chunkname [, mode [, env]]])
int load(lua_State* L)
{
    std::size_t length = 0;
    const char* chunk = lua_tolstring(L, 1, &length);
    const char* mode = luaL_optstring(L, 3, "bt");
    const int envIndex = lua_isnone(L, 4) ? 0 : 4;
    int status = LUA_OK;
    if (chunk != nullptr)
    {
        const char* name = luaL_optstring(L, 2, chunk);
        status = luaL_loadbufferx(L, chunk, length, name, textOnly(L, mode));
    }
    else
    {
        const char* name = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_settop(L, kReaderPieceSlot);
        status = lua_load(L, readPiece, nullptr, name, textOnly(L, mode));
    }
    return finishLoad(L, status, envIndex);
}

// loadfile ([filename [, mode [, env]]])
int loadFile(lua_State* L)
{
    const char* name = luaL_optstring(L, 1, nullptr);
    const char* mode = luaL_optstring(L, 2, "bt");
    const int envIndex = lua_isnone(L, 3) ? 0 : 3;
    const int status = luaL_loadfilex(L, name, textOnly(L, mode));
    return finishLoad(L, status, envIndex);
}

int continueDoFile(lua_State* L, int, lua_KContext)
{
    return lua_gettop(L) - 1;
}

// dofile ([filename])
int doFile(lua_State* L)
{
    const char* name = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    if (luaL_loadfilex(L, name, "t") != LUA_OK)
        return lua_error(L);
    lua_callk(L, 0, LUA_MULTRET, 0, continueDoFile);
    return continueDoFile(L, 0, 0);
}

// require's second searcher: a Lua file on package.path. Upvalues: the package table and package.searchpath as
// the library made it.
int searchLuaFile(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    if (lua_tostring(L, -1) == nullptr)
        return luaL_error(L, "'package.%s' must be a string", "path");
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_pushstring(L, name);
    lua_pushvalue(L, -3);
    lua_call(L, 2, 2);
    if (lua_isnil(L, -2))
        return 1; // the list of places tried
    const char* fileName = lua_tostring(L, -2);
    if (luaL_loadfilex(L, fileName, "t") != LUA_OK)
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1), fileName,
                          lua_tostring(L, -1));
    lua_pushstring(L, fileName);
    return 2;
}
} // namespace

void installTextOnlyLoaders(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushcfunction(L, load);
    lua_setglobal(L, "load");
    lua_pushcfunction(L, loadFile);
    lua_setglobal(L, "loadfile");
    lua_pushcfunction(L, doFile);
    lua_setglobal(L, "dofile");

    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    if (lua_getfield(L, -1, "package") == LUA_TTABLE && lua_getfield(L, -1, "searchers") == LUA_TTABLE)
    {
        lua_pushvalue(L, -2);
        lua_getfield(L, -3, "searchpath");
        lua_pushcclosure(L, searchLuaFile, 2);
        lua_rawseti(L, -2, 2);
    }
    lua_settop(L, top);
}
} // namespace zuli
