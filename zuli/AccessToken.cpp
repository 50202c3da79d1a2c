#include "AccessToken.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <stdexcept>

namespace zuli
{
namespace
{
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kMinTokenLength = 16;
constexpr std::size_t kMaxTokenLength = 256;
constexpr std::string_view kParameter = "token=";

bool fillFromGetrandom(unsigned char* bytes, std::size_t count)
{
    std::size_t filled = 0;
    while (filled < count)
    {
        const ssize_t got = getrandom(bytes + filled, count - filled, 0);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// For kernels without getrandom.
bool fillFromDevice(unsigned char* bytes, std::size_t count)
{
    std::ifstream device("/dev/urandom", std::ios::binary);
    return device.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count)).good();
}

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool equalInConstantTime(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}
} // namespace

std::string makeAccessToken()
{
    std::array<unsigned char, kTokenBytes> bytes{};
    if (!fillFromGetrandom(bytes.data(), bytes.size()) && !fillFromDevice(bytes.data(), bytes.size()))
        throw std::runtime_error("no random bytes for the access token");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(kTokenBytes * 2);
    for (const unsigned char byte : bytes)
    {
        token.push_back(kDigits[byte >> 4]);
        token.push_back(kDigits[byte & 0x0f]);
    }
    return token;
}

bool isUsableAccessToken(std::string_view token)
{
    if (token.size() < kMinTokenLength || token.size() > kMaxTokenLength)
        return false;
    for (const char c : token)
        if (!isUnreserved(c))
            return false;
    return true;
}

std::string webEditorAddress(std::string_view host, std::uint16_t port, std::string_view token)
{
    return "http://" + std::string(host) + ":" + std::to_string(port) + "/?" + std::string(kParameter) +
           std::string(token);
}

bool carriesAccessToken(std::string_view resource, std::string_view token)
{
    if (token.empty())
        return false;
    resource = resource.substr(0, resource.find('#'));
    const auto question = resource.find('?');
    if (question == std::string_view::npos)
        return false;
    std::string_view query = resource.substr(question + 1);
    while (!query.empty())
    {
        const auto ampersand = query.find('&');
        const std::string_view parameter = query.substr(0, ampersand);
        if (parameter.substr(0, kParameter.size()) == kParameter)
            return equalInConstantTime(parameter.substr(kParameter.size()), token);
        if (ampersand == std::string_view::npos)
            break;
        query = query.substr(ampersand + 1);
    }
    return false;
}
} // namespace zuli
