/*
 * Runs the serial grid device against a fake grid on a pseudo-terminal, from opening the port
 * through LED and key traffic to unplugging. What the device writes is recorded on the fake's own
 * thread, so tests wait before they read it. Keys travel the other way and reach the callback from
 * within poll, on the calling thread.
 */
#include "LibmonomeGridDevice.h"

#include "FakePtyGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace kovo
{
namespace
{
using testing::FakePtyGrid;

struct ReceivedKey
{
    std::int32_t x, y;
    bool pressed;
    bool operator==(const ReceivedKey& o) const { return x == o.x && y == o.y && pressed == o.pressed; }
};

TEST(LibmonomeGridDeviceTest, OpenedPortDescribesTheGridAndClearsIt)
{
    FakePtyGrid grid({FakePtyGrid::Protocol::mext, "m1000789", 16, 8});
    LibmonomeGridDevice backend;
    ASSERT_TRUE(backend.openPort(grid.getPortPath()));
    ASSERT_TRUE(backend.isConnected());
    const auto info = backend.getDeviceInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, grid.getPortPath());
    EXPECT_EQ(info->serial, "m1000789");
    EXPECT_EQ(info->type, "monome 128");
    EXPECT_EQ(info->transport, "mext");
    EXPECT_EQ(info->rows, 8);
    EXPECT_EQ(info->cols, 16);
    // The clearing bytes may still be on their way when openPort returns.
    ASSERT_TRUE(grid.waitUntil([&] { return !grid.levelAllValues().empty(); }));
    EXPECT_EQ(grid.levelAllValues()[0], 0);

    backend.close();
    EXPECT_FALSE(backend.isConnected());
    EXPECT_FALSE(backend.getDeviceInfo().has_value());
    EXPECT_FALSE(backend.poll(0));
    EXPECT_FALSE(backend.clearLeds());
}

TEST(LibmonomeGridDeviceTest, GridAnsweringOnTheThirdAttemptIsUsed)
{
    // The last option leaves two identify requests unanswered. They are counted too, so the
    // answered third one makes the count 3.
    FakePtyGrid grid({FakePtyGrid::Protocol::mext, "m1000001", 8, 8, 2});
    LibmonomeGridDevice backend;
    ASSERT_TRUE(backend.openPort(grid.getPortPath()));
    EXPECT_EQ(grid.identifyCount(), 3);
    EXPECT_EQ(backend.getDeviceInfo()->cols, 8);
}

TEST(LibmonomeGridDeviceTest, PortWithoutAGridCostsSixAttempts)
{
    // Ignoring 1000 requests is far more than the device will send, so this grid never answers.
    FakePtyGrid silent({FakePtyGrid::Protocol::mext, "m1", 16, 8, 1000});
    LibmonomeGridDevice backend;
    EXPECT_FALSE(backend.openPort(silent.getPortPath()));
    EXPECT_EQ(silent.identifyCount(), LibmonomeGridDevice::kOpenAttempts);
    EXPECT_FALSE(backend.isConnected());
}

TEST(LibmonomeGridDeviceTest, CancelledOpenGivesUpBeforeItsAttemptsRunOut)
{
    FakePtyGrid silent({FakePtyGrid::Protocol::mext, "m1", 16, 8, 1000});
    LibmonomeGridDevice backend;
    // Starts as true so that the false checked below can only come from openPort.
    std::atomic<bool> result{true};
    std::thread worker([&] { result = backend.openPort(silent.getPortPath()); });
    // Waiting for the first request makes sure the open is under way before it is cancelled.
    ASSERT_TRUE(silent.waitUntil([&] { return silent.identifyCount() >= 1; }));
    backend.cancelConnect();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_LT(silent.identifyCount(), LibmonomeGridDevice::kOpenAttempts);
    // The cancellation is still in force here; allowConnect lifts it only afterwards.
    EXPECT_FALSE(backend.connect());
    backend.allowConnect();
}

TEST(LibmonomeGridDeviceTest, TriesPortsSortedOnceEachAndStopsAtTheFirstGrid)
{
    FakePtyGrid first;
    FakePtyGrid second;
    const std::string missing = "/dev/kovo-missing-port";
    // minmax returns references to the two path strings, which live as long as the grids do.
    const auto gridPaths = std::minmax(first.getPortPath(), second.getPortPath());
    LibmonomeGridDevice backend(
        [&] {
            return std::vector<std::string>{gridPaths.second, missing, gridPaths.first, missing};
        });
    // The missing port comes first because its k sorts before usual pseudo-terminal names such as
    // /dev/pts/3. The duplicate is dropped.
    EXPECT_EQ(backend.listSerialPorts(), (std::vector<std::string>{missing, gridPaths.first, gridPaths.second}));

    ASSERT_TRUE(backend.connect());
    EXPECT_EQ(backend.getDeviceInfo()->name, gridPaths.first);
    // The grid with the later path must not have been asked at all, since connect stops at the
    // first success.
    const auto& untouched = first.getPortPath() == gridPaths.second ? first : second;
    EXPECT_EQ(untouched.identifyCount(), 0);
}

TEST(LibmonomeGridDeviceTest, NoPortsMeansNoGrid)
{
    LibmonomeGridDevice backend([] { return std::vector<std::string>{}; });
    EXPECT_FALSE(backend.connect());
}

TEST(LibmonomeGridDeviceTest, PollDeliversEveryPendingKeyThenFailsWhenUnplugged)
{
    FakePtyGrid grid;
    LibmonomeGridDevice backend;
    ASSERT_TRUE(backend.openPort(grid.getPortPath()));
    std::vector<ReceivedKey> keys;
    backend.setKeyCallback([&](std::int32_t x, std::int32_t y, bool pressed) { keys.push_back({x, y, pressed}); });

    // Nothing pending: a poll without a time-out answers at once.
    EXPECT_TRUE(backend.poll(0));
    EXPECT_TRUE(keys.empty());

    // All three keys are on the line before the poll, so one poll takes them all.
    grid.sendRaw({0x21, 0, 0, 0x21, 15, 7, 0x20, 0, 0});
    // Gives the bytes time to cross the terminal; any that came late could be left for another
    // poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(backend.poll(1000));
    const std::vector<ReceivedKey> expected = {{0, 0, true}, {15, 7, true}, {0, 0, false}};
    EXPECT_EQ(keys, expected);

    grid.unplug();
    EXPECT_FALSE(backend.poll(16));
}

TEST(LibmonomeGridDeviceTest, LevelMapsReachTheGrid)
{
    FakePtyGrid grid;
    LibmonomeGridDevice backend;
    ASSERT_TRUE(backend.openPort(grid.getPortPath()));
    GridQuadrantLevels levels{};
    levels[0] = 15;
    levels[1] = 20; // capped
    levels[63] = 4;
    ASSERT_TRUE(backend.sendLevelMap(8, 0, levels));
    ASSERT_TRUE(grid.waitUntil([&] { return !grid.levelMaps().empty(); }));
    const auto map = grid.levelMaps()[0];
    EXPECT_EQ(map.x0, 8);
    EXPECT_EQ(map.y0, 0);
    // Two levels share a byte, the first in the upper half: 15 and the capped 20 give 0xFF, and
    // cells 62 and 63, holding 0 and 4, give 0x04 in the last of 32 bytes.
    EXPECT_EQ(map.packed[0], 0xFF);
    EXPECT_EQ(map.packed[31], 0x04);
}
} // namespace
} // namespace kovo
