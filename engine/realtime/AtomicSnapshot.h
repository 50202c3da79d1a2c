#pragma once

#include <atomic>
#include <memory>

namespace kovo::realtime
{
// An immutable value published whole: writers build a new one and swap it in, readers take a shared
// reference and keep reading it while it is replaced. Readers never see a half-built value.
template <typename T> class AtomicSnapshot
{
public:
    using Pointer = std::shared_ptr<const T>;

    AtomicSnapshot() = default;
    explicit AtomicSnapshot(Pointer initial) : current(std::move(initial)) {}

    Pointer load() const noexcept { return std::atomic_load_explicit(&current, std::memory_order_acquire); }

    void store(Pointer next) noexcept { std::atomic_store_explicit(&current, std::move(next), std::memory_order_release); }

    void publish(T value) { store(std::make_shared<const T>(std::move(value))); }

private:
    // std::atomic<std::shared_ptr> is C++20; the free atomic functions give the same guarantee in C++17.
    Pointer current;
};
} // namespace kovo::realtime
