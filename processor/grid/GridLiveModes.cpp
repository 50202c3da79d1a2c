/*
 * Each handler takes one key event with its tile-local cell and the loop it acts on, and turns it
 * into engine calls. Iso and slice keys yield a GridPatternEvent, which is carried out at once and
 * then offered to the tile's pattern. Pan, volume and rate keys set a value at once and push a
 * GridRangeCommand that starts or ends a sweep between two held keys. Those gestures are decided
 * under stateLock from the tile's held keys, and the lock is released before the engine is called
 * or a command is pushed.
 */
#include "GridController.h"

#include "GridLayout.h"
#include "GridPatternLog.h"
#include "KovoProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The four live modes of a tile's live area: iso notes, slices, pan and volume, rate. Audio thread.

namespace
{
using kovo::realtime::SpinLockGuard;

// Live keys and applied pattern events share this velocity, so a replayed note is as loud as the
// one played.
constexpr std::uint8_t kGridNoteVelocity = 100;
constexpr double kGridLevelRampSeconds = 0.5;
constexpr double kRangeEpsilon = 1e-9;
constexpr double kMaxLoopRate = 4.0;

// The ends are sorted, so the order of the two keys does not matter: -0.5 and 0.5 give an active
// range from -0.5 to 0.5 either way. Equal values give a range that is off, which is how two keys
// in one row sweep pan but not volume.
GridLfoRange rangeBetween(double a, double b) noexcept
{
    return {std::abs(a - b) > kRangeEpsilon, std::min(a, b), std::max(a, b)};
}

// The time stays unset here; GridPattern::record stamps its own copy.
GridPatternEvent noteAction(GridPatternEventType type, int note) noexcept
{
    GridPatternEvent action;
    action.type = type;
    action.midiNote = static_cast<std::uint8_t>(note);
    return action;
}
} // namespace

// A press remembers under tile and note which loop it started, and the release looks that loop up
// again. The key is the note and not the cell, so cells of one tile with the same note share an
// entry.
void GridController::handleIsoKey(const GridInputEvent& event, int lx, int ly, kovo::VoiceHandle loop)
{
    // Column 0 shows the menu and has no notes, so nothing is played or recorded for it.
    if (lx == 0)
        return;
    auto& engine = processor.getEngine();
    const int note = isoGridNote(lx, ly);
    const auto noteByte = static_cast<std::uint8_t>(note);
    const auto heldKey = makeGridNoteKey(event.tile, note);
    GridPatternEvent action;
    if (event.pressed)
    {
        // Bound before the note starts, so that an LED frame that sees the new head finds its key;
        // the other way round, a frame in between could light the default cell or an older key.
        envelopeBindings.bind(loop, noteByte, event.x, event.y);
        engine.noteOn(loop, noteByte, kGridNoteVelocity);
        heldNotes.assign(heldKey, loop);
        updateHeldNotesFlag();
        action = noteAction(GridPatternEventType::note_on, note);
    }
    else
    {
        // The tile may show another loop by now, so the note-off goes to the loop that got the
        // note-on; otherwise that note would hang. With no entry, the tile's current loop gets it.
        if (const auto held = heldNotes.find(heldKey))
        {
            engine.noteOff(*held, noteByte);
            heldNotes.erase(heldKey);
            updateHeldNotesFlag();
        }
        else
            engine.noteOff(loop, noteByte);
        action = noteAction(GridPatternEventType::note_off, note);
    }
    // The text is built only with the log on, because joining strings allocates and this runs on
    // the audio thread.
    if (isGridPatternLogOn())
        logMonomePattern("live_iso tile=" + juce::String(event.tile) + (event.pressed ? " down " : " up ") +
                         describeGridPatternEvent(action) + " x=" + juce::String(event.x) +
                         " y=" + juce::String(event.y) + " t=" + gridLogNumber(event.timeSeconds));
    // The binding stays after the release: the note's release tail still lights the key that started it.
    recordPatternEvent(event.tile, action, event.timeSeconds);
}

