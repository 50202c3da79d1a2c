/*
 * Lets tests check what other threads log or do. Each log line is stored under a mutex and then
 * wakes the waiters, while the queries read under the same mutex. For conditions that nobody
 * signals, eventually polls instead.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovo::testing
{
// Installs itself as the framework's logger for its lifetime and keeps every line, from any thread.
class LogCapture : public juce::Logger
{
public:
    // JUCE keeps one current logger as a plain pointer, so only one capture can be active at a
    // time and it must outlive the logging it watches.
    LogCapture() { juce::Logger::setCurrentLogger(this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger(nullptr); }

    // Returns a copy, so the caller can walk it without the lock while logging goes on.
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return captured;
    }

    bool contains(const std::string& line) const { return count(line) > 0; }

    int count(const std::string& line) const
    {
        std::lock_guard<std::mutex> guard(mutex);
        int n = 0;
        for (const auto& l : captured)
            n += l == line;
        return n;
    }

    bool anyStartsWith(const std::string& start) const
    {
        std::lock_guard<std::mutex> guard(mutex);
        // rfind from position 0 can only match at the start, so this tests the prefix without
        // searching the whole line.
        for (const auto& l : captured)
            if (l.rfind(start, 0) == 0)
                return true;
        return false;
    }

    // Waits (boundedly) until a line equal to `line` has been logged.
    bool waitFor(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The stored lines are checked before any waiting, so a line logged before the call
        // counts.
        return logged.wait_for(lock, limit,
                               [&]
                               {
                                   for (const auto& l : captured)
                                       if (l == line)
                                           return true;
                                   return false;
                               });
    }

private:
    void logMessage(const juce::String& message) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            captured.push_back(message.toStdString());
        }
        logged.notify_all();
    }

    mutable std::mutex mutex;
    mutable std::condition_variable logged;
    std::vector<std::string> captured;
};

// Waits (boundedly) for a condition that another thread makes true.
template <typename Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Runs on the calling thread without a lock, so the predicate must synchronise its own reads.
    // It is tested before the deadline and therefore runs at least once, even with a limit of 0.
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
} // namespace kovo::testing
