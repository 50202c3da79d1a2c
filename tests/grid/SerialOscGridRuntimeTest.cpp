/*
 * Runs SerialOscGridRuntime against a fake serialosc service and fake grids that exchange real
 * datagrams over loopback. A test usually adds its grids first, then calls connect(), which
 * discovers a grid and shakes hands with it, and after that uses poll() for keys and device
 * changes or sendLevelMap() for LEDs. The fakes record what they receive, so checks on traffic
 * wait for a message to arrive before counting. Device choice and prefix clean-up are plain
 * functions, tested without any network.
 */
#include "SerialOscGridRuntime.h"

#include "FakeSerialOsc.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kovo
{
namespace
{
using testing::eventually;
using testing::FakeGridSpec;
using testing::FakeSerialOsc;
using testing::LogCapture;
using testing::OscEndpoint;

struct ReceivedKey
{
    std::int32_t x, y;
    bool pressed;
    bool operator==(const ReceivedKey& o) const { return x == o.x && y == o.y && pressed == o.pressed; }
};

// Polls the backend until `count` keys have come in or a generous bound passes.
std::vector<ReceivedKey> pollForKeys(SerialOscGridRuntime& backend, std::size_t count)
{
    std::vector<ReceivedKey> keys;
    // The callback holds a reference to the local vector, so it has to be removed again before
    // this function returns.
    backend.setKeyCallback([&](std::int32_t x, std::int32_t y, bool pressed) { keys.push_back({x, y, pressed}); });
    eventually(
        [&]
        {
            // The poll result is dropped here; a test that cares about the connection polls again
            // itself. If the wait runs out, fewer than `count` keys are returned, and one poll may
            // also bring more than were asked for.
            backend.poll(16);
            return keys.size() >= count;
        });
    backend.setKeyCallback({});
    return keys;
}

TEST(SerialOscPickTest, ChoosesTheLowestQualifyingIdByteByByte)
{
    struct Case
    {
        const char* name;
        std::vector<SerialOscDeviceEntry> entries;
        const char* expectedId;
    };
    // Ids compare by character code: "m10" comes before "m2" because '1' is below '2', and "B1"
    // before "a1" because capitals have lower codes. A null expectedId means that no entry
    // qualifies. Arcs are recognised in either case, as "ARC" shows.
    const Case cases[] = {
        {"m10 sorts before m2", {{"m2", "monome 128", 1001}, {"m10", "monome 128", 1002}}, "m10"},
        {"a prefix sorts first", {{"m100", "monome 64", 1001}, {"m10", "monome 64", 1002}}, "m10"},
        {"upper case sorts before lower case", {{"a1", "grid", 1}, {"B1", "grid", 2}}, "B1"},
        {"arcs are left out", {{"a", "monome arc 4", 1}, {"b", "ARC", 2}, {"c", "monome 256", 3}}, "c"},
        {"port 0 and blank types are left out",
         {{"a", "monome 64", 0}, {"b", "", 5}, {"c", " \t", 6}, {"d", "x", 7}},
         "d"},
        {"unfamiliar types qualify", {{"z9", "something new", 4}}, "z9"},
        {"only an arc", {{"m1", "monome arc 2", 1}}, nullptr},
        {"nothing listed", {}, nullptr},
    };
    for (const auto& c : cases)
    {
        SerialOscDeviceMap devices;
        // Keyed by id, so an entry with a repeated id would replace the earlier one.
        for (const auto& e : c.entries)
            devices[e.id] = e;
        const auto pick = pickSerialOscDevice(devices);
        if (c.expectedId == nullptr)
            EXPECT_FALSE(pick.has_value()) << c.name;
        else
        {
            // Asserted before the dereference below; a failure here ends the whole test, not just
            // this case.
            ASSERT_TRUE(pick.has_value()) << c.name;
            EXPECT_EQ(pick->id, c.expectedId) << c.name;
        }
    }
}

TEST(SerialOscPrefixTest, NormalisesReportedPrefixes)
{
    struct Case
    {
        const char* reported;
        const char* expected;
    };
    // One leading slash is added where it is missing and trailing slashes are removed, so "/a//"
    // becomes "/a". Nothing but slashes stays "/", while an empty prefix falls back to "/monome".
    const Case cases[] = {
        {"monome/", "/monome"}, {"/", "/"}, {"", "/monome"}, {"/a//", "/a"}, {"kovo", "/kovo"}, {"//", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normaliseSerialOscPrefix(c.reported), c.expected) << '"' << c.reported << '"';
}

TEST(SerialOscGridRuntimeTest, HandshakeLearnsTheGridAndClearsIt)
{
    LogCapture log;
    FakeSerialOsc fake;
    auto& grid = fake.addGrid({"m1000123", "monome 128", 16, 8, "/monome"});
    // Declared after the fake, so the backend is destroyed first, while the service and the grid
    // still exist.
    SerialOscGridRuntime backend(fake.getServicePort());

    ASSERT_TRUE(backend.connect());
    ASSERT_TRUE(backend.isConnected());
    const auto info = backend.getDeviceInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "serialosc:m1000123");
    EXPECT_EQ(info->serial, "m1000123");
    EXPECT_EQ(info->type, "monome 128");
    EXPECT_EQ(info->transport, "serialosc");
    EXPECT_EQ(info->cols, 16);
    EXPECT_EQ(info->rows, 8);
    EXPECT_TRUE(log.contains("[monome] serialosc discovered id=m1000123 type=monome 128 port=" +
                             std::to_string(grid.getPort())));

    // The grid was told where to report, asked for its info, and cleared.
    auto& device = grid.getEndpoint();
    const auto host = device.received("/sys/host");
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(host[0].strings, std::vector<std::string>{"127.0.0.1"});
    const auto port = device.received("/sys/port");
    ASSERT_FALSE(port.empty());
    // The grid must be given the port the backend listens on, or its keys and replies would go
    // elsewhere.
    EXPECT_EQ(port[0].ints, std::vector<std::int32_t>{backend.getLocalPort()});
    // Sending a datagram does not mean it has been received, so wait for the clear before reading
    // its argument.
    ASSERT_TRUE(device.waitForCount("/monome/grid/led/level/all", 1));
    EXPECT_EQ(device.received("/monome/grid/led/level/all")[0].ints, std::vector<std::int32_t>{0});

    // serialosc was asked with our loopback address and port.
    const auto list = fake.getService().received("/serialosc/list");
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].strings, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(list[0].ints, std::vector<std::int32_t>{backend.getLocalPort()});
    // At least one, not exactly one, since the backend repeats its requests while it waits.
    EXPECT_GE(fake.getService().count("/serialosc/notify"), 1);

    backend.disconnect();
    EXPECT_FALSE(backend.isConnected());
    // 0 stands for no open local port, as it does after a failed connect().
    EXPECT_EQ(backend.getLocalPort(), 0);
}

TEST(SerialOscGridRuntimeTest, TalksOnlyToThePickedGrid)
{
    // Listed lowest id first, so the pick does not hang on which announcement discovery sees first.
    FakeSerialOsc fake;
    // "m10" sorts below "m2", so it is both the first announced and the one to pick.
    auto& picked = fake.addGrid({"m10", "monome 128", 16, 8});
    auto& other = fake.addGrid({"m2", "monome 64", 8, 8});
    SerialOscGridRuntime backend(fake.getServicePort());
    ASSERT_TRUE(backend.connect());
    EXPECT_EQ(backend.getDeviceInfo()->serial, "m10");
    EXPECT_EQ(backend.getDeviceInfo()->cols, 16);
    EXPECT_TRUE(picked.getEndpoint().waitForCount("/monome/grid/led/level/all", 1));
    // Checked after the picked grid has got its clear, by which time connect() has returned, so a
    // zero count means the other grid was left alone throughout the handshake.
    EXPECT_EQ(other.getEndpoint().count("/sys/info"), 0);
    EXPECT_EQ(other.getEndpoint().count("/sys/port"), 0);
}

TEST(SerialOscGridRuntimeTest, GridAnnouncedDuringTheHandshakeDoesNotTakeOver)
{
    FakeSerialOsc fake;
    FakeGridSpec slow{"m5", "monome 128", 16, 8};
    // Without an answer to /sys/info the handshake cannot finish, which leaves time to announce a
    // second grid in the middle of it.
    slow.answersInfo = false;
    auto& chosen = fake.addGrid(slow);
    // Not added to the service, so discovery can find only m5. Its id is lower, so it would win if
    // the choice were made again.
    testing::FakeSerialOscGrid lower({"m1", "monome 64", 8, 8});
    SerialOscGridRuntime backend(fake.getServicePort());

    std::atomic<bool> connected{false};
    // connect() blocks until the handshake ends, so it runs on its own thread while this one plays
    // the service and the grids.
    std::thread worker([&] { connected = backend.connect(); });
    // A request for info at m5 proves that discovery is over and m5 has been chosen.
    ASSERT_TRUE(chosen.getEndpoint().waitForCount("/sys/info", 1));
    ASSERT_TRUE(fake.announceDevice("m1", "monome 64", lower.getPort()));
    // Allowed only after the announcement was sent, so connect() cannot complete before m1 is on
    // its way.
    chosen.setAnswersInfo(true);
    // Joined before the backend is queried, so the two threads do not use it at the same time.
    worker.join();

    ASSERT_TRUE(connected);
    EXPECT_EQ(backend.getDeviceInfo()->serial, "m5");
    EXPECT_EQ(backend.getDeviceInfo()->cols, 16);
    EXPECT_EQ(lower.getEndpoint().count("/sys/info"), 0);
    EXPECT_EQ(lower.getEndpoint().count("/sys/port"), 0);
}

TEST(SerialOscGridRuntimeTest, DiscoveryTimesOutWithoutAGridToUse)
{
    struct Case
    {
        const char* name;
        bool serviceAnswers;
        std::vector<SerialOscDeviceEntry> entries;
    };
    const Case cases[] = {
        {"no service", false, {}},
        {"only an arc", true, {{"m0000001", "monome arc 4", 15000}}},
        {"port 0 and a blank type", true, {{"m1", "monome 64", 0}, {"m2", "   ", 15001}}},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        // Just one of the two is created per case: a service that answers with the listed entries,
        // or a bare endpoint that receives the requests and sends no reply.
        std::unique_ptr<FakeSerialOsc> fake;
        std::unique_ptr<OscEndpoint> silent;
        int servicePort = 0;
        if (c.serviceAnswers)
        {
            fake = std::make_unique<FakeSerialOsc>();
            for (const auto& e : c.entries)
                fake->addEntry(e.id, e.type, e.port);
            servicePort = fake->getServicePort();
        }
        else
        {
            silent = std::make_unique<OscEndpoint>();
            servicePort = silent->getPort();
        }
        SerialOscGridRuntime backend(servicePort);
        EXPECT_FALSE(backend.connect()) << c.name;
        EXPECT_TRUE(log.contains("[monome] serialosc discovery timed out")) << c.name;
        EXPECT_FALSE(log.anyStartsWith("[monome] serialosc discovered")) << c.name;
        EXPECT_FALSE(backend.isConnected()) << c.name;
        EXPECT_EQ(backend.getLocalPort(), 0) << c.name;
        // The requests are repeated while waiting.
        const auto& service = c.serviceAnswers ? fake->getService() : *silent;
        // Two or more requests show that a lost first datagram would not spoil discovery.
        EXPECT_GE(service.count("/serialosc/list"), 2) << c.name;
    }
}

TEST(SerialOscGridRuntimeTest, SizeWithoutColumnsLeavesTheHandshakeWaiting)
{
    LogCapture log;
    FakeSerialOsc fake;
    // Zero columns with eight rows: the reply arrives, but it does not give a usable size.
    auto& grid = fake.addGrid({"m5", "monome 128", 0, 8});
    SerialOscGridRuntime backend(fake.getServicePort());
    EXPECT_FALSE(backend.connect());
    EXPECT_TRUE(log.contains("[monome] serialosc info handshake timed out"));
    // The handshake messages were sent again while it waited.
    EXPECT_GE(grid.getEndpoint().count("/sys/info"), 2);
}

TEST(SerialOscGridRuntimeTest, ConnectsOnlyAtSizesGridsHave)
{
    struct Case
    {
        std::int32_t cols, rows;
        bool connects;
        bool refused;
    };
    // Three outcomes are told apart. 0x0 is no size yet, so connect() waits and fails without a
    // refusal; 1x1 to 16x16 connects; one side above 16, as in 17x8 or 16x17, is refused and
    // logged.
    const Case cases[] = {
        {0, 0, false, false}, {1, 1, true, false},   {8, 16, true, false},        {16, 16, true, false},
        {17, 8, false, true}, {16, 17, false, true}, {65535, 65535, false, true},
    };
    // The defaults describe a failed run, so a thread that gets no device info leaves the size at
    // 0x0.
    struct Outcome
    {
        bool connected = false;
        std::int32_t cols = 0, rows = 0;
        std::uint64_t refusals = 0;
    };
    // Sized before the threads start, so the elements do not move and each thread writes to its
    // own one without a lock.
    std::vector<Outcome> outcomes(std::size(cases));
    LogCapture log;
    // A size that is never accepted waits out the handshake, so the cases run side by side.
    std::vector<std::thread> runs;
    // The index is captured by value because the loop changes it while earlier threads run;
    // everything captured by reference outlives the joins below.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        runs.emplace_back(
            [&, i]
            {
                FakeSerialOsc fake;
                fake.addGrid({"m" + std::to_string(i), "monome 256", cases[i].cols, cases[i].rows});
                SerialOscGridRuntime backend(fake.getServicePort());
                auto& outcome = outcomes[i];
                outcome.connected = backend.connect();
                if (const auto info = backend.getDeviceInfo())
                {
                    outcome.cols = info->cols;
                    outcome.rows = info->rows;
                }
                // Read here because the backend goes out of scope with the thread's function.
                outcome.refusals = backend.getRefusedDatagramCount();
            });
    // Joining makes each thread's writes visible to the checks that follow.
    for (auto& run : runs)
        run.join();

    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        const auto& outcome = outcomes[i];
        const auto size = std::to_string(c.cols) + "x" + std::to_string(c.rows);
        EXPECT_EQ(outcome.connected, c.connects) << size;
        if (c.connects)
        {
            EXPECT_EQ(outcome.cols, c.cols) << size;
            EXPECT_EQ(outcome.rows, c.rows) << size;
        }
        // Only whether any were refused is compared: the backend may ask for the size more than
        // once, and each reply can be refused.
        EXPECT_EQ(outcome.refusals > 0, c.refused) << size;
        bool logged = false;
        // The log is shared by all the runs, so a line is matched by its size. The text on both
        // sides keeps one size from matching inside another.
        for (const auto& line : log.lines())
            logged = logged || line.find(": grid size " + size + " is beyond 16x16 (") != std::string::npos;
        EXPECT_EQ(logged, c.refused) << size;
    }
}

