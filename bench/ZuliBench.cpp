#include "LuaRuntime.h"
#include "RequestProtocol.h"

#include <lua.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// Typical text work of a live-coding script: parsing note names, splitting, replacing and finding.
constexpr const char* kTextWork = R"lua(
local line = 'c4 e4 g4 b4 | d5 f#5 a5 | key=value, tempo=120, swing=0.25 -- a comment'
local count = 0
for i = 1, 200 do
    for note, octave in line:gmatch('(%a#?)(%d)') do count = count + #note + octave end
    local key, value = line:match('(%w+)=(%w+)')
    count = count + #key + #value
    count = count + select(2, line:gsub('%s+', ' '))
    count = count + (line:find('tempo=', 1, true) or 0) + (line:find('%d+%.%d+') or 0)
    count = count + #(line:gsub('(%w+)=(%w+)', '%2=%1'))
end
return count
)lua";

double runStock(lua_State* L)
{
    const auto start = Clock::now();
    luaL_dostring(L, kTextWork);
    lua_settop(L, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double runRuntime(zuli::LuaRuntime& runtime)
{
    const auto start = Clock::now();
    runtime.run(kTextWork, "text");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The runtime's interruptible string.find, match, gmatch and gsub against Lua's own on the same script.
void BM_PatternFunctionsAgainstLuasOwn(benchmark::State& state)
{
    lua_State* stock = luaL_newstate();
    luaL_openlibs(stock);
    zuli::LuaRuntime runtime;
    double stockSeconds = 0.0;
    double runtimeSeconds = 0.0;
    for (auto _ : state)
    {
        stockSeconds += runStock(stock);
        runtimeSeconds += runRuntime(runtime);
    }
    lua_close(stock);
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["stock_ms"] = 1e3 * stockSeconds / iterations;
    state.counters["runtime_ms"] = 1e3 * runtimeSeconds / iterations;
    state.counters["runtime_over_stock"] = runtimeSeconds / stockSeconds;
}
BENCHMARK(BM_PatternFunctionsAgainstLuasOwn)->Unit(benchmark::kMillisecond);

// Runaway work of each kind, and how long an interrupt (what a reset request does first) takes to end it. The
// target is an answer within a second; of_one_second is the measured time as a share of that.
const char* const kRunaway[] = {
    "print('started') while true do end",
    "debug.sethook() print('started') while true do end",
    "debug.sethook(function() end, 'l') print('started') while true do end",
    "print('started') while true do pcall(function() while true do end end) end",
    "print('started') string.find(string.rep('a', 100000), string.rep('a-', 40) .. 'b')",
    "print('started') string.gsub(string.rep('a', 100000), string.rep('a?', 150) .. 'b', '')",
};

void BM_InterruptEndsRunawayWork(benchmark::State& state)
{
    zuli::LuaRuntime runtime;
    const char* code = kRunaway[state.range(0)];
    double seconds = 0.0;
    for (auto _ : state)
    {
        std::promise<void> started;
        runtime.setConsoleCallback([&](const std::string&, const std::string&) { started.set_value(); });
        auto run = std::async(std::launch::async, [&] { return runtime.run(code, "runaway"); });
        started.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto start = Clock::now();
        runtime.interrupt();
        run.wait();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        runtime.setConsoleCallback(nullptr);
    }
    const double latency = seconds / static_cast<double>(state.iterations());
    state.counters["latency_ms"] = 1e3 * latency;
    state.counters["of_one_second"] = latency;
    state.SetLabel(code);
}
BENCHMARK(BM_InterruptEndsRunawayWork)->DenseRange(0, 5)->Iterations(20)->Unit(benchmark::kMillisecond);

// The I/O thread scans every frame of up to 1 MiB for a reset request.
void BM_ResetRequestScan(benchmark::State& state)
{
    const std::string payload = R"({"type":"run_segment","requestId":"r","code":")" +
                                std::string(static_cast<std::size_t>(state.range(0)), 'x') + "\"}";
    for (auto _ : state)
        benchmark::DoNotOptimize(zuli::isResetRequest(payload));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ResetRequestScan)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
} // namespace
BENCHMARK_MAIN();
