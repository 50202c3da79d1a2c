#pragma once

#include "LuaRuntime.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zuli::testing
{
// A runtime on simulated time with the in-memory host, recording console lines and error reports.
class RuntimeFixture : public ::testing::Test
{
protected:
    RuntimeFixture() : runtime(nullptr, clock.source())
    {
        recordConsole();
        runtime.setErrorCallback(
            [this](const std::string& message)
            {
                std::lock_guard<std::mutex> lock(mutex);
                errors.push_back(message);
            });
    }

    void recordConsole()
    {
        runtime.setConsoleCallback(
            [this](const std::string& stream, const std::string& text)
            {
                std::lock_guard<std::mutex> lock(mutex);
                console.emplace_back(stream, text);
            });
    }

    // Runs code, which prints once and then does not return, on another thread; once it has printed, ends it with
    // end (interrupt or requestStop) and answers the run's result.
    RunResult runUntilEnded(const std::string& code, void (LuaRuntime::*end)() = &LuaRuntime::interrupt)
    {
        std::promise<void> started;
        runtime.setConsoleCallback([&started](const std::string&, const std::string&) { started.set_value(); });
        auto run = std::async(std::launch::async, [&] { return runtime.run(code, "runaway"); });
        const bool printed = started.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(printed) << code;
        if (printed)
            (runtime.*end)();
        EXPECT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << code;
        recordConsole();
        return run.get();
    }

    // Runs code that must succeed and answers what it printed on stdout, one line per print call.
    std::string printed(const std::string& code)
    {
        takeConsole();
        const RunResult result = runtime.run(code, "test");
        EXPECT_TRUE(result.ok) << code << "\n" << result.error;
        std::string out;
        for (const auto& [stream, text] : takeConsole())
            if (stream == "stdout")
                out += (out.empty() ? "" : "\n") + text;
        return out;
    }

    void expectRuns(const std::string& code)
    {
        const RunResult result = runtime.run(code, "test");
        EXPECT_TRUE(result.ok) << code << "\n" << result.error;
    }

    std::vector<std::pair<std::string, std::string>> takeConsole()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(console, {});
    }

    std::vector<std::string> takeErrors()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(errors, {});
    }

    ManualClock clock;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> console;
    std::vector<std::string> errors;
    // Last, so finalizers that print still find the recorders.
    LuaRuntime runtime;
};
} // namespace zuli::testing
