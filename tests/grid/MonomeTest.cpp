/*
 * Exercises the C-style device functions over a pseudo-terminal whose far end plays the grid. A
 * test opens the port, checks what was learned about the device, then sends keys one way and LED
 * commands the other, comparing the latter byte by byte. Keys reach a test only while it calls
 * monome_event_handle_next, which passes them to handlers registered beforehand. The return values
 * matter throughout: 0 is success for LED calls but means nothing was waiting for the event call,
 * where a negative value is an error.
 */
#include "Monome.h"

#include "FakePtyGrid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovo::monome
{
namespace
{
using testing::FakePtyGrid;

struct Key
{
    unsigned x, y;
    bool down;
    bool operator==(const Key& o) const { return x == o.x && y == o.y && down == o.down; }
};

// The pointer must be the std::vector<Key> given at registration. Whatever is not a button-down
// event is recorded as a release, so this may be registered only for the two button events.
void recordKey(const MonomeEvent& event, void* keys)
{
    static_cast<std::vector<Key>*>(keys)->push_back({event.x, event.y, event.type == MONOME_BUTTON_DOWN});
}

// Handles events until `count` keys came in or a generous bound passed.
std::vector<Key> handleKeys(MonomeDevice* device, std::size_t count)
{
    std::vector<Key> keys;
    // The handlers hold the address of a local vector. They have to be unregistered before the
    // return, or a later event would write to a list that no longer exists.
    monome_register_handler(device, MONOME_BUTTON_DOWN, &recordKey, &keys);
    monome_register_handler(device, MONOME_BUTTON_UP, &recordKey, &keys);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // On a timeout the keys received so far are returned, and the caller's comparison reports what
    // is missing. The pause applies only when no event was waiting, so keys already queued are
    // handled without delay.
    while (keys.size() < count && std::chrono::steady_clock::now() < deadline)
        if (monome_event_handle_next(device) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    monome_unregister_handler(device, MONOME_BUTTON_DOWN);
    monome_unregister_handler(device, MONOME_BUTTON_UP);
    return keys;
}

void expectDescription(MonomeDevice* device, const char* serial, const char* proto, const char* name, int cols,
                       int rows)
{
    EXPECT_STREQ(monome_get_serial(device), serial);
    EXPECT_STREQ(monome_get_proto(device), proto);
    EXPECT_STREQ(monome_get_friendly_name(device), name);
    EXPECT_EQ(monome_get_cols(device), cols);
    EXPECT_EQ(monome_get_rows(device), rows);
}

TEST(MonomeTest, OpensAMextGridAndLearnsItsIdAndSize)
{
    FakePtyGrid grid({FakePtyGrid::Protocol::mext, "m1000456", 16, 8});
    MonomeDevice* device = monome_open(grid.getPortPath().c_str());
    ASSERT_NE(device, nullptr);
    // The friendly name follows from the size the grid reported: 16 x 8 gives 128 keys, and the 16
    // x 16 grid further down is called 256.
    expectDescription(device, "m1000456", "mext", "monome 128", 16, 8);
    monome_close(device);
}

TEST(MonomeTest, RefusesPortsWithoutAGrid)
{
    FakePtyGrid silent({FakePtyGrid::Protocol::mext, "m1", 16, 8, 1000});
    EXPECT_EQ(monome_open(silent.getPortPath().c_str()), nullptr);
    // The port itself could be opened and the question reached the other end once, so the failure
    // comes from the missing answer and the question is not repeated.
    EXPECT_EQ(silent.identifyCount(), 1);
    EXPECT_EQ(monome_open("/nonexistent/ttyACM0"), nullptr);
    EXPECT_EQ(monome_open("/dev/null"), nullptr); // not a terminal
    EXPECT_EQ(monome_open(nullptr), nullptr);
}

TEST(MonomeTest, MextKeysAndLedsUseTheirBytes)
{
    FakePtyGrid grid({FakePtyGrid::Protocol::mext, "m1000456", 16, 16});
    MonomeDevice* device = monome_open(grid.getPortPath().c_str());
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(monome_get_friendly_name(device), "monome 256");

    grid.sendKey(3, 5, true);
    grid.sendKey(15, 15, true);
    grid.sendKey(3, 5, false);
    EXPECT_EQ(handleKeys(device, 3), (std::vector<Key>{{3, 5, true}, {15, 15, true}, {3, 5, false}}));
    // With the queue empty the call returns 0 at once and does not block.
    EXPECT_EQ(monome_event_handle_next(device), 0);

    EXPECT_EQ(monome_led_level_all(device, 9), 0);
    EXPECT_EQ(monome_led_all(device, 0), 0);
    std::uint8_t levels[64] = {};
    // Rows alternate between levels 0 to 7 and 8 to 15, which makes swapped nibbles or a wrong row
    // length visible.
    for (int i = 0; i < 64; ++i)
        levels[i] = static_cast<std::uint8_t>(i % 16);
    EXPECT_EQ(monome_led_level_map(device, 8, 8, levels), 0);

    // The map was sent last and a serial line keeps its order, so once it has arrived the two
    // earlier commands are there as well.
    ASSERT_TRUE(grid.waitUntil([&] { return !grid.levelMaps().empty(); }));
    EXPECT_EQ(grid.levelAllValues(), std::vector<std::uint8_t>{9});
    EXPECT_EQ(grid.ledAllBytes(), std::vector<std::uint8_t>{0x12});
    const auto map = grid.levelMaps()[0];
    EXPECT_EQ(map.x0, 8);
    EXPECT_EQ(map.y0, 8);
    ASSERT_EQ(map.packed.size(), 32u);
    // LEDs 0 and 1 pack to 0x01, LEDs 14 and 15 to 0xEF. Byte 8 starts the third row, where the
    // levels begin again at 0.
    EXPECT_EQ(map.packed[0], 0x01);
    EXPECT_EQ(map.packed[7], 0xEF);
    EXPECT_EQ(map.packed[8], 0x01);
    monome_close(device);
}

TEST(MonomeTest, SeriesKeysAndClearUseTheirBytes)
{
    FakePtyGrid grid({FakePtyGrid::Protocol::series});
    // The serial is supplied by the caller here and comes back unchanged as the device's serial.
    MonomeDevice* device = monome_open_series(grid.getPortPath().c_str(), "m128-0042");
    ASSERT_NE(device, nullptr);
    expectDescription(device, "m128-0042", "series", "monome 128", 16, 8);

    grid.sendKey(3, 5, true);
    grid.sendKey(15, 7, false);
    EXPECT_EQ(handleKeys(device, 2), (std::vector<Key>{{3, 5, true}, {15, 7, false}}));

    // No brightness levels: only all on or all off.
    std::uint8_t levels[64] = {};
    // These calls must fail and also send nothing that looks like an all-LEDs byte, since exactly
    // two such bytes are expected below.
    EXPECT_NE(monome_led_level_all(device, 0), 0);
    EXPECT_NE(monome_led_level_map(device, 0, 0, levels), 0);
    EXPECT_EQ(monome_led_all(device, 0), 0);
    EXPECT_EQ(monome_led_all(device, 1), 0);
    ASSERT_TRUE(grid.waitUntil([&] { return grid.ledAllBytes().size() == 2; }));
    EXPECT_EQ(grid.ledAllBytes(), (std::vector<std::uint8_t>{0x90, 0x91}));
    monome_close(device);

    // The same port with another kind of serial is turned down, so the serial decides whether a
    // series device can be opened.
    EXPECT_EQ(monome_open_series(grid.getPortPath().c_str(), "m40h-0001"), nullptr);
}

TEST(MonomeTest, UnpluggedLineIsAReadError)
{
    FakePtyGrid grid;
    MonomeDevice* device = monome_open(grid.getPortPath().c_str());
    ASSERT_NE(device, nullptr);
    grid.sendKey(1, 1, true);
    // Proves that the line worked before it is cut, so the error below can only come from the
    // unplugging.
    ASSERT_EQ(handleKeys(device, 1).size(), 1u);
    grid.unplug();
    // Must be negative, not 0, so that a caller can tell a lost grid from one on which nobody is
    // playing.
    EXPECT_LT(monome_event_handle_next(device), 0);
    monome_close(device);
}

TEST(MonomeTest, CallsOnNoDeviceFail)
{
    std::uint8_t levels[64] = {};
    EXPECT_LT(monome_event_handle_next(nullptr), 0);
    EXPECT_NE(monome_led_all(nullptr, 0), 0);
    EXPECT_NE(monome_led_level_map(nullptr, 0, 0, levels), 0);
    EXPECT_NE(monome_register_handler(nullptr, MONOME_BUTTON_DOWN, &recordKey, nullptr), 0);
    EXPECT_EQ(monome_get_serial(nullptr), nullptr);
    EXPECT_EQ(monome_get_rows(nullptr), 0);
    // Closing no device must simply return, so callers can close the result of a failed open
    // without checking it.
    monome_close(nullptr);
}
} // namespace
} // namespace kovo::monome
