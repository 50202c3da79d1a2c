/*
 * Servers are started on loopback ports and driven through real sockets to pin down starting,
 * admission, queueing and stopping. Requests travel from a WebSocket client into a bounded queue
 * that one worker empties in order, and replies come back on the same connection. Tests that need
 * a full queue first park the worker inside a tempo query by closing a gate shared with the host,
 * then count what is refused and what is answered once the gate opens. Waits have a time limit, so
 * a lost reply shows up as a failed check.
 */
#include "RuntimeServer.h"

#include "DefaultRuntimeHostApi.h"
#include "HttpTestClient.h"
#include "RequestProtocol.h"
#include "RuntimeServerFixture.h"

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace zuli
{
namespace
{
using testing::kNetworkWait;
using testing::parseHttpResponse;
using testing::rawHttpExchange;
using testing::Replies;
using testing::WebSocketTestClient;

// A host whose tempo query can be held, so a test can keep the worker busy inside a request.
class HeldTempoHost : public DefaultRuntimeHostApi
{
public:
    // Shared by the test thread, which closes and opens it, and the worker, which waits on it. The
    // flag is read and written under the mutex, so an opening cannot slip between the worker's
    // check and its sleep.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable opened;
        bool closed = false;

        void close()
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
        }
        void open()
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = false;
            opened.notify_all();
        }
    };

    explicit HeldTempoHost(std::shared_ptr<Gate> gate) : gate(std::move(gate)) {}

    HostResult<double> getBpm() override
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        // The predicate lets the query through at once when the gate is open. The time limit frees
        // the worker even if a failed assertion leaves the gate closed, and the tempo is answered
        // in either case.
        gate->opened.wait_for(lock, kNetworkWait, [this] { return !gate->closed; });
        return DefaultRuntimeHostApi::getBpm();
    }

private:
    std::shared_ptr<Gate> gate;
};

class RuntimeServerTest : public testing::RuntimeServerFixture
{
protected:
    // Restarts the server on a host whose tempo query waits while the gate is closed, and answers a client whose
    // run is holding the worker there.
    std::unique_ptr<WebSocketTestClient> holdTheWorker(const std::shared_ptr<HeldTempoHost::Gate>& gate)
    {
        // The running server has to stop first, since a host is handed over when a server is
        // started.
        server->stop();
        startServer(std::make_unique<HeldTempoHost>(gate));
        auto client = connect();
        // Closed before the run is sent: the other way round, k.bpm() could return before the gate
        // had any effect.
        gate->close();
        client->sendText(R"j({"type":"run_segment","requestId":"hold","code":"print(k.bpm())"})j");
        // Taking this reply off the client's queue means that the caller's first unread message is
        // whatever follows the start of the run.
        EXPECT_EQ(client->nextMessage(),
                  std::optional<std::string>(R"({"requestId":"hold","state":"running","type":"status"})"));
        return client;
    }
};

// Runs stop on another thread and answers whether it returned within the wait.
bool stopsWithinTheWait(RuntimeServer& server)
{
    // A future from std::async waits in its destructor. The reference to the server therefore
    // stays valid for the task, and a late stop still finishes before this function returns false.
    auto stopped = std::async(std::launch::async, [&server] { server.stop(); });
    return stopped.wait_for(kNetworkWait) == std::future_status::ready;
}

TEST(RuntimeStartErrorTest, FlagsABusyPortWhicheverCategoryReportsIt)
{
    struct Case
    {
        std::error_code code;
        bool portInUse;
    };
    // The same condition comes once from asio's error values and once from the generic std::errc
    // values. The two carry different categories, so comparing raw codes would miss one of them.
    // The last row is the success code, which must not count as a busy port.
    const Case cases[] = {
        {asio::error::make_error_code(asio::error::address_in_use), true},
        {std::make_error_code(std::errc::address_in_use), true},
        {asio::error::make_error_code(asio::error::access_denied), false},
        {std::make_error_code(std::errc::permission_denied), false},
        {std::error_code(), false},
    };
    for (const auto& c : cases)
    {
        const RuntimeStartError error(c.code, "listen");
        EXPECT_EQ(error.isPortInUse(), c.portInUse) << c.code.message();
        EXPECT_EQ(std::string(error.what()), "runtime start failed during listen: " + c.code.message());
        // Exceptions may be copied while they are thrown or stored, and the flag has to survive
        // that.
        const RuntimeStartError copy(error);
        EXPECT_EQ(copy.isPortInUse(), c.portInUse);
    }
}

