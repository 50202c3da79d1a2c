#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Runs the work the script runtime's worker thread asks of the processor on the message thread while the worker
// waits, the way the framework's call-on-message-thread does, except that the wait can be ended without the
// message thread: the processor's destructor runs there and joins the worker, so the runtime host closes the
// hand-over first. A closed hand-over releases a worker whose work has not started, and posts nothing more.
//
// Threads: call on one worker thread at a time; close and isClosed on any thread; the work runs on the message
// thread. Shared (each posted message keeps it alive), so a message that runs after everything else has gone
// finds it still there.
class MessageThreadHandOver : public std::enable_shared_from_this<MessageThreadHandOver>
{
public:
    enum class Outcome
    {
        // The work ran to its end on the message thread.
        ran,
        // The hand-over was closed, or the message loop was told to stop, before the work started; it never runs.
        closed,
        // No message could be posted.
        notPosted,
    };

    static std::shared_ptr<MessageThreadHandOver> create();

    Outcome call(std::function<void()> work);
    void close();
    bool isClosed() const;

private:
    MessageThreadHandOver() = default;

    enum class Stage
    {
        waiting,
        running,
        done,
        abandoned,
    };
    struct Call
    {
        std::function<void()> work;
        Stage stage = Stage::waiting;
    };

    void runPosted(Call& call);

    mutable std::mutex mutex;
    std::condition_variable stageChanged;
    bool closed = false;
};
