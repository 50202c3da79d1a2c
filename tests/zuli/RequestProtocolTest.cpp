/*
 * Talks to a runtime server over WebSocket connections and compares its JSON answers, mostly as
 * exact text. A test connects, sends one request after another over the same connection and checks
 * the replies of each in order; script state and numbering therefore carry over from one request
 * to the next. Console output and failures of scheduled work go to all clients connected in these
 * tests, replies to the sender. The last two tests call helpers of the protocol directly, without
 * a server.
 */
#include "RequestProtocol.h"

#include "RuntimeServerFixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuli
{
namespace
{
using testing::Replies;
using testing::WebSocketTestClient;

// Expected status message. The keys stand in alphabetical order because nlohmann::json sorts
// object members by default, and the tests compare serialized text. Both values are inserted
// unescaped, so they must need no escaping.
std::string status(const std::string& id, const std::string& state)
{
    return R"j({"requestId":")j" + id + R"j(","state":")j" + state + R"j(","type":"status"})j";
}

// Expected success reply. It has no values member, and none comes even for a chunk that returns
// something, as the run_file case below shows.
std::string result(const std::string& id)
{
    return R"j({"ok":true,"requestId":")j" + id + R"j(","type":"result"})j";
}

// Expected console message. The text has to be escaped for JSON by the caller: a tab is passed as
// a backslash and a t.
std::string stdoutPush(const std::string& text)
{
    return R"j({"source":"lua","stream":"stdout","text":")j" + text + R"j(","ts":0,"type":"console"})j";
}

// One request and the complete list of replies it must produce, in order.
struct Case
{
    const char* request;
    Replies replies;
};

class RequestProtocolTest : public testing::RuntimeServerFixture
{
protected:
    // Runs the cases in order on one connection, so an earlier case can prepare a later one. A
    // mismatch is recorded with its request and the remaining cases still run.
    void expectExchanges(WebSocketTestClient& client, const std::vector<Case>& cases)
    {
        for (const auto& c : cases)
            EXPECT_EQ(exchange(client, c.request), c.replies) << c.request;
    }
};

// The answer to a hello that names no protocol version, which then counts as "1". A version that
// is given comes back unchanged, as the "2" in the next test does. The delimiter j lets a quote
// follow a parenthesis inside these literals.
const char* const kHelloAck =
    R"j({"capabilities":["run_segment","run_file","reset_vm","completion","clock","metro"],"protocolVersion":"1",)j"
    R"j("runtimeVersion":"0.1.0","type":"hello_ack"})j";

// A ping's ts is answered as a signed 32-bit integer. 4294967301 is 2^32 + 5 and comes back as 5,
// 2147483648 wraps to -2147483648, -2.9 loses its fraction and becomes -2, and true counts as 1.
// An absent ts or requestId becomes 0 or an empty text.
TEST_F(RequestProtocolTest, AnswersHelloAndPing)
{
    auto client = connect();
    expectExchanges(
        *client, {
                     {R"j({"type":"hello"})j", {kHelloAck}},
                     {R"j({"type":"hello","protocolVersion":"2","clientName":"kovo-web"})j",
                      {R"j({"capabilities":["run_segment","run_file","reset_vm","completion","clock","metro"],)j"
                       R"j("protocolVersion":"2","runtimeVersion":"0.1.0","type":"hello_ack"})j"}},
                     {R"j({"type":"ping","requestId":"a","ts":5})j", {R"j({"requestId":"a","ts":5,"type":"pong"})j"}},
                     {R"j({"type":"ping"})j", {R"j({"requestId":"","ts":0,"type":"pong"})j"}},
                     {R"j({"type":"ping","ts":4294967301})j", {R"j({"requestId":"","ts":5,"type":"pong"})j"}},
                     {R"j({"type":"ping","ts":2147483648})j", {R"j({"requestId":"","ts":-2147483648,"type":"pong"})j"}},
                     {R"j({"type":"ping","ts":-2.9})j", {R"j({"requestId":"","ts":-2,"type":"pong"})j"}},
                     {R"j({"type":"ping","ts":true})j", {R"j({"requestId":"","ts":1,"type":"pong"})j"}},
                 });
}

// The idle status closes a run whether it succeeded or failed, so a client can wait for it in both
// cases. An error while running carries a traceback; a syntax error leaves that member out
// altogether.
TEST_F(RequestProtocolTest, RunsChunksBetweenARunningAndAnIdleStatus)
{
    auto client = connect();
    expectExchanges(
        *client,
        {
            {R"j({"type":"run_segment","requestId":"r1","code":"print(1, 2.5, nil, true)","filename":"main.lua"})j",
             {status("r1", "running"), stdoutPush(R"j(1\t2.5\tnil\ttrue)j"), result("r1"), status("r1", "idle")}},
            {R"j({"type":"run_file","requestId":"r2","code":"return 1, 2"})j",
             {status("r2", "running"), result("r2"), status("r2", "idle")}},
            {R"j({"type":"run_segment","requestId":"r3","code":"error('boom')","filename":"main.lua"})j",
             {status("r3", "running"),
              R"j({"message":"[string \"main.lua\"]:1: boom","ok":false,"requestId":"r3",)j"
              R"j("traceback":"[string \"main.lua\"]:1: boom\nstack traceback:","type":"error"})j",
              status("r3", "idle")}},
            {R"j({"type":"run_segment","requestId":"r4","code":"local x = = 1","filename":"bad.lua"})j",
             {status("r4", "running"),
              R"j({"message":"[string \"bad.lua\"]:1: unexpected symbol near '='","ok":false,"requestId":"r4",)j"
              R"j("type":"error"})j",
              status("r4", "idle")}},
            // An empty file name runs under the type's name.
            {R"j({"type":"run_file","requestId":"r5","code":"local x = = 1","filename":""})j",
             {status("r5", "running"),
              R"j({"message":"[string \"run_file\"]:1: unexpected symbol near '='","ok":false,"requestId":"r5",)j"
              R"j("type":"error"})j",
              status("r5", "idle")}},
            {R"j({"type":"run_segment","requestId":"r6","code":"local x = = 1"})j",
             {status("r6", "running"),
              R"j({"message":"[string \"run_segment\"]:1: unexpected symbol near '='","ok":false,)j"
              R"j("requestId":"r6","type":"error"})j",
              status("r6", "idle")}},
        });
}

// Required keys are checked before any work begins, which is why no running status precedes these
// errors. requestId is checked before code, and an id of another type counts as missing and is not
// echoed. Type names are case-sensitive, and a request without a type is answered as an unknown
// one.
TEST_F(RequestProtocolTest, AnswersMissingKeysAndUnknownTypesWithOneError)
{
    auto client = connect();
    const std::string missingId =
        R"j({"message":"missing or invalid string key: requestId","ok":false,"type":"error"})j";
    expectExchanges(
        *client,
        {
            {R"j({"type":"run_segment","code":"print(1)"})j", {missingId}},
            {R"j({"type":"run_file","requestId":7,"code":"print(1)"})j", {missingId}},
            {R"j({"type":"reset_vm"})j", {missingId}},
            {R"j({"type":"completion_request","code":"k."})j", {missingId}},
            {R"j({"type":"run_segment","requestId":"m1"})j",
             {R"j({"message":"missing or invalid string key: code","ok":false,"requestId":"m1","type":"error"})j"}},
            {R"j({"type":"completion_request","requestId":"m2"})j",
             {R"j({"message":"missing or invalid string key: code","ok":false,"requestId":"m2","type":"error"})j"}},
            // An empty id is a valid id, but error replies leave it out.
            {R"j({"type":"run_segment","requestId":""})j",
             {R"j({"message":"missing or invalid string key: code","ok":false,"type":"error"})j"}},
            {R"j({"type":"RESET_VM","requestId":"u"})j",
             {R"j({"message":"unknown command type","ok":false,"requestId":"u","type":"error"})j"}},
            {R"j({"requestId":"v"})j",
             {R"j({"message":"unknown command type","ok":false,"requestId":"v","type":"error"})j"}},
            {R"j({"type":"nope"})j", {R"j({"message":"unknown command type","ok":false,"type":"error"})j"}},
        });
}

// Two kinds of failure: text that does not parse gets the prefix "invalid json: ", while valid
// JSON with a value of the wrong type gets the library's message as it is. The id is echoed
// wherever it could be read as a string, even when the type itself is unusable, as with "t".
TEST_F(RequestProtocolTest, AnswersMalformedRequestsWithTheLibrarysMessage)
{
    struct Malformed
    {
        std::string payload;
        // Needed for the payload with the byte 0xFF: a WebSocket text frame has to be valid UTF-8,
        // so those bytes reach the JSON parser only in a binary frame.
        bool binary;
        std::string messagePrefix;
        std::string requestId; // empty: the reply has none
    };
    const Malformed cases[] = {
        {"{", false, "invalid json: [json.exception.parse_error", ""},
        {"{} // comment", false, "invalid json: ", ""},
        {"{\"type\":\"ping\",\"requestId\":\"\xff\"}", true, "invalid json: ", ""},
        {"[1, 2]", false, "[json.exception.type_error", ""},
        {"5", false, "[json.exception.type_error", ""},
        {"\"text\"", false, "[json.exception.type_error", ""},
        {R"j({"type":5,"requestId":"t"})j", false, "[json.exception.type_error", "t"},
        {R"j({"type":"ping","requestId":7})j", false, "[json.exception.type_error", ""},
        {R"j({"type":"hello","protocolVersion":2})j", false, "[json.exception.type_error", ""},
        {R"j({"type":"run_segment","requestId":"f","code":"","filename":3})j", false, "[json.exception.type_error",
         "f"},
        {R"j({"type":"completion_request","requestId":"c","code":"","maxItems":"x"})j", false,
         "[json.exception.type_error", "c"},
        {R"j({"type":"completion_request","requestId":"d","code":"","cursor":{"line":"x"}})j", false,
         "[json.exception.type_error", "d"},
    };
    // One connection serves all cases, so each bad request also shows that the one before it did
    // not close the connection.
    auto client = connect();
    for (const auto& c : cases)
    {
        const auto replies = exchange(*client, c.payload, c.binary);
        // Exactly one reply also means that a run_segment with a wrong filename fails before its
        // running status is sent. The check stops the test before replies[0] is read from an empty
        // list.
        ASSERT_EQ(replies.size(), 1u) << c.payload;
        const auto reply = nlohmann::json::parse(replies[0]);
        EXPECT_EQ(reply["type"], "error") << c.payload;
        EXPECT_EQ(reply["ok"], false);
        // Only the beginning is pinned, because the rest is the JSON library's own wording.
        EXPECT_EQ(reply["message"].get<std::string>().rfind(c.messagePrefix, 0), 0u) << replies[0];
        // value() yields the default for an absent member, so an expected empty id stands for a
        // reply without one.
        EXPECT_EQ(reply.value("requestId", ""), c.requestId) << replies[0];
    }
}

// The frame type does not select another encoding: the payload is JSON text in both.
TEST_F(RequestProtocolTest, ABinaryFrameIsARequestLikeAnyOther)
{
    auto client = connect();
    EXPECT_EQ(exchange(*client, R"j({"type":"ping","requestId":"b","ts":9})j", true),
              Replies{R"j({"requestId":"b","ts":9,"type":"pong"})j"});
}

// Lua strings are plain bytes, but JSON text must be UTF-8. The bytes 255 and 192 are not valid
// there, so each is replaced while the "ok" between them survives. The same holds for error
// messages.
TEST_F(RequestProtocolTest, OutputThatIsNotUtf8IsSentWithReplacementCharacters)
{
    auto client = connect();
    // U+FFFD, the replacement character, in UTF-8.
    const std::string replacement = "\xEF\xBF\xBD";
    expectExchanges(*client, {
                                 {R"j({"type":"run_segment","requestId":"u1","code":"print('\\255ok\\192')"})j",
                                  {status("u1", "running"), stdoutPush(replacement + "ok" + replacement), result("u1"),
                                   status("u1", "idle")}},
                             });
    const auto replies = exchange(*client, R"j({"type":"run_segment","requestId":"u2","code":"error('\\255', 0)"
    })j");
    // Running, error and idle; the error is the middle one.
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(replies[1])["message"], replacement);
    // The connection still answers after text that could not be sent as it was.
    EXPECT_EQ(exchange(*client, R"j({"type":"ping","requestId":"after"})j"),
              Replies{R"j({"requestId":"after","ts":0,"type":"pong"})j"});
}

