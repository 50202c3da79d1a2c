#pragma once

#include "SpinLock.h"

#include <memory>
#include <utility>

namespace kovo::realtime
{
// An immutable value published whole: writers build a new one and swap it in, readers take a shared
// reference and keep reading it while it is replaced. Readers never see a half-built value.
//
// The pointer is guarded by a short spin lock held only for a reference-count increment or a pointer swap,
// never for an allocation or a release: the standard library's atomic shared_ptr functions take a mutex
// from a pool instead, which the audio thread must not wait on. The value a writer replaces is released
// after the lock is dropped, on the writer's thread unless a reader still holds it.
template <typename T> class AtomicSnapshot
{
public:
    using Pointer = std::shared_ptr<const T>;

    AtomicSnapshot() = default;
    explicit AtomicSnapshot(Pointer initial) : current(std::move(initial)) {}
    AtomicSnapshot(const AtomicSnapshot&) = delete;
    AtomicSnapshot& operator=(const AtomicSnapshot&) = delete;

    Pointer load() const noexcept
    {
        SpinLockGuard guard(lock);
        return current;
    }

    void store(Pointer next) noexcept
    {
        {
            SpinLockGuard guard(lock);
            current.swap(next);
        }
        // next now holds the previous value; it is released here, outside the lock.
    }

    // The audio thread's store: it never waits for the lock. False, with nothing changed, when a reader holds the
    // lock at this moment; the caller publishes again later.
    bool tryStore(Pointer next) noexcept
    {
        if (!lock.tryLock())
            return false;
        current.swap(next);
        lock.unlock();
        return true;
    }

    void publish(T value) { store(std::make_shared<const T>(std::move(value))); }

private:
    mutable SpinLock lock;
    Pointer current;
};
} // namespace kovo::realtime
