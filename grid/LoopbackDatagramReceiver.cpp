/*
 * Receives UDP datagrams from the same machine on a background thread. start opens a filtered
 * loopback socket and an eventfd, sizes the buffer and then launches run, which waits on both
 * descriptors and passes datagrams to the handler. stop writes to the eventfd to end that wait,
 * joins the thread and closes the descriptors, in that order, so that run does not touch a closed
 * one.
 */
#include "LoopbackDatagramReceiver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kovo
{
namespace
{
constexpr std::uint32_t kLoopbackAddress = INADDR_LOOPBACK; // 127.0.0.1, host order

// A classic socket filter: load the IPv4 source address (byte 12 of the network header), keep the
// datagram whole when it is 127.0.0.1, drop it otherwise.
bool attachLoopbackSourceFilter(int handle)
{
    // The load yields the address in host order, which is why the constant is not passed through
    // htonl here. On a match the jump skips 0 instructions and lands on the return that keeps the
    // datagram; otherwise it skips 1 and lands on the return of 0, which drops it.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_NET_OFF + 12)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kLoopbackAddress, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
    return setsockopt(handle, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) == 0;
}

int openLoopbackSocket(int port, int& boundPort)
{
    const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // A port such as 70000 would be cut to 4464 by this cast; the range check in the condition
    // below turns it away before the bind.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(kLoopbackAddress);
    socklen_t length = sizeof(address);
    // The filter goes on before the bind, so no datagram from elsewhere is ever queued.
    if (port < 0 || port > 65535 || !attachLoopbackSourceFilter(handle) ||
        ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        ::close(handle);
        return -1;
    }
    // Read back from the socket, because with port 0 the kernel chooses the number.
    boundPort = ntohs(address.sin_port);
    return handle;
}
} // namespace

LoopbackDatagramReceiver::LoopbackDatagramReceiver(Handler handlerToUse) : handler(std::move(handlerToUse)) {}

LoopbackDatagramReceiver::~LoopbackDatagramReceiver()
{
    stop();
}

bool LoopbackDatagramReceiver::start(int port)
{
    stop();
    int bound = 0;
    socketHandle = openLoopbackSocket(port, bound);
    if (socketHandle < 0)
        return false;
    wakeHandle = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeHandle < 0)
    {
        closeHandles();
        return false;
    }
    boundPort = bound;
    // One byte more than the largest datagram, so that a datagram is never cut short unnoticed.
    buffer.assign(kMaxDatagramSize + 1, 0);
    thread = std::thread([this] { run(); });
    return true;
}

void LoopbackDatagramReceiver::stop()
{
    if (thread.joinable())
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeHandle, &one, sizeof(one));
        thread.join();
    }
    closeHandles();
}

void LoopbackDatagramReceiver::closeHandles() noexcept
{
    if (socketHandle >= 0)
        ::close(socketHandle);
    if (wakeHandle >= 0)
        ::close(wakeHandle);
    // The -1 values make a repeated call harmless, which stop relies on when nothing was started.
    socketHandle = -1;
    wakeHandle = -1;
    boundPort = 0;
}

void LoopbackDatagramReceiver::run()
{
    pollfd handles[] = {{socketHandle, POLLIN, 0}, {wakeHandle, POLLIN, 0}};
    for (;;)
    {
        handles[0].revents = 0;
        handles[1].revents = 0;
        if (::poll(handles, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake handle is looked at first, so a stop takes effect even while datagrams are
        // queued.
        if (handles[1].revents != 0)
            return;
        if (handles[0].revents & (POLLERR | POLLNVAL))
            return;
        if ((handles[0].revents & POLLIN) == 0)
            continue;

        sockaddr_in source{};
        socklen_t sourceLength = sizeof(source);
        // MSG_DONTWAIT covers a readiness report with nothing left to read: the call then fails
        // and the loop returns to poll, where a stop can still reach it. An empty datagram gives
        // 0, not an error, and goes to the handler with size 0.
        const auto received = ::recvfrom(socketHandle, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (received < 0)
            continue;
        // The filter already keeps other sources out; this holds even where it could not.
        if (sourceLength < sizeof(source) || source.sin_family != AF_INET ||
            ntohl(source.sin_addr.s_addr) != kLoopbackAddress)
            continue;
        if (handler)
            handler(buffer.data(), static_cast<std::size_t>(received), ntohs(source.sin_port));
    }
}
} // namespace kovo