TEST(SerialOscGridRuntimeTest, LedMessagesFollowTheNormalisedPrefix)
{
    struct Case
    {
        const char* reported;
        const char* expectedPrefix;
    };
    const Case cases[] = {{"kovo//", "/kovo"}, {"", "/monome"}, {"/box/", "/box"}};
    for (const auto& c : cases)
    {
        FakeSerialOsc fake;
        auto& grid = fake.addGrid({"m7", "monome 256", 16, 16, c.reported});
        SerialOscGridRuntime backend(fake.getServicePort());
        ASSERT_TRUE(backend.connect()) << c.reported;

        GridQuadrantLevels levels{};
        // Gives 0 to 19 over and over, so the values 16 to 19 test the upper limit: index 17 is
        // sent as 17 and has to arrive as 15, index 20 as 0.
        for (std::size_t i = 0; i < levels.size(); ++i)
            levels[i] = static_cast<std::int32_t>(i % 20);
        ASSERT_TRUE(backend.sendLevelMap(8, 0, levels));

        const std::string mapAddress = std::string(c.expectedPrefix) + "/grid/led/level/map";
        ASSERT_TRUE(grid.getEndpoint().waitForCount(mapAddress, 1)) << c.reported;
        const auto sent = grid.getEndpoint().received(mapAddress)[0].ints;
        // Two offsets followed by the 64 levels of one 8x8 block.
        ASSERT_EQ(sent.size(), 66u);
        EXPECT_EQ(sent[0], 8);
        EXPECT_EQ(sent[1], 0);
        // Levels start after the two offsets, so level i is argument i + 2.
        for (std::size_t i = 0; i < 64; ++i)
            EXPECT_EQ(sent[i + 2], std::min<std::int32_t>(static_cast<std::int32_t>(i % 20), 15)) << i;
        // The clear made while connecting has to use the cleaned-up prefix as well.
        EXPECT_GE(grid.getEndpoint().count(std::string(c.expectedPrefix) + "/grid/led/level/all"), 1);
    }
}

