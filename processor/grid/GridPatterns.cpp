#include "GridController.h"

#include "GridJson.h"
#include "GridPatternLog.h"
#include "KovoProcessor.h"

// Key patterns: menu row 4 records a tile's iso and slice actions, row 5 plays them back as a loop of actions in
// wall time, and the patterns travel in saved state as "gridPatternsByTile". Recording and playback run on the
// audio thread under the tile-state lock; the collected actions reach the engine after the lock is released.

namespace
{
using kovo::realtime::SpinLockGuard;

constexpr double kMinBlockSeconds = 1e-9;

juce::String boolText(bool value)
{
    return value ? "1" : "0";
}

// The diagnostic lines of a stopped recording: the summary, then one line per event.
void describeStop(juce::StringArray& lines, int tile, bool keep, const GridPattern& pattern)
{
    lines.add("record_stop tile=" + juce::String(tile) + " keep=" + boolText(keep) +
              " events=" + juce::String(static_cast<int>(pattern.events.size())) +
              " duration=" + gridLogNumber(pattern.durationSeconds));
    for (std::size_t i = 0; i < pattern.events.size(); ++i)
        lines.add("record_event tile=" + juce::String(tile) + " idx=" + juce::String(static_cast<int>(i)) + " t=" +
                  gridLogNumber(pattern.events[i].timeSeconds) + " " + describeGridPatternEvent(pattern.events[i]));
}

void writeLines(const juce::StringArray& lines)
{
    for (const auto& line : lines)
        logMonomePattern(line);
}

// Changes a pattern under the tile-state lock; the diagnostic lines the change collects are written after it.
template <typename Change> void changePattern(kovo::realtime::SpinLock& lock, GridPattern& pattern, Change&& change)
{
    juce::StringArray lines;
    {
        SpinLockGuard guard(lock);
        change(pattern, lines);
    }
    writeLines(lines);
}
} // namespace

double GridController::patternQuantumSeconds() const noexcept
{
    const auto settings = processor.getGlobalSettings();
    return gridPatternQuantumSeconds(settings.lengthQuantizeMode, settings.lengthQuantizeBpm);
}

void GridController::recordPatternEvent(int tile, const GridPatternEvent& event, double eventSeconds)
{
    if (tile < 0 || tile >= kMaxGridTiles)
        return;
    const double q = patternQuantumSeconds();
    const bool log = isGridPatternLogOn();
    changePattern(stateLock, patterns[static_cast<std::size_t>(tile)],
                  [&](GridPattern& pattern, juce::StringArray& lines)
                  {
                      double raw = 0.0;
                      // Lines are only built while diagnostics are on.
                      if (pattern.record(event, eventSeconds, q, raw) && log)
                          lines.add("record_action tile=" + juce::String(tile) + " " + describeGridPatternEvent(event) +
                                    " raw=" + gridLogNumber(raw) +
                                    " q=" + gridLogNumber(pattern.events.back().timeSeconds) +
                                    " events=" + juce::String(static_cast<int>(pattern.events.size())) +
                                    " duration=" + gridLogNumber(pattern.durationSeconds));
                  });
}

void GridController::togglePatternRecording(int tile, double pressSeconds)
{
    const double q = patternQuantumSeconds();
    const bool log = isGridPatternLogOn();
    changePattern(
        stateLock, patterns[static_cast<std::size_t>(tile)],
        [&](GridPattern& pattern, juce::StringArray& lines)
        {
            pattern.present = true;
            if (pattern.recording)
            {
                // The recording lasts until this press, rounded up to whole quanta.
                pattern.extendToPress(pressSeconds, q);
                pattern.stopRecording(true, q);
                if (!log)
                    return;
                describeStop(lines, tile, true, pattern);
                lines.add("menu stop_pattern_record tile=" + juce::String(tile) +
                          " events=" + juce::String(static_cast<int>(pattern.events.size())) +
                          " duration=" + gridLogNumber(pattern.durationSeconds) + " t=" + gridLogNumber(pressSeconds));
                return;
            }
            // A new recording discards the tile's pattern, stopping its playback first.
            pattern.stopPlayback();
            pattern.stopRecording(false, q);
            if (log)
                describeStop(lines, tile, false, pattern);
            pattern.recording = true;
            pattern.started = false;
            pattern.recordStartSeconds = 0.0;
            pattern.durationSeconds = 0.0;
            updatePatternsPlayingFlagLocked();
            if (log)
                lines.add("menu start_pattern_record tile=" + juce::String(tile) + " t=" + gridLogNumber(pressSeconds));
        });
}

