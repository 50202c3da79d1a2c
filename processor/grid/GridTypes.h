#pragma once

#include "VoiceHandle.h"

#include <cstddef>
#include <cstdint>

// The grid controller's records: the tile geometry, a queued key, a grid action and the capacities of the storage
// that the audio thread uses without allocating.

// A device is cut into tiles of 8 x 8 keys; local column 0 is the tile's menu column, columns 1..7 its live area.
constexpr int kGridTileSize = 8;
constexpr int kGridLiveColumns = 7;
constexpr int kGridLiveCells = kGridLiveColumns * kGridTileSize;
// The last live cell's index, 55, is the denominator of slice positions.
constexpr int kGridLastLiveCell = kGridLiveCells - 1;

// Tiles with state of their own. A 16 x 16 grid has four; sixteen leave room for any device serialosc reports
// (a 32 x 32 or a 128 x 8 one). Keys of tiles beyond are ignored.
constexpr int kMaxGridTiles = 16;

// Keys waiting for the next audio block; past this the oldest is dropped.
constexpr std::size_t kGridInputCapacity = 1024;
// Actions one tile's key pattern holds; a longer recording keeps its first actions.
constexpr std::size_t kGridPatternEventCapacity = 1024;
// Actions pattern playback applies in one block; the rest wait for the next.
constexpr std::size_t kGridPatternActionCapacity = 1024;
// Actions collected and waiting to be applied. While that many wait, a pattern holds its playhead at its next
// action instead of dropping it.
constexpr std::size_t kGridPatternPendingCapacity = static_cast<std::size_t>(kMaxGridTiles) * 256;
// Notes held on the grid at once: every tile's live area sounds at most 44 different notes.
constexpr std::size_t kGridHeldNoteCapacity = static_cast<std::size_t>(kMaxGridTiles) * 44;
// Key spots whose pick counts one loop-assignment hold remembers.
constexpr std::size_t kGridPickCounterCapacity = 64;

enum class GridTileMode : std::uint8_t
{
    iso = 0,
    slice = 1,
    pan_volume = 2,
    rate = 3,
};

// One key from the grid worker, stamped with its tile and time. Kind 0 is a key, the only kind queued.
struct GridInputEvent
{
    int kind = 0;
    int x = 0;
    int y = 0;
    bool pressed = false;
    int tile = 0;
    double timeSeconds = 0.0;
};

enum class GridPatternEventType : std::uint8_t
{
    note_on = 0,
    note_off = 1,
    slice_cut = 2,
    slice_set_span = 3,
};

// "note_on", "note_off", "slice_cut", "slice_set_span", or "unknown" for any other value.
const char* gridPatternEventTypeName(GridPatternEventType type) noexcept;

// One grid action: a note, a jump to a fraction of the recorded range, or a window between two fractions. The time
// is 0 for a live action and the time within the pattern once recorded.
struct GridPatternEvent
{
    double timeSeconds = 0.0;
    GridPatternEventType type = GridPatternEventType::note_on;
    std::uint8_t midiNote = 0;
    double normalizedA = 0.0;
    double normalizedB = 0.0;
};

// An action collected by pattern playback, applied once the tile state is unlocked.
struct GridPatternAction
{
    kovo::VoiceHandle loop = kovo::VoiceHandle::none();
    int tile = 0;
    GridPatternEvent event;
};