TEST(SerialOscGridRuntimeTest, KeysArriveInOrderWithNegativeCoordinatesAsZero)
{
    FakeSerialOsc fake;
    auto& grid = fake.addGrid({"m1", "monome 128", 16, 8, "/kovo"});
    SerialOscGridRuntime backend(fake.getServicePort());
    ASSERT_TRUE(backend.connect());

    // Any prefix is accepted on key messages, and malformed ones are dropped.
    auto& device = grid.getEndpoint();
    // Sends from the grid's own endpoint, so these messages come from the expected source and are
    // judged by their content alone.
    const auto send = [&](juce::OSCMessage message) { return device.send(backend.getLocalPort(), message); };
    ASSERT_TRUE(grid.sendKey(3, 4, 1));
    // A foreign prefix is accepted and x = -3 is delivered as 0, giving the key {0, 2, true}.
    ASSERT_TRUE(send(juce::OSCMessage(juce::OSCAddressPattern("/other/grid/key"), -3, 2, 1)));
    // Float arguments do not make a key message, and neither does the address ending in "keys"
    // below.
    ASSERT_TRUE(send(juce::OSCMessage(juce::OSCAddressPattern("/kovo/grid/key"), 1.0f, 2.0f, 1.0f)));
    ASSERT_TRUE(send(juce::OSCMessage(juce::OSCAddressPattern("/kovo/grid/keys"), 9, 9, 1)));
    // Sent last: once this release has come in, the malformed messages before it have been dealt
    // with and would show up in the list.
    ASSERT_TRUE(grid.sendKey(3, 4, 0));

    const auto keys = pollForKeys(backend, 3);
    const std::vector<ReceivedKey> expected = {{3, 4, true}, {0, 2, true}, {3, 4, false}};
    EXPECT_EQ(keys, expected);
    // Dropping malformed messages must not count as a failure of the connection.
    EXPECT_TRUE(backend.poll(0));
}

