#pragma once

#include "GridTypes.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

// A tile's recorded key pattern and its playback, with the rules of recording, stopping, playing and the pattern
// JSON ("gridPatternsByTile"). The controller holds the patterns under its tile-state lock; nothing here locks.

// The quantum of pattern times: the length-quantisation fraction of a 4-beat bar at bpm (limited to 1..300);
// 0 with quantisation off.
double gridPatternQuantumSeconds(std::uint8_t lengthQuantizeMode, double bpm) noexcept;
// A time since the pattern's first action, snapped to the nearest whole quantum when q is above 0.
double quantizeGridPatternTime(double seconds, double q) noexcept;

// The shortest pattern that plays: a shorter or missing duration becomes this.
constexpr double kMinGridPatternSeconds = 0.001;
// The longest pattern time a restore accepts; later events are dropped and durations limited to it.
constexpr double kMaxGridPatternSeconds = 86400.0;

struct GridPattern
{
    // A pattern exists once anything touched its tile: an action, a menu press, a stop.
    bool present = false;
    bool recording = false;
    // The first action of this recording has fixed the time base.
    bool started = false;
    bool playing = false;
    double recordStartSeconds = 0.0;
    double durationSeconds = 0.0;
    double playheadSeconds = 0.0;
    std::uint64_t cursor = 0;
    // Sorted by time once recording has stopped. Its capacity is reserved once, so recording never allocates.
    std::vector<GridPatternEvent> events;

    GridPattern() { events.reserve(kGridPatternEventCapacity); }

    // Back to a new, absent pattern; the events' storage stays.
    void clear() noexcept;

    // Appends an action while recording (the first one fixes the time base); answers the raw and stored times, or
    // false when the pattern does not record, the time is not finite or the pattern is full.
    bool record(const GridPatternEvent& action, double nowSeconds, double q, double& rawSeconds) noexcept;
    // Ends a recording: kept events are sorted stably by time and the duration covers the last of them (q, or
    // 0.001 s without quantisation, when that is 0); not kept, the events go.
    void stopRecording(bool keep, double q) noexcept;
    // The row-4 stop: the duration is first extended to the press, rounded up to whole quanta.
    void extendToPress(double pressSeconds, double q) noexcept;
    void stopPlayback() noexcept;
    // Starts playback from the top when there is something to play; answers whether it plays.
    bool startPlayback() noexcept;
    bool canPlay() const noexcept { return !events.empty() && durationSeconds > 0.0; }

    // Plays dt seconds: every event due within them is handed to due(event, from, to, playhead), and the playhead
    // wraps at the end. When due answers false (no room for the action), the playhead stays at the start of that
    // step with the event next, so the next block plays it. A pattern that cannot play stops instead.
    template <typename Due> void advance(double dt, Due&& due) noexcept;
};

// Insertion sort by time: stable, allocation-free, and quick on the nearly sorted events of a recording.
void sortGridPatternEvents(std::vector<GridPatternEvent>& events) noexcept;

using GridPatternTable = std::array<GridPattern, kMaxGridTiles>;

// The JSON form: one property per tile (the tile number in decimal) whose pattern has a duration and events, each
// {"durationSeconds", "events": [{"timeSeconds", "type", "midiNote", "normalizedA", "normalizedB"}]}.
juce::var gridPatternToVar(const GridPattern& pattern);
// The pattern a JSON property's value describes; false when it is not an object or keeps no event.
bool gridPatternFromVar(const juce::var& value, GridPattern& pattern);

template <typename Due> void GridPattern::advance(double dt, Due&& due) noexcept
{
    constexpr double kStepEpsilon = 1e-9;
    constexpr double kTimeEpsilon = 1e-6;
    // A block wraps a pattern of the shortest duration at most a few hundred times; this bounds a damaged one.
    constexpr int kMaxSteps = 100000;
    if (!canPlay())
    {
        stopPlayback();
        return;
    }
    double remaining = dt;
    for (int steps = 0; remaining > kStepEpsilon && steps < kMaxSteps; ++steps)
    {
        const double from = playheadSeconds;
        const double to = std::min(from + remaining, durationSeconds);
        const double step = to - from;
        if (step <= kStepEpsilon)
            break;
        while (cursor < events.size() && events[cursor].timeSeconds <= to + kTimeEpsilon)
        {
            if (from <= events[cursor].timeSeconds + kTimeEpsilon && !due(events[cursor], from, to, playheadSeconds))
                return;
            ++cursor;
        }
        remaining -= step;
        if (remaining <= kStepEpsilon)
            remaining = 0.0;
        playheadSeconds = to;
        if (to >= durationSeconds - kTimeEpsilon)
        {
            playheadSeconds = 0.0;
            cursor = 0;
        }
    }
}
