/*
 * Turns a result byte into constant text: the Status overload casts and calls the byte overload,
 * whose case numbers must be kept in step with the enum by hand.
 */
#include "Status.h"

namespace kovo
{
const char* statusName(std::uint8_t statusByte) noexcept
{
    switch (statusByte)
    {
    case 0:
        return "ok";
    case 1:
        return "invalid_argument";
    case 2:
        return "invalid_voice_id";
    case 3:
        return "capacity_exceeded";
    case 4:
        return "null_pointer";
    case 5:
        return "queue_overflow";
    case 6:
        return "invalid_state";
    default:
        return "unknown_status";
    }
}

const char* statusName(Status status) noexcept { return statusName(static_cast<std::uint8_t>(status)); }
} // namespace kovo
