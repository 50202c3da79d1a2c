#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kovo
{
// A stop request that also cuts short the sleeps of the thread it stops, so that a thread which idles
// or backs off between retries notices the request at once instead of after its sleep.
// request() and clear() from the controlling thread; isRequested() and sleepFor() from the worker.
class StopSignal
{
public:
    void request()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            requested.store(true, std::memory_order_relaxed);
        }
        wake.notify_all();
    }

    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        requested.store(false, std::memory_order_relaxed);
    }

    bool isRequested() const noexcept { return requested.load(std::memory_order_relaxed); }

    // Sleeps for the duration unless a stop is requested first; answers whether a stop was requested.
    template <typename Rep, typename Period> bool sleepFor(std::chrono::duration<Rep, Period> duration)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return wake.wait_for(lock, duration, [this] { return requested.load(std::memory_order_relaxed); });
    }

private:
    std::atomic<bool> requested{false};
    std::mutex mutex;
    std::condition_variable wake;
};
} // namespace kovo
