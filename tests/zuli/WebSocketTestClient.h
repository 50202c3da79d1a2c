#pragma once

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zuli::testing
{
// Generous bound for anything a test waits for on a loaded machine.
inline constexpr std::chrono::seconds kNetworkWait{30};

// A websocket client on its own I/O thread, connected to ws://127.0.0.1:<port><resource>. It records every message
// it receives and how the connection ended; every wait is bounded.
class WebSocketTestClient
{
public:
    // An empty origin sends no Origin header, as a client that is not a browser does. The resource carries the
    // access token in its query ("/?token=...").
    explicit WebSocketTestClient(std::uint16_t port, const std::string& origin = {}, const std::string& resource = "/");
    ~WebSocketTestClient();

    WebSocketTestClient(const WebSocketTestClient&) = delete;
    WebSocketTestClient& operator=(const WebSocketTestClient&) = delete;

    // True once the handshake succeeded; false when it failed or the wait ran out.
    bool waitUntilOpen();
    // The HTTP status the server answered the handshake with (101 when accepted, 403 when refused).
    int handshakeStatus();

    void sendText(const std::string& payload);
    void sendBinary(const std::string& payload);

    // The next message received, or nothing when the wait ran out.
    std::optional<std::string> nextMessage(std::chrono::milliseconds wait = kNetworkWait);
    // Messages up to and including the first one that contains marker; empty when the wait ran out first.
    std::vector<std::string> messagesThrough(const std::string& marker);

    // True once the connection ended (close frame or just the end of the socket) within the wait.
    bool waitUntilClosed();
    // The code and reason of the server's close frame; 1006 (abnormal) when it only dropped the connection.
    int remoteCloseCode();
    std::string remoteCloseReason();

private:
    using Client = websocketpp::client<websocketpp::config::asio_client>;
    enum class State
    {
        Connecting,
        Open,
        Failed,
        Closed
    };

    void send(const std::string& payload, websocketpp::frame::opcode::value opcode);
    bool waitForState(bool (*done)(State));

    Client client;
    Client::connection_ptr connection;
    std::thread ioThread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> received;
    State state = State::Connecting;
    int status = 0;
    int closeCode = 0;
    std::string closeReason;
};
} // namespace zuli::testing
