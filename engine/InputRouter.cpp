/*
 * Mixes one input block for each active voice: the scaled live input is written first, then the
 * previous output of the other active voices is added through a pair of gains per target and
 * source. The block cycle is route, render, storeOutputs. What storeOutputs keeps, the block
 * length and the last samples, tells the next route how far it may read the output rows and what
 * to repeat beyond that. Gains are clamped to 0..1 when set, so the mixing loops use them as they
 * are.
 */
#include "InputRouter.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
// Each gain stands alone and announces no other data, so atomic access is enough and no ordering
// is needed.
constexpr auto kRelaxed = std::memory_order_relaxed;

// The table pointer is checked before its rows are looked at; with a count of zero a non-null
// table passes.
bool rowsPresent(double* const* rows, std::uint32_t count) noexcept
{
    return rows != nullptr && std::all_of(rows, rows + count, [](const double* row) { return row != nullptr; });
}
} // namespace

// Left and right gains sit side by side, hence the factor 2: three voices need 6 live gains and 18
// feed gains. All gains start at zero, so the mix is silent until some are set.
InputRouter::InputRouter(std::uint32_t voiceCount)
    : count(voiceCount), liveGains(2u * static_cast<std::size_t>(voiceCount)),
      feedGains(2u * static_cast<std::size_t>(voiceCount) * voiceCount), lastOutLeft(voiceCount, 0.0),
      lastOutRight(voiceCount, 0.0)
{
}

// Everything is checked before the first write, so a refused call leaves the input rows untouched.
// The input rows must not overlap the live input or the output rows, which are still being read
// for later targets.
Status InputRouter::route(std::uint64_t, std::uint32_t n, const double* inputLeft, const double* inputRight,
                          double* const* voiceOutLeft, double* const* voiceOutRight, double* const* voiceInLeft,
                          double* const* voiceInRight, const std::uint32_t* activeIndices,
                          std::uint32_t activeCount) noexcept
{
    if (n == 0)
        return Status::ok;
    if (inputLeft == nullptr || inputRight == nullptr || !rowsPresent(voiceOutLeft, count) ||
        !rowsPresent(voiceOutRight, count) || !rowsPresent(voiceInLeft, count) || !rowsPresent(voiceInRight, count))
        return Status::null_pointer;
    if (activeCount > 0 && activeIndices == nullptr)
        return Status::null_pointer;
    for (std::uint32_t a = 0; a < activeCount; ++a)
        if (!isVoice(activeIndices[a]))
            return Status::invalid_voice_id;

    // Samples past the end of a shorter previous block repeat its last sample.
    const std::uint32_t lastIndex = lastBlockLength > 0 ? lastBlockLength - 1 : 0;
    // After a block of 64, a block of 96 reads 64 stored samples and repeats sample 63 for the
    // other 32; with n up to 64 nothing is repeated.
    const std::uint32_t fresh = std::min(n, lastBlockLength);

    for (std::uint32_t a = 0; a < activeCount; ++a)
    {
        const auto t = activeIndices[a];
        double* inLeft = voiceInLeft[t];
        double* inRight = voiceInRight[t];
        const auto liveLeft = liveGains[2u * t].load(kRelaxed);
        const auto liveRight = liveGains[2u * t + 1u].load(kRelaxed);
        for (std::uint32_t j = 0; j < n; ++j)
        {
            // Assigning rather than adding drops what the row held before, so this must run ahead
            // of the feeds.
            inLeft[j] = liveLeft * inputLeft[j];
            inRight[j] = liveRight * inputRight[j];
        }

        for (std::uint32_t b = 0; b < activeCount; ++b)
        {
            const auto s = activeIndices[b];
            if (s == t)
                continue;
            // With three voices, target 1 hearing source 2 gets 2 * (1 * 3 + 2) = 10 for left and
            // 11 for right.
            const auto slot = feedSlot(t, s);
            const auto gl = feedGains[slot].load(kRelaxed);
            const auto gr = feedGains[slot + 1u].load(kRelaxed);
            if (gl == 0.0 && gr == 0.0)
                continue;
            // Without a usable previous block the output rows are not read; each source is held at
            // its last stored sample, which is zero before the first storeOutputs.
            if (lastBlockLength == 0)
            {
                for (std::uint32_t j = 0; j < n; ++j)
                {
                    inLeft[j] += gl * lastOutLeft[s];
                    inRight[j] += gr * lastOutRight[s];
                }
                continue;
            }
            const double* sourceLeft = voiceOutLeft[s];
            const double* sourceRight = voiceOutRight[s];
            for (std::uint32_t j = 0; j < fresh; ++j)
            {
                inLeft[j] += gl * sourceLeft[j];
                inRight[j] += gr * sourceRight[j];
            }
            for (std::uint32_t j = fresh; j < n; ++j)
            {
                inLeft[j] += gl * sourceLeft[lastIndex];
                inRight[j] += gr * sourceRight[lastIndex];
            }
        }
    }
    return Status::ok;
}

