/*
 * Checks which WebSocket-style handshakes are admitted, judged by the Origin and Host values and
 * the port. Host must be a loopback name with the right port; Origin must be empty or an http page
 * on such an address.
 */
#include "HandshakeGuard.h"

#include <gtest/gtest.h>

namespace zuli
{
namespace
{
TEST(HandshakeGuardTest, AdmitsOnlyTheRuntimesOwnPageAndClientsWithoutAnOrigin)
{
    struct Case
    {
        const char* origin;
        const char* host;
        std::uint16_t port;
        bool accepted;
    };
    // Port 80 is the default for http, so both values may leave it out there, but not at 17321.
    // Letter case is ignored, and the two loopback names may be mixed. Origin is compared to its
    // end, so text after the port is refused.
    const Case cases[] = {
        {"", "127.0.0.1:17321", 17321, true},
        {"http://127.0.0.1:17321", "127.0.0.1:17321", 17321, true},
        {"http://localhost:17321", "localhost:17321", 17321, true},
        {"http://localhost:17321", "127.0.0.1:17321", 17321, true},
        {"HTTP://LocalHost:17321", "LOCALHOST:17321", 17321, true},
        {"http://127.0.0.1", "127.0.0.1", 80, true},
        {"http://evil.example", "127.0.0.1:17321", 17321, false},
        {"http://127.0.0.1:8080", "127.0.0.1:17321", 17321, false},
        {"https://127.0.0.1:17321", "127.0.0.1:17321", 17321, false},
        {"http://127.0.0.1:17321.evil.example", "127.0.0.1:17321", 17321, false},
        {"null", "127.0.0.1:17321", 17321, false},
        {"file://", "127.0.0.1:17321", 17321, false},
        {"http://127.0.0.1", "127.0.0.1:17321", 17321, false},
        // A DNS name rebound to the loopback address keeps its own name in Host.
        {"", "rebound.example:17321", 17321, false},
        {"", "127.0.0.1:17322", 17321, false},
        {"", "127.0.0.1", 17321, false},
        {"", "", 17321, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(acceptsHandshake(c.origin, c.host, c.port), c.accepted)
            << "origin '" << c.origin << "' host '" << c.host << "' port " << c.port;
}
} // namespace
} // namespace zuli
