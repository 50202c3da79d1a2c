#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace kovo::realtime
{
// Storage for immutable snapshots that are published from the audio thread: a fixed set of values made once,
// handed out as std::shared_ptr<const T> whose control block lives in the value's own slot. Claiming, sharing and
// releasing a snapshot never allocate or free, on any thread; when the last holder lets go (a reader, or the
// AtomicSnapshot that replaces it) the slot becomes free again. T's own assignment must not allocate either for a
// publication to be allocation-free (the loop tables are fixed-size for that reason).
//
// Threads: claim, share and abandon on one publishing thread at a time; the snapshots themselves on any thread. A
// snapshot may outlive its pool: every snapshot keeps the pool's storage, and the storage goes with the last of them.
template <typename T, std::size_t Slots = 4> class SnapshotPool
{
    static constexpr std::size_t kControlBlockBytes = 64;

    struct Slot
    {
        T value{};
        alignas(std::max_align_t) unsigned char controlBlock[kControlBlockBytes];
        std::atomic<bool> inUse{false};
    };

    using Storage = std::shared_ptr<Slot[]>;

    // Places the shared pointer's control block in the slot; deallocating it frees the slot.
    template <typename U> struct SlotAllocator
    {
        using value_type = U;
        Slot* slot;
        Storage storage;

        SlotAllocator(Slot* s, Storage keep) noexcept : slot(s), storage(std::move(keep)) {}
        template <typename V>
        SlotAllocator(const SlotAllocator<V>& other) noexcept : slot(other.slot), storage(other.storage)
        {
        }

        U* allocate(std::size_t n)
        {
            static_assert(sizeof(U) <= kControlBlockBytes && alignof(U) <= alignof(std::max_align_t),
                          "the control block must fit its slot");
            (void)n;
            return reinterpret_cast<U*>(slot->controlBlock);
        }
        // The control block is the last thing of the snapshot to go: its slot is then free for the publisher.
        void deallocate(U*, std::size_t) noexcept { slot->inUse.store(false, std::memory_order_release); }

        template <typename V> bool operator==(const SlotAllocator<V>& other) const noexcept { return slot == other.slot; }
        template <typename V> bool operator!=(const SlotAllocator<V>& other) const noexcept { return slot != other.slot; }
    };

    // The value stays constructed in its slot for the next publication.
    struct KeepValue
    {
        void operator()(const T*) const noexcept {}
    };

public:
    SnapshotPool() : slots(std::make_unique<Slot[]>(Slots)) {}
    SnapshotPool(const SnapshotPool&) = delete;
    SnapshotPool& operator=(const SnapshotPool&) = delete;

    // A free value to fill, or null while holders keep every slot; its old content is still there.
    T* claim() noexcept
    {
        for (std::size_t i = 0; i < Slots; ++i)
        {
            bool expected = false;
            if (slots[i].inUse.compare_exchange_strong(expected, true, std::memory_order_acquire))
                return &slots[i].value;
        }
        return nullptr;
    }

    // The claimed value as a snapshot; from here on it must not change.
    std::shared_ptr<const T> share(T* claimed) noexcept
    {
        Slot* slot = slotOf(claimed);
        return std::shared_ptr<const T>(claimed, KeepValue{}, SlotAllocator<char>(slot, slots));
    }

    // A claimed value that will not be shared after all.
    void abandon(T* claimed) noexcept { slotOf(claimed)->inUse.store(false, std::memory_order_release); }

private:
    Slot* slotOf(T* value) noexcept
    {
        for (std::size_t i = 0; i < Slots; ++i)
            if (&slots[i].value == value)
                return &slots[i];
        return nullptr;
    }

    Storage slots;
};
} // namespace kovo::realtime