TEST(RuntimeServerStartTest, ABusyPortRaisesTheStartErrorWithThePortInUseFlag)
{
    asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor binds and listens in its constructor
    // and lives to the end of the test, so the port stays taken during start().
    asio::ip::tcp::acceptor holder(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const auto busyPort = holder.local_endpoint().port();

    auto server = RuntimeServer::create(nullptr);
    try
    {
        server->start("127.0.0.1", busyPort);
        FAIL() << "start on a busy port succeeded";
    }
    catch (const RuntimeStartError& error)
    {
        EXPECT_TRUE(error.isPortInUse());
        // rfind with position 0 tests for a prefix. The rest of the message is the system's own
        // text, which differs between platforms.
        EXPECT_EQ(std::string(error.what()).rfind("runtime start failed during listen: ", 0), 0u) << error.what();
    }
    EXPECT_FALSE(server->isRunning());
    // Stopping after a failed start has to be harmless, as a caller may clean up without knowing
    // how far the start got.
    server->stop();
}

TEST(RuntimeServerStartTest, RefusesEveryHostButTheLoopbackNames)
{
    for (const char* host : {"0.0.0.0", "::1", "LOCALHOST", "127.0.0.2", ""})
    {
        auto server = RuntimeServer::create(nullptr);
        try
        {
            server->start(host, 0);
            ADD_FAILURE() << "started on " << host;
        }
        catch (const RuntimeStartError&)
        {
            ADD_FAILURE() << "a start error for " << host;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "runtime must bind on loopback only");
        }
        EXPECT_FALSE(server->isRunning());
    }
}

TEST(RuntimeServerStartTest, LocalhostListensOnTheLoopbackAddress)
{
    auto server = RuntimeServer::create(nullptr);
    server->start("localhost", 0);
    ASSERT_TRUE(server->isRunning());
    WebSocketTestClient client(server->port(), {}, "/?token=" + server->accessToken());
    EXPECT_TRUE(client.waitUntilOpen());
    server->stop();
    // A repeated stop must do nothing.
    server->stop();
    EXPECT_FALSE(server->isRunning());
}

TEST(RuntimeServerStartTest, StopBeforeStartDoesNothing)
{
    auto server = RuntimeServer::create(nullptr);
    server->stop();
    EXPECT_FALSE(server->isRunning());
}

TEST_F(RuntimeServerTest, HandlesRequestsInTheOrderTheyArrive)
{
    auto client = connect();
    client->sendText(R"({"type":"run_segment","requestId":"a","code":"n = 1"})");
    client->sendText(R"j({"type":"run_segment","requestId":"b","code":"n = n * 10 print(n)"})j");
    client->sendText(R"({"type":"ping","requestId":"c","ts":3})");
    const auto replies = client->messagesThrough(R"("requestId":"c")");
    // Run a gives replies 0 to 2, run b gives 3 to 6 with its printed line at 4, and the pong is
    // reply 7. The printed 10 is 1 * 10, so b saw the n that a had set.
    ASSERT_EQ(replies.size(), 8u);
    EXPECT_EQ(replies[2], R"({"requestId":"a","state":"idle","type":"status"})");
    EXPECT_NE(replies[4].find(R"("text":"10")"), std::string::npos) << replies[4];
    EXPECT_EQ(replies[6], R"({"requestId":"b","state":"idle","type":"status"})");
}

TEST_F(RuntimeServerTest, RefusesAForeignOriginAndAdmitsTheOwnPage)
{
    const std::string port = std::to_string(server->port());
    struct Case
    {
        std::string origin;
        bool admitted;
    };
    const Case cases[] = {
        {"http://evil.example", false},     {"null", false}, {"http://127.0.0.1:" + port, true},
        {"http://localhost:" + port, true}, {"", true},
    };
    // The target is the same in every row, which leaves the origin as the one thing that can
    // change the outcome.
    for (const auto& c : cases)
        expectAdmission(c.origin, authorised(), c.admitted,
                        "[zuli] refused websocket connection from origin '" + c.origin +
                            "' for host '127.0.0.1:" + port + "'");
}

