#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace zuli
{
class LuaRuntime;

// The JSON requests a websocket client sends and the replies and pushes it gets back. Objects are written with
// their members in ascending name order (nlohmann::json keeps them sorted), compact, non-ASCII as raw UTF-8.
//
// Threads: handleRequest and the push builders run on the runtime server's worker thread, which owns the Lua
// runtime; the other helpers touch no shared state and serve any thread.

// Receives the replies to one request, in the order they are made.
using ReplySink = std::function<void(const nlohmann::json& reply)>;

inline constexpr const char* kRuntimeVersion = "0.1.0";
inline constexpr const char* kDefaultProtocolVersion = "1";
inline constexpr std::int32_t kDefaultCompletionItems = 64;
inline constexpr const char* kBusyMessage = "runtime is busy: too many requests are waiting";

// Parses one request payload, acts on the runtime and hands every reply to reply. Every failure becomes an
// "error" reply; nothing escapes.
void handleRequest(LuaRuntime& lua, const std::string& payload, const ReplySink& reply) noexcept;

// The string member key of document; throws std::runtime_error "missing or invalid string key: <key>" when the
// document is not an object, lacks the member or holds something else there.
std::string requireStringKey(const nlohmann::json& document, const std::string& key);

// {"message", "ok": false, "requestId" (only when not empty), "type": "error"}.
nlohmann::json makeErrorReply(const std::string& message, const std::string& requestId);

// {"ok": true, "requestId", "type": "result"}, with "values" only when values holds something.
nlohmann::json makeResultReply(const std::string& requestId, const nlohmann::json& values);

// Script output for every client, stamped with the system clock in milliseconds since 1970.
nlohmann::json makeConsolePush(const std::string& stream, const std::string& text);

// A failure of scheduled Lua work for every client; an error reply without a request id.
nlohmann::json makeErrorPush(const std::string& message);

// The reply to a request that found the queue full, carrying the request's id when the payload names one.
nlohmann::json makeBusyReply(const std::string& payload);

// Whether payload is a "reset_vm" request that the worker will carry out: a JSON object whose "type" is
// "reset_vm" and whose "requestId" is a string, read as the worker reads it (the last of repeated members counts).
// Scans the text without building a document, so the I/O thread can ask it of every frame. Any thread.
bool isResetRequest(const std::string& payload) noexcept;

// The wire form of a message. Script output can hold any bytes: a sequence that is not valid UTF-8 is written
// as U+FFFD, so a message is never lost to bad bytes.
std::string serializeMessage(const nlohmann::json& document);
} // namespace zuli
