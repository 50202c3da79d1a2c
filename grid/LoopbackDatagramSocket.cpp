#include "LoopbackDatagramSocket.h"

#include <linux/filter.h>
#include <sys/socket.h>

namespace kovo
{
namespace
{
constexpr std::uint32_t kLoopbackAddress = 0x7f000001; // 127.0.0.1, as the filter loads it (host order)

// A classic socket filter: load the IPv4 source address (byte 12 of the network header), keep the
// datagram whole when it is 127.0.0.1, drop it otherwise.
bool attachLoopbackSourceFilter(int handle)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_NET_OFF + 12)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kLoopbackAddress, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
    return setsockopt(handle, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) == 0;
}
} // namespace

bool bindLoopbackOnly(juce::DatagramSocket& socket, int port)
{
    if (!socket.bindToPort(port, "127.0.0.1"))
        return false;
    if (attachLoopbackSourceFilter(socket.getRawSocketHandle()))
        return true;
    socket.shutdown();
    return false;
}
} // namespace kovo
