/*
 * Tests the runtime host and the processor that starts it, over real loopback ports. A typical
 * test finds free ports, sets the port through an environment variable, starts a host and then
 * compares its address and its log lines with the exact text expected. Settings have to be in
 * place before the start that should see them, and the log capture has to exist before the lines
 * it is to catch. Some tests also connect a WebSocket client, to show that the announced port
 * really answers.
 */
#include "ScriptedInstrument.h"

#include "SettingsDirectory.h"

#include <asio.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kovo::test
{
namespace
{
using ThreadSafeLog = kovo::testing::LogCapture;

// Listening sockets on 127.0.0.1 that keep ports busy for a scope, as other programs would. A port that another
// program already holds counts as held too.
class BusyPorts
{
public:
    void hold(std::uint16_t port)
    {
        // Stays local until it listens. If any step fails, it is closed on return and nothing is
        // kept, which covers a port that is already taken.
        auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(io);
        std::error_code code;
        acceptor->open(asio::ip::tcp::v4(), code);
        acceptor->bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), code);
        // After a failed bind the listen is skipped, so its result cannot overwrite the error.
        if (!code)
            acceptor->listen(asio::socket_base::max_listen_connections, code);
        if (!code)
            acceptors.push_back(std::move(acceptor));
    }

private:
    // Declared before the acceptors so that it is destroyed after them; they need it while they
    // close.
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors;
};

// A free window of count ports: the first of them, found by trying bases until every port binds.
std::uint16_t freeWindow(int count)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto base = freeLoopbackPort();
        // Keeps the window below the top of the port range. For a count of 5 the highest base
        // accepted is 65530, whose last port is 65534, so the cast below cannot wrap.
        if (base > 65535 - count)
            continue;
        asio::io_context io;
        bool allFree = true;
        for (int i = 0; i < count && allFree; ++i)
        {
            // Lives for one pass only, so each port is released again and the whole window is free
            // for the caller.
            asio::ip::tcp::acceptor probe(io);
            std::error_code code;
            probe.open(asio::ip::tcp::v4(), code);
            probe.bind(
                asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(base + i)),
                code);
            allFree = !code;
        }
        if (allFree)
            return base;
    }
    throw std::runtime_error("no free window of loopback ports");
}

// The host's lines from the last start request on.
std::vector<std::string> linesOfLastStart(const ThreadSafeLog& log)
{
    const auto lines = log.lines();
    std::vector<std::string> kept;
    for (const auto& line : lines)
    {
        // A match at position 0 means the line begins with this text. Clearing comes before the
        // push below, so the request line itself becomes the first line kept. Without any request,
        // all the host's lines are returned.
        if (line.rfind("[lifecycle] [zuli] start requested", 0) == 0)
            kept.clear();
        if (line.find("[zuli]") != std::string::npos)
            kept.push_back(line);
    }
    return kept;
}

// Gives each test a standalone processor to attach a host to. Hosts are locals of the test body,
// so they are gone before the processor is.
struct RuntimeHostTest : ::testing::Test
{
    RuntimeHostTest() : processor(makeProcessor(juce::AudioProcessor::wrapperType_Standalone)) {}

    // Held by pointer so that a test can destroy it early and look at what was logged.
    std::unique_ptr<KovoProcessor> processor;
};
} // namespace