void GridController::togglePatternPlayback(int tile, double pressSeconds)
{
    const double q = patternQuantumSeconds();
    const bool log = isGridPatternLogOn();
    changePattern(stateLock, patterns[static_cast<std::size_t>(tile)],
                  [&](GridPattern& pattern, juce::StringArray& lines)
                  {
                      if (pattern.playing)
                          pattern.stopPlayback();
                      else
                      {
                          // A recording under way stops here, without being extended to the press.
                          if (pattern.recording)
                          {
                              pattern.stopRecording(true, q);
                              if (log)
                                  describeStop(lines, tile, true, pattern);
                          }
                          pattern.startPlayback();
                      }
                      updatePatternsPlayingFlagLocked();
                      if (log)
                          lines.add("menu toggle_pattern_playback tile=" + juce::String(tile) + " playback=" +
                                    boolText(pattern.playing) + " recording=" + boolText(pattern.recording) +
                                    " events=" + juce::String(static_cast<int>(pattern.events.size())) + " duration=" +
                                    gridLogNumber(pattern.durationSeconds) + " t=" + gridLogNumber(pressSeconds));
                  });
}

void GridController::advancePatterns(double blockSeconds)
{
    if (!(blockSeconds > kMinBlockSeconds))
        return;
    const bool log = isGridPatternLogOn();
    juce::StringArray lines;
    std::uint32_t playingTiles = 0;
    {
        SpinLockGuard guard(stateLock);
        for (int tile = 0; tile < kMaxGridTiles; ++tile)
        {
            auto& pattern = patterns[static_cast<std::size_t>(tile)];
            if (!pattern.playing)
                continue;
            // Resolved every block, so a pattern follows a new assignment of its tile.
            const auto loop = resolveAssignedLoop(assignments[static_cast<std::size_t>(tile)], tile);
            if (!pattern.canPlay() || !loop)
            {
                pattern.stopPlayback();
                continue;
            }
            pattern.advance(
                blockSeconds,
                [&](const GridPatternEvent& event, double from, double to, double playhead)
                {
                    // With the waiting actions at their limit, the pattern waits with this one.
                    if (!patternActions.push({*loop, tile, event}))
                        return false;
                    if (log)
                        lines.add("playback_queue tile=" + juce::String(tile) + " " + describeGridPatternEvent(event) +
                                  " evt=" + gridLogNumber(event.timeSeconds) + " start=" + gridLogNumber(from) +
                                  " end=" + gridLogNumber(to) + " cursor=" + gridLogNumber(playhead));
                    return true;
                });
            if (pattern.playing)
                playingTiles |= 1u << tile;
        }
        updatePatternsPlayingFlagLocked();
    }
    endStoppedPatterns(playingTiles);
    // A block applies so many actions; the rest wait, in order, for the next block.
    GridPatternAction action;
    for (std::size_t applied = 0; applied < kGridPatternActionCapacity && patternActions.pop(action); ++applied)
    {
        applyPatternAction(action);
        if (log)
            lines.add("playback_apply tile=" + juce::String(action.tile) + " " +
                      describeGridPatternEvent(action.event) + " evt=" + gridLogNumber(action.event.timeSeconds));
    }
    updatePatternWorkFlag();
    writeLines(lines);
}