// A cell stands for a fraction of the loop: cell 0 is 0.0 and the last live cell 1.0. With another
// key still held, the two positions become the loop's bounds; with none held, the loop jumps to
// the one position.
void GridController::handleSliceKey(const GridInputEvent& event, int lx, int ly, kovo::VoiceHandle loop)
{
    if (!isGridLiveCell(lx, ly))
        return;
    const int cell = gridLiveCellIndex(lx, ly);
    GridPatternEvent action;
    {
        // The LED frame copies tile states under the same lock from another thread, so the block
        // holds just the gesture decision.
        SpinLockGuard guard(stateLock);
        // A key pressed before the mode was set was never stored, and its release does nothing.
        const auto gesture = touchGridTile(tileStates, event.tile).sliceHeld.pressOrRelease(cell, event.pressed, {});
        if (!gesture)
            return;
        const double position = static_cast<double>(cell) / kGridLastLiveCell;
        if (gesture->latestHeld)
        {
            const double held = static_cast<double>(gesture->latestHeld->first) / kGridLastLiveCell;
            action.type = GridPatternEventType::slice_set_span;
            action.normalizedA = std::min(held, position);
            action.normalizedB = std::max(held, position);
        }
        else
        {
            action.type = GridPatternEventType::slice_cut;
            action.normalizedA = position;
        }
    }
    if (isGridPatternLogOn())
        logMonomePattern("live_slice tile=" + juce::String(event.tile) + " " + describeGridPatternEvent(action) +
                         " t=" + gridLogNumber(event.timeSeconds));
    // Runs through the same function as a stored event, so a slice sounds the same live and
    // replayed.
    applyPatternEvent(loop, action);
    recordPatternEvent(event.tile, action, event.timeSeconds);
}

// Unlike handleIsoKey, the note cases here leave envelopeBindings and heldNotes untouched.
void GridController::applyPatternEvent(kovo::VoiceHandle loop, const GridPatternEvent& event)
{
    auto& engine = processor.getEngine();
    switch (event.type)
    {
    case GridPatternEventType::note_on:
        engine.noteOn(loop, event.midiNote, kGridNoteVelocity);
        return;
    case GridPatternEventType::note_off:
        engine.noteOff(loop, event.midiNote);
        return;
    case GridPatternEventType::slice_cut:
        engine.seekToRecordedFraction(loop, event.normalizedA);
        return;
    case GridPatternEventType::slice_set_span:
        // Sorted again because events restored from JSON carry the two positions in whatever order
        // they were written.
        engine.setLoopBoundsNormalised(loop, std::min(event.normalizedA, event.normalizedB),
                                       std::max(event.normalizedA, event.normalizedB));
        return;
    }
}

// There are three outcomes. With another key held, pan and volume sweep between the two keys; when
// the last key of such a gesture goes up, nothing changes; a key used alone sets its value and
// ends the sweep. For pans 0.5 and -0.5 in one row, releasing the first starts a pan sweep from
// -0.5 to 0.5 and releasing the second leaves it running.
void GridController::handlePanVolumeKey(const GridInputEvent& event, int lx, int ly, kovo::VoiceHandle loop)
{
    // This check must come first, since lx and ly index the pan and volume tables below.
    if (!isGridLiveCell(lx, ly))
        return;
    GridRangeCommand command;
    command.loop = loop;
    GridHeldLevelKey released;
    {
        SpinLockGuard guard(stateLock);
        auto& state = touchGridTile(tileStates, event.tile);
        const GridHeldLevelKey pressed{0, gridPanByColumn[static_cast<std::size_t>(lx)],
                                       gridVolumeDbByRow[static_cast<std::size_t>(ly)], false};
        const auto gesture = state.panVolumeHeld.pressOrRelease(gridLiveCellIndex(lx, ly), event.pressed, pressed);
        if (!gesture)
            return;
        released = gesture->key;
        if (gesture->latestHeld)
        {
            // Two keys: the sweep runs between them, from the value of the key released.
            const auto& held = gesture->latestHeld->second;
            command.panLfo = rangeBetween(released.pan, held.pan);
            command.volumeLfo = rangeBetween(clampVolumeDb(released.volumeDb), clampVolumeDb(held.volumeDb));
        }
        else if ((state.panRangeActive || state.volumeRangeActive) && released.multiKey)
            // The last key of the gesture that started the range: the range keeps running.
            return;
        else
        {
            // Both ranges must hold a value on this path too, because the flags below read them.
            command.panLfo = GridLfoRange{};
            command.volumeLfo = GridLfoRange{};
        }
        // Kept for the next release, which needs them to tell a running sweep from a plain key.
        state.panRangeActive = command.panLfo->on;
        state.volumeRangeActive = command.volumeLfo->on;
    }
    // The volume goes on unclamped, so that applyPanVolume can still recognise silence.
    command.pan = released.pan;
    command.volumeDb = released.volumeDb;
    applyPanVolume(loop, released.pan, released.volumeDb);
    pushRangeCommand(command);
}