// The push appears among the sender's own replies, between running and result. The listener must
// have received the push and nothing else, neither a status nor a result.
TEST_F(RequestProtocolTest, ConsoleOutputReachesEveryClientAndRepliesOnlyTheSender)
{
    auto sender = connect();
    auto listener = connect();
    EXPECT_EQ(exchange(*sender, R"j({"type":"run_segment","requestId":"p","code":"print('x')"
    })j"),
              (Replies{status("p", "running"), stdoutPush("x"), result("p"), status("p", "idle")}));
    EXPECT_EQ(fence(*listener), Replies{stdoutPush("x")});
}

TEST_F(RequestProtocolTest, FailuresOfScheduledWorkArePushedToEveryClient)
{
    auto sender = connect();
    auto listener = connect();
    // The chunk itself ends at once; the error comes later, from the coroutine that wakes after
    // 0.01 s. The replies to the request are not of interest here and are dropped.
    exchange(*sender, R"j({"type":"run_segment","requestId":"s",)j"
                      R"j("code":"clock.run(function() clock.sleep(0.01) error('late', 0) end)"
    })j");
    for (auto* client : {sender.get(), listener.get()})
    {
        const auto first = client->nextMessage();
        const auto second = client->nextMessage();
        // nextMessage() may come back empty, so both are checked before they are dereferenced.
        ASSERT_TRUE(first && second);
        const auto push = nlohmann::json::parse(*first);
        // Type, ok and message, and no requestId: the failure happens outside any request, so
        // there is none to name.
        EXPECT_EQ(push.size(), 3u) << *first;
        EXPECT_EQ(push["type"], "error");
        EXPECT_EQ(push["ok"], false);
        EXPECT_NE(push["message"].get<std::string>().find("late"), std::string::npos) << *first;
        // The second message names the failed callback, in the same order in which the runtime
        // reports the two.
        EXPECT_EQ(*second, R"j({"message":"clock.resume callback failed","ok":false,"type":"error"})j");
    }
}

