#pragma once

#include <cstdint>
#include <string_view>

namespace zuli
{
// Whether a websocket upgrade may reach the script runtime, which runs any Lua (with io and os) it is sent.
// Any page in the user's browser can open a socket to 127.0.0.1, so only the runtime's own page and clients
// that are not browsers (no Origin) are let in: the Origin, when there is one, must be
// "http://127.0.0.1:<port>" or "http://localhost:<port>", and the Host must name 127.0.0.1 or localhost with
// the server's port (a DNS name rebound to 127.0.0.1 carries its own name). An empty Origin counts as absent.
//
// Any thread (pure function).
bool acceptsHandshake(std::string_view origin, std::string_view host, std::uint16_t port);
} // namespace zuli
