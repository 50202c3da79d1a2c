/*
 * Serves HTTP and websocket clients on the loopback address and feeds their messages to a Lua
 * worker. One I/O thread runs the endpoint and its handlers; it takes connections through a chain
 * in which acceptNext, handleAccepted and acceptAfter lead to one another. An incoming message
 * goes into the worker's queue, while send and broadcast post outgoing text to the I/O loop. The
 * client list is shared between threads under clientsMutex. start brings up both threads, and stop
 * closes the connections, joins the I/O thread and then ends the worker, after which the server
 * cannot start again.
 */
#include "RuntimeServer.h"

#include "AccessToken.h"
#include "HandshakeGuard.h"
#include "RequestProtocol.h"
#include "WebResponse.h"

#include <algorithm>
#include <chrono>
#include <iostream>

namespace zuli
{
namespace
{
constexpr const char* kLoopbackAddress = "127.0.0.1";
constexpr const char* kShutdownReason = "shutdown";
// How long stop lets clients answer the close frame before it ends the I/O loop anyway.
constexpr auto kCloseGrace = std::chrono::milliseconds(500);
// With a grace of 500 ms this makes about 100 checks at most.
constexpr auto kClosePollInterval = std::chrono::milliseconds(5);

// Debian's standalone asio reports socket errors in its own category, which does not map to the portable
// condition, so both are asked.
bool isAddressInUse(const std::error_code& code)
{
    return code == std::errc::address_in_use || code == asio::error::address_in_use;
}

bool sameConnection(const websocketpp::connection_hdl& a, const websocketpp::connection_hdl& b)
{
    // A handle is a weak pointer and has no equality operator. Two handles are the same when
    // neither orders before the other, which also works after the connection itself has gone.
    return !a.owner_before(b) && !b.owner_before(a);
}
} // namespace

RuntimeStartError::RuntimeStartError(const std::error_code& code, const std::string& stage)
    : std::runtime_error("runtime start failed during " + stage + ": " + code.message()),
      portInUse(code && isAddressInUse(code))
{
}

std::unique_ptr<RuntimeServer> RuntimeServer::create(std::unique_ptr<RuntimeHostApi> host)
{
    return std::make_unique<RuntimeServer>(std::move(host));
}

RuntimeServer::RuntimeServer(std::unique_ptr<RuntimeHostApi> host)
    : logSink([](const std::string& line) { std::cerr << line << std::endl; }),
      worker(std::make_shared<RuntimeWorker>(std::move(host)))
{
}

RuntimeServer::~RuntimeServer()
{
    // Does nothing after an explicit stop, because running is already false then.
    stop();
}

// Set the sink before start: log reads it without a lock, both on the I/O thread and on the
// threads that call start and stop.
void RuntimeServer::setLogSink(LogSink sink)
{
    logSink = std::move(sink);
}

void RuntimeServer::useAccessToken(std::string chosen)
{
    // The I/O thread reads the token while the server runs.
    if (running.load())
        throw std::logic_error("the access token cannot change while the runtime server runs");
    if (!isUsableAccessToken(chosen))
        throw std::invalid_argument("an access token must be 16 to 256 unreserved URL characters");
    token = std::move(chosen);
}

std::string RuntimeServer::webUiUrl() const
{
    return running.load() ? webEditorAddress(hostName, listeningPort, token) : std::string();
}

void RuntimeServer::start(const std::string& host, std::uint16_t port)
{
    // A second start on a running server is ignored, even with another host or port. A start that
    // failed leaves stopped unset, so it may be tried again.
    if (running.load())
        return;
    if (stopped)
        throw std::logic_error("a stopped runtime server cannot start again");
    if (host != "127.0.0.1" && host != "localhost")
        throw std::runtime_error("runtime must bind on loopback only");
    // A token made for a start that failed is kept for the next attempt.
    if (token.empty())
        token = makeAccessToken();
    running = true;
    try
    {
        worker->connect(*this);

        endpoint.clear_access_channels(websocketpp::log::alevel::all);
        endpoint.clear_error_channels(websocketpp::log::elevel::all);
        // init_asio may run only once per endpoint, so a retry after a failed start has to skip
        // it.
        if (!asioReady)
        {
            endpoint.init_asio();
            asioReady = true;
        }
        // Lets the port be bound again while connections of an earlier run still linger in the
        // system.
        endpoint.set_reuse_addr(true);
        endpoint.set_validate_handler([this](websocketpp::connection_hdl handle) { return handleValidate(handle); });
        endpoint.set_open_handler([this](websocketpp::connection_hdl handle) { handleOpen(handle); });
        endpoint.set_close_handler([this](websocketpp::connection_hdl handle) { handleClose(handle); });
        endpoint.set_message_handler([this](websocketpp::connection_hdl handle, Endpoint::message_ptr message)
                                     { handleMessage(handle, message); });
        endpoint.set_http_handler([this](websocketpp::connection_hdl handle) { handleHttp(handle); });

        // Always the IPv4 loopback address: "localhost" is never resolved.
        std::error_code code;
        endpoint.listen(asio::ip::tcp::endpoint(asio::ip::make_address_v4(kLoopbackAddress), port), code);
        if (code)
            throw RuntimeStartError(code, "listen");
        acceptTimer = std::make_unique<asio::steady_timer>(endpoint.get_io_service());
        // Runs on the calling thread, which is fine only because the I/O thread does not exist
        // yet; from then on the accept chain and its handshaking list belong to that thread.
        code = acceptNext();
        if (code)
        {
            // The listening socket has to be closed here: the outer handler stops the endpoint
            // only when the I/O thread was started.
            std::error_code ignored;
            endpoint.stop_listening(ignored);
            endpoint.stop();
            throw RuntimeStartError(code, "start_accept");
        }
        asio::error_code localError;
        // The port is read back from the socket because a requested port 0 lets the system choose
        // one. It must be set before the I/O thread starts, since handleValidate compares it with
        // the headers.
        listeningPort = endpoint.get_local_endpoint(localError).port();
        hostName = host;

        ioThread = std::thread(
            [this]
            {
                // A handler that throws ends run(); the loop carries on until it is stopped.
                for (;;)
                {
                    try
                    {
                        endpoint.run();
                        return;
                    }
                    catch (const std::exception& error)
                    {
                        log(std::string("[zuli] runtime I/O error: ") + error.what());
                    }
                }
            });
        // The thread shares the worker, so a worker left running by stop keeps what it uses.
        workerThread = std::thread([shared = worker] { shared->run(); });
    }
    catch (...)
    {
        running = false;
        // Reached with a live I/O thread when creating the worker thread fails. It must be joined,
        // because destroying a joinable std::thread ends the process.
        if (ioThread.joinable())
        {
            endpoint.stop();
            ioThread.join();
        }
        worker->disconnect();
        throw;
    }
    log("[zuli] web editor at " + webUiUrl());
}

void RuntimeServer::stop()
{
    // The exchange lets a single caller do the shutdown. Another caller returns at once, possibly
    // before the shutdown has finished.
    if (!running.exchange(false))
        return;
    stopped = true;
    // A chunk that never returns would keep the worker from ending.
    worker->requestStop();
    if (ioThread.joinable())
    {
        // Socket objects belong to the I/O thread, so it closes them itself and then ends its loop.
        try
        {
            asio::post(endpoint.get_io_service(), [this] { shutDownConnections(); });
        }
        catch (...)
        {
            endpoint.stop();
        }
        ioThread.join();
        // The loop has ended, so this thread may touch the sockets: a client that did not finish its closing
        // handshake in time sees the end of the connection now, not when the server is destroyed.
        dropUnclosedConnections();
    }
    endWorker();
}

void RuntimeServer::endWorker()
{
    if (workerThread.joinable())
    {
        // The wait is bounded, and join follows only once the worker has reported its end, so a
        // stuck script cannot hang stop.
        if (worker->waitUntilFinished(kWorkerStopWait))
        {
            workerThread.join();
        }
        else
        {
            // Held outside Lua (a C call that blocks): the thread keeps its share of the worker and ends with it.
            log("[zuli] runtime worker did not stop in time; it is left to end on its own");
            workerThread.detach();
        }
    }
    // Done for a detached worker too, as this server may be destroyed while that thread still
    // runs.
    worker->disconnect();
}

std::error_code RuntimeServer::acceptNext()
{
    // Arms one accept or schedules a later try. The result is an error only when async_accept
    // itself refuses; having stopped listening, or having put the accept off, counts as success.
    if (!endpoint.is_listening())
        return {};
    if (countWaitingHandshakes() >= kMaxWaitingHandshakes)
    {
        // Further connections wait in the system's queue until one of these is through or timed out.
        acceptAfter(AcceptBackoff::kFirstWait);
        return {};
    }
    const auto connection = endpoint.get_connection();
    if (!connection)
    {
        acceptAfter(AcceptBackoff::kLongestWait);
        return {};
    }
    std::error_code code;
    // The handler holds a share of the connection, which keeps it alive until the accept
    // completes.
    endpoint.async_accept(
        std::static_pointer_cast<Endpoint::transport_con_type>(connection),
        [this, connection](const std::error_code& accepted) { handleAccepted(connection, accepted); }, code);
    // No completion handler will run for this connection, so it is ended here.
    if (code)
        connection->terminate(std::error_code());
    return code;
}

void RuntimeServer::handleAccepted(const Endpoint::connection_ptr& connection, const std::error_code& code)
{
    if (code)
    {
        connection->terminate(code);
        // When listening has stopped, the failure comes from the shutdown, so the chain ends
        // without a log line or a new accept.
        if (!endpoint.is_listening())
            return;
        const auto wait = acceptBackoff.afterFailure(code);
        // Only a wait equal to kFirstWait is logged, so a run of failures with longer waits does
        // not fill the log.
        if (wait == AcceptBackoff::kFirstWait)
            log("[zuli] cannot accept connections (" + code.message() + "); serving the open ones and trying again");
        acceptAfter(wait);
        return;
    }
    // Asked before afterSuccess is told of the new connection, so that the end of a backoff can
    // still be noticed.
    if (acceptBackoff.isBackingOff())
        log("[zuli] accepting connections again");
    acceptBackoff.afterSuccess();
    // Listed before the next accept is armed, so acceptNext already counts this handshake against
    // the limit.
    handshaking.push_back(connection);
    connection->start();
    acceptAfter(std::chrono::milliseconds::zero());
}

void RuntimeServer::acceptAfter(std::chrono::milliseconds wait)
{
    const auto next = [this]
    {
        // An accept that cannot be armed is tried again after the longest wait for as long as the
        // endpoint listens, so one refusal does not end the chain.
        if (const auto code = acceptNext(); code && endpoint.is_listening())
            acceptAfter(AcceptBackoff::kLongestWait);
    };
    // A zero wait continues directly instead of going through the timer. This does not recurse
    // without end, because async_accept reports its result later from the I/O loop.
    if (wait == std::chrono::milliseconds::zero())
    {
        next();
        return;
    }
    acceptTimer->expires_after(wait);
    acceptTimer->async_wait(
        [next](const std::error_code& code)
        {
            // A cancelled wait arrives with an error code and ends here. That is how
            // shutDownConnections stops a pending retry.
            if (!code)
                next();
        });
}

std::size_t RuntimeServer::countWaitingHandshakes()
{
    // Counting also prunes: entries whose connection is gone or has left the connecting state are
    // removed, so the list does not grow with finished handshakes.
    handshaking.erase(std::remove_if(handshaking.begin(), handshaking.end(),
                                     [](const std::weak_ptr<Endpoint::connection_type>& entry)
                                     {
                                         const auto connection = entry.lock();
                                         return !connection ||
                                                connection->get_state() != websocketpp::session::state::connecting;
                                     }),
                      handshaking.end());
    return handshaking.size();
}

void RuntimeServer::shutDownConnections()
{
    std::error_code ignored;
    // Listening stops first. The aborted accept then finds is_listening false in handleAccepted
    // and does not arm another.
    endpoint.stop_listening(ignored);
    if (acceptTimer)
        acceptTimer->cancel();
    {
        std::lock_guard<std::mutex> lock(clientsMutex);
        // After the swap, broadcast finds no targets and handleClose has nothing to remove, so
        // closingClients stays unchanged while it is walked below.
        closingClients.swap(clients);
    }
    // Outside the lock: a close may report itself through handleClose at once.
    for (const auto& handle : closingClients)
    {
        std::error_code code;
        if (auto connection = endpoint.get_con_from_hdl(handle, code))
            connection->close(websocketpp::close::status::going_away, kShutdownReason, code);
    }
    awaitClosingHandshakes(std::make_shared<asio::steady_timer>(endpoint.get_io_service()),
                           std::chrono::steady_clock::now() + kCloseGrace);
}

void RuntimeServer::awaitClosingHandshakes(std::shared_ptr<asio::steady_timer> timer,
                                           std::chrono::steady_clock::time_point deadline)
{
    // With no clients the list is empty and all_of is true, so the loop is stopped on the first
    // call without waiting.
    const bool allClosed =
        std::all_of(closingClients.begin(), closingClients.end(),
                    [this](const websocketpp::connection_hdl& handle)
                    {
                        std::error_code code;
                        auto connection = endpoint.get_con_from_hdl(handle, code);
                        return !connection || connection->get_state() == websocketpp::session::state::closed;
                    });
    if (allClosed || std::chrono::steady_clock::now() >= deadline)
    {
        // Makes run return on the I/O thread, which releases the join in stop.
        endpoint.stop();
        return;
    }
    timer->expires_after(kClosePollInterval);
    // The handler keeps a share of the timer, which would otherwise be destroyed, and its wait
    // cancelled, as soon as this call returns.
    timer->async_wait([this, timer, deadline](const std::error_code&) { awaitClosingHandshakes(timer, deadline); });
}

void RuntimeServer::dropUnclosedConnections()
{
    for (const auto& handle : closingClients)
    {
        std::error_code code;
        // Closes the TCP socket directly, without a further websocket close frame. Handles whose
        // connection is already gone give null and are skipped.
        if (auto connection = endpoint.get_con_from_hdl(handle, code))
            connection->get_raw_socket().close(code);
    }
    closingClients.clear();
}

bool RuntimeServer::handleValidate(websocketpp::connection_hdl handle)
{
    std::error_code code;
    auto connection = endpoint.get_con_from_hdl(handle, code);
    if (!connection)
        return false;
    const std::string origin = connection->get_request_header("Origin");
    // Older handshake drafts name the page in their own header.
    const std::string draftOrigin = connection->get_request_header("Sec-WebSocket-Origin");
    const std::string host = connection->get_request_header("Host");
    // Origin is checked even when it is empty; the draft header only when it holds something, and
    // then both must pass against the same Host and the port actually bound.
    if (!acceptsHandshake(origin, host, listeningPort) ||
        (!draftOrigin.empty() && !acceptsHandshake(draftOrigin, host, listeningPort)))
    {
        connection->set_status(websocketpp::http::status_code::forbidden);
        log("[zuli] refused websocket connection from origin '" + (origin.empty() ? draftOrigin : origin) +
            "' for host '" + host + "'");
        return false;
    }
    // The token itself is never logged.
    if (!carriesAccessToken(connection->get_resource(), token))
    {
        connection->set_status(websocketpp::http::status_code::forbidden);
        log("[zuli] refused websocket connection without the current access token");
        return false;
    }
    return true;
}

void RuntimeServer::handleOpen(websocketpp::connection_hdl handle)
{
    // The worker may be copying this list in broadcast, hence the lock. A client enters it only
    // after its handshake has succeeded, so broadcasts do not reach connections still negotiating.
    std::lock_guard<std::mutex> lock(clientsMutex);
    clients.push_back(std::move(handle));
}

void RuntimeServer::handleClose(websocketpp::connection_hdl handle)
{
    std::lock_guard<std::mutex> lock(clientsMutex);
    clients.erase(std::remove_if(clients.begin(), clients.end(),
                                 [&handle](const websocketpp::connection_hdl& client)
                                 { return sameConnection(client, handle); }),
                  clients.end());
}

void RuntimeServer::handleMessage(websocketpp::connection_hdl handle, Endpoint::message_ptr message)
{
    // The opcode is not looked at: binary frames are requests too.
    QueuedMessage entry{handle, std::move(message->get_raw_payload())};
    // enqueue has to leave the entry's payload intact when it refuses, because the busy reply
    // below reads the request id from it.
    if (worker->enqueue(entry))
        return;
    std::error_code ignored;
    // Sent directly and not through post, as this handler already runs on the I/O thread.
    endpoint.send(handle, serializeMessage(makeBusyReply(entry.payload)), websocketpp::frame::opcode::text, ignored);
}

// Called for requests that are not websocket upgrades. Filling in the response is enough; the
// library sends it once the handler returns.
void RuntimeServer::handleHttp(websocketpp::connection_hdl handle)
{
    std::error_code code;
    auto connection = endpoint.get_con_from_hdl(handle, code);
    if (!connection)
        return;
    // The resource exactly as received, query string included; method and headers do not matter.
    const WebResponse response = respondToWebRequest(connection->get_resource());
    connection->set_status(static_cast<websocketpp::http::status_code::value>(response.status));
    connection->replace_header("Content-Type", std::string(response.contentType));
    if (!response.cacheControl.empty())
        connection->replace_header("Cache-Control", std::string(response.cacheControl));
    connection->set_body(std::string(response.body));
}

void RuntimeServer::send(const websocketpp::connection_hdl& handle, std::string text)
{
    post(handle, std::make_shared<const std::string>(std::move(text)));
}

void RuntimeServer::broadcast(std::string text)
{
    std::vector<websocketpp::connection_hdl> targets;
    {
        // The list is copied so that the lock is not held while posting. A client that leaves in
        // between simply misses the text.
        std::lock_guard<std::mutex> lock(clientsMutex);
        targets = clients;
    }
    // One buffer serves all targets, each posted task holding a share until it has run.
    const auto shared = std::make_shared<const std::string>(std::move(text));
    for (const auto& handle : targets)
        post(handle, shared);
}

void RuntimeServer::post(const websocketpp::connection_hdl& handle, std::shared_ptr<const std::string> text)
{
    try
    {
        // Puts the send on the I/O thread, which owns the sockets. The plain this is valid there
        // because stop joins that thread before the server is destroyed, and tasks left over
        // afterwards are discarded without running.
        asio::post(endpoint.get_io_service(),
                   [this, handle, text = std::move(text)]
                   {
                       // A connection that is closing or gone simply misses the message.
                       std::error_code ignored;
                       endpoint.send(handle, *text, websocketpp::frame::opcode::text, ignored);
                   });
    }
    catch (...)
    {
        // Out of memory: this message is lost, the worker carries on.
    }
}

void RuntimeServer::log(const std::string& line)
{
    if (!logSink)
        return;
    // A throwing sink must not get out: log is also called from the catch block of the I/O loop,
    // where a further exception would leave the thread function and end the process.
    try
    {
        logSink(line);
    }
    catch (...)
    {
    }
}
} // namespace zuli