// A reset reports resetting where a run reports running, and ends idle as well. An empty id is
// accepted and echoed here, although error replies leave it out. The global set by the first
// request is nil for the last.
TEST_F(RequestProtocolTest, ResetForgetsScriptState)
{
    auto client = connect();
    expectExchanges(
        *client,
        {
            {R"j({"type":"run_segment","requestId":"a","code":"kept = 1"})j",
             {status("a", "running"), result("a"), status("a", "idle")}},
            {R"j({"type":"reset_vm","requestId":"z"})j", {status("z", "resetting"), result("z"), status("z", "idle")}},
            {R"j({"type":"reset_vm","requestId":""})j", {status("", "resetting"), result(""), status("", "idle")}},
            {R"j({"type":"run_segment","requestId":"b","code":"print(kept)"})j",
             {status("b", "running"), stdoutPush("nil"), result("b"), status("b", "idle")}},
        });
}

// Lines and columns count from 1 and the column stands behind the typed text: after the three
// characters of "k.j" it is 4. Labels hold the member name without its prefix. In the second case
// the local tr exists nowhere but in the text sent, so its link to k has to come from reading that
// text. No match gives an empty list and not an error.
TEST_F(RequestProtocolTest, CompletesFromTheLiveState)
{
    auto client = connect();
    expectExchanges(
        *client,
        {
            {R"j({"type":"completion_request","requestId":"c1","code":"k.j","cursor":{"line":1,"column":4}})j",
             {R"j({"items":[{"kind":"function","label":"jump"},{"kind":"function","label":"jumpn"}],)j"
              R"j("requestId":"c1","type":"completion_response"})j"}},
            {R"j({"type":"completion_request","requestId":"c2","code":"local tr = k\ntr.pl",)j"
             R"j("cursor":{"line":2,"column":6}})j",
             {R"j({"items":[{"kind":"function","label":"play"}],"requestId":"c2","type":"completion_response"})j"}},
            {R"j({"type":"completion_request","requestId":"c3","code":"cl","cursor":{"line":1,"column":3}})j",
             {R"j({"items":[{"kind":"module","label":"clock"}],"requestId":"c3","type":"completion_response"})j"}},
            {R"j({"type":"completion_request","requestId":"c4","code":"k.zz","cursor":{"line":1,"column":5}})j",
             {R"j({"items":[],"requestId":"c4","type":"completion_response"})j"}},
        });
    // A cursor that is not an object stands at line 1, column 1: every global, up to maxItems.
    const auto replies = exchange(
        *client, R"j({"type":"completion_request","requestId":"c5","code":"k.j","cursor":[1,4],"maxItems":3})j");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(replies[0])["items"].size(), 3u) << replies[0];
}

