/*
 * Speaks HTTP/1.1 over a plain asio socket, so that tests see the exact bytes of an exchange. A
 * request is joined as text, sent by a chain of asynchronous connect, write and read steps, and
 * the raw answer is then cut into status, headers and body. The chain lives wholly inside one
 * call, which runs its own io_context for a bounded time.
 */
#include "HttpTestClient.h"

#include "WebSocketTestClient.h"

#include <asio.hpp>

#include <array>
#include <cctype>
#include <functional>

namespace zuli::testing
{
std::string rawHttpExchange(std::uint16_t port, const std::string& request)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::string response;
    std::array<char, 16384> buffer{};
    // Held in a std::function so that the lambda can call itself by name for the next read. Its
    // captures by reference hold because the handlers run only inside run_for, in this same frame.
    std::function<void()> readMore = [&]
    {
        socket.async_read_some(asio::buffer(buffer),
                               [&](const std::error_code& error, std::size_t count)
                               {
                                   // Bytes are kept before the error is looked at; at end of
                                   // stream count is 0 and nothing is added.
                                   response.append(buffer.data(), count);
                                   // An upgraded connection stays open once its head has come.
                                   const bool upgraded = response.rfind("HTTP/1.1 101", 0) == 0 &&
                                                         response.find("\r\n\r\n") != std::string::npos;
                                   if (!error && !upgraded)
                                       readMore();
                               });
    };
    socket.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                         [&](const std::error_code& error)
                         {
                             if (error)
                                 return;
                             asio::async_write(socket, asio::buffer(request),
                                               [&](const std::error_code& writeError, std::size_t)
                                               {
                                                   if (!writeError)
                                                       readMore();
                                               });
                         });
    // Returns early once no handler is pending, which is the case after a failed step, a close or
    // an upgrade.
    io.run_for(kNetworkWait);
    return response;
}

HttpResponse httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& extraHeaders)
{
    return parseHttpResponse(rawHttpExchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                       std::to_string(port) + "\r\n" + extraHeaders + "\r\n"));
}

HttpResponse parseHttpResponse(const std::string& raw)
{
    HttpResponse response;
    const auto headEnd = raw.find("\r\n\r\n");
    // Anything without this prefix and a complete head yields the default response, with status 0.
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos)
        return response;
    // The prefix "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 404 Not Found" gives 404.
    response.status = std::stoi(raw.substr(9, 3));
    std::size_t line = raw.find("\r\n") + 2;
    while (line < headEnd)
    {
        const auto end = raw.find("\r\n", line);
        const auto colon = raw.find(':', line);
        // In a line without a colon the search runs on to a later line or to npos, both beyond
        // end, so the line is skipped.
        if (colon < end)
        {
            std::string name = raw.substr(line, colon - line);
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto value = raw.substr(colon + 1, end - colon - 1);
            value.erase(0, value.find_first_not_of(' '));
            response.headers[name] = value;
        }
        line = end + 2;
    }
    response.body = raw.substr(headEnd + 4);
    return response;
}
} // namespace zuli::testing
