#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zuli
{
// The secret that authorises a websocket connection to the script runtime, which runs any Lua it is sent (with io
// and os) as the user who runs the instrument. Anyone on the machine can reach 127.0.0.1, so the page's address
// carries the token as its query parameter "token", the page passes it on when it opens its websocket, and the
// server refuses a handshake without it. The page's files themselves carry no token.
//
// Any thread (pure functions, and the system's random source).

// 32 bytes from the system's random source as 64 lower-case hexadecimal digits. Throws std::runtime_error when the
// system gives no random bytes.
std::string makeAccessToken();

// The token a runtime keeps across restarts of the instrument, so a page left open reconnects by itself.
struct KeptAccessToken
{
    std::string token;
    // Whether the file held no token to take and a new one was made.
    bool madeAnew = false;
    // Why the new token could not be written (empty when it was): it then lasts for this run only.
    std::string problem;
};

// The token kept in the file at path, or a new one written there when the file is missing, unreadable, holds no
// usable token, is no plain file of this user or may be read by anyone else (group or other permission bits): the
// token lets its holder run any code as this user. A new file is written beside the old one with mode 0600 and
// renamed into place. Throws std::runtime_error when the system gives no random bytes.
KeptAccessToken keepAccessToken(const std::string& path);

// Whether token can stand in an address as it is: 16 to 256 of the characters a URL leaves unescaped.
bool isUsableAccessToken(std::string_view token);

// "http://" + host + ":" + port + "/?token=" + token: the browser editor's address.
std::string webEditorAddress(std::string_view host, std::uint16_t port, std::string_view token);

// Whether the request target (path and query, as received) carries token as its first "token" query parameter.
// Compared in constant time, so the answer's timing tells nothing about the token.
bool carriesAccessToken(std::string_view resource, std::string_view token);
} // namespace zuli
