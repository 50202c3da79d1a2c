/*
 * Turns one JSON payload into calls on the Lua runtime and passes the answers to a reply sink.
 * handleRequest parses the text, dispatch picks a branch by the "type" member, and each branch
 * that uses the runtime reads its members before touching it, so a malformed request changes
 * nothing there. Failures travel upward as exceptions until handleRequest makes an error reply of
 * them. The reply builders keep no state. Apart from this path, a small event-driven scan
 * recognises reset requests without building a document.
 */
#include "RequestProtocol.h"

#include "CodeCompletion.h"
#include "LuaRuntime.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace zuli
{
namespace
{
using json = nlohmann::json;

// Sent unchanged in hello_ack. These name features rather than request types: completion is asked
// for with "completion_request", and clock and metro have no request of their own in dispatch.
const char* const kCapabilities[] = {"run_segment", "run_file", "reset_vm", "completion", "clock", "metro"};

// The member key, or null when absent. A document that is not an object fails with the library's own error.
const json* findMember(const json& document, const char* key)
{
    // at is called just for the exception it throws on a non-object. find would quietly answer
    // end() there, and the member would pass for an absent one.
    if (!document.is_object())
        (void)document.at(key);
    const auto found = document.find(key);
    return found == document.end() ? nullptr : &*found;
}

std::string optionalString(const json& document, const char* key, const std::string& fallback)
{
    // The fallback covers absence only. A member that is present but null or a number makes get
    // throw, which ends the request with an error reply.
    const json* member = findMember(document, key);
    return member == nullptr ? fallback : member->get<std::string>();
}

// Keeps the value modulo 2^32 and then reads the top bit as the sign: 4294967295 becomes -1 and
// 2147483648 becomes -2147483648.
std::int32_t lowBits(std::uint64_t value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Integers arrive as numbers or booleans. A fraction is cut toward zero and an integer keeps its low 32 bits;
// other kinds fail with the library's error.
std::int32_t toInt32(const json& value)
{
    switch (value.type())
    {
    case json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
        return lowBits(static_cast<std::uint64_t>(value.get<std::int64_t>()));
    case json::value_t::number_unsigned:
        return lowBits(value.get<std::uint64_t>());
    case json::value_t::number_float:
    {
        const double truncated = std::trunc(value.get<double>());
        // Must come before fmod and the cast: fmod of an infinity is NaN, and converting NaN to an
        // integer is undefined.
        if (!std::isfinite(truncated))
            return 0;
        constexpr double kTwoTo32 = 4294967296.0;
        // fmod keeps the sign of its first operand, so a negative remainder is lifted by 2^32 into
        // the range the unsigned cast can take. For -1.5, trunc gives -1, the lift gives
        // 4294967295, and lowBits returns -1.
        double wrapped = std::fmod(truncated, kTwoTo32);
        if (wrapped < 0)
            wrapped += kTwoTo32;
        return lowBits(static_cast<std::uint64_t>(wrapped));
    }
    default:
        return value.get<std::int32_t>();
    }
}

std::int32_t optionalInt32(const json& document, const char* key, std::int32_t fallback)
{
    const json* member = findMember(document, key);
    return member == nullptr ? fallback : toInt32(*member);
}

// Used where a request has already failed or been turned away, so it answers an empty id instead
// of throwing when the document has the wrong shape. makeErrorReply then leaves the id out.
std::string requestIdOf(const json& document)
{
    if (!document.is_object())
        return {};
    const auto found = document.find("requestId");
    return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
}

json makeStatus(const std::string& requestId, const char* state)
{
    return {{"type", "status"}, {"requestId", requestId}, {"state", state}};
}

void runChunk(LuaRuntime& lua, const json& document, const std::string& type, const ReplySink& reply)
{
    // Both required members are read before "running" is sent, so a request lacking one gets a
    // lone error reply and no status. A Lua error reported in the result is still followed by
    // "idle".
    const std::string requestId = requireStringKey(document, "requestId");
    const std::string code = requireStringKey(document, "code");
    const std::string filename = optionalString(document, "filename", type);
    reply(makeStatus(requestId, "running"));
    // An absent filename and an empty one both end up as the request type, so such a chunk is
    // named "run_segment" or "run_file".
    const RunResult result = lua.run(code, filename.empty() ? type : filename);
    if (result.ok)
    {
        reply(makeResultReply(requestId, json::object()));
    }
    else
    {
        json failure = makeErrorReply(result.error, requestId);
        if (!result.traceback.empty())
            failure["traceback"] = result.traceback;
        reply(failure);
    }
    reply(makeStatus(requestId, "idle"));
}

void resetRuntime(LuaRuntime& lua, const json& document, const ReplySink& reply)
{
    // Without a string requestId the reset is refused before the runtime is touched.
    // isResetRequest tests for the same condition, so the two must change together.
    const std::string requestId = requireStringKey(document, "requestId");
    reply(makeStatus(requestId, "resetting"));
    lua.reset();
    reply(makeResultReply(requestId, json::object()));
    reply(makeStatus(requestId, "idle"));
}

void completeCode(LuaRuntime& lua, const json& document, const ReplySink& reply)
{
    CompletionRequest request;
    request.requestId = requireStringKey(document, "requestId");
    request.code = requireStringKey(document, "code");
    request.filename = optionalString(document, "filename", "");
    request.maxItems = optionalInt32(document, "maxItems", kDefaultCompletionItems);
    // A cursor that is not an object is ignored.
    if (const json* cursor = findMember(document, "cursor"); cursor != nullptr && cursor->is_object())
    {
        // A cursor object lacking one of these gets 1 for it. With no cursor object at all, the
        // defaults of CompletionRequest stay in place.
        request.line = optionalInt32(*cursor, "line", 1);
        request.column = optionalInt32(*cursor, "column", 1);
    }
    // Starts as an array so that a completion without results is sent as [] and not as null.
    json items = json::array();
    for (const auto& item : lua.complete(request))
    {
        json entry = {{"label", item.label}, {"kind", item.kind}};
        if (!item.detail.empty())
            entry["detail"] = item.detail;
        if (!item.insertText.empty())
            entry["insertText"] = item.insertText;
        items.push_back(std::move(entry));
    }
    reply({{"type", "completion_response"}, {"requestId", request.requestId}, {"items", std::move(items)}});
}

void dispatch(LuaRuntime& lua, const json& document, const ReplySink& reply)
{
    const json* typeMember = findMember(document, "type");
    // An absent type becomes an empty string and falls through to "unknown command type"; a type
    // that is not a string throws here instead.
    const std::string type = typeMember == nullptr ? std::string() : typeMember->get<std::string>();
    if (type == "hello")
    {
        // The client's protocolVersion is echoed back without being compared to anything.
        reply({{"type", "hello_ack"},
               {"protocolVersion", optionalString(document, "protocolVersion", kDefaultProtocolVersion)},
               {"runtimeVersion", kRuntimeVersion},
               {"capabilities", kCapabilities}});
    }
    else if (type == "ping")
    {
        const std::string requestId = optionalString(document, "requestId", "");
        // ts passes through toInt32, so a larger number returns as its low 32 bits: 4294967301
        // comes back as 5.
        reply({{"type", "pong"}, {"requestId", requestId}, {"ts", optionalInt32(document, "ts", 0)}});
    }
    else if (type == "run_segment" || type == "run_file")
    {
        runChunk(lua, document, type, reply);
    }
    else if (type == "reset_vm")
    {
        resetRuntime(lua, document, reply);
    }
    else if (type == "completion_request")
    {
        completeCode(lua, document, reply);
    }
    else
    {
        reply(makeErrorReply("unknown command type", optionalString(document, "requestId", "")));
    }
}
} // namespace

void handleRequest(LuaRuntime& lua, const std::string& payload, const ReplySink& reply) noexcept
{
    // The inner handlers build replies and call the sink, which can throw as well. Without this
    // outer try such an exception would leave a noexcept function and end the process.
    try
    {
        json document;
        try
        {
            document = json::parse(payload);
        }
        catch (const json::exception& error)
        {
            reply(makeErrorReply(std::string("invalid json: ") + error.what(), ""));
            return;
        }
        try
        {
            dispatch(lua, document, reply);
        }
        catch (const std::exception& error)
        {
            // Replies the failed step would have sent later are not sent.
            reply(makeErrorReply(error.what(), requestIdOf(document)));
        }
    }
    catch (...)
    {
        // Out of memory while answering: the request goes unanswered, the worker keeps running.
    }
}

std::string requireStringKey(const nlohmann::json& document, const std::string& key)
{
    // An empty string counts as present and is returned; callers that need text must check for
    // that themselves.
    if (document.is_object())
    {
        const auto found = document.find(key);
        if (found != document.end() && found->is_string())
            return found->get<std::string>();
    }
    throw std::runtime_error("missing or invalid string key: " + key);
}

nlohmann::json makeErrorReply(const std::string& message, const std::string& requestId)
{
    json reply = {{"type", "error"}, {"ok", false}, {"message", message}};
    if (!requestId.empty())
        reply["requestId"] = requestId;
    return reply;
}

nlohmann::json makeResultReply(const std::string& requestId, const nlohmann::json& values)
{
    json reply = {{"type", "result"}, {"requestId", requestId}, {"ok", true}};
    // Null, [] and {} are left out, while scalars such as 0, false and "" are kept as values.
    if (!values.is_null() && !((values.is_array() || values.is_object()) && values.empty()))
        reply["values"] = values;
    return reply;
}

nlohmann::json makeConsolePush(const std::string& stream, const std::string& text)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return {{"type", "console"}, {"stream", stream}, {"text", text}, {"source", "lua"}, {"ts", ms}};
}

nlohmann::json makeErrorPush(const std::string& message)
{
    return makeErrorReply(message, "");
}

nlohmann::json makeBusyReply(const std::string& payload)
{
    // The last argument turns parse exceptions off: malformed text yields a discarded value, which
    // is no object, so the busy reply goes out without an id.
    return makeErrorReply(kBusyMessage, requestIdOf(json::parse(payload, nullptr, false)));
}

namespace
{
// The parser's events for one payload, watching only the members "type" and "requestId" of the top-level object.
class ResetRequestScan
{
public:
    // Meaningful only once the whole text has been scanned, since a later repeated member can
    // still change the flags.
    bool resets() const { return topLevelObject && typeIsReset && requestIdIsText; }

    bool null() { return value(nullptr); }
    bool boolean(bool) { return value(nullptr); }
    bool number_integer(json::number_integer_t) { return value(nullptr); }
    bool number_unsigned(json::number_unsigned_t) { return value(nullptr); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(nullptr); }
    // Strings are the one kind that hands its text on. The other kinds pass null, which clears a
    // match made by an earlier member of the same name.
    bool string(json::string_t& text) { return value(&text); }
    bool binary(json::binary_t&) { return value(nullptr); }
    bool start_object(std::size_t)
    {
        if (depth == 0)
            topLevelObject = true;
        // Called before depth grows, so the object counts as the value of the member that holds
        // it. In {"type":{"type":"reset_vm"}} the outer type is recorded as not text, and the
        // inner one at depth 2 is ignored.
        value(nullptr);
        ++depth;
        return true;
    }
    bool end_object()
    {
        --depth;
        return true;
    }
    bool start_array(std::size_t)
    {
        value(nullptr);
        ++depth;
        return true;
    }
    bool end_array()
    {
        --depth;
        return true;
    }
    bool key(json::string_t& name)
    {
        if (depth == 1)
            member = name == "type" ? Member::Type : name == "requestId" ? Member::RequestId : Member::Other;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Member
    {
        Other,
        Type,
        RequestId
    };

    // A value, or the start of an object or array, at the current depth.
    bool value(const json::string_t* text)
    {
        // Assigned, not accumulated, so the last repeated member decides:
        // {"type":"reset_vm","type":"ping"} ends as false.
        if (depth == 1 && member == Member::Type)
            typeIsReset = text != nullptr && *text == "reset_vm";
        else if (depth == 1 && member == Member::RequestId)
            requestIdIsText = text != nullptr;
        member = Member::Other;
        return true;
    }

    int depth = 0;
    Member member = Member::Other;
    bool topLevelObject = false;
    bool typeIsReset = false;
    bool requestIdIsText = false;
};
} // namespace

bool isResetRequest(const std::string& payload) noexcept
{
    try
    {
        ResetRequestScan scan;
        // sax_parse is false for malformed text and for anything but whitespace after the
        // document, so flags set before such an error do not count.
        return json::sax_parse(payload, &scan) && scan.resets();
    }
    catch (...)
    {
        return false;
    }
}

std::string serializeMessage(const nlohmann::json& document)
{
    // Without the replace handler, dump throws at the first invalid UTF-8 sequence. The -1 asks
    // for output without line breaks or indentation.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}
} // namespace zuli
