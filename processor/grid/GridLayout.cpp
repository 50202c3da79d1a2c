/*
 * Maps keys to tiles, notes and rates, and maps pan, volume and rate back to the cells that show
 * them. The LED searches compare a value with what each cell would set, so they follow the same
 * tables and formulas as the keys. The note tables are derived from isoGridNote, the default cells
 * from the finished cell table.
 */
#include "GridLayout.h"

#include "LoopSettings.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kMaxGridRate = 2.0;
constexpr double kSemitoneStepRate = 0.125;
constexpr double kTenthOfASemitone = 0.1;
constexpr double kRateHundredth = 0.01;
constexpr double kZeroRate = 1e-12;
constexpr double kSilenceDb = -159.999999999;
constexpr double kMapLoudestDb = 12.0;

// Rounds towards minus infinity where C++ division truncates: -3 / 7 gives -1 here, not 0.
int floorDivide(int a, int b) noexcept
{
    const int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
} // namespace

int gridTilesPerRow(int cols) noexcept
{
    // Rounds up so that a partial tile counts: 12 columns give 2.
    return cols < 1 ? 0 : (cols + kGridTileSize - 1) / kGridTileSize;
}

int gridTileOfKey(int cols, int x, int y) noexcept
{
    if (cols < 1)
        return 0;
    return gridTilesPerRow(cols) * (y / kGridTileSize) + x / kGridTileSize;
}

int isoGridNote(int lx, int ly) noexcept
{
    // d counts scale steps from note 36, c the whole octaves in it. Cell (7, 0) has d = 25, so c =
    // 3 and step 4 (7 semitones): 7 + 36 + 36 = 79. Flooring keeps the scale index in 0..6 even
    // for a negative d.
    const int d = 3 * lx - ly + 4;
    const int c = floorDivide(d, 7);
    const int note = isoScaleSteps[static_cast<std::size_t>(d - 7 * c)] + 12 * c + 36;
    return std::clamp(note, 0, 127);
}

bool isSilentGridVolumeDb(double db) noexcept
{
    return db == -std::numeric_limits<double>::infinity() || (std::isfinite(db) && db <= kSilenceDb);
}

double quantizeGridRate(double rate) noexcept
{
    // Must come before the clamp, which would pass a NaN through.
    if (std::isnan(rate))
        return 0.0;
    const double a = std::clamp(rate, -kMaxGridRate, kMaxGridRate);
    if (std::abs(a) <= kZeroRate)
        return 0.0;
    double result = 0.0;
    if (std::abs(a) < kSemitoneStepRate)
        result = std::round(a / kRateHundredth) * kRateHundredth;
    else
    {
        // Rounds on a logarithmic scale, in tenths of a semitone from rate 1: 1.5 is 70.2 tenths,
        // rounds to 70 and becomes about 1.498. The sign is dropped for the logarithm and restored
        // below.
        const double tenths = std::round(std::log2(std::abs(a)) * 12.0 / kTenthOfASemitone);
        const double d = std::pow(2.0, tenths * kTenthOfASemitone / 12.0);
        result = std::copysign(std::clamp(d, kSemitoneStepRate, kMaxGridRate), a);
    }
    return std::clamp(result, -kMaxGridRate, kMaxGridRate);
}

double gridRateForCell(int lx, int ly) noexcept
{
    // Cell (4, 0) gives (3/6 - 0) * 2 = 1.
    return quantizeGridRate((static_cast<double>(lx - 1) / 6.0 - static_cast<double>(ly) / 7.0) * 2.0);
}

int gridColumnForPan(int cols, double pan) noexcept
{
    if (cols <= 1)
        return 0;
    // The block is two keys wide, so its left column stops at cols - 2: with 16 columns the span
    // is 14 and pan 0 lands on column 7.
    const int span = cols < 3 ? 0 : cols - 2;
    const double p = std::isnan(pan) ? 0.0 : std::clamp(pan, -1.0, 1.0);
    const auto column = std::llround((p + 1.0) * 0.5 * span);
    return static_cast<int>(std::clamp<long long>(column, 0, span));
}

