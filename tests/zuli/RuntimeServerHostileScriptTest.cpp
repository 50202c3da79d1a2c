/*
 * Builds run and reset requests as JSON, sends them through the fixture and compares the replies,
 * which for a run are a running status, any console pushes, a result or an error, and an idle
 * status. Work that returns goes through the fixture's exchange, which collects replies up to a
 * ping fence. Work that never returns is sent raw, and a test awaits its running status before it
 * resets or stops the server. One table of runaway scripts feeds both the reset and the stop
 * tests. Tests that need a special host, environment or fresh server call startServer again, which
 * replaces the one from SetUp.
 */
#include "RuntimeServer.h"

#include "DefaultRuntimeHostApi.h"
#include "RuntimeServerFixture.h"

#include "support/TemporaryDirectory.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

// The runtime server against scripts that are mistaken or hostile, through a real websocket client: nothing a
// script sends may crash the server, keep it from answering a reset or a stop, or take the process's memory.
namespace zuli
{
namespace
{
using testing::kNetworkWait;
using testing::Replies;
using testing::WebSocketTestClient;

// An absent message becomes JSON null, and calling value() on that throws, so a reply that never
// came ends the test there.
nlohmann::json parsed(const std::optional<std::string>& message)
{
    return message ? nlohmann::json::parse(*message) : nlohmann::json();
}

std::string runRequest(const std::string& id, const std::string& code)
{
    // Going through the JSON library escapes the quotes and line breaks in code, so scripts can be
    // passed as they are.
    return nlohmann::json{{"type", "run_segment"}, {"requestId", id}, {"code", code}}.dump();
}

std::string resetRequest(const std::string& id)
{
    return nlohmann::json{{"type", "reset_vm"}, {"requestId", id}}.dump();
}

// stop runs on another thread so that the wait can be bounded. The future from std::async joins in
// its destructor, so server is not used after this function returns, even when the answer is
// false.
bool stopsWithinTheWait(RuntimeServer& server)
{
    auto stopped = std::async(std::launch::async, [&server] { server.stop(); });
    return stopped.wait_for(kNetworkWait) == std::future_status::ready;
}

class RuntimeServerHostileScriptTest : public testing::RuntimeServerFixture
{
protected:
    // The error text of a run that fails, which comes between its running and idle status.
    std::string runError(WebSocketTestClient& client, const std::string& code)
    {
        const auto replies = exchange(client, runRequest("r", code));
        // A failing run that also prints yields more than three replies and is reported as
        // unexpected. Problems come back as text, so the caller's search for its message fails and
        // shows them.
        if (replies.size() != 3)
            return "unexpected replies: " + nlohmann::json(replies).dump();
        const auto error = nlohmann::json::parse(replies[1]);
        return error.value("type", "") == "error" ? error.value("message", "") : "no error: " + replies[1];
    }
};

TEST_F(RuntimeServerHostileScriptTest, EveryLoaderRefusesBytecode)
{
    kovo::testing::TemporaryDirectory folder;
    const std::string dir = folder.path().string() + "/";
    // Each request first dumps a function to two files: one for loadfile and dofile, one that
    // require finds through package.path. The prelude and the loader form one chunk, so the loader
    // sees the local dumped.
    const std::string writeChunk = "local function put(name, bytes) local f = assert(io.open('" + dir +
                                   "' .. name, 'wb')) f:write(bytes) f:close() end\n"
                                   "local dumped = string.dump(function() return 42 end)\n"
                                   "put('chunk.luac', dumped) put('dumpmod.lua', dumped)\n"
                                   "package.path = '" +
                                   dir + "?.lua'\n";
    // load and loadfile return nil and a message instead of raising, so select(2, ...) picks the
    // message and error raises it for runError to see. dofile and require raise by themselves.
    const char* const loaders[] = {
        "error(select(2, load(dumped)))",
        "error(select(2, load(dumped, 'chunk', 'b')))",
        "error(select(2, load(dumped, 'chunk', 'bt', {})))",
        "local sent = false error(select(2, load(function() if not sent then sent = true return dumped end end)))",
        "error(select(2, loadfile(DIR .. 'chunk.luac')))",
        "error(select(2, loadfile(DIR .. 'chunk.luac', 'b')))",
        "dofile(DIR .. 'chunk.luac')",
        "require('dumpmod')",
    };
    auto client = connect();
    for (const char* loader : loaders)
    {
        const std::string code = writeChunk + "local DIR = '" + dir + "'\n" + loader;
        // The second runError sits in the failure output, so the script runs again only when the
        // check fails.
        EXPECT_NE(runError(*client, code).find("attempt to load a binary chunk"), std::string::npos)
            << loader << "\n"
            << runError(*client, code);
    }
    // Source text given to load must still compile and run, here to 6 * 7 = 42.
    EXPECT_EQ(exchange(*client, runRequest("text", "print(load('return 6 * 7')())")),
              (Replies{R"({"requestId":"text","state":"running","type":"status"})",
                       R"({"source":"lua","stream":"stdout","text":"42","ts":0,"type":"console"})",
                       R"({"ok":true,"requestId":"text","type":"result"})",
                       R"({"requestId":"text","state":"idle","type":"status"})"}));
}

// Lua does not check bytecode: altered bytecode used to crash the server inside the Lua library.
TEST_F(RuntimeServerHostileScriptTest, AlteredBytecodeNeverCrashesTheServer)
{
    // Each position gets four replacement bytes: 0, 255, the original with its lowest bit flipped
    // and the original with its highest bit flipped. The prefix ending there is tried too, up to
    // the whole dump. Everything goes through all three modes, and whatever loads is called under
    // pcall, since damaged code may do harm only when it runs.
    const std::string code = R"lua(
        local dumped = string.dump(function(a, b) local t = { a, b } for i = 1, #t do t[i] = t[i] * 2 end return t end)
        local loaded = 0
        local function try(bytes)
            for _, mode in ipairs({ 'b', 'bt', 't' }) do
                local f = load(bytes, 'altered', mode)
                if f then loaded = loaded + 1 pcall(f, 1, 2) end
            end
        end
        for i = 1, #dumped do
            for _, byte in ipairs({ 0, 255, dumped:byte(i) ~ 1, dumped:byte(i) ~ 128 }) do
                try(dumped:sub(1, i - 1) .. string.char(byte) .. dumped:sub(i + 1))
            end
            try(dumped:sub(1, i))
        end
        print(loaded)
    )lua";
    auto client = connect();
    const auto replies = exchange(*client, runRequest("altered", code));
    // The size is asserted first because the next check indexes the replies. The printed 0 means
    // that no variant loaded in any mode.
    ASSERT_EQ(replies.size(), 4u) << nlohmann::json(replies).dump();
    EXPECT_EQ(replies[1], R"({"source":"lua","stream":"stdout","text":"0","ts":0,"type":"console"})");
    EXPECT_EQ(exchange(*client, R"({"type":"ping","requestId":"alive"})"),
              Replies{R"({"requestId":"alive","ts":0,"type":"pong"})"});
}

// Work that never returns, started by a run; the reset that ends it may come from the same or another client.
struct RunawayCase
{
    const char* code;
    bool freshClientResets;
};

// The scripts differ in how they resist being ended: clearing or replacing the debug hook, looping
// in a coroutine, which has its own hook, catching the raised error with pcall and carrying on, or
// backtracking inside a single pattern call.
const RunawayCase kRunawayCases[] = {
    {"while true do end", false},
    {"while true do end", true},
    {"debug.sethook() while true do end", false},
    {"debug.sethook() while true do end", true},
    {"debug.sethook(function() end, 'l') while true do end", true},
    {"coroutine.wrap(function() debug.sethook() while true do end end)()", false},
    {"while true do pcall(function() while true do end end) end", true},
    {"string.find(string.rep('a', 100000), string.rep('a-', 40) .. 'b')", false},
    {"string.gsub(string.rep('a', 100000), string.rep('a?', 150) .. 'b', '')", true},
};

TEST_F(RuntimeServerHostileScriptTest, AResetEndsRunawayWorkAndTheRuntimeIsUsableAfterwards)
{
    auto client = connect();
    for (const auto& c : kRunawayCases)
    {
        client->sendText(runRequest("spin", c.code));
        // The running status shows that the run has begun, so the reset meets it in progress
        // rather than arriving ahead of it.
        ASSERT_EQ(client->nextMessage(),
                  std::optional<std::string>(R"({"requestId":"spin","state":"running","type":"status"})"))
            << c.code;
        // resetter owns the second connection for the rest of the round, and resetting refers to
        // whichever client sends the reset.
        auto resetter = c.freshClientResets ? connect() : nullptr;
        WebSocketTestClient& resetting = resetter ? *resetter : *client;
        resetting.sendText(resetRequest("reset"));

        // The interrupted run's error and idle status go to the client that started it. They are
        // read first because, when the same client resets, messagesThrough below would otherwise
        // stop at the run's idle status.
        const auto failure = parsed(client->nextMessage());
        EXPECT_EQ(failure.value("requestId", ""), "spin") << c.code;
        EXPECT_NE(failure.value("message", "").find(LuaRuntime::kInterruptedMessage), std::string::npos)
            << c.code << "\n"
            << failure.dump();
        EXPECT_EQ(client->nextMessage(),
                  std::optional<std::string>(R"({"requestId":"spin","state":"idle","type":"status"})"));
        EXPECT_EQ(resetting.messagesThrough(R"("state":"idle")"),
                  (Replies{R"({"requestId":"reset","state":"resetting","type":"status"})",
                           R"({"ok":true,"requestId":"reset","type":"result"})",
                           R"({"requestId":"reset","state":"idle","type":"status"})"}))
            << c.code;
        // Index 1 is the console push that follows the running status. The next case starts on
        // this same runtime.
        EXPECT_EQ(exchange(*client, runRequest("after", "print(1 + 1)"))[1],
                  R"({"source":"lua","stream":"stdout","text":"2","ts":0,"type":"console"})")
            << c.code;
    }
}

TEST_F(RuntimeServerHostileScriptTest, AResetEndsAScheduledCallbackThatNeverReturns)
{
    auto client = connect();
    client->sendText(
        runRequest("schedule", "clock.run(function() clock.sleep(0.05) print('spinning') while true do end end)"));
    // The four messages are the run's running status, result and idle status, then the line
    // printed by the callback, which wakes after the run has ended.
    ASSERT_EQ(client->messagesThrough(R"("text":"spinning")").size(), 4u);
    // The worker is inside the callback now: a ping waits behind it until the reset ends it.
    client->sendText(R"({"type":"ping","requestId":"waiting"})");
    client->sendText(resetRequest("reset"));
    const auto messages = client->messagesThrough(R"("state":"idle")");
    ASSERT_FALSE(messages.empty());
    std::vector<std::string> types;
    for (const auto& message : messages)
        types.push_back(nlohmann::json::parse(message).value("type", "") + " " +
                        nlohmann::json::parse(message).value("message", ""));
    // In order: the interruption error, the callback failure, the pong that had been waiting, then
    // the reset's three replies.
    ASSERT_EQ(types.size(), 6u) << nlohmann::json(messages).dump();
    EXPECT_NE(types[0].find(LuaRuntime::kInterruptedMessage), std::string::npos) << types[0];
    // Each entry is type, space, message, so a pong without a message reads as "pong " with the
    // space.
    EXPECT_EQ(types[1], "error clock.resume callback failed");
    EXPECT_EQ(types[2], "pong ");
    EXPECT_EQ(messages[5], R"({"requestId":"reset","state":"idle","type":"status"})");
}

TEST_F(RuntimeServerHostileScriptTest, StopReturnsWhileRunawayWorkRuns)
{
    for (const auto& c : kRunawayCases)
    {
        // Nobody resets here, so the flag only picks a subset: the plain loop, the cleared hook,
        // the coroutine and string.find.
        if (c.freshClientResets)
            continue;
        startServer();
        auto client = connect();
        client->sendText(runRequest("spin", c.code));
        ASSERT_EQ(client->nextMessage(),
                  std::optional<std::string>(R"({"requestId":"spin","state":"running","type":"status"})"));
        ASSERT_TRUE(stopsWithinTheWait(*server)) << c.code;
        EXPECT_TRUE(client->waitUntilClosed());
        // That wording is logged when stop gives up on the worker, so its absence shows that the
        // worker really ended.
        for (const auto& line : takeLogLines())
            EXPECT_EQ(line.find("did not stop"), std::string::npos) << c.code;
    }
}

// A host whose end can be awaited: it goes with the Lua runtime, when the worker that holds it ends.
class EndingHost : public DefaultRuntimeHostApi
{
public:
    explicit EndingHost(std::promise<void>& ended) : ended(ended) {}
    ~EndingHost() override { ended.set_value(); }

private:
    // The promise must outlive the host, which may be destroyed on the worker's thread after the
    // server is gone. It can be fulfilled once, so each host needs its own.
    std::promise<void>& ended;
};

// A C call that blocks (here opening a pipe nobody writes to) never reaches the hook; stop gives up waiting and
// leaves the worker to end on its own once the call returns.
TEST_F(RuntimeServerHostileScriptTest, StopReturnsWhileTheWorkerIsHeldInACCall)
{
    kovo::testing::TemporaryDirectory folder;
    const std::string pipe = folder.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::promise<void> hostEnded;
    startServer(std::make_unique<EndingHost>(hostEnded));
    auto client = connect();
    // Opening a pipe for reading blocks until a writer opens it. The endless loop after the read
    // checks that the stop request still takes effect once the call returns.
    client->sendText(runRequest("held", "local f = io.open('" + pipe + "') f:read('l') while true do end"));
    ASSERT_EQ(client->nextMessage(),
              std::optional<std::string>(R"({"requestId":"held","state":"running","type":"status"})"));

    ASSERT_TRUE(stopsWithinTheWait(*server));
    const auto lines = takeLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[zuli] runtime worker did not stop in time; it is left to end on its own");
    // The server is destroyed while the worker is still blocked, so the worker has to finish
    // without it.
    server.reset();

    // Opening the pipe for writing releases the worker's open, and the line satisfies its read.
    std::ofstream(pipe) << "release\n";
    EXPECT_EQ(hostEnded.get_future().wait_for(kNetworkWait), std::future_status::ready);
}

TEST_F(RuntimeServerHostileScriptTest, AScriptPastTheMemoryBoundFailsAndTheRuntimeStillAnswers)
{
    ::setenv("KOVO_ZULI_RUNTIME_LUA_MEMORY_MB", "32", 1);
    // The variable is set just around the start, so later servers in this process do not inherit
    // the bound.
    startServer();
    ::unsetenv("KOVO_ZULI_RUNTIME_LUA_MEMORY_MB");
    auto client = connect();
    // Each string takes 1 << 20 bytes and stays reachable through the global kept, so collection
    // cannot help and the bound is reached after about 32 rounds.
    EXPECT_NE(runError(*client, "kept = {} while true do kept[#kept + 1] = string.rep('x', 1 << 20) end")
                  .find("not enough memory"),
              std::string::npos);
    EXPECT_EQ(exchange(*client, R"({"type":"ping","requestId":"alive"})"),
              Replies{R"({"requestId":"alive","ts":0,"type":"pong"})"});
    // kept survived the failed run because it is a global. Once it is dropped and collected, 8 <<
    // 20 = 8388608 bytes fit again.
    EXPECT_EQ(exchange(*client, runRequest("freed", "kept = nil collectgarbage() print(#string.rep('y', 8 << 20))"))[1],
              R"({"source":"lua","stream":"stdout","text":"8388608","ts":0,"type":"console"})");
    // A single request of 40 << 20 bytes exceeds the bound by itself, unlike the gradual growth
    // above.
    EXPECT_NE(runError(*client, "local s = string.rep('z', 40 << 20)").find("not enough memory"), std::string::npos);
    EXPECT_EQ(exchange(*client, resetRequest("reset")).size(), 3u);
}

TEST_F(RuntimeServerHostileScriptTest, OnlyAConnectionWithTheCurrentTokenIsAdmitted)
{
    const std::string token = server->accessToken();
    std::string upper = token;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The server's own origin is tried without and with the token, to show that the origin alone
    // does not admit.
    const std::string ownPage = "http://127.0.0.1:" + std::to_string(server->port());
    struct Case
    {
        std::string resource;
        std::string origin;
        bool admitted;
    };
    // Refused near misses include a token one character longer or shorter, in upper case, under
    // another name, or behind a wrong first token. Other parameters and another path do not matter
    // when the token is right.
    const Case cases[] = {
        {"/", "", false},
        {"/?token=", "", false},
        {"/?token=wrong", "", false},
        {"/?token=" + token + "0", "", false},
        {"/?token=" + token.substr(1), "", false},
        {"/?token=" + upper, "", false},
        {"/?other=" + token, "", false},
        {"/?token=wrong&token=" + token, "", false},
        {"/", ownPage, false},
        {"/?token=" + token, "", true},
        {"/?x=1&token=" + token, "", true},
        {"/editor?token=" + token + "&x=1", "", true},
        {"/?token=" + token, ownPage, true},
    };
    for (const auto& c : cases)
        expectAdmission(c.origin, c.resource, c.admitted,
                        "[zuli] refused websocket connection without the current access token");
}
} // namespace
} // namespace zuli