TEST(SerialOscGridRuntimeTest, RemovalOfTheChosenGridFailsEveryPoll)
{
    FakeSerialOsc fake;
    // The lowest id, so this is the grid that gets chosen.
    fake.addGrid({"m1", "monome 128", 16, 8});
    fake.addGrid({"m2", "monome 64", 8, 8});
    SerialOscGridRuntime backend(fake.getServicePort());
    ASSERT_TRUE(backend.connect());

    // Removing another grid changes the list but not the connection.
    ASSERT_TRUE(fake.sendRemove("m2"));
    const int notifiesBefore = fake.getService().count("/serialosc/notify");
    // A new notify request shows that the removal of m2 was handled, and the poll in the same
    // round has to succeed.
    ASSERT_TRUE(
        eventually([&] { return backend.poll(16) && fake.getService().count("/serialosc/notify") > notifiesBefore; }));

    ASSERT_TRUE(fake.sendRemove("m1"));
    ASSERT_TRUE(eventually([&] { return !backend.poll(16); }));
    // The failure has to last: no further removal message arrives, yet later polls still answer
    // false.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(backend.poll(0));
    // A new connect starts afresh.
    backend.disconnect();
    EXPECT_FALSE(backend.poll(0));
}

TEST(SerialOscGridRuntimeTest, AddedDeviceReArmsNoticeAndAsksForInfo)
{
    FakeSerialOsc fake;
    auto& grid = fake.addGrid({"m1", "monome 128", 16, 8});
    SerialOscGridRuntime backend(fake.getServicePort());
    ASSERT_TRUE(backend.connect());
    // connect() has already sent both kinds of request, so only a rise above these counts proves a
    // reaction to the added device.
    const int notifies = fake.getService().count("/serialosc/notify");
    const int infos = grid.getEndpoint().count("/sys/info");

    ASSERT_TRUE(fake.sendAdd("m9"));
    bool stillConnected = true;
    ASSERT_TRUE(eventually(
        [&]
        {
            // poll() stands first so that it runs in every round; with the operands swapped, one
            // failure would stop the polling. A single false result sticks.
            stillConnected = backend.poll(16) && stillConnected;
            return fake.getService().count("/serialosc/notify") > notifies &&
                   grid.getEndpoint().count("/sys/info") > infos;
        }));
    EXPECT_TRUE(stillConnected);
}

