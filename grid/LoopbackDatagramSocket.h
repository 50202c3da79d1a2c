#pragma once

#include <juce_core/juce_core.h>

namespace kovo
{
// Binds a UDP socket to 127.0.0.1 and has the kernel drop every datagram whose source address is not
// 127.0.0.1, so that only local peers can reach whatever reads the socket. Port 0 picks a free port.
// Answers false (the socket unusable) when either step fails.
bool bindLoopbackOnly(juce::DatagramSocket& socket, int port);
} // namespace kovo
