#pragma once

#include "AcceptBackoff.h"
#include "RuntimeHostApi.h"
#include "RuntimeWorker.h"

#include <nlohmann/json.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace zuli
{
// A listen or accept step that failed while starting the server. isPortInUse tells the runtime host to try the
// next port.
class RuntimeStartError : public std::runtime_error
{
public:
    // stage is "listen" or "start_accept".
    RuntimeStartError(const std::error_code& code, const std::string& stage);

    bool isPortInUse() const noexcept { return portInUse; }

private:
    bool portInUse;
};

// The script runtime's network face: a websocket and HTTP server on 127.0.0.1 that owns the one Lua runtime.
// The I/O thread does all socket work and queues websocket frames; the worker thread (RuntimeWorker) owns the Lua
// state, takes one request per round (waiting at most 2 ms), answers it, ticks the clock and metro schedulers and
// sleeps 1 ms. Plain HTTP requests on the same port get the browser editor.
//
// A websocket handshake must come from the runtime's own page or from a client that is no browser (Origin and Host
// checks), and must carry the access token made at start in its query (AccessToken.h): any process on the machine
// can reach the port, and the runtime runs whatever Lua it is sent. The page's address with the token is logged once
// when the server starts listening ("[zuli] web editor at ...") and answered by webUiUrl.
//
// Threads: create, start, stop, the accessors and destruction on one controlling thread (the message thread,
// through the runtime host). The handlers run on the I/O thread; the Lua work and the replies are made on the worker
// thread. Not copyable or movable: handlers and threads hold its address.
class RuntimeServer : private RuntimeWorker::Outlet
{
public:
    using LogSink = std::function<void(const std::string& line)>;

    // Requests that may wait for the worker, in number and in bytes; one past either is answered at once with a busy
    // error.
    static constexpr std::size_t kMaxQueuedRequests = RuntimeWorker::kMaxQueuedRequests;
    static constexpr std::size_t kMaxQueuedRequestBytes = RuntimeWorker::kMaxQueuedBytes;
    // How long stop waits for a worker held outside Lua before it leaves the thread to finish on its own.
    static constexpr std::chrono::milliseconds kWorkerStopWait{2000};
    // Connections accepted and not yet through their handshake (or their HTTP answer); while this many wait, no
    // further connection is accepted, so connections that never finish cannot take every file descriptor of the
    // process. The library ends a handshake that takes longer than five seconds.
    static constexpr std::size_t kMaxWaitingHandshakes = 32;

    // Builds the Lua runtime around host (the in-memory host when null). Throws std::runtime_error when the
    // Lua state or its built-in scripts cannot be made.
    static std::unique_ptr<RuntimeServer> create(std::unique_ptr<RuntimeHostApi> host);
    explicit RuntimeServer(std::unique_ptr<RuntimeHostApi> host);
    ~RuntimeServer();

    RuntimeServer(const RuntimeServer&) = delete;
    RuntimeServer& operator=(const RuntimeServer&) = delete;

    // Listens on 127.0.0.1:port (port 0: one the system picks) and starts both threads. host must be
    // "127.0.0.1" or "localhost" (which only names the address; it is never resolved), else
    // std::runtime_error. Makes the access token first (std::runtime_error when the system gives no random bytes).
    // A failed listen or accept throws RuntimeStartError; a thread that cannot be made throws std::system_error.
    // Does nothing while running; a server that was stopped cannot start again (std::logic_error).
    void start(const std::string& host, std::uint16_t port);
    // Closes every client with 1001 "shutdown" (waiting a moment for their answers), stops the I/O loop and ends
    // the worker: the Lua work in progress is ended, and a worker held outside Lua is waited for at most
    // kWorkerStopWait and then left to finish on its own, so stop always returns. Waiting requests are dropped
    // unanswered. Does nothing when not running.
    void stop();

    bool isRunning() const { return running.load(); }
    // The port being listened on; 0 before a successful start.
    std::uint16_t port() const { return listeningPort; }
    // The token a websocket handshake must carry; empty before start.
    const std::string& accessToken() const { return token; }
    // Before start: use this token instead of a new one, for example to keep the page's address across a restart
    // of the runtime. Throws std::invalid_argument for a token isUsableAccessToken refuses, std::logic_error
    // while running.
    void useAccessToken(std::string chosen);
    // The browser editor's address with the access token, "http://<host>:<port>/?token=<token>" with the host
    // text given to start; empty unless running.
    std::string webUiUrl() const;
    // Where the server's own log lines go ("[zuli] ..."); standard error by default. Set before start.
    void setLogSink(LogSink sink);

private:
    using Endpoint = websocketpp::server<websocketpp::config::asio>;

    bool handleValidate(websocketpp::connection_hdl handle);
    void handleOpen(websocketpp::connection_hdl handle);
    void handleClose(websocketpp::connection_hdl handle);
    void handleMessage(websocketpp::connection_hdl handle, Endpoint::message_ptr message);
    // Answers a request that is not a websocket upgrade from the editor's compiled-in files; the library then
    // closes the connection.
    void handleHttp(websocketpp::connection_hdl handle);

    // The worker's outlet: the text, serialised on the worker thread, is written on the I/O thread.
    void send(const websocketpp::connection_hdl& handle, std::string text) override;
    void broadcast(std::string text) override;
    void post(const websocketpp::connection_hdl& handle, std::shared_ptr<const std::string> text);
    void log(const std::string& line) override;

    // The accept loop, on the I/O thread (the first step on the starting thread, before the I/O thread runs): one
    // connection at a time, after a wait when the system had no descriptor for the last one (AcceptBackoff) or
    // while kMaxWaitingHandshakes connections wait for their handshake. The first step answers the error of an
    // accept that could not be begun.
    std::error_code acceptNext();
    void handleAccepted(const Endpoint::connection_ptr& connection, const std::error_code& code);
    void acceptAfter(std::chrono::milliseconds wait);
    std::size_t countWaitingHandshakes();

    // On the I/O thread: no new connections, every client asked to close, and the I/O loop ended once they have
    // answered or a short grace has passed.
    void shutDownConnections();
    void awaitClosingHandshakes(std::shared_ptr<asio::steady_timer> timer,
                                std::chrono::steady_clock::time_point deadline);
    // After the I/O loop has ended: closes the sockets of clients that did not finish closing.
    void dropUnclosedConnections();
    void endWorker();

    Endpoint endpoint;
    std::thread ioThread;
    std::thread workerThread;
    std::mutex clientsMutex;
    std::vector<websocketpp::connection_hdl> clients;
    // The clients being closed by stop; the I/O thread's until it has ended, then the controlling thread's.
    std::vector<websocketpp::connection_hdl> closingClients;
    std::atomic<bool> running{false};
    bool stopped = false;
    std::uint16_t listeningPort = 0;
    std::string hostName;
    // Set before the I/O thread starts and not changed while it runs.
    std::string token;
    bool asioReady = false;
    LogSink logSink;
    // The I/O thread's: the accept loop's wait, the connections waiting for their handshake, the wait's length.
    std::unique_ptr<asio::steady_timer> acceptTimer;
    std::vector<std::weak_ptr<Endpoint::connection_type>> handshaking;
    AcceptBackoff acceptBackoff;
    // Last, so it goes first: the Lua runtime before the endpoint its callbacks reach.
    std::shared_ptr<RuntimeWorker> worker;
};
} // namespace zuli
