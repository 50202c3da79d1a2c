#pragma once

#include "GridLayout.h"

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

// A held pan_volume key: its values and whether it took part in a two-key gesture.
struct GridHeldLevelKey
{
    std::uint64_t sequence = 0;
    double pan = 0.0;
    double volumeDb = 0.0;
    bool multiKey = false;
};

struct GridHeldRateKey
{
    std::uint64_t sequence = 0;
    double rate = 0.0;
    bool multiKey = false;
};

// The keys held in one live mode of a tile, one entry per live cell (a device key of the tile's live area is one
// cell), so a press never allocates. A held entry has a sequence above 0: the map's press counter at its press, so
// the most recent of the held keys has the highest.
template <typename Entry> class GridHeldKeys
{
public:
    // Stores a press; multiKey, when the entry has it, is set on the new key and on every key already held when
    // another key was held.
    void press(int cell, Entry entry) noexcept
    {
        if (cell < 0 || cell >= kGridLiveCells)
            return;
        if constexpr (hasMultiKey)
        {
            const bool another = anyHeld();
            if (another)
                for (auto& held : cells)
                    if (held.sequence != 0)
                        held.multiKey = true;
            entry.multiKey = another;
        }
        entry.sequence = nextSequence++;
        cells[static_cast<std::size_t>(cell)] = entry;
    }

    // Takes a held key out; nothing when it was not held.
    std::optional<Entry> release(int cell) noexcept
    {
        if (cell < 0 || cell >= kGridLiveCells || cells[static_cast<std::size_t>(cell)].sequence == 0)
            return std::nullopt;
        const auto entry = cells[static_cast<std::size_t>(cell)];
        cells[static_cast<std::size_t>(cell)] = Entry{};
        return entry;
    }

    // The held key pressed last, with its cell; nothing when none is held.
    std::optional<std::pair<int, Entry>> latest() const noexcept
    {
        int best = -1;
        for (int cell = 0; cell < kGridLiveCells; ++cell)
            if (cells[static_cast<std::size_t>(cell)].sequence != 0 &&
                (best < 0 ||
                 cells[static_cast<std::size_t>(cell)].sequence > cells[static_cast<std::size_t>(best)].sequence))
                best = cell;
        if (best < 0)
            return std::nullopt;
        return std::make_pair(best, cells[static_cast<std::size_t>(best)]);
    }

    // What a key does to the held keys: a press is stored and ends there; the release of a held key answers the
    // key with the one pressed last among the keys still held, if any.
    struct Released
    {
        Entry key;
        std::optional<std::pair<int, Entry>> latestHeld;
    };
    std::optional<Released> pressOrRelease(int cell, bool pressed, const Entry& entry) noexcept
    {
        if (pressed)
        {
            press(cell, entry);
            return std::nullopt;
        }
        const auto key = release(cell);
        if (!key)
            return std::nullopt;
        return Released{*key, latest()};
    }

    bool anyHeld() const noexcept
    {
        for (const auto& held : cells)
            if (held.sequence != 0)
                return true;
        return false;
    }

    bool isHeld(int cell) const noexcept
    {
        return cell >= 0 && cell < kGridLiveCells && cells[static_cast<std::size_t>(cell)].sequence != 0;
    }

    // Empties the keys; the press counter runs on.
    void clear() noexcept { cells.fill(Entry{}); }

private:
    template <typename E, typename = void> struct HasMultiKey : std::false_type
    {
    };
    template <typename E> struct HasMultiKey<E, decltype(void(E::multiKey))> : std::true_type
    {
    };
    static constexpr bool hasMultiKey = HasMultiKey<Entry>::value;

    std::array<Entry, kGridLiveCells> cells{};
    std::uint64_t nextSequence = 1;
};

struct GridHeldSliceKey
{
    std::uint64_t sequence = 0;
};

// One tile as an instrument: its mode, its held keys and whether a range started from it is running. A tile that
// was never touched is not present and plays iso.
struct GridTileState
{
    bool present = false;
    GridTileMode mode = GridTileMode::iso;
    GridHeldKeys<GridHeldSliceKey> sliceHeld;
    GridHeldKeys<GridHeldLevelKey> panVolumeHeld;
    GridHeldKeys<GridHeldRateKey> rateHeld;
    bool panRangeActive = false;
    bool volumeRangeActive = false;
    bool rateRangeActive = false;

    void clearHeldKeys() noexcept
    {
        sliceHeld.clear();
        panVolumeHeld.clear();
        rateHeld.clear();
    }
};

// The tile's state, made (playing iso, nothing held) when it has none. Caller holds the tile-state lock.
template <std::size_t Tiles> GridTileState& touchGridTile(std::array<GridTileState, Tiles>& states, int tile) noexcept
{
    auto& state = states[static_cast<std::size_t>(tile)];
    if (!state.present)
    {
        state = GridTileState{};
        state.present = true;
    }
    return state;
}