void GridController::applyPatternAction(const GridPatternAction& action)
{
    auto& engine = processor.getEngine();
    const auto note = action.event.midiNote;
    switch (action.event.type)
    {
    case GridPatternEventType::note_on:
        // The note of this pattern still sounding on the tile's previous loop ends there.
        if (const auto previous = patternNotes.noteOn(action.tile, note, action.loop))
            engine.noteOff(*previous, note);
        break;
    case GridPatternEventType::note_off:
        engine.noteOff(patternNotes.noteOff(action.tile, note).value_or(action.loop), note);
        return;
    case GridPatternEventType::slice_cut:
    case GridPatternEventType::slice_set_span:
        break;
    }
    applyPatternEvent(action.loop, action.event);
}

void GridController::endStoppedPatterns(std::uint32_t playingTiles)
{
    if (patternNotes.empty() && patternActions.empty())
        return;
    const auto playing = [playingTiles](int tile) { return (playingTiles & (1u << tile)) != 0; };
    // However a pattern stopped (its key, a new recording, its tile without a loop, a restore), nothing of it
    // sounds on and nothing of it is applied later.
    patternActions.eraseIf([&](const GridPatternAction& action) { return !playing(action.tile); });
    auto& engine = processor.getEngine();
    patternNotes.releaseTilesUnless(playing, [&engine](kovo::VoiceHandle loop, std::uint8_t note)
                                    { engine.noteOff(loop, note); });
}

void GridController::forgetPatternWork() noexcept
{
    patternNotes.clear();
    patternActions.clear();
    updatePatternWorkFlag();
}

void GridController::updatePatternWorkFlag() noexcept
{
    patternWorkPending.store(!patternNotes.empty() || !patternActions.empty(), std::memory_order_release);
    noteWorkChange();
}

void GridController::updatePatternsPlayingFlag()
{
    SpinLockGuard guard(stateLock);
    updatePatternsPlayingFlagLocked();
}

void GridController::updatePatternsPlayingFlagLocked() noexcept
{
    bool playing = false;
    for (const auto& pattern : patterns)
        playing = playing || pattern.playing;
    patternsPlaying.store(playing, std::memory_order_release);
    noteWorkChange();
}

juce::var GridController::patternsToVar() const
{
    auto* object = new juce::DynamicObject();
    juce::var result(object);
    // One tile at a time, so the lock is held for one copy into storage that is already there.
    GridPattern copy;
    for (int tile = 0; tile < kMaxGridTiles; ++tile)
    {
        bool saved = false;
        {
            SpinLockGuard guard(stateLock);
            const auto& pattern = patterns[static_cast<std::size_t>(tile)];
            saved = pattern.durationSeconds > 0.0 && !pattern.events.empty();
            if (saved)
            {
                copy.durationSeconds = pattern.durationSeconds;
                copy.events.assign(pattern.events.begin(), pattern.events.end());
            }
        }
        if (saved)
            object->setProperty(juce::String(tile), gridPatternToVar(copy));
    }
    return result;
}

void GridController::restorePatterns(const juce::var& value)
{
    // Built before the lock and swapped in whole; the old patterns are freed after it.
    auto restored = std::make_unique<GridPatternTable>();
    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
        {
            const auto tile = readGridTileNumber(property.name.toString());
            if (tile < 0 || tile >= kMaxGridTiles || !isGridJsonObject(property.value))
                continue;
            // A later property of the same tile replaces an earlier one; one that keeps no event leaves none.
            GridPattern pattern;
            gridPatternFromVar(property.value, pattern);
            std::swap((*restored)[static_cast<std::size_t>(tile)], pattern);
        }
    SpinLockGuard guard(stateLock);
    for (std::size_t tile = 0; tile < patterns.size(); ++tile)
        std::swap(patterns[tile], (*restored)[tile]);
    updatePatternsPlayingFlagLocked();
}
