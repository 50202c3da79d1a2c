#pragma once

#include <memory>

// Lets the framework's own message thread of a plug-in sleep until it has something to do. On Linux that thread
// looks for work every millisecond: a thousand wake-ups a second, most of an idle instance's cost. While a holder
// lives, a callback of the thread's event loop waits in poll on the loop's file descriptors (every message posted
// to the thread, every timer, the display) and returns when one of them has work, so the thread wakes only then.
// When a host drives the event loop itself (while a plug-in window is open), the callback stands aside at once and
// the host's loop runs as without it; it rests the framework's thread again once that thread runs again.
//
// Threads: holders are made and dropped on any thread (the processor's constructor and destructor); the rest runs on
// the message thread. All holders of a process share one rest; nothing happens where there is no such thread.
class PluginMessageThreadRest
{
public:
    PluginMessageThreadRest();
    ~PluginMessageThreadRest();
    PluginMessageThreadRest(const PluginMessageThreadRest&) = delete;
    PluginMessageThreadRest& operator=(const PluginMessageThreadRest&) = delete;

    class Shared;

private:
    std::shared_ptr<Shared> shared;
};
