#pragma once

#include "ClockScheduler.h"
#include "LuaMemoryBudget.h"
#include "MetroTable.h"
#include "RuntimeHostApi.h"
#include "TimeSource.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

namespace zuli
{
struct CompletionRequest;
struct CompletionItem;

struct RunResult
{
    bool ok = false;
    std::string error;
    // Traceback text for run-time errors; empty for load errors and successes.
    std::string traceback;
};

// The one Lua state of the script runtime with everything scripts reach through it: the clock scheduler, the metro
// table, the host interface and the console and error callbacks. Every new state gets all standard libraries, the
// bindings (tables `zuli` and `k`, global `print`) and the built-in scripts and modules.
//
// Scripts arrive from the network and may be mistaken or hostile, so the state is guarded: code loads as text only
// (every loader refuses precompiled chunks), an instruction-count hook that scripts cannot remove lets any thread end
// Lua work that does not return (pattern matching included), and the state's memory is bounded (past the bound
// allocation fails with Lua's "not enough memory" error and the runtime carries on).
//
// Threads: constructed on any thread, then used from one worker thread only (run, reset, tick, the accessors and
// every callback). requestStop, interrupt and interruptCount are the exceptions: any thread may call them to end Lua
// work that does not return.
class LuaRuntime
{
public:
    using ConsoleCallback = std::function<void(const std::string& stream, const std::string& text)>;
    using ErrorCallback = std::function<void(const std::string& message)>;

    // Takes ownership of the host; without one the runtime keeps loops in memory. Scripts may hold up to
    // memoryLimitBytes (by default what KOVO_ZULI_RUNTIME_LUA_MEMORY_MB asks for, else 512 MiB). Throws
    // std::runtime_error when the Lua state or its built-in scripts cannot be made.
    explicit LuaRuntime(std::unique_ptr<RuntimeHostApi> host = nullptr, TimeSource time = steadyTimeSource(),
                        std::size_t memoryLimitBytes = luaMemoryLimitFromEnvironment());
    ~LuaRuntime();

    LuaRuntime(const LuaRuntime&) = delete;
    LuaRuntime& operator=(const LuaRuntime&) = delete;

    // Loads code as text (precompiled chunks are refused) and runs it; errors never escape.
    RunResult run(const std::string& code, const std::string& chunkName);
    // Forgets scheduled coroutines and metros and replaces the Lua state; the host, its loops and tempo, the clock's
    // tempo and both callbacks stay. Throws std::runtime_error when the new state cannot be made; the runtime is
    // then without a state until a later reset succeeds (run answers an error, tick does nothing).
    void reset();
    // Delivers due clock wake-ups and metro ticks into Lua.
    void tick();
    // Completion items for the word before the request's cursor, from the live state (CodeCompletion.cpp). No
    // items without a state; throws std::runtime_error when Lua fails during the lookup.
    std::vector<CompletionItem> complete(const CompletionRequest& request);

    void setConsoleCallback(ConsoleCallback callback);
    void setErrorCallback(ErrorCallback callback);

    // For shutdown: ends the Lua work running now with the error "script stopped", and from then on run answers
    // that error at once, tick does nothing and the bindings no longer reach the host. Any thread.
    void requestStop();
    // Ends only the run or tick in progress with the error "script interrupted" (a chunk that never returns);
    // later work runs normally. Building a new state for reset is never interrupted. Any thread.
    void interrupt();
    // How many interrupts there have been. Any thread.
    std::uint64_t interruptCount() const;
    // Work from now on counts as begun when the interrupt count was count, so an interrupt made after that ends it
    // even if the work has not started yet. The server pins the count it reads when it takes a request from its
    // queue, under the lock with which a reset arriving interrupts. Worker thread.
    void pinInterruptCount(std::uint64_t count);

    std::size_t memoryLimitBytes() const { return memory.limitBytes(); }

    bool hasState() const { return state != nullptr; }
    // The live Lua state for worker-thread helpers such as completion; null after a failed reset.
    lua_State* luaState() const { return state; }

    // For the bindings, on the worker thread.
    ClockScheduler& clockScheduler() { return clock; }
    MetroTable& metroTable() { return metros; }
    // Throws std::runtime_error "script stopped" once a stop was requested, so a binding that runs after a stop
    // (which the host's owner may no longer serve) answers a failure instead of calling the host.
    RuntimeHostApi& hostApi();
    // Passes text to the console callback; an exception from the callback is swallowed so it never unwinds Lua.
    void emitConsole(const std::string& stream, const std::string& text);
    void emitError(const std::string& message);
    // Calls clock.transport.start or .stop when it is a function, on the calling Lua thread L (a binding may run
    // inside a coroutine); answers false when the call failed.
    bool callClockTransport(lua_State* L, const char* name);
    // Steady-clock seconds on the scheduler's time base.
    double nowSeconds() const;

    static constexpr const char* kStoppedMessage = "script stopped";
    static constexpr const char* kInterruptedMessage = "script interrupted";

    // The stop or interrupt error that the Lua work on L must end with now, or null.
    static const char* pendingInterruptionOf(lua_State* L);
    // Raises message as a Lua error with the caller's position, as luaL_error does, but makes the message past
    // the memory bound so that it cannot turn into a memory error. Does not return.
    static int raiseError(lua_State* L, const char* message);

private:
    void createLuaState();
    bool callClockResume(std::int32_t id, double value);
    bool callMetroTick(std::int32_t index, std::int32_t stage);
    void clockTickCallback(std::int32_t id, double value);
    void metroTickCallback(std::int32_t index, std::int32_t stage);
    // Runs a trampoline in protected mode over the top arguments of L; an error text goes to the error callback.
    bool callProtected(lua_State* L, int (*trampoline)(lua_State*), int argumentCount);
    const char* pendingInterruption() const;
    void beginLuaWork();

    LuaMemoryBudget memory;
    lua_State* state = nullptr;
    TimeSource time;
    ClockScheduler clock;
    MetroTable metros;
    std::unique_ptr<RuntimeHostApi> host;
    ConsoleCallback consoleCallback;
    ErrorCallback errorCallback;

    std::atomic<bool> stopRequested{false};
    std::atomic<std::uint64_t> interruptGeneration{0};
    // The interrupt generation when the current run or tick began, and the one pinned by the server; worker
    // thread only.
    std::uint64_t workGeneration = 0;
    std::uint64_t pinnedGeneration = 0;
    bool generationPinned = false;
    // While the built-in scripts of a new state load, only a stop ends Lua work.
    bool buildingState = false;
};
} // namespace zuli
