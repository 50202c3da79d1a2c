#pragma once

#include "Status.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kovo
{
struct GainPairResult
{
    Status status = Status::ok;
    double left = 0.0;
    double right = 0.0;
};

// Decides what each loop hears: its own gains on the live input plus other loops' outputs through a
// target-by-source matrix of gains. A loop hears another one block late (the output rows still hold the
// previous block when routing runs) and never hears itself.
//
// route and storeOutputs run on the audio thread. The gain setters and getLiveInputGains run on any
// thread; every gain is its own relaxed atomic, so a block reads either the old or the new value.
class InputRouter
{
public:
    explicit InputRouter(std::uint32_t voiceCount);

    // Writes the input row of every active voice; inactive voices' rows are left alone.
    Status route(std::uint64_t sampleClock, std::uint32_t n, const double* inputLeft, const double* inputRight,
                 double* const* voiceOutLeft, double* const* voiceOutRight, double* const* voiceInLeft,
                 double* const* voiceInRight, const std::uint32_t* activeIndices, std::uint32_t activeCount) noexcept;

    // After every voice rendered: keeps the block length and each voice's last output sample.
    void storeOutputs(double* const* voiceOutLeft, double* const* voiceOutRight, std::uint32_t n) noexcept;
    // The same where only the listed voices' rows may hold anything but zeros: the others' last samples are zero
    // without reading their rows.
    void storeOutputs(double* const* voiceOutLeft, double* const* voiceOutRight, std::uint32_t n,
                      const std::uint32_t* activeIndices, std::uint32_t activeCount) noexcept;

    GainPairResult getLiveInputGains(std::uint32_t voiceIndex) const noexcept;
    Status setLiveInputGains(std::uint32_t voiceIndex, double left, double right) noexcept;
    Status setFeedGains(std::uint32_t targetIndex, std::uint32_t sourceIndex, double left, double right) noexcept;
    GainPairResult getFeedGains(std::uint32_t targetIndex, std::uint32_t sourceIndex) const noexcept;

    std::uint32_t getLastBlockLength() const noexcept { return lastBlockLength; }

private:
    bool isVoice(std::uint32_t index) const noexcept { return index < count; }
    std::size_t feedSlot(std::uint32_t target, std::uint32_t source) const noexcept
    {
        return 2u * (static_cast<std::size_t>(target) * count + source);
    }

    std::uint32_t count = 0;
    std::vector<std::atomic<double>> liveGains; // left, right per voice
    std::vector<std::atomic<double>> feedGains; // left, right per (target, source) pair
    std::vector<double> lastOutLeft, lastOutRight;
    std::uint32_t lastBlockLength = 0;
};
} // namespace kovo