TEST(SerialOscGridRuntimeTest, LateDeviceAnnouncementDoesNotMoveTheLeds)
{
    FakeSerialOsc fake;
    auto& chosen = fake.addGrid({"m5", "monome 128", 16, 8});
    SerialOscGridRuntime backend(fake.getServicePort());
    ASSERT_TRUE(backend.connect());

    // Another grid with a lower id turns up after the connection was made.
    testing::FakeSerialOscGrid intruder({"m1", "monome 128", 16, 8});
    // "m1" sorts below "m5", so the intruder would win a fresh pick.
    ASSERT_TRUE(fake.announceDevice("m1", "monome 128", intruder.getPort()));
    // Loopback datagrams are queued as they are sent: once this key is in, the announcement was handled.
    ASSERT_TRUE(chosen.sendKey(0, 0, 1));
    ASSERT_EQ(pollForKeys(backend, 1).size(), 1u);

    GridQuadrantLevels levels{};
    levels.fill(7);
    ASSERT_TRUE(backend.sendLevelMap(0, 0, levels));
    ASSERT_TRUE(chosen.getEndpoint().waitForCount("/monome/grid/led/level/map", 1));
    // Counted after the chosen grid has received its map, so a map sent to the wrong grid would
    // not have been left out by sending nothing at all.
    EXPECT_EQ(intruder.getEndpoint().count("/monome/grid/led/level/map"), 0);
    EXPECT_EQ(backend.getDeviceInfo()->serial, "m5");
}

