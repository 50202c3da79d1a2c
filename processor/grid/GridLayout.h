#pragma once

#include "GridTypes.h"

#include <array>
#include <cstdint>
#include <limits>

// Where things sit on the grid: tiles, live cells, the iso note layout, the pan, volume and rate tables and the
// pan x volume map of loop assignment. Pure functions and constant tables, safe on any thread.

// Tiles across a device of cols keys: (cols + 7) / 8; 0 for a device without columns.
int gridTilesPerRow(int cols) noexcept;
// The tile of device key (x, y), numbered row by row from the top-left; 0 whenever cols is below 1.
int gridTileOfKey(int cols, int x, int y) noexcept;

// A live cell's index, 0 at local (1, 0) to 55 at (7, 7), and back.
constexpr int gridLiveCellIndex(int lx, int ly) noexcept
{
    return ly * kGridLiveColumns + lx - 1;
}
constexpr int gridLiveCellColumn(int cell) noexcept
{
    return cell % kGridLiveColumns + 1;
}
constexpr int gridLiveCellRow(int cell) noexcept
{
    return cell / kGridLiveColumns;
}
constexpr bool isGridLiveCell(int lx, int ly) noexcept
{
    return lx >= 1 && lx < kGridTileSize && ly >= 0 && ly < kGridTileSize;
}
// A slice cell's position in the loop: its index / 55, row by row.
constexpr double gridSlicePosition(int lx, int ly) noexcept
{
    return static_cast<double>(gridLiveCellIndex(lx, ly)) / kGridLastLiveCell;
}

// Semitones of the major scale.
inline constexpr std::array<int, 7> isoScaleSteps = {0, 2, 4, 5, 7, 9, 11};
// The iso layout: one column right is three scale steps up, one row down one step down; 36 at (1, 7) to 79 at
// (7, 0), clamped to 0..127.
int isoGridNote(int lx, int ly) noexcept;

// Pan by local column (index 1..7; the menu column's entry is unused) and volume by local row, minus infinity
// (silence) on the bottom row.
inline constexpr std::array<double, kGridTileSize> gridPanByColumn = {0.0, -1.0, -0.5, -0.25, 0.0, 0.25, 0.5, 1.0};
inline constexpr std::array<double, kGridTileSize> gridVolumeDbByRow = {
    6.0, 3.0, 0.0, -3.0, -6.0, -9.0, -12.0, -std::numeric_limits<double>::infinity()};

// A volume the engine takes as silence: minus infinity or a finite value at or below -159.999999999 dB.
bool isSilentGridVolumeDb(double db) noexcept;

// Snaps a rate to the grid's steps: limited to -2..2, hundredths below 0.125, above that the nearest tenth of a
// semitone (limited to 0.125..2) with the sign kept. A NaN gives 0.
double quantizeGridRate(double rate) noexcept;
// The rate of a rate-mode cell: 2 at the top-right, -2 at the bottom-left, 0 at (1, 0) and (7, 7).
double gridRateForCell(int lx, int ly) noexcept;

// The pan x volume map of loop assignment: the left column and top row of a loop's 2 x 2 block. Pan -1 is the left
// edge and pan 1 puts the block at cols - 2; louder loops sit higher, 12 dB at the top, -12 dB and silence at the
// bottom.
int gridColumnForPan(int cols, double pan) noexcept;
int gridRowForVolumeDb(int rows, double volumeDb) noexcept;

// The LED marks of the live modes: the live column whose pan is nearest (leftmost on a tie), the row whose volume
// is nearest (7 for silence, the upper row on a tie), and the cell whose rate is nearest the quantised rate
// (scanned row by row, the first on a tie).
int gridLedColumnForPan(double pan) noexcept;
int gridLedRowForVolumeDb(double volumeDb) noexcept;
struct GridCell
{
    int lx = 0;
    int ly = 0;
};
GridCell gridLedCellForRate(double rate) noexcept;

// The live cells of a tile that sound a note, in row-major order (a note sounds from at most one cell per row),
// and its default cell: the one in the lowest row. Notes outside 36..79 have none.
struct IsoNoteCells
{
    std::array<GridCell, kGridTileSize> cells{};
    int count = 0;
};
using IsoNoteCellTable = std::array<IsoNoteCells, 128>;
struct IsoNoteDefaultCell
{
    bool present = false;
    GridCell cell;
};
using IsoNoteDefaultCellTable = std::array<IsoNoteDefaultCell, 128>;
IsoNoteCellTable buildIsoNoteCellTable() noexcept;
IsoNoteDefaultCellTable buildIsoNoteDefaultCellTable() noexcept;
// The tables, built once at first use.
const IsoNoteCellTable& isoNoteCellTable() noexcept;
const IsoNoteDefaultCellTable& isoNoteDefaultCellTable() noexcept;