int gridRowForVolumeDb(int rows, double volumeDb) noexcept
{
    if (rows <= 1)
        return 0;
    const int span = rows < 3 ? 0 : rows - 2;
    // NaN and either infinity go to the bottom here, before the rounding below could see them.
    // With 8 rows the span is 6, and 0 dB gives row 3.
    if (!std::isfinite(volumeDb) || volumeDb <= -kMapLoudestDb)
        return span;
    if (volumeDb >= kMapLoudestDb)
        return 0;
    const auto row = std::llround((kMapLoudestDb - volumeDb) / (2.0 * kMapLoudestDb) * span);
    return static_cast<int>(std::clamp<long long>(row, 0, span));
}

int gridLedColumnForPan(double pan) noexcept
{
    const double p = std::isnan(pan) ? 0.0 : pan;
    int best = 1;
    // Starts from column 1 because column 0 is the menu; the strict comparison keeps the leftmost
    // on a tie, so pan -0.75 picks column 1.
    for (int lx = 2; lx < kGridTileSize; ++lx)
        if (std::abs(gridPanByColumn[static_cast<std::size_t>(lx)] - p) <
            std::abs(gridPanByColumn[static_cast<std::size_t>(best)] - p))
            best = lx;
    return best;
}

int gridLedRowForVolumeDb(double volumeDb) noexcept
{
    if (isSilentGridVolumeDb(volumeDb))
        return kGridTileSize - 1;
    const double db = clampVolumeDb(volumeDb);
    int best = 0;
    // The bottom row is left out because its table value is minus infinity; only the silence test
    // above selects it.
    for (int ly = 1; ly < kGridTileSize - 1; ++ly)
        if (std::abs(gridVolumeDbByRow[static_cast<std::size_t>(ly)] - db) <
            std::abs(gridVolumeDbByRow[static_cast<std::size_t>(best)] - db))
            best = ly;
    return best;
}

GridCell gridLedCellForRate(double rate) noexcept
{
    // Quantised like the cell rates it is compared with, so a rate set from a cell finds that rate
    // again. Rate 0 stays on the starting cell (1, 0), as (7, 7) is no nearer.
    const double target = quantizeGridRate(rate);
    GridCell best{1, 0};
    double bestDistance = std::abs(gridRateForCell(1, 0) - target);
    for (int ly = 0; ly < kGridTileSize; ++ly)
        for (int lx = 1; lx < kGridTileSize; ++lx)
        {
            const double distance = std::abs(gridRateForCell(lx, ly) - target);
            if (distance < bestDistance)
            {
                bestDistance = distance;
                best = {lx, ly};
            }
        }
    return best;
}

IsoNoteCellTable buildIsoNoteCellTable() noexcept
{
    IsoNoteCellTable table{};
    for (int ly = 0; ly < kGridTileSize; ++ly)
        for (int lx = 1; lx < kGridTileSize; ++lx)
        {
            // The clamp in isoGridNote keeps this index within the table. One column right and
            // three rows down repeats a note: 48 sits at (1, 0), (2, 3) and (3, 6), so its default
            // cell is (3, 6).
            auto& entry = table[static_cast<std::size_t>(isoGridNote(lx, ly))];
            if (entry.count < static_cast<int>(entry.cells.size()))
                entry.cells[static_cast<std::size_t>(entry.count++)] = {lx, ly};
        }
    return table;
}

IsoNoteDefaultCellTable buildIsoNoteDefaultCellTable() noexcept
{
    IsoNoteDefaultCellTable table{};
    const auto& cells = isoNoteCellTable();
    for (std::size_t note = 0; note < cells.size(); ++note)
    {
        const auto& entry = cells[note];
        // Row-major order puts the cell of the lowest row last.
        if (entry.count > 0)
            table[note] = {true, entry.cells[static_cast<std::size_t>(entry.count - 1)]};
    }
    return table;
}

const IsoNoteCellTable& isoNoteCellTable() noexcept
{
    // A function-local static is initialised once even if several threads arrive together; the
    // first caller pays for the build.
    static const IsoNoteCellTable table = buildIsoNoteCellTable();
    return table;
}

const IsoNoteDefaultCellTable& isoNoteDefaultCellTable() noexcept
{
    static const IsoNoteDefaultCellTable table = buildIsoNoteDefaultCellTable();
    return table;
}
