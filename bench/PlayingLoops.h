/*
 * Brings a processor to a known state for the benches: old loops are deleted, then new ones are
 * created, filled from one shared sine and started.
 */
#pragma once

#include "KovoProcessor.h"
#include "ProcessingSuspension.h"

#include <cmath>
#include <vector>

// Replaces a processor's loops by the given number of playing loops of the given frames, each holding a tone.
inline std::vector<kovo::VoiceHandle> replaceWithPlayingToneLoops(KovoProcessor& processor, int loops,
                                                                  std::uint32_t frames)
{
    for (const auto handle : processor.getLoopHandles())
        processor.deleteLoop(handle);
    std::vector<double> tone(frames);
    // A step of 0.0575 radians a frame gives about 439 Hz at 48 kHz.
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3 * std::sin(0.0575 * static_cast<double>(i));
    std::vector<kovo::VoiceHandle> handles;
    for (int i = 0; i < loops; ++i)
    {
        const auto handle = processor.createLoop(frames);
        // A failed creation ends the loop early, so the result can hold fewer handles than asked
        // for.
        if (!handle)
            break;
        // Lasts until the end of this pass, covering the load and the start but not the next
        // createLoop.
        ProcessingSuspension suspension(processor);
        processor.getEngine().loadLoopAudio(*handle, {tone.data(), tone.data(), frames, 0.0});
        processor.getEngine().transport(*handle, kovo::TransportCommand::Play);
        handles.push_back(*handle);
    }
    return handles;
}
