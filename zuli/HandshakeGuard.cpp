/*
 * Decides a handshake from its two headers: the Host is checked first, then the Origin if there is
 * one, both through the same loopback test. Letter case is ignored throughout, and the port must
 * match as decimal text.
 */
#include "HandshakeGuard.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace zuli
{
namespace
{
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The cast matters because std::tolower is undefined for negative char values.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "127.0.0.1:<port>" or "localhost:<port>"; the port may be left out only when it is HTTP's own.
bool isLoopbackAuthority(std::string_view authority, std::uint16_t port)
{
    const std::string portText = std::to_string(port);
    for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")})
    {
        if (equalsIgnoringCase(authority, std::string(name) + ":" + portText))
            return true;
        if (port == 80 && equalsIgnoringCase(authority, name))
            return true;
    }
    return false;
}
} // namespace

bool acceptsHandshake(std::string_view origin, std::string_view host, std::uint16_t port)
{
    if (!isLoopbackAuthority(host, port))
        return false;
    if (origin.empty())
        return true;
    constexpr std::string_view scheme = "http://";
    return equalsIgnoringCase(origin.substr(0, scheme.size()), scheme) &&
           isLoopbackAuthority(origin.substr(std::min(scheme.size(), origin.size())), port);
}
} // namespace zuli
