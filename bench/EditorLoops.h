#pragma once

#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "control/ControlRecords.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

// A processor holding the given number of four-second loops spread over the pan and volume range, each with its own
// window length, every loop answering MIDI on every channel; playing or stopped. A few blocks are run so their state
// is published.
inline std::unique_ptr<KovoProcessor> makeProcessorWithSpreadLoops(int loops, bool playing)
{
    constexpr std::uint32_t kLoopFrames = 4 * 48000;
    auto processor = std::make_unique<KovoProcessor>();
    for (const auto handle : processor->getLoopHandles())
        processor->deleteLoop(handle);
    std::vector<double> tone(kLoopFrames);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3 * std::sin(0.0575 * static_cast<double>(i)) * std::sin(0.00005 * static_cast<double>(i));
    std::vector<std::pair<kovo::VoiceHandle, LoopControlState>> made;
    for (int i = 0; i < loops; ++i)
    {
        const auto handle = processor->createLoop(kLoopFrames);
        // Before the first blocks the loop table is not yet published and the loop's values are not there to
        // read: a new loop's values are the defaults.
        LoopControlState state =
            makeDefaultLoopSettings(processor->buildLoopControlState(*handle).value_or(LoopControlValues{}));
        state.loopLengthSeconds = 0.5 + 0.25 * i;
        state.pan = -0.9 + 1.8 * i / std::max(loops - 1, 1);
        state.volumeDb = -2.0 * (i % 6);
        state.midiChannelMode = 1;
        state.playbackRate = 1.0;
        made.emplace_back(*handle, state);
    }
    processor->prepareToPlay(48000.0, 512);
    for (const auto& [handle, state] : made)
    {
        ProcessingSuspension suspension(*processor);
        auto& engine = processor->getEngine();
        engine.loadLoopAudio(handle, {tone.data(), tone.data(), kLoopFrames, 0.0});
        processor->setLoopControlState(handle, state);
        processor->applyLoopControlState(handle, state, WindowUpdate::StartAndLength, true);
        if (playing)
        {
            engine.setRate(handle, 1.0);
            engine.transport(handle, kovo::TransportCommand::Play);
        }
    }
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 8; ++i)
        processor->processBlock(buffer, midi);
    return processor;
}
