/*
 * Starts a standalone processor whose script runtime listens on a loopback port, and turns scripts
 * into websocket requests and collected replies. SetUp reads the address the runtime reports and
 * connects the client to that port and resource. run and startRunning each send one JSON request
 * under a fresh id, then poll the client from inside pumpUntil, so the message loop keeps turning
 * while the script waits on this thread. TearDown drops the client and runner before the processor
 * they depend on.
 */
#include "ScriptedInstrument.h"

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

namespace kovo::test
{
namespace
{
// The suite's test thread is the framework's message thread.
class MessageThreadEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// Registered during static initialisation, before any test runs; googletest owns the environment
// and deletes it.
[[maybe_unused]] ::testing::Environment* const messageThreadEnvironment =
    ::testing::AddGlobalTestEnvironment(new MessageThreadEnvironment);
} // namespace

std::uint16_t freeLoopbackPort()
{
    asio::io_context io;
    // Port 0 lets the system choose an unused port. The acceptor closes on return, which frees the
    // port for the runtime.
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

std::uint16_t portOfAddress(const std::string& address)
{
    std::smatch match;
    static const std::regex pattern(R"(:(\d+)/)");
    if (!std::regex_search(address, match, pattern))
        return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1].str()));
}

std::string resourceOfAddress(const std::string& address)
{
    const auto authority = address.find("//");
    // The search starts behind the "//", or the scheme's own slashes would be taken for the start
    // of the path.
    const auto path = authority == std::string::npos ? std::string::npos : address.find('/', authority + 2);
    return path == std::string::npos ? "/" : address.substr(path);
}

std::string addressWithoutToken(const std::string& address)
{
    std::smatch match;
    static const std::regex pattern(R"(^(.*/)\?token=[0-9a-f]{64}$)");
    return std::regex_match(address, match, pattern) ? match[1].str() : std::string();
}

void pumpMessages(std::chrono::milliseconds time)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(static_cast<int>(time.count()));
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of zero.
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pumpMessages();
    }
    return true;
}

struct DeadlockGuard::State
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

DeadlockGuard::DeadlockGuard(std::string what, std::chrono::seconds limit) : state(std::make_shared<State>())
{
    // The detached thread owns a share of the state, so it can still lock the mutex after the
    // guard is gone.
    std::thread(
        [watched = state, what = std::move(what), limit]
        {
            std::unique_lock<std::mutex> lock(watched->mutex);
            // The predicate covers both spurious wakeups and a scope that ended before this thread
            // began to wait.
            if (!watched->ended.wait_for(lock, limit, [&] { return watched->done; }))
            {
                std::fprintf(stderr, "DEADLOCK: %s did not return within %lld s\n", what.c_str(),
                             static_cast<long long>(limit.count()));
                std::abort();
            }
        })
        .detach();
}

DeadlockGuard::~DeadlockGuard()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
    state->ended.notify_all();
}

void ScriptedInstrumentTest::SetUp()
{
    // The variable is set before the processor is made and restored only after it is destroyed.
    portSetting =
        std::make_unique<ScopedEnvironment>("KOVO_ZULI_RUNTIME_PORT", std::to_string(freeLoopbackPort()).c_str());
    processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    // Every test starts from an empty loop list, before the host has seen any loop.
    removeAllLoops(*processor);
    runner = std::make_unique<BlockRunner>(*processor);
    const std::string address = processor->getZuliRuntimeWebUrl().toStdString();
    port = portOfAddress(address);
    ASSERT_NE(port, 0);
    client = std::make_unique<zuli::testing::WebSocketTestClient>(port, std::string(), resourceOfAddress(address));
    ASSERT_TRUE(client->waitUntilOpen());
}

void ScriptedInstrumentTest::TearDown()
{
    client.reset();
    runner.reset();
    {
        DeadlockGuard guard("destroying the processor");
        processor.reset();
    }
    portSetting.reset();
}

void ScriptedInstrumentTest::startRunning(const std::string& code)
{
    // The counter is shared with run, so late replies to an earlier request never match this id.
    const std::string id = "run-" + std::to_string(++requests);
    client->sendText(nlohmann::json{{"type", "run_segment"}, {"requestId", id}, {"code", code}}.dump());
    bool running = false;
    pumpUntil(
        [&]
        {
            while (const auto message = client->nextMessage(std::chrono::milliseconds(0)))
            {
                const auto reply = nlohmann::json::parse(*message);
                // Once seen, the state sticks: later messages of the same drain cannot clear it.
                // Console lines read here are dropped.
                running |= reply.value("type", "") == "status" && reply.value("requestId", "") == id &&
                           reply.value("state", "") == "running";
            }
            return running;
        });
    // A failure returns from this function only; the calling test goes on.
    ASSERT_TRUE(running) << "the runtime never started " << code;
}

ScriptRun ScriptedInstrumentTest::run(const std::string& code)
{
    const std::string id = "run-" + std::to_string(++requests);
    client->sendText(nlohmann::json{{"type", "run_segment"}, {"requestId", id}, {"code", code}}.dump());
    ScriptRun result;
    pumpUntil(
        [&]
        {
            // A zero wait takes only what has arrived. Blocking here would stall the host
            // operations the script is waiting for.
            while (const auto message = client->nextMessage(std::chrono::milliseconds(0)))
            {
                const auto reply = nlohmann::json::parse(*message);
                const std::string type = reply.value("type", "");
                // Console lines are not matched by id, so output of a script still running from
                // startRunning would land here too.
                if (type == "console")
                    result.printed.push_back(reply.value("text", ""));
                else if (type == "error" && reply.value("requestId", "") == id)
                    result.error = reply.value("message", "");
                else if (type == "status" && reply.value("requestId", "") == id && reply.value("state", "") == "idle")
                    result.finished = true;
            }
            // An error reply does not end the wait; only the idle status of this request does.
            return result.finished;
        });
    EXPECT_TRUE(result.finished) << "no end of the run of " << code;
    EXPECT_EQ(result.error, "") << code;
    return result;
}
} // namespace kovo::test
