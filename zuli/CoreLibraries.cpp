#include "CoreLibraries.h"

#include "EmbeddedLua.h"

#include <lua.hpp>

#include <stdexcept>
#include <string>

namespace zuli
{
namespace
{
// The value package.preload holds for each embedded module; require calls it with the module name.
int loadEmbeddedModule(lua_State* L)
{
    std::size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    if (length == 0)
        return luaL_error(L, "embedded core module name is empty");
    const EmbeddedModule* module = findEmbeddedModule(std::string_view(name, length));
    if (module == nullptr)
        return luaL_error(L, "embedded core module not found: %s", name);
    // The chunk names are literals of the generated table and end in a zero byte.
    if (luaL_loadbufferx(L, module->source.data(), module->source.size(), module->chunkName.data(), "t") != LUA_OK)
        return lua_error(L);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK)
        return lua_error(L);
    return 1;
}

// Runs a built-in script whose own text is its chunk name; answers the Lua message on failure.
bool runBuiltinScript(lua_State* L, std::string_view script, std::string& message)
{
    if (luaL_loadbufferx(L, script.data(), script.size(), script.data(), "t") == LUA_OK &&
        lua_pcall(L, 0, LUA_MULTRET, 0) == LUA_OK)
        return true;
    const char* text = lua_tostring(L, -1);
    message = text != nullptr ? text : "(error object is not a string)";
    lua_pop(L, 1);
    return false;
}
} // namespace

void loadCoreLibraries(lua_State* L)
{
    const int base = lua_gettop(L);
    std::string message;
    if (!runBuiltinScript(L, embeddedClockMetroScript(), message))
        throw std::runtime_error("failed to load builtin clock/metro lua: " + message);
    lua_settop(L, base);

    if (embeddedModuleCount() == 0)
        throw std::runtime_error("no embedded core lua modules available");
    if (lua_getglobal(L, "package") != LUA_TTABLE)
    {
        lua_settop(L, base);
        throw std::runtime_error("lua package table not available");
    }
    if (lua_getfield(L, -1, "preload") != LUA_TTABLE)
    {
        lua_settop(L, base);
        throw std::runtime_error("lua package.preload table not available");
    }
    const EmbeddedModule* modules = embeddedModules();
    for (std::size_t i = 0; i < embeddedModuleCount(); ++i)
    {
        lua_pushcfunction(L, loadEmbeddedModule);
        lua_setfield(L, -2, std::string(modules[i].name).c_str());
    }
    lua_settop(L, base);

    if (!runBuiltinScript(L, embeddedCoreScript(), message))
        throw std::runtime_error("failed to load core lua libs: " + message);
    lua_settop(L, base);
}
} // namespace zuli
