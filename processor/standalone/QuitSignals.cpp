/*
 * Carries a signal out of its handler through a non-blocking pipe: the handler writes one byte,
 * and the event loop's callback reads it and runs the stored function. The pipe ends and the
 * previous actions are file-level state because a plain signal handler is given no object to work
 * on.
 */
#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr std::array<int, 3> kQuitSignals = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> pipeWriteEnd{-1};
int pipeReadEnd = -1;
std::array<struct sigaction, kQuitSignals.size()> previousActions{};

// Async-signal-safe: one write, errno kept. A full pipe already holds a request, so a lost byte loses nothing.
void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (const int fd = pipeWriteEnd.load(); fd >= 0)
    {
        const auto byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}
} // namespace

QuitSignals::QuitSignals(std::function<void(int)> onQuitSignal) : callback(std::move(onQuitSignal))
{
    int ends[2] = {-1, -1};
    // Without a pipe no handler is installed, and the destructor finds pipeReadEnd still at -1 and
    // leaves everything alone.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    pipeReadEnd = ends[0];
    pipeWriteEnd.store(ends[1]);

    juce::LinuxEventLoop::registerFdCallback(pipeReadEnd, [this](int fd) {
        unsigned char signals[16];
        // Two signals waiting give a count of 2 and two calls; a failed read gives -1 and none.
        const auto count = ::read(fd, signals, sizeof signals);
        for (ssize_t i = 0; i < count; ++i)
            if (callback)
                callback(signals[i]);
    });

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
        ::sigaction(kQuitSignals[i], &action, &previousActions[i]);
}

QuitSignals::~QuitSignals()
{
    if (pipeReadEnd < 0)
        return;
    // The handlers go back before the pipe closes, so later signals no longer reach onSignal.
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
        ::sigaction(kQuitSignals[i], &previousActions[i], nullptr);
    juce::LinuxEventLoop::unregisterFdCallback(pipeReadEnd);
    ::close(pipeWriteEnd.exchange(-1));
    ::close(pipeReadEnd);
    pipeReadEnd = -1;
}

const char* QuitSignals::name(int signalNumber) noexcept
{
    switch (signalNumber)
    {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal";
    }
}
