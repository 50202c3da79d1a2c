// Feeds arbitrary frames to the script runtime's request protocol helpers that see every frame before the worker
// does, and arbitrary origins and hosts to its handshake check: the I/O thread's quick reset test agrees with the
// worker's reading of the same payload, the busy reply and the wire form are valid JSON, and an accepted handshake
// names this machine on the server's port.
#include "HandshakeGuard.h"
#include "RequestProtocol.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace
{
void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool workerSeesReset(const std::string& payload)
{
    const auto document = nlohmann::json::parse(payload, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return false;
    const auto type = document.find("type");
    const auto id = document.find("requestId");
    return type != document.end() && type->is_string() && *type == "reset_vm" && id != document.end() &&
           id->is_string();
}

bool namesThisMachine(std::string_view host, std::uint16_t port)
{
    const auto suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix || host == "127.0.0.1" || host == "localhost";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string payload(reinterpret_cast<const char*>(data), size);
    require(zuli::isResetRequest(payload) == workerSeesReset(payload));
    const auto busy = zuli::serializeMessage(zuli::makeBusyReply(payload));
    require(!nlohmann::json::parse(busy, nullptr, false).is_discarded());
    const auto error = zuli::serializeMessage(zuli::makeErrorReply(payload, payload));
    require(!nlohmann::json::parse(error, nullptr, false).is_discarded());

    // The same bytes as a handshake: the port, then the Origin and the Host apart at the first zero byte.
    if (size < 2)
        return 0;
    const auto port = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    const std::string_view rest(payload.data() + 2, size - 2);
    const auto split = rest.find('\0');
    const auto origin = rest.substr(0, split);
    const auto host = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
    if (zuli::acceptsHandshake(origin, host, port))
        require(namesThisMachine(host, port));
    return 0;
}