// Calls the reply builders directly, including forms that the exchanges above do not produce, such
// as a result with values.
TEST(RequestProtocolHelpersTest, BuildRepliesWithOptionalMembersLeftOut)
{
    EXPECT_EQ(serializeMessage(makeErrorReply("m", "")), R"j({"message":"m","ok":false,"type":"error"})j");
    EXPECT_EQ(serializeMessage(makeErrorReply("m", "i")),
              R"j({"message":"m","ok":false,"requestId":"i","type":"error"})j");
    // Null, an empty array and an empty object all count as no values, so the member disappears
    // instead of being sent empty.
    const nlohmann::json emptyValues[] = {nullptr, nlohmann::json::array(), nlohmann::json::object()};
    for (const auto& values : emptyValues)
        EXPECT_EQ(serializeMessage(makeResultReply("i", values)), R"j({"ok":true,"requestId":"i","type":"result"})j");
    EXPECT_EQ(serializeMessage(makeResultReply("i", {1, 2})),
              R"j({"ok":true,"requestId":"i","type":"result","values":[1,2]})j");
    // An array has no keys, and the helper must report that by an exception of its own kind of
    // failure and not by an empty string.
    EXPECT_THROW(requireStringKey(nlohmann::json::array(), "code"), std::runtime_error);
    // The busy reply is built from the raw payload: the id is picked out if the text parses, and a
    // payload that is not JSON still gets an answer, without an id.
    EXPECT_EQ(serializeMessage(makeBusyReply(R"j({"requestId":"q"})j")),
              std::string(R"j({"message":")j") + kBusyMessage + R"j(","ok":false,"requestId":"q","type":"error"})j");
    EXPECT_EQ(serializeMessage(makeBusyReply("not json")),
              std::string(R"j({"message":")j") + kBusyMessage + R"j(","ok":false,"type":"error"})j");
}
// The scan looks at a raw payload and must agree with the checks made when the request is carried
// out: a reset needs the exact type and a requestId that is a string, though it may be empty.
TEST(ResetRequestScanTest, FindsTheResetsTheWorkerWillCarryOut)
{
    struct Case
    {
        const char* payload;
        bool resets;
    };
    const Case cases[] = {
        {R"({"type":"reset_vm","requestId":"a"})", true},
        {R"({"requestId":"","type":"reset_vm"})", true},
        {R"({"type":"reset\u005fvm","requestId":"a","extra":{"type":"ping"}})", true},
        {R"({"type":"ping","requestId":"a","type":"reset_vm"})", true},
        {R"({"type":"reset_vm","requestId":"a","type":"ping"})", false},
        {R"({"type":"reset_vm"})", false},
        {R"({"type":"reset_vm","requestId":5})", false},
        {R"({"type":"RESET_VM","requestId":"a"})", false},
        {R"({"type":["reset_vm"],"requestId":"a"})", false},
        {R"({"nested":{"type":"reset_vm","requestId":"a"}})", false},
        {R"(["reset_vm"])", false},
        {R"("reset_vm")", false},
        {R"({"type":"reset_vm","requestId":"a"} trailing)", false},
        {R"({"type":"reset_vm","requestId":"a")", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isResetRequest(c.payload), c.resets) << c.payload;
}
} // namespace
} // namespace zuli
