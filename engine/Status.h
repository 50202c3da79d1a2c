#pragma once

#include <cstdint>

namespace kovo
{
// The engine's result byte. Every command, setter and query of the engine answers one.
enum class Status : std::uint8_t
{
    ok = 0,
    invalid_argument = 1,
    invalid_voice_id = 2,
    capacity_exceeded = 3,
    null_pointer = 4,
    queue_overflow = 5,
    invalid_state = 6,
};

// The text of a status byte; any value outside the table prints as "unknown_status".
const char* statusName(Status status) noexcept;
const char* statusName(std::uint8_t statusByte) noexcept;
} // namespace kovo
