#include "InputRouter.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
InputRouter::InputRouter(std::uint32_t voiceCount) : count(voiceCount), liveGains(2u * voiceCount, 0.0) {}

Status InputRouter::route(std::uint64_t, std::uint32_t n, const double* inputLeft, const double* inputRight,
                          double* const*, double* const*, double* const* voiceInLeft, double* const* voiceInRight,
                          const std::uint32_t* activeIndices, std::uint32_t activeCount) noexcept
{
    for (std::uint32_t a = 0; a < activeCount; ++a)
    {
        const auto v = activeIndices[a];
        if (v >= count)
            return Status::invalid_voice_id;
        const auto gl = liveGains[2u * v];
        const auto gr = liveGains[2u * v + 1u];
        for (std::uint32_t i = 0; i < n; ++i)
        {
            voiceInLeft[v][i] = gl * inputLeft[i];
            voiceInRight[v][i] = gr * inputRight[i];
        }
    }
    return Status::ok;
}

void InputRouter::storeOutputs(double* const*, double* const*, std::uint32_t) noexcept {}

Status InputRouter::setLiveInputGains(std::uint32_t voiceIndex, double left, double right) noexcept
{
    if (voiceIndex >= count)
        return Status::invalid_voice_id;
    if (!std::isfinite(left) || !std::isfinite(right))
        return Status::invalid_argument;
    liveGains[2u * voiceIndex] = std::clamp(left, 0.0, 1.0);
    liveGains[2u * voiceIndex + 1u] = std::clamp(right, 0.0, 1.0);
    return Status::ok;
}

Status InputRouter::setFeedGains(std::uint32_t targetIndex, std::uint32_t sourceIndex, double, double) noexcept
{
    if (targetIndex >= count || sourceIndex >= count)
        return Status::invalid_voice_id;
    return Status::ok;
}
} // namespace kovo
