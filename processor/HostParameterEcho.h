#pragma once

#include "HostParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// Values the host sent that the active loop keeps differently: a stepped parameter rounded to its step, an input
// slot that refers to no loop (which keeps nothing and reads 0). The thread that sees it (the audio thread, or the
// host's thread that sets a parameter) notes what the parameter should read; the message thread takes the notes and
// tells the host, so what the host shows is what the loop holds. A note is dropped when the parameter no longer
// holds the value it had when noted (the host moved it again since).
class HostParameterEcho final : private juce::AudioProcessorParameter::Listener
{
    static_assert(kNumHostParameters <= 64, "one bit per parameter");

public:
    HostParameterEcho() = default;
    ~HostParameterEcho() override;
    HostParameterEcho(const HostParameterEcho&) = delete;
    HostParameterEcho& operator=(const HostParameterEcho&) = delete;

    // Message thread, before the host sees the parameter: from then on each value the host sends that the
    // parameter rounds to its step is noted (the host still shows the value it sent).
    void watch(juce::AudioProcessorParameter& parameter, std::size_t index);

    struct Note
    {
        float held = 0.0f;  // the normalised value the parameter held when noted
        float shown = 0.0f; // the normalised value the parameter should read
    };

    // Any thread; never blocks.
    void note(std::size_t index, float held, float shown) noexcept
    {
        notes[index].held.store(held, std::memory_order_relaxed);
        notes[index].shown.store(shown, std::memory_order_relaxed);
        pending.fetch_or(std::uint64_t{1} << index, std::memory_order_release);
    }

    // Message thread: calls echo(index, note) for each parameter noted since the last call.
    template <typename Echo> void take(Echo&& echo)
    {
        auto bits = pending.exchange(0, std::memory_order_acquire);
        while (bits != 0)
        {
            const auto index = static_cast<std::size_t>(__builtin_ctzll(bits));
            bits &= bits - 1;
            echo(index, Note{notes[index].held.load(std::memory_order_relaxed),
                             notes[index].shown.load(std::memory_order_relaxed)});
        }
    }

    bool hasPending() const noexcept { return pending.load(std::memory_order_relaxed) != 0; }

private:
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int, bool) override {}

    struct AtomicNote
    {
        std::atomic<float> held{0.0f};
        std::atomic<float> shown{0.0f};
    };
    std::array<AtomicNote, kNumHostParameters> notes{};
    std::array<juce::AudioProcessorParameter*, kNumHostParameters> watched{};
    std::atomic<std::uint64_t> pending{0};
};
