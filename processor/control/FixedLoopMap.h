#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <utility>

// A map from loop key (voiceHandleKey) to value with room for a fixed number of loops, stored inside the object:
// copying, inserting and erasing never allocate, so the audio thread may do all three. It answers the subset of
// std::unordered_map that the loop tables use; the order of iteration is not the order of insertion, and erasing
// moves the last entry into the gap.
//
// Capacity is twice the instrument's sixteen loops, so a table may still hold a loop that is being replaced beside
// its successor. Inserting into a full table is a fault of the caller: insert_or_assign then answers {end(), false}
// and operator[] throws std::length_error. Not thread-safe: one thread at a time, like the tables it replaces.
template <typename T, std::size_t Capacity = 32> class FixedLoopMap
{
public:
    using key_type = std::uint64_t;
    using mapped_type = T;
    using value_type = std::pair<std::uint64_t, T>;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    FixedLoopMap() = default;
    FixedLoopMap(std::initializer_list<value_type> init)
    {
        for (const auto& entry : init)
            if (find(entry.first) == end())
                insert_or_assign(entry.first, entry.second);
    }
    FixedLoopMap(const FixedLoopMap& other) { copyFrom(other); }
    FixedLoopMap& operator=(const FixedLoopMap& other)
    {
        if (this != &other)
            copyFrom(other);
        return *this;
    }

    static constexpr std::size_t capacity() noexcept { return Capacity; }
    std::size_t size() const noexcept { return used; }
    bool empty() const noexcept { return used == 0; }
    bool full() const noexcept { return used == Capacity; }

    iterator begin() noexcept { return entries.data(); }
    iterator end() noexcept { return entries.data() + used; }
    const_iterator begin() const noexcept { return entries.data(); }
    const_iterator end() const noexcept { return entries.data() + used; }

    iterator find(std::uint64_t key) noexcept
    {
        // The keys are searched in an array of their own, a few cache lines, not across the (large) entries.
        for (std::size_t i = 0; i < used; ++i)
            if (keys[i] == key)
                return entries.data() + i;
        return end();
    }
    const_iterator find(std::uint64_t key) const noexcept { return const_cast<FixedLoopMap*>(this)->find(key); }
    // As find, looking first at the place the caller expects the key: tables filled in the same order keep a loop
    // at the same place, so a walk over the loops finds each at once.
    iterator find(std::uint64_t key, std::size_t expectedIndex) noexcept
    {
        if (expectedIndex < used && keys[expectedIndex] == key)
            return entries.data() + expectedIndex;
        return find(key);
    }
    std::size_t count(std::uint64_t key) const noexcept { return find(key) != end() ? 1 : 0; }

    std::pair<iterator, bool> insert_or_assign(std::uint64_t key, const T& value)
    {
        if (const auto found = find(key); found != end())
        {
            found->second = value;
            return {found, false};
        }
        if (full())
            return {end(), false};
        keys[used] = key;
        auto& entry = entries[used++];
        entry.first = key;
        entry.second = value;
        return {&entry, true};
    }

    // Like std::unordered_map::emplace: an existing entry is kept.
    std::pair<iterator, bool> emplace(std::uint64_t key, const T& value)
    {
        if (const auto found = find(key); found != end())
            return {found, false};
        return insert_or_assign(key, value);
    }

    T& operator[](std::uint64_t key)
    {
        if (const auto found = find(key); found != end())
            return found->second;
        if (full())
            throw std::length_error("loop table full");
        keys[used] = key;
        auto& entry = entries[used++];
        entry.first = key;
        entry.second = T{};
        return entry.second;
    }

    std::size_t erase(std::uint64_t key) noexcept
    {
        const auto found = find(key);
        if (found == end())
            return 0;
        erase(found);
        return 1;
    }

    // Answers the iterator to the entry that took the erased one's place (end() when it was the last).
    iterator erase(iterator position) noexcept
    {
        const auto last = end() - 1;
        if (position != last)
        {
            *position = std::move(*last);
            keys[static_cast<std::size_t>(position - begin())] = keys[used - 1];
        }
        --used;
        return position;
    }

    void clear() noexcept { used = 0; }

private:
    void copyFrom(const FixedLoopMap& other)
    {
        // Only the entries in use are copied: a table is mostly empty room.
        for (std::size_t i = 0; i < other.used; ++i)
        {
            keys[i] = other.keys[i];
            entries[i] = other.entries[i];
        }
        used = other.used;
    }

    std::array<std::uint64_t, Capacity> keys{};
    std::array<value_type, Capacity> entries{};
    std::size_t used = 0;
};
