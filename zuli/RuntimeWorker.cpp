/*
 * Passes requests from the thread that queues them to the thread that runs Lua, and hands replies,
 * pushes and log lines to the connected outlet. Three mutexes split the shared state: one guards
 * the queue, its byte count and the stop flag, one the outlet pointer, one the finished flag. The
 * queue lock is released before a request is handled, so new requests and resets still get in
 * while Lua works.
 */
#include "RuntimeWorker.h"

#include "RequestProtocol.h"

#include <optional>
#include <thread>

namespace zuli
{
namespace
{
constexpr auto kRequestWait = std::chrono::milliseconds(2);
constexpr auto kRoundSleep = std::chrono::milliseconds(1);

// Messages are serialised before the outlet is locked: a script's output can be large. Out of memory, a message is
// lost and the worker carries on.
bool serializeInto(const nlohmann::json& document, std::string& text) noexcept
{
    try
    {
        text = serializeMessage(document);
        return true;
    }
    catch (...)
    {
        return false;
    }
}
} // namespace

RuntimeWorker::RuntimeWorker(std::unique_ptr<RuntimeHostApi> host) : lua(std::move(host)) {}

void RuntimeWorker::connect(Outlet& target)
{
    {
        std::lock_guard<std::mutex> lock(outletMutex);
        outlet = &target;
    }
    // Both callbacks stay installed after disconnect; they go through broadcast, which looks at
    // the outlet pointer on each call and drops the text once it is null.
    lua.setConsoleCallback([this](const std::string& stream, const std::string& text)
                           { broadcast(makeConsolePush(stream, text)); });
    lua.setErrorCallback([this](const std::string& message) { broadcast(makeErrorPush(message)); });
}

void RuntimeWorker::disconnect()
{
    std::lock_guard<std::mutex> lock(outletMutex);
    outlet = nullptr;
}

bool RuntimeWorker::enqueue(QueuedMessage& message)
{
    // Read before taking the lock.
    const bool resets = message.payload.size() <= kMaxResetScanBytes && isResetRequest(message.payload);
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Even a reset refused for a full queue ends the chunk that keeps the queue from draining.
        if (resets)
            lua.interrupt();
        // The byte test subtracts because queuedBytes never exceeds the limit, so nothing can
        // wrap. With 60 MiB waiting, a 4 MiB payload fits and a 5 MiB one is refused.
        if (queue.size() < kMaxQueuedRequests && message.payload.size() <= kMaxQueuedBytes - queuedBytes)
        {
            // Counted before the move, which takes the payload out of message.
            queuedBytes += message.payload.size();
            queue.push_back(std::move(message));
            queued = true;
        }
    }
    if (queued)
        queueCondition.notify_one();
    return queued;
}

void RuntimeWorker::run()
{
    for (;;)
    {
        std::optional<QueuedMessage> entry;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            // The wait may end with the queue still empty; the round then goes on without a
            // request, so the schedulers are ticked anyway.
            if (queue.empty() && !stopping)
                queueCondition.wait_for(lock, kRequestWait);
            // Checked before the queue, so requests still waiting at a stop are never taken.
            if (stopping)
                break;
            if (!queue.empty())
            {
                entry.emplace(std::move(queue.front()));
                queue.pop_front();
                queuedBytes -= entry->payload.size();
            }
            // Under the lock with which a reset interrupts: a reset queued after this ends this round's work.
            lua.pinInterruptCount(lua.interruptCount());
        }
        if (entry)
            dispatch(*entry);
        try
        {
            lua.tick();
        }
        catch (const std::exception& error)
        {
            log(std::string("[zuli] runtime tick error: ") + error.what());
        }
        std::this_thread::sleep_for(kRoundSleep);
    }
    std::lock_guard<std::mutex> lock(finishedMutex);
    finished = true;
    finishedCondition.notify_all();
}

void RuntimeWorker::requestStop()
{
    // The loop reads stopping only between rounds, so work already running in Lua has to be ended
    // separately.
    lua.requestStop();
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stopping = true;
    }
    queueCondition.notify_all();
}

bool RuntimeWorker::waitUntilFinished(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(finishedMutex);
    // The predicate also covers a worker that finished before this call; false means the time ran
    // out first.
    return finishedCondition.wait_for(lock, wait, [this] { return finished; });
}

void RuntimeWorker::dispatch(const QueuedMessage& message)
{
    handleRequest(lua, message.payload,
                  [this, &message](const nlohmann::json& reply) { send(message.connection, reply); });
}

void RuntimeWorker::send(const websocketpp::connection_hdl& connection, const nlohmann::json& document)
{
    std::string text;
    if (!serializeInto(document, text))
        return;
    // Held across the outlet call, which is what makes disconnect wait for it.
    std::lock_guard<std::mutex> lock(outletMutex);
    if (outlet != nullptr)
        outlet->send(connection, std::move(text));
}

void RuntimeWorker::broadcast(const nlohmann::json& document)
{
    std::string text;
    if (!serializeInto(document, text))
        return;
    std::lock_guard<std::mutex> lock(outletMutex);
    if (outlet != nullptr)
        outlet->broadcast(std::move(text));
}

void RuntimeWorker::log(const std::string& line)
{
    std::lock_guard<std::mutex> lock(outletMutex);
    if (outlet != nullptr)
        outlet->log(line);
}
} // namespace zuli
