#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kovo::realtime
{
// A sequence lock over a list of up to Capacity plain values, for one writer at a time and readers on any
// thread. A write stores only the values it is given, so a short list stays cheap to publish.
template <typename T, std::size_t Capacity> class SequenceLockedList
{
    static_assert(std::is_trivially_copyable_v<T>, "SequenceLockedList holds plain values only");
    static constexpr std::size_t kWordsPerItem = (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);

public:
    static constexpr std::size_t kCapacity = Capacity;

    void write(const T* items, std::size_t count) noexcept
    {
        if (count > Capacity)
            count = Capacity;
        // One writer at a time: plain stores, ordered as in SequenceLock::write.
        const auto start = sequence.load(std::memory_order_relaxed);
        sequence.store(start + 1, std::memory_order_relaxed);
        storedCount.store(count, std::memory_order_release);
        for (std::size_t i = 0; i < count; ++i)
        {
            std::array<std::uint64_t, kWordsPerItem> packed{};
            std::memcpy(packed.data(), static_cast<const void*>(&items[i]), sizeof(T));
            for (std::size_t w = 0; w < kWordsPerItem; ++w)
                words[i * kWordsPerItem + w].store(packed[w], std::memory_order_release);
        }
        sequence.store(start + 2, std::memory_order_release);
    }

    // Copies the list into out (room for Capacity values) and answers its length.
    std::size_t read(T* out) const noexcept
    {
        for (;;)
        {
            const auto before = sequence.load(std::memory_order_acquire);
            if ((before & 1u) != 0)
                continue;
            auto count = storedCount.load(std::memory_order_acquire);
            if (count > Capacity)
                continue;
            for (std::size_t i = 0; i < count; ++i)
            {
                std::array<std::uint64_t, kWordsPerItem> packed{};
                for (std::size_t w = 0; w < kWordsPerItem; ++w)
                    packed[w] = words[i * kWordsPerItem + w].load(std::memory_order_acquire);
                std::memcpy(static_cast<void*>(&out[i]), packed.data(), sizeof(T));
            }
            if (sequence.load(std::memory_order_acquire) == before)
                return count;
        }
    }

private:
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::size_t> storedCount{0};
    std::array<std::atomic<std::uint64_t>, Capacity * kWordsPerItem> words{};
};
} // namespace kovo::realtime
