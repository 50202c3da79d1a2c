/*
 * Moves settings between the running processor, the editor's global values and presets, and works
 * out slot indexes. Capturing reads the processor loop by loop; applying writes only to the
 * globals passed in, so handing them on to the instrument is left to the caller. No state is kept
 * between calls.
 */
#include "PresetOperations.h"

#include "KovoProcessor.h"

#include <algorithm>

namespace
{
constexpr double kUnknownLoopAllocationSeconds = 60.0;
constexpr double kMinCapturedAllocationSeconds = 0.005;
} // namespace

Preset capturePreset(KovoProcessor& processor, const CachedGlobals& globals, int slotCount)
{
    Preset preset;
    preset.name = defaultPresetName(slotCount);
    // Assigning through the base reference copies just the GlobalSettings part; whatever else
    // CachedGlobals holds stays out of the preset.
    static_cast<GlobalSettings&>(preset.globals) = globals;

    for (const auto handle : processor.getLoopHandles())
    {
        const auto settings = processor.getLoopSettings(handle);
        if (!settings)
            continue;
        PresetLoopSettings loop;
        loop.settings = *settings;
        const auto info = processor.getEngine().getLoopInfo(handle);
        loop.allocationSeconds = info.status == kovo::Status::ok
                                     ? std::max(info.bufferSeconds, kMinCapturedAllocationSeconds)
                                     : kUnknownLoopAllocationSeconds;
        preset.loops.push_back(loop);
    }
    return preset;
}

void applyPresetGlobals(const Preset& preset, CachedGlobals& globals)
{
    // The block copy below overwrites this switch, so the editor's current value is held across it
    // and the preset's is dropped.
    const bool globalLfoEnabled = globals.globalLfoEnabled;
    static_cast<GlobalSettings&>(globals) = preset.globals;
    globals.globalLfoEnabled = globalLfoEnabled;
    globals.recordThresholdDb = clampRecordThresholdDb(preset.globals.recordThresholdDb);
    globals.lengthQuantizeBpm = clampLengthQuantizeBpm(preset.globals.lengthQuantizeBpm);
}

int wrapPresetIndex(int index, int count) noexcept
{
    return ((index % count) + count) % count;
}

int relativePresetTarget(int selected, int delta, int count) noexcept
{
    if (selected < 0 || selected >= count)
        return delta <= 0 ? count - 1 : 0;
    // Reducing delta first keeps the sum small: from slot 14 of 16, a delta of 35 becomes 3, and
    // 17 wraps to 1.
    return wrapPresetIndex(selected + delta % count, count);
}

bool loopsHoldAudio(KovoProcessor& processor)
{
    const auto& engine = processor.getEngine();
    const auto handles = processor.getLoopHandles();
    return std::any_of(handles.begin(), handles.end(),
                       [&](kovo::VoiceHandle handle) { return engine.loopHoldsAudio(handle).value; });
}