TEST(RuntimeHostSettingsTest, IntegerSettingsMustBeWholeNumbersInRange)
{
    // An empty value marks text that must be refused.
    struct Case
    {
        const char* text;
        long minimum, maximum;
        std::optional<std::int32_t> value;
    };
    // Both limits are inclusive: 65535 and 256 pass, 65536 and 257 do not. Leading space or a plus
    // sign is accepted, but anything after the digits, even a space, refuses the whole text. The
    // twenty nines do not fit in 64 bits and must be refused, not wrapped into range.
    const Case cases[] = {
        {"17400", 1, 65535, 17400}, {" 80", 1, 65535, 80},   {"+80", 1, 65535, 80},
        {"65535", 1, 65535, 65535}, {"0", 1, 65535, {}},     {"65536", 1, 65535, {}},
        {"abc", 1, 65535, {}},      {"80x", 1, 65535, {}},   {"80 ", 1, 65535, {}},
        {"", 1, 65535, {}},         {nullptr, 1, 65535, {}}, {"256", 1, 256, 256},
        {"257", 1, 256, {}},        {"-4", 1, 256, {}},      {"99999999999999999999", 1, 65535, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
        EXPECT_EQ(parseIntegerSetting(c.text, c.minimum, c.maximum), c.value);
    }
}

TEST_F(RuntimeHostTest, TheSearchSkipsBusyPortsWithoutAWord)
{
    // Five free ports, of which the first three are then held. With a base of 20000 the host has
    // to pass over 20000 to 20002 and settle on 20003.
    const auto base = freeWindow(5);
    BusyPorts busy;
    for (int i = 0; i < 3; ++i)
        busy.hold(static_cast<std::uint16_t>(base + i));
    ScopedEnvironment portSetting("KOVO_ZULI_RUNTIME_PORT", std::to_string(base).c_str());
    ThreadSafeLog log;
    ZuliRuntimeHost host(*processor);
    host.start();
    ASSERT_TRUE(host.isRunning());
    const std::string port = std::to_string(base + 3);
    const std::string url = host.getWebUiUrl();
    EXPECT_EQ(addressWithoutToken(url), "http://127.0.0.1:" + port + "/");
    // Compares the complete list, so a line about any skipped port would fail the test.
    EXPECT_EQ(linesOfLastStart(log), (std::vector<std::string>{
                                         "[lifecycle] [zuli] start requested (running=0)",
                                         "[zuli] web editor at " + url,
                                         "[lifecycle] [zuli] start success host=127.0.0.1 port=" + port,
                                         "[zuli] runtime listening on ws://127.0.0.1:" + port,
                                     }));
    zuli::testing::WebSocketTestClient client(static_cast<std::uint16_t>(base + 3), std::string(),
                                              resourceOfAddress(url));
    EXPECT_TRUE(client.waitUntilOpen());
}

TEST_F(RuntimeHostTest, AFullWindowIsReportedWithItsBaseAndAttempts)
{
    // Near the top the window is cut at port 65535.
    BusyPorts busy;
    busy.hold(65534);
    busy.hold(65535);
    ScopedEnvironment portSetting("KOVO_ZULI_RUNTIME_PORT", "65534");
    ThreadSafeLog log;
    ZuliRuntimeHost host(*processor);
    host.start();
    EXPECT_FALSE(host.isRunning());
    EXPECT_EQ(host.getWebUiUrl(), "");
    // Only 65534 and 65535 are left from this base, hence two attempts. The failure must also be
    // the host's last line.
    EXPECT_EQ(linesOfLastStart(log).back(),
              "[zuli] runtime failed to start: no available port in search window (base=65534, attempts=2)");
}

TEST_F(RuntimeHostTest, OnlyLoopbackNamesAreAcceptedAndTheServerAlwaysListensOn127001)
{
    const auto base = freeWindow(1);
    ScopedEnvironment portSetting("KOVO_ZULI_RUNTIME_PORT", std::to_string(base).c_str());
    // With a window of one port the host cannot move elsewhere, so each case has to get this very
    // port again after the previous host has let it go.
    ScopedEnvironment countSetting("KOVO_ZULI_RUNTIME_PORT_SEARCH_COUNT", "1");
    const std::string fallback = "[zuli] runtime host must be 127.0.0.1 or localhost; falling back to 127.0.0.1";
    struct Case
    {
        const char* host;
        bool fallsBack;
        // The name expected in the web address, which can differ from the name asked for.
        std::string address;
    };
    // The match is case-sensitive, so LOCALHOST falls back with a warning while localhost is kept
    // as written. An empty setting gives the default address without a warning.
    const Case cases[] = {
        {"0.0.0.0", true, "127.0.0.1"},
        {"LOCALHOST", true, "127.0.0.1"},
        {"localhost", false, "localhost"},
        {"", false, "127.0.0.1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.host);
        ScopedEnvironment hostSetting("KOVO_ZULI_RUNTIME_HOST", c.host);
        ThreadSafeLog log;
        ZuliRuntimeHost host(*processor);
        host.start();
        ASSERT_TRUE(host.isRunning());
        // Checks both directions: a missing warning fails, and so does one that was not called
        // for.
        EXPECT_EQ(log.contains(fallback), c.fallsBack);
        EXPECT_EQ(addressWithoutToken(host.getWebUiUrl()), "http://" + c.address + ":" + std::to_string(base) + "/");
        zuli::testing::WebSocketTestClient client(base, std::string(), resourceOfAddress(host.getWebUiUrl()));
        EXPECT_TRUE(client.waitUntilOpen());
    }
}

TEST_F(RuntimeHostTest, AStartWhileRunningChangesNothingAndTheNextStartRereadsTheEnvironment)
{
    const auto first = freeWindow(1);
    // Held by pointer so that the setting can be replaced in the middle of the test.
    auto portSetting = std::make_unique<ScopedEnvironment>("KOVO_ZULI_RUNTIME_PORT", std::to_string(first).c_str());
    ThreadSafeLog log;
    ZuliRuntimeHost host(*processor);
    host.start();
    const auto url = host.getWebUiUrl();
    ASSERT_FALSE(url.empty());

    // The running host still occupies the first port, so the search cannot return it again and the
    // last check cannot pass by coincidence.
    const auto second = freeWindow(1);
    // Ends the first setting before the second is made. A single assignment would build the new
    // object first and destroy the old one afterwards, letting the old one's cleanup come last.
    portSetting.reset();
    portSetting = std::make_unique<ScopedEnvironment>("KOVO_ZULI_RUNTIME_PORT", std::to_string(second).c_str());
    host.start();
    // The changed port setting must have no effect on a host that is already running.
    EXPECT_EQ(host.getWebUiUrl(), url);
    EXPECT_EQ(linesOfLastStart(log), (std::vector<std::string>{"[lifecycle] [zuli] start requested (running=1)",
                                                               "[lifecycle] [zuli] start skipped: already running"}));

    host.stop();
    EXPECT_FALSE(host.isRunning());
    EXPECT_EQ(host.getWebUiUrl(), "");
    host.start();
    EXPECT_EQ(portOfAddress(host.getWebUiUrl()), second);
}

TEST_F(RuntimeHostTest, TheAddressOutlivesARestartThroughTheTokenKeptInTheSettingsFolder)
{
    const auto base = freeWindow(1);
    ScopedEnvironment portSetting("KOVO_ZULI_RUNTIME_PORT", std::to_string(base).c_str());
    const auto tokenFile = getSettingsDirectory().getChildFile("runtime-token");
    ThreadSafeLog log;
    ZuliRuntimeHost host(*processor);
    host.start();
    const auto url = host.getWebUiUrl();
    ASSERT_FALSE(addressWithoutToken(url).empty()) << url;
    ASSERT_TRUE(tokenFile.existsAsFile());
    // Skips the six characters of "token=" and takes the rest, so the token has to be the last
    // part of the address.
    EXPECT_EQ(tokenFile.loadFileAsString().trim().toStdString(), url.substr(url.find("token=") + 6));
    struct stat info = {};
    ASSERT_EQ(::stat(tokenFile.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits. What remains must let the owner read and write and give
    // nobody else access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    host.stop();
    host.start();
    // The port is fixed by the setting, so equal addresses mean that the token was read back from
    // the file.
    EXPECT_EQ(host.getWebUiUrl(), url);

    // A lost file gives a new token, kept for the starts after it.
    host.stop();
    ASSERT_TRUE(tokenFile.deleteFile());
    host.start();
    const auto renewed = host.getWebUiUrl();
    EXPECT_NE(renewed, url);
    EXPECT_FALSE(addressWithoutToken(renewed).empty()) << renewed;
    host.stop();
    host.start();
    EXPECT_EQ(host.getWebUiUrl(), renewed);
    // Looks through the whole log, not just the last start, because none of the starts may have
    // failed to store its token.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("cannot be kept"), std::string::npos) << line;
}

TEST_F(RuntimeHostTest, TheProcessorStartsTheRuntimeForTheEditorAndStopsItWhenDestroyed)
{
    const auto base = freeWindow(1);
    ScopedEnvironment portSetting("KOVO_ZULI_RUNTIME_PORT", std::to_string(base).c_str());
    // Opened before the first request for the address, because the list below begins with the
    // host's construction, which that request brings about.
    ThreadSafeLog log;
    const auto url = processor->getZuliRuntimeWebUrl().toStdString();
    EXPECT_EQ(addressWithoutToken(url), "http://127.0.0.1:" + std::to_string(base) + "/");
    // The editor asks again each time its runtime button is pressed.
    EXPECT_EQ(processor->getZuliRuntimeWebUrl().toStdString(), url);
    // Destroyed here, not with the fixture, so that the shutdown lines are in the log before it is
    // read.
    processor.reset();

    // Both spellings are needed, as some lines have only the capitalised form inside a method
    // name. The destructor's first and last lines contain neither and are matched by their
    // beginning.
    std::vector<std::string> lifecycle;
    for (const auto& line : log.lines())
        if (line.find("zuli") != std::string::npos || line.find("Zuli") != std::string::npos ||
            line.rfind("[lifecycle] processor dtor", 0) == 0)
            lifecycle.push_back(line);
    const std::string port = std::to_string(base);
    // The order matters here. The second request is logged and skipped, and shutdown stops the
    // host twice: the processor stops it while it runs, then the host's own destructor finds
    // nothing left to stop.
    EXPECT_EQ(lifecycle, (std::vector<std::string>{
                             "[lifecycle] [zuli] host constructed",
                             "[lifecycle] maybeStartZuliRuntime start request wrapper=standalone",
                             "[lifecycle] [zuli] start requested (running=0)",
                             "[zuli] web editor at " + url,
                             "[lifecycle] [zuli] start success host=127.0.0.1 port=" + port,
                             "[zuli] runtime listening on ws://127.0.0.1:" + port,
                             "[lifecycle] maybeStartZuliRuntime start request wrapper=standalone",
                             "[lifecycle] [zuli] start requested (running=1)",
                             "[lifecycle] [zuli] start skipped: already running",
                             "[lifecycle] processor dtor begin",
                             "[lifecycle] processor dtor stopping zuli runtime host",
                             "[lifecycle] [zuli] stop requested (running=1)",
                             "[lifecycle] [zuli] stop complete",
                             "[lifecycle] [zuli] host destructor",
                             "[lifecycle] [zuli] stop requested (running=0)",
                             "[lifecycle] [zuli] stop no-op: no active server",
                             "[lifecycle] processor dtor complete",
                         }));
}

TEST_F(RuntimeHostTest, PluginWrappersStartTheRuntimeOnlyWhenAllowed)
{
    const auto base = freeWindow(1);
    ScopedEnvironment portSetting("KOVO_ZULI_RUNTIME_PORT", std::to_string(base).c_str());
    // The cast gives both entries one type; a bare nullptr beside a string literal would leave the
    // list's type undeducible.
    for (const char* allowed : {static_cast<const char*>(nullptr), "yes"})
    {
        SCOPED_TRACE(allowed != nullptr ? allowed : "(unset)");
        ScopedEnvironment policy("KOVO_ZULI_RUNTIME_IN_PLUGIN", allowed);
        // A new processor for each pass, so a runtime started under one policy cannot answer for
        // the other. It is destroyed before the policy setting ends.
        auto plugin = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
        EXPECT_EQ(plugin->getZuliRuntimeWebUrl().isNotEmpty(), allowed != nullptr);
    }
}
} // namespace kovo::test
