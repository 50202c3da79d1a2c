/*
 * Stores the grid key that last started a note as a single 64-bit word per voice slot and note, so
 * a reader sees a whole binding or none. A later bind for the same slot and note overwrites the
 * earlier one. Lookups and removals compare the generation in the word with the handle's, which
 * leaves a slot's newer loop untouched by an old handle.
 */
#include "GridEnvelopeBindings.h"

namespace
{
constexpr std::uint64_t kCoordinateMask = 0xFFFFu;

// Generation 3 at x 5, y 2 packs to 0x0000000300050002. Since bind refuses generation 0, even a
// key at (0, 0) gives a non-zero word, and zero can mean unbound.
std::uint64_t packBinding(std::uint32_t generation, int x, int y) noexcept
{
    return (static_cast<std::uint64_t>(generation) << 32) |
           ((static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) & kCoordinateMask) << 16) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) & kCoordinateMask);
}
} // namespace

void GridEnvelopeBindings::bind(kovo::VoiceHandle loop, std::uint8_t note, int x, int y) noexcept
{
    if (loop.slotIndex() >= kSlots || loop.generation() == 0 || note >= kNotes || x < 0 || y < 0 ||
        static_cast<std::uint64_t>(x) > kCoordinateMask || static_cast<std::uint64_t>(y) > kCoordinateMask)
        return;
    words[indexOf(loop.slotIndex(), note)].store(packBinding(loop.generation(), x, y), std::memory_order_release);
}

std::optional<GridEnvelopeBindings::Key> GridEnvelopeBindings::find(kovo::VoiceHandle loop,
                                                                    std::uint8_t note) const noexcept
{
    if (loop.slotIndex() >= kSlots || loop.generation() == 0 || note >= kNotes)
        return std::nullopt;
    // One acquire load supplies generation and coordinates together; reading the word twice could
    // mix two bindings.
    const auto word = words[indexOf(loop.slotIndex(), note)].load(std::memory_order_acquire);
    if (static_cast<std::uint32_t>(word >> 32) != loop.generation())
        return std::nullopt;
    return Key{static_cast<int>((word >> 16) & kCoordinateMask), static_cast<int>(word & kCoordinateMask)};
}

void GridEnvelopeBindings::clear() noexcept
{
    for (auto& word : words)
        word.store(0, std::memory_order_release);
}

void GridEnvelopeBindings::removeForLoopKey(std::uint64_t loopKey) noexcept
{
    const auto loop = voiceHandleOfKey(loopKey);
    if (loop.slotIndex() >= kSlots)
        return;
    for (std::size_t note = 0; note < kNotes; ++note)
    {
        auto& word = words[indexOf(loop.slotIndex(), static_cast<std::uint8_t>(note))];
        // Load and store are separate steps, which holds only while no other thread writes the
        // table.
        if (static_cast<std::uint32_t>(word.load(std::memory_order_relaxed) >> 32) == loop.generation())
            word.store(0, std::memory_order_release);
    }
}

bool GridEnvelopeBindings::empty() const noexcept
{
    for (const auto& word : words)
        if (word.load(std::memory_order_relaxed) != 0)
            return false;
    return true;
}
