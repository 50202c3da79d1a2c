#pragma once

#include "GridTypes.h"

#include <array>
#include <cstdint>
#include <optional>

// The notes that pattern playback started and has not ended: for every tile and note, the loop that got the note-on.
// A pattern that stops ends them, wherever its tile's loop has moved since. A fixed table, so the audio thread uses
// it without allocating. Not thread-safe: the audio thread, or a thread that keeps the audio callback out.
class GridPatternNotes
{
public:
    static constexpr int kNotes = 128;

    GridPatternNotes() noexcept { clear(); }

    // Records a note-on; answers the loop that held the note before when it is another one, whose note must end.
    std::optional<kovo::VoiceHandle> noteOn(int tile, std::uint8_t note, kovo::VoiceHandle loop) noexcept;
    // Forgets a note; answers the loop that got its note-on, if any.
    std::optional<kovo::VoiceHandle> noteOff(int tile, std::uint8_t note) noexcept;

    // Calls release(loop, note) for every note of the tiles that keep(tile) does not keep, and forgets them.
    template <typename Keep, typename Release> void releaseTilesUnless(Keep&& keep, Release&& release) noexcept
    {
        for (int tile = 0; tile < kMaxGridTiles && total > 0; ++tile)
        {
            auto& tileCount = counts[static_cast<std::size_t>(tile)];
            if (tileCount == 0 || keep(tile))
                continue;
            auto& notes = loops[static_cast<std::size_t>(tile)];
            for (int note = 0; note < kNotes && tileCount > 0; ++note)
            {
                auto& loop = notes[static_cast<std::size_t>(note)];
                if (loop == kovo::VoiceHandle::none())
                    continue;
                const auto held = loop;
                loop = kovo::VoiceHandle::none();
                --tileCount;
                --total;
                release(held, static_cast<std::uint8_t>(note));
            }
        }
    }

    // Forgets the notes held on a loop that is gone, without note-offs.
    void forgetLoop(kovo::VoiceHandle loop) noexcept;
    void clear() noexcept;
    bool empty() const noexcept { return total == 0; }

private:
    static bool isTile(int tile) noexcept { return tile >= 0 && tile < kMaxGridTiles; }

    std::array<std::array<kovo::VoiceHandle, kNotes>, kMaxGridTiles> loops;
    std::array<int, kMaxGridTiles> counts{};
    int total = 0;
};
