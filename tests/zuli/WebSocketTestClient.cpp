/*
 * A WebSocket client that runs its network loop on a thread of its own and lets a test wait for
 * what happens there. Handlers on that thread store the state, the handshake status, the close
 * details and incoming messages under one mutex and signal one condition variable. The waiting
 * methods sleep on that variable with a time limit, then read what was stored. Sending goes
 * straight to the connection from the calling thread.
 */
#include "WebSocketTestClient.h"

#include <stdexcept>

namespace zuli::testing
{
WebSocketTestClient::WebSocketTestClient(std::uint16_t port, const std::string& origin, const std::string& resource)
{
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    // Runs on the network thread for each change of state. The handlers keep copies of it and it
    // holds this, so the client must stay at one address while the loop runs.
    const auto record = [this](State next)
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = next;
        status = connection->get_response_code();
        if (next == State::Closed)
        {
            // Read for a closed connection alone: a failed handshake had no close frame to take
            // them from.
            closeCode = connection->get_remote_close_code();
            closeReason = connection->get_remote_close_reason();
        }
        changed.notify_all();
    };
    client.set_open_handler([record](websocketpp::connection_hdl) { record(State::Open); });
    client.set_fail_handler([record](websocketpp::connection_hdl) { record(State::Failed); });
    client.set_close_handler([record](websocketpp::connection_hdl) { record(State::Closed); });
    client.set_message_handler(
        [this](websocketpp::connection_hdl, Client::message_ptr message)
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(message->get_payload());
            changed.notify_all();
        });

    std::error_code code;
    connection = client.get_connection("ws://127.0.0.1:" + std::to_string(port) + resource, code);
    if (code)
        throw std::runtime_error("bad websocket address: " + code.message());
    // An empty origin sends no Origin header, as a client outside a browser would.
    if (!origin.empty())
        connection->replace_header("Origin", origin);
    client.connect(connection);
    // Started last: connect() only queues the work, so the handlers and the connection pointer are
    // in place before the first event can fire.
    ioThread = std::thread([this] { client.run(); });
}

WebSocketTestClient::~WebSocketTestClient()
{
    // On the client's own thread: the connection's state is that thread's. When the loop has already ended
    // (the server closed the connection), nothing runs and the join returns at once.
    asio::post(client.get_io_service(),
               [this]
               {
                   // Closing a connection that has already ended reports an error, which does not
                   // matter here. The loop is stopped right after the close, without waiting for
                   // the peer's answer.
                   std::error_code ignored;
                   connection->close(websocketpp::close::status::normal, "", ignored);
                   client.stop();
               });
    // Must come before the members are destroyed, since the handlers use the mutex, the condition
    // variable and the message queue.
    ioThread.join();
}

// Answers whether the condition held before the time ran out. The predicate runs under the lock
// and takes the state as an argument, so it needs no access to the object.
bool WebSocketTestClient::waitForState(bool (*done)(State))
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kNetworkWait, [&] { return done(state); });
}

bool WebSocketTestClient::waitUntilOpen()
{
    waitForState([](State s) { return s != State::Connecting; });
    std::lock_guard<std::mutex> lock(mutex);
    // A server may open and close a connection before this thread wakes, so a closed state still
    // counts as opened when the handshake was answered with 101. A timeout leaves the state at
    // Connecting and gives false.
    return state == State::Open || (state == State::Closed && status == 101);
}

// Also of use for a refused handshake, where it gives the server's HTTP status, such as 403.
int WebSocketTestClient::handshakeStatus()
{
    waitForState([](State s) { return s != State::Connecting; });
    std::lock_guard<std::mutex> lock(mutex);
    return status;
}

void WebSocketTestClient::send(const std::string& payload, websocketpp::frame::opcode::value opcode)
{
    std::error_code code;
    client.send(connection, payload, opcode, code);
    if (code)
        throw std::runtime_error("websocket send failed: " + code.message());
}

void WebSocketTestClient::sendText(const std::string& payload)
{
    send(payload, websocketpp::frame::opcode::text);
}

void WebSocketTestClient::sendBinary(const std::string& payload)
{
    send(payload, websocketpp::frame::opcode::binary);
}

// Takes the oldest message. Those that arrived before the connection closed can still be read
// afterwards, and nothing within the wait gives an empty optional.
std::optional<std::string> WebSocketTestClient::nextMessage(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, wait, [this] { return !received.empty(); }))
        return std::nullopt;
    std::string message = std::move(received.front());
    received.pop_front();
    return message;
}

// Collects messages up to and including the first that contains the marker. The time limit applies
// to each message and not to the total. If the marker does not come, those collected are dropped
// and the result is empty, so a size check fails.
std::vector<std::string> WebSocketTestClient::messagesThrough(const std::string& marker)
{
    std::vector<std::string> messages;
    while (auto message = nextMessage())
    {
        messages.push_back(*message);
        if (message->find(marker) != std::string::npos)
            return messages;
    }
    return {};
}

bool WebSocketTestClient::waitUntilClosed()
{
    // A failed handshake counts as closed too, so true does not mean that the connection was ever
    // open.
    return waitForState([](State s) { return s == State::Closed || s == State::Failed; });
}

int WebSocketTestClient::remoteCloseCode()
{
    // Meaningful after waitUntilClosed(), since the network thread stores the code together with
    // the closed state.
    std::lock_guard<std::mutex> lock(mutex);
    return closeCode;
}

std::string WebSocketTestClient::remoteCloseReason()
{
    std::lock_guard<std::mutex> lock(mutex);
    return closeReason;
}
} // namespace zuli::testing
