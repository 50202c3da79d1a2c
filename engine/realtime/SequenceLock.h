#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kovo::realtime
{
// A sequence lock for a small trivially copyable value written by one thread at a time and read often.
// The value is stored as atomic 64-bit words, so a reader that races a writer retries instead of tearing.
template <typename T> class SequenceLock
{
    static_assert(std::is_trivially_copyable_v<T>, "SequenceLock holds plain values only");
    static constexpr std::size_t kWords = (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);

public:
    SequenceLock() noexcept { write(T{}); }

    // One writer at a time, so the count is moved with plain stores: a locked read-modify-write would wait for
    // every store the audio thread has in flight. Each word's release store keeps the odd count before it, and the
    // closing release store keeps the words before the even count.
    void write(const T& value) noexcept
    {
        std::array<std::uint64_t, kWords> packed{};
        std::memcpy(packed.data(), &value, sizeof(T));
        const auto start = sequence.load(std::memory_order_relaxed);
        sequence.store(start + 1, std::memory_order_relaxed);
        for (std::size_t i = 0; i < kWords; ++i)
            words[i].store(packed[i], std::memory_order_release);
        sequence.store(start + 2, std::memory_order_release);
    }

    T read() const noexcept
    {
        std::array<std::uint64_t, kWords> packed{};
        for (;;)
        {
            const auto before = sequence.load(std::memory_order_acquire);
            if ((before & 1u) != 0)
                continue;
            for (std::size_t i = 0; i < kWords; ++i)
                packed[i] = words[i].load(std::memory_order_acquire);
            if (sequence.load(std::memory_order_acquire) == before)
                break;
        }
        T value;
        // A value with default member initialisers is still trivially copyable; the cast says so to the compiler.
        std::memcpy(static_cast<void*>(&value), packed.data(), sizeof(T));
        return value;
    }

private:
    std::atomic<std::uint64_t> sequence{0};
    std::array<std::atomic<std::uint64_t>, kWords> words{};
};
} // namespace kovo::realtime