TEST_F(RuntimeServerTest, RefusesAHandshakeForAnotherHostName)
{
    const std::string port = std::to_string(server->port());
    // Written out by hand because WebSocketTestClient has no way to set a Host that differs from
    // the address it dials. No Origin header is sent, so the Host decides the answer.
    const auto upgrade = [&](const std::string& host)
    {
        return parseHttpResponse(rawHttpExchange(server->port(), "GET " + authorised() + " HTTP/1.1\r\nHost: " + host +
                                                                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                                     "Sec-WebSocket-Version: 13\r\n\r\n"))
            .status;
    };
    // A page served under a DNS name rebound to 127.0.0.1 has a matching Origin but its own Host.
    takeLogLines();
    EXPECT_EQ(upgrade("rebound.example:" + port), 403);
    // The log was emptied just before, so this one line belongs to the refused handshake.
    EXPECT_EQ(takeLogLines().size(), 1u);
    EXPECT_EQ(upgrade("127.0.0.1:" + port), 101);
}

TEST_F(RuntimeServerTest, AFloodPastTheQueueBoundIsAnsweredBusyAndNothingElseIsLost)
{
    auto gate = std::make_shared<HeldTempoHost::Gate>();
    auto client = holdTheWorker(gate);

    // The worker is held inside the run: these all wait, and the ones past the bound are refused at once.
    constexpr std::size_t kExtra = 25;
    // The held run has already left the queue and takes no place in it. Requests p0 up to p(bound
    // - 1) fill it, and the 25 after them are refused.
    const std::size_t total = RuntimeServer::kMaxQueuedRequests + kExtra;
    for (std::size_t i = 0; i < total; ++i)
        client->sendText(R"({"type":"ping","requestId":"p)" + std::to_string(i) + "\"}");
    std::vector<std::string> busyIds;
    // The worker cannot answer while it is held, so the busy replies arrive ahead of every pong
    // and the next 25 messages must be exactly those.
    for (std::size_t i = 0; i < kExtra; ++i)
    {
        const auto reply = client->nextMessage();
        ASSERT_TRUE(reply) << "busy reply " << i;
        const auto message = nlohmann::json::parse(*reply);
        EXPECT_EQ(message["message"], kBusyMessage);
        busyIds.push_back(message["requestId"]);
    }
    for (std::size_t i = 0; i < kExtra; ++i)
        EXPECT_EQ(busyIds[i], "p" + std::to_string(RuntimeServer::kMaxQueuedRequests + i));

    gate->open();
    const auto replies =
        client->messagesThrough(R"("requestId":"p)" + std::to_string(RuntimeServer::kMaxQueuedRequests - 1) + "\"");
    // The first three replies finish the held run, starting with the tempo it printed. The pongs
    // follow, so p0 is at index 3 and request i at index 3 + i.
    ASSERT_EQ(replies.size(), 3 + RuntimeServer::kMaxQueuedRequests);
    EXPECT_NE(replies[0].find(R"("text":"120.0")"), std::string::npos) << replies[0];
    for (std::size_t i = 0; i < RuntimeServer::kMaxQueuedRequests; ++i)
        ASSERT_EQ(replies[3 + i], R"({"requestId":"p)" + std::to_string(i) + R"(","ts":0,"type":"pong"})");
    // Once drained, the queue has to take new requests again.
    EXPECT_EQ(exchange(*client, R"({"type":"ping","requestId":"after"})"),
              Replies{R"({"requestId":"after","ts":0,"type":"pong"})"});
}

// Three requests of 30 MB each: two fit the byte bound, the third would have taken the queue past it.
TEST_F(RuntimeServerTest, LargeRequestsPastTheByteBoundAreAnsweredBusy)
{
    auto gate = std::make_shared<HeldTempoHost::Gate>();
    auto client = holdTheWorker(gate);
    const std::string padding(30'000'000, 'x');
    // Keeps the test honest if the bound is raised: at 90,000,000 bytes of padding or more it
    // stops compiling, instead of waiting for a busy reply that would not come.
    static_assert(3 * 30'000'000 > RuntimeServer::kMaxQueuedRequestBytes);
    for (const char* id : {"big1", "big2", "big3"})
        client->sendText(R"({"type":"ping","requestId":")" + std::string(id) + R"(","padding":")" + padding + R"("})");
    // A missing reply becomes an empty object, so the two checks below fail with readable values
    // and nothing throws.
    const auto busy = nlohmann::json::parse(client->nextMessage().value_or("{}"));
    EXPECT_EQ(busy.value("message", ""), kBusyMessage);
    EXPECT_EQ(busy.value("requestId", ""), "big3");

    gate->open();
    const auto replies = client->messagesThrough(R"("requestId":"big2")");
    // Three replies end the held run and two pongs follow. The refused big3 gets no later answer.
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[3], R"({"requestId":"big1","ts":0,"type":"pong"})");
    EXPECT_EQ(replies[4], R"({"requestId":"big2","ts":0,"type":"pong"})");
}

