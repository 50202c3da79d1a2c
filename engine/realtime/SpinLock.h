#pragma once

#include <atomic>

namespace kovo::realtime
{
// A short spin lock for guarding a copy or a swap of a few words between threads.
// Hold it only around constant-time work that never allocates; it spins without yielding.
class SpinLock
{
public:
    void lock() noexcept
    {
        for (;;)
        {
            if (!flag.exchange(true, std::memory_order_acquire))
                return;
            while (flag.load(std::memory_order_relaxed))
                pause();
        }
    }

    bool tryLock() noexcept { return !flag.load(std::memory_order_relaxed) && !flag.exchange(true, std::memory_order_acquire); }

    void unlock() noexcept { flag.store(false, std::memory_order_release); }

    // Lowercase aliases so std::lock_guard / std::unique_lock work with it.
    bool try_lock() noexcept { return tryLock(); }

private:
    static void pause() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    std::atomic<bool> flag{false};
};

// Scoped holder: the lock is released on every path out of the scope.
class SpinLockGuard
{
public:
    explicit SpinLockGuard(SpinLock& l) noexcept : lock(l) { lock.lock(); }
    ~SpinLockGuard() { lock.unlock(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock& lock;
};
} // namespace kovo::realtime
