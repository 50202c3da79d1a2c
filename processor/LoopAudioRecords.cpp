/*
 * Turns a loop's audio, window and rates into a LoopAudioRecord, and builds a loop from such a
 * record. Encoding reads the engine's bounds and info, converts seconds to frames and interleaves
 * the channels. Applying goes the other way: loopAudioAtRate prepares the record for the current
 * loop rate, createLoop makes the loop and loadLoopDump fills it. Both directions report failure,
 * exceptions included, as false.
 */
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"

#include <algorithm>
#include <cmath>

bool KovoProcessor::encodeLoopAudioRecord(const LoopEntry& entry, LoopAudioRecord& record) const
{
    try
    {
        const auto frames = loopFramesOf(entry);
        if (frames == 0)
            return false;
        const auto bounds = engine.getLoopBoundsSeconds(entry.handle);
        const auto info = engine.getLoopInfo(entry.handle);
        if (bounds.status != kovo::Status::ok || info.status != kovo::Status::ok)
            return false;
        const double rate = loopSampleRate();
        if (!std::isfinite(rate))
            return false;

        // The refusals above all return before the record is touched, so they leave the caller's
        // record as it was.
        record.frames = frames;
        // A rate the block cannot hold (a loop restored from a damaged state, or audio whose file claimed such a
        // rate) is saved at the most it can hold: otherwise no save of the instrument would ever succeed again.
        record.sampleRate = std::min(wholeRateHz(rate), kHighestStoredRate);
        // The material's own rate is the ratio times the loop rate: 0.91875 at 48000 Hz gives
        // 44100 Hz. A zero, negative or non-finite product falls back to the loop rate.
        const double material = info.rateRatio * rate;
        record.sourceSampleRate =
            std::min(wholeRateHz(material > 0.0 && std::isfinite(material) ? material : rate), kHighestStoredRate);
        const auto f =
            dumpFramesOf(info.rangeStartSeconds, info.rangeEndSeconds, bounds.start, bounds.end, rate, frames);
        record.contentStartFrame = f.recordedStart;
        record.contentEndFrame = f.recordedEnd;
        record.windowStartFrame = f.windowStart;
        record.windowEndFrame = f.windowEnd;
        record.loopNumber = entry.loopNumber;
        record.isPlaying = info.isPlaying;
        record.samples.resize(2u * static_cast<std::size_t>(frames));
        for (std::size_t i = 0; i < frames; ++i)
        {
            record.samples[2 * i] = static_cast<float>(entry.left[i]);
            record.samples[2 * i + 1] = static_cast<float>(entry.right[i]);
        }
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool KovoProcessor::applyDecodedLoops(const LoopAudioRecord& record, kovo::VoiceHandle* handle)
{
    try
    {
        if (handle != nullptr)
            *handle = kovo::VoiceHandle::none();
        if (record.frames == 0 || record.samples.size() != 2u * static_cast<std::size_t>(record.frames))
            return false;
        ProcessingSuspension suspension(*this);
        auto audio = loopAudioAtRate(record, wholeRateHz(loopSampleRate()));

        std::optional<std::uint32_t> number;
        // A number outside the valid range is dropped rather than refused, and createLoop then
        // picks a free one. A valid number already in use fails the first call, and the second
        // call takes a free one.
        if (record.loopNumber >= kFirstLoopNumber && record.loopNumber <= kLastLoopNumber)
            number = record.loopNumber;
        auto created = createLoop(audio.frames, nullptr, std::nullopt, std::nullopt, number);
        if (!created && number)
            created = createLoop(audio.frames);
        if (!created)
            return false;

        const auto& r = audio.ranges;
        const kovo::LoopDump dump{audio.buffers.left.data(),
                                  audio.buffers.right.data(),
                                  audio.frames,
                                  r.windowStart,
                                  r.windowEnd,
                                  r.recordedStart,
                                  r.recordedEnd,
                                  audio.sampleRate,
                                  audio.sourceSampleRate};
        // A refused dump takes the new loop out again, while the caller's handle still reads none
        // from the reset at the top.
        if (engine.loadLoopDump(*created, dump) != kovo::Status::ok)
        {
            eraseLoop(*created);
            return false;
        }
        if (handle != nullptr)
            *handle = *created;
        return true;
    }
    catch (...)
    {
        return false;
    }
}
