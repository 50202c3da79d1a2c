#include "MonomeGridRuntime.h"

#include "FakePtyGrid.h"
#include "FakeSerialOsc.h"
#include "LogCapture.h"
#include "OscBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace kovo
{
namespace
{
using testing::eventually;
using testing::FakePtyGrid;
using testing::FakeSerialOsc;
using testing::LogCapture;
using testing::OscBytes;
using testing::OscEndpoint;
using testing::oscIntMessage;

// Equality covers position and direction only. connectedInSnapshot is left out, so a comparison
// with an expected report says nothing about it and tests that care check the field separately.
struct KeyReport
{
    std::int32_t x, y;
    bool pressed;
    bool connectedInSnapshot;
    bool operator==(const KeyReport& o) const { return x == o.x && y == o.y && pressed == o.pressed; }
};

// Plays the processor's part: records keys (reading the snapshot from inside the callback, as the
// processor's key path may) and lights every LED at a level the test chooses.
class ProcessorStandIn
{
public:
    // Takes the pointer by reference because the callback is built before the runtime exists. The
    // lambda reads the pointer on each key, so it sees null until RuntimeUnderTest fills it in,
    // and the pointer must outlive the callback.
    GridKeyCallback keyCallback(MonomeGridRuntime*& runtime)
    {
        return [this, &runtime](std::int32_t x, std::int32_t y, bool pressed)
        {
            // Read before the mutex is taken, so this class never holds its own lock while calling
            // into the runtime.
            const bool connected = runtime != nullptr && runtime->getSnapshot().connected;
            std::lock_guard<std::mutex> guard(mutex);
            keys.push_back({x, y, pressed, connected});
        };
    }

    GridLedFrameCallback frameCallback()
    {
        // Fills the frame with cols * rows equal levels, replacing what it held. The default
        // brightness of 1.0 reaches a serialosc grid as level 15, and as 0xFF for two neighbouring
        // LEDs on a serial one.
        return [this](std::int32_t cols, std::int32_t rows, std::vector<float>& frame)
        { frame.assign(static_cast<std::size_t>(cols * rows), brightness.load()); };
    }

    std::vector<KeyReport> received() const
    {
        // Hands out a copy made under the lock, so a test can index the result while further keys
        // are being recorded.
        std::lock_guard<std::mutex> guard(mutex);
        return keys;
    }

    bool waitForKeys(std::size_t count) const
    {
        // Waits for at least count keys, not exactly that many. Tests that must rule out extra
        // keys compare the size afterwards.
        return eventually([&] { return received().size() >= count; });
    }

    std::atomic<float> brightness{1.0f};

private:
    mutable std::mutex mutex;
    std::vector<KeyReport> keys;
};

// A runtime wired to a stand-in processor and to the test's own peers.
struct RuntimeUnderTest
{
    // Members are built in declaration order: processor and self exist before runtime receives
    // callbacks that refer to them. They are destroyed in reverse, so both are still there while
    // the runtime shuts down. Moving runtime further up would break both ends.
    explicit RuntimeUnderTest(GridBackendSettings settings)
        : runtime(processor.keyCallback(self), processor.frameCallback(), std::move(settings))
    {
        // Set before a test can call start(), so keys from a grid find the pointer filled in.
        self = &runtime;
    }

    ProcessorStandIn processor;
    MonomeGridRuntime* self = nullptr;
    MonomeGridRuntime runtime;
};

// The empty port list leaves the runtime no serial grid to fall back to, which also keeps real
// hardware on the test machine out of the result.
GridBackendSettings serialOscOnly(int servicePort)
{
    return {servicePort, [] { return std::vector<std::string>{}; }};
}

// The runtime reports a connected 16 x 8 grid, and a tap on it reaches the processor after the keys before it.
void expectConnected16x8AndATapArrives(RuntimeUnderTest& subject, testing::FakeSerialOscGrid& grid, std::int32_t x,
                                       std::int32_t y)
{
    const auto state = subject.runtime.loadState();
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.cols, 16);
    EXPECT_EQ(state.rows, 8);
    // Counted first so the helper also works after earlier keys. With 4 keys already recorded, the
    // tap must land at indices 4 and 5 and bring the total to 6, so no other key may be on its way
    // when this is called.
    const auto before = subject.processor.received().size();
    // A failed ASSERT here leaves only this helper; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(grid.sendKey(x, y, 1));
    ASSERT_TRUE(grid.sendKey(x, y, 0));
    ASSERT_TRUE(subject.processor.waitForKeys(before + 2));
    const auto keys = subject.processor.received();
    ASSERT_EQ(keys.size(), before + 2);
    EXPECT_EQ(keys[before], (KeyReport{x, y, true, true}));
    EXPECT_EQ(keys[before + 1], (KeyReport{x, y, false, true}));
    EXPECT_TRUE(keys[before].connectedInSnapshot);
}

// Bit 0 holds ownership, bit 1 the connection, the bits from 2 the backend, bits 16 to 31 the
// columns and bits 32 to 47 the rows. For serialosc at 16x8 the low part is 1 + 2 + (2 << 2) =
// 0xB, followed by 0x0010 columns and 0x0008 rows.
TEST(MonomeRuntimeStateTest, PacksAndUnpacksTheStateWord)
{
    struct Case
    {
        bool owns, connected;
        GridBackendKind backend;
        std::int32_t cols, rows;
        std::uint64_t word;
        MonomeRuntimeState unpacked;
    };
    // The fourth case holds values that do not fit: backend 7 is stored as 3 and read back as 0,
    // 70000 columns become 65535 and -4 rows become 0, so no field spills into its neighbour. The
    // unpacked state lists rows before columns, the reverse of the packing arguments.
    const Case cases[] = {
        {true, true, GridBackendKind::serialosc, 16, 8, 0x0000'0008'0010'000Bull, {true, true, 2, 8, 16}},
        {true, false, GridBackendKind::none, 0, 0, 1, {true, false, 0, 0, 0}},
        {true, true, GridBackendKind::libmonome, 8, 8, 0x0000'0008'0008'0007ull, {true, true, 1, 8, 8}},
        {true, true, static_cast<GridBackendKind>(7), 70000, -4, 0x0000'0000'FFFF'000Full, {true, true, 0, 0, 65535}},
        {false, false, GridBackendKind::none, 0, 0, 0, {false, false, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        const auto word = packMonomeRuntimeState(c.owns, c.connected, c.backend, c.cols, c.rows);
        EXPECT_EQ(word, c.word) << std::hex << c.word;
        const auto state = unpackMonomeRuntimeState(word);
        EXPECT_EQ(state.ownsRuntime, c.unpacked.ownsRuntime);
        EXPECT_EQ(state.connected, c.unpacked.connected);
        EXPECT_EQ(state.backend, c.unpacked.backend);
        EXPECT_EQ(state.rows, c.unpacked.rows);
        EXPECT_EQ(state.cols, c.unpacked.cols);
    }
}

TEST(MonomeGridRuntimeTest, DrivesASerialOscGrid)
{
    // Declared first, and so destroyed last: lines logged while the runtime and the fake shut down
    // still have a capture to go to.
    LogCapture log;
    FakeSerialOsc fake;
    auto& grid = fake.addGrid({"m1000123", "monome 128", 16, 8});
    RuntimeUnderTest subject(serialOscOnly(fake.getServicePort()));
    auto& runtime = subject.runtime;
    EXPECT_EQ(runtime.loadState().connected, false);

    runtime.start();
    ASSERT_TRUE(log.waitFor("[monome] using serialosc serialosc:m1000123 (16x8)"));
    const auto state = runtime.loadState();
    EXPECT_TRUE(state.ownsRuntime);
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.backend, 2);
    EXPECT_EQ(state.rows, 8);
    EXPECT_EQ(state.cols, 16);
    const auto snapshot = runtime.getSnapshot();
    EXPECT_TRUE(snapshot.connected);
    EXPECT_EQ(snapshot.name, "serialosc:m1000123");
    EXPECT_EQ(snapshot.transport, "serialosc");

    // The first frames light both quadrants of the 16 x 8 grid with the processor's levels.
    auto& device = grid.getEndpoint();
    // One map message covers 8 x 8 LEDs, so 16 columns take two of them, at x offsets 0 and 8.
    ASSERT_TRUE(device.waitForCount("/monome/grid/led/level/map", 2));
    // A set, because the order of the quadrants does not matter and a frame sent again only
    // repeats the same offsets.
    std::set<std::pair<std::int32_t, std::int32_t>> offsets;
    for (const auto& map : device.received("/monome/grid/led/level/map"))
    {
        // Two offsets followed by 64 levels.
        ASSERT_EQ(map.ints.size(), 66u);
        offsets.insert({map.ints[0], map.ints[1]});
        EXPECT_TRUE(std::all_of(map.ints.begin() + 2, map.ints.end(), [](std::int32_t l) { return l == 15; }));
    }
    EXPECT_EQ(offsets, (std::set<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {8, 0}}));

    // Keys outside the grid are dropped; a repeated press is reported twice.
    ASSERT_TRUE(grid.sendKey(16, 0, 1));
    // Column 16 and row 8 are the first values past the edge. Both go out ahead of the valid keys,
    // so if either were passed on it would show up in the comparison with the expected list.
    ASSERT_TRUE(grid.sendKey(0, 8, 1));
    ASSERT_TRUE(grid.sendKey(3, 4, 1));
    ASSERT_TRUE(grid.sendKey(3, 4, 1));
    ASSERT_TRUE(grid.sendKey(3, 4, 0));
    ASSERT_TRUE(subject.processor.waitForKeys(3));
    const auto keys = subject.processor.received();
    const std::vector<KeyReport> expected = {{3, 4, true, true}, {3, 4, true, true}, {3, 4, false, true}};
    EXPECT_EQ(keys, expected);
    for (const auto& k : keys)
        EXPECT_TRUE(k.connectedInSnapshot);

    // stop() has to finish the release before it returns, since the log and the state are checked
    // straight away without waiting.
    runtime.stop();
    EXPECT_TRUE(log.contains("[monome] runtime owner released"));
    const auto stopped = runtime.loadState();
    // ownsRuntime stays true after stop() although the release has been logged. It turns false
    // when a later start() is refused, as the ownership test shows.
    EXPECT_TRUE(stopped.ownsRuntime);
    EXPECT_FALSE(stopped.connected);
    EXPECT_FALSE(runtime.getSnapshot().connected);
}

TEST(MonomeGridRuntimeTest, AnUnpluggedSerialOscGridReleasesHeldKeysAndComesBackWhenPluggedIn)
{
    LogCapture log;
    FakeSerialOsc fake;
    auto& grid = fake.addGrid({"m1000123", "monome 128", 16, 8});
    RuntimeUnderTest subject(serialOscOnly(fake.getServicePort()));
    subject.runtime.start();
    const std::string using128 = "[monome] using serialosc serialosc:m1000123 (16x8)";
    ASSERT_TRUE(log.waitFor(using128));

    ASSERT_TRUE(grid.sendKey(1, 2, 1));
    ASSERT_TRUE(grid.sendKey(7, 5, 1));
    ASSERT_TRUE(subject.processor.waitForKeys(2));

    auto& service = fake.getService();
    // Taken before the unplug, so the waits further down count only messages sent after the grid
    // went away.
    const int notices = service.count("/serialosc/notify");
    const int lists = service.count("/serialosc/list");
    ASSERT_TRUE(fake.unplug("m1000123"));
    ASSERT_TRUE(log.waitFor("[monome] disconnected"));
    // Matched by its beginning because the failure count at the end of the line can vary.
    EXPECT_TRUE(log.anyStartsWith("[monome] poll failures exceeded grace window; disconnecting (stage=wait count="));
    const auto keys = subject.processor.received();
    // Two presses and the two releases the runtime makes up for keys still held. The releases must
    // reach the processor before the disconnect line is logged, as nothing waits for them here.
    ASSERT_EQ(keys.size(), 4u);
    // Compared as a set, since the order in which held keys are released is not fixed.
    const std::set<std::pair<std::int32_t, std::int32_t>> released = {{keys[2].x, keys[2].y}, {keys[3].x, keys[3].y}};
    EXPECT_EQ(released, (std::set<std::pair<std::int32_t, std::int32_t>>{{1, 2}, {7, 5}}));
    EXPECT_FALSE(keys[2].pressed);
    EXPECT_FALSE(keys[3].pressed);
    EXPECT_FALSE(subject.runtime.loadState().connected);
    EXPECT_TRUE(subject.runtime.loadState().ownsRuntime);

    // The removal is answered with a new notice, the watch that follows registers its own and asks for the list,
    // and asks again a while later; the grid is not listed, so the runtime stays disconnected.
    ASSERT_TRUE(service.waitForCount("/serialosc/notify", notices + 2));
    ASSERT_TRUE(service.waitForCount("/serialosc/list", lists + 2));
    EXPECT_FALSE(subject.runtime.loadState().connected);
    // Still the single line from the first connection: asking for the list again must not bring
    // back a grid that is gone.
    EXPECT_EQ(log.count(using128), 1);

    // Plugged in again: the same handshake, and its keys reach the processor.
    ASSERT_TRUE(fake.plugIn("m1000123"));
    // Waiting for the text alone would succeed at once on the line from the first connection, so
    // the second occurrence is awaited instead.
    ASSERT_TRUE(eventually([&] { return log.count(using128) == 2; }));
    expectConnected16x8AndATapArrives(subject, grid, 3, 3);
    subject.runtime.stop();
}

TEST(MonomeGridRuntimeTest, SerialOscGoingAwayDisconnectsTheGrid)
{
    LogCapture log;
    // Held by pointer so that the test can end the service while the runtime is still running. The
    // grid reference dies with it and must not be used after the reset.
    auto fake = std::make_unique<FakeSerialOsc>();
    auto& grid = fake->addGrid({"m1000123", "monome 128", 16, 8});
    RuntimeUnderTest subject(serialOscOnly(fake->getServicePort()));
    subject.runtime.start();
    ASSERT_TRUE(log.waitFor("[monome] using serialosc serialosc:m1000123 (16x8)"));
    ASSERT_TRUE(grid.sendKey(4, 4, 1));
    ASSERT_TRUE(subject.processor.waitForKeys(1));

    // The service and its grid end without a word.
    fake.reset();
    ASSERT_TRUE(log.waitFor("[monome] disconnected"));
    EXPECT_TRUE(log.contains("[monome] serialosc stopped answering"));
    EXPECT_FALSE(subject.runtime.loadState().connected);
    const auto keys = subject.processor.received();
    ASSERT_EQ(keys.size(), 2u);
    // The release made up for the held key still reports the position of its press, with only the
    // direction changed.
    EXPECT_EQ(keys[1], (KeyReport{4, 4, false, true}));
    subject.runtime.stop();
}

TEST(MonomeGridRuntimeTest, FallsBackToASerialGridAndLetsGoWhenUnplugged)
{
    LogCapture log;
    // A bound port that never replies, so discovery has to run into its timeout before the serial
    // port is tried.
    OscEndpoint noSerialOsc;
    FakePtyGrid grid({FakePtyGrid::Protocol::mext, "m1000777", 8, 8});
    const auto port = grid.getPortPath();
    RuntimeUnderTest subject({noSerialOsc.getPort(), [port] { return std::vector<std::string>{port}; }});
    subject.runtime.start();
    ASSERT_TRUE(log.waitFor("[monome] using libmonome (serialosc unavailable) " + port + " (8x8)"));
    EXPECT_TRUE(log.contains("[monome] serialosc discovery timed out"));
    const auto state = subject.runtime.loadState();
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.backend, 1);
    EXPECT_EQ(subject.runtime.getSnapshot().serial, "m1000777");
    EXPECT_EQ(subject.runtime.getSnapshot().transport, "mext");
    ASSERT_TRUE(grid.waitUntil([&] { return !grid.levelMaps().empty(); }));
    // Each byte carries two LEDs, one per nibble, so two at level 15 give 0xFF.
    EXPECT_EQ(grid.levelMaps()[0].packed[0], 0xFF);

    grid.sendKey(2, 3, true);
    grid.sendKey(9, 3, true); // beyond 8 columns
    // Sent after the key that is out of range, so its arrival as the second report shows that the
    // bad one was dropped without disturbing what follows.
    grid.sendKey(4, 4, true);
    ASSERT_TRUE(subject.processor.waitForKeys(2));
    grid.unplug();
    ASSERT_TRUE(log.waitFor("[monome] disconnected"));
    const auto keys = subject.processor.received();
    // Two presses plus one release for each; the dropped key must not get a release either.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], (KeyReport{2, 3, true, true}));
    EXPECT_EQ(keys[1], (KeyReport{4, 4, true, true}));
    EXPECT_FALSE(keys[2].pressed);
    EXPECT_FALSE(keys[3].pressed);
    EXPECT_FALSE(subject.runtime.loadState().connected);
    subject.runtime.stop();
}

TEST(MonomeGridRuntimeTest, OnlyOneRuntimeOwnsTheGridAtATime)
{
    LogCapture log;
    OscEndpoint silentSerialOsc;
    RuntimeUnderTest first(serialOscOnly(silentSerialOsc.getPort()));
    RuntimeUnderTest second(serialOscOnly(silentSerialOsc.getPort()));

    first.runtime.start();
    // Starting a runtime that already runs must neither claim ownership again nor be refused,
    // hence the single claim line.
    first.runtime.start();
    EXPECT_EQ(log.count("[monome] runtime owner claimed by processor instance"), 1);
    EXPECT_TRUE(first.runtime.loadState().ownsRuntime);

    // The refusal is decided inside start() itself, so its log line and state can be checked
    // without waiting.
    second.runtime.start();
    EXPECT_TRUE(log.contains("[monome] runtime already owned by another processor instance; skipping start"));
    const auto refused = second.runtime.loadState();
    EXPECT_FALSE(refused.ownsRuntime);
    EXPECT_FALSE(refused.connected);
    EXPECT_EQ(refused.cols, 0);
    EXPECT_FALSE(second.runtime.getSnapshot().ownsRuntime);

    // Stopping while discovery is under way does not wait it out.
    ASSERT_TRUE(silentSerialOsc.waitForCount("/serialosc/list", 1));
    // The list request seen above proves that discovery has begun. The missing timeout line then
    // shows that stop() cut it short and did not merely arrive after its end.
    first.runtime.stop();
    EXPECT_TRUE(log.contains("[monome] runtime owner released"));
    EXPECT_FALSE(log.contains("[monome] serialosc discovery timed out"));

    second.runtime.start();
    EXPECT_EQ(log.count("[monome] runtime owner claimed by processor instance"), 2);
    EXPECT_TRUE(second.runtime.loadState().ownsRuntime);
    // The first, no longer the owner, is refused in turn.
    first.runtime.start();
    // Its earlier claim gives it no priority, and the refusal clears the flag that stop() had left
    // set.
    EXPECT_FALSE(first.runtime.loadState().ownsRuntime);
    second.runtime.stop();
}

TEST(MonomeGridRuntimeTest, IdlesWithoutAGridAndConnectsOnePluggedInLater)
{
    LogCapture log;
    FakeSerialOsc fake;
    RuntimeUnderTest subject(serialOscOnly(fake.getServicePort()));
    subject.runtime.start();
    // Here the service does answer but has no grid to list, and discovery ends with the same line
    // as when nobody answers.
    ASSERT_TRUE(log.waitFor("[monome] serialosc discovery timed out"));
    // The watch asks serialosc for its list again; nothing is listed, so nothing connects.
    const int lists = fake.getService().count("/serialosc/list");
    ASSERT_TRUE(fake.getService().waitForCount("/serialosc/list", lists + 1));
    EXPECT_FALSE(log.anyStartsWith("[monome] using"));
    const auto state = subject.runtime.loadState();
    EXPECT_TRUE(state.ownsRuntime);
    EXPECT_FALSE(state.connected);
    EXPECT_EQ(state.backend, 0);
    EXPECT_TRUE(subject.processor.received().empty());

    // The fake gets the grid before it is announced, so it can answer the handshake as soon as the
    // runtime reacts.
    auto& grid = fake.addGrid({"m1000456", "monome 64", 8, 8});
    fake.sendAdd("m1000456");
    ASSERT_TRUE(log.waitFor("[monome] using serialosc serialosc:m1000456 (8x8)"));
    EXPECT_TRUE(subject.runtime.loadState().connected);
    ASSERT_TRUE(grid.sendKey(6, 1, 1));
    ASSERT_TRUE(subject.processor.waitForKeys(1));
    EXPECT_EQ(subject.processor.received()[0], (KeyReport{6, 1, true, true}));
    subject.runtime.stop();
}

std::vector<std::uint8_t> randomBytes(std::mt19937& random, std::size_t size)
{
    // Drawn as int because the standard does not allow uniform_int_distribution to be used with an
    // 8-bit type.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(byte(random));
    return bytes;
}

TEST(MonomeGridRuntimeTest, HostileDatagramsAreRefusedAndTheGridPlaysOn)
{
    LogCapture log;
    FakeSerialOsc fake;
    auto& grid = fake.addGrid({"m1000123", "monome 128", 16, 8});
    RuntimeUnderTest subject(serialOscOnly(fake.getServicePort()));
    auto& runtime = subject.runtime;
    runtime.start();
    ASSERT_TRUE(log.waitFor("[monome] using serialosc serialosc:m1000123 (16x8)"));
    // A local process on a port of its own, neither serialosc's nor the grid's.
    OscEndpoint stranger;

    enum class From
    {
        grid,
        service,
        stranger,
    };
    struct Case
    {
        const char* name;
        From from;
        std::vector<std::uint8_t> bytes;
    };
    // A valid message of 40 bytes: 20 for the padded address, 8 for the padded type tags and 12
    // for three integers. The cuts below leave 36 bytes, without the last integer, 12 bytes, an
    // address with no terminator, and 39 bytes.
    const auto key = oscIntMessage("/monome/grid/key", {1, 1, 1});
    auto cut = [](std::vector<std::uint8_t> bytes, std::size_t size)
    {
        // resize also grows: beyond the given bytes it appends zeros, which the two cases of more
        // than 65000 bytes rely on.
        bytes.resize(size);
        return bytes;
    };
    // Each case has to be refused for its content or for its sender. In the case with 65504 bytes
    // of type tags the text ends at 20 + 1 + 65480 = 65501, so three zeros terminate and pad it
    // properly, yet none of the promised integers follow.
    std::vector<Case> cases = {
        {"truncated key", From::grid, cut(key, key.size() - 4)},
        {"truncated address", From::grid, cut(key, 12)},
        {"size not a multiple of four", From::grid, cut(key, key.size() - 1)},
        {"garbage padding", From::grid, OscBytes{}.raw("/sys/id").raw("x").string(",s").string("m1000123").bytes},
        {"negative blob length", From::grid,
         OscBytes{}.string("/monome/grid/key").string(",b").int32(-4).zeros(8).bytes},
        {"huge blob length", From::grid,
         OscBytes{}.string("/sys/prefix").string(",b").int32(0x7FFFFFF0).zeros(8).bytes},
        {"unknown type tag", From::grid, OscBytes{}.string("/monome/grid/key").string(",iiX").zeros(12).bytes},
        {"no type tags", From::grid, OscBytes{}.string("/monome/grid/key").int32(1).int32(1).int32(1).bytes},
        {"string without terminator", From::grid, OscBytes{}.string("/sys/id").string(",s").raw("m1000999").bytes},
        {"65507-byte packet", From::grid, cut(OscBytes{}.string("/monome/grid/key").string(",iii").bytes, 65507)},
        {"65504 bytes of type tags", From::grid,
         cut(OscBytes{}.string("/monome/grid/key").raw(",").raw(std::string(65480, 'i')).bytes, 65504)},
        {"bundle", From::service,
         OscBytes{}.string("#bundle").int32(0).int32(1).int32(static_cast<std::int32_t>(key.size())).bytes},
        {"empty datagram", From::grid, {}},
        {"grid size beyond any grid", From::grid, oscIntMessage("/sys/size", {65535, 65535})},
        {"list message from the grid", From::grid,
         OscBytes{}.string("/serialosc/remove").string(",s").string("m1000123").bytes},
        {"key from the service", From::service, key},
        {"key from another port", From::stranger, key},
        {"prefix from another port", From::stranger, OscBytes{}.string("/sys/prefix").string(",s").string("/x").bytes},
        {"removal from another port", From::stranger,
         OscBytes{}.string("/serialosc/remove").string(",s").string("m1000123").bytes},
    };
    // The fixed seed repeats the same generator sequence on every run, so a failing case can be
    // reproduced.
    std::mt19937 random(20240607);
    std::uniform_int_distribution<std::size_t> size(1, 2048);
    for (int i = 0; i < 16; ++i)
        cases.push_back({"random bytes", From::grid, randomBytes(random, size(random))});

    const int hostPort = grid.getHostPort();
    // The grid knows this port only once the runtime has told it, and the stranger needs it to
    // reach the same socket.
    ASSERT_GT(hostPort, 0);
    const auto firstRefusal = std::chrono::steady_clock::now();
    for (const auto& c : cases)
    {
        const auto before = runtime.getRefusedDatagramCount();
        bool sent = false;
        switch (c.from)
        {
        case From::grid:
            sent = grid.sendRawToHost(c.bytes);
            break;
        case From::service:
            sent = fake.sendRawToHost(c.bytes);
            break;
        case From::stranger:
            sent = stranger.sendRaw(hostPort, c.bytes);
            break;
        }
        ASSERT_TRUE(sent) << c.name;
        // One datagram is sent at a time and must raise the count by exactly one before the next
        // goes out, so a miscount is reported under the name of its own case.
        EXPECT_TRUE(eventually([&] { return runtime.getRefusedDatagramCount() == before + 1; })) << c.name;
    }
    const auto elapsed = std::chrono::steady_clock::now() - firstRefusal;

    // Still connected at the size it reported first, and keys sent afterwards arrive.
    expectConnected16x8AndATapArrives(subject, grid, 5, 6);
    // Equal to the number of cases, 19 written out and 16 random, so neither the handshake nor the
    // tap just sent had a datagram refused.
    EXPECT_EQ(runtime.getRefusedDatagramCount(), cases.size());

    // Refusals are logged at most once a second, with the running count.
    int refusalLines = 0;
    // rfind with position 0 matches only at the start of the line, and each match adds 1.
    for (const auto& line : log.lines())
        refusalLines += line.rfind("[monome] serialosc refused a datagram from port ", 0) == 0;
    EXPECT_GE(refusalLines, 1);
    // One line for the first refusal, one for each full second since, and one to spare. If the
    // cases took 2.4 seconds, at most 1 + 2 + 1 = 4 lines are allowed.
    EXPECT_LE(refusalLines, 1 + std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() + 1);
    EXPECT_FALSE(log.contains("[monome] disconnected"));
    runtime.stop();
}

TEST(MonomeGridRuntimeTest, GridsReportingAnImpossibleSizeAreNotUsed)
{
    // Through serialosc the size is refused in the handshake; a serial grid's is refused by the runtime.
    {
        LogCapture log;
        FakeSerialOsc fake;
        fake.addGrid({"m1000123", "monome 128", 65535, 65535});
        RuntimeUnderTest subject(serialOscOnly(fake.getServicePort()));
        subject.runtime.start();
        ASSERT_TRUE(log.waitFor("[monome] serialosc info handshake timed out"));
        EXPECT_TRUE(log.anyStartsWith("[monome] serialosc refused a datagram from port "));
        // Stopped before the checks, so that no connection can still be made after they have
        // passed.
        subject.runtime.stop();
        EXPECT_FALSE(log.anyStartsWith("[monome] using"));
        EXPECT_FALSE(subject.runtime.loadState().connected);
    }
    {
        LogCapture log;
        OscEndpoint noSerialOsc;
        // 16 rows are just allowed while 32 columns are too many, so one dimension out of range is
        // enough for a refusal.
        FakePtyGrid grid({FakePtyGrid::Protocol::mext, "m1000777", 32, 16});
        const auto port = grid.getPortPath();
        RuntimeUnderTest subject({noSerialOsc.getPort(), [port] { return std::vector<std::string>{port}; }});
        subject.runtime.start();
        ASSERT_TRUE(log.waitFor("[monome] grid size 32x16 of " + port +
                                " refused: grids have 1 to 16 columns and 1 to 16 rows"));
        const auto state = subject.runtime.loadState();
        // A refused grid costs the runtime its connection but not its ownership.
        EXPECT_TRUE(state.ownsRuntime);
        EXPECT_FALSE(state.connected);
        EXPECT_EQ(state.cols, 0);
        EXPECT_FALSE(log.anyStartsWith("[monome] using"));
        subject.runtime.stop();
    }
}
} // namespace
} // namespace kovo
