#pragma once

#include <cstdint>

namespace kovo
{
// The engine's transport byte. Any other value is refused with invalid_argument.
enum class TransportCommand : std::uint8_t
{
    TogglePlay = 0,
    ToggleRecord = 1,
    Play = 2,
    Stop = 3,
    PlayAndRecord = 4,
    RecordOff = 5,
};

inline constexpr bool isTransportCommand(std::uint8_t value) { return value <= 5; }
} // namespace kovo
