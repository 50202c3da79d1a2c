/*
 * Takes a pattern from recording to playback and to JSON and back. Recording appends actions timed
 * from the first one, and stopping sorts them and settles the duration. Playback then moves a
 * cursor through the events, which works only if they are sorted and the duration reaches the last
 * of them. Reading JSON therefore checks each event and ends with the same sorting and duration
 * rules.
 */
#include "GridPattern.h"

#include "GlobalSettings.h"
#include "GridJson.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double kMinQuantumBpm = 1.0;
constexpr double kMaxQuantumBpm = 300.0;
constexpr double kBeatsPerBar = 4.0;

// A number property as a double; 0 when missing or not a number.
double numberOf(const juce::var& object, const juce::Identifier& name)
{
    const auto& value = object[name];
    return isGridJsonNumber(value) ? static_cast<double>(value) : 0.0;
}

// A number property as an integer limited to lo..hi, without converting an out-of-range double to int.
int clampedIntegerOf(const juce::var& object, const juce::Identifier& name, int lo, int hi)
{
    const double value = numberOf(object, name);
    // NaN would pass through the clamp, and converting it to int is undefined.
    if (std::isnan(value))
        return lo;
    return static_cast<int>(std::clamp(std::trunc(value), static_cast<double>(lo), static_cast<double>(hi)));
}
} // namespace

const char* gridPatternEventTypeName(GridPatternEventType type) noexcept
{
    switch (type)
    {
    case GridPatternEventType::note_on:
        return "note_on";
    case GridPatternEventType::note_off:
        return "note_off";
    case GridPatternEventType::slice_cut:
        return "slice_cut";
    case GridPatternEventType::slice_set_span:
        return "slice_set_span";
    }
    return "unknown";
}

// A fraction of 0.25 at 120 bpm gives 0.25 * 4 * 60 / 120 = 0.5 s.
double gridPatternQuantumSeconds(std::uint8_t lengthQuantizeMode, double bpm) noexcept
{
    const double fraction = lengthQuantizeFraction(lengthQuantizeMode);
    // Written as a negation so that NaN also counts as quantisation off.
    if (!(fraction > 0.0))
        return 0.0;
    const double tempo = std::isnan(bpm) ? kMinQuantumBpm : std::clamp(bpm, kMinQuantumBpm, kMaxQuantumBpm);
    return fraction * kBeatsPerBar * 60.0 / tempo;
}

// With q = 0.5, 1.2 s becomes 1.0 and 1.3 s becomes 1.5; a negative time becomes 0.
double quantizeGridPatternTime(double seconds, double q) noexcept
{
    const double x = std::max(seconds, 0.0);
    if (!(q > 0.0))
        return x;
    return std::max(std::round(x / q) * q, 0.0);
}

void sortGridPatternEvents(std::vector<GridPatternEvent>& events) noexcept
{
    for (std::size_t i = 1; i < events.size(); ++i)
    {
        const auto event = events[i];
        std::size_t j = i;
        // The strict comparison keeps events of equal time in recorded order, so a note_on and
        // note_off snapped to the same quantum do not swap.
        for (; j > 0 && events[j - 1].timeSeconds > event.timeSeconds; --j)
            events[j] = events[j - 1];
        events[j] = event;
    }
}

bool GridPattern::record(const GridPatternEvent& action, double nowSeconds, double q, double& rawSeconds) noexcept
{
    present = true;
    if (!recording || !std::isfinite(nowSeconds))
        return false;
    if (!started)
    {
        // The first action is therefore stored at time 0, and silence before it is not part of the
        // pattern.
        started = true;
        recordStartSeconds = nowSeconds;
    }
    // Set before the capacity check, so the caller gets the raw time even when a full pattern
    // refuses the action.
    rawSeconds = std::max(nowSeconds - recordStartSeconds, 0.0);
    // Staying within the reserved capacity keeps push_back from allocating.
    if (events.size() >= kGridPatternEventCapacity)
        return false;
    auto stored = action;
    stored.timeSeconds = quantizeGridPatternTime(rawSeconds, q);
    events.push_back(stored);
    durationSeconds = std::max(durationSeconds, stored.timeSeconds);
    return true;
}

void GridPattern::clear() noexcept
{
    present = recording = started = playing = false;
    recordStartSeconds = durationSeconds = playheadSeconds = 0.0;
    cursor = 0;
    events.clear();
}

