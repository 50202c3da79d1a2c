#include "TapeWriter.h"

#include "SettingClamps.h"
#include "WindowFold.h"
#include "realtime/SharedSamples.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrtTwo = 1.4142135623730951;
constexpr double kCutoffTolerance = 0.5;
constexpr double kMinAntiAliasHz = 20.0;
constexpr double kAntiAliasNyquistShare = 0.48;
constexpr double kMinRate = 1e-6;
constexpr double kMaxDriftFrames = 2.0;
} // namespace

void RecordedRange::widen(std::uint32_t frame, std::uint32_t capacity) noexcept
{
    startFrame = std::min(startFrame, frame);
    endFrame = std::max(endFrame, std::min(capacity, frame + 1));
}

void KeepFilter::setCutoff(double hz) noexcept
{
    const double f = clampFrequencyOrOff(hz);
    if (f == 0.0)
    {
        cutoffHz = 0.0;
        coefficient = 1.0;
        return;
    }
    if (cutoffHz > 0.0 && std::abs(f - cutoffHz) < kCutoffTolerance)
        return;
    cutoffHz = f;
    coefficient = std::clamp(1.0 - std::exp(-kTwoPi * f / sampleRate), 0.0, 1.0);
}

void TapeWriter::init(double* left, double* right, std::uint32_t capacity, double rate) noexcept
{
    bufferLeft = left;
    bufferRight = right;
    capacityFrames = capacity;
    sampleRate = rate;
    writeRate = 1.0;
    active = false;
    position = 0.0;
    direction = 1.0;
    positionValid = false;
    antiAliasState = AntiAliasState{};
    // Tuned at the top of the band from the start, so the filter's state follows the input at every rate.
    lastCutoff = 0.0;
    setAntiAliasCutoff(kAntiAliasNyquistShare * sampleRate);
    keep = KeepFilter{};
    keep.sampleRate = sampleRate;
    resampler.reset();
    clearWritten();
}

void TapeWriter::setWindow(std::uint32_t start, std::uint32_t end) noexcept
{
    writeStartFrame = start;
    writeEndFrame = end;
}

void TapeWriter::clearWritten() noexcept
{
    writtenSize = 0;
    writtenOverflow = false;
}

void TapeWriter::setAntiAliasCutoff(double hz) noexcept
{
    const double c = std::min(kAntiAliasNyquistShare * sampleRate, std::max(kMinAntiAliasHz, hz));
    if (std::abs(c - lastCutoff) < kCutoffTolerance)
        return;
    lastCutoff = c;
    const double g = std::tan(kPi * c / sampleRate);
    coefficientA = g / (1.0 + g * (g + kSqrtTwo));
    coefficientB = 2.0 * (g + kSqrtTwo) * coefficientA;
    coefficientD = coefficientA * g;
    coefficientE = 2.0 * coefficientA;
}

StereoPair TapeWriter::antiAlias(StereoPair x) noexcept
{
    auto& state = antiAliasState;
    const StereoPair v = x + state.previous - 2.0 * state.s2;
    const StereoPair s1 = state.s1 + coefficientA * v - coefficientB * state.s1;
    state.s2 = state.s2 + coefficientE * state.s1 + coefficientD * v;
    state.s1 = s1;
    state.previous = x;
    return state.s2;
}

StereoPair TapeWriter::mix(StereoPair old, StereoPair input, double keepGain, double writeGain,
                           double keepCutoffHz) noexcept
{
    keepGain = std::clamp(keepGain, 0.0, 1.0);
    writeGain = std::clamp(writeGain, 0.0, 1.0);
    if (keepGain <= 0.0)
        return writeGain * input;
    if (isFrequencyOff(keepCutoffHz))
        keep.setCutoff(0.0);
    else
    {
        keep.setCutoff(keepCutoffHz);
        if (keep.hasLast)
            old = keep.last + keep.coefficient * (old - keep.last);
    }
    keep.last = old;
    keep.hasLast = true;
    return keepGain * old + writeGain * input;
}

StereoFrame TapeWriter::mix(double oldLeft, double oldRight, double inputLeft, double inputRight, double keepGain,
                            double writeGain, double keepCutoffHz) noexcept
{
    const auto frame = mix(stereo(oldLeft, oldRight), stereo(inputLeft, inputRight), keepGain, writeGain, keepCutoffHz);
    return {leftOf(frame), rightOf(frame)};
}

double TapeWriter::foldIntoWindow(double value) const noexcept
{
    return kovo::foldIntoWindow(value, writeStartFrame, writeEndFrame);
}

void TapeWriter::write(double headPosition, double headRate, StereoPair input, double keepGain, double writeGain,
                       double keepCutoffHz, RecordedRange& recorded) noexcept
{
    if (!active || bufferLeft == nullptr || bufferRight == nullptr || capacityFrames == 0)
        return;
    const double speed = std::abs(writeRate);
    if (speed > 1.0)
        setAntiAliasCutoff(0.5 * sampleRate / std::max(kMinRate, speed));
    // The filter always runs, so its state follows the input whatever the rate.
    const StereoPair filtered = antiAlias(input);
    if (speed > 1.0)
        input = filtered;

    resampler.setRatio(speed);
    StereoPair out[StereoWriteResampler::kMaxOutputs];
    const auto n = resampler.push(input, out);
    if (n == 0)
        return;

    // Locked eight frames behind the head, but only moved when it drifted by more than two frames.
    const double dir = headRate >= 0.0 ? 1.0 : -1.0;
    const double target = foldIntoWindow(headPosition - kFramesBehindHead * dir);
    const double length = static_cast<double>(writeEndFrame - writeStartFrame);
    double gap = target - foldIntoWindow(position);
    if (!(std::abs(gap) < length))
        gap = std::fmod(gap, length);
    if (gap > length / 2.0)
        gap -= length;
    else if (gap < -length / 2.0)
        gap += length;
    if (!positionValid || dir != direction || std::abs(gap) > kMaxDriftFrames)
    {
        position = target;
        direction = dir;
        positionValid = true;
    }

    for (std::uint32_t j = 0; j < n; ++j)
    {
        auto frame = static_cast<std::uint32_t>(foldIntoWindow(position));
        frame = std::min(frame, writeEndFrame - 1);
        if (writtenSize < kMaxWrittenFrames)
            written[writtenSize++] = frame;
        else
            writtenOverflow = true;
        const auto mixed =
            mix(loadStereo(bufferLeft + frame, bufferRight + frame), out[j], keepGain, writeGain, keepCutoffHz);
        realtime::storeSharedSample(bufferLeft + frame, leftOf(mixed));
        realtime::storeSharedSample(bufferRight + frame, rightOf(mixed));
        recorded.widen(frame, capacityFrames);
        position = foldIntoWindow(position + dir);
    }
}
} // namespace kovo