TEST(SerialOscGridRuntimeTest, IgnoresDatagramsFromOtherSources)
{
    FakeSerialOsc fake;
    auto& grid = fake.addGrid({"m1", "monome 128", 16, 8});
    SerialOscGridRuntime backend(fake.getServicePort());
    ASSERT_TRUE(backend.connect());

    // 127.0.0.2 is another loopback address: reachable, but not the service's or the grid's.
    OscEndpoint stranger({}, "127.0.0.2");
    // Both messages are well formed and would have a visible effect if accepted: an extra key {1,
    // 1, true}, and a removal of the connected grid that makes poll() fail.
    ASSERT_TRUE(
        stranger.send(backend.getLocalPort(), juce::OSCMessage(juce::OSCAddressPattern("/monome/grid/key"), 1, 1, 1)));
    ASSERT_TRUE(stranger.send(backend.getLocalPort(),
                              juce::OSCMessage(juce::OSCAddressPattern("/serialosc/remove"), juce::String("m1"))));
    // Sent after the stranger's messages, so its arrival marks the point where those have been
    // passed over.
    ASSERT_TRUE(grid.sendKey(2, 2, 1));

    const auto keys = pollForKeys(backend, 1);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], (ReceivedKey{2, 2, true}));
    EXPECT_TRUE(backend.poll(0));
}

TEST(SerialOscGridRuntimeTest, CancelledConnectGivesUpWithoutWaitingOutDiscovery)
{
    LogCapture log;
    OscEndpoint silent;
    SerialOscGridRuntime backend(silent.getPort());
    // Starts out true, so a false at the end must have come from connect().
    std::atomic<bool> result{true};
    std::thread worker([&] { result = backend.connect(); });
    // The first list request shows that connect() is already waiting in discovery, so the cancel
    // interrupts it instead of coming before it.
    ASSERT_TRUE(silent.waitForCount("/serialosc/list", 1));
    backend.cancelConnect();
    worker.join();
    EXPECT_FALSE(result);
    // Without this line in the log, connect() ended because of the cancel and not because its time
    // ran out.
    EXPECT_FALSE(log.contains("[monome] serialosc discovery timed out"));

    // Still refused until allowed again.
    EXPECT_FALSE(backend.connect());
    backend.allowConnect();
}

TEST(SerialOscGridRuntimeTest, LedOperationsAnswerFalseWhileNotConnected)
{
    // connect() is not called here, so each operation has to cope with having no grid and report
    // false.
    SerialOscGridRuntime backend(kSerialOscServicePort);
    GridQuadrantLevels levels{};
    EXPECT_FALSE(backend.clearLeds());
    EXPECT_FALSE(backend.sendLevelMap(0, 0, levels));
    EXPECT_FALSE(backend.requestList());
    EXPECT_FALSE(backend.requestInfo());
    EXPECT_FALSE(backend.poll(0));
}
} // namespace
} // namespace kovo