// With q = 0.5, a press 1.2 s after the first action gives 1.5 s; the duration never shrinks. Call
// it before stopRecording, which clears the time base it reads.
void GridPattern::extendToPress(double pressSeconds, double q) noexcept
{
    if (!started || !(pressSeconds > recordStartSeconds))
        return;
    const double elapsed = pressSeconds - recordStartSeconds;
    durationSeconds = std::max(q > 0.0 ? std::ceil(elapsed / q) * q : elapsed, durationSeconds);
}

void GridPattern::stopRecording(bool keep, double q) noexcept
{
    present = true;
    // A duration of 0 makes canPlay false.
    if (keep && events.empty())
        durationSeconds = 0.0;
    else if (keep)
    {
        sortGridPatternEvents(events);
        durationSeconds = std::max(events.back().timeSeconds, durationSeconds);
        // A single action sits at time 0 and gives no length of its own, so one quantum stands in,
        // such as 0.5 s.
        if (!(durationSeconds > 0.0))
            durationSeconds = q > 0.0 ? q : kMinGridPatternSeconds;
        // Shorter patterns would wrap millions of times a block.
        durationSeconds = std::max(durationSeconds, kMinGridPatternSeconds);
    }
    else
    {
        events.clear();
        durationSeconds = 0.0;
    }
    recording = false;
    started = false;
    recordStartSeconds = 0.0;
}

void GridPattern::stopPlayback() noexcept
{
    present = true;
    playing = false;
    playheadSeconds = 0.0;
    cursor = 0;
}

bool GridPattern::startPlayback() noexcept
{
    present = true;
    // A refusal leaves the playing flag, playhead and cursor as they were.
    if (!canPlay())
        return false;
    playing = true;
    playheadSeconds = 0.0;
    cursor = 0;
    return true;
}

juce::var gridPatternToVar(const GridPattern& pattern)
{
    juce::Array<juce::var> events;
    events.ensureStorageAllocated(static_cast<int>(pattern.events.size()));
    for (const auto& event : pattern.events)
    {
        auto* object = new juce::DynamicObject();
        // The type is stored as its number, so renumbering the enumerators would change what saved
        // patterns mean.
        object->setProperty("timeSeconds", event.timeSeconds);
        object->setProperty("type", static_cast<int>(event.type));
        object->setProperty("midiNote", static_cast<int>(event.midiNote));
        object->setProperty("normalizedA", event.normalizedA);
        object->setProperty("normalizedB", event.normalizedB);
        // The var takes shared ownership of the new object, so nothing here deletes it.
        events.add(juce::var(object));
    }
    auto* object = new juce::DynamicObject();
    object->setProperty("durationSeconds", pattern.durationSeconds);
    object->setProperty("events", events);
    return juce::var(object);
}

bool gridPatternFromVar(const juce::var& value, GridPattern& pattern)
{
    // A value that is not an object leaves the pattern untouched; past this point, a false result
    // leaves it cleared.
    if (!isGridJsonObject(value))
        return false;
    pattern.clear();
    const double duration = numberOf(value, "durationSeconds");
    if (const auto* events = value["events"].getArray())
        for (const auto& element : *events)
        {
            if (!isGridJsonObject(element) || pattern.events.size() >= kGridPatternEventCapacity)
                continue;
            const double time = numberOf(element, "timeSeconds");
            // Drops just this event. A missing time reads as 0 and is kept at the start.
            if (!std::isfinite(time) || time < 0.0 || time > kMaxGridPatternSeconds)
                continue;
            GridPatternEvent event;
            event.timeSeconds = time;
            // Clamped before the cast, so a stored 9 becomes 3 and the result is one of the four
            // known types.
            event.type = static_cast<GridPatternEventType>(clampedIntegerOf(element, "type", 0, 3));
            event.midiNote = static_cast<std::uint8_t>(clampedIntegerOf(element, "midiNote", 0, 127));
            event.normalizedA = numberOf(element, "normalizedA");
            event.normalizedB = numberOf(element, "normalizedB");
            pattern.events.push_back(event);
        }
    if (pattern.events.empty())
        return false;
    sortGridPatternEvents(pattern.events);
    // The later of the two wins: a duration of 1.0 with a last event at 2.5 gives 2.5. In this
    // argument order a NaN duration also yields the event's time.
    double length = std::max(pattern.events.back().timeSeconds, duration);
    if (!(length > 0.0))
        length = kMinGridPatternSeconds;
    pattern.present = true;
    pattern.durationSeconds = std::clamp(length, kMinGridPatternSeconds, kMaxGridPatternSeconds);
    return true;
}
