/*
 * Turns a backend kind into fixed text; a value outside the enum also gives "none".
 */
#include "GridDeviceInfo.h"

namespace kovo
{
const char* gridBackendName(GridBackendKind kind) noexcept
{
    switch (kind)
    {
    case GridBackendKind::libmonome:
        return "libmonome";
    case GridBackendKind::serialosc:
        return "serialosc";
    case GridBackendKind::none:
        break;
    }
    return "none";
}
} // namespace kovo
