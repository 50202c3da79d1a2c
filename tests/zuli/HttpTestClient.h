#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zuli::testing
{
struct HttpResponse
{
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// Writes request as raw bytes to 127.0.0.1:port and answers all the server wrote until it closed the
// connection (or, for a websocket upgrade, until the head of its 101 answer), or what had come when the wait
// ran out.
std::string rawHttpExchange(std::uint16_t port, const std::string& request);

// A request with the given method and target as sent on the wire, a Host of 127.0.0.1:port and extra header
// lines (each ending in CR LF).
HttpResponse httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& extraHeaders = "");

HttpResponse parseHttpResponse(const std::string& raw);
} // namespace zuli::testing
