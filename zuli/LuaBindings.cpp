/*
 * Lets scripts drive the runtime's clock scheduler and metro table and sends printed text to its
 * console. Registration stores the runtime's address in each `zuli` closure; a call then reads its
 * arguments from the Lua stack, clamps ids and counts to 32 bits and passes them on to the object
 * it reaches through that address. Two calls, start and stop, also report back into the script
 * after changing the scheduler. `print` carries no address of its own and looks the runtime up
 * through a global, which it compares with the state's extra space.
 */
#include "LuaBindings.h"

#include "LuaBindingSupport.h"

namespace zuli
{
void registerApi(lua_State* L, LuaRuntime& runtime)
{
    bindings::registerClockTable(L, runtime);
    bindings::registerLoopTable(L, runtime);
    // Pushed without an upvalue, so runtimeOf must not be used in print.
    lua_pushcfunction(L, bindings::print);
    lua_setglobal(L, "print");
}

namespace bindings
{
namespace
{
int scheduleSleep(lua_State* L)
{
    const lua_Integer id = luaL_checkinteger(L, 1);
    const double seconds = luaL_checknumber(L, 2);
    runtimeOf(L).clockScheduler().scheduleSleep(saturateToInt32(id), seconds);
    return 0;
}

int scheduleSync(lua_State* L)
{
    const lua_Integer id = luaL_checkinteger(L, 1);
    const double beat = luaL_checknumber(L, 2);
    // A missing or nil third argument gives offset 0.
    const double offset = luaL_optnumber(L, 3, 0.0);
    runtimeOf(L).clockScheduler().scheduleSync(saturateToInt32(id), beat, offset);
    return 0;
}

int cancel(lua_State* L)
{
    const lua_Integer id = luaL_checkinteger(L, 1);
    runtimeOf(L).clockScheduler().cancel(saturateToInt32(id));
    return 0;
}

int setSource(lua_State* L)
{
    const lua_Integer source = luaL_checkinteger(L, 1);
    LuaRuntime& runtime = runtimeOf(L);
    if (source == 0)
    {
        runtime.clockScheduler().setSourceInternal();
        return 0;
    }
    if (source == 1)
    {
        runtime.clockScheduler().setSourceMidi();
        runtime.emitConsole("info", "clock source 'midi' is unsupported in first pass");
        return 0;
    }
    // Reached for values other than 0 and 1. luaL_error does not return, and no object with a
    // destructor is alive here.
    return luaL_error(L, "invalid clock source");
}

int getTimeBeats(lua_State* L)
{
    lua_pushnumber(L, runtimeOf(L).clockScheduler().getBeats());
    return 1;
}

int getTempo(lua_State* L)
{
    lua_pushnumber(L, runtimeOf(L).clockScheduler().getTempo());
    return 1;
}

// Steady-clock seconds on the schedulers' time base; process time would stand still while a script waits.
int getTimeSeconds(lua_State* L)
{
    lua_pushnumber(L, runtimeOf(L).nowSeconds());
    return 1;
}

int internalSetTempo(lua_State* L)
{
    const double bpm = luaL_checknumber(L, 1);
    runtimeOf(L).clockScheduler().setTempo(bpm);
    return 0;
}

int internalStart(lua_State* L)
{
    LuaRuntime& runtime = runtimeOf(L);
    // The scheduler starts before the script is told, so a handler that asks for the beat already
    // sees a started clock.
    runtime.clockScheduler().startInternal();
    runtime.callClockTransport(L, "start");
    return 0;
}

int internalStop(lua_State* L)
{
    LuaRuntime& runtime = runtimeOf(L);
    runtime.clockScheduler().stopInternal();
    runtime.callClockTransport(L, "stop");
    return 0;
}

// Scripts number metros from 1; 0 and 1 both name the first one.
std::int32_t metroIndex(lua_Integer index)
{
    // Testing before subtracting keeps the smallest 64-bit integer from overflowing. Index 5 gives
    // 4, while -3 gives 0.
    return saturateToInt32(index > 1 ? index - 1 : 0);
}

int metroStart(lua_State* L)
{
    const lua_Integer index = luaL_checkinteger(L, 1);
    const double seconds = luaL_checknumber(L, 2);
    const lua_Integer count = luaL_checkinteger(L, 3);
    const lua_Integer stage = luaL_checkinteger(L, 4);
    runtimeOf(L).metroTable().start(metroIndex(index), seconds, saturateToInt32(count), saturateToInt32(stage));
    return 0;
}

int metroStop(lua_State* L)
{
    const lua_Integer index = luaL_checkinteger(L, 1);
    runtimeOf(L).metroTable().stop(metroIndex(index));
    return 0;
}

int metroClear(lua_State* L)
{
    runtimeOf(L).metroTable().clear();
    return 0;
}

const luaL_Reg kClockFunctions[] = {
    {"clock_schedule_sleep", scheduleSleep},
    {"clock_schedule_sync", scheduleSync},
    {"clock_cancel", cancel},
    {"clock_set_source", setSource},
    {"clock_get_time_beats", getTimeBeats},
    {"clock_get_tempo", getTempo},
    {"clock_internal_set_tempo", internalSetTempo},
    {"clock_internal_start", internalStart},
    {"clock_internal_stop", internalStop},
    {"metro_start", metroStart},
    {"metro_stop", metroStop},
    {"metro_clear", metroClear},
    {"clock_get_time_seconds", getTimeSeconds},
    {nullptr, nullptr},
};
} // namespace

void registerClockTable(lua_State* L, LuaRuntime& runtime)
{
    lua_newtable(L);
    lua_pushlightuserdata(L, &runtime);
    // Copies the light userdata into each closure as upvalue 1 and pops it, which leaves the table
    // on top for lua_setglobal. The closures hold a bare address, so the runtime must outlive
    // calls into this state.
    luaL_setfuncs(L, kClockFunctions, 1);
    lua_setglobal(L, "zuli");
}

int print(lua_State* L)
{
    // Taken before the global is pushed, or the host value would be printed as an extra argument.
    const int count = lua_gettop(L);
    lua_getglobal(L, "__zuli_host");
    // Only the runtime that owns this state is trusted behind the global.
    LuaRuntime* runtime = nullptr;
    if (lua_islightuserdata(L, -1))
    {
        void* candidate = lua_touserdata(L, -1);
        if (candidate == *static_cast<void**>(lua_getextraspace(L)))
            runtime = static_cast<LuaRuntime*>(candidate);
    }
    lua_pop(L, 1);

    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= count; ++i)
    {
        if (i > 1)
            luaL_addchar(&buffer, '\t');
        // Pushes the text form, honouring __tostring, and luaL_addvalue pops it again; the buffer
        // needs that balance. print("a", 1) builds "a", a tab, "1".
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    if (runtime != nullptr)
    {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        // The std::string is made after the last Lua call that can raise, so no long jump skips
        // its destructor. The result stays on the stack meanwhile, which keeps text valid.
        runtime->emitConsole("stdout", std::string(text, length));
    }
    return 0;
}
} // namespace bindings
} // namespace zuli
