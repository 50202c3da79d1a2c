/*
 * Moves presets between the presets list, the file on disk and the running instrument. Applying
 * goes from a slot through the footer's cached globals to the processor, then refreshes the loop
 * views; saving captures the processor and those globals into the slot and writes the whole list.
 * Stepping and the apply key both ask first whether the loops hold audio, since applying replaces
 * every loop. selectedPresetIndex ties these paths together and can move without anything being
 * applied.
 */
#include "KovoEditor.h"

#include "EditorJson.h"
#include "SettingsDirectory.h"
#include "presets/PresetFile.h"
#include "presets/PresetOperations.h"

// The preset slots in the window: the file, capture, apply, stepping and the save into the selected slot. The
// rules live in presets/; what stays here is the editor's own state and the order of its refreshes.

namespace
{
void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}
} // namespace

juce::String KovoEditor::defaultPresetName(int slotIndex)
{
    // The leading :: picks the free function; without it the name would resolve to this member,
    // which would call itself without end. The same holds for parsePreset and writePreset below.
    return ::defaultPresetName(slotIndex);
}

juce::File KovoEditor::presetsFile()
{
    return presetsFileIn(getSettingsDirectory());
}

std::optional<Preset> KovoEditor::parsePreset(const juce::var& entry, int slot)
{
    return ::parsePreset(entry, slot);
}

juce::var KovoEditor::writePreset(const Preset& preset)
{
    return ::writePreset(preset);
}

double KovoEditor::readNumberProperty(const juce::var& object, const juce::String& key, double fallback)
{
    return ::readJsonNumber(object, key, fallback);
}

void KovoEditor::loadPresets()
{
    presets = loadPresetsFile(presetsFile());
    selectedPresetIndex = 0;
}

bool KovoEditor::savePresets()
{
    return savePresetsFile(presetsFile(), presets);
}

Preset KovoEditor::capturePreset()
{
    return ::capturePreset(processor, getCachedGlobals(), static_cast<int>(presets.size()));
}

juce::String KovoEditor::selectedPresetName() const
{
    // An index outside the list, which includes every index while the list is empty, reads as the
    // default name of slot 0.
    if (selectedPresetIndex < 0 || selectedPresetIndex >= static_cast<int>(presets.size()))
        return defaultPresetName(0);
    return presets[static_cast<std::size_t>(selectedPresetIndex)].name;
}

void KovoEditor::applyPreset(int index, bool persist)
{
    tryApplyPreset(index, persist);
}

bool KovoEditor::tryApplyPreset(int index, bool persist)
{
    // An empty list counts as success: the selection returns to slot 0 and no loop or global is
    // touched.
    if (presets.empty())
    {
        selectedPresetIndex = 0;
        if (persist)
            saveLastPresetIndex(0);
        repaint();
        return true;
    }
    const int slot = wrapPresetIndex(index, static_cast<int>(presets.size()));
    const auto& preset = presets[static_cast<std::size_t>(slot)];
    log("[presets][debug] applying preset index=" + juce::String(slot) + " name=\"" + preset.name +
        "\" loops=" + juce::String(static_cast<int>(preset.loops.size())));

    applyPresetGlobals(preset, footer.getCachedGlobals());
    commitGlobalControls();

    const auto loops = preset.loops;
    juce::String message;
    const bool ok = processor.replaceLoopsFromPreset(loops, &message);
    // The slot becomes the selected one even when the loops were refused, but saveLastPresetIndex
    // runs only after they were accepted.
    selectedPresetIndex = slot;
    if (ok)
    {
        if (message.isNotEmpty() && message != "ok")
            log("[presets] apply warnings:\n" + message);
        loopManager.refresh(false);
        handleSelectionChanged();
        pruneRemovedLoops();
        if (persist)
            saveLastPresetIndex(slot);
    }
    else
    {
        log("[presets] apply errors:\n" + message);
    }
    repaint();
    return ok;
}

void KovoEditor::selectPresetRelative(int direction)
{
    if (direction == 0)
        return;
    if (presets.empty())
    {
        selectedPresetIndex = 0;
        saveLastPresetIndex(0);
        repaint();
        return;
    }
    const int target = relativePresetTarget(selectedPresetIndex, direction, static_cast<int>(presets.size()));
    // A step would replace every loop: over recorded audio it only shows the slot, which a held Return applies.
    if (loopsHoldAudio(processor))
    {
        // The target is not passed to saveLastPresetIndex here, because nothing has been applied
        // yet.
        selectedPresetIndex = target;
        repaint();
        return;
    }
    applyPreset(target, true);
}

bool KovoEditor::applyShownPreset()
{
    const bool fresh = freshHoldPress(kHoldApplyPreset);
    // With no audio to lose, one fresh press applies at once; otherwise it starts a hold, unless
    // that same hold is already running.
    if (!loopsHoldAudio(processor))
    {
        // Once per press: the key's repeats apply nothing more.
        if (fresh)
            applyPreset(selectedPresetIndex, true);
        holdKeyPresses[kHoldApplyPreset].completeHold();
    }
    else if (fresh && !(busyNotice.isActive() && holdAction == kHoldApplyPreset))
        startHoldApplyPreset(selectedPresetIndex);
    return true;
}

bool KovoEditor::saveSelectedPreset()
{
    const int count = static_cast<int>(presets.size());
    if (count <= 0)
        return false;
    const int slot = wrapPresetIndex(selectedPresetIndex, count);
    auto& stored = presets[static_cast<std::size_t>(slot)];
    // Kept so that a failed file write puts the old preset back in memory and leaves the selection
    // as it was.
    const auto previous = stored;
    stored = capturePreset();
    stored.name = defaultPresetName(slot);
    if (!savePresets())
    {
        stored = previous;
        return false;
    }
    selectedPresetIndex = slot;
    saveLastPresetIndex(slot);
    repaint();
    return true;
}
