#pragma once

#include <functional>

// Turns SIGINT, SIGTERM and SIGHUP (Ctrl+C, a session manager or a shutdown, a closed terminal) into a call on the
// message thread, so that a quit by signal goes the way of every other quit and saves the session. The handler only
// writes the signal's number into a pipe that the message loop watches; everything else happens on the message
// thread. One watcher at a time; the previous handlers come back when it is destroyed. Message thread.
class QuitSignals
{
public:
    explicit QuitSignals(std::function<void(int signalNumber)> onQuitSignal);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // "SIGINT", "SIGTERM" or "SIGHUP"; "signal" for any other.
    static const char* name(int signalNumber) noexcept;

private:
    std::function<void(int)> callback;
};