// Either value may be absent, and an absent one is left out of both the engine patch and the
// stored settings.
void GridController::applyPanVolume(kovo::VoiceHandle loop, std::optional<double> pan, std::optional<double> volumeDb)
{
    if (!pan && !volumeDb)
        return;
    kovo::LoopSettingsPatch patch;
    LoopSettingsUpdate update;
    if (pan)
    {
        // NaN becomes centre, and a pan of 1.5 becomes 1.0.
        const double p = std::isnan(*pan) ? 0.0 : std::clamp(*pan, -1.0, 1.0);
        patch.hasPan = true;
        patch.pan = p;
        patch.panSlewSeconds = kGridLevelRampSeconds;
        update.pan = p;
        update.panSlewSeconds = kGridLevelRampSeconds;
    }
    if (volumeDb)
    {
        patch.hasVolume = true;
        patch.volumeDb =
            isSilentGridVolumeDb(*volumeDb) ? -std::numeric_limits<double>::infinity() : clampVolumeDb(*volumeDb);
        patch.volumeSlewSeconds = kGridLevelRampSeconds;
        // The processor keeps the volume as given; silence stays minus infinity there too.
        update.volumeDb = *volumeDb;
        update.volumeSlewSeconds = kGridLevelRampSeconds;
    }
    processor.getEngine().applyLoopSettings(loop, patch);
    // A loop that is not listed has no settings to keep (and must not get an entry on this thread).
    if (processor.findLoopEntry(loop) != nullptr)
        processor.updateLoopSettings(loop, update);
}

// The same three outcomes as handlePanVolumeKey, with one value: rates 1.0 and 2.0 sweep between
// them, while two cells of equal rate give a range that is off.
void GridController::handleRateKey(const GridInputEvent& event, int lx, int ly, kovo::VoiceHandle loop)
{
    if (!isGridLiveCell(lx, ly))
        return;
    GridRangeCommand command;
    command.loop = loop;
    GridHeldRateKey released;
    {
        SpinLockGuard guard(stateLock);
        auto& state = touchGridTile(tileStates, event.tile);
        const auto gesture = state.rateHeld.pressOrRelease(gridLiveCellIndex(lx, ly), event.pressed,
                                                           {0, gridRateForCell(lx, ly), false});
        if (!gesture)
            return;
        released = gesture->key;
        if (gesture->latestHeld)
            command.rateLfo = rangeBetween(released.rate, gesture->latestHeld->second.rate);
        else if (state.rateRangeActive && released.multiKey)
            return;
        else
            command.rateLfo = GridLfoRange{};
        state.rateRangeActive = command.rateLfo->on;
    }
    command.playbackRate = released.rate;
    applyRate(loop, released.rate);
    pushRangeCommand(command);
}

// Limits the rate to -4..4 and keeps its sign, so -6 becomes -4. The engine gets the rate even for
// an unlisted loop, but then no setting is stored.
void GridController::applyRate(kovo::VoiceHandle loop, double rate)
{
    const double v = std::clamp(rate, -kMaxLoopRate, kMaxLoopRate);
    processor.getEngine().setRate(loop, v);
    if (processor.findLoopEntry(loop) == nullptr)
        return;
    LoopSettingsUpdate update;
    update.playbackRate = v;
    processor.updateLoopSettings(loop, update);
}
