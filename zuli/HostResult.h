#pragma once

#include <string>
#include <utility>

namespace zuli
{
// The answer of every host operation. A success has ok true and an empty error; a failure has ok false,
// a non-empty error meant for the script author and the value at its default.
template <typename T = void> struct HostResult
{
    bool ok = false;
    T value{};
    std::string error;

    static HostResult success(T v)
    {
        HostResult result;
        result.ok = true;
        result.value = std::move(v);
        return result;
    }

    static HostResult failure(std::string text)
    {
        HostResult result;
        result.error = std::move(text);
        return result;
    }
};

// Commands answer without a value; a success may carry a notice the script author should read (it is also written
// to the script's console).
template <> struct HostResult<void>
{
    bool ok = true;
    std::string error;
    std::string notice;

    static HostResult success() { return {}; }

    static HostResult successWithNotice(std::string text)
    {
        HostResult result;
        result.notice = std::move(text);
        return result;
    }

    static HostResult failure(std::string text)
    {
        HostResult result;
        result.ok = false;
        result.error = std::move(text);
        return result;
    }
};
} // namespace zuli
