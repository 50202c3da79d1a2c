#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kovo::testing
{
// Builds datagram bytes by hand, well-formed or not: OSC strings padded to four bytes, big-endian
// 32-bit words, and raw bytes for everything a well-formed message would not hold.
class OscBytes
{
public:
    // The text, its terminator and zero padding up to the next multiple of four.
    OscBytes& string(std::string_view text)
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        do
            bytes.push_back(0);
        while (bytes.size() % 4 != 0);
        return *this;
    }

    OscBytes& int32(std::int32_t value)
    {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
        return *this;
    }

    OscBytes& raw(std::string_view text)
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }

    OscBytes& zeros(std::size_t count)
    {
        bytes.insert(bytes.end(), count, 0);
        return *this;
    }

    std::vector<std::uint8_t> bytes;
};

// A well-formed message with int arguments only.
inline std::vector<std::uint8_t> oscIntMessage(std::string_view address, const std::vector<std::int32_t>& ints)
{
    OscBytes b;
    b.string(address).string("," + std::string(ints.size(), 'i'));
    for (auto v : ints)
        b.int32(v);
    return b.bytes;
}
} // namespace kovo::testing
