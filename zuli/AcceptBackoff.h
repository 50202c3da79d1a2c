#pragma once

#include <chrono>
#include <system_error>

namespace zuli
{
// How long the runtime server waits before it accepts again after the system gave it no socket for a waiting
// connection: the process or the system is out of file descriptors (or socket memory), and the connection stays
// waiting, so accepting again at once would only fail again at once and keep the I/O thread busy. The wait starts
// at kFirstWait and doubles up to kLongestWait, and starts over after an accept succeeds. Any other failure (a peer
// that went away before it was accepted) needs no wait.
//
// The server's I/O thread only.
class AcceptBackoff
{
public:
    static constexpr std::chrono::milliseconds kFirstWait{10};
    static constexpr std::chrono::milliseconds kLongestWait{1000};

    static bool isOutOfDescriptors(const std::error_code& code);

    // The wait before the next accept after one failed with code; zero when there is no need to wait.
    std::chrono::milliseconds afterFailure(const std::error_code& code);
    void afterSuccess() { next = std::chrono::milliseconds::zero(); }
    // Whether the last failure asked for a wait and no accept succeeded since.
    bool isBackingOff() const { return next != std::chrono::milliseconds::zero(); }

private:
    std::chrono::milliseconds next{0};
};
} // namespace zuli
