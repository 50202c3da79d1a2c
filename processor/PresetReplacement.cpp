/*
 * Builds the loops a preset asks for, with buffer sizes worked out from seconds and sample rate.
 * Buffers are allocated while audio may still run; then processing is suspended, and each loop is
 * created and given its control values. A loop that fails adds one line to the report and the rest
 * go on. Input routing and the control state are brought up to date once, at the end.
 */
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"

#include <algorithm>
#include <cmath>

namespace
{
// Largest value a 32-bit unsigned frame count can hold, so the casts from double below stay in
// range.
constexpr double kMaxRequiredFrames = 4294967295.0;

juce::String failedToAllocateLine(std::size_t index, const juce::String& reason, double requestedSeconds,
                                  const PresetAllocation& allocation, double rate)
{
    return "loop[" + juce::String(static_cast<juce::int64>(index)) + "]: failed to allocate loop" +
           " (reason=" + (reason.isEmpty() ? juce::String("unknown") : reason) +
           ", requested_allocation_seconds=" + juce::String(requestedSeconds, 9) +
           ", clamped_allocation_seconds=" + juce::String(allocation.clampedSeconds, 9) +
           ", requested_frames=" + juce::String(static_cast<juce::int64>(allocation.requestedFrames)) +
           ", required_frames=" + juce::String(static_cast<juce::uint64>(allocation.requiredFrames)) +
           ", sample_rate=" + juce::String(rate, 3) + ")";
}
} // namespace

// For example, 0.5 s at 44100 Hz gives 22050 frames, and 0 s at 48000 Hz is raised to 1/48000 s,
// which is one frame. Out of range entries keep both frame counts at zero.
PresetAllocation presetAllocation(double allocationSeconds, double rate) noexcept
{
    PresetAllocation allocation;
    const double minimum = 1.0 / std::max(rate, 1.0);
    // NaN is passed through, so the range check and the error line both see it.
    allocation.clampedSeconds =
        std::isnan(allocationSeconds) ? allocationSeconds : std::max(allocationSeconds, minimum);
    allocation.inRange = !std::isnan(allocationSeconds) && allocation.clampedSeconds <= kMaxPresetAllocationSeconds &&
                         rate > 0.0 && std::isfinite(rate);
    if (!allocation.inRange)
        return allocation;
    const double frames = std::round(allocation.clampedSeconds * rate);
    allocation.requestedFrames = static_cast<std::int64_t>(std::min(frames, kMaxRequiredFrames));
    // Below 1 Hz the minimum of one second can round to zero frames; the clamp lifts that to one.
    allocation.requiredFrames = static_cast<std::uint32_t>(std::clamp(frames, 1.0, kMaxRequiredFrames));
    return allocation;
}

// True only when every loop was made; an empty preset also reports "ok".
bool KovoProcessor::replaceLoopsFromPreset(const std::vector<PresetLoopSettings>& presetLoops, juce::String* report)
{
    juce::StringArray errors;
    const auto finish = [&errors, report]
    {
        if (report != nullptr)
            *report = errors.isEmpty() ? juce::String("ok") : errors.joinIntoString("\n");
        return errors.isEmpty();
    };
    if (!engine.isPrepared())
    {
        errors.add("engine-not-ready");
        return finish();
    }

    // Zero-filling the new buffers takes a while, so it happens before audio is held up; a buffer that cannot be
    // had now is tried again once the old loops are gone. Loops given up again are kept until audio runs again.
    const double rate = loopSampleRate();
    // Both vectors get one element for each preset entry, empty buffers included, so the same
    // index fits all three lists later.
    std::vector<PresetAllocation> allocations;
    std::vector<std::optional<LoopBuffers>> buffers;
    for (const auto& entry : presetLoops)
    {
        allocations.push_back(presetAllocation(entry.allocationSeconds, rate));
        std::string failure;
        buffers.push_back(allocations.back().inRange ? allocateLoopBuffers(allocations.back().requiredFrames, failure)
                                                     : std::nullopt);
    }
    // Declared before the suspension and so destroyed after it: entries put here are freed once
    // the suspension has ended.
    std::vector<LoopEntry> withdrawn;
    ProcessingSuspension suspension(*this);
    resyncLoopTables();

    juce::Logger::writeToLog("[presets][debug] replaceLoopsFromPreset begin requestedLoops=" +
                             juce::String(static_cast<juce::int64>(presetLoops.size())) +
                             " sampleRate=" + juce::String(rate, 3) +
                             " minAllocationSeconds=" + juce::String(1.0 / std::max(rate, 1.0), 9) +
                             " engineConfiguredSampleRate=" + juce::String(engine.getSampleRate(), 3));

    for (std::size_t index = 0; index < presetLoops.size(); ++index)
    {
        const auto& entry = presetLoops[index];
        const auto& allocation = allocations[index];
        juce::String reason;
        std::optional<kovo::VoiceHandle> loop;
        if (allocation.inRange)
            loop = createLoopFrom({allocation.requiredFrames, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                  std::move(buffers[index]), &reason);
        else
            reason = "allocation-seconds-out-of-range";
        if (!loop)
        {
            errors.add(failedToAllocateLine(index, reason, entry.allocationSeconds, allocation, rate));
            continue;
        }

        juce::String pushed;
        if (applyLoopControlState(*loop, entry.settings, WindowUpdate::StartAndLength, true, &pushed))
        {
            setLoopControlState(*loop, makeDefaultLoopSettings(entry.settings));
            continue;
        }
        // The loop exists but has not taken all its settings, so it is removed again rather than
        // left half set up.
        errors.add("loop[" + juce::String(static_cast<juce::int64>(index)) + "]: apply failed (" + pushed + ")");
        if (auto removed = eraseLoop(*loop))
            withdrawn.push_back(std::move(*removed));
    }

    // Runs after failures too, with the suspension still held.
    reapplyLoopInputRouting();
    publishControlState();
    return finish();
}
