#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kovo
{
// Which backend reaches the grid. The values are packed into the runtime's state word.
enum class GridBackendKind : std::int32_t
{
    none = 0,
    libmonome = 1,
    serialosc = 2,
};

// The name the log lines use for a backend.
const char* gridBackendName(GridBackendKind kind) noexcept;

// What a backend learnt about the grid it connected to.
struct GridDeviceInfo
{
    std::string name;
    std::string serial;
    std::string type;
    std::string transport;
    std::int32_t rows = 0;
    std::int32_t cols = 0;
};

// A key report from a backend: column, row (0-based device coordinates) and whether it went down.
using GridKeyCallback = std::function<void(std::int32_t x, std::int32_t y, bool pressed)>;
} // namespace kovo
