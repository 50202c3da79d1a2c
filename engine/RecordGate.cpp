#include "RecordGate.h"

namespace kovo
{
Status RecordGate::prepare(double sampleRate) noexcept
{
    return sampleRate > 0.0 ? Status::ok : Status::invalid_argument;
}

RecordGateTick RecordGate::tick(double) noexcept
{
    return {};
}

Status RecordGate::setRecordLengthFrames(std::uint64_t frames) noexcept
{
    return frames == 0 ? Status::invalid_argument : Status::ok;
}
} // namespace kovo
