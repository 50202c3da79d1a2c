#include "AcceptBackoff.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace zuli
{
bool AcceptBackoff::isOutOfDescriptors(const std::error_code& code)
{
    // Asio reports socket errors with the system's numbers, in a category of its own ("asio.system") or the system's.
    const int value = code.value();
    const std::string_view category = code.category().name();
    const bool systemNumber = category == "system" || category == "generic" || category == "asio.system";
    return systemNumber && (value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM);
}

std::chrono::milliseconds AcceptBackoff::afterFailure(const std::error_code& code)
{
    if (!isOutOfDescriptors(code))
        return std::chrono::milliseconds::zero();
    next = next == std::chrono::milliseconds::zero() ? kFirstWait : std::min(next * 2, kLongestWait);
    return next;
}
} // namespace zuli
