/*
 * Checks the layout functions and tables that turn a grid key into a tile, a live cell, a note, a
 * slice position, a pan, a volume or a rate. The tests call them directly, without a processor or
 * a device, and compare the results with numbers worked out by hand. A tile is 8 x 8 keys; its
 * live columns run from 1 to 7 and its rows from 0 to 7.
 */
#include "GridLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
TEST(GridLayoutTest, KeysBelongToTilesRowByRow)
{
    struct Case
    {
        int cols, x, y, tile;
    };
    // A width that is no multiple of 8 counts its partial tile: 12 columns make two tiles per row,
    // so key (9, 9) lies in tile 1 * 2 + 1 = 3. A width of 0 or less gives tile 0.
    const Case cases[] = {
        {16, 9, 3, 1}, {16, 3, 12, 2}, {16, 15, 15, 3}, {8, 7, 7, 0}, {0, 9, 3, 0}, {-1, 30, 30, 0}, {12, 9, 9, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gridTileOfKey(c.cols, c.x, c.y), c.tile) << c.cols << " " << c.x << "," << c.y;
    EXPECT_EQ(gridLiveCellIndex(1, 0), 0);
    EXPECT_EQ(gridLiveCellIndex(7, 7), 55);
    EXPECT_EQ(gridLiveCellIndex(7, 1), 13);
    EXPECT_DOUBLE_EQ(gridSlicePosition(7, 1), 13.0 / 55.0);
}

TEST(GridLayoutTest, IsoNotesRunThreeStepsPerColumnAndOneStepPerRow)
{
    EXPECT_EQ(isoGridNote(1, 7), 36);
    EXPECT_EQ(isoGridNote(7, 0), 79);
    EXPECT_EQ(isoGridNote(4, 2), 60);
    EXPECT_EQ(isoGridNote(5, 5), 60);
    // The steps are those of the C major scale, so neighbours in a row lie 5 or 6 semitones apart.
    // Key (4, 2) is 3 * 3 - 2 = 7 steps above 48, which is 60.
    const int top[] = {48, 53, 59, 64, 69, 74, 79};
    const int bottom[] = {36, 41, 47, 52, 57, 62, 67};
    for (int lx = 1; lx <= 7; ++lx)
    {
        EXPECT_EQ(isoGridNote(lx, 0), top[lx - 1]) << lx;
        EXPECT_EQ(isoGridNote(lx, 7), bottom[lx - 1]) << lx;
    }
    // The same note recurs three rows down and one column right.
    for (int lx = 1; lx < 7; ++lx)
        for (int ly = 0; ly < 5; ++ly)
            EXPECT_EQ(isoGridNote(lx, ly), isoGridNote(lx + 1, ly + 3)) << lx << "," << ly;
}

TEST(GridLayoutTest, IsoTablesListEveryCellOfANoteAndItsLowestOne)
{
    const auto& cells = isoNoteCellTable();
    const auto& defaults = isoNoteDefaultCellTable();
    ASSERT_EQ(cells[62].count, 3);
    EXPECT_EQ(cells[62].cells[0].lx, 4);
    EXPECT_EQ(cells[62].cells[0].ly, 1);
    EXPECT_EQ(cells[62].cells[1].lx, 5);
    EXPECT_EQ(cells[62].cells[1].ly, 4);
    EXPECT_EQ(cells[62].cells[2].lx, 6);
    EXPECT_EQ(cells[62].cells[2].ly, 7);
    ASSERT_TRUE(defaults[62].present);
    EXPECT_EQ(defaults[62].cell.lx, 6);
    EXPECT_EQ(defaults[62].cell.ly, 7);
    // Notes 36 and 79 are the lowest and highest on the tile, so 35 and 80 have no key.
    EXPECT_FALSE(defaults[35].present);
    EXPECT_FALSE(defaults[80].present);
    EXPECT_TRUE(defaults[36].present);
    EXPECT_TRUE(defaults[79].present);
    int listed = 0;
    for (const auto& entry : cells)
        listed += entry.count;
    EXPECT_EQ(listed, 56);
}

TEST(GridLayoutTest, RatesQuantiseToHundredthsAndTenthsOfASemitone)
{
    struct Case
    {
        double in, out, tolerance;
    };
    // Small rates snap to hundredths: 2/42 = 0.0476 gives 0.05. Larger ones snap to tenths of a
    // semitone: 1/3 is -19.02 semitones, taken as -19.0, and 2^(-19/12) = 0.3337. Results are
    // limited to -2..2, and NaN gives 0.
    const Case cases[] = {
        {2.0 * (1.0 / 6.0 - 1.0 / 7.0), 0.05, 1e-12},
        {2.0 * (2.0 / 6.0 - 2.0 / 7.0), 0.1, 1e-12},
        {2.0 / 6.0, 0.3337, 5e-5},
        {1.0, 1.0, 1e-12},
        {-1.0, -1.0, 1e-12},
        {5.0, 2.0, 1e-12},
        {-7.0, -2.0, 1e-12},
        {1e-13, 0.0, 0.0},
        {0.126, 0.125, 0.002},
        {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(quantizeGridRate(c.in), c.out, c.tolerance) << c.in;
    EXPECT_DOUBLE_EQ(gridRateForCell(7, 0), 2.0);
    EXPECT_DOUBLE_EQ(gridRateForCell(1, 7), -2.0);
    EXPECT_DOUBLE_EQ(gridRateForCell(1, 0), 0.0);
    EXPECT_DOUBLE_EQ(gridRateForCell(7, 7), 0.0);
}

TEST(GridLayoutTest, PanAndVolumeTablesByColumnAndRow)
{
    const double pans[] = {-1.0, -0.5, -0.25, 0.0, 0.25, 0.5, 1.0};
    const double volumes[] = {6.0, 3.0, 0.0, -3.0, -6.0, -9.0, -12.0};
    for (int i = 0; i < 7; ++i)
    {
        // Pan is indexed by the tile column, so the first live value sits at index 1, while volume
        // is indexed by the row from 0.
        EXPECT_EQ(gridPanByColumn[static_cast<std::size_t>(i + 1)], pans[i]);
        EXPECT_EQ(gridVolumeDbByRow[static_cast<std::size_t>(i)], volumes[i]);
    }
    EXPECT_TRUE(std::isinf(gridVolumeDbByRow[7]) && gridVolumeDbByRow[7] < 0.0);
    // Silence is -160 dB with a tiny tolerance: 5e-10 above it still counts, 1e-5 above it does
    // not.
    EXPECT_TRUE(isSilentGridVolumeDb(-159.9999999995));
    EXPECT_FALSE(isSilentGridVolumeDb(-159.99999));
    EXPECT_FALSE(isSilentGridVolumeDb(std::numeric_limits<double>::quiet_NaN()));
}
} // namespace
