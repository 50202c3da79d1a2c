/*
 * Opens a terminal device without blocking, puts it in raw mode and moves bytes through it,
 * leaving every wait to poll(). open() stores the descriptor in handle only once configuration has
 * succeeded, so a handle of 0 or more stands for a configured line and the other calls fail while
 * it is -1. A failed read, wait or write leaves handle open until close(), which open() also runs
 * first.
 */
#include "SerialPort.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kovo
{
namespace
{
bool configureRaw(int handle)
{
    termios settings{};
    if (tcgetattr(handle, &settings) != 0)
        return false;
    cfmakeraw(&settings);
    // CSIZE is a mask of several bits, so the old width has to be cleared before CS8 is set.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | PARENB | CSIZE);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    // With VMIN 1 a non-blocking read tells "nothing yet" (EAGAIN) apart from a hang-up (0).
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (cfsetispeed(&settings, B115200) != 0 || cfsetospeed(&settings, B115200) != 0)
        return false;
    if (tcsetattr(handle, TCSANOW, &settings) != 0)
        return false;
    // Drops bytes queued in either direction under the earlier settings, so they are not taken for
    // fresh input.
    tcflush(handle, TCIOFLUSH);
    return true;
}
} // namespace

bool SerialPort::open(const std::string& path)
{
    close();
    // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open itself from waiting for a carrier.
    const int opened = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0)
        return false;
    if (!isatty(opened) || !configureRaw(opened))
    {
        ::close(opened);
        return false;
    }
    handle = opened;
    return true;
}

void SerialPort::close() noexcept
{
    if (handle >= 0)
    {
        ::close(handle);
        handle = -1;
    }
}

SerialPort::ReadResult SerialPort::read(std::uint8_t* into, std::size_t capacity) noexcept
{
    if (handle < 0)
        return {ReadStatus::failed, 0};
    // A zero-byte ::read could return 0, which below counts as a hang-up.
    if (capacity == 0)
        return {ReadStatus::empty, 0};
    for (;;)
    {
        const auto n = ::read(handle, into, capacity);
        if (n > 0)
            return {ReadStatus::data, static_cast<std::size_t>(n)};
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return {ReadStatus::empty, 0};
        return {ReadStatus::failed, 0};
    }
}

int SerialPort::waitReadable(int timeoutMs) noexcept
{
    if (handle < 0)
        return -1;
    pollfd descriptor{handle, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, timeoutMs);
    // A signal ends the wait early and counts as a time-out, so 0 can come before timeoutMs has
    // passed.
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    // Pending input is still worth reading after a hang-up; read() reports the failure once it is drained.
    if ((descriptor.revents & POLLIN) != 0)
        return 1;
    return -1;
}

bool SerialPort::writeAll(const std::uint8_t* bytes, std::size_t count, int timeoutMs) noexcept
{
    if (handle < 0)
        return false;
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole call; partial writes do not extend it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t written = 0;
    while (written < count)
    {
        const auto n = ::write(handle, bytes + written, count - written);
        if (n > 0)
        {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // The deadline is looked at only when the queue takes nothing, so even a timeoutMs of 0
        // sends what fits at once. On false, the first bytes may already be out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd descriptor{handle, POLLOUT, 0};
        if (::poll(&descriptor, 1, static_cast<int>(left)) <= 0 || (descriptor.revents & (POLLERR | POLLHUP)) != 0)
            return false;
    }
    return true;
}
} // namespace kovo
