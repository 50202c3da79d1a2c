#include "WindowFold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace kovo
{
namespace
{
std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void expectSameAsFmod(double offset, double length)
{
    const double expected = std::fmod(offset, length);
    const double actual = remainderOfWindow(offset, length);
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << offset << " mod " << length;
    else
        EXPECT_EQ(bitsOf(actual), bitsOf(expected)) << std::hexfloat << offset << " mod " << length << ": " << actual
                                                    << " instead of " << expected;
}

// The fold's rare path replaces the library's fmod; it must give the same bits for every offset a position can take,
// quotients that round up to the next whole number, zeros with their signs and offsets past 2^52 included.
TEST(WindowFoldTest, TheRemainderIsBitForBitTheLibrarysFmod)
{
    struct Case
    {
        double offset, length;
    };
    const Case cases[] = {
        {0.0, 1.0},
        {-0.0, 7.0},
        {14.0, 7.0},
        {-14.0, 7.0},
        {7.0 * 3.0 - 1e-12, 7.0},
        {-(7.0 * 3.0 - 1e-12), 7.0},
        {192000.0 * 5.0 + 0.25, 192000.0},
        {-192000.0 * 5.0 - 0.25, 192000.0},
        {std::nextafter(4503599627370496.0, 0.0), 4294967295.0},
        {4503599627370496.0, 3.0},
        {-4503599627370496.0 * 3.0, 48001.0},
        {1e300, 192000.0},
        {-1.7976931348623157e308, 4294967295.0},
        {123.456, 1.0},
        {1e-310, 5.0},
        {INFINITY, 5.0},
        {-INFINITY, 5.0},
        {NAN, 5.0},
        {5.0, 0.0},
    };
    for (const auto& c : cases)
        expectSameAsFmod(c.offset, c.length);

    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<std::uint32_t> lengths(1, 0xFFFFFFFFu);
    std::uniform_int_distribution<int> scales(-20, 80);
    for (int i = 0; i < 200000; ++i)
    {
        const double length = i % 2 == 0 ? static_cast<double>(lengths(random)) : static_cast<double>(1 + i % 5000);
        const double offset = std::ldexp(unit(random), scales(random));
        expectSameAsFmod(offset, length);
        // Whole multiples of the length, give or take the last bit, are where a rounded quotient goes wrong.
        const double multiple = std::round(offset) * length;
        expectSameAsFmod(multiple, length);
        expectSameAsFmod(std::nextafter(multiple, 0.0), length);
        expectSameAsFmod(std::nextafter(multiple, INFINITY), length);
    }
}

TEST(WindowFoldTest, FoldsPositionsFarOutsideTheWindowLikeTheShortcutsNearIt)
{
    EXPECT_EQ(foldIntoWindow(1000.0 + 10.5, 1000, 1100), 1010.5);
    EXPECT_EQ(foldIntoWindow(1000.0 + 250.5, 1000, 1100), 1050.5);
    EXPECT_EQ(foldIntoWindow(1000.0 - 250.5, 1000, 1100), 1049.5);
    EXPECT_EQ(foldIntoWindow(1e18, 0, 3), std::fmod(1e18, 3.0));
    EXPECT_EQ(foldIntoWindow(-300.0, 1000, 1100), 1000.0);
    EXPECT_EQ(foldIntoWindow(5.0, 7, 7), 7.0) << "an empty window folds everything onto its start";
}
} // namespace
} // namespace kovo