void InputRouter::storeOutputs(double* const* voiceOutLeft, double* const* voiceOutRight, std::uint32_t n) noexcept
{
    if (n == 0 || !rowsPresent(voiceOutLeft, count) || !rowsPresent(voiceOutRight, count))
    {
        // A length of 0 makes the next route hold the last stored samples, which stay as they
        // were.
        lastBlockLength = 0;
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i)
    {
        lastOutLeft[i] = voiceOutLeft[i][n - 1];
        lastOutRight[i] = voiceOutRight[i][n - 1];
    }
    lastBlockLength = n;
}

void InputRouter::storeOutputs(double* const* voiceOutLeft, double* const* voiceOutRight, std::uint32_t n,
                               const std::uint32_t* activeIndices, std::uint32_t activeCount) noexcept
{
    if (n == 0 || !rowsPresent(voiceOutLeft, count) || !rowsPresent(voiceOutRight, count) ||
        (activeCount > 0 && activeIndices == nullptr))
    {
        lastBlockLength = 0;
        return;
    }
    // Clearing first keeps a voice that left the active list from being held at an old sample
    // later.
    std::fill(lastOutLeft.begin(), lastOutLeft.end(), 0.0);
    std::fill(lastOutRight.begin(), lastOutRight.end(), 0.0);
    for (std::uint32_t a = 0; a < activeCount; ++a)
    {
        const auto i = activeIndices[a];
        // A bad index is skipped here, whereas route refuses the whole call.
        if (i >= count)
            continue;
        lastOutLeft[i] = voiceOutLeft[i][n - 1];
        lastOutRight[i] = voiceOutRight[i][n - 1];
    }
    lastBlockLength = n;
}

GainPairResult InputRouter::getLiveInputGains(std::uint32_t voiceIndex) const noexcept
{
    if (!isVoice(voiceIndex))
        return {Status::invalid_voice_id, 0.0, 0.0};
    return {Status::ok, liveGains[2u * voiceIndex].load(kRelaxed), liveGains[2u * voiceIndex + 1u].load(kRelaxed)};
}

// A NaN gain would reach the recorded tape, so it is refused rather than stored.
Status InputRouter::setLiveInputGains(std::uint32_t voiceIndex, double left, double right) noexcept
{
    if (!isVoice(voiceIndex))
        return Status::invalid_voice_id;
    // std::clamp would let NaN through, since its comparisons with NaN are false; infinities
    // simply end at 0 or 1.
    if (std::isnan(left) || std::isnan(right))
        return Status::invalid_argument;
    liveGains[2u * voiceIndex].store(std::clamp(left, 0.0, 1.0), kRelaxed);
    liveGains[2u * voiceIndex + 1u].store(std::clamp(right, 0.0, 1.0), kRelaxed);
    return Status::ok;
}

GainPairResult InputRouter::getFeedGains(std::uint32_t targetIndex, std::uint32_t sourceIndex) const noexcept
{
    if (!isVoice(targetIndex) || !isVoice(sourceIndex))
        return {Status::invalid_voice_id, 0.0, 0.0};
    const auto slot = feedSlot(targetIndex, sourceIndex);
    return {Status::ok, feedGains[slot].load(kRelaxed), feedGains[slot + 1u].load(kRelaxed)};
}

Status InputRouter::setFeedGains(std::uint32_t targetIndex, std::uint32_t sourceIndex, double left,
                                 double right) noexcept
{
    if (!isVoice(targetIndex) || !isVoice(sourceIndex))
        return Status::invalid_voice_id;
    // A voice paired with itself is refused, so those slots keep their initial zero.
    if (targetIndex == sourceIndex || std::isnan(left) || std::isnan(right))
        return Status::invalid_argument;
    const auto slot = feedSlot(targetIndex, sourceIndex);
    feedGains[slot].store(std::clamp(left, 0.0, 1.0), kRelaxed);
    feedGains[slot + 1u].store(std::clamp(right, 0.0, 1.0), kRelaxed);
    return Status::ok;
}
} // namespace kovo
