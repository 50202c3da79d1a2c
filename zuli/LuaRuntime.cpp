#include "LuaRuntime.h"

#include "CoreLibraries.h"
#include "DefaultRuntimeHostApi.h"
#include "LuaBindings.h"
#include "LuaPatterns.h"
#include "ScriptHooks.h"
#include "TextOnlyLoaders.h"

#include <lua.hpp>

#include <initializer_list>
#include <stdexcept>

namespace zuli
{
namespace
{
constexpr const char* kHostGlobal = "__zuli_host";

LuaRuntime*& runtimeSlot(lua_State* L)
{
    return *static_cast<LuaRuntime**>(lua_getextraspace(L));
}

// Text of an error value without calling into Lua: an error object that is not a string or number gets a
// description, because a __tostring here would run outside protection.
std::string errorText(lua_State* L, int index)
{
    if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER)
    {
        lua_pushvalue(L, index);
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        std::string result(text, length);
        lua_pop(L, 1);
        return result;
    }
    return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

// Pushes global[name] and answers it when it is a table; otherwise leaves nothing and answers false.
bool pushGlobalTable(lua_State* L, const char* name)
{
    if (lua_getglobal(L, name) == LUA_TTABLE)
        return true;
    lua_pop(L, 1);
    return false;
}

// Calls global.field.field...(argument 1, argument 2); answers false when a step of the path is missing.
int callAtPath(lua_State* L, std::initializer_list<const char*> path)
{
    const auto last = path.end() - 1;
    for (auto step = path.begin(); step != path.end(); ++step)
    {
        const int wanted = step == last ? LUA_TFUNCTION : LUA_TTABLE;
        const int type = step == path.begin() ? lua_getglobal(L, *step) : lua_getfield(L, -1, *step);
        if (type != wanted)
        {
            lua_pushboolean(L, 0);
            return 1;
        }
    }
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 0);
    lua_pushboolean(L, 1);
    return 1;
}

int resumeTrampoline(lua_State* L)
{
    return callAtPath(L, {"clock", "resume"});
}

int metroTrampoline(lua_State* L)
{
    return callAtPath(L, {"metro", "event", "tick"});
}

// clock.transport[name](): nil is nothing to do, a function is called, anything else fails.
int transportTrampoline(lua_State* L)
{
    const char* name = lua_tostring(L, 1);
    if (!pushGlobalTable(L, "clock") || lua_getfield(L, -1, "transport") != LUA_TTABLE)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    const int type = lua_getfield(L, -1, name);
    if (type == LUA_TNIL || type != LUA_TFUNCTION)
    {
        lua_pushboolean(L, type == LUA_TNIL);
        return 1;
    }
    lua_call(L, 0, 0);
    lua_pushboolean(L, 1);
    return 1;
}
} // namespace

LuaRuntime::LuaRuntime(std::unique_ptr<RuntimeHostApi> hostApi, TimeSource timeSource, std::size_t memoryLimitBytes)
    : memory(memoryLimitBytes), time(std::move(timeSource)), clock(time), metros(time), host(std::move(hostApi))
{
    if (!host)
        host = makeDefaultRuntimeHostApi();
    createLuaState();
}

LuaRuntime::~LuaRuntime()
{
    // Finalizers run here, while the host and the callbacks still exist.
    if (state != nullptr)
        lua_close(state);
    state = nullptr;
}

void LuaRuntime::createLuaState()
{
    if (state != nullptr)
    {
        lua_close(state);
        state = nullptr;
    }
    // The bound is for scripts: the runtime's own set-up outside protected calls must not fail at it.
    UnboundedAllocations unbounded(memory);
    // Made by the auxiliary library for its panic and warning functions, then moved onto the bounded allocator,
    // which takes over the blocks made so far (they come from the same C allocator).
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        throw std::runtime_error("failed to create Lua state");
    memory.adopt(static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 +
                 static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB, 0)));
    lua_setallocf(L, &LuaMemoryBudget::allocate, &memory);
    // The hook finds the runtime through the thread's extra space; coroutines copy it from the main thread.
    runtimeSlot(L) = this;
    luaL_openlibs(L);
    installRuntimeHook(L);
    installTextOnlyLoaders(L);
    installInterruptiblePatterns(L);
    lua_pushlightuserdata(L, this);
    lua_setglobal(L, kHostGlobal);
    registerApi(L, *this);
    state = L;
    beginLuaWork();
    buildingState = true;
    try
    {
        loadCoreLibraries(L);
        buildingState = false;
    }
    catch (...)
    {
        buildingState = false;
        lua_close(L);
        state = nullptr;
        throw;
    }
}

RunResult LuaRuntime::run(const std::string& code, const std::string& chunkName)
{
    RunResult result;
    if (stopRequested.load(std::memory_order_relaxed))
    {
        result.error = kStoppedMessage;
        return result;
    }
    if (state == nullptr)
    {
        result.error = "Lua state unavailable; reset the runtime";
        return result;
    }
    lua_State* L = state;
    beginLuaWork();
    const int base = lua_gettop(L);
    // Text only: chunks arrive from the network, and a malformed precompiled chunk can crash the process.
    int loaded = LUA_OK;
    {
        AllocationGrace grace(memory);
        loaded = luaL_loadbufferx(L, code.data(), code.size(), chunkName.c_str(), "t");
    }
    if (loaded != LUA_OK)
    {
        UnboundedAllocations unbounded(memory);
        result.error = errorText(L, -1);
        lua_settop(L, base);
        return result;
    }
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK)
    {
        // A script stopped at the memory bound may still hold everything it made; the report must not fail.
        UnboundedAllocations unbounded(memory);
        result.error = errorText(L, -1);
        luaL_traceback(L, L, result.error.c_str(), 1);
        result.traceback = lua_tostring(L, -1);
        lua_settop(L, base);
        return result;
    }
    lua_settop(L, base);
    result.ok = true;
    return result;
}

