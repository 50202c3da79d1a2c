#include "ReverbBus.h"

namespace kovo
{
void ReverbBus::prepare(double, std::uint32_t, std::uint32_t voices) noexcept { voiceCount = voices; }

void ReverbBus::reset() noexcept { blockLength = 0; }

Status ReverbBus::addVoiceSend(std::uint32_t voiceIndex, const double* left, const double* right,
                               std::uint32_t n) noexcept
{
    if (voiceIndex >= voiceCount)
        return Status::invalid_voice_id;
    if (left == nullptr || right == nullptr)
        return Status::null_pointer;
    if (n != blockLength)
        return Status::invalid_argument;
    return Status::ok;
}

Status ReverbBus::process(double* outLeft, double* outRight, std::uint32_t n) noexcept
{
    if (outLeft == nullptr || outRight == nullptr)
        return Status::null_pointer;
    if (n != blockLength)
        return Status::invalid_argument;
    return Status::ok;
}

Status ReverbBus::setVoiceSend(std::uint32_t voiceIndex, double) noexcept
{
    return voiceIndex < voiceCount ? Status::ok : Status::invalid_voice_id;
}
} // namespace kovo