TEST(RuntimeServerAddressTest, StartLogsTheEditorsAddressWithANewTokenOnce)
{
    for (const char* host : {"127.0.0.1", "localhost"})
    {
        std::vector<std::string> lines;
        auto server = RuntimeServer::create(nullptr);
        // Set before start(), because the address is logged while starting. The lines are declared
        // ahead of the server, so they outlive the sink that refers to them.
        server->setLogSink([&lines](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(server->webUiUrl(), "");
        server->start(host, 0);
        const std::string address =
            "http://" + std::string(host) + ":" + std::to_string(server->port()) + "/?token=" + server->accessToken();
        EXPECT_EQ(server->webUiUrl(), address);
        EXPECT_EQ(lines, std::vector<std::string>{"[zuli] web editor at " + address});
        server->start(host, 0);
        EXPECT_EQ(lines.size(), 1u) << "a second start does nothing";

        auto other = RuntimeServer::create(nullptr);
        other->start(host, 0);
        // Tokens are made per server, so one server's address does not open another.
        EXPECT_NE(other->accessToken(), server->accessToken());
        server->stop();
        EXPECT_EQ(server->webUiUrl(), "");
        // A stopped server is spent: a new start needs a new object, unlike a second start while
        // running, which is ignored.
        EXPECT_THROW(server->start(host, 0), std::logic_error);
    }
}

TEST(RuntimeServerAddressTest, KeepsATokenGivenBeforeStart)
{
    auto server = RuntimeServer::create(nullptr);
    // The first token has 9 characters. The second has 24, more than the accepted one of 20, so it
    // is refused for its characters: & and = would split the query of the address.
    EXPECT_THROW(server->useAccessToken("too short"), std::invalid_argument);
    EXPECT_THROW(server->useAccessToken("0123456789abcdef&admin=1"), std::invalid_argument);
    server->useAccessToken("0123456789abcdef0123");
    server->start("127.0.0.1", 0);
    EXPECT_EQ(server->accessToken(), "0123456789abcdef0123");
    // After the start even the identical token is refused, since the address with it has already
    // been given out.
    EXPECT_THROW(server->useAccessToken("0123456789abcdef0123"), std::logic_error);
    WebSocketTestClient client(server->port(), {}, "/?token=0123456789abcdef0123");
    EXPECT_TRUE(client.waitUntilOpen());
}

TEST_F(RuntimeServerTest, StopClosesEveryClientWithGoingAway)
{
    auto first = connect();
    auto second = connect();
    // One client has exchanged a message and the other has been silent since connecting; stop has
    // to close both.
    ASSERT_EQ(exchange(*second, R"({"type":"hello"})").size(), 1u);
    ASSERT_TRUE(stopsWithinTheWait(*server));
    EXPECT_FALSE(server->isRunning());
    for (auto* client : {first.get(), second.get()})
    {
        ASSERT_TRUE(client->waitUntilClosed());
        // The closing handshake is not waited for: the close frame, or just the end of the connection.
        if (client->remoteCloseCode() != websocketpp::close::status::abnormal_close)
        {
            // websocketpp reports abnormal_close locally when no close frame came. A frame that
            // did arrive must carry this code and reason.
            EXPECT_EQ(client->remoteCloseCode(), websocketpp::close::status::going_away);
            EXPECT_EQ(client->remoteCloseReason(), "shutdown");
        }
    }
    WebSocketTestClient late(server->port());
    EXPECT_FALSE(late.waitUntilOpen());
}

TEST_F(RuntimeServerTest, StopEndsAChunkThatNeverReturns)
{
    auto client = connect();
    client->sendText(R"({"type":"run_segment","requestId":"spin","code":"while true do end"})");
    // Waiting for this status makes sure that stop meets a chunk already under way and not one
    // still in the queue.
    ASSERT_EQ(client->nextMessage(),
              std::optional<std::string>(R"({"requestId":"spin","state":"running","type":"status"})"));
    ASSERT_TRUE(stopsWithinTheWait(*server));
    EXPECT_TRUE(client->waitUntilClosed());
}
} // namespace
} // namespace zuli
