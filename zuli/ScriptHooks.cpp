#include "ScriptHooks.h"

#include "LuaRuntime.h"

#include <lua.hpp>

#include <algorithm>
#include <limits>

namespace zuli
{
namespace
{
// Registry field holding the scripts' hooks: a table with weak keys from thread to the thread's hook record, a
// table {function, mask, count, counted} of plain values. A script can reach it (debug.getregistry), so nothing in
// it is trusted beyond its type: tampering can only make the script's own hook misbehave.
constexpr const char* kScriptHooksKey = "zuli.scriptHooks";
const char* const kEventNames[] = {"call", "return", "line", "count", "tail call"};
constexpr int kScriptMaskBits = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT;

enum RecordField
{
    kFunctionField = 1,
    kMaskField = 2,
    kCountField = 3,
    kCountedField = 4
};

struct ScriptHook
{
    bool present = false;
    int mask = 0;  // the events the script asked for, in Lua's mask bits
    int count = 0; // the script's count, as it gave it
    // Instructions counted towards the script's count since its hook last ran.
    lua_Integer counted = 0;
};

// The hook count that serves a script's count: the count itself below the runtime's interval, else its largest
// divisor below that, so both the script's events and the runtime's looks arrive in time. The runtime's own
// interval is never used, which tells a thread without a script hook apart cheaply.
int intervalFor(const ScriptHook& hook)
{
    if (!hook.present || (hook.mask & LUA_MASKCOUNT) == 0 || hook.count < 1)
        return kRuntimeHookInterval;
    if (hook.count < kRuntimeHookInterval)
        return hook.count;
    for (int divisor = kRuntimeHookInterval - 1; divisor > 1; --divisor)
        if (hook.count % divisor == 0)
            return divisor;
    return 1;
}

void runtimeHook(lua_State* L, lua_Debug* ar);

// Sets the thread's hook for the script hook it has (or none); the runtime's count is always part of it. Setting a
// hook restarts its instruction count, so nothing is set when the hook is already right: a line hook would
// otherwise hold the count back for ever.
void applyHook(lua_State* thread, const ScriptHook& hook)
{
    const int mask = (hook.present ? hook.mask : 0) | LUA_MASKCOUNT;
    const int interval = intervalFor(hook);
    if (lua_gethook(thread) != runtimeHook || lua_gethookmask(thread) != mask || lua_gethookcount(thread) != interval)
        lua_sethook(thread, runtimeHook, mask, interval);
}

void pushHookTable(lua_State* L)
{
    if (!luaL_getsubtable(L, LUA_REGISTRYINDEX, kScriptHooksKey))
    {
        lua_pushliteral(L, "k");
        lua_setfield(L, -2, "__mode");
        lua_pushvalue(L, -1);
        lua_setmetatable(L, -2);
    }
}

lua_Integer integerField(lua_State* L, int record, int field)
{
    lua_rawgeti(L, record, field);
    const lua_Integer value = lua_tointegerx(L, -1, nullptr);
    lua_pop(L, 1);
    return value;
}

int intField(lua_State* L, int record, int field)
{
    const lua_Integer value = integerField(L, record, field);
    return static_cast<int>(
        std::clamp<lua_Integer>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Pushes the hook record of thread (a table, or nil) onto L and reads it.
ScriptHook pushScriptHook(lua_State* L, lua_State* thread)
{
    pushHookTable(L);
    if (L == thread)
    {
        lua_pushthread(L);
    }
    else
    {
        luaL_checkstack(thread, 1, "not enough stack");
        lua_pushthread(thread);
        lua_xmove(thread, L, 1);
    }
    lua_rawget(L, -2);
    lua_remove(L, -2);
    ScriptHook hook;
    if (lua_istable(L, -1))
    {
        const int record = lua_gettop(L);
        hook.present = true;
        hook.mask = intField(L, record, kMaskField) & kScriptMaskBits;
        hook.count = intField(L, record, kCountField);
        hook.counted = integerField(L, record, kCountedField);
    }
    return hook;
}

void raiseInterruption(lua_State* L, const char* reason)
{
    // Look at every instruction from now on, so a pcall in a loop cannot swallow the error for long.
    lua_sethook(L, runtimeHook, lua_gethookmask(L) | LUA_MASKCOUNT, 1);
    LuaRuntime::raiseError(L, reason);
}

// Calls the function of the hook record on top of the stack, as Lua's own debug library calls a hook.
void callScriptHook(lua_State* L, lua_Debug* ar)
{
    if (lua_rawgeti(L, -1, kFunctionField) != LUA_TFUNCTION)
    {
        lua_pop(L, 1);
        return;
    }
    lua_pushstring(L, kEventNames[ar->event]);
    if (ar->currentline >= 0)
        lua_pushinteger(L, ar->currentline);
    else
        lua_pushnil(L);
    lua_getinfo(L, "lS", ar);
    lua_call(L, 2, 0);
}

void runtimeHook(lua_State* L, lua_Debug* ar)
{
    // Every event looks, not only the count: instructions that a script's hook function runs count down the same
    // counter but can raise no event, so with a line hook the count can keep running out inside it.
    if (const char* reason = LuaRuntime::pendingInterruptionOf(L))
    {
        raiseInterruption(L, reason);
        return;
    }
    const int mask = lua_gethookmask(L);
    const int count = lua_gethookcount(L);
    if (mask == LUA_MASKCOUNT && count == kRuntimeHookInterval)
        return; // the runtime's hook alone

    const int top = lua_gettop(L);
    const ScriptHook hook = pushScriptHook(L, L);
    // Back to the thread's own setting after an interruption ended, or on a coroutine that inherited its creator's.
    applyHook(L, hook);
    if (hook.present && hook.mask != 0)
    {
        if (ar->event == LUA_HOOKCOUNT)
        {
            if ((hook.mask & LUA_MASKCOUNT) != 0)
            {
                const lua_Integer counted = hook.counted + count;
                const bool due = counted >= hook.count;
                lua_pushinteger(L, due ? 0 : counted);
                lua_rawseti(L, -2, kCountedField);
                if (due)
                    callScriptHook(L, ar);
            }
        }
        else
        {
            // Tail calls are reported under the call mask.
            const int event = ar->event == LUA_HOOKTAILCALL ? LUA_HOOKCALL : ar->event;
            if ((hook.mask & (1 << event)) != 0)
                callScriptHook(L, ar);
        }
    }
    lua_settop(L, top);
}

int maskOf(const char* letters, int count)
{
    int mask = 0;
    for (const char* letter = letters; *letter != '\0'; ++letter)
    {
        if (*letter == 'c')
            mask |= LUA_MASKCALL;
        else if (*letter == 'r')
            mask |= LUA_MASKRET;
        else if (*letter == 'l')
            mask |= LUA_MASKLINE;
    }
    if (count > 0)
        mask |= LUA_MASKCOUNT;
    return mask;
}

// debug.sethook ([thread,] hook, mask [, count]) and debug.sethook ([thread]) as in Lua, keeping the runtime's hook.
int setHook(lua_State* L)
{
    raisePendingInterruption(L);
    int first = 1;
    lua_State* thread = L;
    if (lua_isthread(L, 1))
    {
        thread = lua_tothread(L, 1);
        first = 2;
    }
    const bool removing = lua_isnoneornil(L, first);
    int mask = 0;
    int count = 0;
    if (removing)
    {
        lua_settop(L, first);
    }
    else
    {
        const char* letters = luaL_checkstring(L, first + 1);
        luaL_checktype(L, first, LUA_TFUNCTION);
        count = static_cast<int>(luaL_optinteger(L, first + 2, 0));
        mask = maskOf(letters, count);
    }
    pushHookTable(L);
    luaL_checkstack(thread, 1, "not enough stack");
    lua_pushthread(thread);
    lua_xmove(thread, L, 1);
    ScriptHook hook;
    if (removing)
    {
        lua_pushnil(L);
    }
    else
    {
        hook = ScriptHook{true, mask, count, 0};
        lua_createtable(L, 4, 0);
        lua_pushvalue(L, first);
        lua_rawseti(L, -2, kFunctionField);
        lua_pushinteger(L, mask);
        lua_rawseti(L, -2, kMaskField);
        lua_pushinteger(L, count);
        lua_rawseti(L, -2, kCountField);
        lua_pushinteger(L, 0);
        lua_rawseti(L, -2, kCountedField);
    }
    lua_rawset(L, -3);
    applyHook(thread, hook);
    return 0;
}

// debug.gethook ([thread]): the script's own hook, mask and count; fail when it set none.
int getHook(lua_State* L)
{
    lua_State* thread = lua_isthread(L, 1) ? lua_tothread(L, 1) : L;
    const ScriptHook hook = pushScriptHook(L, thread);
    if (!hook.present || hook.mask == 0)
    {
        luaL_pushfail(L);
        return 1;
    }
    lua_rawgeti(L, -1, kFunctionField);
    char letters[4];
    int used = 0;
    if ((hook.mask & LUA_MASKCALL) != 0)
        letters[used++] = 'c';
    if ((hook.mask & LUA_MASKRET) != 0)
        letters[used++] = 'r';
    if ((hook.mask & LUA_MASKLINE) != 0)
        letters[used++] = 'l';
    letters[used] = '\0';
    lua_pushstring(L, letters);
    lua_pushinteger(L, hook.count);
    return 3;
}
} // namespace

void installRuntimeHook(lua_State* L)
{
    lua_sethook(L, runtimeHook, LUA_MASKCOUNT, kRuntimeHookInterval);
    const int top = lua_gettop(L);
    // Made now, so the hook never has to allocate it.
    pushHookTable(L);
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    if (lua_getfield(L, -1, "debug") == LUA_TTABLE)
    {
        lua_pushcfunction(L, setHook);
        lua_setfield(L, -2, "sethook");
        lua_pushcfunction(L, getHook);
        lua_setfield(L, -2, "gethook");
    }
    lua_settop(L, top);
}

void raisePendingInterruption(lua_State* L)
{
    if (const char* reason = LuaRuntime::pendingInterruptionOf(L))
        raiseInterruption(L, reason);
}
} // namespace zuli
