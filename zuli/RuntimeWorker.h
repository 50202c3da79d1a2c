#pragma once

#include "LuaRuntime.h"
#include "RuntimeHostApi.h"

#include <nlohmann/json.hpp>
#include <websocketpp/common/connection_hdl.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace zuli
{
// One websocket frame waiting for the worker: its sender and its payload as received (text or binary alike).
struct QueuedMessage
{
    websocketpp::connection_hdl connection;
    std::string payload;
};

// The runtime server's worker: the queue of requests, the one Lua runtime, and the loop that takes at most one
// request per round (waiting up to 2 ms), answers it, ticks the clock and metro schedulers and sleeps 1 ms.
//
// The server and the worker thread share it, so that a stop that gives up waiting for a worker held outside Lua (a
// C call that blocks, such as a read from the terminal) can leave the thread to finish on its own: once
// disconnected, the worker reaches nothing of the server, and its Lua runtime goes when the thread ends.
//
// Threads: enqueue on the I/O thread; run and everything it calls (the Lua runtime, the outlet) on the worker
// thread; connect, disconnect, requestStop and waitUntilFinished on the controlling thread.
class RuntimeWorker
{
public:
    // Where the worker's replies, pushes and log lines go, on the worker thread, while connected. Messages arrive
    // serialised, so a call is quick (disconnect waits for it).
    class Outlet
    {
    public:
        virtual void send(const websocketpp::connection_hdl& connection, std::string text) = 0;
        virtual void broadcast(std::string text) = 0;
        virtual void log(const std::string& line) = 0;

    protected:
        ~Outlet() = default;
    };

    // Requests that may wait, in number and in payload bytes; a request past either is refused.
    static constexpr std::size_t kMaxQueuedRequests = 1024;
    static constexpr std::size_t kMaxQueuedBytes = std::size_t{64} * 1024 * 1024;
    // Frames up to this size are read for a reset on the I/O thread (a few milliseconds at most); a larger reset
    // request (the page's are tiny) still resets in its turn, without interrupting first.
    static constexpr std::size_t kMaxResetScanBytes = std::size_t{1} * 1024 * 1024;

    // Builds the Lua runtime around host (the in-memory host when null); its std::runtime_error passes out.
    explicit RuntimeWorker(std::unique_ptr<RuntimeHostApi> host);

    RuntimeWorker(const RuntimeWorker&) = delete;
    RuntimeWorker& operator=(const RuntimeWorker&) = delete;

    // Installs the Lua runtime's console and error callbacks; call before the worker thread starts.
    void connect(Outlet& outlet);
    // From now on nothing reaches the outlet; waits for a call to it in progress.
    void disconnect();

    // Queues a request for the worker, or answers false (leaving message as it was) when the queue is full. A
    // "reset_vm" request (up to kMaxResetScanBytes) first interrupts the Lua work the worker has taken up, queued or
    // not, so an endless chunk or scheduled callback cannot keep the reset waiting.
    bool enqueue(QueuedMessage& message);

    // The worker thread's body: rounds until requestStop.
    void run();
    // Ends the rounds and the Lua work in progress; the Lua runtime refuses all later work.
    void requestStop();
    // Whether run has returned, waiting at most wait.
    bool waitUntilFinished(std::chrono::milliseconds wait);

    LuaRuntime& runtime() { return lua; }

private:
    void dispatch(const QueuedMessage& message);
    void send(const websocketpp::connection_hdl& connection, const nlohmann::json& document);
    void broadcast(const nlohmann::json& document);
    void log(const std::string& line);

    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<QueuedMessage> queue;
    std::size_t queuedBytes = 0;
    bool stopping = false;

    std::mutex outletMutex;
    Outlet* outlet = nullptr;

    std::mutex finishedMutex;
    std::condition_variable finishedCondition;
    bool finished = false;

    LuaRuntime lua;
};
} // namespace zuli
