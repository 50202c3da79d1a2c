#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A small table of values keyed by a loop's key (voiceHandleKey), sized for every loop the instrument can hold.
// It never allocates, so the audio thread may insert and erase. Not thread-safe: one thread at a time.
template <typename T, std::size_t Capacity> class LoopKeyedTable
{
public:
    T* find(std::uint64_t key) noexcept
    {
        for (auto& entry : entries)
            if (entry.used && entry.key == key)
                return &entry.value;
        return nullptr;
    }
    const T* find(std::uint64_t key) const noexcept { return const_cast<LoopKeyedTable*>(this)->find(key); }

    // Replaces the key's value or takes a free entry; false when the table is full.
    bool assign(std::uint64_t key, const T& value) noexcept
    {
        if (auto* existing = find(key))
        {
            *existing = value;
            return true;
        }
        for (auto& entry : entries)
            if (!entry.used)
            {
                entry = {key, value, true};
                return true;
            }
        return false;
    }

    bool erase(std::uint64_t key) noexcept
    {
        for (auto& entry : entries)
            if (entry.used && entry.key == key)
            {
                entry.used = false;
                return true;
            }
        return false;
    }

    // Erases every entry for which drop(key, value) answers true.
    template <typename Drop> void eraseIf(Drop&& drop) noexcept
    {
        for (auto& entry : entries)
            if (entry.used && drop(entry.key, entry.value))
                entry.used = false;
    }

    template <typename Visit> void forEach(Visit&& visit) const noexcept
    {
        for (const auto& entry : entries)
            if (entry.used)
                visit(entry.key, entry.value);
    }

    void clear() noexcept
    {
        for (auto& entry : entries)
            entry.used = false;
    }

    bool empty() const noexcept
    {
        for (const auto& entry : entries)
            if (entry.used)
                return false;
        return true;
    }

private:
    struct Entry
    {
        std::uint64_t key = 0;
        T value{};
        bool used = false;
    };
    std::array<Entry, Capacity> entries{};
};