void LuaRuntime::reset()
{
    clock.clear();
    metros.clear();
    createLuaState();
}

void LuaRuntime::tick()
{
    if (state == nullptr || stopRequested.load(std::memory_order_relaxed))
        return;
    beginLuaWork();
    clock.collectDue([this](std::int32_t id, double value) { clockTickCallback(id, value); });
    metros.tick([this](std::int32_t index, std::int32_t stage) { metroTickCallback(index, stage); });
}

void LuaRuntime::clockTickCallback(std::int32_t id, double value)
{
    if (!callClockResume(id, value))
        emitError("clock.resume callback failed");
}

void LuaRuntime::metroTickCallback(std::int32_t index, std::int32_t stage)
{
    // Lua counts metros and stages from 1.
    if (!callMetroTick(index + 1, stage + 1))
        emitError("metro.event.tick callback failed");
}

bool LuaRuntime::callProtected(lua_State* L, int (*trampoline)(lua_State*), int argumentCount)
{
    const int base = lua_gettop(L) - argumentCount;
    lua_pushcfunction(L, trampoline);
    lua_insert(L, base + 1);
    bool ok = false;
    if (lua_pcall(L, argumentCount, 1, 0) == LUA_OK)
    {
        ok = lua_toboolean(L, -1) != 0;
    }
    else
    {
        UnboundedAllocations unbounded(memory);
        emitError(errorText(L, -1));
    }
    lua_settop(L, base);
    return ok;
}

bool LuaRuntime::callClockResume(std::int32_t id, double value)
{
    if (state == nullptr)
        return false;
    lua_pushinteger(state, id);
    lua_pushnumber(state, value);
    return callProtected(state, resumeTrampoline, 2);
}

bool LuaRuntime::callMetroTick(std::int32_t index, std::int32_t stage)
{
    if (state == nullptr)
        return false;
    lua_pushinteger(state, index);
    lua_pushinteger(state, stage);
    return callProtected(state, metroTrampoline, 2);
}

bool LuaRuntime::callClockTransport(lua_State* L, const char* name)
{
    lua_pushstring(L, name);
    return callProtected(L, transportTrampoline, 1);
}

void LuaRuntime::setConsoleCallback(ConsoleCallback callback)
{
    consoleCallback = std::move(callback);
}

void LuaRuntime::setErrorCallback(ErrorCallback callback)
{
    errorCallback = std::move(callback);
}

void LuaRuntime::emitConsole(const std::string& stream, const std::string& text)
{
    if (!consoleCallback)
        return;
    try
    {
        consoleCallback(stream, text);
    }
    catch (...)
    {
        // Output is best effort; an exception must never unwind through Lua's frames.
    }
}

void LuaRuntime::emitError(const std::string& message)
{
    if (!errorCallback)
        return;
    try
    {
        errorCallback(message);
    }
    catch (...)
    {
    }
}

double LuaRuntime::nowSeconds() const
{
    return static_cast<double>(time()) / 1e9;
}

RuntimeHostApi& LuaRuntime::hostApi()
{
    if (stopRequested.load(std::memory_order_relaxed))
        throw std::runtime_error(kStoppedMessage);
    return *host;
}

void LuaRuntime::requestStop()
{
    stopRequested.store(true, std::memory_order_relaxed);
}

void LuaRuntime::interrupt()
{
    interruptGeneration.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t LuaRuntime::interruptCount() const
{
    return interruptGeneration.load(std::memory_order_relaxed);
}

void LuaRuntime::pinInterruptCount(std::uint64_t count)
{
    pinnedGeneration = count;
    generationPinned = true;
}

void LuaRuntime::beginLuaWork()
{
    workGeneration = generationPinned ? pinnedGeneration : interruptGeneration.load(std::memory_order_relaxed);
}

const char* LuaRuntime::pendingInterruption() const
{
    if (stopRequested.load(std::memory_order_relaxed))
        return kStoppedMessage;
    if (!buildingState && interruptGeneration.load(std::memory_order_relaxed) != workGeneration)
        return kInterruptedMessage;
    return nullptr;
}

const char* LuaRuntime::pendingInterruptionOf(lua_State* L)
{
    const LuaRuntime* runtime = runtimeSlot(L);
    return runtime != nullptr ? runtime->pendingInterruption() : nullptr;
}

int LuaRuntime::raiseError(lua_State* L, const char* message)
{
    LuaRuntime* runtime = runtimeSlot(L);
    const bool enforced = runtime != nullptr && runtime->memory.isEnforced();
    if (runtime != nullptr)
        runtime->memory.setEnforced(false);
    luaL_where(L, 1);
    lua_pushstring(L, message);
    lua_concat(L, 2);
    if (runtime != nullptr)
        runtime->memory.setEnforced(enforced);
    return lua_error(L);
}
} // namespace zuli
