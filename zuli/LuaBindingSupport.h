#pragma once

// Helpers shared by the binding sources. Lua reports errors by a long jump, so a binding reads and checks all of
// its arguments before it makes any object with a destructor, and host calls are guarded so that no C++
// exception unwinds through Lua's frames.

#include "HostResult.h"
#include "LuaRuntime.h"

#include <lua.hpp>

#include <cstdint>
#include <exception>
#include <limits>
#include <string>

namespace zuli::bindings
{
inline LuaRuntime& runtimeOf(lua_State* L)
{
    return *static_cast<LuaRuntime*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// nil and a text: the answer of every k function that fails.
inline int pushFailure(lua_State* L, const char* text)
{
    lua_pushnil(L);
    lua_pushstring(L, text);
    return 2;
}

inline int pushFailure(lua_State* L, const std::string& text)
{
    lua_pushnil(L);
    lua_pushlstring(L, text.data(), text.size());
    return 2;
}

// Script integers are 64-bit; a value outside the 32-bit range saturates instead of wrapping.
inline std::int32_t saturateToInt32(lua_Integer value)
{
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// A loop id outside the 32-bit range names no loop; 0 is never handed out, so the host answers "invalid loop_id".
inline int toLoopId(lua_Integer value)
{
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return 0;
    return static_cast<int>(value);
}

// Runs a host operation and turns an exception into a failed result.
template <typename Operation> auto guardedHostCall(Operation&& operation) -> decltype(operation())
{
    using Result = decltype(operation());
    try
    {
        return operation();
    }
    catch (const std::exception& e)
    {
        return Result::failure(std::string("host operation failed: ") + e.what());
    }
    catch (...)
    {
        return Result::failure("host operation failed");
    }
}

void registerClockTable(lua_State* L, LuaRuntime& runtime);
void registerLoopTable(lua_State* L, LuaRuntime& runtime);
int print(lua_State* L);
} // namespace zuli::bindings
