/*
 * Keeps one loop handle per tile and note, none() marking a free slot, with per-tile counts and a
 * total that must change together with the slots because scans stop on them. Nothing here sounds
 * or silences a note: the caller sends the note-off to the loop handed back.
 */
#include "GridPatternNotes.h"

std::optional<kovo::VoiceHandle> GridPatternNotes::noteOn(int tile, std::uint8_t note, kovo::VoiceHandle loop) noexcept
{
    if (!isTile(tile) || note >= kNotes)
        return std::nullopt;
    auto& held = loops[static_cast<std::size_t>(tile)][note];
    const auto previous = held;
    held = loop;
    // Only a free slot adds to the counts; note 60 moving from one loop to another stays one held
    // note.
    if (previous == kovo::VoiceHandle::none())
    {
        ++counts[static_cast<std::size_t>(tile)];
        ++total;
        return std::nullopt;
    }
    if (previous == loop)
        return std::nullopt;
    return previous;
}

std::optional<kovo::VoiceHandle> GridPatternNotes::noteOff(int tile, std::uint8_t note) noexcept
{
    if (!isTile(tile) || note >= kNotes)
        return std::nullopt;
    auto& held = loops[static_cast<std::size_t>(tile)][note];
    if (held == kovo::VoiceHandle::none())
        return std::nullopt;
    const auto loop = held;
    held = kovo::VoiceHandle::none();
    --counts[static_cast<std::size_t>(tile)];
    --total;
    return loop;
}

void GridPatternNotes::forgetLoop(kovo::VoiceHandle loop) noexcept
{
    // Without the none() test, a none() argument would match free slots and push the counts below
    // zero.
    for (int tile = 0; tile < kMaxGridTiles && total > 0; ++tile)
        for (auto& held : loops[static_cast<std::size_t>(tile)])
            if (held == loop && held != kovo::VoiceHandle::none())
            {
                held = kovo::VoiceHandle::none();
                --counts[static_cast<std::size_t>(tile)];
                --total;
            }
}

void GridPatternNotes::clear() noexcept
{
    // The constructor relies on this to mark the slots free.
    for (auto& notes : loops)
        notes.fill(kovo::VoiceHandle::none());
    counts.fill(0);
    total = 0;
}
